#pragma once
#include "Form1Controls.h"

#include <QPoint>

// Reordering the list to check by dragging: the carried entry trades texts with each entry
// the pointer moves onto.
void ListView1_MouseDown(Form1Controls &form);
void ListView1_ItemClick(Form1Controls &form);
// viewportPos is the pointer in the list; screenY its height on the screen, which decides
// whether the list scrolls.
void ListView1_MouseMove(Form1Controls &form, QPoint viewportPos, int screenY);
void ListView1_MouseUp(Form1Controls &form);
