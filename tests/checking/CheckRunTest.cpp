#include "ReportContexts.h"
#include "CheckRun.h"
#include "CheckAgain.h"
#include "FileVerdicts.h"
#include "RunFolder.h"
#include "SaveResults.h"
#include "CheckerRun.h"
#include "RemoveEntries.h"
#include "SaveWithReasons.h"
#include "FormFixture.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempEnvironment.h"

#include <QClipboard>
#include <QBrush>
#include <QDir>
#include <QFont>
#include <QMenu>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTimer>
#include <QtTest/QTest>

#include <csignal>
#include <map>


class CheckRun : public FormFixture {
  protected:
    TempEnvironment temp;
};

TEST_F(CheckRun, FilesEverySiteAndCleansUp) {
    MainWindow &f = form();
    LoopbackServer error(LoopbackServer::status(500));
    LoopbackServer ok(LoopbackServer::status(200));
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    f.sitesUp->add(QStringLiteral("old up"));
    f.sitesDown->add(QStringLiteral("old down"));
    for (const std::string &site : {error.site(), ok.site("/dir/page")})
        f.sitesToCheck->add(QString::fromStdString(site));
    f.sitesToCheck->add(refused);
    f.sitesToCheck->add(QStringLiteral("no-such-host.invalid"));
    f.sitesToCheck->add(QStringLiteral("--help"));

    startChecking(f);

    QStringList up = texts(*f.sitesUp), down = texts(*f.sitesDown);
    up.sort();
    down.sort();
    QStringList expectedUp{QString::fromStdString(error.site()),
                           QString::fromStdString(ok.site("/dir/page"))};
    expectedUp.sort();
    EXPECT_EQ(up, expectedUp);
    EXPECT_EQ(down, (QStringList{"--help", refused, "no-such-host.invalid"}));
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Orvalink"));
    EXPECT_EQ(f.progressBar->position(), 0);
    EXPECT_EQ(f.progressBar->caption(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    EXPECT_FALSE(f.IsChecking);
    EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(u' ').toStdString();
}

TEST_F(CheckRun, SiteTextsRunNothing) {
    MainWindow &f = form();
    TempDir marks;
    const QString one = marks.file(QStringLiteral("one")), two = marks.file(QStringLiteral("two"));
    f.sitesToCheck->add(QStringLiteral("; touch ") + one);
    f.sitesToCheck->add(QStringLiteral("$(touch ") + two + QStringLiteral(")"));
    f.sitesToCheck->add(QStringLiteral("`id`&&x|y>z"));
    startChecking(f);
    EXPECT_FALSE(QFileInfo::exists(one));
    EXPECT_FALSE(QFileInfo::exists(two));
    EXPECT_EQ(f.sitesUp->count(), 0);
    // The texts reach the checker split at spaces, as a command line splits them.
    EXPECT_EQ(texts(*f.sitesDown).size(), 6);
    EXPECT_TRUE(texts(*f.sitesDown).contains(QStringLiteral("`id`&&x|y>z")));
}

TEST_F(CheckRun, AnEmptyListSaysSoAndTouchesNothing) {
    MainWindow &f = form();
    f.sitesUp->add(QStringLiteral("kept"));
    startChecking(f);
    EXPECT_EQ(messageTexts(), QStringList{"No site/s added."});
    EXPECT_EQ(texts(*f.sitesUp), QStringList{"kept"});
    EXPECT_FALSE(f.IsChecking);
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

// What the checker notes of a run (here: its only name server refuses every lookup) is no
// failure and no site: it shows on the progress bar after the run, whole in the bar's tooltip,
// with "Done." the only message; the next run starts without it.
TEST_F(CheckRun, TheCheckersNoteShowsOnTheBarNotInADialog) {
    if (!PrivateResolver::available())
        GTEST_SKIP() << "needs root for a private name server";
    PrivateResolver refusing(std::map<std::string, std::string>{{"test", "refused"}});
    const QByteArray had = qgetenv("ORVAPROBE_DNS_SERVERS");
    qputenv("ORVAPROBE_DNS_SERVERS", QByteArray::fromStdString(refusing.address()));
    MainWindow &f = form();
    for (int i = 0; i < 20; ++i)
        f.sitesToCheck->add(QStringLiteral("http://n%1.refused.test/").arg(i));
    startChecking(f);
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(f.sitesDown->count(), 20);
    EXPECT_EQ(f.sitesUp->count(), 0);
    const QString note = f.progressBar->caption();
    EXPECT_TRUE(note.startsWith(QStringLiteral("Note: the name server ") +
                                QString::fromStdString(refusing.address())))
        << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("refused every lookup"))) << note.toStdString();
    EXPECT_TRUE(f.progressBar->toolTip().contains(note));
    EXPECT_EQ(f.progressBar->position(), 0);

    // Check Again of a down site meets the same server: its own note, alone, on the bar again.
    CheckAgain(f, {1});
    const QString again = f.progressBar->caption();
    EXPECT_TRUE(again.contains(QStringLiteral("refused every lookup ("))) << again.toStdString();
    EXPECT_EQ(f.progressBar->toolTip().toStdString(), again.toStdString());

    f.sitesToCheck->clear();
    f.sitesToCheck->add(QStringLiteral("--help"));
    startChecking(f);
    EXPECT_EQ(f.progressBar->caption(), QStringLiteral("Progress Bar"));
    EXPECT_TRUE(f.progressBar->toolTip().isEmpty());
    if (had.isEmpty())
        qunsetenv("ORVAPROBE_DNS_SERVERS");
    else
        qputenv("ORVAPROBE_DNS_SERVERS", had);
}

TEST_F(CheckRun, ASecondClickDuringARunDoesNothing) {
    MainWindow &f = form();
    LoopbackServer slow(LoopbackServer::delayed(std::chrono::milliseconds(400)));
    f.sitesToCheck->add(QString::fromStdString(slow.site()));
    bool clickedDuringRun = false;
    QTimer::singleShot(150, [&] {
        clickedDuringRun = f.IsChecking && f.MousePointer->value() == WindowPointer::Hourglass;
        f.startButton->click();
    });
    f.startButton->click();
    EXPECT_TRUE(clickedDuringRun);
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(texts(*f.sitesUp), QStringList{QString::fromStdString(slow.site())});
}

TEST_F(CheckRun, AListLongerThanOneCommandLineIsCheckedWhole) {
    MainWindow &f = form();
    const QString refused = QStringLiteral("127.0.0.1:%1/").arg(closedPort());
    const int total = 200000;
    for (int i = 0; i < total; ++i)
        f.sitesToCheck->add(refused + QString::number(i));
    startChecking(f);
    EXPECT_EQ(f.sitesDown->count(), total);
    EXPECT_EQ(f.sitesUp->count(), 0);
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST_F(CheckRun, WithoutAWorkingFolderNothingIsWrittenAnywhereAndTheRunStillEnds) {
    MainWindow &f = form();
    qputenv("TEMP", temp.dir.file(QStringLiteral("no/such/folder")).toUtf8());
    f.sitesToCheck->add(QStringLiteral("a.example"));
    startChecking(f);
    const QStringList shown = messageTexts();
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.front().contains(ReportContext::StartChecking + QStringLiteral("at line 108")));
    EXPECT_EQ(shown.back(), QStringLiteral("Done."));
    EXPECT_EQ(f.sitesUp->count() + f.sitesDown->count(), 0);
    EXPECT_EQ(f.progressBar->caption(), QStringLiteral("Progress Bar"));
    EXPECT_FALSE(f.IsChecking);
}

TEST_F(CheckRun, ACheckerThatCannotStartIsReportedAndFilesNothing) {
    MainWindow &f = form();
    f.sitesToCheck->add(QStringLiteral("a.example"));
    f.sitesToCheck->add(QStringLiteral("b.example"));
    RunFolder folder;
    folder.path = temp.dir.qpath();
    temp.dir.write(QStringLiteral("orvaprobe"), "#!/bin/sh\n"); // not executable
    fileVerdicts(f, folder, QStringLiteral("a.example b.example "), {}, *f.sitesUp, *f.sitesDown);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    const QString report = dialogs.messages()[0].text;
    EXPECT_TRUE(report.contains(QStringLiteral("The checker could not be started: Permission denied")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("2 of 2 sites got no verdict and stay in Site/s To Check.")));
    EXPECT_TRUE(report.contains(ReportContext::FileVerdicts + QStringLiteral("at line 116")));
    EXPECT_EQ(f.sitesUp->count() + f.sitesDown->count(), 0);
    EXPECT_EQ(f.sitesToCheck->count(), 2);
}

TEST_F(CheckRun, ACheckerKilledMidRunIsReportedAndItsSitesStayToCheck) {
    MainWindow &f = form();
    LoopbackServer ok(LoopbackServer::status(200));
    LoopbackServer silent(LoopbackServer::silent());
    f.sitesToCheck->add(QString::fromStdString(ok.site()));
    f.sitesToCheck->add(QString::fromStdString(silent.site()));
    // Killed once the quick site is filed (however slow a loaded machine makes that), while the
    // silent one still waits for its answer.
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&f, &killer] {
        if (f.activeCheck.pid > 0 && f.sitesUp->count() == 1) {
            killer.stop();
            ::kill(f.activeCheck.pid, SIGKILL);
        }
    });
    killer.start(20);
    startChecking(f);
    const auto shown = dialogs.messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("ended by signal 9"))) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("1 of 2 sites got no verdict")));
    EXPECT_EQ(shown[1].text, QStringLiteral("Done."));
    EXPECT_EQ(texts(*f.sitesUp), QStringList{QString::fromStdString(ok.site())});
    EXPECT_EQ(f.sitesDown->count(), 0); // the silent site is never filed on a guess
    EXPECT_EQ(f.sitesToCheck->count(), 2);
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST_F(CheckRun, ClosingTheWindowMidRunEndsTheCheckerAndRemovesItsFolder) {
    MainWindow &f = form();
    bool ended = false;
    f.endProgram = [&ended] { ended = true; };
    LoopbackServer silent(LoopbackServer::silent());
    f.sitesToCheck->add(QString::fromStdString(silent.site()));
    pid_t checker = -1;
    QStringList during;
    // Closed once the checker runs (however slow a loaded machine makes its start).
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (f.activeCheck.pid <= 0)
            return;
        closer.stop();
        checker = f.activeCheck.pid;
        during = temp.leftovers();
        f.close();
        // Right after the close, before the run's own steps go on.
        EXPECT_TRUE(ended);
        EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(u' ').toStdString();
        EXPECT_EQ(::kill(checker, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    });
    closer.start(20);
    startChecking(f);
    EXPECT_GT(checker, 0);
    EXPECT_EQ(during.size(), 1); // the run's folder was there until the close
}

