#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {
#define NEED_PRIVATE_RESOLVER()                                                                    \
    if (!PrivateResolver::available())                                                             \
    GTEST_SKIP() << "needs root and unshare for a private name server"

// Hundreds of lookups at once against a name server's own pace: a checker slowed several times
// by the sanitizers on two cores neither keeps that pace nor meets its time-outs, so these run in
// the optimized build of their own that scripts/test.sh makes.
#if defined(__SANITIZE_ADDRESS__)
#define NEED_OPTIMIZED_BUILD() GTEST_SKIP() << "timed against a name server's pace: optimized build only"
#else
#define NEED_OPTIMIZED_BUILD()
#endif

constexpr int Names = 2000;

// A UDP port on 127.0.0.1 that nothing holds now.
int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Names whose answers take what a recursive resolver's take, 50 to 300 ms, each its own; every
// tenth one's server fails (SERVFAIL) when failing is asked for. Every name leads to one quick
// web server.
struct PacedNames {
    std::map<std::string, std::string> zones;
    std::vector<std::string> sites;
    std::map<std::string, bool> fails; // site -> its name's server fails

    PacedNames(const LoopbackServer &web, bool tenthFails) {
        unsigned seed = 12345;
        for (int i = 0; i < Names; ++i) {
            seed = seed * 1103515245 + 12345;
            const int delay = 50 + int((seed >> 8) % 251);
            const std::string name = "n" + std::to_string(i) + ".paced.test";
            const bool failing = tenthFails && i % 10 == 3;
            zones[name] = "delay:" + std::to_string(delay) + ":" + (failing ? "servfail" : "127.0.0.1");
            const std::string site = "http://" + name + ":" + std::to_string(web.port()) + "/";
            sites.push_back(site);
            fails[site] = failing;
        }
    }
};

struct PacedRun {
    Checked checked;
    std::map<std::string, QJsonObject> report;
};

PacedRun runUnder(const PrivateResolver &resolver, const PacedNames &names, const TempDir &dir) {
    const std::string report = dir.file(QStringLiteral("r.jsonl")).toStdString();
    std::string input;
    for (const std::string &site : names.sites)
        input += site + "\n";
    PacedRun run;
    run.checked = checkWith("/usr/bin/unshare",
                            resolver.wrap(Probe, {"check", "-t", "3s", "--report", report, "-"}),
                            {{"ASAN_OPTIONS", "detect_leaks=0"}}, input);
    for (const QByteArray &line : readBytes(QString::fromStdString(report)).split('\n'))
        if (!line.isEmpty()) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            run.report[entry.value(QStringLiteral("site")).toString().toStdString()] = entry;
        }
    return run;
}

