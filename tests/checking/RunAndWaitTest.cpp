/*
 * Runs small shell scripts through RunAndWait and checks its exit code, the caption and position
 * it leaves on the bar, and the cleanup when a wait breaks off. The call blocks its caller but
 * keeps Qt timers firing, which lets a timer watch the bar from the same thread. The poll count
 * decides what the bar shows, so creepingPosition and waitingCaption are also checked directly
 * with chosen poll numbers, without waiting.
 */
#include "ProcessWait.h"
#include "Failure.h"
#include "ProgressBar.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <gtest/gtest.h>

using namespace std::chrono;

namespace {
ProcessSpec program(const std::string &path, std::vector<std::string> arguments = {}) {
    ProcessSpec spec;
    spec.program = path;
    spec.arguments = std::move(arguments);
    return spec;
}
ProcessSpec shell(const std::string &script) { return program("/bin/sh", {"-c", script}); }
} // namespace

TEST(RunAndWait, AProgramThatCannotStartReturnsTheErrorAtOnce) {
    ProgressBar bar;
    bar.setPosition(20);
    bar.setCaption(QStringLiteral("Cheking sites..."));
    const int result = RunAndWait(program("/no/such/program"), 0, &bar,
                                  QStringLiteral("Cheking sites..."), 20, 3);
    // The errno of the failed start is added to a fixed negative base, so a start failure cannot
    // be mistaken for an exit code, which is 0 to 255.
    EXPECT_EQ(result, -2147221504 + ENOENT);
    EXPECT_EQ(bar.caption(), QStringLiteral("Cheking sites..."));
    EXPECT_EQ(bar.position(), 20);
}

TEST(RunAndWait, AQuickProgramReturnsItsExitCodeAfterOnePoll) {
    ProgressBar bar;
    const auto start = steady_clock::now();
    EXPECT_EQ(RunAndWait(shell("exit 3"), 7, &bar, QStringLiteral("Base"), 20, 1), 3);
    // Even a program that ends at once costs one poll, and a poll lasts at least 100 ms.
    EXPECT_GE(steady_clock::now() - start, 100ms);
    EXPECT_EQ(bar.caption(), QStringLiteral("Base"));
    EXPECT_EQ(RunAndWait(shell("exit 0"), -1, &bar, QString(), 20, 1), 0);
    // An empty base caption does not leave the bar blank: it falls back to this text.
    EXPECT_EQ(bar.caption(), QStringLiteral("Progress Bar"));
    // Without a bar the wait still works and returns the exit code.
    EXPECT_EQ(RunAndWait(shell("exit 5"), std::nullopt, nullptr, QString(), 0, 1), 5);
}

TEST(RunAndWait, TheWaitingCaptionAppearsAtTheFiftiethPoll) {
    ProgressBar bar;
    QStringList seen;
    QTimer sampler;
    // Records a caption only when it differs from the last one, so the list holds each change in
    // order.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.back() != bar.caption())
            seen << bar.caption();
    });
    sampler.start(20);
    const auto start = steady_clock::now();
    // Fifty polls of 100 ms take 5 s, so 5.6 s gets past the fiftieth with some room.
    RunAndWait(shell("sleep 5.6"), 0, &bar, QStringLiteral("Cheking sites..."), 20, 2);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, 5600ms);
    ASSERT_GE(seen.size(), 2);
    // The number counts from the fiftieth poll, so 0 is the first one shown and -1 would mean the
    // caption came a poll early.
    EXPECT_TRUE(seen.contains(QStringLiteral("Cheking sites..., Please wait.. 0")));
    EXPECT_FALSE(seen.contains(QStringLiteral("Cheking sites..., Please wait.. -1")));
    EXPECT_EQ(bar.caption(), QStringLiteral("Cheking sites..."));
    EXPECT_EQ(bar.position(), 20); // the first creeping step sets the base position
}

TEST(RunAndWait, CreepingPositionsByItemCount) {
    struct Case {
        int items;
        std::vector<double> positions; // at polls 50, 200, 350, ...
    };
    // The rows fit a step of 10 divided by the items, rounded down: 4 items move by 2, and 20 or
    // more do not move at all. The creeping also ends at a limit, such as 65 for 2 items or 43 for
    // 4.
    const Case cases[] = {
        {1, {20, 30, 40, 50, 60}},
        {2, {20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 65, 65}},
        {4, {20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 43, 43}},
        {10, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29}},
        {20, {20, 20, 20}},
        {1000, {20, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        for (size_t k = 0; k < c.positions.size(); ++k)
            EXPECT_EQ(creepingPosition(50 + int(k) * 150, 20, c.items), c.positions[k]) << k;
    }
    // Between the steps there is no value, which tells the caller to leave the bar where it is.
    EXPECT_FALSE(creepingPosition(49, 20, 1).has_value());
    EXPECT_FALSE(creepingPosition(51, 20, 1).has_value());
    EXPECT_THROW(creepingPosition(50, 20, 0), Failure);
    // Poll 57 is 7 past the fiftieth, and an empty base drops the leading comma.
    EXPECT_EQ(waitingCaption(QString(), 57), QStringLiteral("Please wait.. 7"));
}

// A failure that ends the wait early ends the process's whole group and reaps it: nothing runs
// on unwatched, and the caller learns that the id is no longer its.
TEST(RunAndWait, AFailureDuringTheWaitEndsTheProcessGroupAndReapsIt) {
    const QString marks = QDir::temp().filePath(QStringLiteral("orva-wait-%1").arg(::getpid()));
    const std::string childFile = marks.toStdString();
    // The shell starts a grandchild, writes its id to the file and waits, so ending only the shell
    // would leave the sleep running.
    ProcessSpec spec = shell("sleep 60 & echo $! > '" + childFile + "'; wait");
    spec.ownProcessGroup = true;
    // The first id reported goes to seen, and any later one to last, which should end as -1.
    pid_t seen = 0, last = 0;
    WaitHooks hooks;
    int polls = 0;
    hooks.work = [&] {
        // Failing on the third call gives the shell time to write the file first.
        if (++polls == 3)
            throw Failure(QStringLiteral("Division by zero"), 11);
    };
    ProgressBar bar;
    EXPECT_THROW(RunAndWait(spec, 0, &bar, QString(), 20, 1,
                            [&](pid_t pid) { (seen ? last : seen) = pid; }, hooks),
                 Failure);
    QFile file(marks);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    file.remove();
    ASSERT_GT(seen, 0);
    EXPECT_EQ(last, -1);
    errno = 0;
    // Signal 0 sends nothing and only asks whether the id exists; a zombie would still answer 0.
    EXPECT_EQ(::kill(seen, 0), -1); // reaped: no zombie left either
    EXPECT_EQ(errno, ESRCH);
    ASSERT_GT(grandchild, 0);
    // Reparented once its parent was gone: it must have ended (whoever reaps it, and when).
    auto running = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The program name stands in brackets and may itself hold a bracket, so the state letter
        // is found two characters after the last one.
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
    };
    // Allows up to 2 s, as the signal may take effect a little after RunAndWait has thrown.
    for (int i = 0; i < 100 && running(grandchild); ++i)
        QThread::msleep(20);
    EXPECT_FALSE(running(grandchild));
}