// Verdicts are filed as the checker writes them, the caption counts them, and Esc ends the
// checker, keeps what was filed, removes the run's folder and says how far the run came.
TEST_F(CheckRun, VerdictsComeAsTheyAreWrittenAndEscStopsTheRun) {
    MainWindow &f = shownForm();
    LoopbackServer ok(LoopbackServer::status(200));
    LoopbackServer silent(LoopbackServer::silent());
    const QString up = QString::fromStdString(ok.site("/now"));
    f.sitesToCheck->add(up + QStringLiteral(" ") + QString::fromStdString(silent.site("/never")));
    pid_t checker = -1;
    QString caption;
    QStringList during;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.sitesUp->count() == 0 || f.activeCheck.pid <= 0 || checker > 0)
            return;
        checker = f.activeCheck.pid; // the checker still runs: the up site is filed already
        during = texts(*f.sitesUp);
        QTimer::singleShot(300, [&] {
            caption = f.progressBar->caption();
            QTest::keyClick(&f, Qt::Key_Escape);
        });
    });
    poll.start(20);
    startChecking(f);
    poll.stop();
    ASSERT_GT(checker, 0);
    EXPECT_EQ(during, QStringList{up});
    EXPECT_EQ(caption, QStringLiteral("Cheking sites..., 1 of 2 checked (Esc stops)"));
    EXPECT_EQ(texts(*f.sitesUp), QStringList{up});
    EXPECT_EQ(f.sitesDown->count(), 0); // the silent site got no verdict
    EXPECT_TRUE(f.sitesUp->tip(1).startsWith(QStringLiteral("HTTP 200")));
    ASSERT_GE(f.sitesUp->details(1).size(), 9);
    EXPECT_EQ(f.sitesUp->details(1)[2], QStringLiteral("200")); // what "Save with reasons" writes
    EXPECT_EQ(messageTexts(), QStringList{"Stopped: 1 of 2 sites checked."});
    EXPECT_EQ(::kill(checker, 0), -1); // no checker left behind
    EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(u' ').toStdString();
    EXPECT_FALSE(f.IsChecking);
    // Once the run has ended, Esc does nothing.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(messageTexts().size(), 1);
}

