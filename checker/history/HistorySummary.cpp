/*
 * Gathers the figures of each list from the history, then prints them as text and, when asked, as
 * JSON lines. The reading is done whole before any figure is shown, so a history that fails
 * halfway prints just the error. Both outputs are built from the same ListSummary records in one
 * loop, which keeps them in step. The exit status is 0 on success, 1 when the history cannot be
 * read or lacks the named list, and 2 when an output cannot be written.
 */
#include "HistorySummary.h"

#include "HistoryFile.h"
#include "HistoryRuns.h"
#include "LogLine.h"
#include "Outcome.h"
#include "ReportFile.h"
#include "ResultWriter.h"
#include "RunRecorder.h"
#include "SiteChange.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvaprobe {
namespace {
// A size as a person reads it: "512 bytes", "48 kB", "3.2 MB", "1.4 GB".
std::string sizeText(double bytes) {
    char text[32];
    // Units are decimal: 48200 gives "48 kB" and 3200000 gives "3.2 MB". The size is a double
    // because estimates are passed too.
    if (bytes < 1e3)
        std::snprintf(text, sizeof text, "%.0f byte%s", bytes, bytes == 1 ? "" : "s");
    else if (bytes < 1e6)
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    else if (bytes < 1e9)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// "1 run", "3 runs".
std::string counted(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ListSummary {
    std::string name;
    // Full runs split by how much of them is kept, then the partial ones; an expired full run is
    // in none of the three.
    int64_t whole = 0, changesOnly = 0, partial = 0;
    // The newest full run, empty when the list has none; it may be an expired one.
    std::optional<RunInfo> last;
    int64_t lastChecked = 0;
    int64_t prunable = 0; // verdicts the next run's pruning takes away
    bool resumable = false;
};
} // namespace

int printHistory(const std::string &historyPath, const std::string &list,
                 const std::vector<std::string> &sites, bool sitesGiven,
                 const std::string &reportPath, size_t keepRuns) {
    std::vector<ListSummary> lists;
    int64_t fileBytes = 0, freeBytes = 0, verdicts = 0;
    try {
        Database db = openHistoryToRead(historyPath);
        struct stat info{};
        if (::stat(historyPath.c_str(), &info) == 0)
            fileBytes = int64_t(info.st_size);
        // Pages on SQLite's free list stay in the file for reuse, so they are part of fileBytes
        // and are taken off again for the average below.
        freeBytes = db.number("PRAGMA freelist_count") * db.number("PRAGMA page_size");
        verdicts = db.number("SELECT count(*) FROM verdicts");
        Statement names(db, "SELECT id, name FROM lists ORDER BY name");
        while (names.step()) {
            if (!list.empty() && names.text(1) != list)
                continue;
            ListSummary summary;
            summary.name = names.text(1);
            const std::vector<RunInfo> runs = fullRuns(db, names.integer(0));
            for (const RunInfo &run : runs)
                if (!run.expired)
                    ++(run.pruned ? summary.changesOnly : summary.whole);
            summary.partial = db.number("SELECT count(*) FROM runs WHERE kind = 'partial' AND "
                                        "list = " + std::to_string(names.integer(0)));
            if (!runs.empty()) {
                // fullRuns gives the newest first. Comparing the hashes ties a resume to the same
                // sites: a run cut short with other sites is not offered.
                summary.last = runs.front();
                summary.lastChecked = verdictCount(db, historyPath, runs.front());
                summary.resumable = sitesGiven && summary.last->state == "cut short" &&
                                    summary.last->sitesHash == sitesHash(sites);
            }
            // The next run keeps the newest keepRuns - 1 others whole: the unchanged verdicts of
            // the rest go.
            if (keepRuns >= 2 && runs.size() >= keepRuns) {
                // With keepRuns 3 and runs 9, 8, 7 and 6, runs[2] is 7: runs 9 and 8 stay whole
                // beside the next one, and the unchanged verdicts of 7 and 6 are counted. Runs
                // marked pruned are passed over.
                Statement same(db, "SELECT count(*) FROM verdicts v JOIN runs r ON r.id = v.run "
                                   "WHERE r.list = ?1 AND r.pruned = 0 AND r.id <= ?2 AND "
                                   "v.change = 0");
                same.bind(1, names.integer(0)).bind(2, runs[keepRuns - 1].id);
                summary.prunable = same.step() ? same.integer(0) : 0;
            }
            lists.push_back(std::move(summary));
        }
    } catch (const HistoryError &error) {
        std::cout << "Error: " << historyPath << ": " << error.what() << "\n";
        return 1;
    }
    // A name that matches nothing is an error, but a history without lists, asked for no name,
    // still prints its first line.
    if (!list.empty() && lists.empty()) {
        std::cout << "Error: " << historyPath << ": no runs of the list \"" << list << "\"\n";
        return 1;
    }
    // An average for the estimates, 0 when there are no verdicts to divide by. A file of 10 MB
    // with 2 MB free and 80000 verdicts gives 100 bytes each, so 30000 prunable ones read as "3.0
    // MB".
    const double bytesPerVerdict = verdicts ? double(fileBytes - freeBytes) / double(verdicts) : 0;
    std::string text = lineSafe(historyPath) + ": " + sizeText(double(fileBytes)) + " (" +
                       sizeText(double(freeBytes)) + " free for new verdicts), " +
                       counted(verdicts, "verdict", "verdicts") + "\n";
    std::string lines;
    for (const ListSummary &s : lists) {
        text += "List \"" + lineSafe(s.name) + "\": " + counted(s.whole, "run", "runs") +
                " kept whole, " + std::to_string(s.changesOnly) + " with their changes only, " +
                std::to_string(s.partial) + " partial";
        if (s.last)
            text += "; last run " + std::to_string(s.last->id) + " " +
                    localTime(s.last->startedMs / 1000) + ", " + s.last->state + ", " +
                    std::to_string(s.lastChecked) + " of " + counted(s.last->sites, "site", "sites");
        text += "; pruning will free about " + sizeText(double(s.prunable) * bytesPerVerdict) +
                "\n";
        if (s.resumable)
            text += "  --resume checks the " +
                    counted(s.last->sites - s.lastChecked, "site", "sites") + " left of run " +
                    std::to_string(s.last->id) + "\n";
        lines += "{\"list\":" + jsonString(s.name) + ",\"runs_whole\":" +
                 std::to_string(s.whole) + ",\"runs_changes_only\":" +
                 std::to_string(s.changesOnly) + ",\"runs_partial\":" + std::to_string(s.partial);
        // A list without a full run has null for the run and its state, but 0 for its sites and
        // checked count.
        lines += ",\"last_run\":" + (s.last ? std::to_string(s.last->id) : std::string("null"));
        lines += ",\"last_state\":" + (s.last ? jsonString(s.last->state) : std::string("null"));
        lines += ",\"last_sites\":" + std::to_string(s.last ? s.last->sites : 0);
        lines += ",\"last_checked\":" + std::to_string(s.lastChecked);
        lines += ",\"resumable\":" + std::string(s.resumable ? "true" : "false");
        lines += ",\"prunable_bytes\":" + std::to_string(int64_t(double(s.prunable) * bytesPerVerdict));
        lines += ",\"file_bytes\":" + std::to_string(fileBytes) + "}\n";
    }
    // The report first: standard output may be its own ("-").
    const int report = reportPath.empty() ? -1 : openReportFile(reportPath);
    const int failed = writeAll(STDOUT_FILENO, text);
    if (!reportPath.empty()) {
        if (report < 0 || writeAll(report, lines) != 0 || ::close(report) != 0) {
            std::cout << "Error: cannot write the report " << reportPath << ": "
                      << std::strerror(errno) << "\n";
            return 2;
        }
    }
    return failed ? 2 : 0;
}

} // namespace orvaprobe
