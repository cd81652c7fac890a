/*
 * Shows a ListModel as a list whose entries are counted from 1. Methods that take a position
 * mostly check it first, raising Failure when it is out of range, and then pass position - 1 to
 * the model. Lookups such as selectedPosition, hitTest and positionOf answer 0 for no entry. Where
 * a model index is needed for an entry, flush() runs first, since the model gives no valid index
 * for a row it has not announced.
 */
#include "ListView.h"

#include "CountingHeader.h"

#include "Failure.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>

#include <utility>

ListView::ListView(QWidget *parent) : QTreeView(parent) {
    // setHeaderTip and headerTip cast the header to CountingHeader without a check, so no other
    // kind of header may take its place.
    setHeader(new CountingHeader([this] { return count(); }, this));
    setModel(&model_);
    // The count is painted in the header, so the header must be repainted when rows come or go.
    // removeWhere and clear reset the model instead, which the connection below covers.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&model_, signal, this, [this] { header()->viewport()->update(); });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { header()->viewport()->update(); });
    setRootIsDecorated(false);
    // Spares the view from measuring each row, which matters for very long lists.
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(false);
    setAutoScroll(false); // the list scrolls only where the handlers say
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    header()->setStretchLastSection(false);
    // Without a skin, muted entries take the colour of placeholder text.
    model_.setMutedColor(palette().color(QPalette::PlaceholderText));
    model_.setBaseFont(font());
}

void ListView::checkPosition(int position) const {
    // On an empty list every position fails.
    if (position < 1 || position > count())
        throw Failure(QStringLiteral("Index out of bounds"), 35600);
}

QString ListView::text(int position) const {
    checkPosition(position);
    return model_.text(position - 1);
}

void ListView::setText(int position, const QString &text) {
    checkPosition(position);
    // Column 1 is the entry's own text; sub-items start at 2.
    model_.setCell(position - 1, 1, text);
}

void ListView::setTip(int position, const QString &tip) {
    checkPosition(position);
    model_.setTip(position - 1, tip);
}

QStringList ListView::details(int position) const {
    checkPosition(position);
    return model_.details(position - 1);
}

void ListView::setDetails(int position, QStringList details) {
    checkPosition(position);
    model_.setDetails(position - 1, std::move(details));
}

bool ListView::muted(int position) const {
    checkPosition(position);
    return model_.muted(position - 1);
}

void ListView::setMuted(int position, bool muted) {
    checkPosition(position);
    model_.setMuted(position - 1, muted);
}

bool ListView::bold(int position) const {
    checkPosition(position);
    return model_.bold(position - 1);
}

void ListView::setBold(int position, bool bold) {
    checkPosition(position);
    model_.setBold(position - 1, bold);
}

void ListView::changeEvent(QEvent *event) {
    // The model builds the muted and bold fonts from its own copy, which would otherwise keep the
    // old family and size.
    if (event->type() == QEvent::FontChange)
        model_.setBaseFont(font());
    QTreeView::changeEvent(event);
}

void ListView::setBoldColor(const QColor &color) {
    model_.setBoldColor(color);
    // The model stores the colour without a signal, so rows already on screen need this repaint.
    viewport()->update();
}

void ListView::setMutedColor(const QColor &color) {
    model_.setMutedColor(color);
    viewport()->update();
}

int ListView::removeWhere(const std::function<bool(int position)> &remove) {
    // The callback gets positions as they were before any removal: row 0 is position 1.
    return model_.removeWhere([&](int row) { return remove(row + 1); });
}

void ListView::setHeaderTip(std::function<QString()> tipText) {
    static_cast<CountingHeader *>(header())->setTipText(std::move(tipText));
}

QString ListView::headerTip() const {
    return static_cast<const CountingHeader *>(header())->tipText();
}

QString ListView::subItem(int position, int column) const {
    checkPosition(position);
    return model_.cell(position - 1, column);
}

void ListView::setSubItem(int position, int column, const QString &value) {
    checkPosition(position);
    model_.setCell(position - 1, column, value);
}

void ListView::add(const QString &text, const QString &tip) { model_.append(text, tip); }

QString ListView::tip(int position) const {
    checkPosition(position);
    return model_.tip(position - 1);
}

// Builds the menu without showing it, and gives null when it would have no items. A position
// outside the list counts as empty space.
std::unique_ptr<QMenu> ListView::contextMenuFor(int position) {
    const bool onEntry = position >= 1 && position <= count();
    auto menu = std::make_unique<QMenu>(this);
    if (copyMenu_ && onEntry) {
        // The action holds a copy of the text, so it does not depend on the entry when it is
        // triggered.
        const QString text = this->text(position);
        menu->addAction(QStringLiteral("Copy"), this,
                        [text] { QGuiApplication::clipboard()->setText(text); });
        const QString reason = tip(position);
        // Needs both mode 2 and a tip on the entry.
        if (copyMenu_ == 2 && !reason.isEmpty())
            menu->addAction(QStringLiteral("Copy reason"), this,
                            [reason] { QGuiApplication::clipboard()->setText(reason); });
    }
    // Called off the entries too, with 0, so the callback can offer items that concern the whole
    // list.
    if (menuItems_)
        menuItems_(*menu, onEntry ? position : 0);
    if (menu->actions().isEmpty())
        return nullptr;
    return menu;
}

