/*
 * Saves a result list as tab-separated text at a path the user picks. saveList fills in the form's
 * shared file dialog, shows it, asks before overwriting, and sets the hourglass while
 * writeListFile works. Window events are handled while the text is being built, so other handlers
 * can run before the file is written.
 */
#include "SaveResults.h"

#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "Yield.h"

namespace {
void saveList(MainWindowControls &form, ListView &list, const QString &context) {
    ErrorTrap trap(*form.dialogs, context);
    CommonDialog &dialog = *form.fileDialog;
    // The dialog is shared, so a name from an earlier save must go; otherwise a cancelled dialog
    // could look like a choice of that old file.
    trap.run(106, [&] { dialog.FileName.clear(); });
    trap.run(108, [&] { dialog.Flags = 2621953; });
    trap.run(110, [&] { dialog.DialogTitle = QStringLiteral("Save List"); });
    trap.run(112, [&] {
        dialog.Filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    });
    trap.run(114, [&] { dialog.ShowSave(); });
    QString path;
    trap.run(116, [&] { path = dialog.FileName; });
    if (trap.test(118, [&] { return path.isEmpty(); }))
        return;
    // Starts as Yes so that a path with no file yet passes the test below without a question.
    int answer = MsgAnswer::Yes;
    if (trap.test(120, [&] { return PathExists(path); }))
        trap.run(122, [&] {
            answer = form.dialogs->messageBox(QStringLiteral("Are you sure you wish to overwrite ") +
                                                  path + QStringLiteral(" ?"),
                                              MsgStyle::YesNo, form.appTitle);
        });
    if (trap.test(126, [&] { return answer != MsgAnswer::Yes; }))
        return;
    // Set before writing because the writer yields to events, and handlers that check for
    // Hourglass then refuse to remove entries.
    trap.run(128, [&] { form.MousePointer->set(WindowPointer::Hourglass); });
    trap.run(130, [&] { writeListFile(list, path); });
    trap.run(132, [&] { form.MousePointer->set(WindowPointer::Default); });
}

void appendCell(QString &text, const QString &value) {
    // An empty cell adds no tab either, so a line holds only the cells that have text.
    if (value.isEmpty())
        return;
    text += value;
    text += u'\t';
}
} // namespace

void saveSitesUp(MainWindowControls &form) { saveList(form, *form.sitesUp, ReportContext::SaveSitesUp); }

void saveSitesDown(MainWindowControls &form) { saveList(form, *form.sitesDown, ReportContext::SaveSitesDown); }

void writeListFile(ListView &list, const QString &path) {
    QString text;
    // An empty list still gets its heading, so the file says which list it came from.
    const bool empty = list.count() == 0;
    const int columns = list.columnCount();
    for (int c = 1; c <= columns; ++c) {
        yieldToEvents();
        // The first entry decides the headings: if its cells are "a", "" and "b", only columns 1
        // and 3 are named.
        if (empty || !list.subItem(1, c).isEmpty()) {
            text += list.columnHeader(c);
            text += u'\t';
        }
    }
    text += QStringLiteral("\r\n");
    // The count is read again each round, so the loop ends sooner if an event handler shortens the
    // list.
    for (int entry = 1; entry <= list.count(); ++entry) {
        yieldToEvents();
        for (int c = 1; c <= list.columnCount(); ++c) {
            yieldToEvents();
            appendCell(text, list.subItem(entry, c));
        }
        text += QStringLiteral("\r\n");
    }
    WriteTextFile(text, path);
}
