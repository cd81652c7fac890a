/*
 * Drives the reordering of the "to check" list by dragging, mostly with simulated mouse events and
 * in places by calling the handlers directly. A press picks up an entry, a move onto another row
 * trades the two texts, and a release ends the carry. The form keeps that state between events in
 * IsListMouseDown and DragItem, which some tests set by hand to reach rare combinations. Positions
 * count from 1 throughout.
 */
#include "DragReorder.h"
#include "FormFixture.h"

#include <QFile>
#include <QScrollBar>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWindow>

class DragReorder : public FormFixture {
  protected:
    // The drag image is copied before the form is shown, and the list is flushed before callers
    // ask where its rows lie.
    MainWindow &withEntries(const QStringList &items) {
        QFile::copy(QStringLiteral(ORVA_ASSETS "/drag.ico"), programFolder.file("drag.ico"));
        MainWindow &f = shownForm();
        for (const QString &item : items)
            f.sitesToCheck->add(item);
        f.sitesToCheck->flush();
        return f;
    }
    void press(MainWindow &f, int position, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(f.sitesToCheck->viewport(), button, {}, rowCenter(*f.sitesToCheck, position));
    }
    // No button is passed along, so whether a move carries anything depends on what the earlier
    // press left in the form.
    void moveTo(MainWindow &f, int position) {
        QTest::mouseMove(f.sitesToCheck->viewport(), rowCenter(*f.sitesToCheck, position));
    }
    void release(MainWindow &f, int position, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(f.sitesToCheck->viewport(), button, {}, rowCenter(*f.sitesToCheck, position));
    }
};

TEST_F(DragReorder, SlowMoveCarriesTheTextDownAndSelectsIt) {
    MainWindow &f = withEntries({"A", "B", "C", "D"});
    press(f, 1);
    // The pointer reads 99 while an entry is carried and goes back to 1 after the release.
    EXPECT_EQ(f.sitesToCheck->pointer(), 99);
    EXPECT_TRUE(f.sitesToCheck->hasCustomPointer());
    // One row at a time, each trade shifts a neighbour up: A B C D becomes B A C D, then B C A D,
    // then B C D A.
    for (int p = 2; p <= 4; ++p)
        moveTo(f, p);
    release(f, 4);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"B", "C", "D", "A"}));
    EXPECT_EQ(f.sitesToCheck->selectedPosition(), 4);
    EXPECT_EQ(f.sitesToCheck->pointer(), 1);
}

TEST_F(DragReorder, AJumpTradesOnlyTheTwoEntries) {
    MainWindow &f = withEntries({"A", "B", "C", "D"});
    press(f, 1);
    // Rows 2 and 3 get no move event, so the single trade is between rows 1 and 4 and the middle
    // stays put.
    moveTo(f, 4);
    release(f, 4);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"D", "B", "C", "A"}));
}

TEST_F(DragReorder, EqualTextsDoNotTrade) {
    MainWindow &f = withEntries({"A", "A", "C"});
    press(f, 1);
    // Equal texts make no trade, so the carried entry stays at row 1. The next move then trades
    // rows 1 and 3, giving C A A; had the carry advanced to row 2, the result would be A C A.
    moveTo(f, 2);
    moveTo(f, 3);
    release(f, 3);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"C", "A", "A"}));
}

TEST_F(DragReorder, RightButtonCarriesToo) {
    MainWindow &f = withEntries({"A", "B", "C"});
    press(f, 3, Qt::RightButton);
    moveTo(f, 1);
    release(f, 1, Qt::RightButton);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"C", "B", "A"}));
}

// Through the window, as the platform delivers them (a right press comes with a context-menu
// event): a right press that moves carries the entry and opens no menu; a right click, Shift+F10
// and the Menu key open the menu.
TEST_F(DragReorder, TheRightButtonCarriesAndItsClickOpensTheMenu) {
    MainWindow &f = withEntries({"A", "B", "C"});
    // Events sent to the native window pass through Qt's platform handling, unlike those sent to
    // the viewport by the fixture's helpers.
    QWindow *window = f.windowHandle();
    ASSERT_TRUE(window);
    // Row centres are in viewport coordinates, while the window wants its own, hence the mapping.
    auto at = [&](int position) {
        return f.sitesToCheck->viewport()->mapTo(&f, rowCenter(*f.sitesToCheck, position));
    };
    QStringList menus; // the first item of every menu that opened; each is closed at once
    QTimer closer;
    // An open menu would hold up the test, so the timer notes its first item and closes it.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            menus << (popup->actions().isEmpty() ? QString() : popup->actions()[0]->text());
            popup->close();
        }
    });
    closer.start(10);
    QTest::mousePress(window, Qt::RightButton, {}, at(3));
    // The carry goes row by row here: A B C becomes A C B, then C A B.
    QTest::mouseMove(window, at(2));
    QTest::mouseMove(window, at(1));
    QTest::mouseRelease(window, Qt::RightButton, {}, at(1));
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"C", "A", "B"}));
    EXPECT_TRUE(menus.isEmpty());
    // The middle button carries as well. The jump from row 1 to row 3 trades the ends of C A B,
    // giving B A C.
    QTest::mousePress(window, Qt::MiddleButton, {}, at(1));
    QTest::mouseMove(window, at(3));
    QTest::mouseRelease(window, Qt::MiddleButton, {}, at(3));
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"B", "A", "C"}));

    // Press and release on the same row make a click, which opens the menu and leaves the order
    // alone.
    QTest::mouseClick(window, Qt::RightButton, {}, at(2));
    EXPECT_EQ(menus, QStringList{"Paste"});
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"B", "A", "C"}));
    QTest::keyClick(f.sitesToCheck, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(menus.size(), 2);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0), f.sitesToCheck->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(f.sitesToCheck, &menuKey);
    EXPECT_EQ(menus.size(), 3);
    // A press and a move that open a menu leave nothing carried behind it.
    QTest::mouseMove(window, at(3));
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"B", "A", "C"}));
    // The result lists open theirs on the press, as before.
    f.sitesDown->add(QStringLiteral("down.example"));
    f.sitesDown->flush();
    QTest::mousePress(window, Qt::RightButton, {},
                      f.sitesDown->viewport()->mapTo(&f, rowCenter(*f.sitesDown, 1)));
    EXPECT_EQ(menus.size(), 4);
    EXPECT_EQ(menus.back(), QStringLiteral("Copy"));
    // The release must not open a second menu, so the count stays at 4.
    QTest::mouseRelease(window, Qt::RightButton, {},
                        f.sitesDown->viewport()->mapTo(&f, rowCenter(*f.sitesDown, 1)));
    EXPECT_EQ(menus.size(), 4);
}

