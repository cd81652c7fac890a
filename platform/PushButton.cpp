#include "platform/PushButton.h"

PushButton::PushButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent) {
    setMouseTracking(true);
}

void PushButton::mouseMoveEvent(QMouseEvent *event) {
    emit mouseMoved();
    QPushButton::mouseMoveEvent(event);
}
