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
// With a run history, after those (and not saved with them): how the verdict changed since the
// list's last run ("newly down", "recovered", "same", …), the runs in a row with this verdict,
// since when (ISO 8601), and the runs of the other verdict that this one ended.
inline constexpr qsizetype ChangeDetail = 9;
inline constexpr qsizetype StreakDetail = 10;
inline constexpr qsizetype SinceDetail = 11;
inline constexpr qsizetype PreviousStreakDetail = 12;

// One detail of an entry's details; empty when they do not reach it.
inline QString entryDetail(const QStringList &details, qsizetype which) {
    return which < details.size() ? details[which] : QString();
}

// The kinds of mark, as the report words them.
inline QStringList markKinds() {
    return {QStringLiteral("parked"), QStringLiteral("placeholder"), QStringLiteral("origin down"),
            QStringLiteral("challenge"), QStringLiteral("moved")};
}
