/*
 * Runs the checker as a separate program against loopback servers and judges it by its verdict
 * lines, exit status, output and elapsed time. Servers are made before the arguments, since a
 * site's port is known only once its server exists, and verdicts are looked up by the exact text
 * the site was given as. Tests that need TLS start an outside server and poll it with the checker
 * until it answers. Where raw output or a shell matters, runProgram is called instead of check.
 */
#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Making a server on ::1 is the test itself: if the constructor throws, for whatever reason, the
// address counts as not usable.
bool hasIpv6Loopback() {
    try {
        LoopbackServer probe(LoopbackServer::status(200), "::1");
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

TEST(Probe, AnyHttpAnswerIsUpAndFailuresAreDown) {
    LoopbackServer ok(LoopbackServer::status(200));
    LoopbackServer error(LoopbackServer::status(500, "oops"));
    LoopbackServer missing(LoopbackServer::status(404, ""));
    // The chain is built from its end, because each redirect needs the port of its target:
    // chainStart leads to chain at /next, which leads to ok at /landed.
    LoopbackServer chain(LoopbackServer::redirect("http://" + ok.site("/landed")));
    LoopbackServer chainStart(LoopbackServer::redirect("http://" + chain.site("/next")));
    // A redirect out of HTTP to a local file must count as a failure, even though the first answer
    // was a valid HTTP one.
    LoopbackServer toFile(LoopbackServer::redirect("file:///etc/passwd"));
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    // The last site points at a server that does answer, so only its ftp scheme can make it down.
    Checked c = check({"check", "-t", "5s", ok.site(), "http://" + error.site("/x"),
                             missing.site(), chainStart.site(), toFile.site(), refused,
                             "no-such-host.invalid", "ftp://" + ok.site()});
    EXPECT_EQ(c.run.exitCode, 0);
    const std::map<std::string, std::string> expected = {
        {ok.site(), "up"},          {"http://" + error.site("/x"), "up"},
        {missing.site(), "up"},     {chainStart.site(), "up"},
        {toFile.site(), "down"},    {refused, "down"},
        {"no-such-host.invalid", "down"}, {"ftp://" + ok.site(), "down"},
    };
    EXPECT_EQ(c.verdicts, expected);
    EXPECT_EQ(c.lines.size(), expected.size()); // one line per site, nothing else
}

// The run ends at the time-out, beside what the checker takes to start and end (its page
// signs' matcher is built at start: longer under the sanitizers on a busy machine).
TEST(Probe, SilentServerAndStalledBodyAreDownAfterTheTimeOut) {
    LoopbackServer silent(LoopbackServer::silent());
    LoopbackServer stalling(LoopbackServer::stallingBody());
    // A refused connection needs no waiting, so this run measures roughly what the checker itself
    // costs.
    const Checked bare = check({"check", "-t", "1s", "127.0.0.1:" + std::to_string(closedPort())});
    Checked c = check({"check", "-t", "1s", silent.site(), stalling.site()});
    EXPECT_EQ(c.verdicts[silent.site()], "down");
    EXPECT_EQ(c.verdicts[stalling.site()], "down");
    // The 50 ms below the time-out leave room for rounding between clocks.
    EXPECT_GE(c.run.elapsed, 950ms);
    // If the bare run took 300 ms, this one must end within 1800 ms. Waiting for the two sites one
    // after the other would take about 2300 ms, so the bound also shows that they share the
    // time-out.
    EXPECT_LT(c.run.elapsed, bare.run.elapsed + 1500ms) << "the checker alone took "
                                                        << bare.run.elapsed.count() << " ms";
}

TEST(Probe, FastSiteIsReportedBeforeSlowSite) {
    LoopbackServer slow(LoopbackServer::delayed(700ms));
    LoopbackServer fast(LoopbackServer::status(200));
    // The slow site is given first, so output in argument order would fail.
    Checked c = check({"check", slow.site(), fast.site()});
    // An ASSERT, because the next lines index both entries.
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_NE(c.lines[0].find(fast.site()), std::string::npos);
    EXPECT_NE(c.lines[1].find(slow.site()), std::string::npos);
}

TEST(Probe, OddArgumentsEachGetTheirOwnLine) {
    LoopbackServer ok(LoopbackServer::status(200));
    // Far longer than a DNS name may be, yet below the 128 KiB that Linux allows for a single
    // argument.
    const std::string huge(100000, 'a');
    // The bytes FF and FE never occur in UTF-8, so this argument can't be decoded as text.
    const std::string invalid = "\xff\xfe.invalid";
    Checked c = check({"check", "--", "-dash.invalid", "", huge, invalid, "   ", ok.site()});
    EXPECT_EQ(c.run.exitCode, 0);
    // The empty argument and the three spaces count as sites too, which makes six.
    EXPECT_EQ(c.lines.size(), 6u);
    EXPECT_EQ(c.verdicts["-dash.invalid"], "down");
    EXPECT_EQ(c.verdicts[""], "down");
    EXPECT_EQ(c.verdicts[huge], "down");
    EXPECT_EQ(c.verdicts[invalid], "down");
    EXPECT_EQ(c.verdicts["   "], "down");
    EXPECT_EQ(c.verdicts[ok.site()], "up");
}

TEST(Probe, StandardInputAddsSites) {
    LoopbackServer ok(LoopbackServer::status(200));
    // The dash stands before "--", so it asks for standard input. The text there mixes a line
    // break, leading spaces and a tab, and ends without a line break, so each kind of separator is
    // tried.
    Checked c = check({"check", "-", "--", ok.site("/a")},
                            {}, ok.site("/b") + "\n  " + ok.site("/c") + "\t" + ok.site("/d"));
    // Checked before the lookups, because [] adds an entry for a site that is missing.
    EXPECT_EQ(c.verdicts.size(), 4u);
    for (const char *path : {"/a", "/b", "/c", "/d"})
        EXPECT_EQ(c.verdicts[ok.site(path)], "up") << path;
}

TEST(Probe, Ipv6Loopback) {
    if (!hasIpv6Loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    LoopbackServer ok(LoopbackServer::status(200), "::1");
    Checked c = check({"check", ok.site(), "http://" + ok.site("/x")});
    EXPECT_EQ(c.verdicts[ok.site()], "up");
    EXPECT_EQ(c.verdicts["http://" + ok.site("/x")], "up");
}

TEST(Probe, InternationalNamesAreRequestedInPunycodeAndReportedAsGiven) {
    std::string requested;
    std::mutex lock;
    // Acting as the proxy lets the server see the name as it was sent, without bucher.example or
    // its accented form having to resolve: a proxied request carries the full URL in its first
    // line.
    LoopbackServer proxy([&](LoopbackServer::Connection &connection) {
        const std::string head = connection.readRequest();
        {
            std::lock_guard guard(lock);
            requested = head.substr(0, head.find("\r\n"));
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    // The literal is split because a hex escape takes in as many hex digits as follow, and the c
    // of "cher" is one.
    const std::string site = "b\xc3\xbc" "cher.example";
    Checked c = check({"check", site}, {{"http_proxy", "http://" + proxy.site()}});
    EXPECT_EQ(c.verdicts[site], "up");
    EXPECT_EQ(requested, "GET http://xn--bcher-kva.example/ HTTP/1.1");
}

TEST(Probe, CertificatesAreVerifiedAgainstTheStoreOrSslCertFile) {
    TempDir dir;
    const std::string key = dir.file(QStringLiteral("key.pem")).toStdString();
    const std::string cert = dir.file(QStringLiteral("cert.pem")).toStdString();
    // Makes a self-signed certificate, so the same file can be served and trusted. The address
    // goes into subjectAltName because the site is given by address.
    const ProgramResult made = runProgram(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                             "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                             "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Only the number is wanted: a port where nothing listens, for openssl to take.
    const int port = closedPort();
    Helper server({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                   "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key});
    const std::string site = "https://127.0.0.1:" + std::to_string(port) + "/";
    for (int i = 0; i < 100; ++i) { // until the server listens
        // A refused connection and a failed handshake both give down here, so the loop simply
        // tries again. If the server never comes up, the last expectation of the test fails.
        if (check({"check", "-t", "2s", site}, {{"SSL_CERT_FILE", cert}}).verdicts[site] == "up")
            break;
        std::this_thread::sleep_for(50ms);
    }
    // The server is known to answer by now, so down must come from the missing trust. The next
    // line changes nothing but the bundle.
    EXPECT_EQ(check({"check", "-t", "2s", site}).verdicts[site], "down");
    EXPECT_EQ(check({"check", "-t", "2s", site}, {{"SSL_CERT_FILE", cert}}).verdicts[site], "up");
}

TEST(Probe, HttpTwoPagesOfManyFramesAllArrive) {
    // Pages of 20-98 KiB from an HTTP/2 server, each many DATA frames long: once they stalled
    // with a frame's last bytes inside libcurl, and a quarter of the sites were called down.
    TempDir dir;
    const auto [cert, key] = makeCertificate(dir.path().string(), "h2", "IP:127.0.0.1");
    const std::string pages = dir.path().string() + "/www";
    ::mkdir(pages.c_str(), 0700);
    std::string paragraph;
    // Multiplying by 7919 and keeping three digits spreads the numbers, as in word0, word919,
    // word838, and gives the same text on each run.
    for (int word = 0; word < 24; ++word)
        paragraph += "word" + std::to_string(word * 7919 % 1000) + ' ';
    for (int k = 0; k < 40; ++k) {
        std::ofstream page(pages + "/p" + std::to_string(k) + ".html");
        // The 8 covers the tags and line break around each paragraph. Page 0 reaches at least 20
        // KiB and page 39 at least 98 KiB.
        for (size_t size = 0; size < size_t(20 + 2 * k) * 1024; size += paragraph.size() + 8)
            page << "<p>" << paragraph << "</p>\n";
    }
    const int port = closedPort();
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    // nghttpd takes the port, key and certificate by position, with the key before the
    // certificate.
    Helper server({"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", pages, std::to_string(port), key,
                   cert});
    const std::vector<std::pair<std::string, std::string>> trust{{"SSL_CERT_FILE", cert}};
    for (int i = 0; i < 100; ++i) { // until the server listens
        if (check({"check", "-t", "2s", origin + "/p0.html"}, trust).verdicts[origin + "/p0.html"] ==
            "up")
            break;
        std::this_thread::sleep_for(50ms);
    }
    std::string list;
    // The 40 pages are each asked for five times. The query keeps the sites distinct, as in
    // p5.html?45 for i = 45; without it the verdicts would fold into 40 entries.
    for (int i = 0; i < 200; ++i)
        list += origin + "/p" + std::to_string(i % 40) + ".html?" + std::to_string(i) + "\n";
    const Checked c = check({"check", "-t", "5s", "-"}, trust, list);
    ASSERT_EQ(c.verdicts.size(), 200u) << c.run.err;
    for (const auto &[site, verdict] : c.verdicts)
        EXPECT_EQ(verdict, "up") << site;
}

TEST(Probe, ExitStatusVersionAndHelp) {
    // One information record on the error stream, coloured only on a terminal.
    const ProgramResult version = runProgram(Probe, {"version"});
    EXPECT_EQ(version.exitCode, 0);
    // The whole stream is compared, so the padding after the version and the absence of colour
    // codes are part of what is checked.
    EXPECT_EQ(version.err, " INFO orvaprobe 1.0.0          \n");
    EXPECT_TRUE(version.out.empty());
    // Wrong usage is told on standard output with status 1, and the error stream stays empty.
    const ProgramResult bad = runProgram(Probe, {"check", "--frobnicate", "a.com"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("unknown flag: --frobnicate"), std::string::npos);
    EXPECT_TRUE(bad.err.empty());
    // "later" can't be read as a duration, which counts as wrong usage too.
    EXPECT_EQ(runProgram(Probe, {"check", "-t", "later", "a.com"}).exitCode, 1);
    const ProgramResult help = runProgram(Probe, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Orvaprobe tells which web sites answer"), std::string::npos);
}

TEST(Probe, VerboseWritesTimingsAndTheFailureText) {
    LoopbackServer ok(LoopbackServer::status(200));
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    // One site that answers and one that refuses, so that a single run yields both the timings and
    // a failure text.
    Checked c = check({"check", "-v", ok.site(), refused});
    // The lines are joined because the records of the two sites may come in either order.
    std::string all;
    for (const auto &line : c.lines)
        all += line + "\n";
    // TLS Handshake is expected although neither site uses TLS.
    for (const char *record : {"Domain 127.0.0.1", "Port ", "Status Code 200", "DNS Lookup ",
                               "TCP Connection ", "TLS Handshake ", "Server Processing ",
                               "Content Transfer ", "Total Time "})
        EXPECT_NE(all.find(record), std::string::npos) << record;
    EXPECT_NE(all.find("Couldn't connect to server"), std::string::npos);
    EXPECT_EQ(c.verdicts[refused], "down");
}

TEST(Probe, FewDescriptorsQueueSitesInsteadOfFailingThem) {
    std::atomic<int> served{0};
    LoopbackServer ok([&](LoopbackServer::Connection &connection) {
        connection.readRequest();
        ++served;
        connection.send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    });
    // The word after the script becomes $0, so here that is the checker itself and "$@" starts at
    // "check". The limit set before exec carries over to it.
    std::vector<std::string> args{"-c", "ulimit -n 256 && exec \"$0\" \"$@\"", Probe, "check",
                                  "-t", "20s", "--"};
    for (int i = 0; i < 5000; ++i)
        args.push_back(ok.site("/" + std::to_string(i)));
    // One site goes by name, so looking up a host has to work under the same shortage of
    // descriptors.
    args.push_back("localhost:" + std::to_string(ok.port()) + "/by-name");
    const ProgramResult run = runProgram("/bin/sh", args, {{"NO_COLOR", "1"}});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    size_t up = 0, lines = 0;
    std::istringstream in(run.err);
    // Every line is counted, not just verdicts, so one extra record would push the total past
    // 5001, the 5000 numbered sites and the one by name.
    for (std::string line; std::getline(in, line); ++lines)
        up += line.find("Reachable!") != std::string::npos &&
              line.find("Unreachable!") == std::string::npos;
    EXPECT_EQ(lines, 5001u);
    EXPECT_EQ(up, 5001u);
}
