/*
 * Compares two runs of one list site by site and shows what differs. chooseRuns picks the pair,
 * waiting verdicts are moved into the history or read in place, and one joined query yields each
 * site's later verdict with its earlier one. Differences go through add, which counts them and
 * makes each a line for a person or for the report. The summary is printed once the database is
 * closed. The exit status is 0 on success, 1 for trouble with the history or the choice of runs,
 * and 2 for output that cannot be written.
 */
#include "RunChanges.h"

#include "HistoryFile.h"
#include "HistoryRuns.h"
#include "LogLine.h"
#include "PendingVerdicts.h"
#include "ReportFile.h"
#include "Outcome.h"
#include "ResultWriter.h"
#include "SiteChange.h"
#include "VerdictRow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <unistd.h>

namespace orvaprobe {
namespace {
// One site whose standing differs between the two runs.
struct ChangedSite {
    std::string site;
    std::string change; // as the report's change, or "still down", "added", "dropped"
    // before is empty for a site that only the later run has, now for a dropped one.
    std::optional<SiteVerdict> before, now;
    std::string failure, error;
    // Taken from the later verdict; since is the start, in seconds, of the run that verdict names.
    int64_t streak = 0, since = 0;
    // Set when the site went from up to down or back: 3 for one that recovered after three runs
    // down.
    std::optional<int64_t> previousStreak;
};

// The order in which a person reads them.
constexpr const char *Sections[] = {"newly down", "recovered",  "still down", "newly marked",
                                    "unmarked",   "signs changed", "moved",   "added",
                                    "dropped"};

std::string verdictText(const std::optional<SiteVerdict> &verdict) {
    if (!verdict)
        return "";
    if (!verdict->up)
        return "down";
    return verdict->mark.empty() ? "up" : "up (" + verdict->mark + ")";
}

// Appends a member ("key":value), the value a JSON text or null when text is empty.
void member(std::string &out, const char *key, const std::string &text) {
    // key brings its own quotes, colon and leading comma or brace, and is appended unescaped.
    out += key;
    out += text.empty() ? std::string("null") : jsonString(text);
}

// One report line, appended to out (a hundred thousand of them: no temporaries).
void appendChangeLine(std::string &out, const ChangedSite &c) {
    member(out, "{\"site\":", c.site);
    member(out, ",\"change\":", c.change);
    member(out, ",\"before\":", verdictText(c.before));
    member(out, ",\"now\":", verdictText(c.now));
    member(out, ",\"before_final_url\":",
           c.change == "moved" && c.before ? c.before->finalUrl : std::string());
    member(out, ",\"final_url\":", c.now ? c.now->finalUrl : std::string());
    member(out, ",\"failure\":", c.failure);
    member(out, ",\"error\":", c.error);
    out += ",\"streak\":";
    // A dropped site has no later verdict, so its streak and since are null rather than the
    // default 0.
    out += c.now ? std::to_string(c.streak) : std::string("null");
    out += ",\"previous_streak\":";
    out += c.previousStreak ? std::to_string(*c.previousStreak) : std::string("null");
    member(out, ",\"since\":", c.now ? isoTime(c.since) : std::string());
    out += "}\n";
}

std::string personLine(const ChangedSite &c) {
    std::string line = "  " + c.site;
    if (c.change == "newly down" || c.change == "still down")
        line += " (" + c.failure + ")";
    if (c.change == "still down")
        line += ", " + std::to_string(c.streak) + " runs in a row";
    if (c.change == "recovered" && c.previousStreak)
        line += ", after " + std::to_string(*c.previousStreak) + " run" +
                (*c.previousStreak == 1 ? "" : "s") + " down";
    if (c.change == "newly marked" || c.change == "signs changed" || c.change == "unmarked")
        line += ": " + verdictText(c.before) + " -> " + verdictText(c.now);
    // Both verdicts are read without a check, so "moved" may be given only to a site that has
    // both.
    if (c.change == "moved")
        line += ": " + c.before->finalUrl + " -> " + c.now->finalUrl;
    return lineSafe(line) + "\n";
}

// up, mark and final URL from three columns of row, from column on.
SiteVerdict verdictOfRow(const Statement &row, int column, const std::string &site) {
    const bool up = row.integer(column) != 0;
    // A site that is down gets an empty final URL, whatever its row holds.
    return {up, row.text(column + 1), up ? finalUrlOf(row, column + 2, site) : std::string()};
}

// What one section holds so far: its sites for a person.
struct Section {
    size_t count = 0;
    std::string text;
};

std::optional<int64_t> runNumber(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    // strtoll tells of overflow through errno alone, hence the reset above. "12x" stops at the x
    // and is refused, as are "0" and "-3"; " 12" passes, since leading blanks are skipped.
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n <= 0)
        return std::nullopt;
    return n;
}

// The two runs to set against each other; throws HistoryError with why there are none.
std::pair<RunInfo, RunInfo> chooseRuns(Database &db, const std::string &list,
                                       const std::vector<std::string> &given) {
    const auto id = listId(db, list);
    if (!id)
        throw HistoryError("no runs of the list \"" + list + "\"");
    const std::vector<RunInfo> runs = fullRuns(db, *id);
    // runInfo looks in the whole history, so a number may find a run of another list; that one is
    // refused by name.
    auto byNumber = [&](const std::string &text) {
        const auto n = runNumber(text);
        if (!n)
            throw HistoryError("\"" + text + "\" is no run number");
        const auto run = runInfo(db, *n);
        if (!run)
            throw HistoryError("no run " + text + " in the history");
        if (run->list != list)
            throw HistoryError("run " + text + " is of the list \"" + lineSafe(run->list) +
                               "\", not of \"" + lineSafe(list) + "\" (--list names the list)");
        return *run;
    };
    RunInfo later;
    if (given.empty()) {
        if (runs.empty())
            throw HistoryError("no runs of the list \"" + list + "\"");
        // The newest run serves even when it was cut short: the sites it did check can be
        // compared.
        later = runs.front();
    } else {
        later = byNumber(given[0]);
    }
    // Two named runs are taken as given: the first is treated as the later one whatever their
    // numbers, and neither has to be finished.
    if (given.size() > 1)
        return {later, byNumber(given[1])};
    // The runs come newest first, so the first match is the closest one before. With 9 finished, 8
    // cut short and 7 finished, run 9 is set against 7.
    for (const RunInfo &run : runs)
        if (run.id < later.id && run.state == "finished")
            return {later, run};
    throw HistoryError("run " + std::to_string(later.id) + " has no finished run before it");
}
} // namespace

