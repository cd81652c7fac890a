#include "HistoryFixture.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <QDir>

#include <array>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace std::chrono_literals;

namespace {
// The checker started in the background with a history, to be killed mid-way.
class BackgroundCheck {
  public:
    // wrapper: a program the checker runs under, with its arguments.
    BackgroundCheck(const TempDir &dir, const std::string &history,
                    const std::vector<std::string> &sites, const std::string &environment = "",
                    const std::vector<std::string> &wrapper = {}) {
        ProcessSpec spec;
        spec.program = wrapper.empty() ? Probe : wrapper.front();
        if (!wrapper.empty()) {
            spec.arguments.assign(wrapper.begin() + 1, wrapper.end());
            spec.arguments.push_back(Probe);
        }
        for (const std::string &argument : {std::string("--history"), history, std::string("--report"),
                                            dir.file("cut.jsonl").toStdString(), std::string("-t"),
                                            std::string("30s"), std::string("check"), std::string("--")})
            spec.arguments.push_back(argument);
        spec.arguments.insert(spec.arguments.end(), sites.begin(), sites.end());
        spec.stdoutPath = dir.file("cut.out").toStdString();
        spec.stderrPath = dir.file("cut.err").toStdString();
        for (char **e = environ; *e; ++e)
            spec.environment.push_back(*e);
        if (!environment.empty())
            spec.environment.push_back(environment);
        EXPECT_EQ(process_.start(spec), 0);
    }
    void kill(int signal = SIGKILL) {
        ::kill(process_.pid(), signal);
        process_.wait();
    }
    int wait() { return process_.wait(); }

  private:
    ChildProcess process_;
};

// --resume with the cut run's own settings (a run is taken up only with the settings it was made with).
const std::vector<std::string> Resume = {"--resume", "-t", "30s"};

// Verdicts of run 1 committed so far: while it goes they wait beside the history.
long committed(const std::string &history) {
    return std::atol(queryText(pendingFile(history, 1), "SELECT count(*) FROM verdicts").c_str()) +
           std::atol(queryText(history, "SELECT count(*) FROM verdicts WHERE run = 1").c_str());
}

// Waits up to 15 s for the query (or, without one, the committed verdicts) to give at least count.
bool waitFor(const std::string &history, const std::string &sql, long count) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        if ((sql.empty() ? committed(history) : std::atol(queryText(history, sql).c_str())) >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<std::string> names(const std::string &prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

// The resumed run: every entry of sites has exactly one line, the taken-up ones (resumed) first.
void expectOneLineEach(const TempDir &dir, const Checked &resumed,
                       const std::vector<std::string> &sites, size_t committed) {
    ASSERT_EQ(resumed.run.exitCode, 0) << resumed.run.out;
    const std::vector<QJsonObject> lines = reportLines(dir.file("resumed.jsonl"));
    std::map<std::string, int> left;
    for (const std::string &site : sites)
        ++left[site];
    size_t taken = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool wasResumed = lines[i].value(QStringLiteral("resumed")).toBool();
        if (wasResumed) {
            EXPECT_EQ(taken, i) << "a taken-up verdict after a new one";
            ++taken;
        }
        EXPECT_GE(--left[field(lines[i], "site")], 0) << field(lines[i], "site");
    }
    EXPECT_EQ(lines.size(), sites.size());
    EXPECT_EQ(taken, committed);
    size_t resultLines = 0;
    for (const std::string &line : resumed.lines)
        resultLines += line.find("domain=") != std::string::npos;
    EXPECT_EQ(resultLines, sites.size());
}
} // namespace

TEST(Resume, AfterAKillMidRunTheCommittedVerdictsComeFirstAndOnlyTheRestIsChecked) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    std::map<std::string, std::string> kinds;
    for (const std::string &name : names("fast", 30))
        kinds[name] = "up";
    for (const std::string &name : names("slow", 10))
        kinds[name] = "slow";
    server.set(kinds);
    std::vector<std::string> sites = server.sites(names("fast", 30));
    const std::vector<std::string> slow = server.sites(names("slow", 10));
    sites.insert(sites.end(), slow.begin(), slow.end());
    sites.push_back(server.site("fast3")); // a site twice: each entry gets its line
    sites.push_back(server.site("slow3"));
    {
        BackgroundCheck cut(dir, history, sites);
        ASSERT_TRUE(waitFor(history, "", 31));
        cut.kill();
    }
    EXPECT_EQ(queryText(history, "SELECT state FROM runs"), "running");
    for (const std::string &name : names("slow", 10))
        kinds[name] = "up";
    server.set(kinds);
    // The same sites in another order.
    std::vector<std::string> again(sites.rbegin(), sites.rend());
    Checked resumed = runWithHistory(history, dir.file("resumed.jsonl"), again, Resume);
    expectOneLineEach(dir, resumed, again, 31);
    // A verdict taken up says what it said when it was made.
    const QJsonObject before = reportBySite(dir.file("cut.jsonl"))[server.site("fast7")];
    const QJsonObject after = reportBySite(dir.file("resumed.jsonl"))[server.site("fast7")];
    for (const char *key : {"verdict", "status", "final_url", "address", "total_ms", "change",
                            "streak", "since"})
        EXPECT_EQ(field(after, key), field(before, key)) << key;
    EXPECT_EQ(queryText(history, "SELECT count(*) || ' ' || group_concat(state) FROM runs"),
              "1 finished");
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts"), std::to_string(sites.size()));
}

