/*
 * Checks the saving of a result list to a text file, from the exact bytes written to the questions
 * and errors around it. saveSitesUp and saveSitesDown ask for a path, ask again before replacing
 * an existing file, write the list and put the pointer back. ScriptedDialogs supplies the answers
 * and records what was shown, so a test must queue its answers before it starts the save.
 */
#include "ReportContexts.h"
#include "SaveResults.h"
#include "FormFixture.h"

#include <QTimer>

using SaveResults = FormFixture;

TEST_F(SaveResults, FileBytesOfAWrittenList) {
    form();
    struct Case {
        const char *name;
        QStringList columns;
        std::vector<QStringList> rows;
        QByteArray bytes;
    };
    // Each non-empty cell is followed by a tab, each row by CR LF, and a blank line closes the
    // file. Empty cells are left out altogether, tab included. The heading follows the first
    // entry: with its Code empty, "Code" is missing from the heading although the second row still
    // writes 200.
    const Case cases[] = {
        {"one entry", {"Site/s Up"}, {{"X"}}, "Site/s Up\t\r\nX\t\r\n\r\n"},
        {"two entries", {"Site/s Up"}, {{"A"}, {"B"}}, "Site/s Up\t\r\nA\t\r\nB\t\r\n\r\n"},
        {"empty text gives a bare line", {"Site/s Down"}, {{"A"}, {""}},
         "Site/s Down\t\r\nA\t\r\n\r\n\r\n"},
        {"first entry lacks a column", {"Site", "Code", "Note"},
         {{"a.com", "", "n1"}, {"b.com", "200", "n2"}},
         "Site\tNote\t\r\na.com\tn1\t\r\nb.com\t200\tn2\t\r\n\r\n"},
        {"no entries: just the heading", {"Site/s Up"}, {}, "Site/s Up\t\r\n\r\n"},
        {"non-ascii", {"Site/s Up"}, {{QString::fromUtf8("b\u00fccher.example")}},
         "Site/s Up\t\r\nb\xc3\xbc" "cher.example\t\r\n\r\n"},
    };
    TempDir out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListView list;
        for (const QString &column : c.columns)
            list.addColumn(column);
        for (const QStringList &row : c.rows) {
            list.add(row[0]);
            // The row's first text is the entry itself, so index 1 in the row becomes column 2 in
            // the list, which counts from 1.
            for (int column = 1; column < row.size(); ++column)
                list.setSubItem(list.count(), column + 1, row[column]);
        }
        const QString path = out.file(QStringLiteral("saved.txt"));
        // The path is the same for each case, so a shorter list must fully replace the longer text
        // before it.
        writeListFile(list, path);
        EXPECT_EQ(readBytes(path), c.bytes);
    }
}

TEST_F(SaveResults, NewFileAsksNothingExistingFileAsksFirst) {
    MainWindow &f = form();
    f.sitesUp->add(QStringLiteral("up.example"));
    TempDir out;
    const QString fresh = out.file(QStringLiteral("fresh"));
    dialogs.saveAnswers = {fresh};
    saveSitesUp(f);
    EXPECT_EQ(readBytes(fresh), QByteArray("Site/s Up\t\r\nup.example\t\r\n\r\n"));
    EXPECT_TRUE(dialogs.messages().empty());
    // The save dialog is the one thing shown: a new file raises no question.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].request.title, QStringLiteral("Save List"));
    EXPECT_EQ(dialogs.shown[0].request.filter,
              QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"));

    const QString existing = out.write(QStringLiteral("old.txt"), "old content");
    f.sitesDown->add(QStringLiteral("down.example"));
    // Two saves go to the same path. The first is answered No and must leave the old bytes, the
    // second Yes and must replace them.
    dialogs.saveAnswers = {existing, existing};
    dialogs.messageAnswers = {MsgAnswer::No, MsgAnswer::Yes};
    saveSitesDown(f);
    EXPECT_EQ(readBytes(existing), QByteArray("old content"));
    saveSitesDown(f);
    EXPECT_EQ(readBytes(existing), QByteArray("Site/s Down\t\r\ndown.example\t\r\n\r\n"));
    const auto questions = dialogs.messages();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].text,
              QStringLiteral("Are you sure you wish to overwrite ") + existing + QStringLiteral(" ?"));
    EXPECT_EQ(questions[0].style, 4);
    EXPECT_EQ(questions[0].title, QStringLiteral("Orvalink"));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(SaveResults, AFailingWriteIsReportedAt130AndThePointerComesBack) {
    MainWindow &f = form();
    f.sitesUp->add(QStringLiteral("x"));
    TempDir out;
    // The folder does not exist, so opening the file for writing fails. No overwrite question
    // comes first, which makes the error the only box.
    dialogs.saveAnswers = {out.file(QStringLiteral("no/such/folder/list.txt"))};
    saveSitesUp(f);
    const auto boxes = dialogs.messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(
        ReportContext::SaveSitesUp + QStringLiteral("at line 130\r\r")));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(SaveResults, AListClearedDuringTheSaveIsReportedAndNothingIsWritten) {
    MainWindow &f = form();
    f.sitesDown->add(QStringLiteral("a"));
    f.sitesDown->add(QStringLiteral("b"));
    TempDir out;
    const QString existing = out.write(QStringLiteral("keep.txt"), "keep me");
    dialogs.saveAnswers = {existing};
    // Style 4 picks out the overwrite question. The zero timer puts the click off until events are
    // next processed, so the list is emptied after the question is shown, while the save is under
    // way.
    dialogs.onShow = [&](const ScriptedDialogs::Shown &shown) {
        if (shown.kind == QLatin1String("message") && shown.style == 4)
            QTimer::singleShot(0, [&] { f.clearDownButton->click(); });
    };
    saveSitesDown(f);
    EXPECT_EQ(f.sitesDown->count(), 0);
    EXPECT_EQ(readBytes(existing), QByteArray("keep me"));
    const auto boxes = dialogs.messages();
    // The first box is the overwrite question, the second the error report.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.contains(ReportContext::SaveSitesDown + QStringLiteral("at line 130")));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(SaveResults, CancelTouchesNothing) {
    MainWindow &f = form();
    // No answer is queued, which the scripted dialog treats as a cancelled one.
    saveSitesUp(f);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}
