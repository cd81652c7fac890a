#pragma once
#include "MainWindowControls.h"

#include <QList>

// "Check Again" (F5) and "Check This Site Again" in Site/s Down: the entries at positions are
// checked once more. An entry whose every site now answers moves to Site/s Up with its new
// reason; the others stay, with theirs. Site/s To Check and the rest of Site/s Up are left as
// they are; an entry removed meanwhile is skipped. Like a run, it holds IsChecking, Esc stops
// it, and it ends with "Done." (or how far it came).
void CheckAgain(MainWindowControls &form, const QList<int> &positions);
