#include "RunRecorder.h"

#include "HistoryFile.h"
#include "LogLine.h"
#include "PendingVerdicts.h"
#include "RunWriter.h"
#include "TestHooks.h"
#include "VerdictRow.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <unistd.h>

namespace orvaprobe {
namespace {
using Clock = std::chrono::steady_clock;
// At most two commits a second: each waits for the disk.
constexpr auto CommitEvery = std::chrono::milliseconds(500);

// A signal that ends the run (Esc in the window, Ctrl+C): the batch in hand is committed and the
// run marked cut short before the signal takes its course.
std::atomic<int> endingSignal{0};
extern "C" void noteEndingSignal(int signal) { endingSignal.store(signal); }

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string historyFields(std::string_view change, const StandingAfter &after, int64_t since,
                          bool resumed) {
    std::string out = ",\"change\":" + jsonString(change);
    out += ",\"streak\":" + std::to_string(after.standing.streak);
    out += ",\"since\":" + jsonString(isoTime(since));
    out += ",\"previous_streak\":" +
           (after.previousStreak ? std::to_string(*after.previousStreak) : std::string("null"));
    if (resumed)
        out += ",\"resumed\":true";
    return out;
}

} // namespace

RunRecorder::RunRecorder(std::string path, RunDescription description, ResultWriter &writer)
    : path_(std::move(path)), description_(std::move(description)), writer_(writer) {}

RunRecorder::~RunRecorder() {
    {
        std::lock_guard guard(queueLock_);
        ending_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void RunRecorder::turnOff(const std::string &why) {
    off_.store(true);
    transaction_.reset();
    std::lock_guard guard(toldLock_);
    if (told_)
        return;
    told_ = true;
    writeAll(STDOUT_FILENO, "Warning: run history is off for this run: " + lineSafe(path_) + ": " +
                                lineSafe(why) + "\n");
}

std::vector<std::string> RunRecorder::begin(const std::vector<std::string> &sites, bool resume) {
    std::vector<std::string> left;
    if (const std::string unsafe = folderWarning(path_); !unsafe.empty())
        writeAll(STDOUT_FILENO, "Warning: run history: " + lineSafe(unsafe) + "\n");
    try {
        db_ = openHistory(path_);
        openRun(sites, resume);
        left = replay(sites);
        armKillInCommit(db_);
    } catch (const HistoryError &error) {
        turnOff(error.what());
        left = sites;
    }
    if (on()) {
        std::signal(SIGTERM, noteEndingSignal);
        std::signal(SIGINT, noteEndingSignal);
        std::signal(SIGHUP, noteEndingSignal);
    }
    thread_ = std::thread([this] { work(); });
    return left;
}

void RunRecorder::openRun(const std::vector<std::string> &sites, bool resume) {
    const std::string hash = sitesHash(sites);
    const char *kind = description_.partial ? "partial" : "full";
    std::optional<Transaction> opening(std::in_place, db_);
    {
        Statement findList(db_, "SELECT id FROM lists WHERE name = ?1");
        findList.bind(1, description_.list);
        if (findList.step()) {
            list_ = findList.integer(0);
        } else {
            Statement addList(db_, "INSERT INTO lists(name) VALUES (?1)");
            addList.bind(1, description_.list).step();
            list_ = sqlite3_last_insert_rowid(db_.handle());
        }
    }
    // Runs whose checker is gone without a word were cut short.
    Statement running(db_, "SELECT id, writer FROM runs WHERE list = ?1 AND state = 'running'");
    Statement cut(db_, "UPDATE runs SET state = 'cut short' WHERE id = ?1");
    running.bind(1, list_);
    while (running.step())
        if (!runWriterAlive(db_, running.integer(0), running.text(1)))
            cut.reset().bind(1, running.integer(0)).run();
    running = Statement();
    opening->commit();
    // The verdicts of runs cut short join the history before this run reads it.
    std::vector<int64_t> unsettled;
    Statement waiting(db_, "SELECT id FROM runs WHERE list = ?1 AND pending = 1 AND state = "
                           "'cut short'");
    waiting.bind(1, list_);
    while (waiting.step())
        unsettled.push_back(waiting.integer(0));
    waiting = Statement();
    for (const int64_t run : unsettled)
        if (const std::string lost = settleRun(db_, path_, run); !lost.empty())
            writeAll(STDOUT_FILENO, "Warning: run history: " + lineSafe(lost) + "\n");
    opening.emplace(db_);
    {
        // Statements of the opening end with it: none may hold the file as runs attach to it.
        if (resume && !description_.partial) {
            Statement last(db_, "SELECT id, state, sites_hash, timeout_ms, settings, signs_hash "
                                "FROM runs WHERE list = ?1 AND kind = 'full' ORDER BY id DESC LIMIT 1");
            last.bind(1, list_);
            const bool found = last.step();
            const std::string lastRun = found ? "its last run (" + std::to_string(last.integer(0)) + ")" : "";
            const std::string why =
                !found                        ? "it has no run"
                : last.text(1) != "cut short" ? lastRun + " was not cut short"
                : last.text(2) != hash        ? "the sites differ from those of " + lastRun + ", cut short"
                : last.integer(3) != description_.timeoutMs || last.text(4) != description_.settings
                    ? lastRun + ", cut short, was made with another time-out or per-address"
                : last.text(5) != description_.signsHash ? lastRun + ", cut short, was made with other marks"
                                                         : std::string();
            if (why.empty()) {
                run_ = last.integer(0);
                token_ = newPendingToken();
                Statement take(db_, "UPDATE runs SET state = 'running', writer = ?2, ended = NULL, "
                                    "pending = 1, pending_token = ?3 WHERE id = ?1");
                take.bind(1, run_).bind(2, thisRunWriter()).bind(3, token_).step();
                writerLock_.take(path_, run_);
                resumed_ = 1; // the count comes with the replay
            } else {
                writeAll(STDOUT_FILENO, "Note: nothing to resume of the list \"" +
                                            lineSafe(description_.list) + "\": " + why +
                                            "; every site is checked.\n");
            }
        }
        if (run_ == 0) {
            token_ = newPendingToken();
            Statement add(db_, "INSERT INTO runs(list, kind, state, started, sites, sites_hash, "
                               "timeout_ms, settings, signs_hash, version, writer, pending, "
                               "pending_token) VALUES (?1, ?2, 'running', ?3, ?4, ?5, ?6, ?7, ?8, "
                               "?9, ?10, 1, ?11)");
            add.bind(1, list_).bind(2, kind).bind(3, nowMs()).bind(4, int64_t(sites.size()));
            add.bind(5, hash).bind(6, description_.timeoutMs).bind(7, description_.settings);
            add.bind(8, description_.signsHash).bind(9, description_.version);
            add.bind(10, thisRunWriter()).bind(11, token_).step();
            run_ = sqlite3_last_insert_rowid(db_.handle());
            // Held before the run is seen: another checker takes a run without it for cut short.
            writerLock_.take(path_, run_);
        }
        Statement baseline(db_, "SELECT id, signs_hash FROM runs WHERE list = ?1 AND kind = 'full' "
                                "AND state = 'finished' AND id < ?2 ORDER BY id DESC LIMIT 1");
        baseline.bind(1, list_).bind(2, run_);
        if (baseline.step()) {
            baselineRun_ = baseline.integer(0);
            signsChanged_ = baseline.text(1) != description_.signsHash;
        }
        Statement starts(db_, "SELECT id, started / 1000 FROM runs WHERE list = ?1");
        starts.bind(1, list_);
        while (starts.step())
            runStarts_[starts.integer(0)] = starts.integer(1);
        // Every other kept run: a run taken up has the partial runs made since it was cut short
        // after it.
        Statement recent(db_, "SELECT id FROM runs WHERE list = ?1 AND pruned = 0 AND id != ?2 "
                              "ORDER BY id DESC");
        recent.bind(1, list_).bind(2, run_);
        while (recent.step())
            recentRuns_.push_back(recent.integer(0));
        // The runs that fall out of the kept ones once this one is in: the newest keepRuns - 1 other
        // full runs stay whole, and the partial runs among them.
        Statement fullRuns(db_, "SELECT id FROM runs WHERE list = ?1 AND kind = 'full' AND id < ?2 "
                                "ORDER BY id DESC LIMIT 1 OFFSET ?3");
        fullRuns.bind(1, list_).bind(2, run_).bind(3, int64_t(description_.keepRuns) - 1);
        if (description_.keepRuns > 0 && fullRuns.step()) {
            const int64_t oldestDropped = fullRuns.integer(0);
            Statement older(db_, "SELECT id FROM runs WHERE list = ?1 AND id <= ?2 AND pruned = 0");
            older.bind(1, list_).bind(2, oldestDropped);
            while (older.step())
                toPrune_.push_back(older.integer(0));
            std::erase_if(recentRuns_, [&](int64_t id) { return id <= oldestDropped; });
        }
        Statement expired(db_, "SELECT id FROM runs WHERE list = ?2 AND started < ?1 AND pruned = 1");
        expired.bind(1, nowMs() - description_.keepChangeDays * 86400000).bind(2, list_);
        while (expired.step())
            toExpire_.push_back(expired.integer(0));
    }
    opening->commit();

    makePending(db_, path_, run_, token_);
    insert_.emplace(db_, InsertPending);
    rowOf_.emplace(db_, "SELECT up, mark, final_url, streak, since FROM verdicts WHERE run = ?1 "
                        "AND site = ?2 ORDER BY entry LIMIT 1");
}

// The verdicts the run cut short committed, written again, in the order of their sites; the
// entries of the list they stand for are not checked again. Returns the entries left.
std::vector<std::string> RunRecorder::replay(const std::vector<std::string> &sites) {
    if (!resumed_)
        return sites;
    std::vector<uint32_t> order(sites.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return sites[a] < sites[b]; });
    std::vector<bool> done(sites.size());
    Statement rows(db_, std::string("SELECT ") + VerdictColumns +
                            " FROM verdicts WHERE run = ?1 ORDER BY site, entry");
    rows.bind(1, run_);
    size_t next = 0, count = 0;
    while (rows.step()) {
        const Outcome outcome = outcomeOfRow(rows);
        while (next < order.size() && sites[order[next]] < outcome.site)
            ++next;
        if (next == order.size() || sites[order[next]] != outcome.site)
            continue; // no entry of the list left for it
        done[order[next++]] = true;
        ++count;
        StandingAfter after;
        after.standing = {rows.integer(StreakColumn), rows.integer(SinceColumn)};
        const int64_t since = runStarts_[after.standing.since];
        // The run of the other verdict it ended, as when it was first written.
        if (after.standing.streak == 1)
            if (const auto last = priorOf(outcome.site).last; last && last->first != outcome.up)
                after.previousStreak = last->second.streak;
        const std::string_view change = changeName(rows.integer(ChangeColumn));
        writer_.write(resultLines(outcome, description_.verbose, description_.colour),
                      description_.report
                          ? reportLine(outcome, historyFields(change, after, since, true))
                          : std::string());
    }
    resumed_ = count;
    std::vector<std::string> left;
    for (size_t i = 0; i < sites.size(); ++i)
        if (!done[i])
            left.push_back(sites[i]);
    return left;
}

void RunRecorder::record(Outcome outcome) {
    bool wake = false;
    {
        std::lock_guard guard(queueLock_);
        wake = queue_.empty();
        queue_.push_back(std::move(outcome));
    }
    if (wake)
        queued_.notify_one();
}

void RunRecorder::finish() {
    {
        std::lock_guard guard(queueLock_);
        ending_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable())
        thread_.join();
    if (!on())
        return;
    try {
        endRun("finished");
    } catch (const HistoryError &error) {
        // Every verdict is kept beside the history: the run stands finished once they join it,
        // as whoever opens the history next settles it.
        turnOff(std::string(error.what()) + " (the run's end: its verdicts are kept in " +
                pendingPath(path_, run_, token_) + " and join the history when it is next opened)");
    }
}

void RunRecorder::work() {
    auto lastCommit = Clock::now();
    std::vector<Outcome> batch;
    for (;;) {
        bool ending = false;
        {
            std::unique_lock lock(queueLock_);
            queued_.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return !queue_.empty() || ending_ || endingSignal.load(); });
            batch.swap(queue_);
            ending = ending_;
        }
        for (Outcome &outcome : batch)
            store(outcome);
        batch.clear();
        const int signal = endingSignal.load();
        if (signal || ending || Clock::now() - lastCommit >= CommitEvery) {
            commit();
            lastCommit = Clock::now();
        }
        if (signal) {
            if (on()) {
                try {
                    endRun("cut short");
                } catch (const HistoryError &) {
                    // The run stays "running" with its writer gone: it reads as cut short.
                }
            }
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        if (ending)
            return;
    }
}

// The site's last verdict in the list's kept runs (for its streak), and its verdict in the
// previous finished run (for its change). Mostly both are the newest run's.
RunRecorder::Prior RunRecorder::priorOf(const std::string &site) {
    Prior prior;
    for (const int64_t run : recentRuns_) {
        const bool wantLast = !prior.last;
        const bool wantBaseline = run == baselineRun_;
        if (wantLast || wantBaseline) {
            rowOf_->reset().bind(1, run).bind(2, site);
            if (rowOf_->step()) {
                const bool up = rowOf_->integer(0) != 0;
                if (wantLast)
                    prior.last = std::make_pair(
                        up, SiteStanding{rowOf_->integer(3), rowOf_->integer(4)});
                if (wantBaseline)
                    prior.baseline =
                        SiteVerdict{up, rowOf_->text(1), up ? finalUrlOf(*rowOf_, 2, site) : ""};
            }
        }
        if (prior.last && run <= baselineRun_)
            break; // the previous finished run is behind: both are known
        if (prior.last && baselineRun_ == 0)
            break;
    }
    return prior;
}

void RunRecorder::store(Outcome &outcome) {
    if (on()) {
        try {
            if (!transaction_)
                transaction_.emplace(db_, "BEGIN");
            const Prior prior = priorOf(outcome.site);
            const bool marked = outcome.up && outcome.mark != MarkKind::None;
            const SiteVerdict now{outcome.up, marked ? std::string(markName(outcome.mark)) : "",
                                  outcome.up ? outcome.finalUrl : std::string()};
            const std::string_view change = changeOf(prior.baseline, now, signsChanged_);
            const StandingAfter after = standingAfter(prior.last, outcome.up, run_);
            bindVerdict(*insert_, outcome);
            insert_->bind(PendingChange, changeCode(change));
            insert_->bind(PendingStreak, after.standing.streak).bind(PendingSince, after.standing.since);
            if (insert_->run() != SQLITE_DONE)
                throw HistoryError(db_.lastError());
            if (description_.report)
                writer_.write({}, reportLine(outcome, historyFields(change, after,
                                                                    runStarts_[after.standing.since],
                                                                    false)));
            return;
        } catch (const HistoryError &error) {
            turnOff(error.what());
        }
    }
    if (description_.report)
        writer_.write({}, reportLine(outcome));
}

void RunRecorder::commit() {
    if (!transaction_)
        return;
    try {
        transaction_->commit();
    } catch (const HistoryError &error) {
        turnOff(error.what());
    }
    transaction_.reset();
}

// The pruning the kept runs call for: the unchanged verdicts of runs past the kept ones, then
// every verdict of runs past the kept days (the runs themselves stay, named by standings).
void RunRecorder::prune() {
    Statement unchanged(db_, "DELETE FROM verdicts WHERE run = ?1 AND change = 0");
    Statement pruned(db_, "UPDATE runs SET pruned = 1 WHERE id = ?1");
    for (const int64_t run : toPrune_) {
        unchanged.reset().bind(1, run).step();
        pruned.reset().bind(1, run).step();
    }
    Statement all(db_, "DELETE FROM verdicts WHERE run = ?1");
    Statement expired(db_, "UPDATE runs SET pruned = 2 WHERE id = ?1");
    for (const int64_t run : toExpire_) {
        all.reset().bind(1, run).step();
        expired.reset().bind(1, run).step();
    }
}

void RunRecorder::endRun(const char *state) {
    commit();
    if (!on())
        return;
    Statement end(db_, "UPDATE runs SET ended = ?2, writer = NULL, state = ?3 WHERE id = ?1");
    end.bind(1, run_).bind(2, nowMs()).bind(3, std::string_view(state));
    if (std::string_view(state) == "cut short") {
        // Its verdicts join the history when the list's next run begins: a stop is quick.
        if (end.run() != SQLITE_DONE)
            throw HistoryError(db_.lastError());
        return;
    }
    // No statement may hold the history open as the waiting verdicts move.
    for (std::optional<Statement> *statement : {&insert_, &rowOf_})
        if (*statement)
            (*statement)->reset();
    insert_.reset();
    settleRun(db_, path_, run_, state, [this] { prune(); });
    if (end.run() != SQLITE_DONE)
        throw HistoryError(db_.lastError());
}

} // namespace orvaprobe
