#include "CheckReport.h"

#include "PlainFile.h"

#include <QJsonDocument>

QString reportTip(const QJsonObject &entry) {
    if (entry.value(QStringLiteral("verdict")).toString() == QStringLiteral("up")) {
        QStringList parts;
        const QJsonValue status = entry.value(QStringLiteral("status"));
        if (status.isDouble())
            parts << QStringLiteral("HTTP %1").arg(status.toInt());
        const QString url = entry.value(QStringLiteral("final_url")).toString();
        if (!url.isEmpty())
            parts << url;
        const QJsonValue total = entry.value(QStringLiteral("total_ms"));
        if (total.isDouble())
            parts << QStringLiteral("%1 ms").arg(total.toInteger());
        return parts.join(QStringLiteral(", "));
    }
    const QString failure = entry.value(QStringLiteral("failure")).toString();
    const QString error = entry.value(QStringLiteral("error")).toString();
    if (failure.isEmpty())
        return error;
    return error.isEmpty() ? failure : failure + QStringLiteral(": ") + error;
}

ReportTips readReportTips(const QString &path) {
    ReportTips tips;
    const std::optional<QByteArray> bytes = readPlainFile(path, qint64(1) << 31);
    if (!bytes)
        return tips;
    for (const QByteArray &line : bytes->split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const QJsonObject entry = document.object();
        tips[entry.value(QStringLiteral("site")).toString()].append(reportTip(entry));
    }
    return tips;
}

QString takeTip(ReportTips &tips, const QString &site) {
    auto it = tips.find(site);
    if (it == tips.end() || it->isEmpty())
        return {};
    return it->takeFirst();
}
