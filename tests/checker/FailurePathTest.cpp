/*
 * Runs the checker program, and once the probing code inside the test process, against loopback
 * servers while something goes wrong, then compares each site's verdict with the one that fault
 * should give. Tests that need their own names pass through checkResolved, which wraps the command
 * for a private name server and can lower the descriptor limit first. The certificate test calls
 * probeSites directly, because the load counter it reads belongs to this process.
 */
#include "Prober.h"
#include "TrustStore.h"
#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Runs the checker under a private name server.
Checked checkResolved(const PrivateResolver &resolver, const std::vector<std::string> &arguments,
                      const std::string &limit = "") {
    std::vector<std::string> command = resolver.wrap(Probe, arguments);
    // The wrapped command holds only arguments, so unshare is named here as the program to run.
    if (limit.empty())
        return checkWith("/usr/bin/unshare", command);
    // The shell takes "sh" as $0, so "$@" starts at /usr/bin/unshare and the wrapped arguments
    // follow. The && ends the run if the limit can't be set, instead of going on without it.
    command.insert(command.begin(), {"-c", "ulimit -n " + limit + " && exec \"$@\"", "sh",
                                     "/usr/bin/unshare"});
    return checkWith("/bin/sh", command);
}

// A macro, not a function, because GTEST_SKIP returns from the function it stands in. It must come
// in the test body before a PrivateResolver is made.
#define NEED_PRIVATE_RESOLVER()                                                                    \
    if (!PrivateResolver::available())                                                             \
    GTEST_SKIP() << "needs root and unshare for a private name server"
} // namespace

TEST(FailurePaths, OnlyAFailedNameIsSharedBySitesOfThatName) {
    NEED_PRIVATE_RESOLVER();
    PrivateResolver resolver({{"h.example", "127.0.0.1"}, {"gone.example", "nx"}});
    LoopbackServer ok(LoopbackServer::status(200));
    const std::string port = std::to_string(ok.port());
    const std::string closed = std::to_string(closedPort());
    // The ftp and refused sites share h.example with sites that must be up. A failure wrongly kept
    // for the whole name would turn /after-refused down.
    Checked c = checkResolved(
        resolver, {"check", "-t", "5s", "--", "ftp://h.example:" + port + "/",
                   "http://h.example:" + port + "/", "h.example:" + closed + "/refused",
                   "h.example:" + port + "/after-refused", "gone.example:" + port + "/a",
                   "gone.example:" + port + "/b"});
    const std::map<std::string, std::string> expected = {
        {"ftp://h.example:" + port + "/", "down"},
        {"http://h.example:" + port + "/", "up"},
        {"h.example:" + closed + "/refused", "down"},
        {"h.example:" + port + "/after-refused", "up"},
        {"gone.example:" + port + "/a", "down"},
        {"gone.example:" + port + "/b", "down"},
    };
    // Comparing whole maps also catches a site that is missing or was never asked for.
    EXPECT_EQ(c.verdicts, expected) << c.run.err;
}

TEST(FailurePaths, ALookupThatNeverAnswersHoldsUpNoOtherSite) {
    NEED_PRIVATE_RESOLVER();
    PrivateResolver resolver({{"ok.test", "127.0.0.1"}, {"stuck.test", "stuck"}});
    LoopbackServer ok(LoopbackServer::status(200));
    const std::string port = std::to_string(ok.port());
    Checked c = checkResolved(
        resolver, {"check", "-v", "-t", "1s", "--", "stuck.test:" + port, "a.stuck.test:" + port,
                   "ok.test:" + port + "/1", "ok.test:" + port + "/2"});
    // Sites that are down don't make the run fail, so the status stays 0.
    EXPECT_EQ(c.run.exitCode, 0);
    // Reading with [] gives an empty string for a site without a verdict, so a missing line fails
    // here too.
    EXPECT_EQ(c.verdicts["stuck.test:" + port], "down");
    EXPECT_EQ(c.verdicts["a.stuck.test:" + port], "down");
    EXPECT_EQ(c.verdicts["ok.test:" + port + "/1"], "up");
    EXPECT_EQ(c.verdicts["ok.test:" + port + "/2"], "up");
    EXPECT_NE(c.run.err.find("Resolving timed out"), std::string::npos) << c.run.err;
    // The name server was told to wait 30 s; the run ends with the sites' own time-out.
    EXPECT_LT(c.run.elapsed, 4s);
}

