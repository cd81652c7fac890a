#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessSpec {
    std::string program;
    std::vector<std::string> arguments; // after the program name
    std::string stdinPath;              // empty: /dev/null
    std::string stderrPath;             // empty: inherited
    bool ownProcessGroup = false;       // a group of its own, to be ended with all it started
    std::string stdoutPath;             // empty: inherited
    bool stdoutToStderr = false;        // standard output joins standard error, in its order
    std::vector<std::string> environment; // "NAME=value"; empty: this process's own
};

inline constexpr int UnknownExitStatus = -1;

// Ends a process group: TERM, then KILL when it is still there after the grace time; waits
// for its leader.
void endProcessGroup(pid_t leader, int graceMs);

// A started child process, without any shell in between. One that is still running when its
// owner lets go of it is ended (with its group when it has one of its own) and reaped: no
// process is ever left behind to run on unwatched or to linger as a zombie.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // 0 on success, else the errno value that kept it from starting.
    int start(const ProcessSpec &spec);
    // True once the process has ended; exitCode then holds its status
    // (128 + signal number for a process that a signal ended; UnknownExitStatus when the
    // process was gone without its status, as when something else reaped it).
    bool hasEnded(int &exitCode);
    // Waits for the end; the exit status as hasEnded gives it, -1 when nothing runs.
    int wait();
    pid_t pid() const { return pid_; }
    // Ends the process now, as letting go of it does; nothing when it has ended already.
    void end();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool ownGroup_ = false;
};
