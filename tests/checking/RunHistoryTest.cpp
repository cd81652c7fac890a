/*
 * Checks what the program remembers between checks of a site list, by running whole checks from
 * the main form against a local server whose answers change from run to run. Each test sets the
 * answers, runs a check, then reads the result lists, tips, tables and messages. Runs within a
 * test share one history file, so their order matters: each run is judged against those before it.
 * A site the server is not told about comes out as down.
 */
#include "ChangesSinceLastRun.h"
#include "CheckRun.h"
#include "CheckAgain.h"
#include "FormFixture.h"
#include "RunHistory.h"
#include "SaveWithReasons.h"
#include "SiteServer.h"
#include "TempEnvironment.h"

#include <QAction>
#include <QBrush>
#include <QFile>
#include <QFont>
#include <QMenu>
#include <QTimer>

#include <csignal>

namespace {
// Each test gets its own data folder through the environment, so its history file does not exist
// until a run writes it.
class RunHistory : public FormFixture {
  protected:
    // A history of the test's own, whatever ran before it in this process.
    RunHistory() : oldData_(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", data_.qpath().toUtf8()); }
    ~RunHistory() override { qputenv("XDG_DATA_HOME", oldData_); }

    // The site's entry in a result list: its position, 0 when it is not there.
    static int find(ListView &list, const std::string &site) {
        // indexOf gives -1 for a missing site, so adding 1 yields 0 for that and otherwise a
        // position counted from 1.
        return texts(list).indexOf(QString::fromStdString(site)) + 1;
    }
    static bool bold(ListView &list, int position) {
        // Model rows count from 0, hence the 1 taken off. An entry without a font of its own
        // yields a default font, which is not bold.
        return list.model()->data(list.model()->index(position - 1, 0), Qt::FontRole).value<QFont>().bold();
    }
    // Replaces the whole list and returns when the run is over, so results can be read right after
    // it.
    void check(MainWindow &f, const std::vector<std::string> &sites) {
        f.sitesToCheck->clear();
        for (const std::string &site : sites)
            f.sitesToCheck->add(QString::fromStdString(site));
        startChecking(f);
    }
    QAction *menuAction(ListView &list, const QString &text) {
        // The menu is kept in the fixture because it owns the actions: a returned action lives
        // only until the next call replaces the menu.
        menu_ = list.contextMenuFor(0);
        for (QAction *action : menu_->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    TempDir data_;
    QByteArray oldData_;
    TempEnvironment temp;
    SiteServer server;
    std::unique_ptr<QMenu> menu_;
};
} // namespace

TEST_F(RunHistory, ChangedEntriesStandOutAndSayHowTheyStand) {
    MainWindow &f = form();
    const std::vector<std::string> sites = server.sites({"a", "b", "c"});
    server.set({{"a", "up"}, {"b", "up"}});
    check(f, sites);
    // A first run has nothing to be compared with, so nothing stands out.
    EXPECT_FALSE(bold(*f.sitesUp, 1));
    EXPECT_TRUE(QFile::exists(runHistoryPath()));

    // Now a goes down, b stays up and c is down for the second time, which gives one changed and
    // two unchanged sites.
    server.set({{"b", "up"}});
    check(f, sites);
    const int a = find(*f.sitesDown, sites[0]), c = find(*f.sitesDown, sites[2]);
    ASSERT_GT(a, 0);
    ASSERT_GT(c, 0);
    EXPECT_TRUE(bold(*f.sitesDown, a));
    EXPECT_FALSE(bold(*f.sitesDown, c));
    // The lists' entries are bold already: a changed one has its list's colour too.
    ASSERT_TRUE(f.sitesDown->boldColor().isValid());
    EXPECT_EQ(f.sitesDown->model()->data(f.sitesDown->model()->index(a - 1, 0), Qt::ForegroundRole)
                  .value<QBrush>().color(),
              f.sitesDown->boldColor());
    // An unchanged entry has no colour of its own at all, rather than the list's colour set again.
    EXPECT_FALSE(f.sitesDown->model()->data(f.sitesDown->model()->index(c - 1, 0), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(bold(*f.sitesUp, 1));
    EXPECT_TRUE(f.sitesDown->tip(a).endsWith(QStringLiteral("\nnewly down, after 1 run up")))
        << f.sitesDown->tip(a).toStdString();
    // Only the start of the year is compared, as the date depends on when the test runs.
    EXPECT_TRUE(f.sitesDown->tip(c).contains(QStringLiteral("\ndown 2 runs in a row, since 20")))
        << f.sitesDown->tip(c).toStdString();
    // The summary is the last line of the header tip; the lines above it are not looked at here.
    EXPECT_EQ(f.sitesDown->headerTip().section(u'\n', -1),
              QStringLiteral("Since the last run: 1 newly down, 0 recovered, 1 still down"));

    server.set({{"a", "up"}, {"b", "up"}});
    check(f, sites);
    const int back = find(*f.sitesUp, sites[0]);
    ASSERT_GT(back, 0);
    EXPECT_TRUE(bold(*f.sitesUp, back));
    EXPECT_TRUE(f.sitesUp->tip(back).endsWith(QStringLiteral("\nup again after 1 run down")));
    // Here a is the one recovered and c, down for the third run, the one still down.
    EXPECT_EQ(f.sitesUp->headerTip().section(u'\n', -1),
              QStringLiteral("Since the last run: 0 newly down, 1 recovered, 1 still down"));
    // Nothing of it reaches the saved lists.
    EXPECT_TRUE(QString::fromUtf8(reasonsCsv(*f.sitesUp, QStringLiteral("up")))
                    .startsWith(QStringLiteral("site,verdict,failure,reason,status,final_url,"
                                               "address,total_ms,wait_ms,mark,mark_reason\r\n")));
    // One message for each run: reporting changes adds no dialog.
    EXPECT_EQ(messageTexts(), QStringList({"Done.", "Done.", "Done."}));
}

TEST_F(RunHistory, TheChangesTableListsWhatChangedAndSavesAsCsv) {
    MainWindow &f = form();
    const std::vector<std::string> sites = server.sites({"a", "b", "c"});
    QAction *changes = menuAction(*f.sitesUp, QStringLiteral("Changes Since Last Run\u2026"));
    ASSERT_TRUE(changes);
    // With no run to compare, the action answers with a message instead of an empty table.
    changes->trigger(); // nothing kept yet
    EXPECT_EQ(messageTexts(), QStringList{"No run of this list is kept yet."});
    server.set({{"a", "up"}, {"b", "up"}});
    check(f, sites);
    // Between the two runs a goes down and c comes up, while b stays up and therefore gets no row.
    server.set({{"b", "up"}, {"c", "up"}});
    check(f, sites);
    const QString csv = temp.dir.file(QStringLiteral("changes.csv"));
    // Both answers must be queued before the trigger, since the table and the file dialog take
    // them while the action runs.
    dialogs.tableSaves.push_back(true);
    dialogs.saveAnswers.push_back(csv);
    menuAction(*f.sitesDown, QStringLiteral("Changes Since Last Run\u2026"))->trigger();
    // The dialogs shown include plain messages such as the one above, so the table is looked up by
    // its kind.
    const auto table = std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                    [](const auto &s) { return s.kind == QStringLiteral("table"); });
    ASSERT_NE(table, dialogs.shown.end());
    EXPECT_EQ(table->headers, (QStringList{"site", "change", "before", "now", "since"}));
    ASSERT_EQ(table->rows.size(), 2);
    // The fifth column holds a time that differs from run to run, so it is left out here and only
    // checked for not being empty.
    EXPECT_EQ(table->rows[0].mid(0, 4),
              (QStringList{QString::fromStdString(sites[0]), "newly down", "up", "down (reset or cut)"}));
    EXPECT_EQ(table->rows[1].mid(0, 4),
              (QStringList{QString::fromStdString(sites[2]), "recovered", "down", "up"}));
    EXPECT_FALSE(table->rows[0][4].isEmpty());
    const QString saved = QString::fromUtf8(readBytes(csv));
    EXPECT_TRUE(saved.startsWith(QStringLiteral("site,change,before,now,since\r\n") +
                                 QString::fromStdString(sites[0]) +
                                 QStringLiteral(",newly down,up,down (reset or cut),")))
        << saved.toStdString();
    // Three line ends: the heading and two rows.
    EXPECT_EQ(saved.count(QStringLiteral("\r\n")), 3);

    // Another list that shares a site: the site that is new to it and the one gone from it are
    // changes of the list, not of a site, and are not shown.
    dialogs.shown.clear();
    // The server still answers for b and c only. So a is still down, b is unchanged, d is new to
    // the list and c has left it, which leaves one row.
    check(f, server.sites({"a", "b", "d"}));
    menuAction(*f.sitesDown, QStringLiteral("Changes Since Last Run\u2026"))->trigger();
    const auto other = std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                    [](const auto &s) { return s.kind == QStringLiteral("table"); });
    ASSERT_NE(other, dialogs.shown.end());
    ASSERT_EQ(other->rows.size(), 1);
    EXPECT_EQ(other->text, QStringLiteral("1 site changed since the last run, or is still down."));
    EXPECT_EQ(other->rows[0].mid(0, 2), (QStringList{QString::fromStdString(sites[0]), "still down"}));
}

TEST_F(RunHistory, ARunKilledMidWayIsTakenUpWhenTheUserSaysSo) {
    MainWindow &f = form();
    // The slow site keeps the run open after the other two are done, so there is something to
    // interrupt.
    std::map<std::string, std::string> kinds = {{"a", "up"}, {"b", "up"}, {"c", "slow"}};
    server.set(kinds);
    const std::vector<std::string> sites = server.sites({"a", "b", "c"});
    f.sitesToCheck->clear();
    for (const std::string &site : sites)
        f.sitesToCheck->add(QString::fromStdString(site));
    // Killed once the two quick verdicts are in and committed.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.sitesUp->count() == 2 && f.activeCheck.pid > 0) {
            // Stopping the poll first means the kill is scheduled once, and the later runs in this
            // test are left alone.
            poll.stop();
            // The delay leaves time for the two verdicts to be written to the history, as a killed
            // process can write nothing more.
            QTimer::singleShot(1200, [&f] { ::kill(f.activeCheck.pid, SIGKILL); });
        }
    });
    poll.start(20);
    startChecking(f);
    ASSERT_EQ(f.sitesUp->count(), 2);
    // Lets the remaining site answer, so that the resumed run can finish.
    kinds["c"] = "up";
    server.set(kinds);
    dialogs.shown.clear();
    // The question comes up inside startChecking, so its answer has to be waiting.
    dialogs.messageAnswers = {MsgAnswer::Yes};
    startChecking(f);
    const auto shown = dialogs.messages();
    ASSERT_GE(shown.size(), 2u) << messageTexts().join(u'|').toStdString();
    EXPECT_EQ(shown[0].text, QStringLiteral("The last check of this list stopped after 2 of 3 "
                                            "sites. Check only the 1 left?"));
    EXPECT_EQ(shown[0].style, MsgStyle::YesNo);
    EXPECT_EQ(shown.back().text, QStringLiteral("Done."));
    QStringList up = texts(*f.sitesUp);
    // Verdicts may arrive in any order, so the list is sorted before comparing. It must hold the
    // two from the killed run as well as the new one.
    up.sort();
    EXPECT_EQ(up, (QStringList{QString::fromStdString(sites[0]), QString::fromStdString(sites[1]),
                               QString::fromStdString(sites[2])}));
    EXPECT_EQ(f.sitesDown->count(), 0);
    // The run is whole now: the next one is asked nothing.
    dialogs.shown.clear();
    startChecking(f);
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
}

