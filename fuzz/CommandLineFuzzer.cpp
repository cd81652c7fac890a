// Any argument list (the input cut at NUL bytes): no crash, and either an error or a command.
#include "CommandLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += char(data[i]);
    }
    const orvaprobe::Options options = orvaprobe::parseCommandLine(arguments);
    if (options.error.empty() && options.timeout.count() <= 0)
        std::abort(); // a time-out is positive whenever the line parsed
    (void)orvaprobe::usageText();
    return 0;
}
