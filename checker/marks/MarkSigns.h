#pragma once
#include "BodyDecoding.h"
#include "MarkRules.h"
#include "PagePatterns.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct hs_database;
struct hs_scratch;
struct hs_stream;

namespace orvaprobe {

// A server's text quoted in a reason, in double quotes: at most most bytes of it, cut at a
// character's start (then ended by "…"); control characters as spaces; C1 controls, line and
// paragraph separators and the direction marks and overrides as \uXXXX, and bytes that begin no
// UTF-8 character as \xNN, so that the reason is valid UTF-8 and reads the way it is stored.
std::string quotedServerText(std::string_view text, size_t most);

// What one request, or a site's whole way, showed: the signs' conditions seen, each with what
// showed it (a header's line, a redirect's target; empty for a text of the page), and how long
// the last page read was.
struct MarkFindings {
    static constexpr uint32_t Large = UINT32_MAX; // longer than the matcher reads, or unread
    std::vector<std::pair<uint32_t, std::string>> seen;
    uint32_t pageBytes = Large; // decoded bytes of the last page, when it ended within the window

    const std::string *shownFor(uint32_t condition) const {
        for (const auto &[seenCondition, shown] : seen)
            if (seenCondition == condition)
                return &shown;
        return nullptr;
    }
    void note(uint32_t condition, std::string shown = {}) {
        if (!shownFor(condition))
            seen.emplace_back(condition, std::move(shown));
    }
    bool empty() const { return seen.empty(); }
    // A later answer's findings: its page is the last one.
    void addFrom(const MarkFindings &later) {
        for (const auto &[condition, shown] : later.seen)
            note(condition, shown);
        pageBytes = later.pageBytes;
    }
};

// What the matcher saw of one page so far that a later match needs: where its first title
// ended, and the latest matches of placed texts and of their places, by where they ended (+1;
// 0: none).
struct PageMatches {
    unsigned long long titleEnd = 0;
    std::array<std::pair<unsigned long long, uint32_t>, 8> texts{};
    size_t nextText = 0;
    std::array<unsigned long long, PlacedKinds> placeEnds{};
};

// A site's mark by its signs: the kind and the reason, in words that quote what was seen.
struct SignedMark {
    MarkKind kind = MarkKind::None;
    std::string reason;
    std::string origin; // where its sign (or the two weak ones) was read
};

// The signs of a run, ready to look for: the texts of pages in one streaming matcher, which every
// event loop shares (each with its own scratch space), and the header, cookie, redirect, status,
// path and host conditions. A sign holds when all of its conditions do (a negated one, when it
// does not); a strong sign marks alone, weak ones in pairs of different groups on a small page.
class MarkSigns {
  public:
    // Empty error: ready. The matcher is built once per run.
    MarkSigns(std::vector<MarkRule> rules, std::string &error);
    ~MarkSigns();
    MarkSigns(const MarkSigns &) = delete;
    MarkSigns &operator=(const MarkSigns &) = delete;

    // The bytes of a body, from its start, in which signs are looked for.
    static constexpr uint32_t BodyWindow = 64 * 1024;
    // A page whose decoded body ends within this many bytes is small: weak signs count there.
    static constexpr uint32_t SmallPage = 16 * 1024;
    // The matcher's ids beside the conditions' own: the end of a title, and each place's texts.
    static constexpr unsigned TitleEnd = 0xFFFFFFF0u;
    static constexpr unsigned PlaceBase = 0xFFFFFF00u;

    // One header line of any answer ("Name: value"); status lines and others are passed over.
    void onHeader(std::string_view line, MarkFindings &found) const;
    // A redirect from fromHost to target (absolute).
    void onRedirect(const std::string &fromHost, const std::string &target,
                    MarkFindings &found) const;
    // A redirect's own answer tells nothing of the site's origin or of a check in its way: what
    // it showed of those kinds is let go.
    void forgetAtRedirect(MarkFindings &found) const;
    // The matcher's expression id matched the page, ending at offset to.
    void onBodyMatch(unsigned id, unsigned long long to, PageMatches &page,
                     MarkFindings &found) const;
    // The mark the signs give a site whose last answer had status, asked for at siteHost
    // (empty: not known), ending at finalUrl.
    SignedMark judge(const MarkFindings *found, long status, const std::string &siteHost,
                     const std::string &finalUrl) const;

    bool looksAtBodies() const { return database_ != nullptr; }
    const hs_database *database() const { return database_; }
    // Bytes of stream state each scanned body holds.
    size_t streamSize() const { return streamSize_; }
    size_t signCount() const { return signs_.size(); }

  private:
    struct Sign {
        MarkRule rule;
        uint32_t first = 0; // the id of its first condition
    };
    struct Watched {
        uint32_t id;
        const MarkCondition *condition;
    };
    bool holds(const Sign &sign, const MarkFindings *found, long status,
               const std::vector<std::string> &hosts, const std::string &path) const;
    std::string reasonOf(const Sign &sign, const MarkFindings *found, long status,
                         const std::string &finalUrl) const;
    bool gateAllows(MarkKind kind, long status) const;

    std::vector<Sign> signs_;
    std::vector<uint32_t> signOf_; // by condition id
    std::vector<Watched> headers_, redirects_;
    std::vector<MarkCondition::Place> placeOf_; // by condition id
    std::array<std::vector<std::pair<int, int>>, MarkKinds> gates_;
    hs_database *database_ = nullptr;
    size_t streamSize_ = 0;
};

// One event loop's scratch space for the matcher.
class MarkScratch {
  public:
    explicit MarkScratch(const MarkSigns *signs);
    ~MarkScratch();
    MarkScratch(const MarkScratch &) = delete;
    MarkScratch &operator=(const MarkScratch &) = delete;
    hs_scratch *get() const { return scratch_; }

  private:
    hs_scratch *scratch_ = nullptr;
};

// The signs looked for in one request's answer as it streams in: nothing of the body is kept
// but the matcher's few hundred bytes of state and, for a compressed body, its decoder's, and
// only over the first BodyWindow bytes of the body as its content codings undo.
class AnswerScan {
  public:
    AnswerScan() = default;
    ~AnswerScan();
    AnswerScan(const AnswerScan &) = delete;
    AnswerScan &operator=(const AnswerScan &) = delete;

    void start(const MarkSigns *signs, hs_scratch *scratch) {
        signs_ = signs;
        scratch_ = scratch;
    }
    void header(std::string_view line);
    void body(const char *data, size_t size);
    // Ends the body's scan; what was found, taken (null when nothing).
    std::unique_ptr<MarkFindings> finish();

  private:
    MarkFindings &found();
    void scan(const char *data, size_t size);
    static int matched(unsigned int id, unsigned long long from, unsigned long long to,
                       unsigned int flags, void *self);
    void closeStream(bool report);

    const MarkSigns *signs_ = nullptr;
    hs_scratch *scratch_ = nullptr;
    hs_stream *stream_ = nullptr;
    uint32_t scanned_ = 0;
    PageMatches page_;
    BodyDecoding decoding_{MarkSigns::BodyWindow};
    std::unique_ptr<MarkFindings> found_;
};

} // namespace orvaprobe
