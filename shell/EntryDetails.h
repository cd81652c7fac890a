#pragma once
#include <QStringList>

// What a result entry holds beyond its text, from the checker's report, in this order: failure
// class, reason (cut as the tooltip is), HTTP status, final URL, address, total ms, the ms it
// waited for a place at its server, the mark of an up site that is no real site ("parked", …)
// and the mark's reason. The check run fills them in; "Save with reasons" writes them.
inline QStringList entryDetailNames() {
    return {QStringLiteral("failure"),  QStringLiteral("reason"),      QStringLiteral("status"),
            QStringLiteral("final_url"), QStringLiteral("address"),    QStringLiteral("total_ms"),
            QStringLiteral("wait_ms"),   QStringLiteral("mark"),       QStringLiteral("mark_reason")};
}

inline constexpr qsizetype FailureDetail = 0;
inline constexpr qsizetype MarkDetail = 7;

// One detail of an entry's details; empty when they do not reach it.
inline QString entryDetail(const QStringList &details, qsizetype which) {
    return which < details.size() ? details[which] : QString();
}

// The kinds of mark, as the report words them.
inline QStringList markKinds() {
    return {QStringLiteral("parked"), QStringLiteral("placeholder"), QStringLiteral("origin down"),
            QStringLiteral("challenge"), QStringLiteral("moved")};
}
