#include "Validate2.h"

#include "ErrorTrap.h"
#include "MainRoutines.h"
#include "CheckReport.h"
#include "ResultFiling.h"
#include "RFTSFSO.h"
#include "Shell32.h"
#include "Failure.h"


#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>

extern char **environ;

namespace {
// The kernel's limit for a single argument (32 pages).
constexpr qsizetype MaxArgumentBytes = 32 * 4096 - 1;

QString trimSpaces(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.mid(start, end - start);
}
} // namespace

qsizetype commandLineBudget() {
    const long argMax = sysconf(_SC_ARG_MAX);
    qsizetype environmentBytes = 0;
    for (char **entry = environ; *entry; ++entry)
        environmentBytes += qsizetype(strlen(*entry)) + 1 + qsizetype(sizeof(char *));
    // Half of what is left keeps a wide margin for the program's own path and arguments.
    const qsizetype room = (argMax > 0 ? argMax : 131072) - environmentBytes - 4096;
    return std::max<qsizetype>(room / 2, 4096);
}

CheckerArguments checkerArguments(const QString &sites, qsizetype budget) {
    CheckerArguments out;
    out.commandLine << QStringLiteral("check");
    // The command line would split the text at spaces, so each part is one site.
    for (const QString &site : sites.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype bytes = site.toUtf8().size() + 1 + qsizetype(sizeof(char *));
        if (bytes <= budget && bytes <= MaxArgumentBytes) {
            out.commandLine << site;
            budget -= bytes;
        } else {
            out.stdinSites << site;
        }
    }
    // "-" before "--" reads standard input; after it, every argument is a site, "-" too.
    // "-0": each site on the input ends with a NUL byte, so a site holding a tab or a line
    // break stays one site, as it is on the command line.
    out.commandLine.insert(1, QStringLiteral("--"));
    if (!out.stdinSites.isEmpty()) {
        out.commandLine.insert(1, QStringLiteral("-"));
        out.commandLine.insert(1, QStringLiteral("-0"));
    }
    return out;
}

qsizetype CheckerArguments::siteCount() const {
    return commandLine.size() - commandLine.indexOf(QStringLiteral("--")) - 1 + stdinSites.size();
}

