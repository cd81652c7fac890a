/*
 * Runs the checker against loopback servers that each answer in a different way and compares its
 * JSON report with the expected verdicts and failure classes. The servers and the temporary folder
 * are set up first, the checker runs, and readReport then turns the report into a map by site for
 * the assertions. Later tests skip the network and feed the classifying and JSON escaping
 * functions directly. The expected times and classes depend on the short -t limits given to each
 * run.
 */
#include "LogLine.h"
#include "Outcome.h"
#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
// The line count and the map are both needed: a site reported twice would collapse to one map
// entry but still count as two lines. Empty pieces, such as the one split leaves after the last
// newline, are not counted. A line that does not parse fails the test, yet still counts and lands
// under the empty key.
std::map<QString, QJsonObject> readReport(const QString &path, size_t &lines) {
    std::map<QString, QJsonObject> bySite;
    lines = 0;
    for (const QByteArray &line : readBytes(path).split('\n')) {
        if (line.isEmpty())
            continue;
        ++lines;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QJsonObject object = document.object();
        bySite[object.value(QStringLiteral("site")).toString()] = object;
    }
    return bySite;
}
// A key that is absent or no string reads as "", so a site that is up passes whether its "failure"
// is left out or empty.
std::string text(const QJsonObject &object, const char *key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}
} // namespace

