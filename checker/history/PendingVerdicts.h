#pragma once
#include "Sqlite.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvaprobe {

// Where a run's verdicts wait while it goes: a database beside the history, attached as
// "pending", whose rows are only ever appended (rows put in their place in the history's order
// one by one would cost ten times as much, and each commit would rewrite most of it). It is
// FILE-runN-TOKEN, the token random, recorded with the run and held by the file: made
// exclusively and for this user alone, it is taken for the run's only when it is a regular file
// of this user holding that token, and only then moved and removed. Nothing another user puts
// beside the history, nor a file of the user's own, ever joins it or is removed. (A run of a
// build before tokens has FILE-runN, taken when it is a regular file of this user.)
std::string pendingPath(const std::string &history, int64_t run, const std::string &token);
std::string newPendingToken();
// Makes the run's file and attaches it; throws HistoryError when it cannot be made (one stands
// there already).
void makePending(Database &db, const std::string &history, int64_t run, const std::string &token);

// Moves the run's waiting verdicts into the history, in the order of their sites (each entry of
// a site that stands in the list more than once numbered in turn), and marks them moved in
// the same transaction; then removes the run's file. state, when given, is the run's new state,
// set in that transaction too, and alongside runs first in it (the pruning that the run calls
// for, whose freed pages the moved verdicts then take). A run whose file is missing or not its
// own is settled without them: what was lost, and where, is returned ("" when nothing was).
std::string settleRun(Database &db, const std::string &history, int64_t run,
                      const char *state = nullptr, const std::function<void()> &alongside = {});

// The run's waiting verdicts read as if they had joined the history, without moving them (a
// history that cannot be written): on this connection a temporary view of the history's
// verdicts and the waiting ones stands for the verdicts table.
void readPendingInPlace(Database &db, const std::string &history, int64_t run);

// Verdicts waiting for a run (0 when none, or its file is gone or not its own).
int64_t pendingCount(const std::string &history, int64_t run, const std::string &token);

} // namespace orvaprobe
