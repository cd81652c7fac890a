/*
 * Puts sites into the To Check list from a prompt, a fixed sample, the clipboard or dropped items.
 * The first two run as numbered steps of an ErrorTrap. The bulk ways use one EntryAdder per call,
 * which holds form.IsAddingEntries while it lives and yields to window events, so they return at
 * once when that flag is already set.
 */
#include "AddSites.h"

#include "EntryAdder.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"

#include <QClipboard>
#include <QGuiApplication>

void addOneSite(MainWindowControls &form) {
    ErrorTrap trap(*form.dialogs, ReportContext::AddOneSite);
    QString site;
    trap.run(100, [&] {
        site = form.dialogs->inputBox(QStringLiteral("Enter one site address:"), form.appTitle);
    });
    if (trap.test(102, [&] { return site.isEmpty(); }))
        return;
    trap.run(104, [&] { form.sitesToCheck->add(site); });
}

void loadSampleData(MainWindowControls &form) {
    ErrorTrap trap(*form.dialogs, ReportContext::LoadSampleData);
    trap.run(100, [&] { form.sitesToCheck->add(SampleSites[0]); });
    trap.run(102, [&] { form.sitesToCheck->add(SampleSites[1]); });
    trap.run(104, [&] { form.sitesToCheck->add(SampleSites[2]); });
}

namespace {
// Calls take with every non-empty line of text (lines end at CR LF, LF or CR).
template <typename Take> void forEachLine(const QString &text, Take take) {
    qsizetype start = 0;
    // Runs one past the last character, so text without a final line end still delivers its last
    // line: "a\r\n\r\nb" yields a at the first CR, nothing for the empty line, and b at i == 6.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != u'\n' && text[i] != u'\r')
            continue;
        if (i > start)
            take(text.mid(start, i - start));
        if (!end && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
}
} // namespace

QStringList pastedLines(const QString &text) {
    QStringList lines;
    forEachLine(text, [&](const QString &line) { lines << line; });
    return lines;
}

void AddEntries(MainWindowControls &form, const QStringList &entries) {
    // A second adder would clear the flag in its destructor while the first was still adding.
    if (form.IsAddingEntries)
        return;
    EntryAdder adder(form);
    for (const QString &entry : entries)
        adder.add(entry);
}

void AddLines(MainWindowControls &form, const QString &text) {
    if (form.IsAddingEntries)
        return;
    EntryAdder adder(form);
    forEachLine(text, [&](const QString &line) { adder.add(line); });
}

void PasteSites(MainWindowControls &form) {
    // Tested before the clipboard is read, so a refused paste leaves it unread.
    if (form.IsAddingEntries)
        return;
    AddLines(form, QGuiApplication::clipboard()->text());
}
