#include "CheckerRun.h"
#include "LogLine.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Runs the checker with at most `limit` descriptors, after closing whatever else the test runner
// left open; through a private name server when one is given.
Checked checkLimited(const std::string &limit, const std::vector<std::string> &arguments,
                     const PrivateResolver *resolver = nullptr) {
    std::vector<std::string> command{"-c",
                                     "for f in /proc/self/fd/*; do n=${f##*/}; "
                                     "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; "
                                     "ulimit -n " + limit + " && exec \"$@\"",
                                     "sh"};
    if (resolver) {
        command.push_back("/usr/bin/unshare");
        for (const std::string &part : resolver->wrap(Probe, arguments))
            command.push_back(part);
    } else {
        command.push_back(Probe);
        command.insert(command.end(), arguments.begin(), arguments.end());
    }
    return checkWith("/bin/bash", command, {{"ASAN_OPTIONS", "detect_leaks=0"}});
}

// An address whose listen queue is full already: it drops every SYN, as a dead server's does.
class FullQueue {
  public:
    FullQueue(const std::string &address, int port) {
        const bool v6 = address.find(':') != std::string::npos;
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(uint16_t(port));
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            length = sizeof *a;
        }
        listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr *>(&storage), length) == 0 &&
              ::listen(listener_, 0) == 0;
        for (int i = 0; ok_ && i < 3; ++i) {
            fillers_.push_back(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(fillers_.back(), reinterpret_cast<sockaddr *>(&storage), length);
        }
        std::this_thread::sleep_for(100ms);
    }
    ~FullQueue() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    FullQueue(const FullQueue &) = delete;
    FullQueue &operator=(const FullQueue &) = delete;
    bool ok() const { return ok_; }

  private:
    int listener_ = -1;
    bool ok_ = false;
    std::vector<int> fillers_;
};

// Loopback IPv6 addresses of a test's own, taken away again at its end.
class ExtraV6Addresses {
  public:
    explicit ExtraV6Addresses(const std::vector<std::string> &addresses) {
        for (const std::string &address : addresses)
            if (std::system(("ip -6 addr add " + address + "/128 dev lo 2>/dev/null").c_str()) == 0)
                added_.push_back(address);
        ok_ = added_.size() == addresses.size();
    }
    ~ExtraV6Addresses() {
        for (const std::string &address : added_)
            std::system(("ip -6 addr del " + address + "/128 dev lo 2>/dev/null").c_str());
    }
    ExtraV6Addresses(const ExtraV6Addresses &) = delete;
    ExtraV6Addresses &operator=(const ExtraV6Addresses &) = delete;
    bool ok() const { return ok_; }

  private:
    std::vector<std::string> added_;
    bool ok_ = false;
};

#define NEED_PRIVATE_RESOLVER()                                                                    \
    if (!PrivateResolver::available())                                                             \
    GTEST_SKIP() << "needs root and unshare for a private name server"
} // namespace

// Whatever the descriptor limit, the run ends with a line for every site: a site that cannot get
// a socket with nothing else under way fails at once instead of being tried again for ever.
TEST(Edges, EverySiteGetsItsLineAtAnyDescriptorLimit) {
    LoopbackServer ok(LoopbackServer::status(200));
    LoopbackServer silent(LoopbackServer::silent());
    std::vector<std::string> arguments{"check", "-t", "1s", "--", silent.site("/1"),
                                       silent.site("/2")};
    for (int i = 0; i < 18; ++i)
        arguments.push_back(ok.site("/" + std::to_string(i)));
    for (const char *limit : {"7", "16", "64"}) {
        SCOPED_TRACE(limit);
        Checked c = checkLimited(limit, arguments);
        EXPECT_EQ(c.lines.size(), 20u) << c.run.err;
        EXPECT_EQ(c.verdicts.size(), 20u);
        EXPECT_EQ(c.verdicts[silent.site("/1")], "down");
        EXPECT_LT(c.run.elapsed, 4s);
        if (std::string(limit) == "64") { // room enough: every live site is up
            for (int i = 0; i < 18; ++i)
                EXPECT_EQ(c.verdicts[ok.site("/" + std::to_string(i))], "up");
        }
    }
}

