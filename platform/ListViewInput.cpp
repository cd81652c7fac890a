/*
 * Turns mouse and key events on the list into the signals its handlers listen to. Mouse moves,
 * presses, releases and double clicks stop here, while other viewport events go on to QTreeView. A
 * right click spans three events joined by rightPressAt_: the press stores its place, a long
 * enough move clears it, and a release that still finds it may open the menu.
 */
#include "ListView.h"

#include "KeyCode.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

bool ListView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The distance is horizontal plus vertical: with a drag distance of 10, a move of 6 across
        // and 4 down already ends the click.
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
        // Looked up after the signal, so the position fits the list as the handlers left it.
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
    // Qt sends this in place of the second press, so that press emits no mousePressed or
    // itemClicked.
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
        // With nothing selected the clipboard keeps what it had, yet the key is still consumed.
        if (position > 0)
            QGuiApplication::clipboard()->setText(text(position));
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