TEST(Report, OneJsonLinePerSiteWithTheRightFailureClass) {
    TempDir dir;
    LoopbackServer ok(LoopbackServer::status(404));
    LoopbackServer moved(LoopbackServer::redirect("http://" + ok.site("/landed")));
    LoopbackServer silent(LoopbackServer::silent());
    LoopbackServer stalling(LoopbackServer::stallingBody());
    // The request is read first, so the client is waiting for an answer when it gets a first line
    // that does not start as HTTP does.
    LoopbackServer notHttp([](LoopbackServer::Connection &c) {
        c.readRequest();
        c.send("SSH-2.0-OpenSSH_9.2\r\nnot a web server at all\r\n");
    });
    std::unique_ptr<LoopbackServer> loop;
    // The target is relative, so each redirect leads back to this same server and the chain ends
    // only at the checker's limit.
    loop = std::make_unique<LoopbackServer>(LoopbackServer::redirect("/again"));
    const auto [cert, key] = makeCertificate(dir.path().string(), "self", "IP:127.0.0.1");
    // The port is picked before openssl starts, and openssl needs a moment to bind it, hence the
    // polling loop further down.
    const int tlsPort = closedPort();
    Helper tls({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                "127.0.0.1:" + std::to_string(tlsPort), "-cert", cert, "-key", key});
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    const std::string badCert = "https://127.0.0.1:" + std::to_string(tlsPort) + "/";
    const std::string quoted = ok.site("/a\"b\\c");
    const std::string control = "bad\x01site";
    const std::string invalid = "\xff\xfe.example";
    // Maps each site to its failure class, "" meaning up. A 404 is still an answer, so the first
    // site counts as up.
    const std::map<std::string, std::string> expected = {
        {ok.site(), ""},
        {moved.site(), ""},
        {quoted, ""},
        {refused, "refused"},
        {"http://" + silent.site(), "time-out before answer"},
        {"https://" + silent.site("/tls"), "time-out before answer"},
        {stalling.site(), "time-out in body"},
        {notHttp.site(), "not HTTP"},
        {badCert, "TLS: certificate"},
        {"ftp://" + ok.site(), "unsupported scheme"},
        {loop->site(), "redirect limit"},
        {control, "bad address"},
        {invalid, "bad address"},
    };
    // The "--" keeps any site from being read as a flag. The 2s limit is what turns the silent and
    // stalling servers into time-outs.
    std::vector<std::string> arguments{"check", "-t", "2s", "--report",
                                       dir.file(QStringLiteral("r.jsonl")).toStdString(), "--"};
    for (const auto &[site, failure] : expected)
        arguments.push_back(site);
    // Until openssl listens, the site is unreachable for another reason, so the loop waits for the
    // certificate to be named in the -v output. After 100 tries it goes on regardless, and the
    // badCert entry then fails below.
    for (int i = 0; i < 100; ++i) { // until the TLS server listens
        if (check({"check", "-t", "2s", badCert}).run.err.find("Unreachable") != std::string::npos &&
            check({"check", "-v", "-t", "2s", badCert}).run.err.find("certificate") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    const Checked c = check(arguments);
    // Sites that are down do not make the run itself fail.
    EXPECT_EQ(c.run.exitCode, 0);
    size_t lines = 0;
    const auto report = readReport(dir.file(QStringLiteral("r.jsonl")), lines);
    EXPECT_EQ(lines, expected.size());
    for (const auto &[site, failure] : expected) {
        SCOPED_TRACE(site);
        // Bytes that are not UTF-8 come back as the code points U+DC80..U+DCFF.
        const QString key = site == invalid
                                ? QString(QChar(0xdcff)) + QChar(0xdcfe) + QStringLiteral(".example")
                                : QString::fromStdString(site);
        // Stops here if the site is missing, because at() would throw on the next line.
        ASSERT_EQ(report.count(key), 1u);
        const QJsonObject &entry = report.at(key);
        EXPECT_EQ(text(entry, "verdict"), failure.empty() ? "up" : "down");
        // Printed verdicts are looked up by the line-safe form of the site, since control and
        // invalid bytes cannot stand raw in a line.
        EXPECT_EQ(c.verdicts.at(orvaprobe::lineSafe(site)), failure.empty() ? "up" : "down");
        EXPECT_EQ(text(entry, "failure"), failure);
        if (!failure.empty()) {
            EXPECT_FALSE(text(entry, "error").empty());
        }
    }
    // The redirect was followed, so status, final URL and address are those of the server it led
    // to, while the entry stays under the site as given.
    const QJsonObject &landed = report.at(QString::fromStdString(moved.site()));
    EXPECT_EQ(landed.value(QStringLiteral("status")).toInt(), 404);
    EXPECT_EQ(text(landed, "final_url"), "http://" + ok.site("/landed"));
    EXPECT_EQ(text(landed, "address"), "127.0.0.1:" + std::to_string(ok.port()));
    // The default of -1 makes a missing time fail, while 0 passes, as a loopback answer can take
    // less than a millisecond.
    EXPECT_GE(landed.value(QStringLiteral("total_ms")).toInt(-1), 0);
}

// wait_ms: the time a site waited for a place at its server, 0 for one that never waited. With one
// place, the sites of a server that takes 300 ms an answer wait their turns, and their own times
// stay those of their requests.
TEST(Report, WaitForAPlaceIsReportedApartFromTheSitesTime) {
    TempDir dir;
    LoopbackServer slow(LoopbackServer::delayed(300ms));
    const std::string path = dir.file(QStringLiteral("w.jsonl")).toStdString();
    // All three sites share one server and one place, so they start at about 0, 300 and 600 ms.
    std::vector<std::string> arguments{"--report", path, "--per-address", "1", "check", "-t", "5s", "--"};
    for (int i = 0; i < 3; ++i)
        arguments.push_back(slow.site("/" + std::to_string(i)));
    check(arguments);
    size_t lines = 0;
    const auto report = readReport(QString::fromStdString(path), lines);
    ASSERT_EQ(lines, 3u);
    std::vector<qint64> waits;
    for (const auto &[site, entry] : report) {
        EXPECT_EQ(text(entry, "verdict"), "up");
        // If waiting were counted in, the third site would show about 900 ms instead of 300.
        EXPECT_LT(entry.value(QStringLiteral("total_ms")).toInteger(), 600);
        waits.push_back(entry.value(QStringLiteral("wait_ms")).toInteger(-1));
    }
    // The map is ordered by site, not by who went first, so the waits are sorted before they are
    // compared.
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits[0], 0);
    // The bounds are the ideal waits of 300 and 600 ms less 50 ms of slack.
    EXPECT_GE(waits[1], 250);
    EXPECT_GE(waits[2], 550);
}

TEST(Report, NamesThatDoNotExist) {
    if (!PrivateResolver::available())
        GTEST_SKIP() << "needs root and unshare for a private name server";
    TempDir dir;
    PrivateResolver resolver(std::map<std::string, std::string>{{"gone.test", "nx"}});
    const std::string path = dir.file(QStringLiteral("r.jsonl")).toStdString();
    // The checker is started through unshare so that it asks the private name server, not the
    // machine's own.
    const Checked c = checkWith("/usr/bin/unshare",
                                resolver.wrap(Probe, {"check", "--report", path, "www.gone.test"}));
    size_t lines = 0;
    const auto report = readReport(QString::fromStdString(path), lines);
    ASSERT_EQ(lines, 1u) << c.run.err;
    EXPECT_EQ(text(report.at(QStringLiteral("www.gone.test")), "failure"), "no such name");
}

TEST(Report, AReportThatCannotBeOpenedIsToldWithStatusTwoAndEverySiteStillGetsItsLine) {
    // This site is refused as a bad address, so the test needs no server.
    Checked c = check({"--report", "/nonexistent/dir/r.jsonl", "check", "bad\x01site"});
    EXPECT_EQ(c.run.exitCode, 2);
    EXPECT_NE(c.run.out.find("cannot write the report"), std::string::npos);
    EXPECT_EQ(c.verdicts[orvaprobe::lineSafe("bad\x01site")], "down");
}

// Why a transfer failed, from what libcurl knew of it.
TEST(Report, FailureClassesByWhatTheTransferKnew) {
    using orvaprobe::Failure;
    struct Case {
        CURLcode result;
        long osErrno;
        bool socketOpened, connected, answered;
        Failure expected;
    };
    // For a failed connect the errno decides. For a time-out the three flags do, by the last step
    // reached: no socket means the lookup never ended, a socket without a connection the connect,
    // a connection without an answer the server.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, true, false, false, Failure::Refused},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, true, false, false, Failure::NoRoute},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, true, false, false, Failure::NetworkUnreachable},
        {CURLE_COULDNT_CONNECT, ETIMEDOUT, true, false, false, Failure::ConnectTimeOut},
        {CURLE_OPERATION_TIMEDOUT, 0, false, false, false, Failure::LookupFailed},
        {CURLE_OPERATION_TIMEDOUT, 0, true, false, false, Failure::ConnectTimeOut},
        {CURLE_OPERATION_TIMEDOUT, 0, true, true, false, Failure::TimeOutBeforeAnswer},
        {CURLE_OPERATION_TIMEDOUT, 0, true, true, true, Failure::TimeOutInBody},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, false, false, false, Failure::LookupFailed},
    };
    for (const Case &c : cases) {
        orvaprobe::TransferFacts facts;
        facts.result = c.result;
        facts.osErrno = c.osErrno;
        facts.socketOpened = c.socketOpened;
        facts.connected = c.connected;
        facts.answered = c.answered;
        EXPECT_EQ(orvaprobe::classify(facts), c.expected)
            << c.result << " errno " << c.osErrno << " socket " << c.socketOpened;
    }
}

TEST(Report, JsonStringsCarryAnyBytes) {
    using orvaprobe::jsonString;
    EXPECT_EQ(jsonString("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
    // Valid UTF-8 passes unchanged. The literal is split because the c of "cher" would otherwise
    // be read as part of the hex escape.
    EXPECT_EQ(jsonString("b\xc3\xbc" "cher"), "\"b\xc3\xbc" "cher\"");
    // Bytes that are not UTF-8 (a lone continuation byte, an overlong form, a surrogate) are
    // escaped one by one.
    EXPECT_EQ(jsonString("\x80"), "\"\\udc80\"");
    // Each bad byte becomes 0xDC00 plus its value, so 0xC0 gives U+DCC0 and the original bytes can
    // be told from the text.
    EXPECT_EQ(jsonString("\xc0\xaf"), "\"\\udcc0\\udcaf\"");
    EXPECT_EQ(jsonString("\xed\xa0\x80"), "\"\\udced\\udca0\\udc80\"");
}
