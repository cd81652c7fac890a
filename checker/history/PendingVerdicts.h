#pragma once
#include "Sqlite.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvaprobe {

// Where a run's verdicts wait while it goes: a database beside the history (FILE-runN), attached
// as "pending", whose rows are only ever appended (rows put in their place in the history's
// order one by one would cost ten times as much, and each commit would rewrite most of it).
std::string pendingPath(const std::string &history, int64_t run);
void attachPending(Database &db, const std::string &history, int64_t run);

// Moves the run's waiting verdicts into the history, in the order of their sites (each entry of
// a site that stands in the list more than once numbered in turn), and marks them moved in
// the same transaction; then removes the waiting file. state, when given, is the run's new state,
// set in that transaction too, and alongside runs first in it (the pruning that the run calls
// for, whose freed pages the moved verdicts then take). A run whose verdicts were moved before
// has its file removed.
void settleRun(Database &db, const std::string &history, int64_t run, const char *state = nullptr,
               const std::function<void()> &alongside = {});

// The run's waiting verdicts read as if they had joined the history, without moving them (a
// history that cannot be written): on this connection a temporary view of the history's
// verdicts and the waiting ones stands for the verdicts table.
void readPendingInPlace(Database &db, const std::string &history, int64_t run);

// Verdicts waiting for a run (0 when none or the file is gone).
int64_t pendingCount(const std::string &history, int64_t run);

} // namespace orvaprobe
