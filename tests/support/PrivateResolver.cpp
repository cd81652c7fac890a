/*
 * Answers DNS questions from a table of rules, on port 53 of a loopback address of its own, and
 * builds the command that makes a program use it. One thread runs serve(), which takes UDP
 * questions itself and passes TCP ones to serveTcp; both get their reply from answer(), where an
 * empty string means that nothing is sent. UDP replies then pass the rate limit and may wait in a
 * list until their delay is over. Rule counts and rate limit state belong to that thread and need
 * no lock, while the counters a test reads meanwhile are atomic.
 */
#include "PrivateResolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Reads the question's name; empty when the query is malformed.
std::string questionName(const std::string &query, size_t &end) {
    std::string name;
    // The question follows the 12-byte DNS header. For a.test the labels start at 12 and 14, the
    // closing zero stands at 19 and end becomes 20, where the type begins.
    size_t at = 12;
    while (at < query.size()) {
        const size_t length = static_cast<unsigned char>(query[at]);
        if (length == 0) {
            end = at + 1;
            return name;
        }
        // A label has at most 63 bytes; larger values, compression pointers among them, are
        // refused, as is a label that runs past the message. end is then left as the caller set
        // it.
        if (length > 63 || at + 1 + length > query.size())
            return {};
        if (!name.empty())
            name += '.';
        name.append(query, at + 1, length);
        at += 1 + length;
    }
    return {};
}

// Where the question section of a message with one question ends.
size_t questionEnd(const std::string &message) {
    size_t end = 0;
    questionName(message, end);
    // The 4 bytes are the question's type and class.
    return std::min(end + 4, message.size());
}

bool endsWith(const std::string &name, const std::string &suffix) {
    // Matches whole labels: "a.test" falls under "test", but "atest" does not.
    return name == suffix ||
           (name.size() > suffix.size() && name.ends_with("." + suffix));
}
} // namespace

PrivateResolver::PrivateResolver(std::map<std::string, std::string> zones)
    : PrivateResolver(std::move(zones), Options{}) {}

PrivateResolver::PrivateResolver(std::map<std::string, std::string> zones, Options options)
    : zones_(std::move(zones)), options_(options) {
    // A loopback address of our own per process, so that parallel tests never meet.
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
        const int pid = int(::getpid());
        const std::string address = "127.83." + std::to_string((pid / 250 + attempt) % 250 + 1) +
                                    "." + std::to_string(pid % 250 + 1);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // resolv.conf has no place for a port, so it must be the standard one, which normally
        // takes root to bind.
        a.sin_port = htons(53);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // An address counts only if UDP and TCP both get it; otherwise both sockets are closed and
        // the next address is tried.
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(tcp, 64) == 0) {
            fd_ = fd;
            tcp_ = tcp;
            address_ = address;
            // Room for every question of a burst: what it drops, it drops on purpose.
            const int room = 16 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
            // mkdtemp writes the final name into this array, so it cannot be a string literal.
            char pattern[] = "/tmp/orva-resolver-XXXXXX";
            dir_ = ::mkdtemp(pattern);
            resolvConf_ = dir_ + "/resolv.conf";
            std::ofstream(resolvConf_) << "nameserver " << address
                                       << "\noptions timeout:" << options_.timeoutSeconds
                                       << " attempts:1\n";
            // The machine's own, until a test sets its own.
            for (const char *name : {"hosts", "nsswitch.conf"}) {
                std::ifstream in(std::string("/etc/") + name);
                // Opening the copy creates it even when the machine has no such file; wrap()
                // mounts both and its command stops at a mount that fails.
                std::ofstream out(dir_ + "/" + name);
                if (in)
                    out << in.rdbuf();
            }
        } else {
            ::close(fd);
            ::close(tcp);
        }
    }
    if (fd_ < 0)
        throw std::runtime_error("no loopback address for a name server");
    // The thread starts when the sockets, options and files are ready, since serve() uses the
    // members straight away.
    thread_ = std::thread([this] { serve(); });
}

PrivateResolver::~PrivateResolver() {
    stopping_ = true;
    // serve() has to be over before its sockets are closed; it sees the flag when its current poll
    // returns, after 50 ms at most.
    thread_.join();
    ::close(fd_);
    ::close(tcp_);
    std::filesystem::remove_all(dir_);
}