TEST(Resume, AKillBeforeTheFirstBatchOrInsideACommitLosesOnlyTheBatchInHand) {
    TempDir dir;
    SiteServer server;
    std::map<std::string, std::string> kinds;
    for (const std::string &name : names("fast", 10))
        kinds[name] = "up";
    for (const std::string &name : names("late", 10))
        kinds[name] = "late";
    for (const std::string &name : names("slow", 5))
        kinds[name] = "slow";
    server.set(kinds);
    std::vector<std::string> sites;
    for (const char *prefix : {"fast", "late", "slow"})
        for (const std::string &site : server.sites(names(prefix, prefix[0] == 's' ? 5 : 10)))
            sites.push_back(site);
    auto upAgain = kinds;
    for (auto &[name, kind] : upAgain)
        kind = "up";

    // Killed before anything was committed: the run is there, its verdicts are not.
    const std::string early = dir.file("early.sqlite").toStdString();
    {
        BackgroundCheck cut(dir, early, sites);
        ASSERT_TRUE(waitFor(early, "SELECT count(*) FROM runs", 1));
        cut.kill();
    }
    server.set(upAgain);
    Checked resumed = runWithHistory(early, dir.file("resumed.jsonl"), sites, Resume);
    expectOneLineEach(dir, resumed, sites, 0);
    EXPECT_EQ(queryText(early, "SELECT count(*) || ' ' || group_concat(state) FROM runs"),
              "1 finished");

    // Killed inside the second commit: the first batch (the fast sites) is kept, the second
    // (the late ones) is lost and checked again.
    server.set(kinds);
    const std::string inCommit = dir.file("commit.sqlite").toStdString();
    {
        BackgroundCheck cut(dir, inCommit, sites, "ORVAPROBE_TEST_KILL_IN_COMMIT=2");
        EXPECT_EQ(cut.wait(), 128 + SIGKILL);
    }
    // On a loaded machine a fast site may fall into the second batch.
    const long kept = committed(inCommit);
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 10);
    server.set(upAgain);
    resumed = runWithHistory(inCommit, dir.file("resumed.jsonl"), sites, Resume);
    expectOneLineEach(dir, resumed, sites, size_t(kept));
}

