#pragma once
#include <QStringList>

// What a result entry holds beyond its text, from the checker's report, in this order: failure
// class, reason (cut as the tooltip is), HTTP status, final URL, address, total ms, the ms it
// waited for a place at its server. The check run fills them in; "Save with reasons" writes them.
inline QStringList entryDetailNames() {
    return {QStringLiteral("failure"), QStringLiteral("reason"),  QStringLiteral("status"),
            QStringLiteral("final_url"), QStringLiteral("address"), QStringLiteral("total_ms"),
            QStringLiteral("wait_ms")};
}
