/*
 * Undoes the content codings of an HTTP body as it arrives and hands at most wanted_ decoded bytes
 * to a reader. addCodings() collects the codings from header values, and the first feed() builds
 * one decoder stage for each. pass() then sends each piece through the stages recursively, down to
 * the reader. Once enough is read, a stream ends or a decoder fails, later pieces are ignored
 * until reset(), which must come before the next body.
 */
#include "BodyDecoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace orvaprobe {

// One coding undone. step takes what it can of in (advancing it), writes up to room bytes to
// out and says how many it wrote.
class BodyDecoding::Stage {
  public:
    // Going means the stage can take more input or has more output to give. Ended means its
    // compressed stream is complete.
    enum class Step { Going, Ended, Failed };
    virtual ~Stage() = default;
    virtual Step step(const char *&in, size_t &left, char *out, size_t room, size_t &wrote) = 0;
};

namespace {

using Step = BodyDecoding::Stage::Step;

class ZlibStage final : public BodyDecoding::Stage {
  public:
    explicit ZlibStage(bool gzip) : gzip_(gzip) {}
    ~ZlibStage() override {
        // inflateEnd may only follow a successful inflateInit2, which step() puts off until the
        // first byte is seen.
        if (started_)
            inflateEnd(&z_);
    }
    Step step(const char *&in, size_t &left, char *out, size_t room, size_t &wrote) override {
        if (!started_) {
            // "deflate" is meant to come in zlib's wrapper, and some servers send it bare.
            int bits = 15 + 16;
            if (!gzip_) {
                // A zlib header has 8 in the low four bits of its first byte and at most 7 in the
                // high four. So 0x78 selects 15, the wrapped form, and 0x4b selects -15, bare
                // deflate. Reading *in needs at least one byte, which feed() and pass() ensure on
                // the first step.
                const auto first = static_cast<unsigned char>(*in);
                bits = ((first & 0x0f) == 8 && (first >> 4) <= 7) ? 15 : -15;
            }
            if (inflateInit2(&z_, bits) != Z_OK)
                return Step::Failed;
            started_ = true;
        }
        // zlib counts input in a uInt, so a larger piece is cut here; left keeps the rest for
        // pass() to offer again.
        const auto given = uInt(std::min<size_t>(left, UINT_MAX));
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        z_.avail_in = given;
        z_.next_out = reinterpret_cast<Bytef *>(out);
        z_.avail_out = uInt(room);
        const int result = inflate(&z_, Z_NO_FLUSH);
        in += given - z_.avail_in;
        left -= given - z_.avail_in;
        wrote = room - z_.avail_out;
        if (result == Z_STREAM_END)
            return Step::Ended;
        // Z_BUF_ERROR only means that no progress was possible, as when a full buffer made pass()
        // call again and nothing was waiting. It is not damaged data.
        return (result == Z_OK || result == Z_BUF_ERROR) ? Step::Going : Step::Failed;
    }

  private:
    bool gzip_;
    bool started_ = false;
    z_stream z_{};
};

class BrotliStage final : public BodyDecoding::Stage {
  public:
    BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }
    Step step(const char *&in, size_t &left, char *out, size_t room, size_t &wrote) override {
        if (!state_)
            return Step::Failed;
        auto next = reinterpret_cast<const uint8_t *>(in);
        auto to = reinterpret_cast<uint8_t *>(out);
        size_t outLeft = room;
        // The decoder updates left, next and to itself, so only the input pointer and the count of
        // written bytes are worked out afterwards.
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state_, &left, &next, &outLeft, &to, nullptr);
        in = reinterpret_cast<const char *>(next);
        wrote = room - outLeft;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return Step::Ended;
        // Needing more input and needing more output both count as Going; pass() tells them apart
        // by how full the buffer is.
        return result == BROTLI_DECODER_RESULT_ERROR ? Step::Failed : Step::Going;
    }

  private:
    BrotliDecoderState *state_;
};

class ZstdStage final : public BodyDecoding::Stage {
  public:
    ZstdStage() : context_(ZSTD_createDCtx()) {
        // HTTP's zstd coding keeps its window to 8 MiB (RFC 9659): a frame asking for more is
        // refused, not given the memory.
        if (context_)
            ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, 23);
    }
    ~ZstdStage() override { ZSTD_freeDCtx(context_); }
    Step step(const char *&in, size_t &left, char *out, size_t room, size_t &wrote) override {
        if (!context_)
            return Step::Failed;
        ZSTD_inBuffer input{in, left, 0};
        ZSTD_outBuffer output{out, room, 0};
        const size_t result = ZSTD_decompressStream(context_, &output, &input);
        in += input.pos;
        left -= input.pos;
        wrote = output.pos;
        if (ZSTD_isError(result))
            return Step::Failed;
        // Zero means that a frame is fully decoded and flushed; another value is only a hint of
        // how much input to give next.
        return result == 0 ? Step::Ended : Step::Going;
    }

  private:
    ZSTD_DCtx *context_;
};

