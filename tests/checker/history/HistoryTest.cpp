/*
 * Runs the checker several times over one history file while a test server changes how its sites
 * answer, then checks what each run says of a site against the runs before it. Results are read
 * from the JSON report, from the text printed for a person, and from the database through
 * queryText. Run ids count from 1 in each history, so the numbers in the queries follow the order
 * of the calls in a test. Some tests also change the database with execute, to age a run or bring
 * back an earlier layout.
 */
#include "HistoryFixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <array>
#include <sys/stat.h>

TEST(History, EachSiteIsSetAgainstTheListsPreviousFinishedRun) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    // The two mark files differ in their first word only, so the parked page matches under both
    // while the signs themselves count as changed in the third run.
    const std::string marks = dir.write("marks.conf", "parked body xyzzy parked page\n").toStdString();
    const std::string otherMarks =
        dir.write("other.conf", "placeholder body xyzzy parked page\n").toStdString();
    // g is checked in this run only and f from the second run on, which gives the comparison one
    // dropped and one added site.
    server.set({{"a", "up"}, {"b", "down"}, {"c", "up"}, {"d", "up"}, {"e", "down"}, {"g", "up"}});
    Checked first = runWithHistory(history, dir.file("r1.jsonl"),
                                   server.sites({"a", "b", "c", "d", "e", "g"}), {"--marks", marks});
    ASSERT_EQ(first.run.exitCode, 0) << first.run.out;
    EXPECT_EQ(first.run.out, "");
    for (const auto &[site, entry] : reportBySite(dir.file("r1.jsonl")))
        EXPECT_EQ(field(entry, "change"), "new") << site;

    // A site left out of the map is down: e has no entry here and is still expected down.
    server.set({{"a", "down"}, {"b", "up"}, {"c", "parked"}, {"d", "moved"}, {"f", "up"}});
    Checked second = runWithHistory(history, dir.file("r2.jsonl"),
                                    server.sites({"a", "b", "c", "d", "e", "f"}), {"--marks", marks});
    ASSERT_EQ(second.run.exitCode, 0) << second.run.out;
    // A streak counts runs with the same up or down state, whatever else changed. c is up and then
    // up but parked, so it is newly marked with a streak of 2; a turns from up to down, so it
    // starts again at 1, and only such a turn fills in the previous streak.
    auto report = reportBySite(dir.file("r2.jsonl"));
    // site: change, streak, previous streak
    const std::map<std::string, std::array<std::string, 3>> expected = {
        {"a", {"newly down", "1", "1"}}, {"b", {"recovered", "1", "1"}},
        {"c", {"newly marked", "2", ""}}, {"d", {"moved", "2", ""}},
        {"e", {"same", "2", ""}},         {"f", {"new", "1", ""}}};
    for (const auto &[name, want] : expected) {
        const QJsonObject &entry = report[server.site(name)];
        EXPECT_EQ(field(entry, "change"), want[0]) << name;
        EXPECT_EQ(field(entry, "streak"), want[1]) << name;
        EXPECT_EQ(field(entry, "previous_streak"), want[2]) << name;
        EXPECT_FALSE(field(entry, "since").empty()) << name;
    }
    // e has been down since the first run: its since is the first run's.
    EXPECT_EQ(field(report[server.site("e")], "since"),
              field(reportBySite(dir.file("r1.jsonl"))[server.site("e")], "since"));

    // The same as a person reads it, and as JSON lines (the person then gets the counts).
    Checked changes = check({"--history", history, "changes"});
    ASSERT_EQ(changes.run.exitCode, 0) << changes.run.out;
    EXPECT_NE(changes.run.out.find("newly down:\n  " + server.site("a")), std::string::npos)
        << changes.run.out;
    // A site that stays down is listed with its failure and its streak, here the two runs.
    EXPECT_NE(changes.run.out.find(server.site("e") + " (reset or cut), 2 runs in a row"),
              std::string::npos)
        << changes.run.out;
    changes = check({"--history", history, "changes", "--report", dir.file("changes.jsonl").toStdString()});
    EXPECT_NE(changes.run.out.find("\n1 newly down, 1 recovered, 1 still down, 1 newly marked, 1 "
                                   "moved, 1 added, 1 dropped.\n"),
              std::string::npos)
        << changes.run.out;
    // With the report in a file, the text holds the counts only, so no site name may appear in it.
    EXPECT_EQ(changes.run.out.find(server.site("a")), std::string::npos);
    // The command has its own words for some changes: the run's report called e "same" and f
    // "new". g was not checked in the second run, so it has no line in r2.jsonl and shows up only
    // here.
    const std::map<std::string, std::string> listed = {
        {"a", "newly down"}, {"b", "recovered"}, {"c", "newly marked"}, {"d", "moved"},
        {"e", "still down"}, {"f", "added"},     {"g", "dropped"}};
    size_t lines = 0;
    auto changed = reportBySite(dir.file("changes.jsonl"), &lines);
    // Seven lines for seven sites; the count would show a surplus line that a lookup by site name
    // hides.
    EXPECT_EQ(lines, listed.size());
    for (const auto &[name, change] : listed)
        EXPECT_EQ(field(changed[server.site(name)], "change"), change) << name;
    EXPECT_EQ(field(changed[server.site("c")], "now"), "up (parked)");
    EXPECT_EQ(field(changed[server.site("d")], "final_url"), "http://" + server.site("landed"));

    // Other signs: the mark's change is theirs, not the site's.
    Checked third = runWithHistory(history, dir.file("r3.jsonl"),
                                   server.sites({"a", "b", "c", "d", "e", "f"}),
                                   {"--marks", otherMarks});
    ASSERT_EQ(third.run.exitCode, 0) << third.run.out;
    report = reportBySite(dir.file("r3.jsonl"));
    // c still serves the same parked page; only the mark file is another one.
    EXPECT_EQ(field(report[server.site("c")], "change"), "signs changed");
    EXPECT_EQ(field(report[server.site("a")], "streak"), "2");
    EXPECT_EQ(queryText(history, "SELECT group_concat(state, ',') FROM runs"),
              "finished,finished,finished");
    // Three runs of six sites each, all kept whole.
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts"), "18");
}

