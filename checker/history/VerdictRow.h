#pragma once
#include "Outcome.h"
#include "Sqlite.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvaprobe {

// How a verdict row keeps an outcome small: what the site itself says is not written again.
// final_url is the text, or a number when it is the site with its scheme and slash added
// (1 "http://SITE/", 2 "http://SITE", 3 "SITE/", 4 "SITE"); address is the text, 1 when the final
// address names it (http://127.0.0.1:8080/…), or NULL for none. change is a number, named in
// the table change_names.
inline constexpr const char *VerdictColumns =
    "site, entry, up, status, failure, error, final_url, address, total_ms, wait_ms, mark, "
    "mark_reason, change, streak, since";
inline constexpr int ChangeColumn = 12, StreakColumn = 13, SinceColumn = 14;
// A run's verdicts while it goes: the same but for run and entry, in the order they came (seq).
inline constexpr const char *PendingColumns =
    "site, up, status, failure, error, final_url, address, total_ms, wait_ms, mark, mark_reason, "
    "change, streak, since";
inline constexpr int PendingColumnCount = 14;
inline constexpr const char *InsertPending =
    "INSERT INTO pending.verdicts(site, up, status, failure, error, final_url, address, "
    "total_ms, wait_ms, mark, mark_reason, change, streak, since) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
inline constexpr int PendingChange = 12, PendingStreak = 13, PendingSince = 14;

// Binds the outcome to InsertPending's ?1…?11 (everything but change, streak and since). Of the
// times, the whole and the wait are kept (the phases, which the report gives, are not).
void bindVerdict(Statement &insert, const Outcome &outcome);
// The outcome of a row selected with VerdictColumns.
Outcome outcomeOfRow(const Statement &row);

// A final URL as the row keeps it, and back.
void bindFinalUrl(Statement &statement, int index, const std::string &site, const std::string &url);
std::string finalUrlOf(const Statement &row, int column, const std::string &site);

// The report's change words as the row keeps them.
int64_t changeCode(std::string_view change);
std::string_view changeName(int64_t code);
// The rows of change_names, for the schema.
std::string changeNamesRows();

} // namespace orvaprobe
