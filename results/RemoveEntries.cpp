#include "RemoveEntries.h"

#include "EntryDetails.h"
#include "ErrorTrap.h"

namespace {
bool hasMark(const ListView &list, int position, const QString &kind) {
    const QString mark = entryDetail(list.details(position), MarkDetail);
    return kind.isEmpty() ? !mark.isEmpty() : mark == kind;
}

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

void RemoveMarked(Form1Controls &form, const QString &kind) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.RemoveMarked "));
    trap.run(100, [&] {
        if (form.MousePointer->value() == WindowPointer::Hourglass || form.IsAddingEntries)
            return;
        ListView &list = *form.ListView2;
        list.removeWhere([&](int position) { return hasMark(list, position, kind); });
    });
}

int markedCount(const ListView &list, const QString &kind) {
    int count = 0;
    for (int i = 1; i <= list.count(); ++i)
        count += hasMark(list, i, kind) ? 1 : 0;
    return count;
}

void ListView_DblClick(Form1Controls &form, ListView &list) { removeSelected(form, list); }

void ListView_KeyDown(Form1Controls &form, ListView &list, int keyCode) {
    if (keyCode == DeleteKeyCode)
        removeSelected(form, list);
}
