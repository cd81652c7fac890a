// Any marks file: no crash; an error names a line of the file, and every sign read is well-formed.
#include "MarkRules.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    orvaprobe::MarkRules rules;
    orvaprobe::parseMarkRules(text, "f", rules);
    if (!rules.error.empty() && rules.error.rfind("f line ", 0) != 0)
        std::abort();
    for (const orvaprobe::MarkRule &rule : rules.rules) {
        if (rule.kind == orvaprobe::MarkKind::None || rule.kind == orvaprobe::MarkKind::Moved)
            std::abort();
        const bool isStatus = rule.place == orvaprobe::MarkRule::Place::Status;
        if (isStatus ? rule.statusLow > rule.statusHigh || rule.statusLow < 100
                     : rule.text.empty() || rule.text.size() > orvaprobe::MaxMarkText)
            std::abort();
    }
    return 0;
}
