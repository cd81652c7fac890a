#include "EntryAdder.h"

#include "Yield.h"

namespace {
constexpr qint64 YieldEveryMs = 20;
constexpr qint64 HourglassAfterMs = 500;
} // namespace

EntryAdder::EntryAdder(MainWindowControls &form) : form_(form) {
    form_.IsAddingEntries = true;
    started_.start();
    sinceYield_.start();
}

EntryAdder::~EntryAdder() {
    form_.MousePointer->showBusyEverywhere(false);
    if (showsHourglass_)
        form_.MousePointer->set(WindowPointer::Default);
    form_.IsAddingEntries = false;
}

void EntryAdder::add(const QString &entry) {
    form_.sitesToCheck->add(entry);
    if (++added_ % 1024 == 0)
        keepWindowAlive();
}

void EntryAdder::keepWindowAlive() {
    if (sinceYield_.elapsed() < YieldEveryMs)
        return;
    // A pointer that shows the hourglass already (a check run) is another's to set back.
    if (started_.elapsed() >= HourglassAfterMs) {
        // Shown wherever the pointer is: a paste is made with the pointer over the list.
        form_.MousePointer->showBusyEverywhere(true);
        if (!showsHourglass_ && form_.MousePointer->value() != WindowPointer::Hourglass) {
            showsHourglass_ = true;
            form_.MousePointer->set(WindowPointer::Hourglass);
        }
    }
    yieldToEvents();
    sinceYield_.restart();
}
