/*
 * Carries an entry through the list by swapping texts, not rows. Mouse down allows the drag, the
 * item click picks the carried entry, and moves swap it until mouse up ends the drag.
 */
#include "DragReorder.h"

#include "CursorFile.h"
#include "Hover.h"

void sitesToCheckMouseDown(MainWindowControls &form) { form.IsListMouseDown = true; }

void sitesToCheckItemClick(MainWindowControls &form) {
    ListView &list = *form.sitesToCheck;
    // A missing or unreadable drag.ico leaves the list without an image of its own.
    list.setCustomPointer(loadCursorFile(form.programFolder + QStringLiteral("/drag.ico")));
    list.setPointer(99);
    const int selected = list.selectedPosition();
    form.DragItem = selected > 0 ? list.entryRef(selected) : QPersistentModelIndex();
}

void sitesToCheckMouseMove(MainWindowControls &form, QPoint viewportPos, int screenY) {
    HoverOff(form);
    if (!form.IsListMouseDown)
        return;
    ListView &list = *form.sitesToCheck;
    const int hit = list.hitTest(viewportPos);
    const int carried = list.positionOf(form.DragItem);
    // Zero means no entry: the pointer is over none, or nothing is carried.
    if (hit == 0 || carried == 0)
        return;
    const QString hitText = list.text(hit);
    // Also covers the pointer still being on the carried entry.
    if (list.text(carried) == hitText)
        return;
    const QString kept = list.text(carried);
    list.setText(carried, hitText);
    list.setText(hit, kept);
    list.select(hit);
    // The carried text now sits at hit. Dragging A from 1 to 3 in A, B, C gives C, B, A, and the
    // next swap must start from 3.
    form.DragItem = list.entryRef(hit);

    if (screenY < 305) {
        if (hit >= 2)
            list.ensurePositionVisible(hit - 1);
    } else if (screenY >= 365) {
        if (hit + 1 <= list.count())
            list.ensurePositionVisible(hit + 1);
    }
}

void sitesToCheckMouseUp(MainWindowControls &form) {
    form.IsListMouseDown = false;
    form.sitesToCheck->setPointer(1);
}
