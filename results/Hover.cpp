#include "Hover.h"

#include "ErrorTrap.h"

void HoverOn(Form1Controls &form) {
    if (form.MousePointer->value() != WindowPointer::Hourglass)
        form.MousePointer->set(WindowPointer::Custom);
}

void HoverOff(Form1Controls &form) {
    if (form.MousePointer->value() != WindowPointer::Hourglass)
        form.MousePointer->set(WindowPointer::Default);
}

void PushButton8_Click(Form1Controls &form) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.PushButton8_Click "));
    trap.run(100, [&] {
        form.dialogs->messageBox(QStringLiteral("Questions? Please contact Team Quillmere at ") +
                                     ContactPage,
                                 MsgStyle::OkOnly, form.appTitle);
    });
}
