#include "CheckerRun.h"
#include "LoopbackServer.h"
#include "PrivateResolver.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {
#define NEED_PRIVATE_RESOLVER()                                                                    \
    if (!PrivateResolver::available())                                                             \
    GTEST_SKIP() << "needs root and unshare for a private name server"

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One resolver setup that real machines have: the tests' name server (the live one) and what
// stands beside it, the resolv.conf, hosts file and nsswitch.conf the checker reads, and how
// every site of its names must end.
struct ResolverSetup {
    const char *name;
    PrivateResolver::Options live{}; // how the live name server behaves
    // {live}, {silent}, {refusing} (REFUSED to every question), {unknowing} (no such name for
    // every name) and {closed} stand for those servers' addresses.
    std::string resolvConf = "nameserver {live}\n";
    // Empty: the machine's. In hosts, {name} stands for each name in turn.
    std::string hosts{};
    std::string nsswitch{};
    std::string rule = "127.0.0.1"; // the live server's answer for the names
    int names = 20;
    int quick = 0; // names besides, answered at once, whose sites are up
    std::string timeout = "30s";
    std::string verdict = "up";
    std::string failure{}; // of every site of the names, when down
    std::string note{};    // what the checker's standard output must say
};

void expectSetup(const ResolverSetup &setup, const LoopbackServer &web) {
    SCOPED_TRACE(setup.name);
    std::map<std::string, std::string> zones{{"case.test", setup.rule}, {"quick.test", "127.0.0.1"}};
    PrivateResolver silent({}, {.silent = true});
    PrivateResolver refusing(std::map<std::string, std::string>{{"test", "refused"}});
    PrivateResolver unknowing(std::map<std::string, std::string>{});
    PrivateResolver live(zones, setup.live);
    std::string resolvConf = replaced(setup.resolvConf, "{live}", live.address());
    resolvConf = replaced(resolvConf, "{unknowing}", unknowing.address());
    resolvConf = replaced(resolvConf, "{silent}", silent.address());
    resolvConf = replaced(resolvConf, "{refusing}", refusing.address());
    live.setResolvConf(replaced(resolvConf, "{closed}", PrivateResolver::closedAddress()));
    std::vector<std::string> names, sites, quick;
    for (int i = 0; i < setup.names; ++i)
        names.push_back("n" + std::to_string(i) + ".case.test");
    for (int i = 0; i < setup.quick; ++i)
        quick.push_back("http://q" + std::to_string(i) + ".quick.test:" + std::to_string(web.port()) + "/");
    if (!setup.hosts.empty()) {
        std::string hosts;
        for (const std::string &name : names)
            hosts += replaced(setup.hosts, "{name}", name);
        live.setHosts(hosts);
    }
    if (!setup.nsswitch.empty())
        live.setNsswitch(setup.nsswitch);
    std::string input;
    for (const std::string &name : names) {
        sites.push_back("http://" + name + ":" + std::to_string(web.port()) + "/");
        input += sites.back() + "\n";
    }
    for (const std::string &site : quick)
        input += site + "\n";
    TempDir dir;
    const QString report = dir.file(QStringLiteral("r.jsonl"));
    const Checked c = checkWith("/usr/bin/unshare",
                                live.wrap(Probe, {"check", "-t", setup.timeout, "--report",
                                                  report.toStdString(), "-"}),
                                {{"ASAN_OPTIONS", "detect_leaks=0"}}, input);
    const auto entries = reportBySite(report);
    ASSERT_EQ(entries.size(), sites.size() + quick.size()) << c.run.err;
    int wrong = 0;
    for (const std::string &site : sites) {
        const QJsonObject &entry = entries.at(site);
        const std::string verdict = c.verdicts.count(site) ? c.verdicts.at(site) : "no verdict";
        if (verdict != setup.verdict || field(entry, "failure") != setup.failure)
            if (++wrong <= 3)
                ADD_FAILURE() << site << ": " << verdict << " \"" << field(entry, "failure")
                              << "\" " << field(entry, "error");
    }
    for (const std::string &site : quick)
        EXPECT_EQ(c.verdicts.count(site) ? c.verdicts.at(site) : "no verdict", "up") << site;
    EXPECT_EQ(wrong, 0) << "of " << sites.size();
    if (!setup.note.empty()) {
        EXPECT_NE(c.run.out.find(setup.note), std::string::npos) << c.run.out;
    }
}
} // namespace

