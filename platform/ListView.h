#pragma once
#include <QAbstractTableModel>
#include <QCursor>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeView>

#include <optional>
#include <vector>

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
    void append(const QString &text);
    const QString &text(int row) const { return rows_[row].text; }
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
    };
    std::vector<Row> rows_;
    QStringList headers_;
    int announced_ = 0;
    bool announceQueued_ = false;
};

// A one-column report list addressed by 1-based entry positions, with the notifications
// the window's handlers use. A position that names no entry raises Failure.
class ListView : public QTreeView {
    Q_OBJECT
  public:
    explicit ListView(QWidget *parent = nullptr);

    int count() const { return model_.count(); }
    QString text(int position) const;
    void setText(int position, const QString &text);
    QString subItem(int position, int column) const; // column counted from 1
    void setSubItem(int position, int column, const QString &value);
    void add(const QString &text);
    void remove(int position);
    void clear();

    int columnCount() const { return static_cast<int>(model_.headers().size()); }
    QString columnHeader(int column) const; // column counted from 1
    void addColumn(const QString &header);
    void setColumnWidthTwips(int column, int twips);

    // A reference to an entry that follows it while others move, and turns to none when the
    // entry is removed.
    QPersistentModelIndex entryRef(int position);
    int positionOf(const QPersistentModelIndex &ref) const; // 0 when none

    int selectedPosition() const; // 0 when none
    void select(int position);
    int hitTest(const QPoint &viewportPoint) const; // 0 when over no entry
    void ensurePositionVisible(int position);

    // The list's own pointer: 0 = as the window, 1 = arrow, 99 = custom image.
    int pointer() const { return pointer_; }
    void setPointer(int value);
    void setCustomPointer(std::optional<QCursor> cursor);
    bool hasCustomPointer() const { return customPointer_.has_value(); }

    void flush() { model_.announce(); }

  signals:
    // screenPos is where the pointer stands on the screen.
    void mouseMoved(Qt::MouseButtons buttons, QPoint viewportPos, QPoint screenPos);
    void mousePressed(Qt::MouseButton button, QPoint viewportPos);
    void mouseReleased(Qt::MouseButton button, QPoint viewportPos);
    void itemClicked(int position);
    void doubleClicked();
    void keyDown(int keyCode, Qt::KeyboardModifiers modifiers);
    void filesDropped(const QStringList &paths);

  protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void checkPosition(int position) const;
    void applyPointer();

    ListModel model_;
    int pointer_ = 0;
    std::optional<QCursor> customPointer_;
};

// Local file paths offered by a drag, in order; empty when it offers no file list.
QStringList droppedFilePaths(const QMimeData *mime);