// Lookups that never come back hold their slots only until every site that waits for them has
// timed out; past a few such, names not yet looked up fail at once with their own class.
TEST(Edges, AResolverThatNeverAnswersCannotKeepTheRunFromEnding) {
    NEED_PRIVATE_RESOLVER();
    TempDir dir;
    PrivateResolver resolver(std::map<std::string, std::string>{{"stuck.test", "stuck"}});
    const std::string report = dir.file(QStringLiteral("r.jsonl")).toStdString();
    std::vector<std::string> arguments{"check", "-t", "1s", "--report", report, "--"};
    for (int i = 0; i < 200; ++i)
        arguments.push_back("n" + std::to_string(i) + ".stuck.test");
    // 256 descriptors leave room for only a few lookups at once.
    Checked c = checkLimited("256", arguments, &resolver);
    EXPECT_EQ(c.verdicts.size(), 200u) << c.run.err;
    EXPECT_LT(c.run.elapsed, 8s);
    std::map<std::string, int> classes;
    for (const auto &[site, entry] : reportBySite(QString::fromStdString(report)))
        ++classes[field(entry, "failure")];
    EXPECT_GT(classes["name lookup failed"], 0);
    EXPECT_GT(classes["resolver stuck"], 0);
    EXPECT_EQ(classes["name lookup failed"] + classes["resolver stuck"], 200);
}

// The checker that cannot write its lines or its report says so with status 2.
TEST(Edges, WriteErrorsAreFailures) {
    LoopbackServer ok(LoopbackServer::status(200));
    const ProgramResult lines = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>/dev/full", Probe, "check", ok.site()});
    EXPECT_EQ(lines.exitCode, 2);
    EXPECT_NE(lines.out.find("cannot write the result lines: No space left on device"),
              std::string::npos)
        << lines.out;
    Checked report = check({"check", "--report", "/dev/full", ok.site()});
    EXPECT_EQ(report.run.exitCode, 2);
    EXPECT_NE(report.run.out.find("cannot write the report"), std::string::npos);
    EXPECT_EQ(report.verdicts[ok.site()], "up"); // the lines still went out
}

// No byte of a site ends or splits its line, and the report keeps the site exact.
TEST(Edges, ASiteCannotForgeAResultLine) {
    TempDir dir;
    LoopbackServer ok(LoopbackServer::status(200));
    const std::string forged =
        "http://" + ok.site("/") + "\nINFO Reachable!   domain=fake.example";
    const std::string tabbed = ok.site("/ok\t#main");
    const std::string path = dir.file(QStringLiteral("r.jsonl")).toStdString();
    Checked c = check({"check", "-t", "2s", "--report", path, "--", forged, tabbed});
    ASSERT_EQ(c.lines.size(), 2u) << c.run.err;
    EXPECT_EQ(c.verdicts.count("fake.example"), 0u);
    EXPECT_EQ(c.verdicts[orvaprobe::lineSafe(forged)], "down");
    EXPECT_EQ(c.verdicts[orvaprobe::lineSafe(tabbed)], "down");
    const auto report = reportBySite(QString::fromStdString(path));
    ASSERT_EQ(report.count(forged), 1u);
    EXPECT_EQ(field(report.at(forged), "failure"), "bad address");
    EXPECT_EQ(orvaprobe::lineSafe("a\nb\tc\x1b[31m\x7f"), "a\\x0ab\\x09c\\x1b[31m\\x7f");
}

// A site is one argument or one NUL-ended record of standard input: nothing splits it further.
TEST(Edges, StandardInputWithNulsKeepsEverySiteWhole) {
    LoopbackServer ok(LoopbackServer::status(200));
    const std::string tabbed = ok.site("/ok\t#main");
    const std::string input = tabbed + '\0' + ok.site("/two words") + '\0' + ok.site("/last");
    Checked whole = check({"-0", "check", "-t", "2s", "-"}, {}, input);
    EXPECT_EQ(whole.verdicts.size(), 3u) << whole.run.err;
    EXPECT_EQ(whole.verdicts[orvaprobe::lineSafe(tabbed)], "down");
    EXPECT_EQ(whole.verdicts[ok.site("/last")], "up");
    // Without -0 standard input splits at white space; "-" may stand before the command.
    Checked split = check({"-", "check", "-t", "2s"}, {}, ok.site("/a") + "\t" + ok.site("/b"));
    EXPECT_EQ(split.verdicts.size(), 2u) << split.run.err;
    EXPECT_EQ(split.verdicts[ok.site("/b")], "up");
}

