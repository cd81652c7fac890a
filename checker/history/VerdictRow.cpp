/*
 * Converts an Outcome to a compact database row and back. Values that can be rebuilt from the site
 * or the final URL are stored as small integers, and the column's type tells on reading whether it
 * holds a code or plain text. The writing and reading functions mirror each other, so a change to
 * one encoding needs the same change in its partner.
 */
#include "VerdictRow.h"

#include <array>
#include <optional>

namespace orvaprobe {
namespace {
// A name's position is the number stored in rows, so reordering the list would change what
// existing rows mean. Position 0, "same", is also the fallback for unknown names and codes.
constexpr std::array<std::string_view, 8> ChangeNames = {
    "same", "new", "newly down", "recovered", "newly marked", "unmarked", "signs changed", "moved"};

// The forms of a final URL that the site gives: what each code stands for.
std::string urlOfCode(int64_t code, const std::string &site) {
    switch (code) {
    case 1: return "http://" + site + "/";
    case 2: return "http://" + site;
    case 3: return site + "/";
    case 4: return site;
    }
    return {};
}

// "127.0.0.1:8080" from "http://127.0.0.1:8080/x": the authority of a URL, when it has a port.
std::string authorityOf(const std::string &url) {
    const size_t start = url.find("//");
    if (start == std::string::npos)
        return {};
    // The search starts after the two slashes, so they don't end the authority at once.
    const size_t end = url.find_first_of("/?#", start + 2);
    return url.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

std::optional<int64_t> known(long long ms) {
    // A negative time means unknown and is stored as NULL, while 0 is kept as a real time.
    // outcomeOfRow() turns a NULL total back into -1.
    return ms < 0 ? std::nullopt : std::optional<int64_t>(ms);
}
} // namespace

void bindFinalUrl(Statement &statement, int index, const std::string &site, const std::string &url) {
    for (int64_t code = 1; code <= 4; ++code)
        if (!url.empty() && url == urlOfCode(code, site)) {
            statement.bind(index, code);
            return;
        }
    statement.bindTextOrNull(index, url);
}

std::string finalUrlOf(const Statement &row, int column, const std::string &site) {
    return row.isInteger(column) ? urlOfCode(row.integer(column), site) : row.text(column);
}

void bindVerdict(Statement &insert, const Outcome &o) {
    insert.reset().bind(1, o.site).bind(2, int64_t(o.up));
    insert.bindOptional(3, o.status > 0 ? std::optional<int64_t>(o.status) : std::nullopt);
    insert.bindTextOrNull(4, o.up ? "" : failureName(o.failure));
    insert.bindTextOrNull(5, o.up ? "" : o.error);
    bindFinalUrl(insert, 6, o.site, o.finalUrl);
    // The integer 1 means that the address equals the authority in the final URL, so the text need
    // not be stored twice.
    if (!o.address.empty() && authorityOf(o.finalUrl) == o.address)
        insert.bind(7, int64_t(1));
    else
        insert.bindTextOrNull(7, o.address);
    insert.bindOptional(8, known(o.totalMs)).bind(9, int64_t(o.waitMs));
    const bool marked = o.up && o.mark != MarkKind::None;
    insert.bindTextOrNull(10, marked ? markName(o.mark) : "");
    insert.bindTextOrNull(11, marked ? o.markReason : "");
}

Outcome outcomeOfRow(const Statement &row) {
    Outcome o;
    // Column 1, the entry, is skipped. Columns count from 0 and parameters from 1, so up to status
    // and the rest have the same numbers here as in bindVerdict().
    o.site = row.text(0);
    o.up = row.integer(2) != 0;
    o.status = long(row.integer(3));
    o.failure = failureNamed(row.text(4));
    o.error = row.text(5);
    o.finalUrl = finalUrlOf(row, 6, o.site);
    // finalUrl has to be restored first, because a coded address is cut out of it.
    o.address = row.isInteger(7) ? authorityOf(o.finalUrl) : row.text(7);
    o.totalMs = row.isNull(8) ? -1 : row.integer(8);
    o.waitMs = row.integer(9);
    o.mark = markNamed(row.text(10));
    o.markReason = row.text(11);
    return o;
}

int64_t changeCode(std::string_view change) {
    for (size_t i = 0; i < ChangeNames.size(); ++i)
        if (ChangeNames[i] == change)
            return int64_t(i);
    return 0;
}

std::string_view changeName(int64_t code) {
    return code >= 0 && size_t(code) < ChangeNames.size() ? ChangeNames[size_t(code)] : "same";
}

std::string changeNamesRows() {
    std::string rows;
    // Gives "(0, 'same'), (1, 'new'), ..." for a VALUES list. The names go in unescaped, so a new
    // one must not contain a single quote.
    for (size_t i = 0; i < ChangeNames.size(); ++i)
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", '" +
                std::string(ChangeNames[i]) + "')";
    return rows;
}

} // namespace orvaprobe