TEST(Resume, AStoppedRunIsCutShortAndOnlyTheSameSitesTakeItUp) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    server.set({{"a", "slow"}, {"b", "up"}});
    {
        BackgroundCheck cut(dir, history, server.sites({"a", "b"}));
        // b is in hand once its report line is out, before its batch is committed.
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!readBytes(dir.file("cut.jsonl")).contains("\"site\"") &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        cut.kill(SIGTERM); // as Esc in the window stops a run: the batch in hand is kept
    }
    EXPECT_EQ(queryText(history, "SELECT state FROM runs"), "cut short");
    EXPECT_EQ(committed(history), 1);
    Checked summary = check({"--history", history, "history", server.site("b"), server.site("a")});
    EXPECT_NE(summary.run.out.find("cut short, 1 of 2 sites"), std::string::npos) << summary.run.out;
    EXPECT_NE(summary.run.out.find("--resume checks the 1 site left of run 1"), std::string::npos)
        << summary.run.out;
    // Sizes and counts as a person reads them: a small file in kB, one verdict, one run.
    EXPECT_NE(summary.run.out.find(" kB ("), std::string::npos) << summary.run.out;
    EXPECT_NE(summary.run.out.find(": 1 run kept whole"), std::string::npos) << summary.run.out;
    EXPECT_EQ(summary.run.out.find("0.0 MB"), std::string::npos) << summary.run.out;
    server.set({{"a", "up"}, {"b", "up"}, {"c", "up"}});
    // Another list of sites: a new run, every site checked.
    Checked other =
        runWithHistory(history, dir.file("other.jsonl"), server.sites({"a", "b", "c"}), Resume);
    size_t lines = 0;
    for (const auto &[site, entry] : reportBySite(dir.file("other.jsonl"), &lines))
        EXPECT_FALSE(entry.value(QStringLiteral("resumed")).toBool()) << site;
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(other.run.out.find("Note: nothing to resume of the list \"default\": the sites differ "
                                 "from those of its last run (1), cut short; every site is checked."),
              std::string::npos)
        << other.run.out;
    EXPECT_EQ(queryText(history, "SELECT group_concat(state) FROM runs"), "cut short,finished");
}

// A run cut short is settled by whichever reader comes first; two readers at once (held at one
// moment by a test hook, after each has seen the run waiting) settle it once.
TEST(Resume, TwoReadersAtOnceSettleARunCutShortOnce) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    std::map<std::string, std::string> kinds;
    for (const std::string &name : names("fast", 20))
        kinds[name] = "up";
    kinds["slow"] = "slow";
    server.set(kinds);
    std::vector<std::string> sites = server.sites(names("fast", 20));
    sites.push_back(server.site("slow"));
    ASSERT_EQ(runWithHistory(history, dir.file("first.jsonl"), server.sites(names("fast", 20))).run.exitCode, 0);
    {
        BackgroundCheck cut(dir, history, sites);
        ASSERT_TRUE(waitFor(history, "SELECT count(*) FROM verdicts WHERE run = 1", 20));
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::atol(queryText(pendingFile(history, 2), "SELECT count(*) FROM verdicts").c_str()) < 20 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        cut.kill();
    }
    const std::string meeting = dir.file("meeting").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(meeting)));
    std::array<ChildProcess, 2> readers;
    for (size_t i = 0; i < readers.size(); ++i) {
        ProcessSpec spec;
        spec.program = Probe;
        spec.arguments = {"--history", history, "changes"};
        spec.stdoutPath = dir.file(QStringLiteral("changes%1.out").arg(i)).toStdString();
        spec.stderrPath = dir.file(QStringLiteral("changes%1.err").arg(i)).toStdString();
        for (char **e = environ; *e; ++e)
            spec.environment.push_back(*e);
        spec.environment.push_back("ORVAPROBE_TEST_SETTLE_MEETING=" + meeting + ":2");
        ASSERT_EQ(readers[i].start(spec), 0);
    }
    for (ChildProcess &reader : readers)
        EXPECT_EQ(reader.wait(), 0);
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts WHERE run = 2"), "20");
    EXPECT_EQ(queryText(history, "SELECT pending FROM runs WHERE id = 2"), "0");
}

