#pragma once
#include "Sqlite.h"

namespace orvaprobe {

// Hooks that let the tests stop the history at a chosen moment. They exist only in builds with
// the tests: the shipped checker reads no such variable.
#ifdef ORVAPROBE_TEST_HOOKS
// ORVAPROBE_TEST_KILL_IN_COMMIT=N: the checker is killed inside the Nth commit of verdicts.
void armKillInCommit(Database &db);
// ORVAPROBE_TEST_SETTLE_MEETING=FOLDER:N: before it settles a run, each process makes a file in
// FOLDER and waits (up to 10 s) until N have, so that N settle at once.
void meetBeforeSettling();
#else
inline void armKillInCommit(Database &) {}
inline void meetBeforeSettling() {}
#endif

} // namespace orvaprobe
