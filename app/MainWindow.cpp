/*
 * Lays out a window in which sites are listed, checked and sorted into an up and a down list, and
 * routes its clicks, keys, drops and menu choices to free functions. These take the window as
 * MainWindowControls, whose IsAddingEntries, IsChecking and activeCheck are read here to refuse
 * work or grey out menu items. The result lists share one way of filling their menus, through
 * addResultItems, and both can open the table of changes since the last run. After construction,
 * onLoad adds skin, cursor, title and columns; on closing, onUnload ends the active check before
 * it ends the process.
 */
#include "MainWindow.h"

#include "FirstRun.h"
#include "AppTitle.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "CheckAgain.h"
#include "ChangesSinceLastRun.h"
#include "CheckRun.h"
#include "RunHistory.h"
#include "CursorFile.h"
#include "Failure.h"
#include "PlainFile.h"
#include "SettingsStore.h"
#include "DragReorder.h"
#include "EntryDetails.h"
#include "Hover.h"
#include "RemoveEntries.h"
#include "SaveResults.h"
#include "SaveWithReasons.h"
#include "AddFolder.h"
#include "AddSites.h"
#include "LoadListFile.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QShortcut>

#include <cstdlib>

namespace {
// Fifteen twips make a pixel. Adding 7 first rounds to the nearest for values that are not
// negative, so 2300 becomes 2307 / 15 = 153 and 8040 becomes 536.
constexpr int twips(int value) { return (value + 7) / 15; }

// The four numbers are rounded one by one: (120, 2300, 3840, 405) becomes 8, 153, 256 and 27
// pixels.
QRect twipRect(int left, int top, int width, int height) {
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

const QString ResultTip = QStringLiteral(
    "Double-click item to remove it. Move | line to right and out of window to reveal full names.");
} // namespace

MainWindow::MainWindow(Dialogs &dialogs, QString folder, QWidget *parent) : QWidget(parent) {
    this->dialogs = &dialogs;
    programFolder = std::move(folder);
    // Owned by the unique_ptr members and lent out through MousePointer and fileDialog, which must
    // not be deleted by those who use them.
    pointer_ = std::make_unique<WindowPointer>(*this);
    commonDialog_ = std::make_unique<CommonDialog>(dialogs);
    MousePointer = pointer_.get();
    fileDialog = commonDialog_.get();
    // Ends the process without running destructors or exit handlers, so no tidying can be left to
    // them. It is a replaceable function, and onUnload calls whatever is stored here.
    endProgram = [] { std::_Exit(0); };
    buildControls();
    wireHandlers();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
    setWindowTitle(QStringLiteral("MainWindow"));
    // Fixed, since the controls sit at set positions and no layout would move them if the window
    // grew.
    setFixedSize(twips(8040), twips(8700));
    setFont(arialBold(9));
    // Lets mouseMoveEvent run with no button held; by default Qt sends moves only during a press.
    setMouseTracking(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    // The window is the parent of the widgets made by these two helpers, so Qt deletes them with
    // it and the member pointers own nothing.
    auto list = [this](const QRect &rect, const QString &tip) {
        auto *view = new ListView(this);
        view->setGeometry(rect);
        view->setFont(arialBold(9));
        view->setToolTip(tip);
        return view;
    };
    auto button = [this](const QString &caption, const QRect &rect) {
        auto *b = new PushButton(caption, this);
        b->setGeometry(rect);
        b->setFont(arialBold(11.25));
        return b;
    };

    // Created in tab order.
    sitesToCheck = list(twipRect(120, 630, 7800, 1575),
                     QStringLiteral("Drag and drop files here. ") + ResultTip);
    addOneSiteButton = button(QStringLiteral("Add One Site"), twipRect(120, 2300, 3840, 405));
    loadListButton =
        button(QStringLiteral("Load List From Text File"), twipRect(4080, 2300, 3840, 405));
    clearToCheckButton = button(QStringLiteral("Clear List"), twipRect(120, 2810, 3840, 405));
    loadSamplesButton =
        button(QStringLiteral("Load Sample/Example Data"), twipRect(4080, 2810, 3840, 405));
    startButton = button(QStringLiteral("Start Checking"), twipRect(120, 3330, 7800, 405));
    sitesUp = list(twipRect(120, 3840, 7800, 1575), ResultTip);
    saveUpButton = button(QStringLiteral("Save Results"), twipRect(120, 5505, 3840, 405));
    clearUpButton = button(QStringLiteral("Clear List"), twipRect(4080, 5505, 3840, 405));
    sitesDown = list(twipRect(120, 6000, 7800, 1575), ResultTip);
    saveDownButton = button(QStringLiteral("Save Results"), twipRect(120, 7665, 3840, 405));
    clearDownButton = button(QStringLiteral("Clear List"), twipRect(4080, 7665, 3840, 405));
    progressBar = new ProgressBar(this);
    progressBar->setGeometry(twipRect(120, 8175, 7800, 405));
    progressBar->setCaption(QStringLiteral("Progress Bar"));
    // Drawn above the rest but created after it, which puts Help at the end of the tab order.
    helpButton = button(QStringLiteral("Help"), twipRect(120, 120, 7800, 405));
    // Object names let a style sheet address one control, as in #sitesUp, and let findChild look
    // it up.
    sitesToCheck->setObjectName(QStringLiteral("sitesToCheck"));
    sitesUp->setObjectName(QStringLiteral("sitesUp"));
    sitesDown->setObjectName(QStringLiteral("sitesDown"));
    progressBar->setObjectName(QStringLiteral("progressBar"));
    sitesToCheck->openMenuOnRightClick();
    sitesUp->offerCopyMenu(false);
    sitesDown->offerCopyMenu(true);
}

void MainWindow::wireHandlers() {
    // Refers to the window itself, so the closures below may capture it by reference and run long
    // after this method has returned. What is local to the method or a loop, such as view or
    // results, has to be captured by value.
    MainWindowControls &form = *this;
    // While a long paste or drop is being added, the buttons refuse work (Help aside).
    auto onClick = [this, &form](PushButton *b, auto handler) {
        connect(b, &QPushButton::clicked, this, [this, &form, b, handler] {
            if (!form.IsAddingEntries || b == helpButton)
                handler();
        });
    };
    onClick(addOneSiteButton, [&form] { addOneSite(form); });
    onClick(loadSamplesButton, [&form] { loadSampleData(form); });
    onClick(loadListButton, [&form] { loadListFromTextFile(form); });
    onClick(startButton, [&form] { startChecking(form); });
    onClick(saveUpButton, [&form] { saveSitesUp(form); });
    onClick(saveDownButton, [&form] { saveSitesDown(form); });
    onClick(clearToCheckButton, [&form] { clearSitesToCheck(form); });
    onClick(clearUpButton, [&form] { clearSitesUp(form); });
    onClick(clearDownButton, [&form] { clearSitesDown(form); });
    onClick(helpButton, [&form] { showHelp(form); });

    for (PushButton *b : {saveDownButton, clearDownButton, loadListButton, startButton, addOneSiteButton,
                          saveUpButton, loadSamplesButton, helpButton, clearUpButton, clearToCheckButton})
        connect(b, &PushButton::mouseMoved, this, [&form] { HoverOn(form); });

    for (ListView *view : {sitesToCheck, sitesUp, sitesDown}) {
        connect(view, &ListView::doubleClicked, this,
                [&form, view] { removeOnDoubleClick(form, *view); });
        // The list to check is left out because its moves go to sitesToCheckMouseMove instead, and
        // its keys are not passed to removeOnKey.
        if (view != sitesToCheck) {
            connect(view, &ListView::mouseMoved, this, [&form] { HoverOff(form); });
            connect(view, &ListView::keyDown, this, [&form, view](int key, Qt::KeyboardModifiers) {
                removeOnKey(form, *view, key);
            });
        }
    }
    connect(sitesToCheck, &ListView::mousePressed, this, [&form] { sitesToCheckMouseDown(form); });
    connect(sitesToCheck, &ListView::itemClicked, this, [&form] { sitesToCheckItemClick(form); });
    connect(sitesToCheck, &ListView::mouseMoved, this,
            [&form](Qt::MouseButtons, QPoint pos, QPoint screen) {
                sitesToCheckMouseMove(form, pos, screen.y());
            });
    connect(sitesToCheck, &ListView::mouseReleased, this, [&form] { sitesToCheckMouseUp(form); });
    // Dropped files are turned away here while entries are being added. Pastes and dropped links
    // or text go on to their functions without that test.
    connect(sitesToCheck, &ListView::filesDropped, this,
            [&form](const QStringList &paths) {
                if (!form.IsAddingEntries)
                    addDroppedFiles(form, paths);
            });
    connect(sitesToCheck, &ListView::pasteRequested, this, [&form] { PasteSites(form); });
    sitesToCheck->takeDroppedText();
    connect(sitesToCheck, &ListView::entriesDropped, this,
            [&form](const QStringList &links) { AddEntries(form, links); });
    connect(sitesToCheck, &ListView::textDropped, this,
            [&form](const QString &text) { AddLines(form, text); });
    // A menu ends the press that began it: no later move reorders entries.
    connect(sitesToCheck, &ListView::menuOpening, this, [&form] { form.IsListMouseDown = false; });
    sitesToCheck->offerMenuItems([this, &form](QMenu &menu, int) {
        menu.addAction(QStringLiteral("Paste"), this, [&form] { PasteSites(form); });
        QAction *stop =
            menu.addAction(QStringLiteral("Stop Checking"), this, [&form] { StopChecking(form); });
        // Needs more than IsChecking: the run must be collecting or have a process with a pid
        // above zero, or the item is greyed out.
        stop->setEnabled(form.IsChecking &&
                         (form.activeCheck.collecting || form.activeCheck.pid > 0));
        menu.addSeparator();
        QAction *keep = menu.addAction(QStringLiteral("Keep Run History"));
        keep->setCheckable(true);
        // Set before toggled is connected, so ticking the item to show the stored state does not
        // write the setting back.
        keep->setChecked(keepRunHistory());
        connect(keep, &QAction::toggled, this, [&form](bool on) {
            // The closure runs after wireHandlers has returned, so it sets up a trap of its own.
            ErrorTrap trap(*form.dialogs, ReportContext::KeepRunHistory);
            trap.run(100, [&] { setKeepRunHistory(on); });
        });
    });
    // Gives the positions 1 to count, as a ListView counts from 1. It is called when a check is
    // asked for, so entries added or removed since the menu opened are taken into account.
    auto everyDownEntry = [this] {
        QList<int> all;
        for (int i = 1; i <= sitesDown->count(); ++i)
            all << i;
        return all;
    };
    for (ListView *results : {sitesUp, sitesDown}) {
        results->offerMenuItems([this, &form, results, everyDownEntry](QMenu &menu, int position) {
            if (results->count() > 0)
                addResultItems(menu, *results, position, everyDownEntry);
            // What the run history says changed, whatever the lists hold now.
            menu.addSeparator();
            QAction *changes = menu.addAction(QStringLiteral("Changes Since Last Run\u2026"), this,
                                              [&form] { ShowChangesSinceLastRun(form); });
            changes->setEnabled(!form.IsChecking);
        });
        auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), results);
        // The same keys serve both lists, so the shortcut answers only in the list with the focus;
        // two window-wide ones would be ambiguous to Qt and neither would be activated.
        save->setContext(Qt::WidgetShortcut);
        connect(save, &QShortcut::activated, this, [&form, results] { SaveWithReasons(form, *results); });
    }
    // Each header also counts what changed since the last run, over both lists.
    auto withChanges = [this](QString summary) {
        const QString changes = changeSummary(*sitesUp, *sitesDown);
        return summary.isEmpty() || changes.isEmpty() ? summary + changes
                                                      : summary + u'\n' + changes;
    };
    // Entries are bold already: a site that came back or went down since the last run is told
    // apart by colour too.
    sitesUp->setBoldColor(QColor(0x1e, 0x7b, 0x34));
    sitesDown->setBoldColor(QColor(0xb3, 0x26, 0x1e));
    // The summaries are worked out when the tip function is called, so they follow the entries as
    // these change.
    sitesUp->setHeaderTip([this, withChanges] { return withChanges(upMarkSummary(*sitesUp)); });
    sitesDown->setHeaderTip(
        [this, withChanges] { return withChanges(downClassSummary(*sitesDown)); });
    constexpr int F5 = 116; // the key code of F5
    // Stands beside the removeOnKey connection made in the loop above. Both receive each key
    // pressed in this list, removeOnKey first.
    connect(sitesDown, &ListView::keyDown, this, [&form, everyDownEntry](int key, Qt::KeyboardModifiers) {
        if (key == F5)
            CheckAgain(form, everyDownEntry());
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Lets Escape stop a run from any control in the window; whether one is under way is not
    // tested here.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [&form] { StopChecking(form); });
}

// The items of a result list's menu that act on its entries: Check Again (Site/s Down), Remove
// Marked (Site/s Up), and the reasons.
void MainWindow::addResultItems(QMenu &menu, ListView &results, int position,
                                const std::function<QList<int>()> &everyDownEntry) {
    MainWindowControls &form = *this;
    // The lists are told apart by address, since the menus of both are filled through this method.
    if (&results == sitesDown) {
        // everyDownEntry is copied into the action because the parameter may be gone when the item
        // is chosen. The form and results captured by reference are the window and its list, which
        // do not end with this call.
        menu.addAction(QStringLiteral("Check Again"), this,
                       [&form, everyDownEntry] { CheckAgain(form, everyDownEntry()); });
        if (position > 0) {
            // A persistent index follows its entry when rows above it come or go, where a plain
            // number would point at another site. When the item is chosen it is turned back into a
            // position, and 0 means no check is started.
            const QPersistentModelIndex entry = sitesDown->entryRef(position);
            menu.addAction(QStringLiteral("Check This Site Again"), this, [this, &form, entry] {
                if (const int at = sitesDown->positionOf(entry))
                    CheckAgain(form, {at});
            });
        }
    }
    if (&results == sitesUp)
        addRemoveMarkedMenu(menu);
    menu.addAction(QStringLiteral("Copy with reasons"), this,
                   [&form, &results] { CopyWithReasons(form, results); });
    menu.addAction(QStringLiteral("Save with reasons\u2026"), this,
                   [&form, &results] { SaveWithReasons(form, results); });
}

// "Remove Marked" in Site/s Up: a kind of mark, or all of them, each with how many entries have
// it; refused while the program is busy.
void MainWindow::addRemoveMarkedMenu(QMenu &menu) {
    MainWindowControls &form = *this;
    QMenu *marked = menu.addMenu(QStringLiteral("Remove Marked"));
    QStringList kinds = markKinds();
    // An empty kind means every mark at once; being last, it lands below the separator.
    kinds << QString();
    for (const QString &kind : kinds) {
        QString label = kind.isEmpty() ? QStringLiteral("All marked") : kind;
        // Indexing is valid because a label is never empty here: an empty kind has become "All
        // marked". With 2 such entries the item reads "All marked (2)".
        label[0] = label[0].toUpper();
        const int count = markedCount(*sitesUp, kind);
        if (kind.isEmpty())
            marked->addSeparator();
        QAction *action = marked->addAction(QStringLiteral("%1 (%2)").arg(label).arg(count), this,
                                            [&form, kind] { RemoveMarked(form, kind); });
        action->setEnabled(count > 0);
    }
    // Greys out the submenu as a whole, whatever its single items allow.
    marked->setEnabled(MousePointer->value() != WindowPointer::Hourglass && !IsAddingEntries);
}

void ApplySkin(MainWindow &form) {
    const QString skin = form.programFolder + QStringLiteral("/x/o.cjs");
    const QFileInfo info(skin);
    // A path that is absent or is a directory leaves the white background and plain look from
    // buildControls.
    if (!info.exists() || info.isDir() || info.fileName().startsWith(u'.'))
        return;
    QPalette face = form.palette();
    // Takes the place of the white background before the sheet is read, and so stays in force if
    // the read below throws.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    form.setPalette(face);
    QString why;
    // Reading is capped at 16 MiB. Once the file is known to exist, failing to read it is raised
    // with the reason in why, not passed over.
    const std::optional<QByteArray> sheet = readPlainFile(skin, 16 * 1024 * 1024, &why);
    if (!sheet)
        throw Failure(QStringLiteral("Cannot read the skin file '%1': %2").arg(skin, why));
    form.setStyleSheet(QString::fromUtf8(*sheet));
}

void SetAppTitle(MainWindowControls &form) { form.appTitle = appTitleFromProductName(ProductName); }

void MainWindow::onLoad() {
    ErrorTrap trap(*dialogs, ReportContext::WindowLoad);
    const QString hand = programFolder + QStringLiteral("/HAND-M.CUR");
    trap.run(100, [&] { ApplySkin(*this); });
    if (trap.test(102, [&] { return PathExists(hand); }))
        trap.run(104, [&] {
            auto cursor = loadCursorFile(hand);
            // A cursor file that is there but does not load raises a failure; with no such file,
            // this step is not reached.
            if (!cursor)
                throw Failure(QStringLiteral("Invalid picture: '%1'").arg(hand), 481);
            MousePointer->setCustomImage(std::move(cursor));
        });
    // Tests for an empty value, which a missing setting also gives through the default. The files
    // are thus recorded once, unless none were found: that saves an empty record, and the next
    // start tries again.
    if (trap.test(108, [&] {
            return getSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                              QStringLiteral("Snapshot"), QString())
                .isEmpty();
        }))
        trap.run(108, [&] { RecordSampleFiles(programFolder); });
    trap.run(128, [&] {
        setWindowTitle(ProductName);
        setWindowIcon(QIcon(QStringLiteral(":/orvalink/orvalink-256.png")));
        SetAppTitle(*this);
    });
    // Columns are numbered from 1 and have to be added before their width is set. At 7300 twips
    // the column is a little narrower than its list, which is 7800.
    trap.run(130, [&] { sitesToCheck->addColumn(QStringLiteral("Site/s To Check")); });
    trap.run(132, [&] { sitesToCheck->setColumnWidthTwips(1, 7300); });
    trap.run(134, [&] { sitesUp->addColumn(QStringLiteral("Site/s Up")); });
    trap.run(136, [&] { sitesUp->setColumnWidthTwips(1, 7300); });
    trap.run(138, [&] { sitesDown->addColumn(QStringLiteral("Site/s Down")); });
    trap.run(140, [&] { sitesDown->setColumnWidthTwips(1, 7300); });
}

void MainWindow::onUnload() {
    // A run under way leaves neither a checker nor its folder behind.
    endActiveCheck(*this);
    // Comes after endActiveCheck because, unless endProgram was replaced, nothing after this call
    // runs.
    endProgram();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    onUnload();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event) {
    // Reached when the pointer is over the window's own surface, which is how a hover ends after
    // leaving a button for the gap beside it.
    HoverOff(*this);
    QWidget::mouseMoveEvent(event);
}
