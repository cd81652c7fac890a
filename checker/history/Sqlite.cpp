/*
 * Wraps an SQLite connection, its prepared statements and its transactions in owning objects, and
 * turns most failures into HistoryError with readable text. A Database is opened first, and
 * Statements and Transactions then work through its handle. A Statement goes through reset(), the
 * bind calls and step() or run(), and its columns are read while it stands on a row. A Transaction
 * begins when built and rolls back when destroyed, unless commit() succeeded.
 */
#include "Sqlite.h"

#include <cerrno>
#include <cstring>

namespace orvaprobe {
namespace {
// SQLite's words, with the system's when a file operation failed, and a full disk said plainly.
std::string failureText(sqlite3 *db) {
    const std::string said = sqlite3_errmsg(db);
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR. Without the mask the comparisons below would miss the detailed
    // codes.
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const int system = sqlite3_system_errno(db);
    if (code == SQLITE_FULL || (code == SQLITE_IOERR && system == ENOSPC))
        return "the disk is full (" + said + ")";
    if ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && system != 0)
        return said + " (" + std::strerror(system) + ")";
    return said;
}
} // namespace

Database::Database(const std::string &path, bool create) {
    sqlite3 *db = nullptr;
    // A link in the history's place is refused: another user could have put it there.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually gives a handle even when opening fails. Owning it before the check lets the
    // error text be read from it and still closes it when the exception leaves.
    db_.reset(db);
    if (rc != SQLITE_OK)
        throw HistoryError(db ? failureText(db) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(db, 1);
}

Database Database::reading(const std::string &uri) {
    Database database;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                                       SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    database.db_.reset(db);
    if (rc != SQLITE_OK)
        throw HistoryError(db ? failureText(db) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(db, 1);
    return database;
}

void Database::execute(const std::string &sql) {
    char *message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed, as the exception outlives that
        // buffer.
        const std::string why = message ? message : lastError();
        sqlite3_free(message);
        throw HistoryError(why);
    }
}

int64_t Database::number(const std::string &sql) {
    Statement query(*this, sql);
    // A query without rows gives 0, and so does a NULL in the first column.
    return query.step() ? query.integer(0) : 0;
}

std::string Database::lastError() const { return failureText(db_.get()); }

Statement::Statement(Database &db, std::string_view sql) : db_(db.handle()) {
    sqlite3_stmt *statement = nullptr;
    // The length is passed because a string_view need not end in a zero byte. The persistent flag
    // tells SQLite that the statement will be kept and used many times.
    if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK)
        throw HistoryError(db.lastError());
    statement_.reset(statement);
}

Statement &Statement::reset() {
    // sqlite3_reset keeps the old bindings, so they are cleared separately; otherwise a parameter
    // left unbound would repeat the previous row's value. SQLite refuses to bind a statement that
    // has been stepped and not reset.
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    return *this;
}

Statement &Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so text may go away before the
    // statement runs.
    sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
    return *this;
}

Statement &Statement::bindOptional(int index, std::optional<int64_t> value) {
    return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bindNull(int index) {
    sqlite3_bind_null(statement_.get(), index);
    return *this;
}

Statement &Statement::bindTextOrNull(int index, std::string_view text) {
    return text.empty() ? bindNull(index) : bind(index, text);
}

Statement &Statement::bindValue(int index, const Statement &row, int column) {
    // Keeps the stored type, so an integer code stays an integer and a text stays a text. The
    // other statement must be standing on a row.
    sqlite3_bind_value(statement_.get(), index, sqlite3_column_value(row.statement_.get(), column));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw HistoryError(failureText(db_));
}

int Statement::run() {
    const int rc = sqlite3_step(statement_.get());
    // A row also counts as success here, so callers compare with SQLITE_DONE alone. Failures come
    // back as codes and do not throw.
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

bool Statement::isInteger(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_INTEGER;
}

std::string Statement::text(int column) const {
    // The text is fetched before its size, because fetching may convert the value and the size
    // must be that of the converted bytes. NULL reads as an empty string.
    const auto *bytes = sqlite3_column_text(statement_.get(), column);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                               size_t(sqlite3_column_bytes(statement_.get(), column)))
                 : std::string();
}

Transaction::Transaction(Database &db, const char *begin) : db_(db) { db_.execute(begin); }

Transaction::~Transaction() {
    // The result is ignored, since a destructor must not throw.
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    // When COMMIT throws, open_ stays true and the destructor still rolls back.
    db_.execute("COMMIT");
    open_ = false;
}

} // namespace orvaprobe
