/*
 * Keeps the window's cursor in step with value_; a number without a cursor of its own, or Custom
 * without an image, shows the arrow.
 */
#include "WindowPointer.h"

#include <QGuiApplication>
#include <QWidget>

void WindowPointer::set(int value) {
    value_ = value;
    if (value == Hourglass)
        window_.setCursor(Qt::WaitCursor);
    else if (value == Custom && custom_)
        window_.setCursor(*custom_);
    else
        window_.setCursor(Qt::ArrowCursor);
}

void WindowPointer::setCustomImage(std::optional<QCursor> cursor) {
    custom_ = std::move(cursor);
    set(value_);
}

Qt::CursorShape WindowPointer::shape() const { return window_.cursor().shape(); }

void WindowPointer::showBusyEverywhere(bool busy) {
    // Qt stacks override cursors, so a repeated request must not push or pop twice.
    if (busy == busyEverywhere_)
        return;
    busyEverywhere_ = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
