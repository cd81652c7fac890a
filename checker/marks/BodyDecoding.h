#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace orvaprobe {

// The content codings the checker asks for and can undo ("Accept-Encoding").
inline constexpr const char *OfferedEncodings = "gzip, deflate, br, zstd";

// Undoes an answer's content codings as its body streams in, only as far as its reader wants:
// once the reader has had enough, the decoders' state (a 32 KiB window for gzip, more for brotli
// and zstd) is let go at once and the rest of the body is passed over. Nothing of the body is
// kept between reads but that state.
class BodyDecoding {
  public:
    // wanted: the decoded bytes the reader wants of a body, from its start.
    explicit BodyDecoding(size_t wanted);
    ~BodyDecoding();
    BodyDecoding(const BodyDecoding &) = delete;
    BodyDecoding &operator=(const BodyDecoding &) = delete;

    // The codings of one Content-Encoding header's value, in the order they were applied; a
    // second header line adds to the first.
    void addCodings(std::string_view value);
    // A new answer (a 1xx before the real one, or the real one after it): no codings, no state.
    void reset();

    // Whether the body can be read at all: no coding that is unknown, or past the decoders' end.
    bool readable() const { return !unreadable_; }

    // Takes the next piece of the raw body and hands its decoded bytes to read, no more than
    // wanted in all. Once that much was read, or the body turns out not to decode, every further
    // piece is passed over.
    using Reader = std::function<void(const char *data, size_t size)>;
    void feed(const char *data, size_t size, const Reader &read);
    // The rest of this body is passed over.
    void passOver();

    // Decoders beyond this many codings on one body are not made: such a body goes unread.
    static constexpr size_t MaxCodings = 4;

    class Stage;

  private:
    enum class Coding : uint8_t { Gzip, Deflate, Brotli, Zstd };
    // Whether more of the body is wanted after this piece went through the stages from stage on.
    bool pass(size_t stage, const char *data, size_t size, const Reader &read);

    size_t wanted_;
    size_t given_ = 0;

    std::array<Coding, MaxCodings> codings_{};
    size_t count_ = 0;
    bool unreadable_ = false;
    bool done_ = false;
    // Made at the body's first bytes, one per coding, the last applied first.
    std::array<std::unique_ptr<Stage>, MaxCodings> stages_;
};

} // namespace orvaprobe
