#pragma once
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The checker's report of a run: one JSON object per line and site. What the window takes
// from it, per reported site in the order the sites were reported: a tooltip, and the details
// that "Save with reasons" writes.
struct ReportEntry {
    QString tip;
    QStringList details; // in the order of entryDetailNames()
};
using ReportTips = QHash<QString, QList<ReportEntry>>;


// Tooltips by site; empty when there is no report or it cannot be read (an older checker).
// The report is read piece by piece while the window goes on answering; an entry of more than
// MaxReportLine bytes gives no tooltip.
ReportTips readReportTips(const QString &path);
inline constexpr qsizetype MaxReportLine = 1 << 20;

// "refused: Failed to connect to …" for a site that is down; "HTTP 200, https://…/, 45 ms"
// for one that answered. Cut to MaxTipLength characters, "…" included.
QString reportTip(const QJsonObject &entry);
inline constexpr qsizetype MaxTipLength = 500;

// "2026-12-10T14:02:00Z" as "2026-12-10 14:02" in local time.
QString localSince(const QString &iso);

// Adds the tooltip of one line of the report (nothing for a line that is not an entry); the site
// the entry names, or an empty text.
QString addReportLine(ReportTips &tips, const QByteArray &line);

// The next entry for a site, taken from tips; empty when the report has none left.
ReportEntry takeEntry(ReportTips &tips, const QString &site);
QString takeTip(ReportTips &tips, const QString &site);
