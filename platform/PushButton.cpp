#include "PushButton.h"

#include <QMouseEvent>

PushButton::PushButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {
    setMouseTracking(true);
}

void PushButton::mouseMoveEvent(QMouseEvent *event) {
    emit mouseMoved();
    QPushButton::mouseMoveEvent(event);
    // The button ignores moves without a press; passed on, the window would take them as
    // moves over its background.
    event->accept();
}
