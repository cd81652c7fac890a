#pragma once
#include "RunFolder.h"

#include <QStringList>

#include <optional>

// The window's run history: kept by its checker (the window never opens it) in
// $XDG_DATA_HOME/Quillmere/history.sqlite, every run of the window under the list "window".
QString runHistoryPath();
// "Keep Run History" in the menu of Site/s To Check: on unless turned off, and remembered.
bool keepRunHistory();
void setKeepRunHistory(bool on);

// How a run meets the history: a run of the list, the list's run cut short taken up, or a few
// sites checked again (no run of the list).
enum class HistoryUse { Run, Resume, Partial };
// The checker's flags for it; none while the history is turned off.
QStringList historyFlags(HistoryUse use);

// How far the list's last run came when it was cut short with these very sites (the text the
// checker is handed, sites between spaces); none when it was not, or with the history off.
struct CutShortRun {
    qint64 checked = 0;
    qint64 sites = 0;
};
std::optional<CutShortRun> cutShortRun(const RunFolder &folder, const QString &sites);

// The question Start Checking asks about such a run.
QString resumeQuestion(const CutShortRun &run);

// How the checker's warnings of the history begin (off for a run, verdicts lost, an unsafe
// folder), and whether line is one.
inline constexpr const char *HistoryWarningPrefix = "Warning: run history";
bool isHistoryWarning(const QString &line);