int printChanges(const std::string &historyPath, const std::string &list,
                 const std::vector<std::string> &runs, const std::string &reportPath) {
    std::map<std::string, Section> sections;
    int report = -1;
    if (!reportPath.empty()) {
        // Opened before the history, so that a report that cannot be written ends the command
        // before settleRun changes anything.
        report = openReportFile(reportPath);
        if (report < 0) {
            std::cout << "Error: cannot write the report " << reportPath << ": "
                      << std::strerror(errno) << "\n";
            return 2;
        }
    }
    // Each site goes into its section as text for a person, or, with a report, straight into the
    // report in the order of the sites (the person then gets the counts: a hundred thousand
    // lines are no reading, and the window reads them a row at a time).
    std::string lines;
    // Holds the first failure; later blocks are then dropped while the counting goes on.
    int reportFailed = 0;
    auto add = [&](const ChangedSite &c) {
        Section &section = sections[c.change];
        ++section.count;
        if (report < 0) {
            section.text += personLine(c);
            return;
        }
        appendChangeLine(lines, c);
        // Writing in blocks of about 1 MiB bounds the memory a long report takes; what remains is
        // written after the loops.
        if (lines.size() >= (1 << 20)) {
            if (!reportFailed)
                reportFailed = writeAll(report, lines);
            lines.clear();
        }
    };
    RunInfo later, earlier;
    try {
        Database db = openHistoryToRead(historyPath);
        std::tie(later, earlier) = chooseRuns(db, list, runs);
        for (const RunInfo *run : {&later, &earlier}) {
            if (run->state == "running")
                throw HistoryError("run " + std::to_string(run->id) + " is still going");
            // A run cut short has its verdicts join the history now, as its list's next would;
            // where the history cannot be written, they are read where they wait.
            if (run->pending && sqlite3_db_readonly(db.handle(), "main") == 1)
                readPendingInPlace(db, historyPath, run->id);
            else if (run->pending) {
                if (const std::string lost = settleRun(db, historyPath, run->id); !lost.empty())
                    std::cout << "Warning: run history: " << lineSafe(lost) << "\n";
            }
            // Compared with a pruned run, a site whose unchanged verdict is gone would look added
            // or dropped.
            if (run->pruned)
                throw HistoryError("run " + std::to_string(run->id) +
                                   (run->expired ? " is past the kept days: none of its verdicts is kept"
                                                 : " keeps only the verdicts that changed (it is "
                                                   "past the runs kept whole)"));
        }
        const bool signsChanged = later.signsHash != earlier.signsHash;
        // Matching on entry as well pairs the second standing of a repeated site with its second
        // standing before. The LEFT JOIN keeps sites that the earlier run lacks, with nulls in
        // columns 8 to 11, so a null o.up means there is no earlier verdict.
        Statement pairs(db, "SELECT n.site, n.up, n.mark, n.final_url, n.failure, n.error, "
                            "n.streak, (SELECT started / 1000 FROM runs WHERE id = n.since), o.streak, o.up, o.mark, "
                            "o.final_url "
                            "FROM verdicts n LEFT JOIN verdicts o ON o.run = ?2 AND o.site = "
                            "n.site AND o.entry = n.entry WHERE n.run = ?1 ORDER BY n.site, n.entry");
        pairs.bind(1, later.id).bind(2, earlier.id);
        while (pairs.step()) {
            ChangedSite c;
            c.site = pairs.text(0);
            c.now = verdictOfRow(pairs, 1, c.site);
            c.failure = pairs.text(4);
            c.error = pairs.text(5);
            c.streak = pairs.integer(6);
            c.since = pairs.integer(7);
            if (!pairs.isNull(9)) {
                c.before = verdictOfRow(pairs, 9, c.site);
                if (c.before->up != c.now->up)
                    c.previousStreak = pairs.integer(8);
            }
            c.change = changeOf(c.before, *c.now, signsChanged);
            // The names from changeOf are adapted for the output: "new" becomes "added", and a
            // "same" site that is down is still listed, as "still down". A "same" site that is up
            // is left out.
            if (c.change == "new")
                c.change = "added";
            if (c.change == "same" && !c.now->up)
                c.change = "still down";
            if (c.change != "same")
                add(c);
        }
        // A run cut short did not check every site: those it left are not dropped.
        if (later.state == "finished") {
            // The mirror of the join above: entries of the earlier run without a partner in the
            // later one. In the report they follow all the compared sites.
            Statement dropped(db, "SELECT o.site, o.up, o.mark, o.final_url FROM verdicts o "
                                  "WHERE o.run = ?2 AND NOT EXISTS (SELECT 1 FROM verdicts n "
                                  "WHERE n.run = ?1 AND n.site = o.site AND n.entry = o.entry) "
                                  "ORDER BY o.site, o.entry");
            dropped.bind(1, later.id).bind(2, earlier.id);
            while (dropped.step()) {
                ChangedSite c;
                c.site = dropped.text(0);
                c.change = "dropped";
                c.before = verdictOfRow(dropped, 1, c.site);
                add(c);
            }
        }
    } catch (const HistoryError &error) {
        if (report >= 0)
            ::close(report);
        std::cout << "Error: " << historyPath << ": " << error.what() << "\n";
        return 1;
    }
    if (report >= 0 && !reportFailed)
        reportFailed = writeAll(report, lines);
    std::string text = "Run " + std::to_string(later.id) + " of \"" + lineSafe(list) + "\" (" +
                       localTime(later.startedMs / 1000) + ", " + later.state + ") against run " +
                       std::to_string(earlier.id) + " (" + localTime(earlier.startedMs / 1000) + "):\n";
    std::string counts;
    // Going by Sections gives the reading order, where the map alone would give the alphabetical
    // one. A change whose name is not in Sections would be counted by add but not shown, so a new
    // kind needs an entry there.
    for (const char *name : Sections) {
        const auto found = sections.find(name);
        if (found == sections.end())
            continue;
        const Section &section = found->second;
        if (report < 0)
            text += name + std::string(":\n") + section.text;
        counts += (counts.empty() ? "" : ", ") + std::to_string(section.count) + " " + name;
    }
    text += counts.empty() ? "No changes.\n" : counts + ".\n";
    int failed = writeAll(STDOUT_FILENO, text);
    if (report >= 0) {
        // close stands first in the test so that it runs even after a failed write, and it can
        // report a write error itself. When standard output has failed already, the status is 2
        // without this message.
        if ((::close(report) != 0 || reportFailed) && !failed) {
            std::cout << "Error: cannot write the report " << reportPath << "\n";
            return 2;
        }
    }
    return failed ? 2 : 0;
}

} // namespace orvaprobe