TEST(History, ListsAreKeptApartAndPartialRunsAreNoRunOfTheList) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    server.set({{"a", "up"}});
    ASSERT_EQ(runWithHistory(history, dir.file("r1.jsonl"), server.sites({"a"})).run.exitCode, 0);
    // With no entry left, a is down from here to the end of the test.
    server.set({});
    // The same site in another list is new there.
    ASSERT_EQ(runWithHistory(history, dir.file("r2.jsonl"), server.sites({"a"}),
                             {"--list", "other"}).run.exitCode, 0);
    EXPECT_EQ(field(reportBySite(dir.file("r2.jsonl"))[server.site("a")], "change"), "new");
    // Checked again alone: its standing moves on, but the list's last run is still the first.
    ASSERT_EQ(runWithHistory(history, dir.file("r3.jsonl"), server.sites({"a"}),
                             {"--partial"}).run.exitCode, 0);
    auto entry = reportBySite(dir.file("r3.jsonl"))[server.site("a")];
    EXPECT_EQ(field(entry, "change"), "newly down");
    Checked changes = check({"--history", history, "changes"});
    // Run 3 is partial and run 2 belongs to the other list, so run 1 is the newest run that counts
    // and there is nothing to compare it with.
    EXPECT_EQ(changes.run.exitCode, 1);
    EXPECT_NE(changes.run.out.find("run 1 has no finished run before it"), std::string::npos)
        << changes.run.out;
    ASSERT_EQ(runWithHistory(history, dir.file("r4.jsonl"), server.sites({"a"})).run.exitCode, 0);
    entry = reportBySite(dir.file("r4.jsonl"))[server.site("a")];
    // The change is set against run 1, the list's last full run, where a was up. The streak also
    // counts the partial run 3, so it is already 2.
    EXPECT_EQ(field(entry, "change"), "newly down");
    EXPECT_EQ(field(entry, "streak"), "2");
}

