#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvaprobe {

// What a run said of a site, as far as its changes go.
struct SiteVerdict {
    bool up = false;
    std::string mark;     // "" when not marked
    std::string finalUrl; // where an up site ended
};

// A site's standing across runs: how many runs in a row it has been up (or down), and since
// which run (its start is the time the standing began).
struct SiteStanding {
    int64_t streak = 0;
    int64_t since = 0;
};

// How a site's verdict stands against the one the previous finished run of its list gave:
// "new" (not in that run), "same", "newly down", "recovered", "newly marked", "unmarked",
// "signs changed" (its mark changed, but the two runs used different signs), "moved".
std::string_view changeOf(const std::optional<SiteVerdict> &before, const SiteVerdict &now,
                          bool signsChanged);

// The standing after this verdict, from the site's last one (in any run of the list).
struct StandingAfter {
    SiteStanding standing;
    std::optional<int64_t> previousStreak; // the run of the other verdict this one ended
};
StandingAfter standingAfter(const std::optional<std::pair<bool, SiteStanding>> &last, bool up,
                            int64_t thisRun);

// Unix seconds as "2026-12-10T14:02:00Z".
std::string isoTime(int64_t seconds);
// Unix seconds in local time as "2026-12-10 14:02".
std::string localTime(int64_t seconds);

} // namespace orvaprobe
