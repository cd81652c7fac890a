#include "ListView.h"

#include "CountingHeader.h"

#include "Failure.h"
#include "KeyCode.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <malloc.h>
#include <utility>

QString plainTooltip(const QString &text) {
    // Qt takes anything that looks like markup for rich text: the text is escaped and handed
    // over as rich text that says exactly it, line breaks and runs of spaces kept.
    // A tooltip is for reading: a text of many thousands of characters shows its start.
    constexpr qsizetype Longest = 1000;
    const QString shown = text.size() > Longest ? text.left(Longest) + QChar(0x2026) : text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

int ListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : announced_;
}

int ListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::ToolTipRole)
        return plainTooltip(index.column() == 0 && !rows_[index.row()].tip.isEmpty()
                                ? rows_[index.row()].tip
                                : cell(index.row(), index.column() + 1));
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column() + 1);
    if (rows_[index.row()].muted) {
        if (role == Qt::FontRole) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        if (role == Qt::ForegroundRole)
            return QBrush(mutedColor_);
    }
    return {};
}

void ListModel::setMuted(int row, bool muted) {
    if (rows_[row].muted == muted)
        return;
    rows_[row].muted = muted;
    if (row < announced_)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int ListModel::removeWhere(const std::function<bool(int row)> &remove) {
    announce();
    std::vector<bool> goes(rows_.size());
    int removed = 0;
    for (int row = 0; row < count(); ++row)
        removed += (goes[size_t(row)] = remove(row)) ? 1 : 0;
    if (removed == 0)
        return 0;
    std::deque<Row> kept;
    for (size_t row = 0; row < rows_.size(); ++row)
        if (!goes[row])
            kept.push_back(std::move(rows_[row]));
    // One reset, not a removal per row: a list of a hundred thousand entries stays quick.
    beginResetModel();
    rows_ = std::move(kept);
    announced_ = count();
    endResetModel();
    malloc_trim(0);
    return removed;
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size())
        return headers_[section];
    return {};
}

void ListModel::append(const QString &text, const QString &tip) {
    rows_.push_back({text, {}, tip, {}});
    if (!announceQueued_) {
        announceQueued_ = true;
        QMetaObject::invokeMethod(this, &ListModel::announce, Qt::QueuedConnection);
    }
}

void ListModel::announce() {
    announceQueued_ = false;
    const int total = count();
    if (total <= announced_)
        return;
    beginInsertRows({}, announced_, total - 1);
    announced_ = total;
    endInsertRows();
}

QString ListModel::cell(int row, int column) const {
    const Row &r = rows_[row];
    if (column <= 1)
        return r.text;
    return column - 2 < r.subItems.size() ? r.subItems[column - 2] : QString();
}

void ListModel::setTip(int row, const QString &tip) {
    rows_[row].tip = tip;
    if (row < announced_)
        emit dataChanged(index(row, 0), index(row, 0), {Qt::ToolTipRole});
}

void ListModel::setCell(int row, int column, const QString &value) {
    announce();
    Row &r = rows_[row];
    if (column <= 1) {
        r.text = value;
    } else {
        while (r.subItems.size() < column - 1)
            r.subItems.append(QString());
        r.subItems[column - 2] = value;
    }
    emit dataChanged(index(row, column - 1), index(row, column - 1));
}

void ListModel::remove(int row) {
    announce();
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    announced_ = count();
    endRemoveRows();
}

void ListModel::clear() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    announced_ = 0;
    endResetModel();
    // The allocator keeps freed pages for later unless told: a cleared list of millions of
    // entries would go on holding hundreds of megabytes.
    malloc_trim(0);
}

void ListModel::addColumn(const QString &header) {
    announce();
    const int column = static_cast<int>(headers_.size());
    beginInsertColumns({}, column, column);
    headers_.append(header);
    endInsertColumns();
}

ListView::ListView(QWidget *parent) : QTreeView(parent) {
    setHeader(new CountingHeader([this] { return count(); }, this));
    setModel(&model_);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&model_, signal, this, [this] { header()->viewport()->update(); });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { header()->viewport()->update(); });
    setRootIsDecorated(false);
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
}

void ListView::checkPosition(int position) const {
    if (position < 1 || position > count())
        throw Failure(QStringLiteral("Index out of bounds"), 35600);
}

QString ListView::text(int position) const {
    checkPosition(position);
    return model_.text(position - 1);
}

