/*
 * Turns rows of the runs table into RunInfo records whose state is worked out as they are read.
 * The queries share one column list, and infoOfRow corrects the stored state by asking whether the
 * run's writer lives and, for a pending run cut short, by counting its verdicts. That count adds
 * the settled rows to those waiting in the run's own file, so a run's progress shows before it is
 * settled.
 */
#include "HistoryRuns.h"

#include "PendingVerdicts.h"
#include "RunWriter.h"

namespace orvaprobe {
namespace {
// infoOfRow reads these by position, 0 for id up to 11 for pending_token, so both change together.
constexpr const char *RunColumns =
    "id, kind, state, started, sites, sites_hash, signs_hash, pruned, writer, pending, "
    "(SELECT name FROM lists WHERE lists.id = runs.list), pending_token FROM runs";

RunInfo infoOfRow(Database &db, const Statement &row) {
    RunInfo run;
    run.id = row.integer(0);
    run.kind = row.text(1);
    run.state = row.text(2);
    // A killed checker leaves "running" in its row; this copy alone is corrected, the table is not
    // written.
    if (run.state == "running" && !runWriterAlive(db, run.id, row.text(8)))
        run.state = "cut short";
    run.startedMs = row.integer(3);
    run.sites = row.integer(4);
    run.sitesHash = row.text(5);
    run.signsHash = row.text(6);
    run.pruned = row.integer(7) != 0;
    run.expired = row.integer(7) == 2;
    run.pending = row.integer(9) != 0;
    run.list = row.text(10);
    run.pendingToken = row.text(11);
    // Cut short after its last verdict was kept: finished, as its settling will record it.
    if (run.state == "cut short" && run.pending) {
        const char *path = sqlite3_db_filename(db.handle(), "main");
        if (path && verdictCount(db, path, run) >= run.sites)
            run.state = "finished";
    }
    return run;
}
} // namespace

std::optional<int64_t> listId(Database &db, const std::string &name) {
    Statement find(db, "SELECT id FROM lists WHERE name = ?1");
    find.bind(1, name);
    if (!find.step())
        return std::nullopt;
    return find.integer(0);
}

std::optional<RunInfo> runInfo(Database &db, int64_t id) {
    Statement find(db, std::string("SELECT ") + RunColumns + " WHERE id = ?1");
    find.bind(1, id);
    if (!find.step())
        return std::nullopt;
    return infoOfRow(db, find);
}

std::vector<RunInfo> fullRuns(Database &db, int64_t list) {
    Statement find(db, std::string("SELECT ") + RunColumns +
                           " WHERE list = ?1 AND kind = 'full' ORDER BY id DESC");
    find.bind(1, list);
    std::vector<RunInfo> runs;
    while (find.step())
        runs.push_back(infoOfRow(db, find));
    return runs;
}

int64_t verdictCount(Database &db, const std::string &historyPath, const RunInfo &run) {
    Statement count(db, "SELECT count(*) FROM verdicts WHERE run = ?1");
    count.bind(1, run.id);
    // With 600 rows here and 400 waiting, the run has 1000.
    const int64_t settled = count.step() ? count.integer(0) : 0;
    return settled + (run.pending ? pendingCount(historyPath, run.id, run.pendingToken) : 0);
}

} // namespace orvaprobe
