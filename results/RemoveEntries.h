#pragma once
#include "MainWindowControls.h"

// The three "Clear List" buttons: the list to check, the up list, the down list.
void clearSitesToCheck(MainWindowControls &form);
void clearSitesUp(MainWindowControls &form);
void clearSitesDown(MainWindowControls &form);

// Double-click in any list, and a key in a result list: remove the selected entry unless
// the program is busy.
void removeOnDoubleClick(MainWindowControls &form, ListView &list);
void removeOnKey(MainWindowControls &form, ListView &list, int keyCode);

constexpr int DeleteKeyCode = 46;

// "Remove Marked" in Site/s Up: removes the entries with the mark kind ("parked", …; empty: with
// any mark), so that Save Results writes only the real sites. Refused while the program is busy.
void RemoveMarked(MainWindowControls &form, const QString &kind);
// How many entries of list have the mark kind (empty: any mark).
int markedCount(const ListView &list, const QString &kind);
