/*
 * Compiles a set of expressions into one Hyperscan stream database, by preference in a forked
 * child that sends the serialized result back through a pipe. buildBodyMatcher drains the pipe,
 * reaps the child and deserializes the answer; buildHere does the compiling itself, in the child
 * or, as the fallback, in the calling process. The order matters: the parent closes its write end,
 * reads to the end, and only then waits.
 */
#include "MatcherBuild.h"

#include <hs/hs.h>

#include <vector>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvaprobe {
namespace {

// The caller owns the returned database. The expression pointers lead into patterns, which must
// stay unchanged until the compile call returns.
hs_database *buildHere(const std::vector<MatcherPattern> &patterns, std::string &error) {
    std::vector<const char *> expressions;
    std::vector<unsigned> flags, ids;
    for (const MatcherPattern &pattern : patterns) {
        expressions.push_back(pattern.expression.c_str());
        flags.push_back(pattern.flags);
        ids.push_back(pattern.id);
    }
    hs_database *database = nullptr;
    hs_compile_error_t *compileError = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), unsigned(expressions.size()),
                         HS_MODE_STREAM, nullptr, &database, &compileError) != HS_SUCCESS) {
        error = std::string("the page signs cannot be prepared: ") +
                (compileError && compileError->message ? compileError->message : "unknown error");
        hs_free_compile_error(compileError);
        return nullptr;
    }
    return database;
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        // A pipe may take only part of the data, so data and size advance by what was written. A
        // result of 0 counts as failure, or the loop could spin.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The child's answer: a byte (0: a database follows, 1: an error's text follows), then the rest.
[[noreturn]] void buildInChild(int fd, const MakePatterns &makePatterns) {
    std::string error;
    hs_database *database = buildHere(makePatterns(), error);
    char *bytes = nullptr;
    size_t length = 0;
    bool ok = false;
    if (database && hs_serialize_database(database, &bytes, &length) == HS_SUCCESS)
        ok = writeAll(fd, "\0", 1) && writeAll(fd, bytes, length);
    else
        ok = writeAll(fd, "\1", 1) && writeAll(fd, error.data(), error.size());
    // _Exit skips the exit handlers and static destructors inherited from the parent. Status 0
    // tells the parent that the whole answer was written.
    std::_Exit(ok ? 0 : 1);
}

} // namespace

hs_database *buildBodyMatcher(const MakePatterns &makePatterns, std::string &error) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return buildHere(makePatterns(), error);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return buildHere(makePatterns(), error);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        buildInChild(pipeFds[1], makePatterns);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[16384];
    // The end of the data shows only once no write end is open, hence the close above. Waiting for
    // the child before reading would hang both on an answer larger than the pipe holds.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty();
    // An error that arrived in full is final: the build is not tried again here.
    if (whole && answer[0] == '\1') {
        error = answer.substr(1);
        return nullptr;
    }
    hs_database *database = nullptr;
    if (whole && hs_deserialize_database(answer.data() + 1, answer.size() - 1, &database) ==
                     HS_SUCCESS)
        return database;
    // The child could not finish: build it here after all.
    return buildHere(makePatterns(), error);
}

} // namespace orvaprobe
