// The built-in signs against a corpus of pages written here: those in the shapes their vendors
// serve, and ordinary ones that no sign may mark; and the conditions a sign may need.
#include "LoopbackServer.h"
#include "MarkRules.h"
#include "MarkServing.h"
#include "SavedPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

// The pages of the signs' corpus: under marked/, KIND.NAME.http pages that the built-in signs
// must mark as KIND; under ordinary/, pages that no sign may mark. NAME@HOST: served by HOST.
struct SavedFile {
    std::string name, host, text;
    orvaprobe::MarkKind kind = orvaprobe::MarkKind::None;
};

std::vector<SavedFile> savedPages(const std::string &folder) {
    namespace fs = std::filesystem;
    using orvaprobe::MarkKind;
    std::vector<SavedFile> pages;
    for (const auto &entry : fs::directory_iterator(fs::path(ORVA_SOURCE_DIR) / "tests/checker/marks/pages" / folder)) {
        SavedFile page;
        page.name = entry.path().filename().string();
        page.host = orvaprobe::hostOfSavedPage(page.name);
        std::ifstream in(entry.path(), std::ios::binary);
        page.text.assign(std::istreambuf_iterator<char>(in), {});
        const std::string kind = page.name.substr(0, page.name.find('.'));
        for (const MarkKind k : {MarkKind::Parked, MarkKind::Placeholder, MarkKind::OriginDown, MarkKind::Challenge})
            if (folder == "marked" && (kind == orvaprobe::markName(k) || (k == MarkKind::OriginDown && kind == "origin-down")))
                page.kind = k;
        pages.push_back(std::move(page));
    }
    std::sort(pages.begin(), pages.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return pages;
}

std::vector<orvaprobe::MarkRule> rulesOf(std::string_view text) {
    orvaprobe::MarkRules rules;
    orvaprobe::parseMarkRules(text, "f.conf", rules);
    EXPECT_EQ(rules.error, "");
    return rules.rules;
}

} // namespace

// Every built-in sign marks a page of its kind, written here in the shape its vendor serves, and
// no sign marks an ordinary page: articles that quote the signs' texts, with and without their
// markup escaped, posts that link to parking services, the vendors' own pages, ordinary pages
// through each CDN named in the signs, error and maintenance pages, login pages, app shells.
TEST(MarkCorpus, EverySignMarksItsPageAndNoOrdinaryPageIsMarked) {
    using orvaprobe::MarkRule;
    const std::vector<SavedFile> marked = savedPages("marked"), ordinary = savedPages("ordinary");
    ASSERT_GE(ordinary.size(), 40u);
    const std::vector<MarkRule> builtIn = rulesOf(orvaprobe::defaultMarksText());
    std::string error;
    const orvaprobe::MarkSigns signs(builtIn, error);
    ASSERT_EQ(error, "");
    for (const SavedFile &page : marked) {
        ASSERT_NE(page.kind, orvaprobe::MarkKind::None) << page.name;
        const orvaprobe::SignedMark mark = orvaprobe::markSavedPage(signs, page.text, page.host);
        EXPECT_EQ(mark.kind, page.kind) << page.name << ": " << mark.reason;
    }
    for (const SavedFile &page : ordinary) {
        const orvaprobe::SignedMark mark = orvaprobe::markSavedPage(signs, page.text, page.host);
        EXPECT_EQ(mark.kind, orvaprobe::MarkKind::None)
            << page.name << ": " << mark.reason << " (" << mark.origin << ")";
    }
    // Each sign on its own (a weak one as if it were strong) marks some page of its kind.
    size_t signCount = 0;
    for (const MarkRule &rule : builtIn) {
        if (rule.strength == MarkRule::Strength::StatusGate)
            continue;
        ++signCount;
        MarkRule alone = rule;
        alone.strength = MarkRule::Strength::Strong;
        const orvaprobe::MarkSigns one({alone}, error);
        ASSERT_EQ(error, "");
        const bool marks = std::any_of(marked.begin(), marked.end(), [&](const SavedFile &page) {
            return page.kind == rule.kind &&
                   orvaprobe::markSavedPage(one, page.text, page.host).kind == rule.kind;
        });
        EXPECT_TRUE(marks) << "no page is marked by " << rule.origin;
    }
    std::cout << "signs: " << signCount << ", pages that must be marked: " << marked.size()
              << ", ordinary pages: " << ordinary.size() << "\n";
}

