#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvaprobe {

// What went wrong with the history file, in words a person can act on.
class HistoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One open connection to a database file; closed with its owner.
class Database {
  public:
    Database() = default;
    // Opens path read-write, creating it when create is set; throws HistoryError.
    Database(const std::string &path, bool create);
    // Opens an SQLite URI ("file:…?mode=ro") to read only; throws HistoryError.
    static Database reading(const std::string &uri);

    sqlite3 *handle() const { return db_.get(); }
    explicit operator bool() const { return bool(db_); }

    // Runs statements that return no rows; throws HistoryError with what SQLite said.
    void execute(const std::string &sql);
    // The first column of the first row of a one-row query, as a number.
    int64_t number(const std::string &sql);
    // SQLite's words for the last failure of this connection.
    std::string lastError() const;

  private:
    struct Close {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// A prepared statement, reset for its next use by bind().
class Statement {
  public:
    Statement() = default;
    Statement(Database &db, std::string_view sql);

    // Starts a new use: the statement is reset and every parameter cleared.
    Statement &reset();
    Statement &bind(int index, int64_t value);
    Statement &bind(int index, std::string_view text);
    // NULL when value is empty.
    Statement &bindOptional(int index, std::optional<int64_t> value);
    Statement &bindNull(int index);
    // A text that may be empty binds as NULL.
    Statement &bindTextOrNull(int index, std::string_view text);
    // The value of a column of another statement's row, as it is.
    Statement &bindValue(int index, const Statement &row, int column);

    // True while there is a row; false when done. Throws HistoryError on failure.
    bool step();
    // One step of a statement that returns no rows, with the result code (SQLITE_DONE, or
    // the failure for callers that handle some failures themselves).
    int run();

    int64_t integer(int column) const;
    bool isNull(int column) const;
    bool isInteger(int column) const;
    std::string text(int column) const;

  private:
    struct Finalize {
        void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
    sqlite3 *db_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Database &db, const char *begin = "BEGIN IMMEDIATE");
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

  private:
    Database &db_;
    bool open_ = true;
};

} // namespace orvaprobe
