#pragma once
#include "MainWindowControls.h"

// The pointer over the buttons (the hand) and over the window and lists (the default);
// the hourglass always stays.
void HoverOn(MainWindowControls &form);
void HoverOff(MainWindowControls &form);

// "Help".
void showHelp(MainWindowControls &form);

inline const QString ContactPage = QStringLiteral("https://www.quillmere.com/contact");