// Name servers one of which is silent, closed or slow, servers that answer only some questions
// or only some ways, and the order of the hosts file and DNS: every site gets the verdict the C
// library's lookups would give it. The time-outs are resolv.conf's defaults (5 s, two rounds)
// unless a case says otherwise.
TEST(ResolverSetups, EverySiteGetsTheVerdictTheCLibraryWouldGive) {
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    const std::vector<ResolverSetup> setups = {
        {.name = "a silent first server (a stale VPN's)",
         .resolvConf = "nameserver {silent}\nnameserver {live}\n"},
        {.name = "a closed first server", .resolvConf = "nameserver {closed}\nnameserver {live}\n"},
        {.name = "a first server that refuses",
         .resolvConf = "nameserver {refusing}\nnameserver {live}\n"},
        {.name = "the only server refuses everything", .resolvConf = "nameserver {refusing}\n",
         .verdict = "down", .failure = "name lookup failed", .note = "refused every lookup"},
        {.name = "a VPN's first server knows names the second does not",
         .resolvConf = "nameserver {live}\nnameserver {unknowing}\n"},
        {.name = "rotate, one of two servers silent",
         .resolvConf = "nameserver {live}\nnameserver {silent}\noptions rotate\n"},
        {.name = "a forwarder that never answers AAAA", .live = {.noAaaa = true}},
        {.name = "6 s names among quick ones at -t 30s", .rule = "delay:6000:127.0.0.1",
         .names = 4, .quick = 60},
        {.name = "6 s names among quick ones at -t 5s", .rule = "delay:6000:127.0.0.1",
         .names = 4, .quick = 60, .timeout = "5s", .verdict = "down",
         .failure = "name lookup failed"},
        {.name = "search . and names that do not exist", .resolvConf = "nameserver {live}\nsearch .\n",
         .rule = "nx", .verdict = "down", .failure = "no such name"},
        {.name = "two hosts lines for a name, the first address dead",
         .hosts = "127.0.0.2 {name}\n127.0.0.1 {name}\n", .nsswitch = "hosts: files dns\n",
         .rule = "nx"},
        {.name = "FORMERR to every question with EDNS", .live = {.formerrToEdns = true}, .names = 100},
        {.name = "use-vc and a server that answers over TCP only", .live = {.tcpOnly = true},
         .resolvConf = "nameserver {live}\noptions use-vc\n"},
        {.name = "hosts: dns files (DNS first)", .hosts = "127.0.0.2 {name}\n",
         .nsswitch = "hosts: dns files\n"},
        {.name = "hosts: dns [NOTFOUND=return] files", .hosts = "127.0.0.1 {name}\n",
         .nsswitch = "hosts: dns [NOTFOUND=return] files\n", .rule = "nx", .verdict = "down",
         .failure = "no such name"},
        {.name = "hosts: dns (no hosts file)", .hosts = "127.0.0.1 {name}\n",
         .nsswitch = "hosts: dns\n", .rule = "nx", .verdict = "down", .failure = "no such name"},
        {.name = "a name server that blocks names (0.0.0.0 and ::)", .rule = "0.0.0.0,::",
         .verdict = "down", .failure = "blocked"},
        {.name = "a hosts file that blocks names", .hosts = "0.0.0.0 {name}\n",
         .nsswitch = "hosts: files dns\n", .verdict = "down", .failure = "blocked"},
        {.name = "an unspecified address beside a live one", .rule = "0.0.0.0,127.0.0.1"},
        {.name = "hosts: files [NOTFOUND=return] dns", .nsswitch = "hosts: files [NOTFOUND=return] dns\n",
         .verdict = "down", .failure = "no such name"},
    };
    for (const ResolverSetup &setup : setups)
        expectSetup(setup, web);
}

// --dns-servers, or ORVAPROBE_DNS_SERVERS, replaces resolv.conf's name servers (here one that
// answers nothing), and each lookup starts at the next of those given: both are asked.
TEST(ResolverSetups, NameServersGivenReplaceResolvConfsAndShareTheLookups) {
    NEED_PRIVATE_RESOLVER();
    LoopbackServer web(LoopbackServer::status(200));
    const std::map<std::string, std::string> zones{{"case.test", "127.0.0.1"}};
    PrivateResolver silent({}, {.silent = true});
    PrivateResolver first(zones);
    PrivateResolver second(zones);
    first.setResolvConf("nameserver " + silent.address() + "\n");
    std::string input;
    std::vector<std::string> sites;
    for (int i = 0; i < 40; ++i) {
        sites.push_back("http://n" + std::to_string(i) + ".case.test:" + std::to_string(web.port()) + "/");
        input += sites.back() + "\n";
    }
    const std::string list = first.address() + "," + second.address() + ":53";
    for (const bool fromEnvironment : {false, true}) {
        SCOPED_TRACE(fromEnvironment ? "ORVAPROBE_DNS_SERVERS" : "--dns-servers");
        std::vector<std::string> arguments{"check", "-t", "30s", "-"};
        std::vector<std::pair<std::string, std::string>> environment{{"ASAN_OPTIONS", "detect_leaks=0"}};
        if (fromEnvironment)
            environment.emplace_back("ORVAPROBE_DNS_SERVERS", list);
        else
            arguments.insert(arguments.begin() + 1, {"--dns-servers", list});
        const Checked c = checkWith("/usr/bin/unshare", first.wrap(Probe, arguments), environment, input);
        for (const std::string &site : sites)
            EXPECT_EQ(c.verdicts.count(site) ? c.verdicts.at(site) : "no verdict", "up") << site << c.run.out;
    }
    EXPECT_GT(first.queries(), 0);
    EXPECT_GT(second.queries(), 0);
    EXPECT_EQ(silent.queries(), 0);
}
