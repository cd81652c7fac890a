#include "HistoryFile.h"

#include "VerdictRow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvaprobe {
namespace {
// Each verdict row carries its site's state across runs (streak, since), so that a site's last
// row is its state; rows are kept whole for the last runs of a list and, where the site's
// state changed, for a long while after. While a run goes, its verdicts wait in a file of their
// own (pending), in the order they come; they join the others, in the order of their sites, when
// the run ends, or when the list's next run begins after one cut short.
constexpr const char *Schema = R"sql(
CREATE TABLE lists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  list INTEGER NOT NULL REFERENCES lists(id),
  kind TEXT NOT NULL CHECK (kind IN ('full', 'partial')),
  state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'cut short')),
  started INTEGER NOT NULL,
  ended INTEGER,
  sites INTEGER NOT NULL,
  sites_hash TEXT NOT NULL,
  timeout_ms INTEGER NOT NULL,
  settings TEXT NOT NULL,
  signs_hash TEXT NOT NULL,
  version TEXT NOT NULL,
  writer TEXT,
  pending INTEGER NOT NULL DEFAULT 0,
  pending_token TEXT,
  pruned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX runs_by_list ON runs(list, id);
CREATE TABLE verdicts (
  run INTEGER NOT NULL,
  site TEXT NOT NULL,
  entry INTEGER NOT NULL,
  up INTEGER NOT NULL,
  status INTEGER,
  failure TEXT,
  error TEXT,
  final_url,
  address,
  total_ms INTEGER,
  wait_ms INTEGER,
  mark TEXT,
  mark_reason TEXT,
  change INTEGER NOT NULL REFERENCES change_names(code),
  streak INTEGER NOT NULL,
  since INTEGER NOT NULL,
  PRIMARY KEY (run, site, entry)
) WITHOUT ROWID;
CREATE TABLE change_names (
  code INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);
)sql";

void refuseReadOnly(Database &db) {
    if (sqlite3_db_readonly(db.handle(), "main") == 1)
        throw HistoryError("the file is read-only");
}

// Reads the header's marks; a file that is no database at all fails here, before any write.
void checkOwnership(Database &db, bool &isNew, int64_t &layout) {
    int64_t application = 0, version = 0, objects = 0;
    try {
        application = db.number("PRAGMA application_id");
        version = db.number("PRAGMA user_version");
        objects = db.number("SELECT count(*) FROM sqlite_schema");
    } catch (const HistoryError &error) {
        const int code = sqlite3_extended_errcode(db.handle()) & 0xff;
        if (code == SQLITE_NOTADB)
            throw HistoryError("not a run history (not a database at all)");
        if (code == SQLITE_CORRUPT)
            throw HistoryError(std::string("the file is damaged: ") + error.what());
        throw;
    }
    isNew = application == 0 && version == 0 && objects == 0;
    layout = version;
    if (isNew)
        return;
    if (application != HistoryApplicationId)
        throw HistoryError("not a run history (a database of another program)");
    if (version > HistorySchema)
        throw HistoryError("written by a newer orvaprobe (history layout " +
                           std::to_string(version) + "; this one knows up to " +
                           std::to_string(HistorySchema) + ")");
}
} // namespace

namespace {
// A file of layout 1: its runs learn the token of their waiting verdicts' file.
void upgrade(Database &db) {
    Transaction upgrading(db);
    if (db.number("PRAGMA user_version") < HistorySchema) {
        db.execute("ALTER TABLE runs ADD COLUMN pending_token TEXT");
        db.execute("PRAGMA user_version = " + std::to_string(HistorySchema));
    }
    upgrading.commit();
}
} // namespace

namespace {
std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool writableFolder(const std::string &path) { return ::access(folderOf(path).c_str(), W_OK) == 0; }

// A path as an SQLite URI's file part: the bytes a URI gives meaning to, escaped.
std::string uriPath(const std::string &path) {
    std::string out;
    for (const unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}
} // namespace

std::string folderWarning(const std::string &path) {
    struct stat folder{}, file{};
    const std::string name = folderOf(path);
    if (::stat(name.c_str(), &folder) != 0 || !(folder.st_mode & S_IWOTH))
        return {};
    const bool own = ::lstat(path.c_str(), &file) != 0 || file.st_uid == ::geteuid();
    if ((folder.st_mode & S_ISVTX) && own)
        return {};
    return "the folder " + name + " can be written by other users, who could put files in the "
           "history's place or beside it; a folder of your own keeps it safe";
}

Database openHistory(const std::string &path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw HistoryError("not a regular file");
    // A file that cannot be written is told as such, before SQLite fails on it in its own words.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
        throw HistoryError(errno == EROFS ? "the file is read-only (a read-only file system)"
                                          : "the file is read-only");
    if (::access(path.c_str(), F_OK) != 0 && !writableFolder(path))
        throw HistoryError("cannot make it in the folder " + folderOf(path) + ": " + std::strerror(errno));
    Database db(path, true);
    sqlite3_busy_timeout(db.handle(), HistoryBusyMs);
    refuseReadOnly(db);
    bool isNew = false;
    int64_t layout = 0;
    checkOwnership(db, isNew, layout);
    // WAL: the window may read while a run writes; FULL: a committed batch survives a crash.
    db.execute("PRAGMA journal_mode = WAL");
    db.execute("PRAGMA synchronous = FULL");
    if (!isNew && layout < HistorySchema)
        upgrade(db);
    if (isNew) {
        Transaction making(db);
        // Another process may have made it meanwhile.
        if (db.number("SELECT count(*) FROM sqlite_schema") == 0) {
            db.execute(Schema);
            db.execute("INSERT INTO change_names VALUES " + changeNamesRows());
            db.execute("PRAGMA application_id = " + std::to_string(HistoryApplicationId));
            db.execute("PRAGMA user_version = " + std::to_string(HistorySchema));
        }
        making.commit();
    }
    return db;
}


std::string readingUri(const std::string &path) {
    std::string uri = "file:" + uriPath(path) + "?mode=ro";
    if (writableFolder(path))
        return uri;
    const int why = errno;
    struct stat wal{}, shm{};
    const bool hasWal = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    if (!hasWal)
        return uri + "&immutable=1";
    if (::stat((path + "-shm").c_str(), &shm) == 0)
        return uri;
    throw HistoryError("its last commits wait in " + path +
                       "-wal, which SQLite reads only beside a -shm file it cannot make here (" +
                       std::strerror(why) +
                       "): open it once where its folder can be written");
}

Database openToRead(const std::string &path) { return Database::reading(readingUri(path)); }

Database openHistoryToRead(const std::string &path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        throw HistoryError("no such file");
    if (!S_ISREG(info.st_mode))
        throw HistoryError("not a regular file");
    // Read-write where it can be: a run cut short is then settled as it is read.
    Database db = writableFolder(path) && ::access(path.c_str(), W_OK) == 0 ? Database(path, false)
                                                                           : openToRead(path);
    sqlite3_busy_timeout(db.handle(), HistoryBusyMs);
    bool isNew = false;
    int64_t layout = 0;
    checkOwnership(db, isNew, layout);
    if (isNew)
        throw HistoryError("not a run history (an empty database)");
    if (layout < HistorySchema) {
        if (sqlite3_db_readonly(db.handle(), "main") == 1)
            db.execute("CREATE TEMP VIEW runs AS SELECT *, NULL AS pending_token FROM main.runs");
        else
            upgrade(db);
    }
    return db;
}

} // namespace orvaprobe
