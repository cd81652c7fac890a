/*
 * Runs the open and save dialogs through the Dialogs interface and packs the choice into FileName.
 * Cancelling leaves FileName empty, and a choice longer than MaxFileSize raises Failure.
 */
#include "CommonDialog.h"

#include "Failure.h"

#include <QFileInfo>

namespace {
// Needs at least one path. The folder comes from the first path alone: /a/x and /a/y give "/a",
// NUL, "x", NUL, "y".
QString selectionText(const QStringList &paths) {
    if (paths.size() == 1)
        return paths.front();
    QString text = QFileInfo(paths.front()).absolutePath();
    for (const QString &path : paths) {
        text += QChar(u'\0');
        text += QFileInfo(path).fileName();
    }
    return text;
}
} // namespace

void CommonDialog::ShowOpen() {
    FileDialogRequest request{DialogTitle, Filter, (Flags & MultiSelectFlag) != 0};
    const QStringList paths = dialogs_.openFiles(request);
    const QString text = paths.isEmpty() ? QString() : selectionText(paths);
    if (text.size() > MaxFileSize) {
        FileName.clear();
        throw Failure(QStringLiteral("The FileName buffer is too small to store the selected "
                                     "file name(s)."),
                      BufferTooSmall);
    }
    FileName = text;
}

void CommonDialog::ShowSave() {
    FileDialogRequest request{DialogTitle, Filter, false};
    const QString path = dialogs_.saveFile(request);
    // FileName keeps its former value when this throws, while ShowOpen clears it first.
    if (path.size() > MaxFileSize)
        throw Failure(QStringLiteral("The FileName buffer is too small to store the selected "
                                     "file name(s)."),
                      BufferTooSmall);
    FileName = path;
}
