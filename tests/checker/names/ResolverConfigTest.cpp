/*
 * Feeds three parsers of name-lookup configuration with text held in memory: resolv.conf, the
 * hosts line of nsswitch.conf, and a hosts file. The first two tests walk tables of cases, each
 * pairing an input with the whole result expected of it; what the environment would add to
 * resolv.conf goes in as plain arguments. The third builds one table and puts several lookups to
 * it.
 */
#include "HostsTable.h"
#include "ResolverConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvaprobe;

// resolv.conf as the C library reads it: at most three servers, the last search or domain line,
// "." as no search domain, options from the file and then RES_OPTIONS, LOCALDOMAIN over both.
TEST(ResolverConfig, ReadsResolvConfAsTheCLibraryDoes) {
    struct Case {
        const char *name;
        std::string text;
        // Null where a case leaves the variable unset.
        const char *resOptions, *localDomain;
        // Each as address:port. The texts give no port, so 53 is expected; IPv6 is bracketed to
        // keep its colons apart from the port's.
        std::vector<std::string> servers;
        // The file counts seconds, the result milliseconds: timeout:1 gives 1000. Out-of-range
        // values are clamped: timeout:99 gives 30000, attempts:0 gives 1.
        int timeoutMs, attempts;
        bool rotate, useVc;
        // No value ({} in the table) means nothing set a search list; an empty list (List{}) means
        // "search ." asked for none. The comparison tells the two apart.
        std::optional<std::vector<std::string>> search;
    };
    using List = std::vector<std::string>;
    const Case cases[] = {
        {"nothing: this machine", "", nullptr, nullptr, {"127.0.0.1:53"}, 5000, 2, false, false, {}},
        {"servers in order, three at most, IPv6 in brackets, junk passed over",
         "# a comment\nnameserver 192.0.2.1\nnameserver ::1\nnameserver nonsense\n"
         "nameserver 192.0.2.3\nnameserver 192.0.2.4\n",
         nullptr, nullptr, {"192.0.2.1:53", "[::1]:53", "192.0.2.3:53"}, 5000, 2, false, false, {}},
        {"options, clamped", "nameserver 192.0.2.1\noptions timeout:99 attempts:0 rotate use-vc ndots:2\n",
         nullptr, nullptr, {"192.0.2.1:53"}, 30000, 1, true, true, {}},
        {"a keyword needs a blank after it", "nameserver192.0.2.1\noptionsrotate\n", nullptr, nullptr,
         {"127.0.0.1:53"}, 5000, 2, false, false, {}},
        {"RES_OPTIONS after the file", "options timeout:3\n", "timeout:1 attempts:4", nullptr,
         {"127.0.0.1:53"}, 1000, 4, false, false, {}},
        {"search . is no search domain", "search .\n", nullptr, nullptr, {"127.0.0.1:53"}, 5000, 2,
         false, false, List{}},
        {"the last of search and domain", "search a.test b.test .\ndomain c.test d.test\n", nullptr,
         nullptr, {"127.0.0.1:53"}, 5000, 2, false, false, List{"c.test"}},
        {"search after domain", "domain c.test\nsearch a.test . b.test\n", nullptr, nullptr,
         {"127.0.0.1:53"}, 5000, 2, false, false, List{"a.test", "b.test"}},
        {"LOCALDOMAIN over the file", "search a.test\n", nullptr, "x.test y.test", {"127.0.0.1:53"},
         5000, 2, false, false, List{"x.test", "y.test"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ResolverConfig config = readResolverConfig(c.text, c.resOptions, c.localDomain);
        EXPECT_EQ(config.servers, c.servers);
        EXPECT_EQ(config.timeoutMs, c.timeoutMs);
        EXPECT_EQ(config.attempts, c.attempts);
        EXPECT_EQ(config.rotate, c.rotate);
        EXPECT_EQ(config.useVc, c.useVc);
        EXPECT_EQ(config.search, c.search);
    }
}

// nsswitch's hosts line: files and dns in its order, the others passed over, and each action on
// the source before it.
TEST(ResolverConfig, ReadsTheHostsLineOfNsswitch) {
    using K = HostSource::Kind;
    struct Case {
        const char *name;
        std::string text;
        // False for a file that does not exist, as opposed to one without a hosts line; both end
        // in the same default.
        bool present;
        // Sources that are neither files nor dns keep their place as Other, so that an action
        // after one is not pinned on its neighbour.
        std::vector<K> kinds;
        // stopOn of each source: SUCCESS, NOTFOUND, UNAVAIL, TRYAGAIN
        std::vector<std::array<bool, 4>> stops;
    };
    // A source with no action: success ends the lookup, any other outcome goes on to the next
    // source.
    const std::array<bool, 4> plain{true, false, false, false};
    // [!UNAVAIL=return] sets every outcome but UNAVAIL, giving {true, true, false, true};
    // success=continue clears the first flag, which is otherwise set.
    const Case cases[] = {
        {"Debian's", "passwd: files\nhosts:          files dns\n", true, {K::Files, K::Dns}, {plain, plain}},
        {"DNS first", "hosts: dns files # comment", true, {K::Dns, K::Files}, {plain, plain}},
        {"no file: the C library's default", "", false, {K::Dns, K::Files},
         {{true, true, false, true}, plain}},
        {"no hosts line", "passwd: files\n", true, {K::Dns, K::Files}, {{true, true, false, true}, plain}},
        {"Ubuntu's", "hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname", true,
         {K::Files, K::Other, K::Dns, K::Other}, {plain, {true, true, false, false}, plain, plain}},
        {"Fedora's", "hosts: files myhostname resolve [!UNAVAIL=return] dns", true,
         {K::Files, K::Other, K::Other, K::Dns}, {plain, plain, {true, true, false, true}, plain}},
        {"actions in any case, several", "hosts: dns[notfound=return tryagain=return success=continue] files",
         true, {K::Dns, K::Files}, {{false, true, false, true}, plain}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HostSource> sources = readHostSources(c.text, c.present);
        // Must be an ASSERT: the loop below indexes kinds and stops by the position in sources,
        // and would run past their ends if the sizes differed.
        ASSERT_EQ(sources.size(), c.kinds.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(sources[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(sources[i].stopOn, c.stops[i]) << i;
        }
    }
}

// Every address of every line that names a host, by canonical name or alias in any case, IPv4
// first, each once; comments and junk lines passed over.
TEST(HostsTable, GivesEveryAddressOfEveryLineForAName) {
    const HostsTable table("127.0.0.1\tlocalhost\n"
                           "::1 localhost ip6-localhost # the loopback\n"
                           "# 192.0.2.9 commented.test\n"
                           "192.0.2.1 two.test alias.test\n"
                           "2001:db8::1 two.test\n"
                           "192.0.2.2 Two.Test\n"
                           "192.0.2.1 two.test\n"
                           "not-an-address broken.test\n"
                           "192.0.2.3\n");
    using List = std::vector<std::string>;
    EXPECT_EQ(table.find("two.test"), (List{"192.0.2.1", "192.0.2.2", "[2001:db8::1]"}));
    EXPECT_EQ(table.find("TWO.test"), table.find("two.test"));
    // An alias brings only the addresses of lines that carry it, not the others of two.test.
    EXPECT_EQ(table.find("alias.test"), List{"192.0.2.1"});
    EXPECT_EQ(table.find("localhost"), (List{"127.0.0.1", "[::1]"}));
    EXPECT_EQ(table.find("ip6-localhost"), List{"[::1]"});
    EXPECT_TRUE(table.find("commented.test").empty());
    EXPECT_TRUE(table.find("broken.test").empty());
    // Names match whole: the first label of two.test is not enough.
    EXPECT_TRUE(table.find("two").empty());
    EXPECT_TRUE(table.find("").empty());
}
