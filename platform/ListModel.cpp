/*
 * Holds the rows and lets the view learn of new ones late: rows_ may be longer than announced_,
 * and rowCount reports only announced_. Appending queues one announce() for the event loop, while
 * setCell, remove, removeWhere and addColumn announce first, so that the view's rows and the held
 * rows agree before they go on.
 */
#include "ListModel.h"

#include <QBrush>
#include <QFont>

#include <malloc.h>
#include <utility>

QString plainTooltip(const QString &text) {
    // Qt takes anything that looks like markup for rich text: the text is escaped and handed
    // over as rich text that says exactly it, line breaks and runs of spaces kept.
    // A tooltip is for reading: a text of many thousands of characters shows its start.
    constexpr qsizetype Longest = 1000;
    // Cut before escaping, so that no entity such as &amp; is split.
    const QString shown = text.size() > Longest ? text.left(Longest) + QChar(0x2026) : text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

int ListModel::rowCount(const QModelIndex &parent) const {
    // Qt expects the row count to change only between the begin and end calls, so waiting rows are
    // not counted here.
    return parent.isValid() ? 0 : announced_;
}

int ListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    // The tip replaces the text in the first column only. cell() counts columns from 1, the index
    // from 0.
    if (role == Qt::ToolTipRole)
        return plainTooltip(index.column() == 0 && !rows_[index.row()].tip.isEmpty()
                                ? rows_[index.row()].tip
                                : cell(index.row(), index.column() + 1));
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column() + 1);
    const Row &row = rows_[index.row()];
    if (role == Qt::FontRole && (row.muted || row.bold)) {
        // A row both muted and bold gets italics and the heavy weight, but the muted colour, which
        // is tested first.
        QFont font = baseFont_;
        font.setItalic(row.muted);
        if (row.bold)
            font.setWeight(QFont::Black);
        return font;
    }
    if (role == Qt::ForegroundRole && row.muted)
        return QBrush(mutedColor_);
    if (role == Qt::ForegroundRole && row.bold && boldColor_.isValid())
        return QBrush(boldColor_);
    return {};
}

void ListModel::setMuted(int row, bool muted) { setLook(row, &Row::muted, muted); }

void ListModel::setLook(int row, bool Row::*look, bool on) {
    if (rows_[row].*look == on)
        return;
    rows_[row].*look = on;
    // A row not yet announced needs no signal: the view reads its look once it is inserted.
    if (row < announced_)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ListModel::setBold(int row, bool bold) { setLook(row, &Row::bold, bold); }

int ListModel::removeWhere(const std::function<bool(int row)> &remove) {
    announce();
    std::vector<bool> goes(rows_.size());
    int removed = 0;
    // Every row is judged before any moves, so remove sees the old row numbers throughout.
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
    // Set within the reset, so that the view finds the shorter count when it ends.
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
    // A thousand appends in one turn of the event loop queue a single call.
    if (!announceQueued_) {
        announceQueued_ = true;
        QMetaObject::invokeMethod(this, &ListModel::announce, Qt::QueuedConnection);
    }
}

void ListModel::announce() {
    announceQueued_ = false;
    const int total = count();
    // The queued call may come after a direct announce() or a clear(), with nothing left to tell.
    if (total <= announced_)
        return;
    // With 3 rows announced and 5 held, this inserts rows 3 to 4.
    beginInsertRows({}, announced_, total - 1);
    announced_ = total;
    endInsertRows();
}

// Column 1 is the text and column 2 the first sub-item; a sub-item never set reads as empty.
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
        // Setting column 4 of a row without sub-items pads the list to three, then fills the last.
        while (r.subItems.size() < column - 1)
            r.subItems.append(QString());
        r.subItems[column - 2] = value;
    }
    emit dataChanged(index(row, column - 1), index(row, column - 1));
}

void ListModel::remove(int row) {
    // The row to go may still be unknown to the view, which must not be told of the removal of a
    // row it never had.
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
