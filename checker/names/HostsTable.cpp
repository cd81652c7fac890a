/*
 * Parses a hosts file into a compact sorted table and answers name lookups from it by binary
 * search. The constructor walks the text twice, first to size the storage and then to fill it, and
 * sorts the entries once all names are in place. A lookup lowers its key by the same rule as the
 * stored names, which the search depends on. The shared copy is kept behind a mutex and replaced
 * by a new table when the file's stat data differ, so a table already handed out stays unchanged
 * for whoever holds it.
 */
#include "HostsTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

namespace orvaprobe {

namespace {
// Carriage return counts as blank, so a file with CRLF line ends leaves none on the last name.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The address in the form answers give it, and whether it is IPv6; empty when it is none.
std::string numericAddress(std::string_view text, bool &v6) {
    // inet_pton needs a terminated string, which a view into the text is not.
    const std::string address(text);
    unsigned char bytes[16];
    char shown[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        v6 = false;
        return inet_ntop(AF_INET, bytes, shown, sizeof shown);
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        v6 = true;
        // Printing the parsed bytes gives one spelling for each address: 0:0:0:0:0:0:0:1 and ::1
        // both become [::1], and so share one index later.
        return std::string("[") + inet_ntop(AF_INET6, bytes, shown, sizeof shown) + "]";
    }
    return {};
}

// Calls each(fields) for every line that has an address and a name: the address, then its names. for every line that has both.
template <typename Each> void forEachLine(std::string_view text, Each each) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline this lands one past the size, which ends the loop.
        at = end + 1;
        line = line.substr(0, line.find('#'));
        // The vector is reused from line to line and its views point into text, so the callback
        // must copy what it keeps.
        fields.clear();
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && blank(line[i]))
                ++i;
            const size_t start = i;
            while (i < line.size() && !blank(line[i]))
                ++i;
            if (i > start)
                fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() >= 2)
            each(fields);
    }
}
} // namespace

HostsTable::HostsTable(std::string_view text) {
    // Counted first, so that the table is made to measure: a table grown by doubling would hold
    // up to twice its room, and more while it is copied.
    size_t names = 0, bytes = 0;
    forEachLine(text, [&](const std::vector<std::string_view> &fields) {
        // Lines whose address is rejected later are counted too, so the reserve is an upper bound.
        names += fields.size() - 1;
        for (size_t f = 1; f < fields.size(); ++f)
            bytes += fields[f].size();
    });
    names_.reserve(bytes);
    entries_.reserve(names);
    std::unordered_map<std::string, uint32_t> known;
    forEachLine(text, [&](const std::vector<std::string_view> &fields) {
        bool v6 = false;
        std::string address = numericAddress(fields[0], v6);
        if (address.empty())
            return;
        // The index offered is the one the address would get if new; a known address keeps its
        // earlier one. The text is read back from the map's key, as address has been moved from.
        const auto [slot, added] = known.emplace(std::move(address), uint32_t(addresses_.size()));
        if (added) {
            addresses_.push_back(slot->first);
            isV6_.push_back(v6);
        }
        for (size_t f = 1; f < fields.size(); ++f) {
            entries_.push_back({uint32_t(names_.size()), uint32_t(fields[f].size()), slot->second});
            for (char c : fields[f])
                names_ += lower(c);
        }
    });
    // By name, and in file order among the lines of one name (their names lie in file order).
    std::sort(entries_.begin(), entries_.end(), [&](const Entry &a, const Entry &b) {
        const int order = nameOf(a).compare(nameOf(b));
        return order != 0 ? order < 0 : a.nameAt < b.nameAt;
    });
}

std::vector<std::string> HostsTable::find(std::string_view name) const {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), lower);
    const auto [first, last] = std::equal_range(
        entries_.begin(), entries_.end(), key, [&](const auto &a, const auto &b) {
            // equal_range calls this with the entry on either side, so the argument's type decides
            // which one is turned into a name.
            if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Entry>)
                return nameOf(a) < std::string_view(b);
            else
                return std::string_view(a) < nameOf(b);
        });
    std::vector<uint32_t> seen;
    std::vector<std::string> v4, v6;
    for (auto it = first; it != last; ++it) {
        // Lines may repeat an address for one name; equal addresses share an index, so comparing
        // indexes is enough.
        if (std::find(seen.begin(), seen.end(), it->address) != seen.end())
            continue;
        seen.push_back(it->address);
        (isV6_[it->address] ? v6 : v4).push_back(addresses_[it->address]);
    }
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::shared_ptr<const HostsTable> HostsTable::current() { return current("/etc/hosts"); }

std::shared_ptr<const HostsTable> HostsTable::current(const std::string &path) {
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static struct {
        std::string path;
        std::shared_ptr<const HostsTable> table;
        struct stat seen {};
        Clock::time_point lookedAt{};
    } cache;
    std::lock_guard guard(lock);
    const auto now = Clock::now();
    if (cache.path == path && now - cache.lookedAt < std::chrono::seconds(1))
        return cache.table;
    // Set before the stat, so a missing file is also looked for at most once a second.
    cache.lookedAt = now;
    struct stat now_ {};
    if (::stat(path.c_str(), &now_) != 0) {
        cache.path = path;
        cache.table = nullptr;
        return nullptr;
    }
    // The table must be there as well: after a failed look, seen still describes the older file,
    // and the same file put back has to be read again.
    const bool same = cache.path == path && cache.table && now_.st_dev == cache.seen.st_dev &&
                      now_.st_ino == cache.seen.st_ino && now_.st_size == cache.seen.st_size &&
                      now_.st_mtim.tv_sec == cache.seen.st_mtim.tv_sec &&
                      now_.st_mtim.tv_nsec == cache.seen.st_mtim.tv_nsec;
    if (same)
        return cache.table;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        cache.path = path;
        cache.table = nullptr;
        return nullptr;
    }
    std::string text;
    text.resize(size_t(now_.st_size));
    in.read(text.data(), std::streamsize(text.size()));
    // Cut to what was really read, in case the file shrank after the stat.
    text.resize(size_t(in.gcount()));
    cache.path = path;
    // These are the stat data from before the read, so a change made meanwhile that alters them
    // shows at the next look.
    cache.seen = now_;
    cache.table = std::make_shared<const HostsTable>(text);
    return cache.table;
}

} // namespace orvaprobe
