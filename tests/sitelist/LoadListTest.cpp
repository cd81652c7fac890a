/*
 * Loads text files of sites through the open dialog and checks which lines reach the list. Each
 * call to loadListFromTextFile takes one queued selection, reads its files in the order chosen and
 * appends their lines. A file that can't be read is reported without stopping the others, but a
 * selection that is too long is refused as a whole. Where the tests check the mouse pointer, it
 * must be back to its default after success and failure alike.
 */
#include "ReportContexts.h"
#include "LoadListFile.h"
#include "FormFixture.h"

#include <sys/stat.h>

using LoadList = FormFixture;

TEST_F(LoadList, OneFileAppendsEveryNonBlankLineUntrimmed) {
    MainWindow &f = form();
    TempDir lists;
    const QString path = lists.write(QStringLiteral("sites.txt"),
                                     "a.example\r\n\r\n   \r\n  spaced.example  \r\n\t\r\nb.example");
    dialogs.openAnswers = {{path}};
    loadListFromTextFile(f);
    // Empty lines and lines of spaces are dropped, while the tab counts as text and outer spaces
    // are kept. The last line loads without a terminator.
    EXPECT_EQ(texts(*f.sitesToCheck),
              (QStringList{"a.example", "  spaced.example  ", "\t", "b.example"}));
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const FileDialogRequest &request = dialogs.shown[0].request;
    EXPECT_EQ(request.title, QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"));
    EXPECT_EQ(request.filter, QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"));
    EXPECT_TRUE(request.multiSelect);
}

TEST_F(LoadList, SeveralFilesLoadInTheOrderChosenAndTwiceMeansTwice) {
    MainWindow &f = form();
    TempDir lists;
    const QString one = lists.write(QStringLiteral("one.txt"), "1a\n1b\n");
    const QString two = lists.write(QStringLiteral("two.txt"), "2a\n");
    const QString three = lists.write(QStringLiteral("three.txt"), "3a\n");
    // The outer list holds one selection per call: three files for the first call, then one.txt
    // again, whose lines are added a second time.
    dialogs.openAnswers = {{three, one, two}, {one}};
    loadListFromTextFile(f);
    loadListFromTextFile(f);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"3a", "1a", "1b", "2a", "1a", "1b"}));
}

TEST_F(LoadList, MissingAndUnreadableFilesAreReportedAndTheOthersStillLoad) {
    MainWindow &f = form();
    TempDir lists;
    const QString good = lists.write(QStringLiteral("good.txt"), "ok.example\n");
    const QString fifo = lists.file(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    dialogs.openAnswers = {{lists.file(QStringLiteral("missing.txt")), fifo, good}};
    loadListFromTextFile(f);
    EXPECT_EQ(texts(*f.sitesToCheck), QStringList{"ok.example"});
    const auto messages = dialogs.messages();
    // The two failures take different ways: a missing file gets a short message under the
    // program's title, while the pipe raises an error that is reported with its context and line.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, QStringLiteral("File not found"));
    EXPECT_EQ(messages[0].style, 0);
    EXPECT_EQ(messages[0].title, QStringLiteral("Orvalink"));
    // The context ends in a space, so the line number text joins it directly. The number is part
    // of the expected words and has to agree with the one the loading code reports.
    EXPECT_TRUE(messages[1].text.contains(
        ReportContext::AddListFile + QStringLiteral("at line 102")));
    EXPECT_EQ(messages[1].title, QStringLiteral("Application Error"));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(LoadList, ASelectionTooLongForTheRoomLoadsNothing) {
    MainWindow &f = form();
    TempDir lists;
    QStringList many;
    // Each name has 246 to 248 characters, within the usual limit of 255 for one name. The 130
    // names come to 32130 characters before the folder's path is added to each, so it's the total
    // length that is too much.
    for (int i = 0; i < 130; ++i)
        many << lists.write(QStringLiteral("%1-%2.txt").arg(i).arg(QString(240, u'n')), "x\n");
    dialogs.openAnswers = {many};
    loadListFromTextFile(f);
    // The check comes before the loading: not even the first files of the selection are added.
    EXPECT_EQ(f.sitesToCheck->count(), 0);
    EXPECT_EQ(messageTexts(),
              QStringList{QStringLiteral("You've selected too many files to add.\r\r"
                                         "Please try adding via the \"Add All\" button.")});
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(LoadList, CancelChangesNothing) {
    MainWindow &f = form();
    // No selection is queued, which stands for a cancelled dialog.
    loadListFromTextFile(f);
    EXPECT_EQ(f.sitesToCheck->count(), 0);
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST(BlankLine, OnlySpacesAreBlank) {
    EXPECT_TRUE(isBlankLine(QString()));
    EXPECT_TRUE(isBlankLine(QStringLiteral("    ")));
    EXPECT_FALSE(isBlankLine(QStringLiteral("\t")));
    EXPECT_FALSE(isBlankLine(QStringLiteral(" x ")));
    // A no-break space is text here, as is the tab above. Testing with QString::trimmed() would
    // call both blank and drop lines that the loader keeps.
    EXPECT_FALSE(isBlankLine(QString(QChar(0xA0))));
}