TEST_F(CheckRun, EscWhileCollectingStartsNoChecker) {
    MainWindow &f = form();
    const QString refused = QStringLiteral("127.0.0.1:%1/").arg(closedPort());
    for (int i = 0; i < 300; ++i)
        f.sitesToCheck->add(refused + QString::number(i));
    bool sawCollecting = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.activeCheck.collecting && !sawCollecting) {
            sawCollecting = true;
            StopChecking(f);
        }
    });
    poll.start(0);
    startChecking(f);
    poll.stop();
    EXPECT_TRUE(sawCollecting);
    EXPECT_EQ(messageTexts(), QStringList{"Stopped: 0 of 300 sites checked."});
    EXPECT_EQ(f.sitesUp->count() + f.sitesDown->count(), 0);
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

// Check Again: entries of Site/s Down whose server now answers move to Site/s Up with their new
// reason (a duplicate entry each time), the rest stay with theirs; nothing else changes.
TEST_F(CheckRun, CheckAgainMovesWhatNowAnswers) {
    MainWindow &f = shownForm();
    LoopbackServer ok(LoopbackServer::status(200)); // down before, up now
    const QString back = QString::fromStdString(ok.site("/back"));
    const QString refused = QStringLiteral("127.0.0.1:%1/still").arg(closedPort());
    f.sitesToCheck->add(QStringLiteral("untouched.example"));
    f.sitesUp->add(QStringLiteral("was-up.example"));
    for (const QString &entry : {back, refused, back})
        f.sitesDown->add(entry, QStringLiteral("refused: old reason"));
    f.sitesDown->select(1);
    QTest::keyClick(f.sitesDown, Qt::Key_F5);
    EXPECT_EQ(texts(*f.sitesToCheck), QStringList{"untouched.example"});
    EXPECT_EQ(texts(*f.sitesUp), (QStringList{"was-up.example", back, back}));
    EXPECT_TRUE(f.sitesUp->tip(2).startsWith(QStringLiteral("HTTP 200"))) << f.sitesUp->tip(2).toStdString();
    EXPECT_EQ(texts(*f.sitesDown), QStringList{refused});
    EXPECT_TRUE(f.sitesDown->tip(1).startsWith(QStringLiteral("refused: Failed to connect")))
        << f.sitesDown->tip(1).toStdString();
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_FALSE(f.IsChecking);
    EXPECT_TRUE(temp.leftovers().isEmpty());
    // One entry alone, from its menu.
    auto menu = f.sitesDown->contextMenuFor(1);
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    EXPECT_TRUE(items.contains(QStringLiteral("Check This Site Again")));
}