// Every site whose name has an address is up; the others are down for their name.
void expectEverySiteRight(const PacedRun &run, const PacedNames &names) {
    ASSERT_EQ(run.checked.verdicts.size(), size_t(Names)) << run.checked.run.out;
    int wrong = 0;
    for (const std::string &site : names.sites) {
        const bool fails = names.fails.at(site);
        const std::string failure =
            run.report.at(site).value(QStringLiteral("failure")).toString().toStdString();
        if (run.checked.verdicts.at(site) != (fails ? "down" : "up") ||
            (fails && failure != "name lookup failed")) {
            if (++wrong <= 5)
                ADD_FAILURE() << site << ": " << run.checked.verdicts.at(site) << " " << failure
                              << ": "
                              << run.report.at(site).value(QStringLiteral("error")).toString().toStdString();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Names that one rule of the tests' name server answers, each with a site on one web server.
struct RuledNames {
    const LoopbackServer &web;
    std::map<std::string, std::string> zones;
    std::vector<std::string> sites;

    // count names PREFIXn.paced.test, each answered by rule: their sites.
    std::vector<std::string> add(const std::string &prefix, int count, const std::string &rule) {
        std::vector<std::string> added;
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".paced.test";
            zones[name] = rule;
            added.push_back("http://" + name + ":" + std::to_string(web.port()) + "/");
        }
        sites.insert(sites.end(), added.begin(), added.end());
        return added;
    }
};

// The sites through standard input, checked at timeout under resolver.
Checked checkUnder(const PrivateResolver &resolver, const std::vector<std::string> &sites,
                   const std::string &timeout) {
    std::string input;
    for (const std::string &site : sites)
        input += site + "\n";
    return checkWith("/usr/bin/unshare", resolver.wrap(Probe, {"check", "-t", timeout, "-"}), {},
                     input);
}

// The names' sites checked at timeout under a name server with the resolver's time-out of 2 s:
// every one must be up. How many questions the server dropped.
int droppedWithEverySiteUp(const RuledNames &names, const std::string &timeout) {
    PrivateResolver resolver(names.zones, {.timeoutSeconds = 2});
    const Checked c = checkUnder(resolver, names.sites, timeout);
    EXPECT_EQ(c.verdicts.size(), names.sites.size()) << c.run.out;
    for (const std::string &site : names.sites)
        EXPECT_EQ(c.verdicts.count(site) ? c.verdicts.at(site) : "no verdict", "up") << site;
    return resolver.dropped();
}
} // namespace

// A resolver with room for only 40 questions (a small forwarder) drops the rest: the checker
// finds how many it takes, asks again what was dropped, and no live site is called down.
TEST(LookupPacing, AResolverThatHoldsFewQuestionsIsNotOverrun) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    const PacedNames names(web, false);
    PrivateResolver resolver(names.zones, {.holdAtMost = 40, .timeoutSeconds = 2});
    TempDir dir;
    const PacedRun run = runUnder(resolver, names, dir);
    expectEverySiteRight(run, names);
    EXPECT_LE(resolver.mostHeld(), 40u);
    EXPECT_GT(resolver.dropped(), 0) << "the resolver was never full: nothing was paced";
}

// A forwarder that holds 40 questions and refuses the rest at once, as dnsmasq does past its
// dns-forward-max: a refusal given at once while it answers others is its room speaking, not the
// name's. The checker finds how many it takes and asks the refused names again; no live site is
// called down, and the names whose server fails (SERVFAIL, after a resolver's time) are down.
TEST(LookupPacing, AResolverThatRefusesWhatItCannotHoldIsNotOverrun) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    const PacedNames names(web, true);
    PrivateResolver resolver(names.zones,
                             {.holdAtMost = 40, .refuseWhenFull = true, .timeoutSeconds = 2});
    TempDir dir;
    const PacedRun run = runUnder(resolver, names, dir);
    expectEverySiteRight(run, names);
    EXPECT_GT(resolver.refused(), 0) << "the resolver was never full: nothing was refused";
}

// A resolver with room is asked hundreds of names at once, and names whose server fails are an
// answer like any other: they do not hold the pace down.
TEST(LookupPacing, AResolverWithRoomIsAskedHundredsAtOnce) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    for (const bool tenthFails : {false, true}) {
        SCOPED_TRACE(tenthFails ? "every tenth name SERVFAIL" : "every name answers");
        const PacedNames names(web, tenthFails);
        PrivateResolver resolver(names.zones, {.timeoutSeconds = 2});
        TempDir dir;
        const PacedRun run = runUnder(resolver, names, dir);
        expectEverySiteRight(run, names);
        EXPECT_GE(resolver.mostHeld(), 400u);
        EXPECT_EQ(resolver.dropped(), 0);
    }
}

