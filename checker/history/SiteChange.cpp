/*
 * Compares a site's new verdict with its earlier ones and formats times for people and machines.
 * changeOf() names the first difference it meets in a fixed order, so an up or down change hides a
 * changed mark or URL. standingAfter() separately carries the count of like verdicts forward.
 */
#include "SiteChange.h"

#include <ctime>

namespace orvaprobe {

std::string_view changeOf(const std::optional<SiteVerdict> &before, const SiteVerdict &now,
                          bool signsChanged) {
    if (!before)
        return "new";
    if (before->up != now.up)
        return now.up ? "recovered" : "newly down";
    if (!now.up)
        return "same";
    // From here the site was up both times, so marks are compared before final URLs.
    if (before->mark != now.mark) {
        if (signsChanged)
            return "signs changed";
        return now.mark.empty() ? "unmarked" : "newly marked";
    }
    if (before->finalUrl != now.finalUrl)
        return "moved";
    return "same";
}

StandingAfter standingAfter(const std::optional<std::pair<bool, SiteStanding>> &last, bool up,
                            int64_t thisRun) {
    StandingAfter after;
    // Up for 3 runs since run 7: up again gives 4 since 7, while down in run 12 gives 1 since 12
    // with previousStreak 3.
    if (last && last->first == up) {
        after.standing = {last->second.streak + 1, last->second.since};
    } else {
        after.standing = {1, thisRun};
        if (last)
            after.previousStreak = last->second.streak;
    }
    return after;
}

namespace {
std::string timeText(int64_t seconds, bool utc, const char *format) {
    const std::time_t t = std::time_t(seconds);
    std::tm fields{};
    utc ? gmtime_r(&t, &fields) : localtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, format, &fields);
    return text;
}
} // namespace

std::string isoTime(int64_t seconds) { return timeText(seconds, true, "%Y-%m-%dT%H:%M:%SZ"); }
std::string localTime(int64_t seconds) { return timeText(seconds, false, "%Y-%m-%d %H:%M"); }

} // namespace orvaprobe
