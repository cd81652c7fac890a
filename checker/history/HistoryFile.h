#pragma once
#include "Sqlite.h"

#include <string>

namespace orvaprobe {

// The layout of the history file this checker writes; a file of a later one is left alone.
inline constexpr int HistorySchema = 2;
// "ORVH" in the file's header marks a file as a run history.
inline constexpr int32_t HistoryApplicationId = 0x4F525648;

// How long a write waits for another writer of the same file before history is off.
inline constexpr int HistoryBusyMs = 5000;

// Opens the history at path, making it when it is missing or empty. Throws HistoryError with
// why when it cannot be written: read-only, locked, not a history (a file of another program,
// or no database at all), a newer layout, corrupt. Nothing is written to a file that is
// refused.
Database openHistory(const std::string &path);

// Why the history's folder is unsafe for it, or "": other users can write there (unless it is
// sticky and the history is this user's own), so they could put a file in its place or beside it.
std::string folderWarning(const std::string &path);

// Opens an existing history to read it (the changes and history commands).
Database openHistoryToRead(const std::string &path);

// An SQLite file in WAL mode (a history, a run's waiting verdicts) opened to read. Where its folder
// cannot be written (a read-only file system), SQLite reads a WAL only beside its -shm file, which
// it cannot make there: a file with no WAL to read is then read as unchanging, and one whose WAL
// holds the last commits without a -shm file is refused, saying so. Throws HistoryError.
Database openToRead(const std::string &path);
// The URI that opens path to read, as openToRead does (for ATTACH).
std::string readingUri(const std::string &path);

} // namespace orvaprobe
