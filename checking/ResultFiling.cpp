/*
 * Joins two files the checker is writing, its result lines and its report, so that each filed site
 * gets its reason. Either side may come first: a report entry read early waits in tips_, and a
 * list entry filed early waits in awaiting_. newLines reads both files, takeSite restores a site's
 * text and counts the verdict, and describe makes the match or queues it.
 */
#include "ResultFiling.h"

#include "EntryDetails.h"
#include "ListView.h"

ResultFiling::ResultFiling(const RunFolder &folder, const CheckerArguments &arguments)
    : results_(folder.messagePath()), report_(folder.reportPath()), sites_(arguments),
      handedOver_(arguments.siteCount()) {}

QStringList ResultFiling::newLines(bool atEnd) {
    QStringList lines = results_.newLines(atEnd);
    // Each site's report entry is written right after its line: read now, it has them all.
    readReport(atEnd);
    return lines;
}

void ResultFiling::readReport(bool atEnd) {
    for (const QByteArray &line : report_.newByteLines(atEnd)) {
        const QString site = addReportLine(tips_, line);
        auto waiting = awaiting_.find(site);
        // No list entry is waiting for this site, so its report entry stays in tips_ until
        // describe asks for it.
        if (site.isEmpty() || waiting == awaiting_.end() || waiting->isEmpty())
            continue;
        // The entry that has waited longest goes first, which keeps a site listed twice in step
        // with its two report entries.
        const auto [list, ref] = waiting->takeFirst();
        const ReportEntry entry = takeEntry(tips_, site);
        // A position of 0 means there is no entry to describe, and the report entry is dropped.
        if (const int position = list->positionOf(ref))
            giveEntry(*list, position, entry);
    }
}

void ResultFiling::giveEntry(ListView &list, int position, const ReportEntry &entry) {
    list.setTip(position, entry.tip);
    list.setMuted(position, !entryDetail(entry.details, MarkDetail).isEmpty());
    const QString change = entryDetail(entry.details, ChangeDetail);
    list.setBold(position, change == QStringLiteral("newly down") ||
                               change == QStringLiteral("recovered"));
    list.setDetails(position, entry.details);
}

QString ResultFiling::takeSite(const QString &printed) {
    ++verdicts_;
    return sites_.take(printed);
}

void ResultFiling::describe(const QString &site, ListView &list, int position) {
    const ReportEntry entry = takeEntry(tips_, site);
    // Empty details mean the report has nothing for this site yet. A persistent reference is
    // queued instead of the position, which may change before the entry comes.
    if (entry.details.isEmpty()) {
        awaiting_[site].append({&list, list.entryRef(position)});
        return;
    }
    giveEntry(list, position, entry);
}

