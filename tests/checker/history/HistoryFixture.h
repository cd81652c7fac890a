#pragma once
#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "TempDir.h"

#include <QJsonObject>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// What a site of the test server does, by its path: "up", "down" (the connection closes
// unanswered), "parked" (a page that the tests' sign marks), "moved" (a redirect), "late" (an
// answer after a second) or "slow" (an answer after a long while).
class SiteServer {
  public:
    SiteServer();
    void set(const std::map<std::string, std::string> &kinds);
    std::string site(const std::string &name) const { return server_.site("/" + name); }
    std::vector<std::string> sites(const std::vector<std::string> &names) const;

  private:
    std::string behaviour(const std::string &path);
    std::mutex lock_;
    std::map<std::string, std::string> kinds_;
    LoopbackServer server_;
};

// The report's objects by site (the last one of a site that has several); lines counts them.
std::map<std::string, QJsonObject> reportBySite(const QString &path, size_t *lines = nullptr);
// The report's objects in their order.
std::vector<QJsonObject> reportLines(const QString &path);
// A member as text: a number's digits, a text, "" for null.
std::string field(const QJsonObject &object, const char *key);

// The first column of the first row of a query, as text ("" for none).
std::string queryText(const std::string &path, const std::string &sql);
// Runs statements on the file, as another program would; false when they fail.
bool execute(const std::string &path, const std::string &sql);

// The checker with a history and a report, at -t 3s; flags before the sites.
Checked runWithHistory(const std::string &history, const QString &report,
                       std::vector<std::string> sites, std::vector<std::string> flags = {});
