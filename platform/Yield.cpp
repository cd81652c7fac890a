/*
 * Both functions run event handlers before returning, so the caller's state may have changed by
 * then.
 */
#include "Yield.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void yieldToEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void waitHandlingEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
