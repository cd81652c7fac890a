/*
 * Keeps a running checker's verdicts in a separate database and later moves them into the history.
 * makePending creates and attaches that file; settleRun copies its rows over, clears the run's
 * pending flag in the same transaction and then deletes the file. Until then pendingCount and
 * readPendingInPlace let readers see the waiting rows where they are. A file already attached as
 * "pending" is taken by settleRun to be the run's own, while one found on disk is first checked
 * for its owner and token.
 */
#include "PendingVerdicts.h"

#include "HistoryFile.h"
#include "TestHooks.h"
#include "VerdictRow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvaprobe {
namespace {
bool exists(const std::string &path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// A file this user may have made: a regular file, not a link, of this user.
bool mayBeOurs(const std::string &path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void removePending(const std::string &file) {
    // SQLite keeps a WAL database's log and shared memory beside it under these suffixes; one that
    // is missing is passed over.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((file + suffix).c_str());
}

std::string tokenOf(Database &db, int64_t run) {
    Statement token(db, "SELECT pending_token FROM runs WHERE id = ?1");
    token.bind(1, run);
    return token.step() ? token.text(0) : std::string();
}

// Whether the database at schema holds the run's token (a run of a build before tokens has none
// to hold). Anything else there (another file, no database at all) holds none.
bool holdsToken(Database &db, const std::string &schema, const std::string &token) {
    if (token.empty())
        return true;
    try {
        // A file without an owner table fails here as a HistoryError and so counts as no match.
        // The statement ends with this block, because one still reading the schema would make a
        // following DETACH fail.
        Statement owner(db, "SELECT token FROM " + schema + ".owner");
        return owner.step() && owner.text(0) == token;
    } catch (const HistoryError &) {
        return false;
    }
}

void attach(Database &db, const std::string &file) {
    Statement attaching(db, "ATTACH DATABASE ?1 AS pending");
    attaching.bind(1, file).step();
}

// The run's own file, attached as "pending"; false (nothing attached) when the file is missing
// or not the run's own, with why.
bool attachOwn(Database &db, const std::string &file, const std::string &token, std::string &why) {
    if (!exists(file)) {
        why = "missing";
        return false;
    }
    if (!mayBeOurs(file)) {
        why = "not the run's own (a link, or a file of another user)";
        return false;
    }
    attach(db, file);
    if (holdsToken(db, "pending", token))
        return true;
    db.execute("DETACH DATABASE pending");
    why = "not the run's own (it does not hold the run's token)";
    return false;
}
} // namespace

std::string pendingPath(const std::string &history, int64_t run, const std::string &token) {
    // History "h.db", run 7 and token "ab12" give "h.db-run7-ab12".
    return history + "-run" + std::to_string(run) + (token.empty() ? "" : "-" + token);
}

std::string newPendingToken() {
    unsigned char bytes[12] = {};
    // Twelve bytes become 24 hex digits. A short read is refused, as the bytes it left would stay
    // zero.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        throw HistoryError("no random token for the run's waiting verdicts");
    std::string token;
    for (const unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

void makePending(Database &db, const std::string &history, int64_t run, const std::string &token) {
    const std::string file = pendingPath(history, run, token);
    // O_EXCL fails on whatever already stands at the path, a link too, and 0600 holds from the
    // start. SQLite takes the empty file as a new database.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw HistoryError("cannot make " + file + ": " + std::strerror(errno));
    ::close(fd);
    attach(db, file);
    db.execute("PRAGMA pending.journal_mode = WAL");
    // In WAL mode, FULL syncs the log at each commit, so committed verdicts do not wait for a
    // checkpoint to be durable.
    db.execute("PRAGMA pending.synchronous = FULL");
    // seq keeps the order of arrival, which later numbers the repeated entries of a site.
    // final_url and address have no declared type, so SQLite stores their values unconverted.
    db.execute(std::string("CREATE TABLE pending.verdicts (seq INTEGER PRIMARY KEY, ") +
               "site TEXT NOT NULL, up INTEGER NOT NULL, status INTEGER, failure TEXT, error "
               "TEXT, final_url, address, total_ms INTEGER, wait_ms INTEGER, mark TEXT, "
               "mark_reason TEXT, change INTEGER NOT NULL, streak INTEGER NOT NULL, since "
               "INTEGER NOT NULL)");
    db.execute("CREATE TABLE pending.owner (token TEXT NOT NULL)");
    Statement owner(db, "INSERT INTO pending.owner VALUES (?1)");
    owner.bind(1, token).step();
}

std::string settleRun(Database &db, const std::string &history, int64_t run, const char *state,
                      const std::function<void()> &alongside) {
    const std::string token = tokenOf(db, run);
    const std::string file = pendingPath(history, run, token);
    bool moved = true, attached = false;
    {
        // A run that is not in the table counts as moved, so no file is looked for.
        Statement waiting(db, "SELECT pending FROM runs WHERE id = ?1");
        waiting.bind(1, run);
        moved = !waiting.step() || waiting.integer(0) == 0;
        Statement list(db, "PRAGMA database_list");
        while (list.step())
            attached = attached || list.text(1) == "pending";
    }
    // Attached already: the run's writer ends it, with the file it made.
    std::string lost;
    // A refused file fills lost but does not stop the settling: the run stops being pending, and
    // the caller gets the reason.
    if (!moved && !attached)
        attached = attachOwn(db, file, token, lost);
    const bool move = !moved && attached;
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
                // A site waiting with seq 5 and seq 90 gets entry 0 for the first row; the second
                // collides there and takes 1. A constraint failure undoes just that INSERT, so the
                // transaction goes on.
                for (int64_t entry = 0;; ++entry) {
                    insert.reset().bind(1, run).bind(2, entry);
                    // The waiting columns fill ?3 to ?16, after run and entry, so PendingColumns
                    // has to name fourteen in the order both statements share.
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
        // Left unbound, ?2 is NULL and coalesce falls through to the count, which already sees the
        // rows inserted above.
        done.bind(1, run);
        if (state)
            done.bind(2, std::string_view(state));
        done.step();
        done = Statement();
        moving.commit();
    }
    if (attached) {
        // DETACH is refused inside a transaction, so it waits for the commit. With the file
        // removed last, a crash in between leaves a spare file and no lost verdicts.
        db.execute("DETACH DATABASE pending");
        removePending(file); // only ever the run's own
    }
    if (lost.empty())
        return {};
    return "the verdicts that run " + std::to_string(run) + " left waiting in " + file +
           " are lost: that file is " + lost;
}

int64_t pendingCount(const std::string &history, int64_t run, const std::string &token) {
    const std::string file = pendingPath(history, run, token);
    if (!mayBeOurs(file))
        return 0;
    try {
        // This connection has the file as its own database, hence "main" for the token.
        Database db = openToRead(file);
        if (!holdsToken(db, "main", token))
            return 0;
        return db.number("SELECT count(*) FROM verdicts");
    } catch (const HistoryError &) {
        return 0;
    }
}

void readPendingInPlace(Database &db, const std::string &history, int64_t run) {
    const std::string token = tokenOf(db, run);
    const std::string file = pendingPath(history, run, token);
    if (!mayBeOurs(file))
        return;
    attach(db, readingUri(file));
    if (!holdsToken(db, "pending", token)) {
        db.execute("DETACH DATABASE pending");
        return;
    }
    // SQLite looks up an unqualified name in temp first, so later queries for verdicts read this
    // view. row_number() - 1 gives the entries settleRun would assign: seq 5 and 90 become 0 and
    // 1. The run's id is written into the text because a view cannot hold parameters.
    db.execute(std::string("CREATE TEMP VIEW verdicts AS SELECT run, entry, ") + PendingColumns +
               " FROM main.verdicts UNION ALL SELECT " + std::to_string(run) +
               ", row_number() OVER (PARTITION BY site ORDER BY seq) - 1, " + PendingColumns +
               " FROM pending.verdicts");
}

} // namespace orvaprobe