// A slow name asked once the resolver's answers have set a short patience is asked again; its
// first question's answer, when it comes, is as good: its sites do not wait for the second one
// too. 5 000 names of 0.3 s come first (the first lookups, asked before any answer, are given the
// whole patience, and later ones are judged after them); then names of 1.5 s, which are taken for
// dropped after 0.45 s and asked again 0.25 s later: 1.25 s of their time-out of 1.6 s with the
// first answer, 1.95 s had they waited for the second.
TEST(LookupPacing, ANameAskedAgainTakesItsFirstAnswerWhenThatComesFirst) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    RuledNames names{web, {}, {}};
    names.add("q", 5000, "delay:300:127.0.0.1");
    const std::vector<std::string> slow = names.add("slow", 3, "delay:1500:127.0.0.1");
    PrivateResolver resolver(names.zones, {.timeoutSeconds = 2});
    const Checked c = checkUnder(resolver, names.sites, "1600ms");
    ASSERT_EQ(c.verdicts.size(), names.sites.size()) << c.run.out;
    int down = 0;
    for (const std::string &site : names.sites)
        down += c.verdicts.at(site) != "up";
    EXPECT_EQ(down, 0);
    for (const std::string &site : slow)
        EXPECT_EQ(c.verdicts.at(site), "up") << site;
    EXPECT_GT(resolver.queries(), 2 * int(names.sites.size())) << "no slow name was asked again";
}

// A quick name server (a cache on this machine) whose socket overflowed drops a few questions of a
// burst: they are asked again within a quarter second, not after the patience of the lookups
// asked before them (the first ones, asked before any answer, are given the resolver's whole
// time-out, here 2 s, beyond the sites' own).
TEST(LookupPacing, QuestionsAQuickNameServerDroppedAreAskedAgainAtOnce) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    RuledNames names{web, {}, {}};
    names.add("c", 300, "127.0.0.1");
    names.add("d", 3, "dropfirst:127.0.0.1");
    EXPECT_EQ(droppedWithEverySiteUp(names, "1s"), 6);
}

// A resolver that drops a few questions at a time, too few to be found full (a forwarder near
// its room), may drop a name's question asked again as well: while it answers other names when
// they are asked again, that is a drop like the first, and the name is asked a third time rather
// than failed as one that never answers. Names of 150 ms (not a quick server), 20 whose first
// question is dropped and 3 whose first two are; then names of 1 s, whose answers come while the
// second asks are out, so that the first drops have left the pacer's recent outcomes and the
// few second ones alone do not find the resolver full.
TEST(LookupPacing, ANameDroppedTwiceWhileOthersAreAnsweredWhenAskedAgainIsAskedAThirdTime) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    RuledNames names{web, {}, {}};
    names.add("a", 100, "delay:150:127.0.0.1");
    names.add("once", 20, "dropfirst:delay:150:127.0.0.1");
    names.add("twice", 3, "droptwice:delay:150:127.0.0.1");
    names.add("b", 150, "delay:1000:127.0.0.1");
    EXPECT_EQ(droppedWithEverySiteUp(names, "5s"), 20 * 2 + 3 * 4);
}

// Name servers that limit a client's rate rather than its room: past so many questions a window
// one refuses every question till the window ends (and through the next while the client asks
// on), another drops them. Neither is a dead site's doing: every live site is up, the lame names
// (SERVFAIL) down, and the refusing one is not kept refusing by a client that asks on. The run
// says once, on standard output, that it waited on the server.
TEST(LookupPacing, AResolverThatLimitsTheRateIsWaitedOnNotOverrun) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    struct Shape {
        const char *name;
        PrivateResolver::Options options;
        int names;
    };
    const Shape shapes[] = {
        {"REFUSED past 500 questions in 2 s", {.refusePerWindow = 500, .windowMs = 2000, .timeoutSeconds = 2}, 800},
        {"drops past 100 questions a second", {.dropPerSecond = 100, .timeoutSeconds = 2}, 300},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Answers in 50 to 300 ms, as a recursive resolver's come.
        RuledNames names{web, {}, {}};
        std::vector<std::string> live, lame;
        for (int i = 0; i < shape.names; ++i) {
            const std::string delay = "delay:" + std::to_string(50 + (i * 37) % 251) + ":";
            const bool isLame = i % 20 == 7;
            const auto added = names.add((isLame ? "lame" : "live") + std::to_string(i) + "-", 1,
                                         delay + (isLame ? "servfail" : "127.0.0.1"));
            (isLame ? lame : live).push_back(added.front());
        }
        PrivateResolver resolver(names.zones, shape.options);
        const Checked c = checkUnder(resolver, names.sites, "3s");
        ASSERT_EQ(c.verdicts.size(), names.sites.size()) << c.run.out;
        for (const std::string &site : live)
            EXPECT_EQ(c.verdicts.at(site), "up") << site;
        for (const std::string &site : lame)
            EXPECT_EQ(c.verdicts.at(site), "down") << site;
        if (shape.options.refusePerWindow) {
            EXPECT_GT(resolver.refused(), 0);
            EXPECT_EQ(resolver.blocksKeptOn(), 0) << "the client asked on while refused";
            EXPECT_NE(c.run.out.find("refuses every lookup for now"), std::string::npos) << c.run.out;
            EXPECT_NE(c.run.out.find("Note: the name server " + resolver.address()), std::string::npos)
                << c.run.out;
            EXPECT_NE(c.run.out.find("it limits how many it answers"), std::string::npos) << c.run.out;
        } else {
            EXPECT_GT(resolver.dropped(), 0);
        }
    }
}

