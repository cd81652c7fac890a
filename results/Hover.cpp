/*
 * Switches the form's pointer between Custom and Default, leaving Hourglass alone because other
 * code reads it as the busy flag; also shows the help message.
 */
#include "Hover.h"

#include "ErrorTrap.h"
#include "ReportContexts.h"

void HoverOn(MainWindowControls &form) {
    if (form.MousePointer->value() != WindowPointer::Hourglass)
        form.MousePointer->set(WindowPointer::Custom);
}

void HoverOff(MainWindowControls &form) {
    if (form.MousePointer->value() != WindowPointer::Hourglass)
        form.MousePointer->set(WindowPointer::Default);
}

void showHelp(MainWindowControls &form) {
    // The trap reports through the same dialogs object that shows the message.
    ErrorTrap trap(*form.dialogs, ReportContext::ShowHelp);
    trap.run(100, [&] {
        form.dialogs->messageBox(QStringLiteral("Questions? Please contact Team Quillmere at ") +
                                     ContactPage,
                                 MsgStyle::OkOnly, form.appTitle);
    });
}
