/*
 * Runs programs for tests and turns what they leave behind into values a test can compare.
 * checkWith starts a program and hands its result to parseChecked, which reads a verdict per site
 * from the error output, while reportBySite and field do similar work on a report with one JSON
 * object per line. Helper ties a background process to a scope, and the certificate makers have
 * openssl write into the caller's directory.
 */
#include "CheckerRun.h"

#include "TempDir.h"

#include <QJsonDocument>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

std::map<std::string, QJsonObject> reportBySite(const QString &path, size_t *lines) {
    std::map<std::string, QJsonObject> bySite;
    size_t count = 0;
    for (const QByteArray &line : readBytes(path).split('\n'))
        if (!line.isEmpty()) {
            // A line that does not parse as a JSON object becomes an empty object, so it lands
            // under the empty site and still counts.
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            bySite[entry.value(QStringLiteral("site")).toString().toStdString()] = entry;
            ++count;
        }
    if (lines)
        *lines = count;
    return bySite;
}

std::string field(const QJsonObject &entry, const char *key) {
    const QJsonValue value = entry.value(QLatin1String(key));
    // toString gives an empty string for a value that is not a string, so a missing key or a
    // boolean comes out as "" too.
    return value.isDouble() ? std::to_string(value.toInteger()) : value.toString().toStdString();
}

Checked parseChecked(ProgramResult run) {
    Checked c;
    c.run = std::move(run);
    // Reads c.run.err because run has been moved from by now.
    std::istringstream lines(c.run.err);
    for (std::string line; std::getline(lines, line);) {
        c.lines.push_back(line);
        const size_t at = line.find(" domain=");
        if (at == std::string::npos)
            continue;
        // 8 is the length of " domain=", so "Reachable! domain=a.test" gives "a.test"; the site is
        // the whole rest of the line.
        const std::string site = line.substr(at + 8);
        // The search is case-sensitive, so "Unreachable!" does not match "Reachable!" as well. A
        // later line for the same site replaces its verdict.
        if (line.find("Unreachable!") != std::string::npos)
            c.verdicts[site] = "down";
        else if (line.find("Reachable!") != std::string::npos)
            c.verdicts[site] = "up";
    }
    return c;
}

Checked checkWith(const std::string &program, std::vector<std::string> arguments,
                  std::vector<std::pair<std::string, std::string>> environment,
                  const std::string &input) {
    // A colour code at the end of a line would become part of the site in parseChecked.
    environment.emplace_back("NO_COLOR", "1");
    return parseChecked(runProgram(program, arguments, environment, input));
}

Helper::Helper(std::vector<std::string> args) {
    ProcessSpec spec;
    // args needs at least one element, the program itself.
    spec.program = args.front();
    spec.arguments.assign(args.begin() + 1, args.end());
    spec.stdoutPath = spec.stderrPath = "/dev/null";
    process_.start(spec);
}

Helper::~Helper() {
    // kill with 0 or -1 would signal a whole set of processes, so this goes ahead only with a real
    // pid.
    if (process_.pid() > 0) {
        kill(process_.pid(), SIGTERM);
        process_.wait();
    }
}

std::pair<std::string, std::string> makeCertificate(const std::string &dir, const std::string &name,
                                                    const std::string &altNames) {
    const std::string cert = dir + "/" + name + ".pem";
    const std::string key = dir + "/" + name + ".key";
    runProgram("/usr/bin/openssl",
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name, "-addext",
                "subjectAltName=" + altNames});
    return {cert, key};
}

// Goes through "openssl ca" because it takes explicit start and end dates; -selfsign signs the
// request with the key that made it.
std::pair<std::string, std::string> makeExpiredCertificate(const std::string &dir) {
    const std::string key = dir + "/expired.key", request = dir + "/expired.csr",
                      cert = dir + "/expired.pem", config = dir + "/expired.cnf";
    // copy_extensions carries the subjectAltName from the request into the certificate. Each
    // temporary stream closes at the end of its statement, so the files are complete before
    // openssl reads them.
    std::ofstream(config) << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << dir
                          << "/index.txt\nnew_certs_dir=" << dir
                          << "\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\nserial=" << dir
                          << "/serial\n[p]\ncommonName=supplied\n";
    std::ofstream(dir + "/index.txt");
    std::ofstream(dir + "/serial") << "01\n";
    runProgram("/usr/bin/openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key});
    runProgram("/usr/bin/openssl", {"req", "-new", "-key", key, "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1", "-out", request});
    runProgram("/usr/bin/openssl", {"ca", "-batch", "-config", config, "-selfsign", "-keyfile", key,
                                    "-in", request, "-out", cert, "-startdate", "20200101000000Z",
                                    "-enddate", "20200102000000Z", "-notext"});
    return {cert, key};
}
