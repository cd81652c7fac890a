/*
 * Tells whether the process writing a run is still there, by a shared lock held on one byte of the
 * history file. take() places the lock and keeps its descriptor open; runWriterAlive() asks about
 * that byte from a fresh descriptor. When that question can't be put, it compares the text made by
 * thisRunWriter() with /proc.
 */
#include "RunWriter.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvaprobe {
namespace {
// Runs' lock bytes begin here: SQLite locks bytes near 1 GiB of the file and none beyond.
constexpr off_t LockBase = off_t(1) << 60;

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 22 of /proc/PID/stat, after the command's parenthesis (which may hold spaces).
std::string startTimeOf(const std::string &pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // Starting past the parenthesis and its space makes the first word read field 3 and the
    // twentieth field 22.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

bool processAlive(const std::string &writer) {
    std::istringstream parts(writer);
    std::string boot, pid, start;
    if (!(parts >> boot >> pid >> start) || boot != bootId())
        return false;
    // A reused pid shows another start time, and a vanished one gives an empty text, which can't
    // equal the word read into start.
    return startTimeOf(pid) == start;
}

flock lockOf(int64_t run, short type) {
    // Zeroing also clears l_pid, which open-file-description locks require. Run 5 locks the single
    // byte 2^60 + 5.
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = LockBase + off_t(run);
    lock.l_len = 1;
    return lock;
}
} // namespace

std::string thisRunWriter() {
    const std::string pid = std::to_string(::getpid());
    return bootId() + " " + pid + " " + startTimeOf(pid);
}

RunWriterLock::~RunWriterLock() { release(); }

bool RunWriterLock::take(const std::string &path, int64_t run) {
    release();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    flock lock = lockOf(run, F_RDLCK);
    if (fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0)
        return true;
    release();
    return false;
}

void RunWriterLock::release() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool runWriterAlive(Database &db, int64_t run, const std::string &writer) {
    const char *path = sqlite3_db_filename(db.handle(), "main");
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) : -1;
    // Asks about a write lock because a read lock would not conflict with the writer's own read
    // lock. The query places nothing and sets l_type to F_UNLCK when the byte is free.
    flock lock = lockOf(run, F_WRLCK);
    const bool asked = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!asked)
        return processAlive(writer);
    return lock.l_type != F_UNLCK;
}

} // namespace orvaprobe
