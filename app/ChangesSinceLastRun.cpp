/*
 * Runs the checker as a child process to learn what changed between runs, and shows its answer in
 * a table. The checker is written into a private folder, reads the kept history and leaves its
 * report there as JSON lines; changeLines filters them, and changeRow turns one into cells in the
 * order of changeHeaders. Exit status 1 brings a worded reason in place of a table. The folder is
 * removed before the answer is shown, so from then on the rows exist in memory alone.
 */
#include "ChangesSinceLastRun.h"

#include "CheckReport.h"
#include "CheckRun.h"
#include "CountingHeader.h"
#include "ErrorTrap.h"
#include "Failure.h"
#include "MainRoutines.h"
#include "PlainFile.h"
#include "Process.h"
#include "ReportContexts.h"
#include "RunFolder.h"
#include "RunHistory.h"
#include "SaveWithReasons.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// "down (refused)", "up (parked)", "up at https://…/" for a moved one; "" for no verdict.
QString standing(const QJsonObject &change, bool before) {
    const QString verdict = change.value(before ? QStringLiteral("before") : QStringLiteral("now")).toString();
    // A missing member reads as an empty string too, so a change with no verdict on this side
    // shows a dash.
    if (verdict.isEmpty())
        return QStringLiteral("\u2014");
    // Comes before the test for a move, so a site that is down now shows its failure and never an
    // address: "down" with the failure "refused" gives "down (refused)". The earlier verdict gets
    // no failure added.
    if (!before && verdict == QStringLiteral("down")) {
        const QString failure = change.value(QStringLiteral("failure")).toString();
        return failure.isEmpty() ? verdict : verdict + QStringLiteral(" (") + failure + u')';
    }
    if (change.value(QStringLiteral("change")).toString() == QStringLiteral("moved"))
        return verdict + QStringLiteral(" at ") +
               change.value(before ? QStringLiteral("before_final_url") : QStringLiteral("final_url"))
                   .toString();
    return verdict;
}

// What the checker said when it could not read the changes: its words after "Error: FILE: ".
QString checkerReason(const QString &said, const QString &history) {
    QString reason = said.trimmed();
    const QString prefix = QStringLiteral("Error: ") + history + QStringLiteral(": ");
    // Matches only if the message names the very path passed as --history; other wording is kept
    // whole. With the history /h/runs, "Error: /h/runs: no runs" becomes "no runs".
    if (reason.startsWith(prefix))
        reason = reason.mid(prefix.size());
    return reason;
}
} // namespace

QStringList changeHeaders() {
    return {QStringLiteral("site"), QStringLiteral("change"), QStringLiteral("before"),
            QStringLiteral("now"), QStringLiteral("since")};
}

QList<QByteArray> changeLines(const QByteArray &report) {
    QList<QByteArray> lines = report.split('\n');
    // A site new to the list, or gone from it, is a change of the list, not of the site.
    lines.removeIf([](const QByteArray &line) {
        // Splitting a report that ends in a newline leaves an empty last piece, and an empty
        // report is one empty piece; neither is a row.
        if (line.isEmpty())
            return true;
        const QString change =
            QJsonDocument::fromJson(line).object().value(QStringLiteral("change")).toString();
        return change == QStringLiteral("added") || change == QStringLiteral("dropped");
    });
    return lines;
}

QStringList changeRow(const QByteArray &line) {
    const QJsonObject change = QJsonDocument::fromJson(line).object();
    const QString since = change.value(QStringLiteral("since")).toString();
    return {change.value(QStringLiteral("site")).toString(),
            change.value(QStringLiteral("change")).toString(), standing(change, true),
            standing(change, false), since.isEmpty() ? QString() : localSince(since)};
}

