/*
 * Covers the ways single entries reach the list of sites to check: the input box, the built-in
 * samples and the clipboard. Text is kept as it was given, duplicates included, and goes after
 * what the list already holds. The fixture's dialogs answer from a queue and record what was
 * shown, so the tests can tell an input box from a message. The last test pastes enough lines to
 * make the window process events in the middle of the work.
 */
#include "AddSites.h"
#include "FormFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>

using AddSites = FormFixture;

TEST_F(AddSites, AddOneSiteTakesTheTextAsTyped) {
    MainWindow &f = form();
    // One answer is used per call. The empty second one adds nothing, while the repeat and the
    // three bare spaces each become an entry, so four calls give three rows.
    dialogs.inputAnswers = {QStringLiteral("  www.example.com  "), QString(),
                            QStringLiteral("  www.example.com  "), QStringLiteral("   ")};
    for (int i = 0; i < 4; ++i)
        addOneSite(f);
    EXPECT_EQ(texts(*f.sitesToCheck),
              (QStringList{"  www.example.com  ", "  www.example.com  ", "   "}));
    EXPECT_TRUE(dialogs.messages().empty());
    // The input boxes are recorded in shown but don't count as messages, which is why messages()
    // is empty above.
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Enter one site address:"));
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Orvalink"));
}

TEST_F(AddSites, SamplesFollowExistingEntriesEveryTime) {
    MainWindow &f = form();
    f.sitesToCheck->add(QStringLiteral("mine.example"));
    loadSampleData(f);
    loadSampleData(f);
    const QStringList samples{SampleSites[0], SampleSites[1], SampleSites[2]};
    EXPECT_EQ(texts(*f.sitesToCheck), QStringList{"mine.example"} + samples + samples);
    for (const QString &site : samples)
        EXPECT_TRUE(site.startsWith(QStringLiteral("www."))) << site.toStdString();
}

TEST_F(AddSites, ClickingTheRealButtonsRunsTheHandlers) {
    MainWindow &f = form();
    dialogs.inputAnswers = {QStringLiteral("typed.example")};
    f.addOneSiteButton->click();
    f.loadSamplesButton->click();
    // One typed entry plus three samples. Rows are counted from 1, so the typed one is text(1).
    EXPECT_EQ(f.sitesToCheck->count(), 4);
    EXPECT_EQ(f.sitesToCheck->text(1), QStringLiteral("typed.example"));
}

// Every non-empty line of the clipboard becomes one entry, exactly as it stands.
TEST_F(AddSites, PasteTakesEveryLineOfTheClipboard) {
    struct Case {
        const char *text;
        QStringList lines;
    };
    // CR, LF and CR LF each end a line, and empty lines are dropped. In the third case "\r\r\n\n"
    // after b.com yields no more entries. Spaces and tabs around the text stay.
    const Case cases[] = {
        {"a.com\r\nb.com\r\n", {"a.com", "b.com"}},
        {"a.com\nb.com", {"a.com", "b.com"}},
        {"a.com\rb.com\r\r\n\n", {"a.com", "b.com"}},
        {"  spaced one \t\n\nhttp://x/?q=1 2", {"  spaced one \t", "http://x/?q=1 2"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pastedLines(QString::fromUtf8(c.text)), c.lines) << c.text;

    MainWindow &f = shownForm();
    f.sitesToCheck->add(QStringLiteral("first"));
    QGuiApplication::clipboard()->setText(QStringLiteral("x.com\r\ny.com\rz.com\n"));
    f.sitesToCheck->setFocus();
    // A real key press, so the list's own shortcut handling is tested along with the splitting.
    QTest::keyClick(f.sitesToCheck, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"first", "x.com", "y.com", "z.com"}));
    auto menu = f.sitesToCheck->contextMenuFor(0);
    ASSERT_TRUE(menu);
    menu->actions()[0]->trigger(); // "Paste"
    // One entry to begin with, three from the key press and the same three again from the menu.
    EXPECT_EQ(f.sitesToCheck->count(), 7);
}

// A long paste keeps the window alive: its timers run, the hourglass shows once the work has
// taken half a second, the buttons refuse work meanwhile, and every line arrives in order.
TEST_F(AddSites, ALongPasteKeepsTheWindowAliveAndRefusesOtherWork) {
    MainWindow &f = shownForm();
    const int total = 300000;
    QString text;
    for (int i = 0; i < total; ++i)
        text += QStringLiteral("site%1.example\n").arg(i);
    QGuiApplication::clipboard()->setText(text);
    text.clear();
    int ticks = 0;
    bool sawHourglass = false;
    // Declared after the variables its handler captures by reference, so it's destroyed before
    // them.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 1) {
            QThread::msleep(600); // the paste has taken longer than half a second now
            return;
        }
        // The flag is set before the clicks because they may let events run again, and a nested
        // tick must not repeat them.
        if (f.MousePointer->value() == WindowPointer::Hourglass && !sawHourglass) {
            sawHourglass = true;
            f.clearToCheckButton->click(); // Clear List
            f.startButton->click();  // Start Checking
            f.addOneSiteButton->click();  // Add One Site
            PasteSites(f);           // a second paste, inside the first
        }
    });
    timer.start(10);
    f.sitesToCheck->setFocus();
    // The key press returns once the paste is done and the timer is stopped right after, so the
    // ticks counted came from events processed during the paste.
    QTest::keyClick(f.sitesToCheck, Qt::Key_V, Qt::ControlModifier);
    timer.stop();
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(sawHourglass);
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    EXPECT_FALSE(f.IsAddingEntries);
    // The exact count shows that the clicks made during the paste neither cleared the list nor
    // added to it, and that the nested paste did nothing.
    ASSERT_EQ(f.sitesToCheck->count(), total);
    EXPECT_EQ(f.sitesToCheck->text(1), QStringLiteral("site0.example"));
    // Rows start at 1 and the numbering at 0, so row 300000 holds site299999.example.
    EXPECT_EQ(f.sitesToCheck->text(total), QStringLiteral("site%1.example").arg(total - 1));
    EXPECT_TRUE(dialogs.shown.empty()); // no run started, no input box asked
    // The same button that was refused during the paste must work again now.
    f.clearToCheckButton->click();
    EXPECT_EQ(f.sitesToCheck->count(), 0);
}