// Check Again with Site/s To Check empty, on a server that takes longer than the wait's first
// five seconds: the verdict is filed, no report shows, and no checker is left behind.
TEST_F(CheckRun, CheckAgainWithNothingToCheckWaitsForItsSlowVerdict) {
    MainWindow &f = shownForm();
    LoopbackServer slow(LoopbackServer::delayed(std::chrono::milliseconds(6000)));
    const QString site = QString::fromStdString(slow.site("/slow"));
    f.sitesDown->add(site, QStringLiteral("time-out: old reason"));
    pid_t checker = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (f.activeCheck.pid > 0)
            checker = f.activeCheck.pid;
    });
    poll.start(50);
    f.sitesDown->setFocus();
    QTest::keyClick(f.sitesDown, Qt::Key_F5);
    poll.stop();
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(texts(*f.sitesUp), QStringList{site});
    EXPECT_EQ(f.sitesDown->count(), 0);
    ASSERT_GT(checker, 0);
    errno = 0;
    EXPECT_EQ(::kill(checker, 0), -1); // ended and reaped
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(f.activeCheck.pid, -1);
    EXPECT_TRUE(f.activeCheck.folder.isEmpty());
    EXPECT_FALSE(f.IsChecking);
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

// Check Again's own statements and those of the checker step it shares report under one
// context, so no number may stand for both: without a working folder, Check Again's folder
// statement and the step's wait each name their own line, and the report names the list that
// keeps the unchecked sites.
TEST_F(CheckRun, CheckAgainReportsNameOneLineAndTheListTheSitesStayIn) {
    MainWindow &f = form();
    qputenv("TEMP", temp.dir.file(QStringLiteral("no/such/folder")).toUtf8());
    f.sitesDown->add(QStringLiteral("a.example b.example"));
    CheckAgain(f, {1});
    const QStringList shown = messageTexts();
    ASSERT_EQ(shown.size(), 3) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown[0].contains(ReportContext::CheckAgain + QStringLiteral("at line 158"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].contains(ReportContext::CheckAgain + QStringLiteral("at line 116"))) << shown[1].toStdString();
    EXPECT_TRUE(shown[1].contains(QStringLiteral("2 of 2 sites got no verdict and stay in Site/s Down.")))
        << shown[1].toStdString();
    EXPECT_EQ(shown[2], QStringLiteral("Done."));
    EXPECT_EQ(texts(*f.sitesDown), QStringList{"a.example b.example"});
}

