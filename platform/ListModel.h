#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QStringList>

#include <deque>
#include <functional>

// A tooltip that shows text as it is, whatever markup it seems to hold (a site's address or a
// server's error text is never rendered).
QString plainTooltip(const QString &text);

// The rows behind a ListView. Appends are announced to the view in batches on the next
// turn of the event loop, so a load of many thousands of entries costs one view update;
// the ListView itself always sees every row at once.
class ListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int count() const { return static_cast<int>(rows_.size()); }
    void append(const QString &text, const QString &tip = {});
    const QString &text(int row) const { return rows_[row].text; }
    const QString &tip(int row) const { return rows_[row].tip; }
    const QStringList &details(int row) const { return rows_[row].details; }
    void setDetails(int row, QStringList details) { rows_[row].details = std::move(details); }
    void setTip(int row, const QString &tip);
    // A muted row shows in italics and in the muted colour (a selected one in the selection's).
    bool muted(int row) const { return rows_[row].muted; }
    void setMuted(int row, bool muted);
    void setMutedColor(const QColor &color) { mutedColor_ = color; }
    // A bold row stands out (a site whose verdict changed since the last run): in the heaviest
    // weight of the list's font and, where the list has one, in its bold colour (entries are
    // bold already in the window's lists).
    bool bold(int row) const { return rows_[row].bold; }
    void setBold(int row, bool bold);
    void setBoldColor(const QColor &color) { boldColor_ = color; }
    const QColor &boldColor() const { return boldColor_; }
    // The font the view draws its entries in, which muted and bold rows vary.
    void setBaseFont(const QFont &font) { baseFont_ = font; }
    const QColor &mutedColor() const { return mutedColor_; }
    // Removes every row for which remove(row) says so, in one pass; references to rows are lost.
    // How many were removed.
    int removeWhere(const std::function<bool(int row)> &remove);
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString &value);
    void remove(int row);
    void clear();
    void addColumn(const QString &header);
    const QStringList &headers() const { return headers_; }
    // Tells the view about appended rows now.
    void announce();

  private:
    struct Row {
        QString text;
        QStringList subItems;
        QString tip; // shown instead of the text when the pointer rests on the entry
        QStringList details; // what the window knows of the entry beyond its text (never shown)
        bool muted = false;
        bool bold = false;
    };
    // Turns a row's muted or bold look on or off, and tells the view.
    void setLook(int row, bool Row::*look, bool on);
    // Chunks, not one block: a list of a million entries grows without ever moving them all
    // (which held the window for a tenth of a second at every doubling).
    std::deque<Row> rows_;
    QStringList headers_;
    QColor mutedColor_;
    QColor boldColor_;
    QFont baseFont_;
    int announced_ = 0;
    bool announceQueued_ = false;
};