TEST(History, PastTheKeptRunsOnlyTheChangesStayAndPastTheKeptDaysNothing) {
    TempDir dir;
    SiteServer server;
    const std::string history = dir.file("history.sqlite").toStdString();
    // Five runs with three kept whole leave runs 1 and 2 to be thinned. The pruned column is 0 for
    // a whole run, 1 when only its changes stay, and 2 once its verdicts are gone.
    for (int run = 1; run <= 5; ++run) {
        // a never changes; b changes every run.
        server.set({{"a", "up"}, {"b", run % 2 ? "up" : "down"}});
        ASSERT_EQ(runWithHistory(history, dir.file("r.jsonl"), server.sites({"a", "b"}),
                                 {"--keep-runs", "3"}).run.exitCode, 0);
    }
    // Runs 1 and 2 keep what changed: both new sites of run 1, b of run 2.
    EXPECT_EQ(queryText(history, "SELECT group_concat(id || ':' || pruned) FROM runs"),
              "1:1,2:1,3:0,4:0,5:0");
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts WHERE run <= 2"), "3");
    // The 3 rows of runs 1 and 2, plus two sites in each of the three whole runs: 3 + 3 * 2 = 9.
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts"), "9");
    // Naming a thinned run must fail: its unchanged sites have no rows, so a comparison could not
    // tell them from sites that were not checked.
    Checked changes = check({"--history", history, "changes", "2", "1"});
    EXPECT_EQ(changes.run.exitCode, 1);
    EXPECT_NE(changes.run.out.find("run 2 keeps only the verdicts that changed"), std::string::npos)
        << changes.run.out;
    Checked summary = check({"--history", history, "--keep-runs", "3", "history"});
    EXPECT_NE(summary.run.out.find("List \"default\": 3 runs kept whole, 2 with their changes only"),
              std::string::npos)
        << summary.run.out;

    // Run 1 began 401 days ago: the next run takes its verdicts away (the run stays, named by the
    // standings that began in it).
    ASSERT_TRUE(execute(history, "UPDATE runs SET started = started - 401 * 86400000 WHERE id = 1"));
    // No --keep-days is passed, so the age limit at work is the default one. This is run 6, so run
    // 3 also falls out of the three whole runs and goes from 0 to 1.
    ASSERT_EQ(runWithHistory(history, dir.file("r.jsonl"), server.sites({"a", "b"}),
                             {"--keep-runs", "3"}).run.exitCode, 0);
    EXPECT_EQ(queryText(history, "SELECT group_concat(id || ':' || pruned) FROM runs"),
              "1:2,2:1,3:1,4:0,5:0,6:0");
    // Both of run 1's rows had outlived the thinning as changes; age removes them all the same.
    EXPECT_EQ(queryText(history, "SELECT count(*) FROM verdicts WHERE run = 1"), "0");
}

// --keep-days and changes act on the list named: a run of list B neither expires list A's runs
// nor passes for one of A's.
TEST(History, TheKeepFlagsAndChangesActOnTheListNamedOnly) {
    TempDir dir;
    SiteServer server;
    server.set({{"a", "up"}, {"b", "down"}});
    const std::string history = dir.file("history.sqlite").toStdString();
    // flags is taken by value so that the list can be put in front without touching the caller's
    // vector.
    const auto run = [&](const std::string &list, std::vector<std::string> flags) {
        flags.insert(flags.begin(), {"--list", list});
        const Checked c = runWithHistory(history, dir.file("r.jsonl"), server.sites({"a", "b"}), flags);
        EXPECT_EQ(c.run.exitCode, 0) << c.run.out;
    };
    // The third run pushes run 1 out of the two kept whole, so it stands at 1 and a later expiry
    // shows as a step to 2.
    for (int i = 0; i < 3; ++i)
        run("A", {"--keep-runs", "2"});
    ASSERT_EQ(queryText(history, "SELECT pruned FROM runs WHERE id = 1"), "1");
    ASSERT_TRUE(execute(history, "UPDATE runs SET started = started - 10 * 86400000 WHERE id = 1"));
    // This becomes run 4, as ids are shared by all lists of a history. Run 1 is ten days old by
    // now, well past the one day given here.
    run("B", {"--keep-days", "1"});
    EXPECT_EQ(queryText(history, "SELECT pruned FROM runs WHERE id = 1"), "1") << "expired by B";

    const Checked other = check({"--history", history, "--list", "A", "changes", "4"});
    EXPECT_EQ(other.run.exitCode, 1);
    EXPECT_NE(other.run.out.find("run 4 is of the list \"B\", not of \"A\""), std::string::npos)
        << other.run.out;

    // The same limit given for list A does expire run 1, which shows that B's run spared it
    // because of the list and not because of its age.
    run("A", {"--keep-days", "1"});
    EXPECT_EQ(queryText(history, "SELECT pruned FROM runs WHERE id = 1"), "2");
}

