/*
 * Checks how a typed site becomes a URL, a host and a port, and which hosts need a name lookup.
 * The table runs each text through parseSite, then the later tests cover the unsupported-scheme
 * flag, default ports, needsLookup and roughHost.
 */
#include "SiteAddress.h"

#include <clocale>
#include <gtest/gtest.h>

using namespace orvaprobe;

TEST(SiteAddress, ParseTable) {
    std::setlocale(LC_CTYPE, "C.UTF-8"); // as orvaprobe's main sets it for name conversion
    struct Case {
        const char *site;
        bool ok;
        const char *url;
        const char *host;
    };
    // The literals are split after \xbc because a hex escape would also take in the "c" of "cher".
    const Case cases[] = {
        {"www.example.com", true, "http://www.example.com/", "www.example.com"},
        {"HTTPS://Example.COM/x?y=1", true, "https://Example.COM/x?y=1", "example.com"},
        {"localhost:8080", true, "http://localhost:8080/", "localhost"},
        {"[::1]:81/p", true, "http://[::1]:81/p", "[::1]"},
        {"b\xc3\xbc" "cher.example", true, "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        {"ftp://files.example", false, "", ""},
        {"FILE:///etc/passwd", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {"\xff\xfe.example", false, "", ""},
        {"http://", false, "", ""},
        // Found by fuzzing: a name without a punycode form; libcurl's answer leaked before.
        {"\xc3\xbc" "cher.ex----\xc3\xbc" "cher.examplee", false, "", ""},
        {"xn-%bchbe", false, "", ""}, // the escape decodes to a byte no name holds
        {"h%41.example", true, "http://hA.example/", "ha.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.site);
        const UrlParts parts = parseSite(c.site);
        EXPECT_EQ(parts.ok, c.ok) << parts.error;
        if (c.ok) {
            EXPECT_EQ(parts.url, c.url);
            EXPECT_EQ(parts.host, c.host);
        } else {
            // A rejected row's url and host are not compared; it must only carry an error text.
            EXPECT_FALSE(parts.error.empty());
        }
    }
}

TEST(SiteAddress, OnlyHttpAndHttpsAndTheirPorts) {
    EXPECT_TRUE(parseSite("ftp://h.example:8080/").unsupportedScheme);
    // This text is rejected too, but for its missing host, so the flag must stay false.
    EXPECT_FALSE(parseSite("http://").unsupportedScheme);
    EXPECT_EQ(parseSite("h.example").port, "80");
    EXPECT_EQ(parseSite("https://h.example").port, "443");
    EXPECT_EQ(parseSite("HTTPS://h.example:8443/x").port, "8443");
}

TEST(SiteAddress, WhichNamesNeedALookup) {
    EXPECT_FALSE(needsLookup("127.0.0.1"));
    EXPECT_FALSE(needsLookup("[::1]"));
    EXPECT_FALSE(needsLookup("localhost"));
    EXPECT_FALSE(needsLookup("app.localhost"));
    EXPECT_TRUE(needsLookup("example.com"));
    // Leading digits and dots alone do not make an address; the last label makes this a name.
    EXPECT_TRUE(needsLookup("127.0.0.1.example"));
    EXPECT_EQ(roughHost("https://user@Example.com:8443/path"), "example.com");
    // Colons inside the brackets belong to the address; only the one after "]" starts the port.
    EXPECT_EQ(roughHost("[::1]:80/x"), "[::1]");
    EXPECT_EQ(roughHost("site.example?q"), "site.example");
}
