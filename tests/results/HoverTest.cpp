#include "Hover.h"
#include "FormFixture.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTest>

namespace {
// A pointer move with no button held, as the window system delivers it.
void hover(QWidget *widget, QPoint pos = QPoint(5, 5)) {
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

class Hover : public FormFixture {
  protected:
    Form1 &shown() {
        QFile::copy(QStringLiteral(ORVA_ASSETS "/HAND-M.CUR"), programFolder.file("HAND-M.CUR"));
        Form1 &f = shownForm();
        return f;
    }
};

TEST_F(Hover, ButtonsShowTheHandAndEverythingElseTheDefault) {
    Form1 &f = shown();
    hover(f.PushButton4, QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    EXPECT_EQ(f.MousePointer->shape(), Qt::BitmapCursor);
    hover(f.ListView2->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    HoverOn(f);
    hover(&f, QPoint(2, 2));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    HoverOn(f);
    hover(f.ListView1->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    EXPECT_EQ(f.MousePointer->shape(), Qt::ArrowCursor);
}

TEST_F(Hover, TheHourglassAlwaysWins) {
    Form1 &f = shown();
    f.MousePointer->set(WindowPointer::Hourglass);
    HoverOn(f);
    EXPECT_EQ(f.MousePointer->shape(), Qt::WaitCursor);
    HoverOff(f);
    hover(f.ListView1->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Hourglass);
}

TEST_F(Hover, WithoutTheHandImageTheCustomSettingShowsTheArrow) {
    Form1 &f = form();
    HoverOn(f);
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    EXPECT_EQ(f.MousePointer->shape(), Qt::ArrowCursor);
}

TEST_F(Hover, HelpShowsTheContactMessage) {
    Form1 &f = shown();
    f.PushButton8->click();
    const auto boxes = dialogs.messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Questions? Please contact Team Quillmere at "
                                            "https://www.quillmere.com/contact"));
    EXPECT_EQ(boxes[0].style, 0);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Orvalink"));
}

TEST_F(Hover, ASaveEndsWithTheDefaultPointerOverItsButton) {
    Form1 &f = shown();
    f.ListView2->add(QStringLiteral("x"));
    TempDir out;
    dialogs.saveAnswers = {out.file(QStringLiteral("s.txt"))};
    hover(f.PushButton6, QPoint(5, 5));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    f.PushButton6->click();
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}