TEST_F(DragReorder, MovesWithoutAPressOrWithARemovedEntryTradeNothing) {
    MainWindow &f = withEntries({"A", "B", "C"});
    press(f, 2);
    release(f, 2);
    moveTo(f, 3); // released: nothing moves
    f.sitesToCheck->remove(2);
    press(f, 1 + 1); // on "C", but the press alone picks it up
    // Leaves the button down with nothing carried, a state in which a move must not trade.
    f.DragItem = QPersistentModelIndex();
    moveTo(f, 1);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"A", "C"}));
}

TEST_F(DragReorder, ARemovedCarriedEntryCountsAsNone) {
    MainWindow &f = withEntries({"A", "B", "C"});
    press(f, 2);
    release(f, 2);
    f.sitesToCheck->remove(2);
    // A persistent index becomes invalid when its row is removed. Setting the flag by hand gives a
    // held button whose remembered entry is gone, and the move must treat that as carrying
    // nothing.
    f.IsListMouseDown = true;
    sitesToCheckMouseMove(f, rowCenter(*f.sitesToCheck, 1), 330);
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"A", "C"}));
}

TEST_F(DragReorder, ScrollingFollowsThePointersHeightOnScreen) {
    QStringList many;
    for (int i = 1; i <= 60; ++i)
        many << QStringLiteral("site%1").arg(i);
    MainWindow &f = withEntries(many);
    ListView &list = *f.sitesToCheck;
    // True when the whole row lies inside the viewport; a partly cut row does not count.
    auto visible = [&](int position) {
        const QRect rect = list.visualRect(list.model()->index(position - 1, 0));
        return list.viewport()->rect().contains(rect);
    };
    list.ensurePositionVisible(30);
    // Carry entry 30 onto 31 near the bottom of the screen: 32 comes into view.
    list.select(30);
    // Picks up the selected entry without a mouse event, so the handler can then be called with
    // chosen heights.
    sitesToCheckItemClick(f);
    f.IsListMouseDown = true;
    const int before = list.verticalScrollBar()->value();
    // The last argument is the pointer's height on screen. Passing it directly keeps the test
    // independent of where the window sits: 330 leaves the list still, 400 scrolls down and 100
    // scrolls up.
    sitesToCheckMouseMove(f, rowCenter(list, 31), 330); // middle band: no scrolling
    EXPECT_EQ(list.verticalScrollBar()->value(), before);
    // A point 3 pixels above the lower edge finds the last row in view, so the row after it is not
    // yet fully visible.
    const int bottom = list.hitTest(QPoint(5, list.viewport()->height() - 3));
    sitesToCheckMouseMove(f, rowCenter(list, bottom), 400);
    EXPECT_TRUE(visible(bottom + 1));
    // Starting from the end leaves rows above the view to scroll back to.
    list.scrollToBottom();
    const int top = list.hitTest(QPoint(5, 3));
    list.select(top + 1);
    sitesToCheckItemClick(f);
    sitesToCheckMouseMove(f, rowCenter(list, top), 100);
    EXPECT_TRUE(visible(top - 1));
}

TEST_F(DragReorder, AMissingDragImageIsNoFailure) {
    MainWindow &f = withEntries({"A", "B"});
    // Removed after the form is up but before the press. The carry still begins and the pointer
    // still reads 99, just without a picture and without an error box.
    QFile::remove(programFolder.file("drag.ico"));
    press(f, 1);
    EXPECT_FALSE(f.sitesToCheck->hasCustomPointer());
    EXPECT_EQ(f.sitesToCheck->pointer(), 99);
    EXPECT_TRUE(dialogs.shown.empty());
}