void ListView::setText(int position, const QString &text) {
    checkPosition(position);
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

void ListView::setMutedColor(const QColor &color) {
    model_.setMutedColor(color);
    viewport()->update();
}

int ListView::removeWhere(const std::function<bool(int position)> &remove) {
    return model_.removeWhere([&](int row) { return remove(row + 1); });
}

void ListView::setHeaderTip(std::function<QString()> tipText) {
    static_cast<CountingHeader *>(header())->setTipText(std::move(tipText));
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

std::unique_ptr<QMenu> ListView::contextMenuFor(int position) {
    const bool onEntry = position >= 1 && position <= count();
    auto menu = std::make_unique<QMenu>(this);
    if (copyMenu_ && onEntry) {
        const QString text = this->text(position);
        menu->addAction(QStringLiteral("Copy"), this,
                        [text] { QGuiApplication::clipboard()->setText(text); });
        const QString reason = tip(position);
        if (copyMenu_ == 2 && !reason.isEmpty())
            menu->addAction(QStringLiteral("Copy reason"), this,
                            [reason] { QGuiApplication::clipboard()->setText(reason); });
    }
    if (menuItems_)
        menuItems_(*menu, onEntry ? position : 0);
    if (menu->actions().isEmpty())
        return nullptr;
    return menu;
}

bool ListView::showMenu(int position, const QPoint &globalPos) {
    emit menuOpening();
    std::unique_ptr<QMenu> menu = contextMenuFor(position);
    if (!menu)
        return false;
    if (position > 0)
        select(position);
    menu->exec(globalPos);
    return true;
}

QPoint ListView::keyboardMenuPoint() const {
    const int position = selectedPosition();
    const QRect rect = position > 0 ? visualRect(model_.index(position - 1, 0)) : QRect();
    return viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
}

void ListView::contextMenuEvent(QContextMenuEvent *event) {
    if (menuOnRightClick_ && event->reason() != QContextMenuEvent::Keyboard) {
        event->accept(); // the right button's release decides (see viewportEvent)
        return;
    }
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
    setColumnWidth(column - 1, (twips + 7) / 15);
}

QPersistentModelIndex ListView::entryRef(int position) {
    checkPosition(position);
    flush();
    return QPersistentModelIndex(model_.index(position - 1, 0));
}

int ListView::positionOf(const QPersistentModelIndex &ref) const {
    return ref.isValid() && ref.model() == &model_ ? ref.row() + 1 : 0;
}

int ListView::selectedPosition() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.front().row() + 1;
}

void ListView::select(int position) {
    checkPosition(position);
    flush();
    const QModelIndex index = model_.index(position - 1, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

int ListView::hitTest(const QPoint &viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? index.row() + 1 : 0;
}

void ListView::ensurePositionVisible(int position) {
    checkPosition(position);
    flush();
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

void ListView::applyPointer() {
    if (pointer_ == 99 && customPointer_)
        viewport()->setCursor(*customPointer_);
    else if (pointer_ == 0)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::ArrowCursor);
}

bool ListView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (rightPressAt_ && (mouse->position().toPoint() - *rightPressAt_).manhattanLength() >=
                                 QApplication::startDragDistance())
            rightPressAt_.reset(); // a drag, not a click
        emit mouseMoved(mouse->buttons(), mouse->position().toPoint(),
                        mouse->globalPosition().toPoint());
        return true; // the list's own drag-selection is replaced by the handlers
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        if (mouse->button() == Qt::RightButton)
            rightPressAt_ = pos;
        emit mousePressed(mouse->button(), pos);
        const int position = hitTest(pos);
        if (position > 0) {
            select(position);
            emit itemClicked(position);
        }
        setFocus(Qt::MouseFocusReason);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        emit mouseReleased(mouse->button(), pos);
        if (mouse->button() == Qt::RightButton && menuOnRightClick_ && rightPressAt_) {
            rightPressAt_.reset();
            showMenu(hitTest(pos), mouse->globalPosition().toPoint());
        }
        return true;
    }
    case QEvent::MouseButtonDblClick:
        emit doubleClicked();
        return true;
    default:
        return QTreeView::viewportEvent(event);
    }
}

void ListView::keyPressEvent(QKeyEvent *event) {
    emit keyDown(describedKeyCode(event->key(), event->modifiers()), event->modifiers());
    if (menuOnRightClick_ && event->key() == Qt::Key_F10 &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        showMenu(selectedPosition(), keyboardMenuPoint());
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        emit pasteRequested();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        const int position = selectedPosition();
        if (position > 0)
            QGuiApplication::clipboard()->setText(text(position));
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

namespace {
bool isWebLink(const QUrl &url);
}

QStringList droppedFilePaths(const QMimeData *mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

QStringList droppedLinks(const QMimeData *mime) {
    QStringList links;
    if (!mime || !mime->hasUrls())
        return links;
    for (const QUrl &url : mime->urls())
        if (isWebLink(url))
            links << QString::fromLatin1(url.toEncoded());
    return links;
}

namespace {
// Files from anywhere are welcome, and so are web links and text when the list takes them (a
// drag from another application is taken too, which Qt's own drop handling of a list would
// refuse). Browsers and file managers offer one item in several forms: the address list wins
// over the text, and within it files and links keep the order the drop gives them.
enum class DropKind { None, Addresses, Text };
bool isWebLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}
DropKind kindOf(const QMimeData *mime, bool takesText) {
    if (!droppedFilePaths(mime).isEmpty())
        return DropKind::Addresses;
    if (!takesText)
        return DropKind::None;
    if (!droppedLinks(mime).isEmpty())
        return DropKind::Addresses;
    if (mime && mime->hasText() && !mime->text().trimmed().isEmpty())
        return DropKind::Text;
    return DropKind::None;
}
} // namespace

void ListView::dragEnterEvent(QDragEnterEvent *event) {
    if (kindOf(event->mimeData(), takesText_) == DropKind::None)
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dragMoveEvent(QDragMoveEvent *event) {
    if (kindOf(event->mimeData(), takesText_) == DropKind::None)
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dropEvent(QDropEvent *event) {
    const QMimeData *mime = event->mimeData();
    switch (kindOf(mime, takesText_)) {
    case DropKind::None:
        event->ignore();
        return;
    case DropKind::Addresses: {
        event->acceptProposedAction();
        // Each run of files, and each run of links, is handed on as it comes.
        QStringList files, links;
        auto handOn = [&] {
            if (!files.isEmpty())
                emit filesDropped(std::exchange(files, {}));
            if (!links.isEmpty())
                emit entriesDropped(std::exchange(links, {}));
        };
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile()) {
                if (!links.isEmpty())
                    handOn();
                files << url.toLocalFile();
            } else if (takesText_ && isWebLink(url)) {
                if (!files.isEmpty())
                    handOn();
                links << QString::fromLatin1(url.toEncoded());
            }
        }
        handOn();
        return;
    }
    case DropKind::Text:
        event->acceptProposedAction();
        emit textDropped(mime->text());
        return;
    }
}
