#include "RemoveEntries.h"

#include "ErrorTrap.h"

namespace {
void removeSelected(Form1Controls &form, ListView &list) {
    if (form.MousePointer->value() == WindowPointer::Hourglass)
        return;
    if (list.count() == 0)
        return;
    const int position = list.selectedPosition();
    if (position > 0)
        list.remove(position);
}

void clearList(Form1Controls &form, ListView &list, const QString &routine, bool checkBusy) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.") + routine + u' ');
    trap.run(100, [&] {
        if (!checkBusy || form.MousePointer->value() != WindowPointer::Hourglass)
            list.clear();
    });
}
} // namespace

void PushButton11_Click(Form1Controls &form) {
    clearList(form, *form.ListView1, QStringLiteral("PushButton11_Click"), true);
}

void PushButton9_Click(Form1Controls &form) {
    clearList(form, *form.ListView2, QStringLiteral("PushButton9_Click"), false);
}

void PushButton2_Click(Form1Controls &form) {
    clearList(form, *form.ListView3, QStringLiteral("PushButton2_Click"), false);
}

void ListView_DblClick(Form1Controls &form, ListView &list) { removeSelected(form, list); }

void ListView_KeyDown(Form1Controls &form, ListView &list, int keyCode) {
    if (keyCode == DeleteKeyCode)
        removeSelected(form, list);
}