// "--report -" is standard output, as "-" is everywhere: only the report's JSON lines there, and
// the result lines and the text for a person (counts, warnings) on standard error.
TEST(History, AReportOfDashIsStandardOutputAndThePersonsTextGoesToStandardError) {
    TempDir dir;
    SiteServer server;
    server.set({{"a", "up"}, {"b", "down"}});
    const std::string history = dir.file("history.sqlite").toStdString();
    const auto onlyReportLines = [](const Checked &c, size_t count) {
        EXPECT_EQ(c.run.exitCode, 0) << c.run.err;
        const QList<QByteArray> lines = QByteArray::fromStdString(c.run.out).split('\n');
        // Splitting text that ends in a newline gives one empty piece more: two report lines make
        // three pieces. The loop below stops before that last piece.
        ASSERT_EQ(size_t(lines.size()), count + 1) << c.run.out; // each ended by a newline
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            EXPECT_TRUE(QJsonDocument::fromJson(lines[i]).isObject()) << lines[i].toStdString();
        // A checker that took the dash for a path would leave a file of that name in the working
        // directory.
        EXPECT_FALSE(QFile::exists(QStringLiteral("-")));
    };
    const std::vector<std::string> sites = server.sites({"a", "b"});
    Checked first = check({"--history", history, "--report", "-", "-t", "3s", "check", sites[0], sites[1]});
    onlyReportLines(first, 2);
    EXPECT_NE(first.run.err.find("domain=" + sites[0]), std::string::npos) << first.run.err;

    server.set({{"a", "down"}, {"b", "down"}});
    // A history that cannot be kept (a folder, whose name holds a line end): its warning goes to
    // standard error too, on one line.
    const std::string folder = (dir.path() / "odd\nfolder").string();
    // A directory cannot be opened as a database, whatever the permissions, so this also holds
    // when the tests run as root.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    Checked second = check({"--history", folder, "--report", "-", "-t", "3s", "check", sites[0], sites[1]});
    // The exit code is still 0 here: losing the history does not fail the check, and both sites
    // are reported.
    onlyReportLines(second, 2);
    // The line end in the folder's name must come out escaped, or it would split the warning in
    // two.
    EXPECT_NE(second.run.err.find("Warning: run history is off for this run: " +
                                  (dir.path() / "odd\\x0afolder").string() + ": "),
              std::string::npos)
        << second.run.err;
    // The check before this one kept nothing, so this makes the history's second run, in which a
    // has gone down and b is down as before.
    ASSERT_EQ(runWithHistory(history, dir.file("r2.jsonl"), sites).run.exitCode, 0);

    Checked changes = check({"--history", history, "changes", "--report", "-"});
    onlyReportLines(changes, 2);
    EXPECT_NE(changes.run.err.find("1 newly down, 1 still down."), std::string::npos) << changes.run.err;
    Checked summary = check({"--history", history, "history", "--report", "-"});
    // One line, although the history holds two runs of two sites: it has a single list.
    onlyReportLines(summary, 1);
    EXPECT_NE(summary.run.err.find("\"default\""), std::string::npos) << summary.run.err;
}

// A history of the layout before (no token for the runs' waiting files) is read, and brought up
// to date as it is opened.
TEST(History, AHistoryOfTheLayoutBeforeIsReadAndBroughtUpToDate) {
    TempDir dir;
    SiteServer server;
    server.set({{"a", "up"}});
    const std::string history = dir.file("h.sqlite").toStdString();
    ASSERT_EQ(runWithHistory(history, dir.file("r.jsonl"), server.sites({"a"})).run.exitCode, 0);
    // Makes the earlier layout out of a current file: the column goes and the layout number is set
    // back to 1.
    ASSERT_TRUE(execute(history, "ALTER TABLE runs DROP COLUMN pending_token; PRAGMA user_version = 1"));
    const Checked read = check({"--history", history, "history"});
    EXPECT_EQ(read.run.exitCode, 0) << read.run.out;
    EXPECT_NE(read.run.out.find("1 run kept whole"), std::string::npos) << read.run.out;
    ASSERT_EQ(runWithHistory(history, dir.file("r.jsonl"), server.sites({"a"})).run.exitCode, 0);
    // "same" rather than "new" shows that the verdict stored before the layout was set back is
    // still found.
    EXPECT_EQ(field(reportBySite(dir.file("r.jsonl"))[server.site("a")], "change"), "same");
    EXPECT_EQ(queryText(history, "PRAGMA user_version"), "2");
}
