#pragma once
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The checker's report of a run: one JSON object per line and site. What the window takes
// from it is a tooltip per reported site, in the order the sites were reported.
using ReportTips = QHash<QString, QStringList>;

// Tooltips by site; empty when there is no report or it cannot be read (an older checker).
ReportTips readReportTips(const QString &path);

// "refused: Failed to connect to …" for a site that is down; "HTTP 200, https://…/, 45 ms"
// for one that answered.
QString reportTip(const QJsonObject &entry);

// The next tooltip for a site, taken from tips; empty when the report has none left.
QString takeTip(ReportTips &tips, const QString &site);
