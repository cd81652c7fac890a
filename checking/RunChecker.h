#pragma once
#include "MainWindowControls.h"
#include "RunFolder.h"

#include <QString>
#include <QStringList>

#include <functional>

class ErrorTrap;
class ResultFiling;
struct ResultLine;
// What becomes of a verdict (a result line with Up or Down, its site the exact text handed over).
using VerdictFiler = std::function<void(const ResultLine &result, ResultFiling &filing)>;
// What the caller tells the checker step: the item count by which the wait's bar creeps (never
// 0), and the list that the sites without a verdict stay in, as a failure report names it.
struct CheckerStep {
    int itemCount = 1;
    QString unfiledList;
    QStringList historyFlags; // how the run is kept in the run history; none: not kept
};
// The checker run once for sites, under trap's statements 100-150, every verdict handed to
// fileVerdict as the checker writes it and, for what is left, after it ends. When the checker
// says the history is off for the run, that is reported once (117), and the run goes on.
void runChecker(MainWindowControls &form, const RunFolder &folder, const QString &sites,
                const CheckerStep &step, ErrorTrap &trap, const VerdictFiler &fileVerdict);
