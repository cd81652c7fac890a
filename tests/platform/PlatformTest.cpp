#include "CommonDialog.h"
#include "CursorFile.h"
#include "Failure.h"
#include "KeyCode.h"
#include "QtDialogs.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"

#include <gtest/gtest.h>

TEST(CommonDialog, OpenSelectionFollowsTheConvention) {
    ScriptedDialogs dialogs;
    CommonDialog dialog(dialogs);
    dialog.Flags = CommonDialog::MultiSelectFlag;
    dialogs.openAnswers = {{"/lists/one.txt"}, {"/lists/a.txt", "/lists/b c.txt"}, {}};
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName, QStringLiteral("/lists/one.txt"));
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName, QStringLiteral("/lists") + QChar(u'\0') + "a.txt" + QChar(u'\0') +
                                   "b c.txt");
    dialog.ShowOpen();
    EXPECT_TRUE(dialog.FileName.isEmpty());
    EXPECT_TRUE(dialogs.shown[0].request.multiSelect);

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
    EXPECT_EQ(qtFilterFromCommonDialog(QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|")),
              QStringLiteral("Text Files (*.txt);;All Files (*)"));
    EXPECT_EQ(qtFilterFromCommonDialog(QStringLiteral("Lists|*.txt;*.csv")),
              QStringLiteral("Lists (*.txt *.csv)"));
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
