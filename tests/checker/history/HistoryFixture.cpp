/*
 * Starts the checker with a history and lets a test look at what it left behind, reading the
 * database directly. Queries open the file read-only and turn every failure into an empty string,
 * so a test can poll a history that is not there yet.
 */
#include "HistoryFixture.h"

#include <QJsonDocument>

#include <sqlite3.h>

std::vector<QJsonObject> reportLines(const QString &path) {
    std::vector<QJsonObject> lines;
    for (const QByteArray &line : readBytes(path).split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

std::string queryText(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        // A NULL in the first column also leaves out empty, since a std::string must not be built
        // from a null pointer.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        // Comes before the close, because sqlite3_close refuses a connection with open statements;
        // after a failed prepare the pointer is null and this does nothing.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

std::string pendingFile(const std::string &history, int run) {
    const std::string token =
        queryText(history, "SELECT pending_token FROM runs WHERE id = " + std::to_string(run));
    return token.empty() ? std::string() : history + "-run" + std::to_string(run) + "-" + token;
}

bool execute(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

Checked runWithHistory(const std::string &history, const QString &report,
                       std::vector<std::string> sites, std::vector<std::string> flags) {
    std::vector<std::string> arguments = {"--history", history, "--report", report.toStdString(),
                                          "-t", "3s"};
    // Placed after -t 3s, so a caller's own -t comes later on the line.
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back("check");
    arguments.push_back("--");
    arguments.insert(arguments.end(), sites.begin(), sites.end());
    return check(arguments);
}
