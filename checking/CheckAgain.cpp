#include "CheckAgain.h"

#include "CheckRun.h"
#include "CheckerNotes.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "ResultFiling.h"
#include "ResultLine.h"
#include "RunChecker.h"
#include "RunHistory.h"
#include "RunFolder.h"

#include <QHash>
#include <QPersistentModelIndex>

namespace {
// An entry of Site/s Down being checked again: its sites (the parts of its text between spaces,
// as a run splits them) and what they said so far.
struct Recheck {
    QPersistentModelIndex entry;
    qsizetype sitesLeft = 0;
    bool allUp = true;
};
} // namespace

void CheckAgain(MainWindowControls &form, const QList<int> &positions) {
    ErrorTrap trap(*form.dialogs, ReportContext::CheckAgain);
    if (trap.test(152, [&] { return form.IsChecking || form.IsAddingEntries || positions.isEmpty(); }))
        return;
    trap.run(154, [&] {
        form.IsChecking = true;
        form.activeCheck.stopRequested = false;
        form.activeCheck.verdicts = form.activeCheck.handedOver = 0;
        forgetCheckerNotes(form);
    });
    trap.run(156, [&] { form.MousePointer->set(WindowPointer::Hourglass); });
    RunFolder folder;
    trap.run(158, [&] {
        folder.path = makePrivateRunFolder();
        form.activeCheck.folder = folder.path;
        WriteBytesIfMissing(checkerImage(), folder.checkerPath(), 0700);
    });
    ListView &down = *form.sitesDown;
    std::vector<Recheck> entries;
    QHash<QString, QList<size_t>> bySite; // a site's text -> the entries that hold it, in order
    QString sites;
    int siteCount = 0; // how far the wait's bar may creep is measured in the sites checked
    trap.run(160, [&] {
        for (const int position : positions) {
            const QStringList parts = down.text(position).split(u' ', Qt::SkipEmptyParts);
            if (parts.isEmpty())
                continue;
            entries.push_back({down.entryRef(position), parts.size(), true});
            for (const QString &part : parts) {
                bySite[part].append(entries.size() - 1);
                sites += part + u' ';
                ++siteCount;
            }
        }
    });
    trap.run(162, [&] { form.progressBar->setPosition(20); });
    trap.run(164, [&] { form.progressBar->setCaption(QStringLiteral("Cheking sites...")); });
    trap.run(166, [&] {
        // Its verdicts move the sites' standing on, but it is no run of the list.
        const CheckerStep step{std::max(siteCount, 1), QStringLiteral("Site/s Down"),
                               historyFlags(HistoryUse::Partial)};
        runChecker(form, folder, sites, step, trap, [&](const ResultLine &result, ResultFiling &filing) {
            auto holders = bySite.find(result.site);
            if (holders == bySite.end() || holders->isEmpty())
                return;
            Recheck &recheck = entries[holders->takeFirst()];
            recheck.allUp = recheck.allUp && result.verdict == ResultLine::Up;
            const int position = down.positionOf(recheck.entry);
            if (--recheck.sitesLeft > 0 || position == 0) // more to come, or removed meanwhile
                return;
            trap.run(168, [&] {
                if (!recheck.allUp)
                    return filing.describe(result.site, down, position);
                const QString text = down.text(position);
                down.remove(position);
                form.sitesUp->add(text);
                filing.describe(result.site, *form.sitesUp, form.sitesUp->count());
            });
        });
    });
    trap.run(170, [&] {
        removeRunFolder(folder.path);
        form.activeCheck.folder.clear();
    });
    trap.run(172, [&] { form.MousePointer->set(WindowPointer::Default); });
    trap.run(174, [&] { form.progressBar->setPosition(0); });
    trap.run(176, [&] { form.progressBar->setCaption(restingCaption(form.activeCheck.notes)); });
    trap.run(178, [&] {
        form.dialogs->messageBox(runEndMessage(form), MsgStyle::OkOnly, form.appTitle);
    });
    trap.run(180, [&] {
        form.IsChecking = false;
        form.activeCheck.stopRequested = false;
    });
}