bool PrivateResolver::available() {
    // Being root is not enough in some containers, so a mount namespace is really created once,
    // with "true" as its program.
    return ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 &&
           std::system("/usr/bin/unshare -m true 2>/dev/null") == 0;
}

std::string PrivateResolver::closedAddress() {
    const int pid = int(::getpid());
    // Built from the pid like the server's address, but under 127.84, where the constructor never
    // binds.
    return "127.84." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 1);
}

// Replaces the whole text, so the time-out and attempts the constructor wrote are gone unless the
// new text has them.
void PrivateResolver::setResolvConf(const std::string &text) const { std::ofstream(resolvConf_) << text; }
void PrivateResolver::setHosts(const std::string &text) const { std::ofstream(dir_ + "/hosts") << text; }
void PrivateResolver::setNsswitch(const std::string &text) const {
    std::ofstream(dir_ + "/nsswitch.conf") << text;
}

std::vector<std::string> PrivateResolver::wrap(const std::string &program,
                                               const std::vector<std::string> &arguments) const {
    // The shell takes dir_ as $0 and "--" as $1; shift drops the latter, so "$@" is the program
    // with its arguments. The mounts happen in the new namespace and leave the machine's /etc as
    // it was. The && chain keeps the program from starting on the machine's own files when a mount
    // fails, and exec puts it in the shell's place, under the same pid.
    std::vector<std::string> command{
        "-m", "/bin/sh", "-c",
        "mount --bind \"$0/resolv.conf\" /etc/resolv.conf && "
        "mount --bind \"$0/hosts\" /etc/hosts && "
        "mount --bind \"$0/nsswitch.conf\" /etc/nsswitch.conf && shift && exec \"$@\"",
        dir_, "--", program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command; // to run as /usr/bin/unshare
}

// Makes the reply to one question, or an empty string when none is to be sent. delayMs tells the
// caller how long to hold it; nothing waits in here. Both callers have checked that the 12-byte
// header is there.
std::string PrivateResolver::answer(const std::string &query, int &delayMs) {
    delayMs = 0;
    size_t end = 0;
    const std::string name = questionName(query, end);
    // Type and class must be present after the name. A question for the root has an empty name and
    // so goes unanswered too.
    if (name.empty() || end + 4 > query.size())
        return {};
    const int type = (static_cast<unsigned char>(query[end]) << 8) | static_cast<unsigned char>(query[end + 1]);
    std::string rule = "nx";
    size_t best = 0;
    for (const auto &[suffix, value] : zones_)
        if (endsWith(name, suffix) && suffix.size() >= best) {
            best = suffix.size();
            rule = value;
        }
    if (rule == "stuck" || options_.silent || (options_.noAaaa && type == 28))
        return {};
    const bool withEdns = query[10] != 0 || query[11] != 0; // an OPT record
    // Takes the place of whatever rule the name has, so its delays and drops do not apply either.
    if (options_.formerrToEdns && withEdns)
        rule = "formerr";
    if (rule.rfind("dropfirst:", 0) == 0 || rule.rfind("droptwice:", 0) == 0) {
        // The fifth letter tells "dropfirst:" from "droptwice:", and both prefixes are 10
        // characters long.
        const int drops = rule[4] == 'f' ? 1 : 2;
        rule = rule.substr(10);
        // Counted per name and type, so A and AAAA questions for one name each lose their own
        // first ones. With one drop, count 1 is dropped and count 2 goes on to the rest of the
        // rule.
        if (++asked_[{name, type}] <= drops) {
            ++dropped_;
            return {};
        }
    }
    if (rule.rfind("delay:", 0) == 0) { // "delay:MS:RULE"
        // In "delay:20:nx" the search from 6 finds the colon at 8, which gives 20 ms and the rule
        // "nx". Drop prefixes are taken off before this, so "dropfirst:delay:20:nx" works while a
        // drop after the delay is not recognised.
        const size_t colon = rule.find(':', 6);
        delayMs = std::atoi(rule.substr(6, colon - 6).c_str());
        rule = rule.substr(colon + 1);
    }
    // Starts from the question itself, so the client finds its own id and name again; what
    // followed the question, such as an EDNS record, is cut off.
    std::string reply = query.substr(0, end + 4);
    reply[2] = char(0x81); // a response, recursion desired
    const bool found = rule != "nx" && rule != "servfail" && rule != "refused" && rule != "formerr";
    // Recursion available; no error, no such name, the server failed, refused or could not read it.
    reply[3] = char(found ? 0x80
                    : rule == "nx"       ? 0x83
                    : rule == "refused"  ? 0x85
                    : rule == "formerr"  ? 0x81
                                         : 0x82);
    // The addresses of the asked family, in the order the rule gives them.
    std::vector<std::string> records;
    for (size_t from = 0; found && from <= rule.size();) {
        const size_t comma = std::min(rule.find(',', from), rule.size());
        const std::string one = rule.substr(from, comma - from);
        from = comma + 1;
        char bytes[16];
        // Addresses of the other family are passed over, so an AAAA question for a name with IPv4
        // addresses alone gets a successful reply without records. The literals need their
        // explicit length because they contain zero bytes.
        if (type == 1 && inet_pton(AF_INET, one.c_str(), bytes) == 1)
            records.push_back(std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12) +
                              std::string(bytes, 4));
        else if (type == 28 && inet_pton(AF_INET6, one.c_str(), bytes) == 1)
            records.push_back(std::string("\xc0\x0c\x00\x1c\x00\x01\x00\x00\x00\x3c\x00\x10", 12) +
                              std::string(bytes, 16));
    }
    reply[4] = 0, reply[5] = 1; // one question
    // The count goes into one byte, so a rule can hold up to 255 addresses of a family.
    reply[6] = 0, reply[7] = char(records.size());
    // Clears the counts of the two remaining sections: the query may have counted an EDNS record
    // there that the reply does not carry.
    for (int i = 8; i < 12; ++i)
        reply[i] = 0;
    for (const std::string &record : records)
        reply += record;
    return reply;
}