TEST_F(CheckRun, ADashEntryGetsItsVerdict) {
    MainWindow &f = form();
    LoopbackServer ok(LoopbackServer::status(200));
    f.sitesToCheck->add(QStringLiteral("-"));
    f.sitesToCheck->add(QString::fromStdString(ok.site()));
    startChecking(f);
    EXPECT_EQ(texts(*f.sitesDown), QStringList{"-"});
    EXPECT_EQ(texts(*f.sitesUp), QStringList{QString::fromStdString(ok.site())});
}

TEST(ProcessingCaption, WebAddressesWholeFilePathsCut) {
    EXPECT_EQ(processingCaption(QStringLiteral("https://www.example.com/")),
              QStringLiteral("Processing: https://www.example.com/"));
    EXPECT_EQ(processingCaption(QStringLiteral("https://x.com/a")), QStringLiteral("Processing: https://x.com/a"));
    EXPECT_EQ(processingCaption(QStringLiteral("/home/u/sites.txt")), QStringLiteral("Processing: sites.txt"));
    EXPECT_EQ(processingCaption(QStringLiteral("www.example.com")), QStringLiteral("Processing: www.example.com"));
}

TEST_F(CheckRun, TooltipsSayWhyAndSavingStaysByteExact) {
    MainWindow &f = shownForm();
    TempDir certs;
    const auto [cert, key] = makeExpiredCertificate(certs.path().string());
    const int tlsPort = closedPort();
    Helper tls({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                "127.0.0.1:" + std::to_string(tlsPort), "-cert", cert, "-key", key});
    const QString expired = QStringLiteral("https://127.0.0.1:%1/").arg(tlsPort);
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(cert));
    for (int i = 0; i < 100; ++i) { // until the server listens
        if (check({"check", "-v", "-t", "2s", expired.toStdString()}, {{"SSL_CERT_FILE", cert}})
                .run.err.find("expired") != std::string::npos)
            break;
        QTest::qWait(50);
    }
    LoopbackServer ok(LoopbackServer::status(200));
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString up = QString::fromStdString(ok.site("/page"));
    for (const QString &site : {refused, expired, up})
        f.sitesToCheck->add(site);
    startChecking(f);
    qunsetenv("SSL_CERT_FILE");
    ASSERT_EQ(f.sitesDown->count(), 2);
    QStringList downTips{f.sitesDown->tip(1), f.sitesDown->tip(2)};
    downTips.sort();
    EXPECT_TRUE(downTips[0].startsWith(QStringLiteral("TLS: certificate: "))) << downTips[0].toStdString();
    EXPECT_TRUE(downTips[0].contains(QStringLiteral("expired")));
    EXPECT_TRUE(downTips[1].startsWith(QStringLiteral("refused: "))) << downTips[1].toStdString();
    ASSERT_EQ(f.sitesUp->count(), 1);
    EXPECT_TRUE(f.sitesUp->tip(1).startsWith(QStringLiteral("HTTP 200, http://") + up))
        << f.sitesUp->tip(1).toStdString();
    QTextDocument shown;
    shown.setHtml(f.sitesUp->model()->index(0, 0).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(shown.toPlainText(), f.sitesUp->tip(1));

    // Copying: Ctrl+C in a list, and the right-click menu of Site/s Down.
    f.sitesUp->select(1);
    QTest::keyClick(f.sitesUp, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), up);
    auto menu = f.sitesDown->contextMenuFor(1);
    ASSERT_TRUE(menu);
    // and the two "Check…", two "… with reasons", a separator and "Changes Since Last Run…"
    ASSERT_EQ(menu->actions().size(), 8);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Copy reason"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.sitesDown->tip(1));
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.sitesDown->text(1));
    EXPECT_EQ(f.sitesUp->contextMenuFor(1)->actions().size(), 6); // with "Remove Marked"
    // Site/s To Check offers "Paste", "Stop Checking" only while a run is under way, and the
    // switch of the run history after a separator.
    auto toCheck = f.sitesToCheck->contextMenuFor(0);
    ASSERT_TRUE(toCheck);
    ASSERT_EQ(toCheck->actions().size(), 4);
    EXPECT_EQ(toCheck->actions()[0]->text(), QStringLiteral("Paste"));
    EXPECT_EQ(toCheck->actions()[1]->text(), QStringLiteral("Stop Checking"));
    EXPECT_FALSE(toCheck->actions()[1]->isEnabled());

    // The "." key removes nothing; Delete removes the selected entry.
    f.sitesDown->select(1);
    QTest::keyClick(f.sitesDown, Qt::Key_Period);
    QTest::keyClick(f.sitesDown, Qt::Key_Period, Qt::KeypadModifier);
    EXPECT_EQ(f.sitesDown->count(), 2);
    QTest::keyClick(f.sitesDown, Qt::Key_Delete);
    EXPECT_EQ(f.sitesDown->count(), 1);

    // Saving writes the texts alone, as ever.
    const QString saved = temp.dir.file(QStringLiteral("up.txt"));
    dialogs.saveAnswers.push_back(saved);
    saveSitesUp(f);
    EXPECT_EQ(readBytes(saved), QByteArray("Site/s Up\t\r\n") + up.toUtf8() + "\t\r\n\r\n");
}

