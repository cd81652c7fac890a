#pragma once
#include <Qt>

// The key code the list handlers compare against, as the Windows list reported it (46 is
// Delete). Qt's own key numbers must never reach them: Qt::Key_Period is 46 too.
int describedKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);
