/*
 * Checks how entries leave the three lists: by double-click, by the Delete key and by the clear
 * buttons. The fixture fills the lists with A, B and C, and the tests then use real input events
 * or call the removal handlers directly. A busy pointer blocks some of these routes but not
 * others.
 */
#include "RemoveEntries.h"
#include "FormFixture.h"

#include <QTest>

namespace {
void fill(ListView &list, const QStringList &items) {
    for (const QString &item : items)
        list.add(item);
    list.flush();
}
} // namespace

class Remove : public FormFixture {
  protected:
    // The form is shown, not just created, because the mouse tests need rows laid out on screen.
    // The tests get the same filled form back through form().
    void SetUp() override {
        MainWindow &f = shownForm();
        for (ListView *list : {f.sitesToCheck, f.sitesUp, f.sitesDown})
            fill(*list, {"A", "B", "C"});
    }
};

TEST_F(Remove, DoubleClickRemovesTheEntryInAnyList) {
    MainWindow &f = form();
    for (ListView *list : {f.sitesToCheck, f.sitesUp, f.sitesDown}) {
        // What a real double-click delivers: press, release, then the double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2));
        // Exactly one entry goes, although the double-click was preceded by a full click on the
        // same row.
        EXPECT_EQ(texts(*list), (QStringList{"A", "C"}));
    }
}

TEST_F(Remove, DeleteWithAnyModifiersInResultListsOnly) {
    MainWindow &f = form();
    f.sitesUp->select(1);
    QTest::keyClick(f.sitesUp, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(texts(*f.sitesUp), (QStringList{"B", "C"}));
    f.sitesDown->select(3);
    QTest::keyClick(f.sitesDown, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(texts(*f.sitesDown), (QStringList{"A", "B"}));
    f.sitesToCheck->select(1);
    QTest::keyClick(f.sitesToCheck, Qt::Key_Delete);
    // Delete does nothing in the list of sites to check, so its three entries stay.
    EXPECT_EQ(f.sitesToCheck->count(), 3);
    QTest::keyClick(f.sitesUp, Qt::Key_Backspace);
    // Backspace is not a removal key: the two entries left by Shift+Delete remain.
    EXPECT_EQ(f.sitesUp->count(), 2);
}

TEST_F(Remove, BusyPointerKeepsSingleRemovalsAndTheFirstClearOut) {
    MainWindow &f = form();
    // While the hourglass shows, single removals and clearing the list to check are refused, but
    // both result lists can still be cleared.
    f.MousePointer->set(WindowPointer::Hourglass);
    f.sitesUp->select(1);
    removeOnDoubleClick(f, *f.sitesToCheck);
    removeOnKey(f, *f.sitesUp, DeleteKeyCode);
    f.clearToCheckButton->click();
    EXPECT_EQ(f.sitesToCheck->count(), 3);
    EXPECT_EQ(f.sitesUp->count(), 3);
    f.clearUpButton->click();
    f.clearDownButton->click();
    EXPECT_EQ(f.sitesUp->count(), 0);
    EXPECT_EQ(f.sitesDown->count(), 0);
}

TEST_F(Remove, ClearButtonsAndEmptyLists) {
    MainWindow &f = form();
    f.clearToCheckButton->click();
    // The second click meets a list that is already empty and must pass quietly.
    f.clearToCheckButton->click();
    EXPECT_EQ(f.sitesToCheck->count(), 0);
    removeOnDoubleClick(f, *f.sitesToCheck);
    removeOnKey(f, *f.sitesToCheck, DeleteKeyCode);
    EXPECT_TRUE(dialogs.shown.empty());
    // Entries but none selected: nothing goes.
    removeOnKey(f, *f.sitesDown, DeleteKeyCode);
    EXPECT_EQ(f.sitesDown->count(), 3);
}