// An entry's own text never files anything but that entry: no line of its can be forged, the
// verdict words inside a site are not read, and a site that went through standard input is
// not split where the command line would not split it.
TEST_F(CheckRun, EveryEntryIsFiledAsItWasHandedOverWhateverItHolds) {
    MainWindow &f = form();
    LoopbackServer ok(LoopbackServer::status(200));
    const QString site = QString::fromStdString(ok.site());
    const QString forged = QStringLiteral("http://") + site + QStringLiteral("/a\nINFO\tReachable!\tdomain=") +
                           site + QStringLiteral("/fake");
    const QString word = site + QStringLiteral("/Unreachable!");
    const QString query = QStringLiteral("http://") + site + QStringLiteral("/ok?x=Unreachable!");
    // Longer than one argument may be: it goes through the checker's standard input.
    const QString tabbed = site + QStringLiteral("/") + QString(140000, u'y') + QStringLiteral("\t#main");
    for (const QString &entry : {forged, word, query, tabbed})
        f.sitesToCheck->add(entry);
    startChecking(f);
    QStringList up = texts(*f.sitesUp);
    up.sort();
    QStringList expectedUp{query, word};
    expectedUp.sort();
    EXPECT_EQ(up, expectedUp);
    QStringList down = texts(*f.sitesDown);
    EXPECT_EQ(down.size(), 2);
    EXPECT_TRUE(down.contains(forged));
    EXPECT_TRUE(down.contains(tabbed));
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
}

