// Any Content-Encoding value and any body, in pieces of any size: no crash, no hang, and never
// more decoded bytes than were wanted. The first line is the header's value, the first byte
// after it the size of the pieces.
#include "BodyDecoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string_view::npos || newline + 1 >= input.size())
        return 0;
    constexpr size_t Wanted = 64 * 1024;
    orvaprobe::BodyDecoding decoding(Wanted);
    decoding.addCodings(input.substr(0, newline));
    const size_t piece = 1 + static_cast<unsigned char>(input[newline + 1]) * 64;
    std::string_view body = input.substr(newline + 2);
    size_t read = 0;
    while (!body.empty()) {
        const size_t take = std::min(piece, body.size());
        decoding.feed(body.data(), take, [&](const char *, size_t length) { read += length; });
        body.remove_prefix(take);
    }
    if (read > Wanted)
        std::abort();
    return 0;
}