TEST(FailurePaths, RedirectsToNamesOfTheirOwnFitFewDescriptors) {
    NEED_PRIVATE_RESOLVER();
    // The map type is written out because a single pair of literals in double braces can be read
    // in more than one way. This one entry has to serve 4000 names: 2000 starting with n and 2000
    // with t.
    PrivateResolver resolver(std::map<std::string, std::string>{{"redir.test", "127.0.0.1"}});
    // n<i>.redir.test moves to t<i>.redir.test, which answers.
    LoopbackServer server([](LoopbackServer::Connection &connection) {
        const std::string head = connection.readRequest();
        static const std::regex host("\\r\\nHost: n([0-9]+)\\.redir\\.test:([0-9]+)", std::regex::icase);
        std::smatch m;
        if (std::regex_search(head, m, host))
            connection.send("HTTP/1.1 301 Moved\r\nLocation: http://t" + m[1].str() +
                            ".redir.test:" + m[2].str() +
                            "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    std::vector<std::string> arguments{"check", "-t", "30s", "--"};
    for (int i = 0; i < 2000; ++i)
        arguments.push_back("n" + std::to_string(i) + ".redir.test:" + std::to_string(server.port()));
    // With 256 descriptors for 2000 sites, the checker can't hold one open for each site at once.
    Checked c = checkResolved(resolver, arguments, "256");
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    size_t up = 0;
    for (const auto &[site, verdict] : c.verdicts)
        up += verdict == "up";
    // The verdicts are keyed by site, so a site reported twice would show only in the number of
    // lines.
    EXPECT_EQ(c.lines.size(), 2000u);
    EXPECT_EQ(up, 2000u);
}

TEST(FailurePaths, NoColoursIntoAFileOrPipe) {
    LoopbackServer ok(LoopbackServer::status(200));
    const ProgramResult run = runProgram(Probe, {"check", ok.site(), "-v"}, {{"NO_COLOR", ""}});
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    // Without this, a run that wrote nothing would pass the check for escape characters.
    EXPECT_NE(run.err.find(" INFO Reachable!"), std::string::npos);
}

TEST(FailurePaths, ALoneDashAfterDoubleDashIsASite) {
    LoopbackServer ok(LoopbackServer::status(200));
    // The last argument is waiting on standard input. If the dash were still read as "take sites
    // from there", /stdin would get a verdict.
    Checked c = check({"check", "-t", "2s", "--", "-", ok.site()}, {}, ok.site("/stdin"));
    EXPECT_EQ(c.verdicts.size(), 2u);
    EXPECT_EQ(c.verdicts["-"], "down");
    EXPECT_EQ(c.verdicts[ok.site()], "up");
    // Uses count because [] would add the very entry that must be absent.
    EXPECT_EQ(c.verdicts.count(ok.site("/stdin")), 0u);
}

// The shell closes descriptors through eval because a redirection needs a literal number, not a
// variable.
TEST(FailurePaths, ABrokenRunStillGivesEverySiteItsLineAndSaysSo) {
    // Descriptors for the standard streams and one more: no event loop can be made. Whatever
    // else the test runner left open is closed first.
    Checked c = checkWith("/bin/bash", {"-c",
                                        "for f in /proc/self/fd/*; do n=${f##*/}; "
                                        "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; "
                                        "ulimit -n 4 && exec \"$@\"",
                                        "sh", Probe,
                                            "check", "-v", "a.example", "b.example"},
                                {{"ASAN_OPTIONS", "detect_leaks=0"}});
    // Status 2 sets a broken run apart from one that merely found sites down.
    EXPECT_EQ(c.run.exitCode, 2) << c.run.out << c.run.err;
    EXPECT_EQ(c.verdicts["a.example"], "down");
    EXPECT_EQ(c.verdicts["b.example"], "down");
    EXPECT_NE(c.run.err.find("orvaprobe failed: "), std::string::npos) << c.run.err;
}

TEST(FailurePaths, OneCertificateStoreServesEveryConnection) {
    TempDir dir;
    // The same certificate serves as the server's own and as the trusted bundle, and it names the
    // address because the sites are given by address.
    const auto [cert, key] = makeCertificate(dir.path().string(), "store", "IP:127.0.0.1");
    const int port = closedPort();
    Helper server({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                   "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key});
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    const std::string out = dir.file(QStringLiteral("out")).toStdString();
    // Probes count sites that differ only in path, 0 to count - 1, and returns what was written.
    // O_TRUNC empties the file on each call, so the text holds that call's records alone.
    auto probe = [&](int count) {
        std::vector<std::string> sites;
        for (int i = 0; i < count; ++i)
            sites.push_back("https://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(i));
        orvaprobe::ProbeSettings settings;
        settings.colour = false;
        settings.timeout = 5s;
        settings.outputFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        orvaprobe::probeSites(sites, settings);
        ::close(settings.outputFd);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Up to 100 tries with 50 ms between them. The first success also means the store was loaded
    // while the bundle was still whole.
    for (int i = 0; i < 100 && probe(1).find(" Reachable!") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms); // until the server listens
    // A store that was loaded once is not read again: a bundle emptied now changes nothing.
    std::ofstream(cert, std::ios::trunc) << "";
    // If the store were read again here, it would find an empty bundle and these eight sites could
    // not be verified.
    const std::string lines = probe(8);
    size_t up = 0;
    // Stepping one past each match keeps find from returning the same place for ever.
    for (size_t at = 0; (at = lines.find(" Reachable!", at)) != std::string::npos; ++at)
        ++up;
    EXPECT_EQ(up, 8u) << lines;
    // The waiting rounds count as well, so one load must have served several calls of probeSites,
    // not just the last eight sites.
    EXPECT_EQ(orvaprobe::TrustStore::loads(), 1);
}
