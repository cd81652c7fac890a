#pragma once
#include "CheckReport.h"
#include "CountingHeader.h"
#include "GrowingFile.h"
#include "CheckerCommand.h"
#include "HandedOverSites.h"
#include "RunFolder.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPersistentModelIndex>

class ListView;

// The checker's result lines and its report, read as the checker writes them, so that each
// verdict is filed while the run goes on and gets its reason as soon as the report has it.
class ResultFiling {
  public:
    ResultFiling(const RunFolder &folder, const CheckerArguments &arguments);

    // The result lines written since the last call (at the end, the last line too), after the
    // report's entries written so far have been read.
    QStringList newLines(bool atEnd);
    // The exact text a printed site was handed over as; counts the verdict.
    QString takeSite(const QString &printed);
    // Gives the entry at position of list its reason and details, now when the report has them
    // already, else when they come.
    void describe(const QString &site, ListView &list, int position);

    qsizetype verdicts() const { return verdicts_; }
    qsizetype handedOver() const { return handedOver_; }

  private:
    void readReport(bool atEnd);
    // A marked entry is muted; one that went down or came back since the last run is bold.
    static void giveEntry(ListView &list, int position, const ReportEntry &entry);

    GrowingFile results_;
    GrowingFile report_;
    HandedOverSites sites_;
    ReportTips tips_;
    QHash<QString, QList<QPair<ListView *, QPersistentModelIndex>>> awaiting_;
    qsizetype verdicts_ = 0;
    qsizetype handedOver_ = 0;
};
