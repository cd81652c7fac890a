/*
 * Builds the flags that make the checker keep a run in the history, and asks that same checker
 * whether the last run was cut short. The keep setting gates both: turned off, historyFlags gives
 * no flags and cutShortRun starts nothing. The question and its answer pass through two
 * short-lived files in the run's folder, where the checker itself must already lie. What
 * cutShortRun returns supplies the numbers for resumeQuestion.
 */
#include "RunHistory.h"

#include "CountingHeader.h"
#include "MainRoutines.h"
#include "PlainFile.h"
#include "Process.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString Application = QStringLiteral("Quillmere");
const QString Section = QStringLiteral("Orvalink");
const QString KeepKey = QStringLiteral("KeepRunHistory");
const QString ListName = QStringLiteral("window");
} // namespace

QString runHistoryPath() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value counts as unset, or the history's place would change with the working
    // directory.
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Quillmere/history.sqlite");
}

bool keepRunHistory() {
    // Anything but "0" means on, so a setting never saved keeps the history.
    return getSetting(Application, Section, KeepKey, QStringLiteral("1")) != QStringLiteral("0");
}

void setKeepRunHistory(bool on) {
    saveSetting(Application, Section, KeepKey, on ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList historyFlags(HistoryUse use) {
    if (!keepRunHistory())
        return {};
    const QString path = runHistoryPath();
    // Its folder is private: the history says which sites the user checks. A folder that cannot
    // be made is the checker's to tell, as history off for the run.
    QDir().mkpath(QFileInfo(path).path());
    QFile::setPermissions(QFileInfo(path).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
    QStringList flags = {QStringLiteral("--history"), path, QStringLiteral("--list"), ListName};
    if (use == HistoryUse::Resume)
        flags << QStringLiteral("--resume");
    if (use == HistoryUse::Partial)
        flags << QStringLiteral("--partial");
    return flags;
}

std::optional<CutShortRun> cutShortRun(const RunFolder &folder, const QString &sites) {
    const QString path = runHistoryPath();
    if (!keepRunHistory() || folder.path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    const QString sitesFile = folder.path + QStringLiteral("/last-run-sites");
    const QString report = folder.path + QStringLiteral("/last-run.jsonl");
    // Each site ends with a NUL byte, the last one too: "a b " is written as a, NUL, b, NUL. This
    // is the form that "-0" announces below.
    writeWholeFile(sitesFile, sites.split(u' ', Qt::SkipEmptyParts).join(QChar(0)).toUtf8() + '\0',
                   0600, false);
    ProcessSpec spec;
    spec.program = folder.checkerPath().toStdString();
    spec.arguments = {"--history", path.toStdString(), "--list", ListName.toStdString(),
                      "--report", report.toStdString(), "history", "-0", "-"};
    spec.stdinPath = sitesFile.toStdString();
    spec.stdoutPath = "/dev/null";
    spec.stderrPath = "/dev/null";
    ChildProcess checker;
    // Blocks until the checker ends; wait is reached only when the start succeeded.
    const bool ran = checker.start(spec) == 0 && checker.wait() == 0;
    QFile::remove(sitesFile);
    // A report that is absent or not valid JSON becomes an empty object, whose "resumable" reads
    // as false, so every such failure ends as no run to resume.
    const QJsonObject last =
        QJsonDocument::fromJson(readPlainFile(report, 1 << 20).value_or(QByteArray())).object();
    QFile::remove(report);
    if (!ran || !last.value(QStringLiteral("resumable")).toBool())
        return std::nullopt;
    return CutShortRun{last.value(QStringLiteral("last_checked")).toInteger(),
                       last.value(QStringLiteral("last_sites")).toInteger()};
}

QString resumeQuestion(const CutShortRun &run) {
    return QStringLiteral("The last check of this list stopped after %1 of %2 sites. Check only "
                          "the %3 left?")
        .arg(groupedNumber(run.checked), groupedNumber(run.sites),
             groupedNumber(run.sites - run.checked));
}

bool isHistoryWarning(const QString &line) {
    return line.startsWith(QLatin1String(HistoryWarningPrefix));
}
