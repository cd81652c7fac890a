#include "WindowPointer.h"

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