// Sites of one name are charged the same lookup, so they run out of time together: never some
// up and some down for the same answer.
TEST(Edges, SitesOfOneNameShareTheirLookupTime) {
    NEED_PRIVATE_RESOLVER();
    TempDir dir;
    PrivateResolver resolver({{"slow.test", "delay:1200:127.0.0.1"}, {"quick.test", "delay:200:127.0.0.1"}});
    LoopbackServer server(LoopbackServer::delayed(1000ms));
    const std::string port = std::to_string(server.port());
    const std::string report = dir.file(QStringLiteral("r.jsonl")).toStdString();
    std::vector<std::string> arguments{"check", "-t", "2s", "--report", report, "--"};
    for (int i = 0; i < 20; ++i) {
        arguments.push_back("slow.test:" + port + "/" + std::to_string(i));
        arguments.push_back("quick.test:" + port + "/" + std::to_string(i));
    }
    Checked c = checkWith("/usr/bin/unshare", resolver.wrap(Probe, arguments));
    ASSERT_EQ(c.verdicts.size(), 40u) << c.run.err;
    const auto entries = reportBySite(QString::fromStdString(report));
    for (int i = 0; i < 20; ++i) {
        const std::string slow = "slow.test:" + port + "/" + std::to_string(i);
        EXPECT_EQ(c.verdicts.at(slow), "down") << slow; // 1.2 s lookup + 1 s answer > 2 s
        EXPECT_EQ(c.verdicts.at("quick.test:" + port + "/" + std::to_string(i)), "up");
        // The text tells the same time as total_ms: the site's whole time, not the last request's.
        const QJsonObject &entry = entries.at(slow);
        const long long total = entry.value(QStringLiteral("total_ms")).toInteger();
        EXPECT_GE(total, 1990);
        EXPECT_NE(field(entry, "error").find("after " + std::to_string(total) + " milliseconds"),
                  std::string::npos)
            << field(entry, "error");
    }
}

// Classes and figures of the report at the edges: a redirect to data:, a silent server's
// transfer time, a redirect chain's time-out text, a proxy whose name never resolves.
TEST(Edges, ReportFiguresAtTheEdges) {
    TempDir dir;
    LoopbackServer silent(LoopbackServer::silent());
    LoopbackServer toSilent(LoopbackServer::redirect("http://" + silent.site("/end")));
    LoopbackServer toData(LoopbackServer::redirect("data:text/plain,hello"));
    const std::string path = dir.file(QStringLiteral("r.jsonl")).toStdString();
    Checked c = check({"check", "-t", "1s", "--report", path, "--", silent.site(),
                             toSilent.site(), toData.site()});
    const auto report = reportBySite(QString::fromStdString(path));
    ASSERT_EQ(report.size(), 3u) << c.run.err;
    EXPECT_EQ(field(report.at(toData.site()), "failure"), "unsupported scheme");
    const QJsonObject &quiet = report.at(silent.site());
    EXPECT_TRUE(quiet.value(QStringLiteral("transfer_ms")).isNull());
    const QJsonObject &chain = report.at(toSilent.site());
    const long long total = chain.value(QStringLiteral("total_ms")).toInteger();
    EXPECT_NE(field(chain, "error").find("after " + std::to_string(total) + " milliseconds"),
              std::string::npos)
        << field(chain, "error") << " total " << total;
}

TEST(Edges, AProxyWhoseNameDoesNotResolveIsALookupFailure) {
    NEED_PRIVATE_RESOLVER();
    TempDir dir;
    PrivateResolver resolver(std::map<std::string, std::string>{{"proxy.test", "stuck"}});
    const std::string path = dir.file(QStringLiteral("r.jsonl")).toStdString();
    const std::vector<std::string> arguments{"check", "-t", "1s", "--report", path, "127.0.0.1:9/"};
    std::vector<std::string> command = resolver.wrap("/usr/bin/env", {});
    command.insert(command.end(), {"http_proxy=http://proxy.test:3128", Probe});
    command.insert(command.end(), arguments.begin(), arguments.end());
    Checked c = checkWith("/usr/bin/unshare", command);
    const auto report = reportBySite(QString::fromStdString(path));
    ASSERT_EQ(report.size(), 1u) << c.run.err;
    EXPECT_EQ(field(report.begin()->second, "failure"), "name lookup failed")
        << field(report.begin()->second, "error");
}

