#pragma once
#include "MainWindowControls.h"

#include <QElapsedTimer>

// Appends many entries to Site/s To Check while the window stays alive: every few dozen
// milliseconds of work it yields to the window's events, and once the work has taken about half
// a second it shows the hourglass. Meanwhile form.IsAddingEntries is set, and the window's
// buttons, pastes and drops refuse work. Holds the flag for as long as it lives.
class EntryAdder {
  public:
    explicit EntryAdder(MainWindowControls &form);
    ~EntryAdder();
    EntryAdder(const EntryAdder &) = delete;
    EntryAdder &operator=(const EntryAdder &) = delete;

    void add(const QString &entry);

  private:
    void keepWindowAlive();

    MainWindowControls &form_;
    QElapsedTimer started_, sinceYield_;
    qsizetype added_ = 0;
    bool showsHourglass_ = false;
};
