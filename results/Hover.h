#pragma once
#include "Form1Controls.h"

// The pointer over the buttons (the hand) and over the window and lists (the default);
// the hourglass always stays.
void HoverOn(Form1Controls &form);
void HoverOff(Form1Controls &form);

// "Help".
void PushButton8_Click(Form1Controls &form);

inline const QString ContactPage = QStringLiteral("https://www.quillmere.com/contact");
