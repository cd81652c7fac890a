/*
 * Lets the user choose list files and appends their non-blank lines to the To Check list.
 * loadListFromTextFile fills in the dialog's fields, splits the NUL-separated answer into paths
 * and hands them one by one to addListFile, which checks that the file exists, reads it whole and
 * adds its lines. Each of the two runs its steps under an ErrorTrap of its own, with its own
 * report context.
 */
#include "LoadListFile.h"

#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "TextFileLines.h"

// An empty line counts as blank too, while a single tab makes a line non-blank.
bool isBlankLine(const QString &line) {
    for (const QChar c : line)
        if (c != u' ')
            return false;
    return true;
}

void loadListFromTextFile(MainWindowControls &form) {
    ErrorTrap trap(*form.dialogs, ReportContext::LoadListFromTextFile);
    trap.onFailureNumber(CommonDialog::BufferTooSmall, [&] {
        form.dialogs->messageBox(QStringLiteral("You've selected too many files to add.\r\r"
                                                "Please try adding via the \"Add All\" button."),
                                 MsgStyle::OkOnly, form.appTitle);
    });
    CommonDialog &dialog = *form.fileDialog;
    // Drops the choice of an earlier opening, since an empty FileName is taken below to mean that
    // nothing was chosen.
    trap.run(100, [&] { dialog.FileName.clear(); });
    trap.run(102, [&] { dialog.Flags = 2621953; });
    trap.run(104, [&] {
        dialog.DialogTitle = QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files");
    });
    trap.run(106, [&] {
        dialog.Filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    });
    trap.run(108, [&] { dialog.ShowOpen(); });
    if (trap.ended() || trap.test(110, [&] { return dialog.FileName.isEmpty(); }))
        return;
    QStringList parts;
    trap.run(112, [&] { parts = dialog.FileName.split(QChar(u'\0')); });
    trap.run(114, [&] { form.MousePointer->set(WindowPointer::Hourglass); });
    // A single part is a full path. With more, part 0 is the folder and the rest are names in it:
    // "/data", "a.txt", "b.txt" load /data/a.txt and /data/b.txt.
    if (trap.test(116, [&] { return parts.size() == 1; })) {
        QString path;
        trap.run(118, [&] { path = parts.value(0); });
        trap.run(120, [&] { addListFile(form, *form.sitesToCheck, path); });
    } else {
        for (qsizetype i = 1; i < parts.size(); ++i) {
            QString path;
            trap.run(130, [&] { path = parts[0] + u'/' + parts[i]; });
            // A folder that already ends in a slash gives a double one: "/" and "a.txt" join to
            // "//a.txt", which becomes "/a.txt".
            trap.run(132, [&] { path = CollapseBackslashes(path); });
            trap.run(134, [&] { addListFile(form, *form.sitesToCheck, path); });
        }
    }
    trap.run(138, [&] { form.MousePointer->set(WindowPointer::Default); });
}

void addListFile(MainWindowControls &form, ListView &list, const QString &path) {
    ErrorTrap trap(*form.dialogs,
                   ReportContext::AddListFile);
    if (!trap.test(100, [&] { return PathExists(path); })) {
        trap.run(116, [&] {
            form.dialogs->messageBox(QStringLiteral("File not found"), MsgStyle::OkOnly,
                                     form.appTitle);
        });
        return;
    }
    QStringList lines;
    // An unreadable file contributes nothing: its lines never arrive.
    if (!trap.run(102, [&] { lines = ReadFileLines(path); }))
        return;
    for (const QString &line : lines) {
        // Only the test looks at spaces: a line that passes is added with its leading and trailing
        // ones.
        if (isBlankLine(line))
            continue;
        trap.run(112, [&] { list.add(line); });
    }
}