TEST_F(RunHistory, TheMenuSwitchTurnsTheHistoryOffAndItsFailureIsToldOnTheBar) {
    MainWindow &f = form();
    QAction *keep = menuAction(*f.sitesToCheck, QStringLiteral("Keep Run History"));
    ASSERT_TRUE(keep);
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_TRUE(keep->isChecked());
    keep->trigger();
    EXPECT_FALSE(keepRunHistory());
    // The menu is built afresh for this call, so the tick must come from the stored setting and
    // not from the old action.
    EXPECT_FALSE(menuAction(*f.sitesToCheck, QStringLiteral("Keep Run History"))->isChecked());
    server.set({{"a", "up"}});
    check(f, server.sites({"a"}));
    EXPECT_FALSE(QFile::exists(runHistoryPath()));
    // Asking for a value past the end of the list also gives an empty string, so this holds
    // whether or not the column exists.
    EXPECT_EQ(f.sitesUp->details(1).value(9), QString()); // no change known

    setKeepRunHistory(true);
    // A folder where the file should be: the run goes on, and the progress bar says why (no
    // failure, so no error report).
    ASSERT_TRUE(QDir().mkpath(runHistoryPath()));
    check(f, server.sites({"a", "b"}));
    const QStringList said = messageTexts();
    // One message from the run with history off and one from this run, so the problem raised no
    // dialog.
    EXPECT_EQ(said, (QStringList{"Done.", "Done."}));
    const QString warning = f.progressBar->caption();
    EXPECT_TRUE(warning.startsWith(QStringLiteral("Warning: run history is off for this run: ") +
                                   runHistoryPath() + QStringLiteral(": not a regular file")))
        << warning.toStdString();
    EXPECT_TRUE(f.progressBar->toolTip().contains(warning));
    // One site is up and one down; the sum shows that both still got a verdict without the
    // history.
    EXPECT_EQ(f.sitesUp->count() + f.sitesDown->count(), 2);
}