namespace {
// A run of sites (a slow, b up) stopped once b's verdict is in hand: b is committed, a is not.
void stopAfterB(const TempDir &dir, const std::string &history, const SiteServer &server) {
    BackgroundCheck cut(dir, history, server.sites({"a", "b"}));
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!readBytes(dir.file("cut.jsonl")).contains("\"site\"") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    cut.kill(SIGTERM);
}
} // namespace

// A run is taken up only as it was made: with another time-out it is said so, and every site is
// checked. With nothing to resume it is said too, and a check of no site is no run.
TEST(Resume, OtherSettingsOrNothingToResumeAreSaidAndEverySiteIsChecked) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    server.set({{"a", "up"}, {"b", "up"}});
    Checked none = runWithHistory(history, dir.file("none.jsonl"), server.sites({"a", "b"}), Resume);
    EXPECT_NE(none.run.out.find("Note: nothing to resume of the list \"default\": it has no run;"),
              std::string::npos)
        << none.run.out;
    server.set({{"a", "slow"}, {"b", "up"}});
    stopAfterB(dir, history, server);
    server.set({{"a", "up"}, {"b", "up"}});
    Checked other = runWithHistory(history, dir.file("other.jsonl"), server.sites({"a", "b"}),
                                   {"--resume", "-t", "5s"});
    EXPECT_NE(other.run.out.find("its last run (2), cut short, was made with another time-out or "
                                 "per-address; every site is checked."),
              std::string::npos)
        << other.run.out;
    size_t lines = 0;
    for (const auto &[site, entry] : reportBySite(dir.file("other.jsonl"), &lines))
        EXPECT_FALSE(entry.value(QStringLiteral("resumed")).toBool()) << site;
    EXPECT_EQ(lines, 2u);

    ASSERT_EQ(check({"--history", history, "check", "-"}).run.exitCode, 0);
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM runs"), "3");
}

// A partial run between a run cut short and its taking up counts: a site it found down, down again
// in the taken-up run, is down two runs in a row since the partial run.
TEST(Resume, APartialRunBeforeTheResumeCountsForStreaks) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    server.set({{"a", "up"}, {"b", "up"}});
    ASSERT_EQ(runWithHistory(history, dir.file("first.jsonl"), server.sites({"a", "b"})).run.exitCode, 0);
    server.set({{"a", "slow"}, {"b", "up"}});
    stopAfterB(dir, history, server);
    server.set({{"a", "down"}, {"b", "up"}});
    ASSERT_EQ(runWithHistory(history, dir.file("partial.jsonl"), server.sites({"a"}), {"--partial"}).run.exitCode, 0);
    const QJsonObject partial = reportBySite(dir.file("partial.jsonl"))[server.site("a")];
    ASSERT_EQ(field(partial, "streak"), "1");
    Checked resumed = runWithHistory(history, dir.file("resumed.jsonl"), server.sites({"a", "b"}), Resume);
    ASSERT_EQ(resumed.run.exitCode, 0) << resumed.run.out;
    const QJsonObject a = reportBySite(dir.file("resumed.jsonl"))[server.site("a")];
    EXPECT_EQ(field(a, "streak"), "2");
    EXPECT_EQ(field(a, "since"), field(partial, "since"));
    EXPECT_EQ(field(a, "change"), "newly down");
}

