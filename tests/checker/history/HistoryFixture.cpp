#include "HistoryFixture.h"

#include <QJsonDocument>

#include <sqlite3.h>

#include <chrono>

using namespace std::chrono_literals;

SiteServer::SiteServer()
    : server_([this](LoopbackServer::Connection &c) {
          const std::string head = c.readRequest();
          const size_t start = head.find(' ') + 1;
          const std::string path = head.substr(start, head.find(' ', start) - start);
          const std::string kind = behaviour(path);
          auto answer = [&](const std::string &status, const std::string &extra,
                            const std::string &body) {
              c.send("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n" + extra + "\r\n" + body);
          };
          if (kind == "slow")
              c.hold(20s);
          if (kind == "late")
              c.hold(1s);
          if (kind == "up" || kind == "slow" || kind == "late" || path == "/landed")
              answer("200 OK", "", "a real site");
          else if (kind == "parked")
              answer("200 OK", "", "xyzzy parked page");
          else if (kind == "moved")
              answer("302 Found", "Location: /landed\r\n", "");
      }) {}

void SiteServer::set(const std::map<std::string, std::string> &kinds) {
    std::lock_guard guard(lock_);
    kinds_ = kinds;
}

std::vector<std::string> SiteServer::sites(const std::vector<std::string> &names) const {
    std::vector<std::string> out;
    for (const std::string &name : names)
        out.push_back(site(name));
    return out;
}

std::string SiteServer::behaviour(const std::string &path) {
    std::lock_guard guard(lock_);
    const auto found = kinds_.find(path.substr(1));
    return found == kinds_.end() ? "down" : found->second;
}

std::vector<QJsonObject> reportLines(const QString &path) {
    std::vector<QJsonObject> lines;
    for (const QByteArray &line : readBytes(path).split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

std::map<std::string, QJsonObject> reportBySite(const QString &path, size_t *lines) {
    std::map<std::string, QJsonObject> bySite;
    const std::vector<QJsonObject> all = reportLines(path);
    for (const QJsonObject &object : all)
        bySite[object.value(QStringLiteral("site")).toString().toStdString()] = object;
    if (lines)
        *lines = all.size();
    return bySite;
}

std::string field(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? std::to_string(value.toInteger()) : value.toString().toStdString();
}

std::string queryText(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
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
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back("check");
    arguments.push_back("--");
    arguments.insert(arguments.end(), sites.begin(), sites.end());
    return check(arguments);
}
