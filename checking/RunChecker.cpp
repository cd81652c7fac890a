#include "RunChecker.h"

#include "CheckerCommand.h"
#include "CheckerFailure.h"
#include "CheckerNotes.h"
#include "ErrorTrap.h"
#include "Failure.h"
#include "MainRoutines.h"
#include "ProcessWait.h"
#include "ResultFiling.h"
#include "ResultLine.h"
#include "RunHistory.h"
#include "TextFileLines.h"

#include <QElapsedTimer>

#include <cmath>

void runChecker(MainWindowControls &form, const RunFolder &folder, const QString &sites,
                const CheckerStep &step, ErrorTrap &trap, const VerdictFiler &fileVerdict) {
    QString messagePath, sitesPath;
    trap.run(100, [&] { messagePath = folder.messagePath(); });
    trap.run(102, [&] { sitesPath = folder.sitesPath(); });
    trap.run(104, [&] { DeleteFileQuiet(messagePath); });
    trap.run(106, [&] { DeleteFileQuiet(sitesPath); });
    ProcessSpec command;
    trap.run(108, [&] { command.program = folder.checkerPath().toStdString(); });
    CheckerArguments arguments;
    trap.run(110, [&] {
        arguments = checkerArguments(sites, commandLineBudget());
        // The report tells why each site is down; it goes into the run's own folder.
        if (!folder.path.isEmpty()) {
            arguments.commandLine.insert(1, folder.reportPath());
            arguments.commandLine.insert(1, QStringLiteral("--report"));
        }
        for (qsizetype i = step.historyFlags.size(); i-- > 0;)
            arguments.commandLine.insert(1, step.historyFlags[i]);
        for (const QString &argument : std::as_const(arguments.commandLine))
            command.arguments.push_back(argument.toStdString());
        command.stderrPath = messagePath.toStdString();
        // What the checker says of its own failure (a marks file it cannot read, a report it
        // cannot write) goes to its standard output: into the same file, for the error report.
        command.stdoutToStderr = true;
        // A group of its own, so that closing the window ends it with whatever it started.
        command.ownProcessGroup = true;
    });
    form.activeCheck.handedOver = arguments.siteCount();
    // Sites that do not fit on the command line reach the checker through its input.
    trap.run(112, [&] {
        if (arguments.stdinSites.isEmpty())
            return;
        writeWholeFile(sitesPath, arguments.stdinSites.join(QChar(0)).toUtf8() + '\0', 0600, false);
        command.stdinPath = sitesPath.toStdString();
    });
    // Verdicts are filed as the checker writes them, from the wait's polls; what is left when it
    // ends is filed below (118-146), so each line is filed once, in the order written.
    ResultFiling filing(folder, arguments);
    bool nameServerWait = false;
    auto file = [&](const QString &line, bool live) {
        // A history that is off for this run is no failure: it is told as the checker's notes are.
        if ((isCheckerNote(line) || isHistoryWarning(line)) && !form.activeCheck.notes.contains(line)) {
            nameServerWait = nameServerWait || isWaitNote(line);
            trap.run(130, [&] {
                form.activeCheck.notes << line;
                form.progressBar->setToolTip(form.activeCheck.notes.join(u'\n'));
            });
            return;
        }
        ResultLine result;
        trap.run(130, [&] { result = parseResultLine(line); });
        if (!result.isResult)
            return;
        if (result.verdict != ResultLine::None)
            result.site = filing.takeSite(result.site);
        if (!live)
            trap.run(136, [&] { form.progressBar->setCaption(QStringLiteral("Processing: ") + result.site); });
        if (result.verdict != ResultLine::None)
            fileVerdict(result, filing);
    };
    WaitHooks hooks;
    hooks.work = [&] {
        for (const QString &line : filing.newLines(false))
            file(line, true);
    };
    // While the checker waits on a name server and no verdict comes, the bar says why.
    qsizetype lastCount = -1;
    QElapsedTimer sinceVerdict;
    hooks.note = [&] {
        if (filing.verdicts() != lastCount) {
            lastCount = filing.verdicts();
            sinceVerdict.start();
        }
        const bool waiting = nameServerWait && sinceVerdict.elapsed() >= 2000;
        return QStringLiteral(", %1 of %2 checked%3 (Esc stops)")
            .arg(groupedNumber(filing.verdicts()), groupedNumber(filing.handedOver()),
                 waiting ? QStringLiteral(", waiting for the name server") : QString());
    };
    hooks.position = [&] {
        const qsizetype handed = std::max<qsizetype>(1, filing.handedOver());
        return 20.0 + 60.0 * double(std::min(filing.verdicts(), handed)) / double(handed);
    };
    trap.run(116, [&] {
        const QString caption = form.progressBar->caption();
        const int position = static_cast<int>(std::lround(form.progressBar->position()));
        const int status =
            RunAndWait(command, 0, form.progressBar, caption, position, step.itemCount,
                       [&form](pid_t pid) { form.activeCheck.pid = pid; }, hooks);
        form.activeCheck.pid = -1;
        // A checker that did not start, was killed or failed is never taken for a finished
        // run: the report says so, and the sites without a line stay unfiled. One the user
        // stopped is no failure.
        if (status != 0 && !form.activeCheck.stopRequested) {
            QStringList written;
            if (PathExists(messagePath))
                written = ReadFileLines(messagePath);
            throw Failure(checkerFailure(status, written, arguments.siteCount(), step.unfiledList),
                          status);
        }
    });
    trap.run(118, [&] { form.progressBar->setPosition(80); });
    trap.run(120, [&] { form.progressBar->setCaption(QStringLiteral("Cheking sites...")); });
    if (!trap.test(122, [&] { return PathExists(messagePath); })) {
        form.activeCheck.verdicts = filing.verdicts();
        trap.run(148, [&] { DeleteFileQuiet(sitesPath); });
        trap.run(150, [&] { DeleteFileQuiet(messagePath); });
        return;
    }
    QStringList lines;
    trap.run(124, [&] { lines = filing.newLines(true); });
    const qsizetype total = lines.size();
    for (qsizetype i = 0; i < total; ++i) {
        trap.run(128, [&] { form.progressBar->setPosition(80.0 + 20.0 * double(i + 1) / total); });
        file(lines[i], false);
    }
    form.activeCheck.verdicts = filing.verdicts();
    trap.run(148, [&] { DeleteFileQuiet(sitesPath); });
    trap.run(150, [&] { DeleteFileQuiet(messagePath); });
}
