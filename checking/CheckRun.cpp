/*
 * Runs a check of the whole list from start to end message, and holds the ways to stop it or end
 * it as the window closes. startChecking unpacks the bundled checker into a private folder, joins
 * the entries into one text, lets fileVerdicts run the checker and file its verdicts, then removes
 * the folder. Since it yields to events on the way, StopChecking and endActiveCheck may be called
 * in the middle of it. They work together through form.activeCheck: the folder, the process id,
 * the counts and the collecting and stopRequested flags. IsChecking stays set for the whole run
 * and keeps a second one from starting.
 */
#include "CheckRun.h"

#include "CheckerNotes.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "FileVerdicts.h"
#include "RunFolder.h"
#include "Failure.h"
#include "Process.h"
#include "ResultFiling.h"
#include "RunHistory.h"
#include "Yield.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

QByteArray checkerImage() {
    QFile resource(QStringLiteral(":/orvalink/orvaprobe"));
    if (!resource.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Resource with identifier 101 not found"), 326);
    return resource.readAll();
}

// A variable that is set but empty counts as unset, so the next one is tried.
QString tempFolder() {
    for (const char *name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("/tmp");
}

QString makePrivateRunFolder() {
    // mkdtemp overwrites the six X in this buffer with the name it chose, so the pattern has to be
    // a writable copy, and the same buffer is then decoded as the result.
    QByteArray pattern = QFile::encodeName(tempFolder() + QStringLiteral("/orvalink-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw Failure(QStringLiteral("Cannot make a working folder in '%1': %2")
                          .arg(tempFolder(), QString::fromLocal8Bit(strerror(errno))),
                      errno);
    return QFile::decodeName(pattern);
}

void removeRunFolder(const QString &path) {
    if (path.isEmpty())
        return;
    // With an error_code, remove_all reports a failure there and does not throw it, so cleaning up
    // cannot cut short the caller's remaining steps.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

QString processingCaption(const QString &entry) {
    return QStringLiteral("Processing: ") +
           (entry.contains(QStringLiteral("://")) ? entry : FileNameFromPath(entry));
}

// The process group goes first because the checker keeps its output and report in the folder.
// Resetting pid and folder afterwards leaves no stale id to signal and no stale path to delete.
void endActiveCheck(MainWindowControls &form) {
    endProcessGroup(form.activeCheck.pid, 500);
    form.activeCheck.pid = -1;
    removeRunFolder(form.activeCheck.folder);
    form.activeCheck.folder.clear();
}

// Only asks for the stop; startChecking does the rest when control returns to it. During
// collecting, the flag ends its loop. During the run, the flag is set before the group is ended,
// so that runChecker does not take the non-zero status for a failure. Between the two, with no
// process id yet, the call does nothing.
void StopChecking(MainWindowControls &form) {
    MainWindowControls::ActiveCheckState &run = form.activeCheck;
    if (!form.IsChecking || run.stopRequested)
        return;
    if (run.collecting) {
        run.stopRequested = true;
    } else if (run.pid > 0) {
        run.stopRequested = true;
        endProcessGroup(run.pid, 500);
    }
}

QString stoppedMessage(qsizetype checked, qsizetype handedOver) {
    return QStringLiteral("Stopped: %1 of %2 sites checked.")
        .arg(groupedNumber(checked), groupedNumber(handedOver));
}

// Reads stopRequested and the counts, so it has to be called before the run's state is reset.
QString runEndMessage(const MainWindowControls &form) {
    return form.activeCheck.stopRequested
               ? stoppedMessage(form.activeCheck.verdicts, form.activeCheck.handedOver)
               : QStringLiteral("Done.");
}

void forgetCheckerNotes(MainWindowControls &form) {
    form.activeCheck.notes.clear();
    form.progressBar->setToolTip(QString());
}

void startChecking(MainWindowControls &form) {
    ErrorTrap trap(*form.dialogs, ReportContext::StartChecking);
    // Events handled during a run can ask for another start; it ends here, before any shared state
    // is touched.
    if (trap.test(100, [&] { return form.IsChecking; }))
        return;
    trap.run(102, [&] {
        form.IsChecking = true;
        form.activeCheck.stopRequested = false;
        form.activeCheck.verdicts = form.activeCheck.handedOver = 0;
        forgetCheckerNotes(form);
    });
    // Nothing has been made yet at this point, so giving back IsChecking is all the cleanup an
    // empty list needs.
    if (trap.test(104, [&] { return form.sitesToCheck->count() == 0; })) {
        trap.run(150, [&] {
            form.dialogs->messageBox(QStringLiteral("No site/s added."), MsgStyle::OkOnly,
                                     form.appTitle);
        });
        trap.run(152, [&] { form.IsChecking = false; });
        return;
    }
    trap.run(106, [&] { form.MousePointer->set(WindowPointer::Hourglass); });
    QByteArray image;
    RunFolder folder;
    trap.run(108, [&] {
        // The path goes into activeCheck before the image is loaded, so endActiveCheck can find
        // the folder from the moment it exists.
        folder.path = makePrivateRunFolder();
        form.activeCheck.folder = folder.path;
        image = checkerImage();
    });
    // Mode 0700 gives the owner the execute permission without which the copy could not be
    // started.
    if (trap.test(110, [&] { return !PathExists(folder.checkerPath()); }))
        trap.run(110, [&] { WriteBytesIfMissing(image, folder.checkerPath(), 0700); });
    trap.run(112, [&] { form.sitesUp->clear(); });
    trap.run(114, [&] { form.sitesDown->clear(); });
    QString sites;
    trap.run(116, [&] { sites.clear(); });
    int count = 0;
    trap.run(118, [&] { count = form.sitesToCheck->count(); });
    form.activeCheck.collecting = true;
    for (int i = 1; i <= count && !form.activeCheck.stopRequested; ++i) {
        QString name;
        trap.run(120, [&] { form.MousePointer->set(WindowPointer::Hourglass); });
        trap.run(122, [&] { name = form.sitesToCheck->text(i); });
        // Collecting takes the first 20 points of the bar: entry 5 of 10 sets it to 5 / 10 * 20 =
        // 10.
        trap.run(124, [&] { form.progressBar->setPosition(double(i) / form.sitesToCheck->count() * 20); });
        trap.run(126, [&] {
            form.progressBar->setCaption(processingCaption(name));
        });
        // The space is what checkerArguments splits at later, so an entry that itself holds a
        // space is handed over as several sites.
        trap.run(128, [&] { sites += name + u' '; });
        // This yield lets Esc or the stop button through while collecting; the loop condition then
        // sees stopRequested before the next entry.
        trap.run(130, [&] { yieldToEvents(); });
    }
    // From here on, a stop needs a running process, see StopChecking.
    form.activeCheck.collecting = false;
    const bool stoppedEarly = form.activeCheck.stopRequested;
    // The split is the one checkerArguments uses, so both ways count sites and not entries:
    // "a.org" and "b.org c.org" give 3, and the message reads "Stopped: 0 of 3 sites checked."
    if (stoppedEarly) {
        // Stopped while collecting: the checker never starts; the count is of the list's sites.
        for (int i = 1; i <= form.sitesToCheck->count(); ++i)
            form.activeCheck.handedOver +=
                form.sitesToCheck->text(i).split(u' ', Qt::SkipEmptyParts).size();
    } else {
        // A run of this list cut short with these very sites may be taken up, once asked.
        HistoryUse use = HistoryUse::Run;
        // Any answer but Yes leaves use at Run, and so does finding no run cut short.
        trap.run(132, [&] {
            if (const auto cut = cutShortRun(folder, sites))
                if (form.dialogs->messageBox(resumeQuestion(*cut), MsgStyle::YesNo,
                                             form.appTitle) == MsgAnswer::Yes)
                    use = HistoryUse::Resume;
        });
        // runChecker reads the bar's position and caption back as the base for its wait, so both
        // are set before fileVerdicts.
        trap.run(134, [&] { form.progressBar->setPosition(20); });
        trap.run(136, [&] { form.progressBar->setCaption(QStringLiteral("Cheking sites...")); });
        trap.run(138, [&] {
            fileVerdicts(form, folder, sites, historyFlags(use), *form.sitesUp, *form.sitesDown);
        });
    }
    // The folder holds the checker's output and report, so it can go only after fileVerdicts has
    // returned.
    trap.run(140, [&] {
        DeleteFileQuiet(folder.checkerPath());
        removeRunFolder(folder.path);
        form.activeCheck.folder.clear();
    });
    trap.run(142, [&] { form.MousePointer->set(WindowPointer::Default); });
    trap.run(144, [&] { form.progressBar->setPosition(0); });
    trap.run(146, [&] { form.progressBar->setCaption(restingCaption(form.activeCheck.notes)); });
    // The message is built before the next step clears stopRequested; otherwise a stopped run
    // would end with "Done."
    trap.run(148, [&] {
        form.dialogs->messageBox(runEndMessage(form), MsgStyle::OkOnly, form.appTitle);
    });
    trap.run(152, [&] {
        form.IsChecking = false;
        form.activeCheck.stopRequested = false;
    });
}
