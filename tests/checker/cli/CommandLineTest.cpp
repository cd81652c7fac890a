/*
 * Checks how the command line, durations and log lines are turned into values and text, by calling
 * the functions directly without starting the checker. A parse error is returned in the error
 * field of Options, so each test reads that field to tell good input from bad. Name servers come
 * in two steps: the command line is parsed first, then takeDnsServersFrom fills in the
 * environment's value.
 */
#include "CommandLine.h"
#include "Duration.h"
#include "LogLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace orvaprobe;
using namespace std::chrono_literals;

TEST(Duration, ParsesGoStyleDurations) {
    struct Case {
        const char *text;
        std::optional<std::chrono::nanoseconds> value;
    };
    // A number needs a unit, except a plain "0". Units add up, so "1m30s" is 60 + 30 = 90s, and a
    // fraction may lack digits on one side of the point. The last case is about 3.6e23 ns, far
    // beyond 64 bits, and must give no value rather than wrap round.
    const Case cases[] = {
        {"300ms", 300ms},  {"30s", 30s},         {"1m30s", 90s},
        {"1.5h", 90min},   {"2h45m", 165min},    {"10us", 10us},
        {"10\xC2\xB5s", 10us}, {"7ns", 7ns},     {"0", 0ns},
        {".5s", 500ms},    {"1.s", 1s},          {"+3s", 3s},
        {"", std::nullopt}, {"3", std::nullopt}, {"s", std::nullopt},
        {"3x", std::nullopt}, {"3s junk", std::nullopt}, {"--3s", std::nullopt},
        {"99999999999h", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDuration(c.text), c.value);
    }
    EXPECT_EQ(formatDuration(30s), "30s");
    EXPECT_EQ(formatDuration(90s), "1m30s");
    EXPECT_EQ(formatDuration(300ms), "300ms");
}

