// Any marks file: no crash; an error names a line of the file, and every sign read is well-formed.
#include "MarkRules.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using orvaprobe::MarkCondition;
    using orvaprobe::MarkRule;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    orvaprobe::MarkRules rules;
    orvaprobe::parseMarkRules(text, "f", rules);
    if (!rules.error.empty() && rules.error.rfind("f line ", 0) != 0)
        std::abort();
    for (const MarkRule &rule : rules.rules) {
        if (rule.kind == orvaprobe::MarkKind::None || rule.kind == orvaprobe::MarkKind::Moved)
            std::abort();
        if (rule.conditions.empty() || rule.conditions.size() > orvaprobe::MaxConditions ||
            rule.origin.rfind("f line ", 0) != 0)
            std::abort();
        if (rule.strength == MarkRule::Strength::Weak && rule.group.empty())
            std::abort();
        bool shown = false;
        for (const MarkCondition &condition : rule.conditions) {
            const bool isStatus = condition.place == MarkCondition::Place::Status;
            if (isStatus) {
                if (condition.statuses.empty())
                    std::abort();
                for (const auto &[low, high] : condition.statuses)
                    if (low > high || low < 100)
                        std::abort();
            } else if (condition.text.empty() || condition.text.size() > orvaprobe::MaxMarkText) {
                std::abort();
            }
            shown = shown || (!condition.negated && !isStatus &&
                              condition.place != MarkCondition::Place::Host &&
                              condition.place != MarkCondition::Place::Path);
        }
        // A sign of several conditions needs one that the answer shows; a status line alone is
        // its kind's gate.
        if (!shown && rule.strength != MarkRule::Strength::StatusGate)
            std::abort();
    }
    return 0;
}