// A checker in another PID namespace (as in a container) is alive to the host while it runs: a run
// of the same list on the host neither takes its run for cut short nor settles its verdicts.
TEST(Resume, AWriterInAnotherPidNamespaceIsAliveToTheHost) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare, for a PID namespace of its own";
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    std::map<std::string, std::string> kinds;
    for (const std::string &name : names("fast", 10))
        kinds[name] = "up";
    kinds["slow"] = "slow";
    server.set(kinds);
    std::vector<std::string> sites = server.sites(names("fast", 10));
    sites.push_back(server.site("slow"));
    BackgroundCheck inside(dir, history, sites, "", {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
    ASSERT_TRUE(waitFor(history, "", 10));
    const Checked host = runWithHistory(history, dir.file("host.jsonl"), server.sites(names("fast", 10)));
    EXPECT_EQ(host.run.exitCode, 0) << host.run.out;
    EXPECT_EQ(queryText(history, "SELECT state || ' ' || pending FROM runs WHERE id = 1"), "running 1");
    EXPECT_EQ(committed(history), 10);
    // Killed, the checker lets go of its lock: the list's next run takes its run for cut short,
    // and its committed verdicts join the history.
    inside.kill(SIGKILL);
    for (int i = 0; i < 50 && queryText(history, "SELECT state FROM runs WHERE id = 1") == "running"; ++i) {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(runWithHistory(history, dir.file("host.jsonl"), server.sites(names("fast", 10))).run.exitCode, 0);
    }
    EXPECT_EQ(queryText(history, "SELECT state || ' ' || pending FROM runs WHERE id = 1"), "cut short 0");
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts WHERE run = 1"), "10");
}

// The file where a run's verdicts waited, replaced while the run was cut short (by a link, as
// another user could plant one, or by a file of forged rows): the next run takes nothing from
// it, leaves it where it is, says that run's verdicts are lost naming that file, and keeps the
// history on.
TEST(Resume, AWaitingFileThatIsNotTheRunsOwnIsNeitherTakenNorRemoved) {
    struct Case {
        const char *name;
        const char *why;
    };
    const Case cases[] = {{"a link", "a link, or a file of another user"},
                          {"forged rows", "it does not hold the run's token"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SiteServer server;
        const std::string history = dir.file("history.sqlite").toStdString();
        server.set({{"a", "up"}, {"b", "up"}});
        const std::vector<std::string> sites = server.sites({"a", "b"});
        ASSERT_EQ(runWithHistory(history, dir.file("first.jsonl"), sites).run.exitCode, 0);
        server.set({{"a", "up"}, {"b", "slow"}});
        std::string file;
        {
            BackgroundCheck cut(dir, history, sites);
            ASSERT_TRUE(waitFor(history, "SELECT count(*) FROM runs WHERE id = 2", 1));
            file = pendingFile(history, 2);
            const auto end = std::chrono::steady_clock::now() + 15s;
            while (std::atol(queryText(file, "SELECT count(*) FROM verdicts").c_str()) < 1 &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(20ms);
            cut.kill();
        }
        for (const char *suffix : {"", "-wal", "-shm"})
            std::remove((file + suffix).c_str());
        const std::string victim = dir.write("victim.txt", "the user's own words\n").toStdString();
        if (std::string(c.name) == "a link") {
            ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
            if (geteuid() == 0) { // as another user would have planted it
                ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
            }
        } else {
            ASSERT_TRUE(execute(file, "CREATE TABLE verdicts (seq INTEGER PRIMARY KEY, site, up, status, "
                                      "failure, error, final_url, address, total_ms, wait_ms, mark, "
                                      "mark_reason, change, streak, since); CREATE TABLE owner (token); "
                                      "INSERT INTO owner VALUES ('guessed'); INSERT INTO verdicts(site, up, "
                                      "change, streak, since) VALUES ('" + sites[0] + "', 0, 2, 1, 2)"));
        }
        const QByteArray before = readBytes(QString::fromStdString(file));
        server.set({{"a", "up"}, {"b", "up"}});
        const Checked next = runWithHistory(history, dir.file("next.jsonl"), sites);
        EXPECT_EQ(next.run.exitCode, 0);
        EXPECT_NE(next.run.out.find("Warning: run history: the verdicts that run 2 left waiting in " + file +
                                    " are lost: that file is not the run's own (" + c.why + ")"),
                  std::string::npos)
            << next.run.out;
        EXPECT_EQ(field(reportBySite(dir.file("next.jsonl"))[sites[0]], "change"), "same");
        EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts WHERE run = 2"), "0");
        EXPECT_EQ(queryText(history, "SELECT pending FROM runs WHERE id = 2"), "0");
        EXPECT_EQ(readBytes(QString::fromStdString(file)), before);
        EXPECT_EQ(readBytes(QString::fromStdString(victim)), QByteArray("the user's own words\n"));
    }
}
