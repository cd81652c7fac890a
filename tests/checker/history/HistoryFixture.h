#pragma once
#include "CheckerRun.h"
#include "SiteServer.h"
#include "TempDir.h"

#include <QJsonObject>

#include <map>
#include <string>
#include <vector>

// The report's objects in their order (reportBySite and field are the support's).
std::vector<QJsonObject> reportLines(const QString &path);

// The first column of the first row of a query, as text ("" for none).
std::string queryText(const std::string &path, const std::string &sql);
// The file where a run's verdicts wait while it goes ("" before its run is recorded).
std::string pendingFile(const std::string &history, int run);
// Runs statements on the file, as another program would; false when they fail.
bool execute(const std::string &path, const std::string &sql);

// The checker with a history and a report, at -t 3s; flags before the sites.
Checked runWithHistory(const std::string &history, const QString &report,
                       std::vector<std::string> sites, std::vector<std::string> flags = {});
