#pragma once
#include "BodyDecoding.h"
#include "MarkRules.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// What one request, or a site's whole way, showed of each kind: the first sign seen, worded as
// its reason ("the page says "…""). Empty: no sign of that kind.
struct MarkFindings {
    std::array<std::string, MarkKinds> reasons;
    void note(MarkKind kind, std::string reason) {
        std::string &slot = reasons[size_t(kind)];
        if (slot.empty())
            slot = std::move(reason);
    }
    bool empty() const {
        for (const std::string &reason : reasons)
            if (!reason.empty())
                return false;
        return true;
    }
    void addFrom(const MarkFindings &other) {
        for (int k = 0; k < MarkKinds; ++k)
            note(MarkKind(k), other.reasons[size_t(k)]);
    }
};

// The signs of a run, ready to look for: the body texts in one streaming matcher, which every
// event loop shares (each with its own scratch space), and the header, redirect and status signs.
class MarkSigns {
  public:
    // Empty error: ready. The matcher is built once per run.
    MarkSigns(std::vector<MarkRule> rules, std::string &error);
    ~MarkSigns();
    MarkSigns(const MarkSigns &) = delete;
    MarkSigns &operator=(const MarkSigns &) = delete;

    // The bytes of a body, from its start, in which signs are looked for.
    static constexpr uint32_t BodyWindow = 64 * 1024;

    // One header line of any answer ("Name: value"); status lines and others are passed over.
    void onHeader(std::string_view line, MarkFindings &found) const;
    // A redirect from fromHost to target (absolute).
    void onRedirect(const std::string &fromHost, const std::string &target,
                    MarkFindings &found) const;
    // Whether a kind counts with this final status: kinds without status signs always do.
    bool statusAllows(MarkKind kind, long status) const;
    bool hasStatusSigns(MarkKind kind) const { return statusSigned_[size_t(kind)]; }

    bool looksAtBodies() const { return database_ != nullptr; }
    const hs_database *database() const { return database_; }
    // The reason a body sign gives, by its number in the matcher.
    void onBodyMatch(unsigned id, MarkFindings &found) const;
    // Bytes of stream state each scanned body holds.
    size_t streamSize() const { return streamSize_; }

  private:
    std::vector<MarkRule> body_, headers_, redirects_, statuses_;
    std::array<bool, MarkKinds> statusSigned_{};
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
    BodyDecoding decoding_{MarkSigns::BodyWindow};
    std::unique_ptr<MarkFindings> found_;
};

} // namespace orvaprobe
