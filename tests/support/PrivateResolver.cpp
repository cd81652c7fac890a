#include "PrivateResolver.h"

#include <arpa/inet.h>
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
    size_t at = 12;
    while (at < query.size()) {
        const size_t length = static_cast<unsigned char>(query[at]);
        if (length == 0) {
            end = at + 1;
            return name;
        }
        if (length > 63 || at + 1 + length > query.size())
            return {};
        if (!name.empty())
            name += '.';
        name.append(query, at + 1, length);
        at += 1 + length;
    }
    return {};
}

bool endsWith(const std::string &name, const std::string &suffix) {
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
        a.sin_port = htons(53);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            fd_ = fd;
            // Room for every question of a burst: what it drops, it drops on purpose.
            const int room = 16 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room);
            char pattern[] = "/tmp/orva-resolver-XXXXXX";
            dir_ = ::mkdtemp(pattern);
            resolvConf_ = dir_ + "/resolv.conf";
            std::ofstream(resolvConf_) << "nameserver " << address
                                       << "\noptions timeout:" << options_.timeoutSeconds
                                       << " attempts:1\n";
        } else {
            ::close(fd);
        }
    }
    if (fd_ < 0)
        throw std::runtime_error("no loopback address for a name server");
    thread_ = std::thread([this] { serve(); });
}

PrivateResolver::~PrivateResolver() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
    std::filesystem::remove_all(dir_);
}

bool PrivateResolver::available() {
    return ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 &&
           std::system("/usr/bin/unshare -m true 2>/dev/null") == 0;
}

std::vector<std::string> PrivateResolver::wrap(const std::string &program,
                                               const std::vector<std::string> &arguments) const {
    std::vector<std::string> command{
        "-m", "/bin/sh", "-c",
        "mount --bind \"$0\" /etc/resolv.conf && shift && exec \"$@\"", resolvConf_, "--",
        program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command; // to run as /usr/bin/unshare
}

std::string PrivateResolver::answer(const std::string &query, int &delayMs) {
    delayMs = 0;
    size_t end = 0;
    const std::string name = questionName(query, end);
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
    if (rule == "stuck")
        return {};
    if (rule.rfind("dropfirst:", 0) == 0 || rule.rfind("droptwice:", 0) == 0) {
        const int drops = rule[4] == 'f' ? 1 : 2;
        rule = rule.substr(10);
        if (++asked_[{name, type}] <= drops) {
            ++dropped_;
            return {};
        }
    }
    if (rule.rfind("delay:", 0) == 0) { // "delay:MS:RULE"
        const size_t colon = rule.find(':', 6);
        delayMs = std::atoi(rule.substr(6, colon - 6).c_str());
        rule = rule.substr(colon + 1);
    }
    std::string reply = query.substr(0, end + 4);
    reply[2] = char(0x81); // a response, recursion desired
    const bool found = rule != "nx" && rule != "servfail";
    // Recursion available; no error, no such name, or the server failed.
    reply[3] = char(found ? 0x80 : rule == "nx" ? 0x83 : 0x82);
    // The addresses of the asked family, in the order the rule gives them.
    std::vector<std::string> records;
    for (size_t from = 0; found && from <= rule.size();) {
        const size_t comma = std::min(rule.find(',', from), rule.size());
        const std::string one = rule.substr(from, comma - from);
        from = comma + 1;
        char bytes[16];
        if (type == 1 && inet_pton(AF_INET, one.c_str(), bytes) == 1)
            records.push_back(std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12) +
                              std::string(bytes, 4));
        else if (type == 28 && inet_pton(AF_INET6, one.c_str(), bytes) == 1)
            records.push_back(std::string("\xc0\x0c\x00\x1c\x00\x01\x00\x00\x00\x3c\x00\x10", 12) +
                              std::string(bytes, 16));
    }
    reply[4] = 0, reply[5] = 1; // one question
    reply[6] = 0, reply[7] = char(records.size());
    for (int i = 8; i < 12; ++i)
        reply[i] = 0;
    for (const std::string &record : records)
        reply += record;
    return reply;
}

void PrivateResolver::serve() {
    struct Later {
        std::chrono::steady_clock::time_point due;
        std::string reply;
        sockaddr_storage to;
        socklen_t length;
    };
    std::vector<Later> later;
    char buffer[1500];
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = later.begin(); it != later.end();) {
            if (it->due <= now) {
                ::sendto(fd_, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<sockaddr *>(&it->to), it->length);
                it = later.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, later.empty() ? 50 : 5) <= 0)
            continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 12)
            continue;
        ++queries_;
        int delayMs = 0;
        const std::string reply = answer(std::string(buffer, size_t(n)), delayMs);
        if (!reply.empty() && delayMs > 0 && options_.holdAtMost && later.size() >= options_.holdAtMost)
            ++dropped_;
        else if (!reply.empty() && delayMs > 0) {
            later.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                             reply, from, length});
            mostHeld_ = std::max<size_t>(mostHeld_, later.size());
        }
        else if (!reply.empty())
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
    }
}
