#include "Yield.h"

#include <QCoreApplication>

void yieldToEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