TEST(CommandLine, FlagsStandAnywhereAndDashDashEndsThem) {
    // Flags are accepted before the command and between sites. Once "--" has been seen,
    // "--verbose" is only a site and "-" no longer asks for standard input.
    const Options o = parseCommandLine(
        {"-v", "check", "a.com", "--timeout", "3s", "b.com", "--", "-c.com", "--verbose", "-"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ(o.command, Options::Command::Check);
    EXPECT_TRUE(o.verbose);
    EXPECT_EQ(o.timeout, 3s);
    // After "--", a lone "-" is a site like any other.
    EXPECT_EQ(o.sites, (std::vector<std::string>{"a.com", "b.com", "-c.com", "--verbose", "-"}));
    EXPECT_FALSE(o.readStdin);

    // A short flag takes its value after "=" or joined on, and the later one wins: 2s replaces 1m.
    // The "-" sets readStdin and is not listed as a site.
    const Options s = parseCommandLine({"check", "-t=1m", "a", "-", "-t2s"});
    EXPECT_TRUE(s.error.empty()) << s.error;
    EXPECT_TRUE(s.readStdin);
    EXPECT_EQ(s.timeout, 2s);
    EXPECT_EQ(s.sites, std::vector<std::string>{"a"});

    const Options r = parseCommandLine({"--report", "out.jsonl", "check", "--report=b.jsonl", "a"});
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.reportFile, "b.jsonl");
    // A flag with no value and one with an empty value are both errors.
    EXPECT_FALSE(parseCommandLine({"check", "a", "--report"}).error.empty());
    EXPECT_FALSE(parseCommandLine({"check", "a", "--report="}).error.empty());
}

TEST(CommandLine, ErrorsAndOtherCommands) {
    EXPECT_FALSE(parseCommandLine({"check", "--bogus"}).error.empty());
    EXPECT_FALSE(parseCommandLine({"check", "-t", "soon"}).error.empty());
    EXPECT_FALSE(parseCommandLine({"check", "-t"}).error.empty());
    // A negative limit is refused.
    EXPECT_FALSE(parseCommandLine({"check", "-t", "-1s"}).error.empty());
    EXPECT_FALSE(parseCommandLine({"frobnicate"}).error.empty());
    EXPECT_EQ(parseCommandLine({"version"}).command, Options::Command::Version);
    EXPECT_TRUE(parseCommandLine({"check", "-h"}).help);
    // An empty command line gives the command None, which callers must handle apart from Check.
    EXPECT_EQ(parseCommandLine({}).command, Options::Command::None);
    EXPECT_NE(usageText().find("Checks whether each site answers"), std::string::npos);
    EXPECT_NE(usageText().find("Print the version information"), std::string::npos);
    EXPECT_NE(usageText().find("Defines a timeout"), std::string::npos);
    EXPECT_NE(usageText().find("Make the operation more talkative"), std::string::npos);
}

TEST(LogLine, LayoutWithAndWithoutColour) {
    // The level is padded to five characters and the message to a fixed width, so "domain" starts
    // in the same column for both messages. Colour codes add bytes but must not count towards that
    // width.
    EXPECT_EQ(logLine(Level::Info, "Reachable!", "a.com", false),
              " INFO Reachable!                domain=a.com\n");
    EXPECT_EQ(logLine(Level::Error, "Unreachable!", "a.com", true),
              "\x1b[31mERROR\x1b[0m Unreachable!              \x1b[31mdomain\x1b[0m=a.com\n");
}

TEST(CommandLine, PerAddressAndNulSeparatedInput) {
    EXPECT_EQ(parseCommandLine({"check", "--per-address", "32", "a"}).perAddress, 32u);
    // Zero is a valid value here, not an error.
    EXPECT_EQ(parseCommandLine({"--per-address=0", "check"}).perAddress, 0u);
    // Covers a sign, no digits, an empty value, a number over the limit and trailing text.
    for (const char *bad : {"-1", "x", "", "2000000", "3x"})
        EXPECT_FALSE(parseCommandLine({"check", "--per-address", bad}).error.empty()) << bad;
    EXPECT_FALSE(parseCommandLine({"check", "--per-address"}).error.empty());
    // "-0" is a flag of its own, not a number, and does not itself ask for standard input; the "-"
    // does.
    const Options nul = parseCommandLine({"-0", "check", "-"});
    EXPECT_TRUE(nul.nulSeparated);
    EXPECT_TRUE(nul.readStdin);
    EXPECT_TRUE(parseCommandLine({"-", "check"}).readStdin); // "-" before the command reads input
}

// --dns-servers takes curl's form, and ORVAPROBE_DNS_SERVERS stands in for it when it is not
// given; anything that is no list of name server addresses is a command-line error.
TEST(CommandLine, DnsServersFromTheFlagOrTheEnvironment) {
    using List = std::vector<std::string>;
    struct Case {
        const char *value;
        std::optional<List> servers;
    };
    // A missing port becomes 53, and a bare IPv6 address gains brackets so that its port can be
    // told from its last group: "::1" becomes "[::1]:53". Ports 0 and 65536 lie just outside the
    // valid range, and one bad or empty element spoils the whole list.
    const Case cases[] = {
        {"127.0.0.1", List{"127.0.0.1:53"}},
        {"127.0.0.1:5353,[::1]:53,::1,[2001:db8::2]", List{"127.0.0.1:5353", "[::1]:53", "[::1]:53", "[2001:db8::2]:53"}},
        {"", std::nullopt},           {"name.test", std::nullopt},   {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt}, {"127.0.0.1:53a", std::nullopt}, {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},     {"127.0.0.1,", std::nullopt},  {"127.0.0.1;rm -rf /", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const Options flag = parseCommandLine({"check", "--dns-servers", c.value, "a.test"});
        EXPECT_EQ(flag.error.empty(), c.servers.has_value()) << flag.error;
        Options environment = parseCommandLine({"check", "a.test"});
        takeDnsServersFrom(c.value, environment);
        // A bad value from the environment must name the variable in its error, since the user
        // typed no flag to look at. For an empty value only the flag's error is checked.
        if (c.servers) {
            EXPECT_EQ(flag.dnsServers, *c.servers);
            EXPECT_EQ(environment.dnsServers, *c.servers);
        } else if (*c.value) {
            EXPECT_NE(environment.error.find("ORVAPROBE_DNS_SERVERS"), std::string::npos);
        }
    }
    // The flag wins over the environment.
    Options both = parseCommandLine({"check", "--dns-servers", "127.0.0.2", "a.test"});
    // The list is already filled by the flag, so this call must leave it alone, neither replacing
    // nor adding to it.
    takeDnsServersFrom("127.0.0.3", both);
    EXPECT_EQ(both.dnsServers, List{"127.0.0.2:53"});
}
