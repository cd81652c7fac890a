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
    void SetUp() override {
        Form1 &f = shownForm();
        for (ListView *list : {f.ListView1, f.ListView2, f.ListView3})
            fill(*list, {"A", "B", "C"});
    }
};

TEST_F(Remove, DoubleClickRemovesTheEntryInAnyList) {
    Form1 &f = form();
    for (ListView *list : {f.ListView1, f.ListView2, f.ListView3}) {
        // What a real double-click delivers: press, release, then the double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2));
        EXPECT_EQ(texts(*list), (QStringList{"A", "C"}));
    }
}

TEST_F(Remove, DeleteWithAnyModifiersInResultListsOnly) {
    Form1 &f = form();
    f.ListView2->select(1);
    QTest::keyClick(f.ListView2, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(texts(*f.ListView2), (QStringList{"B", "C"}));
    f.ListView3->select(3);
    QTest::keyClick(f.ListView3, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(texts(*f.ListView3), (QStringList{"A", "B"}));
    f.ListView1->select(1);
    QTest::keyClick(f.ListView1, Qt::Key_Delete);
    EXPECT_EQ(f.ListView1->count(), 3);
    QTest::keyClick(f.ListView2, Qt::Key_Backspace);
    EXPECT_EQ(f.ListView2->count(), 2);
}

TEST_F(Remove, BusyPointerKeepsSingleRemovalsAndTheFirstClearOut) {
    Form1 &f = form();
    f.MousePointer->set(WindowPointer::Hourglass);
    f.ListView2->select(1);
    ListView_DblClick(f, *f.ListView1);
    ListView_KeyDown(f, *f.ListView2, DeleteKeyCode);
    f.PushButton11->click();
    EXPECT_EQ(f.ListView1->count(), 3);
    EXPECT_EQ(f.ListView2->count(), 3);
    f.PushButton9->click();
    f.PushButton2->click();
    EXPECT_EQ(f.ListView2->count(), 0);
    EXPECT_EQ(f.ListView3->count(), 0);
}

TEST_F(Remove, ClearButtonsAndEmptyLists) {
    Form1 &f = form();
    f.PushButton11->click();
    f.PushButton11->click();
    EXPECT_EQ(f.ListView1->count(), 0);
    ListView_DblClick(f, *f.ListView1);
    ListView_KeyDown(f, *f.ListView1, DeleteKeyCode);
    EXPECT_TRUE(dialogs.shown.empty());
    // Entries but none selected: nothing goes.
    ListView_KeyDown(f, *f.ListView3, DeleteKeyCode);
    EXPECT_EQ(f.ListView3->count(), 3);
}
