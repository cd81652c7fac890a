#include "EntryAdder.h"

#include "Yield.h"

namespace {
constexpr qint64 YieldEveryMs = 20;
constexpr qint64 HourglassAfterMs = 500;
} // namespace

EntryAdder::EntryAdder(Form1Controls &form) : form_(form) {
    form_.IsAddingEntries = true;
    started_.start();
    sinceYield_.start();
}

EntryAdder::~EntryAdder() {
    if (showsHourglass_)
        form_.MousePointer->set(WindowPointer::Default);
    form_.IsAddingEntries = false;
}

void EntryAdder::add(const QString &entry) {
    form_.ListView1->add(entry);
    if (++added_ % 1024 == 0)
        keepWindowAlive();
}

void EntryAdder::keepWindowAlive() {
    if (sinceYield_.elapsed() < YieldEveryMs)
        return;
    // A pointer that shows the hourglass already (a check run) is another's to set back.
    if (!showsHourglass_ && started_.elapsed() >= HourglassAfterMs &&
        form_.MousePointer->value() != WindowPointer::Hourglass) {
        showsHourglass_ = true;
        form_.MousePointer->set(WindowPointer::Hourglass);
    }
    yieldToEvents();
    sinceYield_.restart();
}
