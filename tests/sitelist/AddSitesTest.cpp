#include "AddSites.h"
#include "FormFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QtTest/QTest>

using AddSites = FormFixture;

TEST_F(AddSites, AddOneSiteTakesTheTextAsTyped) {
    Form1 &f = form();
    dialogs.inputAnswers = {QStringLiteral("  www.example.com  "), QString(),
                            QStringLiteral("  www.example.com  "), QStringLiteral("   ")};
    for (int i = 0; i < 4; ++i)
        PushButton5_Click(f);
    EXPECT_EQ(texts(*f.ListView1),
              (QStringList{"  www.example.com  ", "  www.example.com  ", "   "}));
    EXPECT_TRUE(dialogs.messages().empty());
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Enter one site address:"));
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Orvalink"));
}

TEST_F(AddSites, SamplesFollowExistingEntriesEveryTime) {
    Form1 &f = form();
    f.ListView1->add(QStringLiteral("mine.example"));
    PushButton7_Click(f);
    PushButton7_Click(f);
    const QStringList samples{SampleSites[0], SampleSites[1], SampleSites[2]};
    EXPECT_EQ(texts(*f.ListView1), QStringList{"mine.example"} + samples + samples);
    for (const QString &site : samples)
        EXPECT_TRUE(site.startsWith(QStringLiteral("www."))) << site.toStdString();
}

TEST_F(AddSites, ClickingTheRealButtonsRunsTheHandlers) {
    Form1 &f = form();
    dialogs.inputAnswers = {QStringLiteral("typed.example")};
    f.PushButton5->click();
    f.PushButton7->click();
    EXPECT_EQ(f.ListView1->count(), 4);
    EXPECT_EQ(f.ListView1->text(1), QStringLiteral("typed.example"));
}

// Every non-empty line of the clipboard becomes one entry, exactly as it stands.
TEST_F(AddSites, PasteTakesEveryLineOfTheClipboard) {
    struct Case {
        const char *text;
        QStringList lines;
    };
    const Case cases[] = {
        {"a.com\r\nb.com\r\n", {"a.com", "b.com"}},
        {"a.com\nb.com", {"a.com", "b.com"}},
        {"a.com\rb.com\r\r\n\n", {"a.com", "b.com"}},
        {"  spaced one \t\n\nhttp://x/?q=1 2", {"  spaced one \t", "http://x/?q=1 2"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pastedLines(QString::fromUtf8(c.text)), c.lines) << c.text;

    Form1 &f = shownForm();
    f.ListView1->add(QStringLiteral("first"));
    QGuiApplication::clipboard()->setText(QStringLiteral("x.com\r\ny.com\rz.com\n"));
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(texts(*f.ListView1), (QStringList{"first", "x.com", "y.com", "z.com"}));
    auto menu = f.ListView1->contextMenuFor(0);
    ASSERT_TRUE(menu);
    menu->actions()[0]->trigger(); // "Paste"
    EXPECT_EQ(f.ListView1->count(), 7);
}