QString lineForm(const QString &site) {
    QString out;
    out.reserve(site.size());
    for (const QChar c : site) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

HandedOverSites::HandedOverSites(const CheckerArguments &arguments) {
    const qsizetype first = arguments.commandLine.indexOf(QStringLiteral("--")) + 1;
    for (qsizetype i = first; i < arguments.commandLine.size(); ++i)
        byLineForm_[lineForm(arguments.commandLine[i])].append(arguments.commandLine[i]);
    for (const QString &site : arguments.stdinSites)
        byLineForm_[lineForm(site)].append(site);
}

QString HandedOverSites::take(const QString &printed) {
    auto it = byLineForm_.find(printed);
    if (it == byLineForm_.end() || it->isEmpty())
        return printed;
    return it->takeFirst();
}

ResultLine parseResultLine(const QString &line) {
    ResultLine result;
    const qsizetype p = line.indexOf(QStringLiteral("domain"), 0, Qt::CaseInsensitive);
    if (p < 0)
        return result;
    result.isResult = true;
    const qsizetype equals = line.indexOf(u'=', p + 1);
    result.site = trimSpaces(equals < 0 ? line : line.mid(equals + 1));
    // The verdict is the checker's message, before the field: a site's own text, which may
    // hold either word, is never read for it.
    const QStringView message = QStringView(line).left(p);
    if (message.contains(QStringLiteral("Unreachable!"), Qt::CaseInsensitive))
        result.verdict = ResultLine::Down;
    else if (message.contains(QStringLiteral("Reachable!"), Qt::CaseInsensitive))
        result.verdict = ResultLine::Up;
    return result;
}

QString checkerFailure(int status, const QStringList &lines, qsizetype siteCount,
                       const QString &unfiledList) {
    QString cause;
    if (status >= StartErrorBase && status < StartErrorBase + 4096)
        cause = QStringLiteral("The checker could not be started: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(status - StartErrorBase)));
    else if (status == UnknownExitStatus)
        cause = QStringLiteral("The checker's end could not be confirmed: its exit status was lost");
    else if (status > 128 && status < 128 + 65)
        cause = QStringLiteral("The checker was ended by signal %1 (%2)")
                    .arg(status - 128)
                    .arg(QString::fromLocal8Bit(strsignal(status - 128)));
    else
        cause = QStringLiteral("The checker failed with exit status %1").arg(status);
    qsizetype verdicts = 0;
    QStringList other;
    for (const QString &line : lines) {
        const ResultLine result = parseResultLine(line);
        if (result.verdict != ResultLine::None)
            ++verdicts;
        // The checker's own errors ("Error: …") are told whatever words they hold.
        else if ((!result.isResult || line.startsWith(QStringLiteral("Error: "))) &&
                 !line.trimmed().isEmpty() && other.size() < 3)
            other << line.trimmed();
    }
    QString text = cause + u'.';
    if (!other.isEmpty())
        text += QStringLiteral(" It wrote: ") + other.join(QStringLiteral(" / "));
    const qsizetype missing = std::max<qsizetype>(0, siteCount - verdicts);
    if (missing > 0)
        text += QStringLiteral(" %1 of %2 sites got no verdict and stay in %3.")
                    .arg(missing)
                    .arg(siteCount)
                    .arg(unfiledList);
    return text;
}

void Tandrel2(Form1Controls &form, const RunFolder &folder, const QString &sites,
              ListView &upList, ListView &downList) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Validate2.Tandrel2 "));
    // The bar creeps by the entry count of Site/s To Check, which a run never starts without.
    const CheckerStep step{form.ListView1->count(), QStringLiteral("Site/s To Check")};
    runChecker(form, folder, sites, step, trap,
               [&](const ResultLine &result, ResultFiling &filing) {
                   ListView *list = result.verdict == ResultLine::Down ? &downList : &upList;
                   trap.run(result.verdict == ResultLine::Down ? 140 : 144, [&] {
                       list->add(result.site);
                       filing.describe(result.site, *list, list->count());
                   });
               });
}

void runChecker(Form1Controls &form, const RunFolder &folder, const QString &sites,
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
    auto file = [&](const QString &line, bool live) {
        ResultLine result;
        trap.run(130, [&] { result = parseResultLine(line); });
        if (!result.isResult)
            return;
        if (result.verdict != ResultLine::None)
            result.site = filing.takeSite(result.site);
        if (!live)
            trap.run(136, [&] { form.ProgressBar1->setCaption(QStringLiteral("Processing: ") + result.site); });
        if (result.verdict != ResultLine::None)
            fileVerdict(result, filing);
    };
    WaitHooks hooks;
    hooks.work = [&] {
        for (const QString &line : filing.newLines(false))
            file(line, true);
    };
    hooks.note = [&] {
        return QStringLiteral(", %1 of %2 checked (Esc stops)")
            .arg(groupedNumber(filing.verdicts()), groupedNumber(filing.handedOver()));
    };
    hooks.position = [&] {
        const qsizetype handed = std::max<qsizetype>(1, filing.handedOver());
        return 20.0 + 60.0 * double(std::min(filing.verdicts(), handed)) / double(handed);
    };
    trap.run(116, [&] {
        const QString caption = form.ProgressBar1->caption();
        const int position = static_cast<int>(std::lround(form.ProgressBar1->position()));
        const int status =
            RunAndWait(command, 0, form.ProgressBar1, caption, position, step.itemCount,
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
    trap.run(118, [&] { form.ProgressBar1->setPosition(80); });
    trap.run(120, [&] { form.ProgressBar1->setCaption(QStringLiteral("Cheking sites...")); });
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
        trap.run(128, [&] { form.ProgressBar1->setPosition(80.0 + 20.0 * double(i + 1) / total); });
        file(lines[i], false);
    }
    form.activeCheck.verdicts = filing.verdicts();
    trap.run(148, [&] { DeleteFileQuiet(sitesPath); });
    trap.run(150, [&] { DeleteFileQuiet(messagePath); });
}