bool ListView::showMenu(int position, const QPoint &globalPos) {
    // Sent before the menu is built, so that directly connected handlers can still affect its
    // items. It is sent even when no menu follows.
    emit menuOpening();
    std::unique_ptr<QMenu> menu = contextMenuFor(position);
    if (!menu)
        return false;
    // Selected only once there is a menu to show; a click that opens none leaves the selection
    // alone.
    if (position > 0)
        select(position);
    // Blocks until the menu closes; the menu is destroyed on return.
    menu->exec(globalPos);
    return true;
}

QPoint ListView::keyboardMenuPoint() const {
    const int position = selectedPosition();
    // The menu opens under the selected entry's first cell, or at the viewport's top left corner
    // when there is no valid rectangle.
    const QRect rect = position > 0 ? visualRect(model_.index(position - 1, 0)) : QRect();
    return viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
}

void ListView::contextMenuEvent(QContextMenuEvent *event) {
    if (menuOnRightClick_ && event->reason() != QContextMenuEvent::Keyboard) {
        event->accept(); // the right button's release decides (see viewportEvent)
        return;
    }
    // From the keyboard the selected entry counts, not the place of the pointer.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (showMenu(selectedPosition(), keyboardMenuPoint()))
            event->accept();
        else
            event->ignore();
        return;
    }
    // viewport coordinates, as the view gets them
    if (showMenu(hitTest(event->pos()), event->globalPos()))
        event->accept();
    else
        event->ignore();
}

void ListView::remove(int position) {
    checkPosition(position);
    model_.remove(position - 1);
}

void ListView::clear() { model_.clear(); }

QString ListView::columnHeader(int column) const {
    if (column < 1 || column > columnCount())
        throw Failure(QStringLiteral("Index out of bounds"), 35600);
    return model_.headers()[column - 1];
}

void ListView::addColumn(const QString &header) { model_.addColumn(header); }

void ListView::setColumnWidthTwips(int column, int twips) {
    if (column < 1 || column > columnCount())
        throw Failure(QStringLiteral("Index out of bounds"), 35600);
    // 15 twips make a pixel, and adding 7 rounds to the nearest: 1000 twips give 1007 / 15 = 67
    // pixels.
    setColumnWidth(column - 1, (twips + 7) / 15);
}

// The reference follows its entry while others are inserted or removed. Removing the entry, or a
// model reset by clear or removeWhere, makes it invalid, and positionOf then answers 0.
QPersistentModelIndex ListView::entryRef(int position) {
    checkPosition(position);
    flush();
    return QPersistentModelIndex(model_.index(position - 1, 0));
}

int ListView::positionOf(const QPersistentModelIndex &ref) const {
    // A reference into another list's model also gives 0, not a position that means nothing here.
    return ref.isValid() && ref.model() == &model_ ? ref.row() + 1 : 0;
}

int ListView::selectedPosition() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection leaves at most one row, so the front one is the answer.
    return rows.isEmpty() ? 0 : rows.front().row() + 1;
}

void ListView::select(int position) {
    checkPosition(position);
    flush();
    const QModelIndex index = model_.index(position - 1, 0);
    // Replaces the former selection and makes the entry current, so that arrow keys go on from it.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

// Takes viewport coordinates, not the widget's; a point below the last entry gives 0.
int ListView::hitTest(const QPoint &viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() + 1 : 0;
}

void ListView::ensurePositionVisible(int position) {
    checkPosition(position);
    flush();
    // Scrolls only as far as needed, and not at all when the entry is already in view.
    scrollTo(model_.index(position - 1, 0), QAbstractItemView::EnsureVisible);
}

void ListView::setPointer(int value) {
    pointer_ = value;
    applyPointer();
}

void ListView::setCustomPointer(std::optional<QCursor> cursor) {
    customPointer_ = std::move(cursor);
    applyPointer();
}

// Both setters end here, so their order does not matter. 99 takes the custom cursor, or the arrow
// while none is set; 0 goes back to the inherited cursor; any other value gives the arrow.
void ListView::applyPointer() {
    if (pointer_ == 99 && customPointer_)
        viewport()->setCursor(*customPointer_);
    else if (pointer_ == 0)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::ArrowCursor);
}
