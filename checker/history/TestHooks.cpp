/*
 * Lets tests kill the process at a chosen commit or bring several processes to the same point
 * together. Both hooks are driven by environment variables and do nothing when theirs is unset.
 * The kill hook leaves a counter with SQLite that must outlive the connection's use of it, hence
 * the namespace-level variable.
 */
#include "TestHooks.h"

#ifdef ORVAPROBE_TEST_HOOKS
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace orvaprobe {
namespace {
long commitsBeforeKill = 0;

extern "C" int killInCommit(void *left) {
    // With N = 2 the first commit leaves 1 and goes on, and the second reaches 0 and dies before
    // it completes.
    if (--*static_cast<long *>(left) == 0)
        std::raise(SIGKILL);
    return 0;
}

size_t entriesOf(const std::string &folder) {
    size_t count = 0;
    if (DIR *dir = opendir(folder.c_str())) {
        // Names beginning with a dot are left out, which drops "." and "..".
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}
} // namespace

void armKillInCommit(Database &db) {
    if (const char *kill = std::getenv("ORVAPROBE_TEST_KILL_IN_COMMIT")) {
        commitsBeforeKill = std::atol(kill);
        sqlite3_commit_hook(db.handle(), killInCommit, &commitsBeforeKill);
    }
}

void meetBeforeSettling() {
    const char *meeting = std::getenv("ORVAPROBE_TEST_SETTLE_MEETING");
    if (!meeting)
        return;
    const std::string text = meeting;
    // The last colon is the separator, so the folder's own path may contain colons.
    const size_t colon = text.rfind(':');
    const std::string folder = text.substr(0, colon);
    const size_t expected = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
    // The file is named by process id and made before the count, so each process counts itself
    // too.
    const int fd = ::open((folder + "/" + std::to_string(getpid())).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (entriesOf(folder) < expected && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace orvaprobe
#endif
