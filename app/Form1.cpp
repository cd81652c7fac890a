/*
 * Builds a fixed-size window with three lists, ten buttons and a progress bar, and connects their
 * signals to free functions that do the work. Those functions take the window as a Form1Controls,
 * and the state they share through it, such as IsAddingEntries, IsChecking and activeCheck,
 * decides here what is refused or greyed out. The constructor creates the controls before
 * connecting them. Form_Load, a separate call, then adds the skin, the cursor, the sample record,
 * the title and the list columns. Closing the window ends the active check and then the process.
 */
#include "Form1.h"

#include "FirstRun.h"
#include "AppTitle.h"
#include "ErrorTrap.h"
#include "MainRoutines.h"
#include "CheckAgain.h"
#include "CheckRun.h"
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
#include "FileToListview1.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QShortcut>

#include <cstdlib>

namespace {
// Converts twips to pixels at 15 to the pixel, rounded to the nearest for values from zero up:
// 2810 gives 2817 / 15 = 187, and 8 gives 1 where 7 gives 0.
constexpr int twips(int value) { return (value + 7) / 15; }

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

Form1::Form1(Dialogs &dialogs, QString folder, QWidget *parent) : QWidget(parent) {
    this->dialogs = &dialogs;
    programFolder = std::move(folder);
    // The unique_ptr members own the two helpers; MousePointer and CommonDialog1 are plain
    // pointers to the same objects, for functions that know the window as Form1Controls.
    pointer_ = std::make_unique<WindowPointer>(*this);
    commonDialog_ = std::make_unique<CommonDialog>(dialogs);
    MousePointer = pointer_.get();
    CommonDialog1 = commonDialog_.get();
    // std::_Exit runs no destructors and no exit handlers, so whatever must be tidied up has to be
    // done before this is called.
    endProgram = [] { std::_Exit(0); };
    buildControls();
    wireHandlers();
}

Form1::~Form1() = default;

void Form1::buildControls() {
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(twips(8040), twips(8700));
    setFont(arialBold(9));
    // Without tracking, Qt reports mouse moves only while a button is held, and mouseMoveEvent
    // would not call HoverOff as the pointer merely passes over the bare window.
    setMouseTracking(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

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
    ListView1 = list(twipRect(120, 630, 7800, 1575),
                     QStringLiteral("Drag and drop files here. ") + ResultTip);
    PushButton5 = button(QStringLiteral("Add One Site"), twipRect(120, 2300, 3840, 405));
    PushButton3 =
        button(QStringLiteral("Load List From Text File"), twipRect(4080, 2300, 3840, 405));
    PushButton11 = button(QStringLiteral("Clear List"), twipRect(120, 2810, 3840, 405));
    PushButton7 =
        button(QStringLiteral("Load Sample/Example Data"), twipRect(4080, 2810, 3840, 405));
    PushButton4 = button(QStringLiteral("Start Checking"), twipRect(120, 3330, 7800, 405));
    ListView2 = list(twipRect(120, 3840, 7800, 1575), ResultTip);
    PushButton6 = button(QStringLiteral("Save Results"), twipRect(120, 5505, 3840, 405));
    PushButton9 = button(QStringLiteral("Clear List"), twipRect(4080, 5505, 3840, 405));
    ListView3 = list(twipRect(120, 6000, 7800, 1575), ResultTip);
    PushButton1 = button(QStringLiteral("Save Results"), twipRect(120, 7665, 3840, 405));
    PushButton2 = button(QStringLiteral("Clear List"), twipRect(4080, 7665, 3840, 405));
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setGeometry(twipRect(120, 8175, 7800, 405));
    ProgressBar1->setCaption(QStringLiteral("Progress Bar"));
    // Stands at the top of the window but is created last, so Tab reaches it after the other
    // controls.
    PushButton8 = button(QStringLiteral("Help"), twipRect(120, 120, 7800, 405));
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView2->setObjectName(QStringLiteral("ListView2"));
    ListView3->setObjectName(QStringLiteral("ListView3"));
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ListView1->openMenuOnRightClick();
    ListView2->offerCopyMenu(false);
    ListView3->offerCopyMenu(true);
}

void Form1::wireHandlers() {
    // A reference to this window, so closures that capture it by reference stay valid after this
    // method returns. Locals such as b, view, results and everyDownEntry end with the method or
    // the loop, and are therefore captured by value.
    Form1Controls &form = *this;
    // While a long paste or drop is being added, the buttons refuse work (Help aside).
    auto onClick = [this, &form](PushButton *b, auto handler) {
        connect(b, &QPushButton::clicked, this, [this, &form, b, handler] {
            if (!form.IsAddingEntries || b == PushButton8)
                handler();
        });
    };
    onClick(PushButton5, [&form] { PushButton5_Click(form); });
    onClick(PushButton7, [&form] { PushButton7_Click(form); });
    onClick(PushButton3, [&form] { PushButton3_Click(form); });
    onClick(PushButton4, [&form] { PushButton4_Click(form); });
    onClick(PushButton6, [&form] { PushButton6_Click(form); });
    onClick(PushButton1, [&form] { PushButton1_Click(form); });
    onClick(PushButton11, [&form] { PushButton11_Click(form); });
    onClick(PushButton9, [&form] { PushButton9_Click(form); });
    onClick(PushButton2, [&form] { PushButton2_Click(form); });
    onClick(PushButton8, [&form] { PushButton8_Click(form); });

    for (PushButton *b : {PushButton1, PushButton2, PushButton3, PushButton4, PushButton5,
                          PushButton6, PushButton7, PushButton8, PushButton9, PushButton11})
        connect(b, &PushButton::mouseMoved, this, [&form] { HoverOn(form); });

    for (ListView *view : {ListView1, ListView2, ListView3}) {
        connect(view, &ListView::doubleClicked, this,
                [&form, view] { ListView_DblClick(form, *view); });
        // ListView1 is left out: its moves go to ListView1_MouseMove, connected below, and its
        // keys are not passed to ListView_KeyDown.
        if (view != ListView1) {
            connect(view, &ListView::mouseMoved, this, [&form] { HoverOff(form); });
            connect(view, &ListView::keyDown, this, [&form, view](int key, Qt::KeyboardModifiers) {
                ListView_KeyDown(form, *view, key);
            });
        }
    }
    connect(ListView1, &ListView::mousePressed, this, [&form] { ListView1_MouseDown(form); });
    connect(ListView1, &ListView::itemClicked, this, [&form] { ListView1_ItemClick(form); });
    connect(ListView1, &ListView::mouseMoved, this,
            [&form](Qt::MouseButtons, QPoint pos, QPoint screen) {
                ListView1_MouseMove(form, pos, screen.y());
            });
    connect(ListView1, &ListView::mouseReleased, this, [&form] { ListView1_MouseUp(form); });
    connect(ListView1, &ListView::filesDropped, this,
            [&form](const QStringList &paths) {
                if (!form.IsAddingEntries)
                    ListView1_OLEDragDrop(form, paths);
            });
    connect(ListView1, &ListView::pasteRequested, this, [&form] { PasteSites(form); });
    ListView1->takeDroppedText();
    connect(ListView1, &ListView::entriesDropped, this,
            [&form](const QStringList &links) { AddEntries(form, links); });
    connect(ListView1, &ListView::textDropped, this,
            [&form](const QString &text) { AddLines(form, text); });
    // A menu ends the press that began it: no later move reorders entries.
    connect(ListView1, &ListView::menuOpening, this, [&form] { form.IsListMouseDown = false; });
    ListView1->offerMenuItems([this, &form](QMenu &menu, int) {
        menu.addAction(QStringLiteral("Paste"), this, [&form] { PasteSites(form); });
        QAction *stop =
            menu.addAction(QStringLiteral("Stop Checking"), this, [&form] { StopChecking(form); });
        // IsChecking alone is not enough: the run must also be collecting or have a process, shown
        // by a pid above zero.
        stop->setEnabled(form.IsChecking &&
                         (form.activeCheck.collecting || form.activeCheck.pid > 0));
    });
    // Positions in a ListView start at 1. The list is made anew at each call, so it matches what
    // ListView3 holds when the command is chosen: three entries give 1, 2, 3, and none gives an
    // empty list.
    auto everyDownEntry = [this] {
        QList<int> all;
        for (int i = 1; i <= ListView3->count(); ++i)
            all << i;
        return all;
    };
    for (ListView *results : {ListView2, ListView3}) {
        results->offerMenuItems([this, &form, results, everyDownEntry](QMenu &menu, int position) {
            if (results->count() == 0)
                return;
            if (results == ListView3) {
                menu.addAction(QStringLiteral("Check Again"), this,
                               [&form, everyDownEntry] { CheckAgain(form, everyDownEntry()); });
                if (position > 0) {
                    // Keeps hold of the entry and not its number, as the list may change before
                    // the item is chosen. If an entry above it goes, position 3 is found again as
                    // 2; a position of 0 means there is nothing to check.
                    const QPersistentModelIndex entry = ListView3->entryRef(position);
                    menu.addAction(QStringLiteral("Check This Site Again"), this, [this, &form, entry] {
                        if (const int at = ListView3->positionOf(entry))
                            CheckAgain(form, {at});
                    });
                }
            }
            if (results == ListView2)
                addRemoveMarkedMenu(menu);
            menu.addAction(QStringLiteral("Copy with reasons"), this,
                           [&form, results] { CopyWithReasons(form, *results); });
            menu.addAction(QStringLiteral("Save with reasons\u2026"), this,
                           [&form, results] { SaveWithReasons(form, *results); });
        });
        auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), results);
        // Limits the shortcut to the list that has the focus. Both lists use the same keys, and
        // with a window-wide context Qt would find them ambiguous and activate neither.
        save->setContext(Qt::WidgetShortcut);
        connect(save, &QShortcut::activated, this, [&form, results] { SaveWithReasons(form, *results); });
    }
    // The tips are given as functions, so the summary comes from the entries present when it is
    // asked for, not from the lists as they are now, still empty.
    ListView2->setHeaderTip([this] { return upMarkSummary(*ListView2); });
    ListView3->setHeaderTip([this] { return downClassSummary(*ListView3); });
    constexpr int F5 = 116; // the key code of F5
    // A second connection to the same signal: a key in ListView3 goes to ListView_KeyDown first
    // and then here, as Qt calls slots in the order they were connected.
    connect(ListView3, &ListView::keyDown, this, [&form, everyDownEntry](int key, Qt::KeyboardModifiers) {
        if (key == F5)
            CheckAgain(form, everyDownEntry());
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works whichever control in the window has the focus. StopChecking is called whether or not a
    // run is under way.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [&form] { StopChecking(form); });
}

// "Remove Marked" in Site/s Up: a kind of mark, or all of them, each with how many entries have
// it; refused while the program is busy.
void Form1::addRemoveMarkedMenu(QMenu &menu) {
    Form1Controls &form = *this;
    QMenu *marked = menu.addMenu(QStringLiteral("Remove Marked"));
    QStringList kinds = markKinds();
    // The empty string stands for all marks together and comes last, after a separator.
    kinds << QString();
    for (const QString &kind : kinds) {
        QString label = kind.isEmpty() ? QStringLiteral("All marked") : kind;
        // There is a first character in both cases, since an empty kind has just been replaced by
        // a label. A kind "parked" with 3 entries reads "Parked (3)".
        label[0] = label[0].toUpper();
        const int count = markedCount(*ListView2, kind);
        if (kind.isEmpty())
            marked->addSeparator();
        QAction *action = marked->addAction(QStringLiteral("%1 (%2)").arg(label).arg(count), this,
                                            [&form, kind] { RemoveMarked(form, kind); });
        action->setEnabled(count > 0);
    }
    marked->setEnabled(MousePointer->value() != WindowPointer::Hourglass && !IsAddingEntries);
}

void ApplySkin(Form1 &form) {
    const QString skin = form.programFolder + QStringLiteral("/x/o.cjs");
    const QFileInfo info(skin);
    if (!info.exists() || info.isDir() || info.fileName().startsWith(u'.'))
        return;
    QPalette face = form.palette();
    // With a skin, the background takes the button colour in place of the white set by
    // buildControls. This happens before the file is read, so it holds even if reading fails.
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    form.setPalette(face);
    QString why;
    // The limit is 16 MiB. An absent file just means no skin, but one that is there and cannot be
    // read is a failure.
    const std::optional<QByteArray> sheet = readPlainFile(skin, 16 * 1024 * 1024, &why);
    if (!sheet)
        throw Failure(QStringLiteral("Cannot read the skin file '%1': %2").arg(skin, why));
    form.setStyleSheet(QString::fromUtf8(*sheet));
}

void SetAppTitle(Form1Controls &form) { form.appTitle = appTitleFromProductName(ProductName); }

void Form1::Form_Load() {
    ErrorTrap trap(*dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.Form_Load "));
    const QString hand = programFolder + QStringLiteral("/HAND-M.CUR");
    trap.run(100, [&] { ApplySkin(*this); });
    if (trap.test(102, [&] { return PathExists(hand); }))
        trap.run(104, [&] {
            auto cursor = loadCursorFile(hand);
            if (!cursor)
                throw Failure(QStringLiteral("Invalid picture: '%1'").arg(hand), 481);
            MousePointer->setCustomImage(std::move(cursor));
        });
    // The empty default makes a setting never saved and one saved empty look alike, so a start
    // that found no sample files records again at the next one.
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
    // Adding the column comes before setting its width, as there is no column 1 until then; the
    // other two lists follow the same order.
    trap.run(130, [&] { ListView1->addColumn(QStringLiteral("Site/s To Check")); });
    trap.run(132, [&] { ListView1->setColumnWidthTwips(1, 7300); });
    trap.run(134, [&] { ListView2->addColumn(QStringLiteral("Site/s Up")); });
    trap.run(136, [&] { ListView2->setColumnWidthTwips(1, 7300); });
    trap.run(138, [&] { ListView3->addColumn(QStringLiteral("Site/s Down")); });
    trap.run(140, [&] { ListView3->setColumnWidthTwips(1, 7300); });
}

void Form1::Form_Unload() {
    // A run under way leaves neither a checker nor its folder behind.
    endActiveCheck(*this);
    // Has to come last: the default endProgram never returns.
    endProgram();
}

void Form1::closeEvent(QCloseEvent *event) {
    event->accept();
    Form_Unload();
}

void Form1::mouseMoveEvent(QMouseEvent *event) {
    HoverOff(*this);
    QWidget::mouseMoveEvent(event);
}
