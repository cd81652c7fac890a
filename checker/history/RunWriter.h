#pragma once
#include "Sqlite.h"

#include <cstdint>
#include <string>

namespace orvaprobe {

// Which process writes a run: the boot, the process id and its start time, kept with the run for
// a person to read, and asked only where the file system keeps no locks.
std::string thisRunWriter();

// The lock a run's writer holds for as long as it runs: an open-file-description lock on a byte of
// the history file of the run's own, far past any byte SQLite locks. Such a lock stays with the
// descriptor that took it (SQLite opening and closing the file leaves it be), goes with the process
// however it ends, and is seen by every process of the machine, in any PID namespace.
class RunWriterLock {
  public:
    RunWriterLock() = default;
    ~RunWriterLock();
    RunWriterLock(const RunWriterLock &) = delete;
    RunWriterLock &operator=(const RunWriterLock &) = delete;

    // Takes the lock of run in the history at path; false when the file system keeps none.
    bool take(const std::string &path, int64_t run);
    void release();

  private:
    int fd_ = -1;
};

// Whether the run's writer still runs: it holds the run's lock in db's file (or, where that file
// system keeps no locks, the process that writer names is still there).
bool runWriterAlive(Database &db, int64_t run, const std::string &writer);

} // namespace orvaprobe
