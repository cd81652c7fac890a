#pragma once
#include "Process.h"
#include "RunProgram.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// What the checker said, line by line and as a verdict per site.
struct Checked {
    ProgramResult run;
    std::vector<std::string> lines;
    std::map<std::string, std::string> verdicts; // site -> "up" / "down"
};
Checked parseChecked(ProgramResult run);

// Runs a program (the checker, or a wrapper that ends in it) without colours.
Checked checkWith(const std::string &program, std::vector<std::string> arguments,
                  std::vector<std::pair<std::string, std::string>> environment = {},
                  const std::string &input = "");

// A report file (--report) by site (the last entry of a site that has several; lines counts
// them all), and one field of an entry as text (a number's digits, "" for null).
std::map<std::string, QJsonObject> reportBySite(const QString &path, size_t *lines = nullptr);
std::string field(const QJsonObject &entry, const char *key);

// A helper process started for one test and ended with it.
class Helper {
  public:
    explicit Helper(std::vector<std::string> args);
    ~Helper();
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

  private:
    ChildProcess process_;
};

// A self-signed ECDSA certificate for names and addresses ("DNS:a.test,IP:127.0.0.1") in dir;
// returns {certificate, key} paths.
std::pair<std::string, std::string> makeCertificate(const std::string &dir, const std::string &name,
                                                    const std::string &altNames);

// The same for 127.0.0.1 with a validity that ended years ago.
std::pair<std::string, std::string> makeExpiredCertificate(const std::string &dir);

#ifdef ORVAPROBE_PATH
inline const std::string Probe = ORVAPROBE_PATH;
inline Checked check(std::vector<std::string> arguments,
                     std::vector<std::pair<std::string, std::string>> environment = {},
                     const std::string &input = "") {
    return checkWith(Probe, std::move(arguments), std::move(environment), input);
}
#endif
