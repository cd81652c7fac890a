#pragma once
#include "MainWindowControls.h"

#include <QPoint>

// Reordering the list to check by dragging: the carried entry trades texts with each entry
// the pointer moves onto.
void sitesToCheckMouseDown(MainWindowControls &form);
void sitesToCheckItemClick(MainWindowControls &form);
// viewportPos is the pointer in the list; screenY its height on the screen, which decides
// whether the list scrolls.
void sitesToCheckMouseMove(MainWindowControls &form, QPoint viewportPos, int screenY);
void sitesToCheckMouseUp(MainWindowControls &form);
