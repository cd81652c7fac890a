/*
 * Takes entries out of the form's lists: the selected one, those with a mark, or all of them.
 * While the pointer is Hourglass, removing entries and clearing the list to check do nothing, but
 * the two result lists can still be cleared. RemoveMarked and markedCount share hasMark, so both
 * judge an entry by the same test.
 */
#include "RemoveEntries.h"

#include "EntryDetails.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"

namespace {
bool hasMark(const ListView &list, int position, const QString &kind) {
    const QString mark = entryDetail(list.details(position), MarkDetail);
    // The whole mark must match, case included: "parked" matches kind "parked" or an empty kind,
    // while an unmarked entry matches neither.
    return kind.isEmpty() ? !mark.isEmpty() : mark == kind;
}

void removeSelected(MainWindowControls &form, ListView &list) {
    if (form.MousePointer->value() == WindowPointer::Hourglass)
        return;
    if (list.count() == 0)
        return;
    const int position = list.selectedPosition();
    // Positions start at 1; 0 means nothing is selected.
    if (position > 0)
        list.remove(position);
}

void clearList(MainWindowControls &form, ListView &list, const QString &context, bool checkBusy) {
    ErrorTrap trap(*form.dialogs, context);
    trap.run(100, [&] {
        // The pointer is looked at only when checkBusy is set.
        if (!checkBusy || form.MousePointer->value() != WindowPointer::Hourglass)
            list.clear();
    });
}
} // namespace

void clearSitesToCheck(MainWindowControls &form) {
    clearList(form, *form.sitesToCheck, ReportContext::ClearSitesToCheck, true);
}

void clearSitesUp(MainWindowControls &form) {
    clearList(form, *form.sitesUp, ReportContext::ClearSitesUp, false);
}

void clearSitesDown(MainWindowControls &form) {
    clearList(form, *form.sitesDown, ReportContext::ClearSitesDown, false);
}

void RemoveMarked(MainWindowControls &form, const QString &kind) {
    ErrorTrap trap(*form.dialogs, ReportContext::RemoveMarked);
    trap.run(100, [&] {
        // IsAddingEntries is tested as well, since entries may be arriving without the hourglass
        // showing.
        if (form.MousePointer->value() == WindowPointer::Hourglass || form.IsAddingEntries)
            return;
        ListView &list = *form.sitesUp;
        list.removeWhere([&](int position) { return hasMark(list, position, kind); });
    });
}

int markedCount(const ListView &list, const QString &kind) {
    int count = 0;
    for (int i = 1; i <= list.count(); ++i)
        count += hasMark(list, i, kind) ? 1 : 0;
    return count;
}

void removeOnDoubleClick(MainWindowControls &form, ListView &list) { removeSelected(form, list); }

void removeOnKey(MainWindowControls &form, ListView &list, int keyCode) {
    if (keyCode == DeleteKeyCode)
        removeSelected(form, list);
}
