#include "HistoryFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <sqlite3.h>

namespace {
// A tmpfs of its own for one test, unmounted with it. Root may mount; anyone else skips.
class SmallDisk {
  public:
    SmallDisk(const TempDir &dir, const std::string &size) : path_(dir.file("disk").toStdString()) {
        ::mkdir(path_.c_str(), 0700);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        why_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    bool makeReadOnly() {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills what is left with one file.
    void fill() const {
        const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(65536, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const std::string byte(1, 'x');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        ::close(fd);
    }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// A history of one run of two sites, at path.
void makeHistory(const std::string &path, const SiteServer &server, const TempDir &dir) {
    ASSERT_EQ(runWithHistory(path, dir.file("made.jsonl"), server.sites({"up", "gone"})).run.exitCode, 0);
}

// The check goes on without the history: both sites get their lines and plain report lines,
// the warning is said once, the exit status is that of a good run, and the file is as it was.
void expectCheckedWithoutHistory(const std::string &history, const SiteServer &server,
                                 const TempDir &dir, const std::string &why) {
    const QByteArray before = readBytes(QString::fromStdString(history));
    Checked run = runWithHistory(history, dir.file("r.jsonl"), server.sites({"up", "gone"}));
    EXPECT_EQ(run.run.exitCode, 0);
    const std::string warning = "Warning: run history is off for this run: " + history + ": ";
    EXPECT_EQ(run.run.out.rfind(warning, 0), 0u) << run.run.out;
    EXPECT_NE(run.run.out.find(why), std::string::npos) << run.run.out;
    EXPECT_EQ(std::count(run.run.out.begin(), run.run.out.end(), '\n'), 1) << run.run.out;
    EXPECT_EQ(run.verdicts.size(), 2u);
    size_t lines = 0;
    for (const auto &[site, entry] : reportBySite(dir.file("r.jsonl"), &lines))
        EXPECT_FALSE(entry.contains(QStringLiteral("change"))) << site;
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(readBytes(QString::fromStdString(history)), before);
}
} // namespace

TEST(HistoryFailure, AFileThatIsNoHistoryOfOursIsLeftAlone) {
    TempDir dir;
    SiteServer server;
    server.set({{"up", "up"}});
    struct Case {
        const char *name;
        std::function<void(const std::string &)> make;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"text", [&](const std::string &path) { dir.write(QString::fromStdString(path).section('/', -1), QByteArray(5000, 'x')); },
         "not a run history (not a database at all)"},
        {"foreign", [](const std::string &path) { execute(path, "CREATE TABLE notes(x); INSERT INTO notes VALUES (1)"); },
         "not a run history (a database of another program)"},
        {"newer",
         [&](const std::string &path) {
             makeHistory(path, server, dir);
             execute(path, "PRAGMA user_version = 99");
         },
         "written by a newer orvaprobe (history layout 99"},
        {"corrupt",
         [&](const std::string &path) {
             makeHistory(path, server, dir);
             // The list of tables on the first page, overwritten.
             const int fd = ::open(path.c_str(), O_WRONLY);
             const std::string junk(3000, '\xa5');
             ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 100), ssize_t(junk.size()));
             ::close(fd);
         },
         "the file is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(QString::fromLatin1(c.name) + ".sqlite").toStdString();
        c.make(path);
        expectCheckedWithoutHistory(path, server, dir, c.why);
    }
}

TEST(HistoryFailure, ALockedFileIsWaitedForThenLeftAlone) {
    TempDir dir;
    SiteServer server;
    server.set({{"up", "up"}});
    const std::string path = dir.file("locked.sqlite").toStdString();
    makeHistory(path, server, dir);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    expectCheckedWithoutHistory(path, server, dir, "database is locked");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

TEST(HistoryFailure, AReadOnlyOrFullDiskCostsNoCheck) {
    TempDir dir;
    SiteServer server;
    server.set({{"up", "up"}});
    SmallDisk readOnly(dir, "4m");
    if (!readOnly.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << readOnly.why();
    const std::string kept = readOnly.file("history.sqlite");
    makeHistory(kept, server, dir);
    ASSERT_TRUE(readOnly.makeReadOnly());
    expectCheckedWithoutHistory(kept, server, dir, "read-only");

    TempDir other;
    SmallDisk full(other, "4m");
    ASSERT_TRUE(full.mounted());
    const std::string filled = full.file("history.sqlite");
    makeHistory(filled, server, dir);
    full.fill();
    expectCheckedWithoutHistory(filled, server, dir, "the disk is full");
}

// Another program holds the history's write lock as a run ends: every verdict is kept beside the
// history, the run is told so, and it stands finished (not cut short, nothing to resume).
TEST(HistoryFailure, ALockHeldAsTheRunEndsLeavesItFinished) {
    TempDir dir;
    SiteServer server;
    server.set({{"a", "up"}, {"b", "up"}, {"c", "late"}});
    const std::string path = dir.file("h.sqlite").toStdString();
    const std::vector<std::string> sites = server.sites({"a", "b", "c"});
    Checked run;
    std::thread checker([&] { run = runWithHistory(path, dir.file("r.jsonl"), sites); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (queryText(pendingFile(path, 1), "SELECT count(*) FROM verdicts") != "2" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);
    EXPECT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    checker.join();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(run.run.exitCode, 0);
    EXPECT_EQ(run.verdicts.size(), 3u);
    EXPECT_NE(run.run.out.find("its verdicts are kept in " + pendingFile(path, 1)), std::string::npos) << run.run.out;
    const Checked summary = check({"--history", path, "history", sites[0], sites[1], sites[2]});
    EXPECT_NE(summary.run.out.find(", finished, 3 of 3 sites"), std::string::npos) << summary.run.out;
    EXPECT_EQ(summary.run.out.find("--resume"), std::string::npos) << summary.run.out;
    ASSERT_EQ(runWithHistory(path, dir.file("r2.jsonl"), sites).run.exitCode, 0);
    EXPECT_EQ(queryText(path, "SELECT state || ' ' || pending FROM runs WHERE id = 1"), "finished 0");
    EXPECT_EQ(queryText(path, "SELECT count(*) FROM verdicts WHERE run = 1"), "3");
    EXPECT_EQ(field(reportBySite(dir.file("r2.jsonl"))[sites[0]], "change"), "same");
}

// On a read-only file system the history is still read, whole: a cleanly closed one, and one
// whose last run was killed with its verdicts waiting beside it (read where they wait, not
// moved). A new history there names the folder that cannot hold it.
TEST(HistoryFailure, AReadOnlyFileSystemIsStillRead) {
    TempDir dir;
    SiteServer server;
    SmallDisk disk(dir, "4m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    const std::vector<std::string> sites = server.sites({"a", "b"});
    const std::string clean = disk.file("clean.sqlite"), killed = disk.file("killed.sqlite");
    for (const std::string &path : {clean, killed}) {
        server.set({{"a", "up"}, {"b", "up"}});
        ASSERT_EQ(runWithHistory(path, dir.file("r.jsonl"), sites).run.exitCode, 0);
    }
    server.set({{"a", "down"}, {"b", "up"}});
    ASSERT_EQ(runWithHistory(clean, dir.file("r.jsonl"), sites).run.exitCode, 0);
    // Killed in its second commit: a's verdict (the first) waits beside the history.
    server.set({{"a", "down"}, {"b", "slow"}});
    std::vector<std::string> arguments = {"--history", killed, "-t", "3s", "check"};
    arguments.insert(arguments.end(), sites.begin(), sites.end());
    ASSERT_EQ(check(arguments, {{"ORVAPROBE_TEST_KILL_IN_COMMIT", "2"}}).run.exitCode, 128 + SIGKILL);
    ASSERT_TRUE(disk.makeReadOnly());

    for (const std::string &path : {clean, killed}) {
        SCOPED_TRACE(path);
        const Checked changes = check({"--history", path, "changes"});
        EXPECT_EQ(changes.run.exitCode, 0) << changes.run.out;
        EXPECT_NE(changes.run.out.find("1 newly down."), std::string::npos) << changes.run.out;
        const Checked summary = check({"--history", path, "history"});
        EXPECT_EQ(summary.run.exitCode, 0) << summary.run.out;
        EXPECT_NE(summary.run.out.find(path == clean ? ", finished, 2 of 2 sites" : ", cut short, 1 of 2 sites"),
                  std::string::npos)
            << summary.run.out;
    }
    EXPECT_EQ(queryText(pendingFile(killed, 2), "SELECT count(*) FROM verdicts"), "1");

    const Checked made = runWithHistory(disk.file("new.sqlite"), dir.file("r.jsonl"), sites);
    EXPECT_NE(made.run.out.find("cannot make it in the folder " + disk.file("").substr(0, disk.file("").size() - 1) +
                                ": Read-only file system"),
              std::string::npos)
        << made.run.out;
}

// Files beside the history that are not a run's own (a stale one of the same name as a run's of
// old, an unrelated file of the user's) never join it and are never removed; a folder other
// users may write to is warned of, unless it is sticky and the history is the user's own.
TEST(HistoryFailure, FilesBesideTheHistoryAreLeftAloneAndAnOpenFolderIsWarnedOf) {
    TempDir dir;
    SiteServer server;
    server.set({{"a", "up"}, {"b", "up"}});
    const std::vector<std::string> sites = server.sites({"a", "b"});
    const std::string history = dir.file("sites").toStdString();
    const QString unrelated = dir.write("sites-run1", "the user's notes\n");
    ASSERT_TRUE(execute(history + "-run2", "CREATE TABLE verdicts (seq INTEGER PRIMARY KEY, site, up, "
                                           "status, failure, error, final_url, address, total_ms, "
                                           "wait_ms, mark, mark_reason, change, streak, since); INSERT "
                                           "INTO verdicts(site, up, change, streak, since) VALUES ('" +
                                               sites[0] + "', 0, 2, 1, 2)"));
    const QByteArray forged = readBytes(QString::fromStdString(history + "-run2"));
    for (int run = 1; run <= 2; ++run) {
        const Checked c = runWithHistory(history, dir.file("r.jsonl"), sites);
        EXPECT_EQ(c.run.exitCode, 0);
        EXPECT_EQ(c.run.out, "");
        EXPECT_EQ(field(reportBySite(dir.file("r.jsonl"))[sites[0]], "change"), run == 1 ? "new" : "same");
    }
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts"), "4");
    EXPECT_EQ(readBytes(unrelated), QByteArray("the user's notes\n"));
    EXPECT_EQ(readBytes(QString::fromStdString(history + "-run2")), forged);

    const std::string folder = dir.path().string();
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    Checked open = runWithHistory(history, dir.file("r.jsonl"), sites);
    EXPECT_NE(open.run.out.find("Warning: run history: the folder " + folder +
                                " can be written by other users"),
              std::string::npos)
        << open.run.out;
    EXPECT_EQ(field(reportBySite(dir.file("r.jsonl"))[sites[0]], "change"), "same") << "history kept on";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    EXPECT_EQ(runWithHistory(history, dir.file("r.jsonl"), sites).run.out, "");
    ::chmod(folder.c_str(), 0700);
}
