/*
 * Turns report lines, each a JSON object, into tips and detail lists filed under the site's text,
 * and hands them out again one by one. readReportTips passes a file's lines to addReportLine,
 * which composes the tip from verdict, wait and history and appends it with the details. takeEntry
 * and takeTip remove the oldest entry of a site, so a site reported twice gives up its entries in
 * report order. The caller holds the ReportTips they all work on.
 */
#include "CheckReport.h"

#include "PlainFile.h"
#include "Yield.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {
QString cut(QString text) {
    if (text.size() <= MaxTipLength)
        return text;
    // One place is kept for the ellipsis, so the result never exceeds MaxTipLength UTF-16 units.
    text.truncate(MaxTipLength - 1);
    // The cut may fall inside a surrogate pair; its first half alone would be invalid text, so it
    // goes too.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text + QChar(0x2026);
}

// What the site waited for a place at its server, which its time does not count.
QString waitNote(const QJsonObject &entry) {
    const qint64 waited = entry.value(QStringLiteral("wait_ms")).toInteger();
    return waited > 0 ? QStringLiteral(" (waited %1 ms for its turn at the server)").arg(waited)
                      : QString();
}

// What the verdict was: the answer for a site that is up, why it is down otherwise.
QString verdictTip(const QJsonObject &entry) {
    // Any verdict other than "up", a missing one included, is told as a failure below.
    if (entry.value(QStringLiteral("verdict")).toString() == QStringLiteral("up")) {
        QStringList parts;
        const QJsonValue status = entry.value(QStringLiteral("status"));
        const QString mark = entry.value(QStringLiteral("mark")).toString();
        // A marked site says so first; its address and time follow on a line of their own.
        QString markLine;
        // One arg() call with all three texts fills the places in a single pass, so a "%1" inside
        // the mark or its reason stays as it is.
        if (!mark.isEmpty())
            markLine = QStringLiteral("Up (HTTP %1), but %2: %3\n")
                           .arg(QString::number(status.toInt()), mark,
                                entry.value(QStringLiteral("mark_reason")).toString());
        else if (status.isDouble())
            parts << QStringLiteral("HTTP %1").arg(status.toInt());
        const QString url = entry.value(QStringLiteral("final_url")).toString();
        if (!url.isEmpty())
            parts << url;
        const QJsonValue total = entry.value(QStringLiteral("total_ms"));
        if (total.isDouble())
            parts << QStringLiteral("%1 ms").arg(total.toInteger());
        return markLine + parts.join(QStringLiteral(", "));
    }
    const QString failure = entry.value(QStringLiteral("failure")).toString();
    const QString error = entry.value(QStringLiteral("error")).toString();
    if (failure.isEmpty())
        return error;
    // The colon appears only when both the failure and its error text are there.
    return error.isEmpty() ? failure : failure + QStringLiteral(": ") + error;
}

// How the site stands across runs, when the run is kept in a history: a line of its own.
QString historyNote(const QJsonObject &entry) {
    const QString change = entry.value(QStringLiteral("change")).toString();
    if (change.isEmpty())
        return {};
    const bool up = entry.value(QStringLiteral("verdict")).toString() == QStringLiteral("up");
    const qint64 streak = entry.value(QStringLiteral("streak")).toInteger();
    const qint64 before = entry.value(QStringLiteral("previous_streak")).toInteger();
    auto runs = [](qint64 n) { return n == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(n); };
    // previous_streak is 0 when the entry lacks it, and the line then leaves out the count.
    if (change == QStringLiteral("recovered"))
        return before > 0 ? QStringLiteral("\nup again after %1 down").arg(runs(before))
                          : QStringLiteral("\nup again");
    if (change == QStringLiteral("newly down"))
        return before > 0 ? QStringLiteral("\nnewly down, after %1 up").arg(runs(before))
                          : QStringLiteral("\nnewly down");
    // A down site with a streak of 3 reads "down 3 runs in a row, since ...". This comes before
    // the test of change below, so a long outage shows its length rather than the change.
    if (!up && streak >= 2)
        return QStringLiteral("\ndown %1 in a row, since %2")
            .arg(runs(streak), localSince(entry.value(QStringLiteral("since")).toString()));
    // Other values of change are shown word for word; "same" and "new" add no line.
    if (change != QStringLiteral("same") && change != QStringLiteral("new"))
        return QStringLiteral("\n%1 since the last run").arg(change);
    return {};
}

QString wholeTip(const QJsonObject &entry) {
    // The wait continues the verdict's last line, while the history note starts with its own line
    // break. Standing last, it is the first to go when cut shortens the tip.
    return verdictTip(entry) + waitNote(entry) + historyNote(entry);
}
} // namespace

QString reportTip(const QJsonObject &entry) { return cut(wholeTip(entry)); }

QString localSince(const QString &iso) {
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODate);
    // Text that is no ISO date is given back unchanged.
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : iso;
}

namespace {
QStringList reportDetails(const QJsonObject &entry) {
    // A missing number becomes empty text, which keeps it apart from a real 0.
    auto number = [&](const char *key) {
        const QJsonValue value = entry.value(QLatin1String(key));
        return value.isDouble() ? QString::number(value.toInteger()) : QString();
    };
    auto text = [&](const char *key) { return entry.value(QLatin1String(key)).toString(); };
    // The values carry no keys: a reader knows them by position alone. Missing fields keep their
    // place as empty strings, so the list has 13 items whatever the entry holds.
    return {text("failure"),  cut(text("error")), number("status"), text("final_url"),
            text("address"),  number("total_ms"), number("wait_ms"), text("mark"),
            cut(text("mark_reason")), text("change"), number("streak"), text("since"),
            number("previous_streak")};
}
} // namespace

ReportTips readReportTips(const QString &path) {
    ReportTips tips;
    qsizetype lines = 0;
    readPlainFileLines(path, MaxReportLine, [&](const QByteArray &line) {
        // A long report would otherwise hold up the event loop until its last line; the count
        // includes lines that addReportLine drops.
        if (++lines % 2000 == 0)
            yieldToEvents();
        addReportLine(tips, line);
    });
    return tips;
}

QString addReportLine(ReportTips &tips, const QByteArray &line) {
    if (line.isEmpty() || line.size() > MaxReportLine)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(line);
    // Broken JSON gives a null document, which is no object either, so such a line is skipped and
    // tips stays as it was.
    if (!document.isObject())
        return {};
    const QJsonObject entry = document.object();
    const QString site = entry.value(QStringLiteral("site")).toString();
    tips[site].append({reportTip(entry), reportDetails(entry)});
    return site;
}

ReportEntry takeEntry(ReportTips &tips, const QString &site) {
    auto it = tips.find(site);
    // A site's list stays in tips after its last entry is taken, and takeFirst needs a list that
    // is not empty, so both cases are tested.
    if (it == tips.end() || it->isEmpty())
        return {};
    return it->takeFirst();
}

// The entry's details are removed along with its tip, so a caller that needs both must use
// takeEntry.
QString takeTip(ReportTips &tips, const QString &site) { return takeEntry(tips, site).tip; }