void ShowChangesSinceLastRun(MainWindowControls &form) {
    ErrorTrap trap(*form.dialogs, ReportContext::ChangesSinceLastRun);
    const QString history = runHistoryPath();
    if (trap.test(100, [&] { return !keepRunHistory() || !QFileInfo::exists(history); })) {
        trap.run(102, [&] {
            form.dialogs->messageBox(
                keepRunHistory() ? QStringLiteral("No run of this list is kept yet.")
                                 : QStringLiteral("Run history is off: \"Keep Run History\" in the "
                                                  "menu of Site/s To Check turns it on."),
                MsgStyle::OkOnly, form.appTitle);
        });
        return;
    }
    // Declared outside the steps because later ones need them: the path to remove, and either rows
    // or a reason to show.
    RunFolder folder;
    QList<QByteArray> rows;
    QString reason;
    trap.run(104, [&] {
        folder.path = makePrivateRunFolder();
        // Mode 0700 gives the owner the right to execute, without which the file could not be
        // started as a program, and gives others nothing.
        WriteBytesIfMissing(checkerImage(), folder.checkerPath(), 0700);
        ProcessSpec spec;
        spec.program = folder.checkerPath().toStdString();
        spec.arguments = {"--history", history.toStdString(), "--list", "window",
                          "--report", folder.reportPath().toStdString(), "changes"};
        spec.stdoutPath = folder.messagePath().toStdString();
        spec.stderrPath = "/dev/null";
        ChildProcess checker;
        if (const int err = checker.start(spec))
            throw Failure(QStringLiteral("Cannot start the checker: %1").arg(QString::fromLocal8Bit(strerror(err))), err);
        const int status = checker.wait();
        // Status 1 is an answer in words, read from the captured standard output with a limit of
        // 65536 bytes; other nonzero codes are raised as failures. The report's limit is 4 GiB,
        // and its qint64 cast is needed because 1 << 32 does not fit a 32-bit int.
        if (status == 1)
            reason = checkerReason(QString::fromUtf8(readPlainFile(folder.messagePath(), 1 << 16).value_or(QByteArray())), history);
        else if (status != 0)
            throw Failure(QStringLiteral("The checker could not read the run history (exit status %1)").arg(status), status);
        else
            rows = changeLines(readPlainFile(folder.reportPath(), qint64(1) << 32).value_or(QByteArray()));
    });
    // A step of its own: at the end of the step above, a throw there would skip it.
    trap.run(106, [&] { removeRunFolder(folder.path); });
    if (!reason.isEmpty()) {
        trap.run(108, [&] {
            form.dialogs->messageBox(QStringLiteral("No changes to show: ") + reason,
                                     MsgStyle::OkOnly, form.appTitle);
        });
        return;
    }
    TableRequest table;
    table.title = QStringLiteral("Changes Since Last Run");
    table.text = rows.isEmpty()     ? QStringLiteral("Nothing changed since the last run.")
                 : rows.size() == 1 ? QStringLiteral("1 site changed since the last run, or is still down.")
                                    : QStringLiteral("%1 sites changed since the last run, or are still down.")
                                          .arg(groupedNumber(rows.size()));
    table.headers = changeHeaders();
    table.rowCount = rows.size();
    // Parses a line when its row is asked for. This closure and the save below borrow rows and
    // table, which are locals, so neither may be called after this function returns.
    table.row = [&rows](qsizetype i) { return changeRow(rows[i]); };
    table.saveLabel = QStringLiteral("Save as CSV\u2026");
    table.save = [&form, &table] {
        ErrorTrap saving(*form.dialogs, ReportContext::ChangesSinceLastRun);
        saveCsvFile(form, saving, QStringLiteral("Save Changes"), [&] {
            QList<QStringList> safe;
            safe.reserve(table.rowCount);
            for (qsizetype i = 0; i < table.rowCount; ++i) {
                safe.append(table.row(i));
                for (QString &cell : safe.back())
                    cell = spreadsheetText(cell);
            }
            return csvText(table.headers, safe);
        });
    };
    trap.run(110, [&] { form.dialogs->showTable(table); });
}
