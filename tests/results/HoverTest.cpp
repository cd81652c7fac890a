/*
 * Checks which mouse pointer the main window shows as the mouse passes over its parts. HoverOn
 * asks for the hand and HoverOff for the default, and both give way to the hourglass. The
 * pointer's value is the setting, while its shape is what Qt displays, so the tests compare the
 * two separately. The help message and the pointer after a save are checked too.
 */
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
    // sendEvent delivers the event before returning, so the pointer can be checked on the next
    // line.
    QApplication::sendEvent(widget, &move);
}
} // namespace

class Hover : public FormFixture {
  protected:
    MainWindow &shown() {
        // The hand image has to be in the program folder before the form is created.
        QFile::copy(QStringLiteral(ORVA_ASSETS "/HAND-M.CUR"), programFolder.file("HAND-M.CUR"));
        MainWindow &f = shownForm();
        return f;
    }
};

TEST_F(Hover, ButtonsShowTheHandAndEverythingElseTheDefault) {
    MainWindow &f = shown();
    hover(f.startButton, QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    EXPECT_EQ(f.MousePointer->shape(), Qt::BitmapCursor);
    hover(f.sitesUp->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    // Puts the hand back, so that the default found next must come from the following move and not
    // from the one before.
    HoverOn(f);
    hover(&f, QPoint(2, 2));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    HoverOn(f);
    hover(f.sitesToCheck->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    EXPECT_EQ(f.MousePointer->shape(), Qt::ArrowCursor);
}

TEST_F(Hover, TheHourglassAlwaysWins) {
    MainWindow &f = shown();
    f.MousePointer->set(WindowPointer::Hourglass);
    HoverOn(f);
    EXPECT_EQ(f.MousePointer->shape(), Qt::WaitCursor);
    HoverOff(f);
    hover(f.sitesToCheck->viewport(), QPoint(10, 10));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Hourglass);
}

TEST_F(Hover, WithoutTheHandImageTheCustomSettingShowsTheArrow) {
    // Uses form() without copying the image: the setting still becomes Custom, but the shape falls
    // back to the arrow.
    MainWindow &f = form();
    HoverOn(f);
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    EXPECT_EQ(f.MousePointer->shape(), Qt::ArrowCursor);
}

TEST_F(Hover, HelpShowsTheContactMessage) {
    MainWindow &f = shown();
    f.helpButton->click();
    const auto boxes = dialogs.messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Questions? Please contact Team Quillmere at "
                                            "https://www.quillmere.com/contact"));
    EXPECT_EQ(boxes[0].style, 0);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Orvalink"));
}

TEST_F(Hover, ASaveEndsWithTheDefaultPointerOverItsButton) {
    MainWindow &f = shown();
    f.sitesUp->add(QStringLiteral("x"));
    TempDir out;
    dialogs.saveAnswers = {out.file(QStringLiteral("s.txt"))};
    hover(f.saveUpButton, QPoint(5, 5));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Custom);
    f.saveUpButton->click();
    // The pointer goes back to the default although the mouse has not left the button.
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}
