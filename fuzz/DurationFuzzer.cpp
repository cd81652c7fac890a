// Any duration text: no crash; what parses prints as a text that parses to the same value.
#include "Duration.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto value = orvaprobe::parseDuration(text)) {
        const auto again = orvaprobe::parseDuration(orvaprobe::formatDuration(*value));
        if (!again || *again != *value)
            std::abort();
    }
    return 0;
}
