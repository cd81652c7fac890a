#include "PendingVerdicts.h"

#include "HistoryFile.h"
#include "TestHooks.h"
#include "VerdictRow.h"

#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace orvaprobe {
namespace {
bool exists(const std::string &path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

void removePending(const std::string &file) {
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((file + suffix).c_str());
}
} // namespace

std::string pendingPath(const std::string &history, int64_t run) {
    return history + "-run" + std::to_string(run);
}

void attachPending(Database &db, const std::string &history, int64_t run) {
    Statement attach(db, "ATTACH DATABASE ?1 AS pending");
    attach.bind(1, pendingPath(history, run)).step();
    db.execute("PRAGMA pending.journal_mode = WAL");
    db.execute("PRAGMA pending.synchronous = FULL");
    db.execute(std::string("CREATE TABLE IF NOT EXISTS pending.verdicts (seq INTEGER PRIMARY "
                           "KEY, ") +
               "site TEXT NOT NULL, up INTEGER NOT NULL, status INTEGER, failure TEXT, error "
               "TEXT, final_url, address, total_ms INTEGER, wait_ms INTEGER, mark TEXT, "
               "mark_reason TEXT, change INTEGER NOT NULL, streak INTEGER NOT NULL, since "
               "INTEGER NOT NULL)");
}

void settleRun(Database &db, const std::string &history, int64_t run, const char *state,
               const std::function<void()> &alongside) {
    const std::string file = pendingPath(history, run);
    bool moved = true, attached = false;
    {
        Statement waiting(db, "SELECT pending FROM runs WHERE id = ?1");
        waiting.bind(1, run);
        moved = !waiting.step() || waiting.integer(0) == 0;
        Statement list(db, "PRAGMA database_list");
        while (list.step())
            attached = attached || list.text(1) == "pending";
    }
    const bool move = !moved && exists(file);
    if (move && !attached) {
        attachPending(db, history, run);
        attached = true;
    }
    meetBeforeSettling();
    {
        Transaction moving(db);
        // Another reader may have settled the run since the look above: its rows are in the
        // history already, and are not moved twice.
        Statement still(db, "SELECT pending FROM runs WHERE id = ?1");
        still.bind(1, run);
        const bool stillWaiting = still.step() && still.integer(0) != 0;
        still = Statement();
        if (alongside)
            alongside();
        if (move && stillWaiting) {
            Statement rows(db, std::string("SELECT ") + PendingColumns +
                                   " FROM pending.verdicts ORDER BY site, seq");
            Statement insert(db, std::string("INSERT INTO main.verdicts(run, entry, ") +
                                     PendingColumns +
                                     ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                     "?12, ?13, ?14, ?15, ?16)");
            while (rows.step()) {
                for (int64_t entry = 0;; ++entry) {
                    insert.reset().bind(1, run).bind(2, entry);
                    for (int c = 0; c < PendingColumnCount; ++c)
                        insert.bindValue(3 + c, rows, c);
                    const int rc = insert.run();
                    if (rc == SQLITE_DONE)
                        break;
                    if (rc != SQLITE_CONSTRAINT_PRIMARYKEY) // the site stands in the list again
                        throw HistoryError(db.lastError());
                }
            }
        }
        // A run whose every site has its verdict is finished, however its end went (a kill after
        // its last commit, a lock held by another program as it ended).
        Statement done(db, "UPDATE runs SET pending = 0, state = coalesce(?2, CASE WHEN (SELECT "
                           "count(*) FROM verdicts WHERE run = ?1) >= sites THEN 'finished' ELSE "
                           "state END) WHERE id = ?1");
        done.bind(1, run);
        if (state)
            done.bind(2, std::string_view(state));
        done.step();
        done = Statement();
        moving.commit();
    }
    if (attached)
        db.execute("DETACH DATABASE pending");
    removePending(file);
}

int64_t pendingCount(const std::string &history, int64_t run) {
    const std::string file = pendingPath(history, run);
    if (!exists(file))
        return 0;
    try {
        Database db = openToRead(file);
        return db.number("SELECT count(*) FROM verdicts");
    } catch (const HistoryError &) {
        return 0;
    }
}

} // namespace orvaprobe

namespace orvaprobe {

void readPendingInPlace(Database &db, const std::string &history, int64_t run) {
    const std::string file = pendingPath(history, run);
    if (!exists(file))
        return;
    Statement attach(db, "ATTACH DATABASE ?1 AS pending");
    attach.bind(1, readingUri(file)).step();
    db.execute(std::string("CREATE TEMP VIEW verdicts AS SELECT run, entry, ") + PendingColumns +
               " FROM main.verdicts UNION ALL SELECT " + std::to_string(run) +
               ", row_number() OVER (PARTITION BY site ORDER BY seq) - 1, " + PendingColumns +
               " FROM pending.verdicts");
}

} // namespace orvaprobe