// Text a server chooses is shown as text, never as markup; an entry whose report line is huge
// costs neither the window's answers nor its memory.
TEST_F(CheckRun, ServerTextIsPlainAndHugeReportLinesArePassedOver) {
    MainWindow &f = form();
    LoopbackServer server([](LoopbackServer::Connection &c) {
        const std::string head = c.readRequest();
        if (head.find("FAKE") != std::string::npos)
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        else
            c.send("HTTP/1.1 302 Found\r\nLocation: /ok<b>FAKE</b>\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
    });
    const QString marked = QString::fromStdString(server.site("/start"));
    const QString huge = QStringLiteral("h") + QString(50 << 20, u'a');
    f.sitesToCheck->add(marked);
    f.sitesToCheck->add(huge);
    startChecking(f);
    ASSERT_EQ(texts(*f.sitesUp), QStringList{marked});
    const QString tip = f.sitesUp->tip(1);
    EXPECT_TRUE(tip.contains(QStringLiteral("/ok<b>FAKE</b>"))) << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(f.sitesUp->model()->index(0, 0).data(Qt::ToolTipRole).toString());
    EXPECT_EQ(shown.toPlainText(), tip);
    ASSERT_EQ(f.sitesDown->count(), 1);
    EXPECT_EQ(f.sitesDown->text(1).size(), huge.size());
    EXPECT_LE(f.sitesDown->model()->index(0, 0).data(Qt::ToolTipRole).toString().size(), 1100);
}

TEST(Samples, EveryLineIsASite) {
    for (const QString &name : QDir(QStringLiteral(ORVA_ASSETS "/Samples")).entryList(QDir::Files)) {
        QFile file(QStringLiteral(ORVA_ASSETS "/Samples/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray &line : file.readAll().split('\n')) {
            SCOPED_TRACE(name.toStdString() + ": " + line.toStdString());
            EXPECT_FALSE(line.trimmed().startsWith('#'));
            EXPECT_FALSE(line.contains(' '));
        }
    }
}

// Up sites that are no real site: muted in Site/s Up, explained in their tooltip, counted in the
// header's tooltip, written with their mark by "Save with reasons", and removed by Remove Marked
// (which a busy window refuses), while Save Results and the entries' text stay as they were.
TEST_F(CheckRun, MarkedSitesAreMutedExplainedCountedAndRemovable) {
    MainWindow &f = form();
    LoopbackServer server([](LoopbackServer::Connection &c) {
        const std::string head = c.readRequest();
        const bool parked = head.find("GET /parked") == 0;
        const std::string body = parked ? "<script src=\"//img.sedoparking.com/p.js\"></script>"
                                        : "<html><body>A real site</body></html>";
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body);
    });
    const QString parked = QString::fromStdString(server.site("/parked"));
    const QString real = QString::fromStdString(server.site("/real"));
    f.sitesToCheck->add(parked);
    f.sitesToCheck->add(real);
    startChecking(f);
    ASSERT_EQ(f.sitesUp->count(), 2);
    const int p = texts(*f.sitesUp).indexOf(parked) + 1, r = texts(*f.sitesUp).indexOf(real) + 1;
    ASSERT_GT(p, 0);
    ASSERT_GT(r, 0);

    QAbstractItemModel *model = f.sitesUp->model();
    const QModelIndex parkedRow = model->index(p - 1, 0), realRow = model->index(r - 1, 0);
    EXPECT_EQ(model->data(parkedRow).toString(), parked);
    EXPECT_TRUE(model->data(parkedRow, Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(model->data(parkedRow, Qt::ForegroundRole).value<QBrush>().color(), f.sitesUp->mutedColor());
    EXPECT_FALSE(model->data(realRow, Qt::FontRole).isValid());
    EXPECT_FALSE(model->data(realRow, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(f.sitesUp->tip(p).startsWith(
        QStringLiteral("Up (HTTP 200), but parked: the page loads \"sedoparking.com\"\n")))
        << f.sitesUp->tip(p).toStdString();
    EXPECT_FALSE(f.sitesUp->tip(r).contains(QStringLiteral("but")));
    EXPECT_EQ(upMarkSummary(*f.sitesUp), QStringLiteral("2 up: 1 not marked, 1 parked"));
    const QString csv = QString::fromUtf8(reasonsCsv(*f.sitesUp, QStringLiteral("up")));
    EXPECT_TRUE(csv.startsWith(QStringLiteral(
        "site,verdict,failure,reason,status,final_url,address,total_ms,wait_ms,mark,mark_reason\r\n")));
    EXPECT_TRUE(csv.contains(QStringLiteral(",parked,\"the page loads \"\"sedoparking.com\"\"\"\r\n")));

    // The menu offers each kind with its count.
    auto menu = f.sitesUp->contextMenuFor(p);
    ASSERT_TRUE(menu);
    QMenu *remove = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Remove Marked"))
            remove = action->menu();
    ASSERT_TRUE(remove);
    QStringList items;
    for (QAction *action : remove->actions())
        if (!action->isSeparator())
            items << action->text() + (action->isEnabled() ? "" : " off");
    EXPECT_EQ(items, (QStringList{"Parked (1)", "Placeholder (0) off", "Origin down (0) off",
                                  "Challenge (0) off", "Moved (0) off", "All marked (1)"}));

    f.MousePointer->set(WindowPointer::Hourglass);
    RemoveMarked(f, QString());
    EXPECT_EQ(f.sitesUp->count(), 2);
    f.MousePointer->set(WindowPointer::Default);
    RemoveMarked(f, QStringLiteral("moved"));
    EXPECT_EQ(f.sitesUp->count(), 2);
    remove->actions().constFirst()->trigger();
    EXPECT_EQ(texts(*f.sitesUp), QStringList{real});
    EXPECT_FALSE(f.sitesUp->muted(1));
    EXPECT_TRUE(dialogs.shown.empty() || messageTexts() == QStringList{"Done."});
}

// The user's marks file with a wrong line: the checker refuses to run, and the error report says
// which line, from what the checker wrote on its standard output.
TEST_F(CheckRun, AWrongMarksFileIsToldWithItsLine) {
    TempDir config;
    config.write(QStringLiteral("Quillmere/marks.conf"), "parked body sedoparking.com\nparked bodyy x\n");
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.qpath().toUtf8());
    MainWindow &f = form();
    f.sitesToCheck->add(QStringLiteral("127.0.0.1:1"));
    startChecking(f);
    qputenv("XDG_CONFIG_HOME", old);
    ASSERT_FALSE(dialogs.messages().empty());
    const QString report = dialogs.messages()[0].text;
    EXPECT_TRUE(report.contains(QStringLiteral("The checker failed with exit status 1. It wrote: Error: ") +
                                config.file(QStringLiteral("Quillmere/marks.conf")) +
                                QStringLiteral(" line 2: unknown place \"bodyy\"")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(ReportContext::FileVerdicts + QStringLiteral("at line 116"))) << report.toStdString();
    EXPECT_EQ(f.sitesToCheck->count(), 1);
    EXPECT_EQ(f.sitesUp->count() + f.sitesDown->count(), 0);
}
