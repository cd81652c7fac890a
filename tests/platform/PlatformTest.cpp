/*
 * Checks how the program's dialog, cursor-file and key-code helpers translate between Qt and the
 * conventions their callers expect. The CommonDialog test takes its answers from a ScriptedDialogs
 * queue, so no window opens. The open-dialog test runs Qt's real modal dialog and lets a timer
 * play the user. Cursor files are read from the asset folder or written into a temporary one.
 */
#include "CommonDialog.h"
#include "CursorFile.h"
#include "Failure.h"
#include "KeyCode.h"
#include "QtDialogs.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <utility>

#include <gtest/gtest.h>

TEST(CommonDialog, OpenSelectionFollowsTheConvention) {
    ScriptedDialogs dialogs;
    CommonDialog dialog(dialogs);
    dialog.Flags = CommonDialog::MultiSelectFlag;
    // Successive ShowOpen calls take these answers in order: one path, two paths from one folder,
    // then an empty list, which stands for a cancelled dialog.
    dialogs.openAnswers = {{"/lists/one.txt"}, {"/lists/a.txt", "/lists/b c.txt"}, {}};
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName, QStringLiteral("/lists/one.txt"));
    dialog.ShowOpen();
    // Several names come back as the folder once, then the bare names, with NUL between them. A
    // name with a space, such as "b c.txt", therefore needs no quoting.
    EXPECT_EQ(dialog.FileName, QStringLiteral("/lists") + QChar(u'\0') + "a.txt" + QChar(u'\0') +
                                   "b c.txt");
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());
    EXPECT_TRUE(dialogs.shown[0].request.multiSelect);

    // Names run from 156 to 158 characters, so 200 of them with the folder and separators come to
    // about 31,700 characters.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("/lists/%1-%2.txt").arg(i).arg(QString(150, u'n'));
    dialogs.openAnswers = {many};
    try {
        dialog.ShowOpen();
        FAIL() << "a selection beyond the room must raise";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.number(), CommonDialog::BufferTooSmall);
    }
}

TEST(QtDialogs, FilterBecomesQtsFilterList) {
    // The closing bar must not produce an empty third filter, and *.* becomes * because Qt's
    // pattern would otherwise demand a dot in the name.
    EXPECT_EQ(qtFilterFromCommonDialog(QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|")),
              QStringLiteral("Text Files (*.txt);;All Files (*)"));
    // A label without its own pattern in brackets gets one added, with semicolons turned into the
    // spaces Qt expects.
    EXPECT_EQ(qtFilterFromCommonDialog(QStringLiteral("Lists|*.txt;*.csv")),
              QStringLiteral("Lists (*.txt *.csv)"));
}

// Qt's real open dialog, typed into as a user types: a name of a file that is not there comes
// back as chosen (the caller says "File not found"), several names still can be chosen, and
// Esc chooses nothing.
TEST(QtDialogs, TheOpenDialogHandsBackATypedMissingName) {
    TempDir dir;
    const QString a = dir.write(QStringLiteral("a.txt"), "x");
    const QString b = dir.write(QStringLiteral("b.txt"), "x");
    QtDialogs dialogs;
    // What to type into the next dialog that opens, and the key that ends it.
    QString typed;
    int key = 0;
    QTimer answerer;
    // openFiles blocks in the modal dialog's event loop, so the typing has to come from a timer
    // that fires inside that loop.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *edit = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        // A key of zero means the current dialog is already answered. The other checks wait until
        // the dialog's edit field is really on screen.
        if (!key || !edit || !edit->isVisible())
            return;
        // Bare names such as "a.txt" are resolved against this folder.
        dialog->setDirectory(dir.qpath());
        edit->setFocus();
        edit->setText(typed); // as pasted: no completion list in the way
        // exchange clears the key before the click is delivered, so a tick that fires while the
        // dialog closes cannot type a second time.
        QTest::keyClick(edit, Qt::Key(std::exchange(key, 0)));
    });
    answerer.start(20);
    // Must be called before openFiles, which does not return until the timer has ended the dialog.
    auto typeInto = [&](const QString &text, int endKey) {
        typed = text;
        key = endKey;
    };
    const FileDialogRequest several{QStringLiteral("Load"), QStringLiteral("Text Files (*.txt)|*.txt|"), true};
    typeInto(QStringLiteral("missing.txt"), Qt::Key_Return);
    EXPECT_EQ(dialogs.openFiles(several), QStringList{dir.file(QStringLiteral("missing.txt"))});
    typeInto(dir.file(QStringLiteral("no/such/list.txt")), Qt::Key_Return);
    EXPECT_EQ(dialogs.openFiles(several), QStringList{dir.file(QStringLiteral("no/such/list.txt"))});
    // Quoted names separated by a space are how Qt's file name field takes a multiple selection.
    typeInto(QStringLiteral("\"a.txt\" \"b.txt\""), Qt::Key_Return);
    EXPECT_EQ(dialogs.openFiles(several), (QStringList{a, b}));
    typeInto(QStringLiteral("a.txt"), Qt::Key_Return);
    EXPECT_EQ(dialogs.openFiles({QStringLiteral("Load"), QString(), false}), QStringList{a});
    typeInto(QStringLiteral("a.txt"), Qt::Key_Escape);
    EXPECT_TRUE(dialogs.openFiles(several).isEmpty());
}

TEST(CursorFile, ReadsOurPointersAndRefusesOtherBytes) {
    const auto hand = loadCursorFile(QStringLiteral(ORVA_ASSETS "/HAND-M.CUR"));
    ASSERT_TRUE(hand.has_value());
    EXPECT_EQ(hand->hotSpot(), QPoint(10, 1)); // the finger tip
    EXPECT_EQ(hand->pixmap().size(), QSize(32, 32));
    const auto drag = loadCursorFile(QStringLiteral(ORVA_ASSETS "/drag.ico"));
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->hotSpot(), QPoint(16, 16));
    TempDir dir;
    EXPECT_FALSE(loadCursorFile(dir.write(QStringLiteral("bad.cur"), "garbage")).has_value());
    // The cut is at the end, so the file still starts like a real cursor and the refusal has to
    // come from the missing data.
    QByteArray truncated = readBytes(QStringLiteral(ORVA_ASSETS "/HAND-M.CUR"));
    truncated.chop(40);
    EXPECT_FALSE(loadCursorFile(dir.write(QStringLiteral("cut.cur"), truncated)).has_value());
    EXPECT_FALSE(loadCursorFile(dir.file(QStringLiteral("missing.cur"))).has_value());
}

TEST(KeyCodes, OnlyDeleteIsTheDeleteKey) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int code;
    };
    // The character code of "." is 46, the same number as the Delete key's code. Passing
    // characters through as key codes would make a typed period delete an entry, hence 190 and 110
    // here. Ampersand shows that a key without a code gives 0.
    const Case cases[] = {
        {Qt::Key_Delete, Qt::NoModifier, 46},
        {Qt::Key_Delete, Qt::KeypadModifier, 46}, // keypad Delete, NumLock off
        {Qt::Key_Period, Qt::NoModifier, 190},
        {Qt::Key_Period, Qt::KeypadModifier, 110}, // keypad ".", NumLock on
        {Qt::Key_A, Qt::NoModifier, 65},
        {Qt::Key_5, Qt::KeypadModifier, 101},
        {Qt::Key_Return, Qt::NoModifier, 13},
        {Qt::Key_Ampersand, Qt::NoModifier, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describedKeyCode(c.key, c.modifiers), c.code) << c.key;
}