void PrivateResolver::serve() {
    // A finished reply with the client's address, kept until it is due. The rule was applied when
    // the question came in.
    struct Later {
        std::chrono::steady_clock::time_point due;
        std::string reply;
        sockaddr_storage to;
        socklen_t length;
    };
    std::vector<Later> later;
    std::vector<std::pair<int, std::string>> connections; // TCP, each with what came so far
    char buffer[1500];
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        // Due replies go out at the top of each round, because the continue statements below skip
        // the rest of it.
        for (auto it = later.begin(); it != later.end();) {
            if (it->due <= now) {
                ::sendto(fd_, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<sockaddr *>(&it->to), it->length);
                it = later.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<pollfd> watched{{fd_, POLLIN, 0}, {tcp_, POLLIN, 0}};
        for (const auto &[fd, buffered] : connections)
            watched.push_back({fd, POLLIN, 0});
        // Wakes every 50 ms to look at stopping_, or every 5 ms while replies wait, so a delayed
        // reply leaves about 5 ms late at worst when the thread is otherwise idle.
        if (::poll(watched.data(), watched.size(), later.empty() ? 50 : 5) <= 0)
            continue;
        // A new connection goes to the end of the list, so the positions watched in this round
        // stay right; its data is looked at from the next round on.
        if (watched[1].revents & POLLIN)
            if (const int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                connections.emplace_back(fd, std::string());
        // watched[k] belongs to connections[k - 2], after the two listening sockets. Going from
        // the back, an erase moves only entries that were already handled.
        for (size_t k = watched.size(); k-- > 2;)
            if (watched[k].revents && !serveTcp(connections[k - 2])) {
                ::close(connections[k - 2].first);
                connections.erase(connections.begin() + long(k - 2));
            }
        if (!(watched[0].revents & POLLIN))
            continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        // Shorter than a DNS header, and answer() reads header bytes unchecked.
        if (n < 12)
            continue;
        // Counted before anything can discard the question, so queries() includes those left
        // unanswered.
        ++queries_;
        if (options_.tcpOnly)
            continue;
        int delayMs = 0;
        const std::string reply = answer(std::string(buffer, size_t(n)), delayMs);
        // Questions that a rule leaves unanswered do not use up the rate limit.
        const Limited limited = reply.empty() ? Limited::No : rateLimited();
        // The rate limit comes before the limit on held questions, which concerns delayed replies
        // alone. With holdAtMost at 2 and two waiting, a third delayed one is refused or dropped,
        // while a reply without delay still goes out.
        if (limited == Limited::Drop)
            ++dropped_;
        else if (limited == Limited::Refuse || (!reply.empty() && delayMs > 0 && options_.holdAtMost &&
                                                later.size() >= options_.holdAtMost && options_.refuseWhenFull)) {
            // Keeps the header and question of the reply and drops its records, so the record
            // counts are zeroed to match.
            std::string refusal = reply.substr(0, questionEnd(reply));
            refusal[3] = char(0x85); // recursion available, REFUSED
            refusal[6] = refusal[7] = refusal[8] = refusal[9] = refusal[10] = refusal[11] = 0;
            ++refused_;
            ::sendto(fd_, refusal.data(), refusal.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
        } else if (!reply.empty() && delayMs > 0 && options_.holdAtMost && later.size() >= options_.holdAtMost)
            ++dropped_;
        else if (!reply.empty() && delayMs > 0) {
            // Copies the client's address, since from and length are gone after this round.
            later.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                             reply, from, length});
            mostHeld_ = std::max<size_t>(mostHeld_, later.size());
        }
        else if (!reply.empty())
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
    }
    for (const auto &[fd, buffered] : connections)
        ::close(fd);
}

// Whether a UDP question is past a rate limit, and what becomes of it.
PrivateResolver::Limited PrivateResolver::rateLimited() {
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count());
    if (options_.dropPerSecond > 0) {
        // Seconds are counted from started_, not from the first question. With dropPerSecond at 2,
        // the third question within one of them is dropped, and the next second begins again at 0.
        if (ms / 1000 != second_)
            second_ = ms / 1000, inSecond_ = 0;
        if (++inSecond_ > options_.dropPerSecond)
            return Limited::Drop;
    }
    if (options_.refusePerWindow <= 0)
        return Limited::No;
    // With windowMs at 1000, a question after 2500 ms falls in window 2.
    const long window = ms / options_.windowMs;
    if (window != window_) {
        // Asked more than the limit while refused: refused through this window as well.
        if (window == window_ + 1 && refusedInWindow_ > options_.refusePerWindow) {
            blockedThrough_ = window;
            ++blocksKeptOn_;
        }
        // Comes after the test above, which still needs the old window's number and refusals.
        window_ = window, inWindow_ = 0, refusedInWindow_ = 0;
    }
    ++inWindow_;
    if (window <= blockedThrough_ || inWindow_ > options_.refusePerWindow) {
        // Marks the current window as blocked, and each further question in it adds to the
        // refusals that may extend the block.
        blockedThrough_ = window;
        ++refusedInWindow_;
        return Limited::Refuse;
    }
    return Limited::No;
}