// The pages of the corpus that the checker can be served (one answer, no host of their own)
// are marked as they come through it: gzip-encoded and chunked in small pieces, so that each
// sign is split across chunks.
TEST(MarkCorpus, MarkedPagesAreMarkedGzippedAndChunked) {
    std::vector<SavedFile> served;
    for (SavedFile &page : savedPages("marked"))
        if (page.host.empty() && page.text.find("\r\n\r\nHTTP/") == std::string::npos)
            served.push_back(std::move(page));
    std::map<std::string, std::pair<std::string, std::string>> byPath; // head lines, body
    for (size_t i = 0; i < served.size(); ++i) {
        const std::string &text = served[i].text;
        const size_t end = text.find("\r\n\r\n");
        std::string head;
        std::istringstream lines(text.substr(0, end));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string name = line.substr(0, line.find(':'));
            if (name != "Content-Length" && name != "Content-Encoding" && name != "Connection")
                head += line + "\r\n";
        }
        byPath["/" + std::to_string(i)] = {head, text.substr(end + 4)};
    }
    LoopbackServer server([&byPath](LoopbackServer::Connection &c) {
        const std::string request = c.readRequest();
        const size_t start = request.find(' ') + 1;
        const auto it = byPath.find(request.substr(start, request.find(' ', start) - start));
        if (it == byPath.end())
            return c.send("HTTP/1.1 404 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const std::string body = coded(it->second.second, "gzip");
        std::string out = it->second.first +
                          "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 37)
            out += hex(std::min<size_t>(37, body.size() - at)) + "\r\n" + body.substr(at, 37) + "\r\n";
        c.send(out + "0\r\n\r\n");
    });
    std::vector<std::string> sites;
    for (size_t i = 0; i < served.size(); ++i)
        sites.push_back(server.site("/" + std::to_string(i)));
    const auto report = runReport(sites);
    for (size_t i = 0; i < served.size(); ++i) {
        const auto it = report.find(sites[i]);
        ASSERT_NE(it, report.end()) << served[i].name;
        EXPECT_EQ(it->second.mark, orvaprobe::markName(served[i].kind))
            << served[i].name << ": " << it->second.reason;
    }
}

// What must hold together does: a sign of two conditions not on one; a weak sign alone never,
// two of one group never, two of two groups on a small page but not on a large one; a vendor's
// own name excluded; a title only as the page's own.
TEST(MarkSigns, ConditionsWeakPairsHostsAndTitles) {
    std::string error;
    const orvaprobe::MarkSigns signs(rulesOf("parked strong body alpha-one & body beta-two\n"
                                             "parked weak a body \"gamma word\"\n"
                                             "parked weak a body \"delta word\"\n"
                                             "parked weak b body \"epsilon word\"\n"
                                             "placeholder strong src vendor.test/park.js & not host vendor.test\n"
                                             "challenge strong title \"Gate*\"\n"),
                                     error);
    ASSERT_EQ(error, "");
    const std::string large(20 * 1024, ' ');
    const struct {
        const char *what;
        std::string body, host;
        const char *mark;
    } cases[] = {
        {"one of two conditions", "<p>alpha-one</p>", "", ""},
        {"both conditions", "<p>beta-two and then alpha-one</p>", "", "parked"},
        {"one weak sign", "<p>gamma word</p>", "", ""},
        {"two weak signs of one group", "<p>gamma word, delta word</p>", "", ""},
        {"two groups on a small page", "<p>gamma word, epsilon word</p>", "", "parked"},
        {"two groups on a large page", "<p>gamma word, epsilon word</p>" + large, "", ""},
        {"the vendor's script elsewhere", "<script src=\"https://cdn.vendor.test/park.js\"></script>", "x.test", "placeholder"},
        {"the vendor's script at home", "<script src=\"https://cdn.vendor.test/park.js\"></script>", "vendor.test", ""},
        {"the vendor's script under its name", "<script src=\"/vendor.test/park.js\"></script>", "www.vendor.test", ""},
        {"a link to the vendor's script", "<a href=\"https://vendor.test/park.js\">park.js</a>", "x.test", ""},
        {"the page's title", "<html><head><title> Gate check </title></head></html>", "", "challenge"},
        {"a title further on", "<html><head><title>Shop</title></head><svg><title>Gate</title></svg></html>", "", ""},
    };
    for (const auto &c : cases) {
        const orvaprobe::SignedMark mark =
            orvaprobe::markSavedPage(signs, "HTTP/1.1 200 OK\r\n\r\n" + c.body, c.host);
        EXPECT_EQ(orvaprobe::markName(mark.kind), c.mark) << c.what << ": " << mark.reason;
    }
}