namespace {
// Runs the checker at -t 2s on site and stops it (SIGSTOP) for 4 s, twice its time-out, as soon as
// the server has the first request; what it printed. (At -t 1s a loaded test machine left the
// redirect's second request too little of its second.)
std::string checkStoppedAfterTheRequest(const std::string &site, const std::atomic<bool> &asked) {
    TempDir dir;
    ProcessSpec spec;
    spec.program = Probe;
    spec.arguments = {"check", "-t", "2s", site};
    spec.stderrPath = dir.file(QStringLiteral("err")).toStdString();
    spec.environment = {"NO_COLOR=1", "PATH=/usr/bin:/bin"};
    if (const char *asan = std::getenv("ASAN_OPTIONS"))
        spec.environment.push_back(std::string("ASAN_OPTIONS=") + asan);
    ChildProcess checker;
    EXPECT_EQ(checker.start(spec), 0);
    for (int i = 0; i < 500 && !asked; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(asked);
    // A stop in the middle of a turn is an absence the loop cannot see (it was not waiting):
    // the checker is given a moment to go back to its wait first. The answer, held 300 ms,
    // still comes while it is stopped.
    std::this_thread::sleep_for(100ms);
    ::kill(checker.pid(), SIGSTOP);
    std::this_thread::sleep_for(4000ms);
    ::kill(checker.pid(), SIGCONT);
    EXPECT_EQ(checker.wait(), 0);
    return readBytes(dir.file(QStringLiteral("err"))).toStdString();
}
} // namespace

// The checker's own absence (a loaded machine, a stopped process) is not the site's time: an
// answer that reached it before the deadline counts however late it is read, and a redirect that
// came in time is still followed, although the time-out has passed on the wall clock.
TEST(Edges, TheCheckersOwnAbsenceIsNotCountedInASitesTime) {
    for (const bool redirect : {false, true}) {
        SCOPED_TRACE(redirect ? "a redirect came in time" : "the answer came in time");
        std::atomic<bool> asked{false};
        LoopbackServer server([&](LoopbackServer::Connection &c) {
            const bool second = c.readRequest().rfind("GET /next", 0) == 0;
            asked = true;
            c.hold(second ? 0ms : 300ms); // arrives while the checker is stopped
            c.send(redirect && !second
                       ? "HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n"
                       : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
        const std::string lines = checkStoppedAfterTheRequest(server.site(), asked);
        EXPECT_NE(lines.find(" Reachable!"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("Unreachable!"), std::string::npos) << lines;
    }
}

// A name with two addresses, the first of which drops every SYN (its listen queue is full): the
// second is tried beside it, and the site is up well within its time-out, for IPv4 and IPv6.
TEST(Edges, ANameWhoseFirstAddressIsDeadIsUpByItsNext) {
    NEED_PRIVATE_RESOLVER();
    // ::2 and ::3 on the loopback interface for the IPv6 case. (The live address is not the
    // first of its family: the C library's order would put it first.)
    ExtraV6Addresses v6({"::2", "::3"});
    struct Family {
        std::string live, dead;
    };
    std::vector<Family> families{{"127.0.0.3", "127.0.0.2"}};
    if (v6.ok())
        families.push_back({"::3", "::2"});
    TempDir dir;
    for (const Family &family : families) {
        SCOPED_TRACE(family.live);
        LoopbackServer live(LoopbackServer::status(200), family.live);
        // The dead address: the same port, a queue of one that is full already.
        const FullQueue dead(family.dead, live.port());
        ASSERT_TRUE(dead.ok());
        PrivateResolver resolver({{"two.test", family.dead + "," + family.live}});
        const std::string site = "two.test:" + std::to_string(live.port()) + "/";
        const std::string report = dir.file(QStringLiteral("two.jsonl")).toStdString();
        Checked c = checkLimited("1024", {"--report", report, "check", "-t", "2s", site}, &resolver);
        EXPECT_EQ(c.verdicts[site], "up") << c.run.err;
        const QJsonObject entry = reportBySite(QString::fromStdString(report))[site];
        EXPECT_LT(entry.value(QStringLiteral("total_ms")).toInteger(), 1000) << c.run.err;
        EXPECT_NE(field(entry, "address").find(family.live), std::string::npos);
        // Many such names at once: once the dead address is known, their attempts all start
        // together, and the live address has room for only some of their rivals at first; the
        // others must get one as places come free.
        PrivateResolver many({{"many.test", family.dead + "," + family.live}});
        std::vector<std::string> arguments{"check", "-t", "3s"};
        for (int i = 0; i < 120; ++i)
            arguments.push_back("n" + std::to_string(i) + ".many.test:" + std::to_string(live.port()) + "/");
        Checked all = checkLimited("1024", arguments, &many);
        ASSERT_EQ(all.verdicts.size(), 120u) << all.run.err;
        for (const auto &[name, verdict] : all.verdicts)
            EXPECT_EQ(verdict, "up") << name;
    }
}

// A name's attempts move on through its addresses, however many are dead: from one that refuses
// at once, and from one that has not connected within a short while, to the next. What is learned
// is of the address each connection went to, so the name's later sites go to the live one first.
TEST(Edges, EveryAddressOfANameIsTriedWithinTheTimeOut) {
    NEED_PRIVATE_RESOLVER();
    std::vector<std::string> v6Extra{"::2", "::3", "::4"};
    for (int k = 0; k < 18; ++k)
        v6Extra.push_back("::1:" + std::to_string(k + 1));
    ExtraV6Addresses v6(v6Extra);
    struct Case {
        std::string label;
        std::vector<std::string> dropping, refusing; // in the resolver's order, before the live one
        std::string live;
    };
    std::vector<Case> cases{{"IPv4, two that drop", {"127.0.0.2", "127.0.0.4"}, {}, "127.0.0.3"}};
    std::vector<std::string> refusing4, refusing6;
    for (int k = 0; k < 18; ++k) {
        refusing4.push_back("127.0.1." + std::to_string(k + 1));
        refusing6.push_back("::1:" + std::to_string(k + 1));
    }
    cases.push_back({"IPv4, 18 that refuse", {}, refusing4, "127.0.0.3"});
    if (v6.ok()) {
        cases.push_back({"IPv6, two that drop", {"::2", "::4"}, {}, "::3"});
        cases.push_back({"IPv6, 18 that refuse", {}, refusing6, "::3"});
        // The resolver gives IPv4 addresses first: a dead one of each family, then the live one.
        cases.push_back({"mixed, two that drop", {"127.0.0.2", "::2"}, {}, "::3"});
    }
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer live(LoopbackServer::status(200), c.live);
        std::vector<std::unique_ptr<FullQueue>> dropping;
        std::string addresses;
        for (const std::string &address : c.dropping) {
            dropping.push_back(std::make_unique<FullQueue>(address, live.port()));
            ASSERT_TRUE(dropping.back()->ok()) << address;
            addresses += address + ",";
        }
        for (const std::string &address : c.refusing)
            addresses += address + ",";
        PrivateResolver resolver({{"many.test", addresses + c.live}});
        const std::string report = dir.file(QStringLiteral("many.jsonl")).toStdString();
        std::vector<std::string> arguments{"--report", report, "check", "-t", "2s"};
        for (int i = 0; i < 30; ++i)
            arguments.push_back("n" + std::to_string(i) + ".many.test:" + std::to_string(live.port()) + "/");
        Checked all = checkLimited("1024", arguments, &resolver);
        ASSERT_EQ(all.verdicts.size(), 30u) << all.run.err;
        int quick = 0;
        for (const auto &[site, entry] : reportBySite(QString::fromStdString(report))) {
            EXPECT_EQ(all.verdicts[site], "up") << site << " " << field(entry, "error");
            EXPECT_NE(field(entry, "address").find(c.live), std::string::npos) << site;
            quick += entry.value(QStringLiteral("total_ms")).toInteger() < 200;
        }
        // Once its dead addresses are known, a site of the name waits on none of them.
        EXPECT_GE(quick, 10);
    }
}

// A site is called timed out only once its own time has run out: a silent server's sites, and a
// dead address's, each say so with a whole time of at least the time-out.
TEST(Edges, ATimeOutIsCalledOnlyAfterTheTimeOut) {
    LoopbackServer silent(LoopbackServer::silent());
    TempDir dir;
    const std::string report = dir.file(QStringLiteral("late.jsonl")).toStdString();
    std::vector<std::string> arguments{"--report", report, "check", "-t", "1s", "--"};
    for (int i = 0; i < 40; ++i)
        arguments.push_back(silent.site("/" + std::to_string(i)));
    Checked c = check(arguments);
    const auto bySite = reportBySite(QString::fromStdString(report));
    ASSERT_EQ(bySite.size(), 40u);
    for (const auto &[site, entry] : bySite) {
        SCOPED_TRACE(site);
        EXPECT_NE(field(entry, "failure").find("time-out"), std::string::npos);
        EXPECT_GE(entry.value(QStringLiteral("total_ms")).toInteger(), 1000);
    }
}
