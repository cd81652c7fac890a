/*
 * Starts the main window with different files in its program folder and checks what start-up makes
 * of them: background, skin, hand pointer, reported failures, layout and tab order. Files are
 * written before form() is called, because start-up is what reads them. Messages land in the
 * fixture's dialogs object, where the tests count them and look for the step number. The last test
 * needs no window and covers only the shortening of the product name.
 */
#include "ReportContexts.h"
#include "AppTitle.h"
#include "FormFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QMenu>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {
QByteArray assetBytes(const char *name) {
    // ORVA_ASSETS has to be defined as a string literal, since it is joined to "/" at compile
    // time.
    QFile file(QStringLiteral(ORVA_ASSETS "/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
} // namespace

using FormLoad = FormFixture;

TEST_F(FormLoad, WithoutOptionalFilesTheWindowIsWhiteAndQuiet) {
    MainWindow &f = form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvalink"));
    EXPECT_EQ(f.appTitle, QStringLiteral("Orvalink"));
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_TRUE(f.styleSheet().isEmpty());
    EXPECT_FALSE(f.MousePointer->hasCustomImage());
    // A missing skin or pointer file is normal and must not raise a message.
    EXPECT_TRUE(dialogs.shown.empty());
    const std::pair<ListView *, const char *> lists[] = {
        {f.sitesToCheck, "Site/s To Check"}, {f.sitesUp, "Site/s Up"}, {f.sitesDown, "Site/s Down"}};
    for (const auto &[list, header] : lists) {
        EXPECT_EQ(list->columnCount(), 1);
        // Column headers are asked for from 1 but widths from 0, so both calls mean the same
        // single column.
        EXPECT_EQ(list->columnHeader(1), QLatin1String(header));
        // At 96 dots per inch a pixel is 15 twips: 7300 / 15 = 486.67, rounded to 487.
        EXPECT_EQ(list->columnWidth(0), 487); // 7300 twips
        EXPECT_EQ(list->count(), 0);
    }
}

TEST_F(FormLoad, SkinFileTurnsTheBackgroundToButtonFaceAndLoadsTheSheet) {
    programFolder.write(QStringLiteral("x/o.cjs"), "QPushButton { color: #123456; }");
    programFolder.write(QStringLiteral("HAND-M.CUR"), assetBytes("HAND-M.CUR"));
    MainWindow &f = form();
    EXPECT_EQ(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
    EXPECT_TRUE(f.styleSheet().contains(QStringLiteral("#123456")));
    EXPECT_TRUE(f.MousePointer->hasCustomImage());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The darkest pixel of a menu entry's row: the colour of its text.
static int darkestIn(const QImage &image, const QRect &rect) {
    // Starts at white, so a rectangle wholly outside the image gives 255.
    int darkest = 255;
    // bottom() and right() of a QRect are the last row and column inside it, hence <=. The image's
    // size bounds the loops as well, because pixel() must not be asked for a point outside.
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// With the project's skin, an entry that cannot be used now is drawn lighter than one that can,
// in the window's menus (Remove Marked's "Placeholder (0)", the whole submenu during a run).
TEST_F(FormLoad, TheSkinDrawsDisabledMenuEntriesDisabled) {
    programFolder.write(QStringLiteral("x/o.cjs"), assetBytes("x/o.cjs"));
    MainWindow &f = form();
    // As a child of the list the menu takes on the window's style sheet. The pointer deletes it at
    // the end of the test, while the list still exists, and that also removes it from its parent.
    auto menu = std::make_unique<QMenu>(f.sitesUp);
    QAction *usable = menu->addAction(QStringLiteral("Parked (3)"));
    QAction *unusable = menu->addAction(QStringLiteral("Placeholder (0)"));
    unusable->setEnabled(false);
    // The menu is never shown, so the sheet has to be applied and the size worked out by hand, in
    // this order, before the entries' rectangles and the picture mean anything.
    menu->ensurePolished();
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    const int enabled = darkestIn(image, menu->actionGeometry(usable));
    const int disabled = darkestIn(image, menu->actionGeometry(unusable));
    // Asks for a clear gap in grey level, not just any difference: if the usable text is at 40,
    // the other must be above 100.
    EXPECT_GT(disabled, enabled + 60) << "enabled " << enabled << ", disabled " << disabled;
}

TEST_F(FormLoad, ASkinPathThatIsAFolderIsNoSkin) {
    // Writing a file beneath x/o.cjs makes that name a folder.
    programFolder.write(QStringLiteral("x/o.cjs/inner"), "a folder where the skin should be");
    const QString skin = programFolder.file(QStringLiteral("x/o.cjs"));
    ASSERT_TRUE(QFileInfo(skin).isDir());
    MainWindow &f = form();
    EXPECT_TRUE(dialogs.shown.empty()); // a folder is no skin: nothing to report
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvalink"));
}

TEST_F(FormLoad, ABrokenHandPointerIsReportedAt104AndStartUpGoesOn) {
    programFolder.write(QStringLiteral("HAND-M.CUR"), "not a cursor at all");
    MainWindow &f = form();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_TRUE(dialogs.messages()[0].text.contains(
        ReportContext::WindowLoad + QStringLiteral("at line 104\r\r")));
    EXPECT_FALSE(f.MousePointer->hasCustomImage());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvalink"));
    // The lists still got their column, so the failed step did not cut start-up short.
    EXPECT_EQ(f.sitesDown->columnCount(), 1);
}

TEST_F(FormLoad, ASkinOrPointerThatIsAFifoIsReportedNotWaitedFor) {
    // Creates the folder x, which mkfifo would not do by itself.
    programFolder.write(QStringLiteral("x/keep"), "");
    for (const char *name : {"x/o.cjs", "HAND-M.CUR"})
        ASSERT_EQ(::mkfifo(programFolder.file(QString::fromUtf8(name)).toUtf8().constData(), 0600), 0);
    MainWindow &f = form(); // would never return if either were opened for reading
    // One message for each FIFO, the skin's first and the pointer's second, so the order of the
    // start-up steps matters here.
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_TRUE(dialogs.messages()[0].text.contains(QStringLiteral("not a plain file")));
    EXPECT_TRUE(dialogs.messages()[1].text.contains(QStringLiteral("at line 104")));
    EXPECT_FALSE(f.MousePointer->hasCustomImage());
}

TEST_F(FormLoad, ControlsStandAtTheirPlacesInTabOrder) {
    MainWindow &f = form();
    // The numbers fit together with a margin of 8: 8 + 520 + 8 = 536 across, and the progress bar
    // ends at 545 + 27 = 572, 8 short of 580.
    EXPECT_EQ(f.size(), QSize(536, 580));
    EXPECT_EQ(f.helpButton->geometry(), QRect(8, 8, 520, 27));
    EXPECT_EQ(f.sitesToCheck->geometry(), QRect(8, 42, 520, 105));
    EXPECT_EQ(f.loadListButton->geometry(), QRect(272, 153, 256, 27));
    EXPECT_EQ(f.startButton->geometry(), QRect(8, 222, 520, 27));
    EXPECT_EQ(f.progressBar->geometry(), QRect(8, 545, 520, 27));
    EXPECT_EQ(f.progressBar->caption(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(f.startButton->text(), QStringLiteral("Start Checking"));
    EXPECT_TRUE(f.sitesToCheck->toolTip().startsWith(QStringLiteral("Drag and drop files here. ")));
    EXPECT_EQ(f.sitesUp->toolTip(), f.sitesDown->toolTip());
    EXPECT_EQ(f.addOneSiteButton->font().pointSizeF(), 11.25);
    EXPECT_TRUE(f.addOneSiteButton->font().bold());
    QWidget *expected[] = {f.sitesToCheck,   f.addOneSiteButton, f.loadListButton, f.clearToCheckButton,
                           f.loadSamplesButton, f.startButton, f.sitesUp,   f.saveUpButton,
                           f.clearUpButton, f.sitesDown,   f.saveDownButton, f.clearDownButton};
    // Compares neighbours only, so the loop stops one short of the end and what follows the last
    // button is left open.
    for (size_t i = 0; i + 1 < std::size(expected); ++i) {
        QWidget *next = expected[i]->nextInFocusChain();
        // Qt's focus chain also holds widgets that Tab passes over; they are skipped to reach the
        // control where the focus really lands.
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i + 1]) << "after control " << i;
    }
}

TEST(AppTitle, LastWordGoesAndMoreWhileLongerThan40) {
    EXPECT_EQ(appTitleFromProductName(QStringLiteral("Orvalink")), QStringLiteral("Orvalink"));
    EXPECT_EQ(appTitleFromProductName(QStringLiteral("Orvalink Pro")), QStringLiteral("Orvalink"));
    const QString longName =
        QStringLiteral("Orvalink The Very Best Site Reachability Checker Of All Time");
    const QString title = appTitleFromProductName(longName);
    EXPECT_LE(title.size(), 40);
    // The 60 characters lose Time (55 left), All (51), Of (48) and Checker (40). Exactly 40 is no
    // longer too long, so Reachability stays.
    EXPECT_EQ(title, QStringLiteral("Orvalink The Very Best Site Reachability"));
}