bool sameWord(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Each stage writes into a buffer of its own, which the next stage reads at once: one set per
// thread serves every body that thread reads. Made at its first use, so that the checker's
// other threads (name lookups among them) carry none.
constexpr size_t StageOutput = 16 * 1024;
char *stageOutput(size_t stage) {
    thread_local std::unique_ptr<char[]> outputs;
    if (!outputs)
        outputs = std::make_unique<char[]>(BodyDecoding::MaxCodings * StageOutput);
    // Each stage gets its own 16 KiB slice: stage 1 starts at byte 16384. The slices must differ,
    // since a stage's output is still being read while the next stage writes.
    return outputs.get() + stage * StageOutput;
}

} // namespace

BodyDecoding::BodyDecoding(size_t wanted) : wanted_(wanted) {}
BodyDecoding::~BodyDecoding() = default;

// Adds to the codings already gathered, so repeated headers join into one list in the order they
// were applied: "gzip" and then "br" gives gzip, br. Empty words and "identity" add nothing.
void BodyDecoding::addCodings(std::string_view value) {
    while (!value.empty()) {
        const size_t comma = value.find(',');
        std::string_view word = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t' ||
                                 word.back() == '\r' || word.back() == '\n'))
            word.remove_suffix(1);
        if (word.empty() || sameWord(word, "identity"))
            continue;
        Coding coding;
        if (sameWord(word, "gzip") || sameWord(word, "x-gzip"))
            coding = Coding::Gzip;
        else if (sameWord(word, "deflate"))
            coding = Coding::Deflate;
        else if (sameWord(word, "br"))
            coding = Coding::Brotli;
        else if (sameWord(word, "zstd"))
            coding = Coding::Zstd;
        else {
            // One unknown coding makes the whole body unreadable, because the codings around it
            // can't be undone without it.
            unreadable_ = true;
            continue;
        }
        // The limit bounds both codings_ and the slices of stageOutput(), so a longer list is
        // refused and not cut short.
        if (count_ == MaxCodings)
            unreadable_ = true;
        else
            codings_[count_++] = coding;
    }
}

void BodyDecoding::reset() {
    // Has to come first, as it sets done_, which is cleared again below.
    passOver();
    count_ = 0;
    given_ = 0;
    unreadable_ = false;
    done_ = false;
}

// Frees the decoders and makes feed() ignore what follows. feed() calls it after pass() has
// returned, because pass() is still using the stages until then.
void BodyDecoding::passOver() {
    done_ = true;
    for (auto &stage : stages_)
        stage.reset();
}

void BodyDecoding::feed(const char *data, size_t size, const Reader &read) {
    if (done_ || unreadable_ || size == 0)
        return;
    // The stages are built with the first data, when the codings must already be known. An empty
    // first slot shows that this hasn't been done for the current body.
    if (count_ > 0 && !stages_[0]) {
        for (size_t k = 0; k < count_; ++k) {
            // The coding applied last is undone first: for "gzip, br", stage 0 is Brotli and stage
            // 1 is gzip.
            switch (codings_[count_ - 1 - k]) {
            case Coding::Gzip:
                stages_[k] = std::make_unique<ZlibStage>(true);
                break;
            case Coding::Deflate:
                stages_[k] = std::make_unique<ZlibStage>(false);
                break;
            case Coding::Brotli:
                stages_[k] = std::make_unique<BrotliStage>();
                break;
            case Coding::Zstd:
                stages_[k] = std::make_unique<ZstdStage>();
                break;
            }
        }
    }
    if (!pass(0, data, size, read))
        passOver();
}

// Returns true when the stages want more input, and false when the body is finished for any
// reason; unreadable_ then tells a failure from a normal end. With no codings, stage 0 is already
// the reader's end and the data goes through unchanged.
bool BodyDecoding::pass(size_t stage, const char *data, size_t size, const Reader &read) {
    if (stage == count_) {
        // With 100 bytes wanted and 90 given, a piece of 30 passes on 10 and returns false. given_
        // therefore never exceeds wanted_, and the subtraction can't wrap.
        const size_t take = std::min(size, wanted_ - given_);
        read(data, take);
        given_ += take;
        return given_ < wanted_;
    }
    char *out = stageOutput(stage);
    for (;;) {
        // The last stage gets no more room than the reader still wants, so a small input that
        // expands hugely isn't decoded beyond that. Earlier stages use the full buffer, since
        // their output is still coded.
        const size_t room =
            stage + 1 == count_ ? std::min(StageOutput, wanted_ - given_) : StageOutput;
        const size_t before = size;
        size_t wrote = 0;
        const Stage::Step step = stages_[stage]->step(data, size, out, room, wrote);
        // Output is passed on before the step's result is looked at, so bytes decoded just ahead
        // of an error or the stream's end still reach the reader.
        if (wrote > 0 && !pass(stage + 1, out, wrote, read))
            return false;
        if (step == Stage::Step::Failed) {
            unreadable_ = true;
            return false;
        }
        // The end of one stage's stream ends the whole body, and input left after it is not read.
        if (step == Stage::Step::Ended)
            return false;
        // This comes before the check for spent input: a decoder may hold output even when size is
        // 0, and returning would delay it until the next piece or lose it at the end of the body.
        if (wrote == room)
            continue; // more may be waiting inside the decoder
        if (size == 0)
            return true;
        // Nothing was taken and nothing written, so another round would repeat the same step
        // forever.
        if (size == before && wrote == 0) { // no way forward with this input
            unreadable_ = true;
            return false;
        }
    }
}

} // namespace orvaprobe
