#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvaprobe {

// The hosts file as a table, read once and looked up by name: every address of every line that
// names it (canonical name or alias, any case), IPv4 ones first, each in file order, as the C
// library gives them with "multi on". Ad-blocking hosts files run to hundreds of thousands of
// lines, so the table is compact: the names once, in one block, and each distinct address once.
class HostsTable {
  public:
    explicit HostsTable(std::string_view text);
    // Numeric, IPv6 in brackets; empty when the file does not name it.
    std::vector<std::string> find(std::string_view name) const;

    // The system's hosts file as it is now: read again only when it has changed (looked at at
    // most once a second), shared by every event loop. Null when there is none to read.
    static std::shared_ptr<const HostsTable> current();
    // The same, of another file (tests).
    static std::shared_ptr<const HostsTable> current(const std::string &path);

  private:
    struct Entry {
        uint32_t nameAt;
        uint32_t nameLength;
        uint32_t address; // index into addresses_
    };
    std::string_view nameOf(const Entry &entry) const {
        return std::string_view(names_).substr(entry.nameAt, entry.nameLength);
    }

    std::string names_;                  // lower-case names, back to back
    std::vector<Entry> entries_;         // by name, then in file order
    std::vector<std::string> addresses_; // distinct, in the form answers give them
    std::vector<bool> isV6_;
};

} // namespace orvaprobe
