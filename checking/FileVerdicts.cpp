/*
 * Runs the checker through runChecker and gives it the callback that puts each reported site into
 * the up or the down list.
 */
#include "FileVerdicts.h"

#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "ResultFiling.h"
#include "ResultLine.h"
#include "RunChecker.h"

void fileVerdicts(MainWindowControls &form, const RunFolder &folder, const QString &sites,
                  const QStringList &historyFlags, ListView &upList, ListView &downList) {
    ErrorTrap trap(*form.dialogs, ReportContext::FileVerdicts);
    // The bar creeps by the entry count of Site/s To Check, which a run never starts without.
    const CheckerStep step{form.sitesToCheck->count(), QStringLiteral("Site/s To Check"),
                           historyFlags};
    runChecker(form, folder, sites, step, trap,
               [&](const ResultLine &result, ResultFiling &filing) {
                   // runChecker calls this only for lines with a verdict, so whatever is not Down
                   // is Up.
                   ListView *list = result.verdict == ResultLine::Down ? &downList : &upList;
                   trap.run(result.verdict == ResultLine::Down ? 140 : 144, [&] {
                       // The site is added first, because describe is then given the list's count
                       // as the position of the new entry.
                       list->add(result.site);
                       filing.describe(result.site, *list, list->count());
                   });
               });
}
