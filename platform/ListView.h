#pragma once
#include "ListModel.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QCursor>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTreeView>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A one-column report list addressed by 1-based entry positions, with the notifications
// the window's handlers use. A position that names no entry raises Failure.
class ListView : public QTreeView {
    Q_OBJECT
    // The colour of muted entries; a skin sets it with qproperty-mutedColor.
    Q_PROPERTY(QColor mutedColor READ mutedColor WRITE setMutedColor)
    // The colour of bold entries (qproperty-boldColor); none: the list's own.
    Q_PROPERTY(QColor boldColor READ boldColor WRITE setBoldColor)
  public:
    explicit ListView(QWidget *parent = nullptr);

    int count() const { return model_.count(); }
    QString text(int position) const;
    void setText(int position, const QString &text);
    QString subItem(int position, int column) const; // column counted from 1
    void setSubItem(int position, int column, const QString &value);
    // An entry with a tooltip of its own; without one, the tooltip is the entry's text.
    void add(const QString &text, const QString &tip = {});
    QString tip(int position) const; // empty when the entry has none
    void setTip(int position, const QString &tip);
    QStringList details(int position) const;
    void setDetails(int position, QStringList details);
    bool muted(int position) const;
    void setMuted(int position, bool muted);
    bool bold(int position) const;
    void setBold(int position, bool bold);
    QColor boldColor() const { return model_.boldColor(); }
    void setBoldColor(const QColor &color);
    QColor mutedColor() const { return model_.mutedColor(); }
    void setMutedColor(const QColor &color);
    // Removes every entry for which remove(position) says so; how many. References to entries
    // (entryRef) are lost.
    int removeWhere(const std::function<bool(int position)> &remove);
    // What the header's tooltip says (nothing: no tooltip).
    void setHeaderTip(std::function<QString()> tipText);
    // What the header's tooltip says now.
    QString headerTip() const;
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

    // Ctrl+C copies the selected entry's text. The right-click menu, when offered, has "Copy",
    // and "Copy reason" (the entry's tooltip) when reasons is set.
    void offerCopyMenu(bool reasons) { copyMenu_ = reasons ? 2 : 1; }
    // Drops of web links and of text are taken too, not only files.
    void takeDroppedText() { takesText_ = true; }
    // Items of the window's own added to the right-click menu (with or without an entry under
    // the pointer: position 0).
    void offerMenuItems(std::function<void(QMenu &menu, int position)> items) {
        menuItems_ = std::move(items);
    }
    // The menu for an entry, as the right button opens it; nothing when none is offered.
    std::unique_ptr<QMenu> contextMenuFor(int position);
    // The right button carries entries too: the menu opens on a right click (a press and a
    // release without moving between), on the Menu key and on Shift+F10, not on the press.
    void openMenuOnRightClick() { menuOnRightClick_ = true; }

  signals:
    // screenPos is where the pointer stands on the screen.
    void mouseMoved(Qt::MouseButtons buttons, QPoint viewportPos, QPoint screenPos);
    void mousePressed(Qt::MouseButton button, QPoint viewportPos);
    void mouseReleased(Qt::MouseButton button, QPoint viewportPos);
    void itemClicked(int position);
    void doubleClicked();
    void keyDown(int keyCode, Qt::KeyboardModifiers modifiers);
    void filesDropped(const QStringList &paths);
    void entriesDropped(const QStringList &links); // web links, each in its encoded form
    void textDropped(const QString &text);
    void pasteRequested();
    void menuOpening(); // the right-click menu is about to open

  protected:
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A new font is the one that muted and bold entries vary.
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    void checkPosition(int position) const;
    void applyPointer();
    // Opens the menu for the entry at viewportPos (none: position 0) at globalPos.
    bool showMenu(int position, const QPoint &globalPos);
    // Where a menu opened from the keyboard stands: below the selected entry.
    QPoint keyboardMenuPoint() const;

    ListModel model_;
    int pointer_ = 0;
    std::optional<QCursor> customPointer_;
    int copyMenu_ = 0; // 0 none, 1 "Copy", 2 "Copy" and "Copy reason"
    std::function<void(QMenu &, int)> menuItems_;
    bool takesText_ = false;
    bool menuOnRightClick_ = false;
    std::optional<QPoint> rightPressAt_; // a right press that may still become a click
};

// Local file paths offered by a drag, in order; empty when it offers no file list.
QStringList droppedFilePaths(const QMimeData *mime);
// The http and https links offered by a drag, in order, each in its encoded form.
QStringList droppedLinks(const QMimeData *mime);
