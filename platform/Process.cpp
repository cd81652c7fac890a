/*
 * Starts a program with posix_spawn, follows it by its pid and reaps it. After start has recorded
 * pid_, the status is collected by wait, hasEnded or end. That can be done only once for a child,
 * so reaped_ keeps later calls from touching a number the system may have given to another
 * process.
 */
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// posix_spawn reports an exec failure of the child through its result on glibc; a missing
// or non-executable program is found before that so the number is always the real one.
int checkExecutable(const std::string &program) {
    if (access(program.c_str(), X_OK) != 0)
        return errno;
    return 0;
}
} // namespace

ChildProcess::~ChildProcess() { end(); }

// A group gets up to 500 ms to end on TERM before KILL, so this call, and the destructor with it,
// can block that long; a lone child gets KILL at once.
void ChildProcess::end() {
    if (pid_ <= 0 || reaped_)
        return;
    if (ownGroup_) {
        endProcessGroup(pid_, 500);
    } else {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    reaped_ = true;
}

// The program must be given as a path, since posix_spawn does not search PATH. The object holds
// one child, so an earlier one must be reaped before this is called again.
int ChildProcess::start(const ProcessSpec &spec) {
    if (const int err = checkExecutable(spec.program))
        return err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = spec.stdinPath.empty() ? "/dev/null" : spec.stdinPath;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!spec.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, spec.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!spec.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, spec.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so this comes after standard error has been redirected
    // and follows it to its file.
    if (spec.stdoutToStderr)
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // The arrays only point into the strings of spec and end with a null pointer, as posix_spawn
    // expects.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(spec.program.c_str()));
    for (const auto &a : spec.arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : spec.environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (spec.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // 0 makes the child's own pid the group number, which is what lets end pass pid_ as the
        // leader.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    const int err =
        posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(),
                    spec.environment.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return err;
    pid_ = pid;
    reaped_ = false;
    ownGroup_ = spec.ownProcessGroup;
    return 0;
}

int ChildProcess::wait() {
    if (pid_ <= 0 || reaped_)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    reaped_ = true;
    // A child that exits with 3 gives 3; one ended by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::hasEnded(int &exitCode) {
    if (pid_ <= 0)
        return true;
    if (reaped_)
        return true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0)
        return false;
    reaped_ = true;
    if (r < 0) { // someone else reaped it: how it ended is unknown, never a success
        exitCode = UnknownExitStatus;
        return true;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void endProcessGroup(pid_t leader, int graceMs) {
    // A leader of 0 would make kill signal the caller's own group.
    if (leader <= 0)
        return;
    ::kill(-leader, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    // Polled about every 20 ms, so a leader that ends early cuts the grace time short.
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(leader, &status, WNOHANG);
        if (r == leader || r < 0) { // ended, or not ours to wait for
            ::kill(-leader, SIGKILL); // whatever it left behind in its group
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-leader, SIGKILL);
    waitpid(leader, &status, 0);
}