// Questions over TCP, each after its two-byte length, answered at once in the same form. False
// when the client has closed the connection.
bool PrivateResolver::serveTcp(std::pair<int, std::string> &connection) {
    // connection.second keeps bytes of an unfinished question between calls, because TCP may split
    // a message or join several in one read.
    auto &[fd, buffered] = connection;
    char chunk[4096];
    // Must not block, as the same thread serves UDP and the other connections.
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN))
        return false;
    if (n > 0)
        buffered.append(chunk, size_t(n));
    while (buffered.size() >= 2) {
        // The length is big-endian: bytes 0 and 29 announce a 29-byte question, which is taken
        // once 31 bytes are there.
        const size_t length = (size_t(static_cast<unsigned char>(buffered[0])) << 8) |
                              static_cast<unsigned char>(buffered[1]);
        if (buffered.size() < 2 + length)
            break;
        const std::string query = buffered.substr(2, length);
        buffered.erase(0, 2 + length);
        // The bytes are already out of the buffer, so a message too short for a header is skipped
        // and the next one is read.
        if (query.size() < 12)
            continue;
        ++queries_;
        ++tcpQueries_;
        // Filled by answer() but not used: TCP replies do not wait and do not pass rateLimited().
        int delayMs = 0;
        const std::string reply = answer(query, delayMs);
        // The client gets no reply, but its connection stays open and later questions on it are
        // still read.
        if (reply.empty())
            continue;
        const std::string framed =
            std::string{char(reply.size() >> 8), char(reply.size() & 0xff)} + reply;
        [[maybe_unused]] const ssize_t sent = ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    }
    return true;
}