// The real dnsmasq, as home routers run it, in front of the tests' name server: past the
// questions it holds it refuses at once. Reached through --dns-servers on a port of its own, so
// the checker needs no private resolv.conf. Every live site is up, every lame name down for its
// lookup, and the run notes that the server refused.
TEST(LookupPacing, TheRealDnsmasqAtItsForwardLimitGetsEverySiteRight) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    const char *const dnsmasq = "/usr/sbin/dnsmasq";
    if (access(dnsmasq, X_OK) != 0)
        GTEST_SKIP() << "needs dnsmasq (scripts/setup.sh installs dnsmasq-base)";
    LoopbackServer web(LoopbackServer::status(200));
    const PacedNames names(web, true);
    PrivateResolver upstream(names.zones);
    const int port = freeUdpPort();
    TempDir dir;
    const Helper forwarder({dnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                            "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                            "--port=" + std::to_string(port), "--user=root", "--cache-size=0",
                            "--dns-forward-max=40", "--server=" + upstream.address(),
                            "--pid-file=" + dir.file(QStringLiteral("pid")).toStdString()});
    std::this_thread::sleep_for(300ms);
    std::string input;
    for (const std::string &site : names.sites)
        input += site + "\n";
    const std::string report = dir.file(QStringLiteral("r.jsonl")).toStdString();
    PacedRun run;
    run.checked = check({"check", "--dns-servers", "127.0.0.1:" + std::to_string(port), "-t", "3s",
                         "--report", report, "-"},
                        {}, input);
    run.report = reportBySite(QString::fromStdString(report));
    expectEverySiteRight(run, names);
    EXPECT_NE(run.checked.run.out.find("Note: the name server 127.0.0.1:" + std::to_string(port) + " refused"),
              std::string::npos)
        << run.checked.run.out;
}

// Two name servers given, a small forwarder (room for 20 questions) and one with ten times the
// room, both refusing past it as dnsmasq does. Each is paced on its own: the large one is given
// the room it has rather than the small one's, and every site is still right.
TEST(LookupPacing, NameServersGivenArePacedEachOnItsOwn) {
    NEED_OPTIMIZED_BUILD();
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    const PacedNames names(web, true);
    PrivateResolver small(names.zones, {.holdAtMost = 20, .refuseWhenFull = true});
    PrivateResolver large(names.zones, {.holdAtMost = 200, .refuseWhenFull = true});
    std::string input;
    for (const std::string &site : names.sites)
        input += site + "\n";
    TempDir dir;
    const std::string report = dir.file(QStringLiteral("r.jsonl")).toStdString();
    PacedRun run;
    run.checked = check({"check", "--dns-servers", small.address() + "," + large.address(), "-t",
                         "3s", "--report", report, "-"},
                        {}, input);
    run.report = reportBySite(QString::fromStdString(report));
    expectEverySiteRight(run, names);
    EXPECT_GT(large.mostHeld(), 100u) << "held to the small server's room";
    EXPECT_GT(large.queries(), 2 * small.queries());
}
