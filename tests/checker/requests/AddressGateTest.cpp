#include "AddressGate.h"
#include "CheckerRun.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvaprobe::AddressGate;

namespace {
// A server that answers at a set pace: a listen queue of the given backlog and a few workers,
// each taking a connection, working on it for a while (from fastest to slowest), answering, and
// resting before the next. Opening every connection at once overflows its queue; while every
// worker is busy the kernel still completes connections into the queue, so a quick connect says
// nothing of room.
class PacedServer {
  public:
    struct Pace {
        int backlog = 128;
        int workers = 1;
        std::chrono::milliseconds fastest{0}, slowest{0}; // work on each request
        std::chrono::milliseconds rest{0};                // after each answer
    };
    explicit PacedServer(const Pace &pace) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(fd_, pace.backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        for (int w = 0; w < pace.workers; ++w)
            threads_.emplace_back([this, w, pace] {
                std::mt19937 random(unsigned(w) * 7919u + 1u);
                std::uniform_int_distribution<long> work(pace.fastest.count(), pace.slowest.count());
                while (!stopping_) {
                    pollfd p{fd_, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0)
                        continue;
                    // The listener does not block: another worker may have taken the connection.
                    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (connection < 0)
                        continue;
                    LoopbackServer::Connection c{connection, stopping_};
                    c.readRequest();
                    c.hold(std::chrono::milliseconds(work(random)));
                    c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    ::close(connection);
                    std::this_thread::sleep_for(pace.rest);
                }
            });
    }
    ~PacedServer() {
        stopping_ = true;
        for (std::thread &t : threads_)
            t.join();
        ::close(fd_);
    }
    std::string site(const std::string &path) const {
        return "127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

size_t countOf(const Checked &c, const std::string &verdict) {
    size_t n = 0;
    for (const auto &[site, v] : c.verdicts)
        n += v == verdict;
    return n;
}
} // namespace

TEST(AddressGate, LimitsFollowTheAnswersAndFallOnBadNews) {
    AddressGate gate(0, 3000ms);
    const std::string a = "192.0.2.1:80";
    // A cold address takes a few; each quick answer adds one up to StartLimit.
    EXPECT_EQ(gate.limitOf(a), AddressGate::ColdLimit);
    for (size_t i = 0; i < AddressGate::ColdLimit; ++i)
        EXPECT_TRUE(gate.enter(a));
    EXPECT_FALSE(gate.enter(a)); // full
    gate.giveBack(a);
    EXPECT_TRUE(gate.enter(a));
    // Quick connects alone say nothing of room; answers as fast as the best raise the limit.
    for (int i = 0; i < 200; ++i)
        gate.connected(a, 5ms);
    EXPECT_EQ(gate.limitOf(a), AddressGate::ColdLimit);
    for (size_t i = AddressGate::ColdLimit; i < AddressGate::StartLimit; ++i)
        gate.firstByte(a, 20ms);
    EXPECT_EQ(gate.limitOf(a), AddressGate::StartLimit);
    for (int i = 0; i < 200; ++i)
        gate.firstByte(a, 20ms);
    EXPECT_GT(gate.limitOf(a), AddressGate::StartLimit);
    const size_t high = gate.limitOf(a);
    gate.failed(a); // a reset while others connect: halved
    EXPECT_EQ(gate.limitOf(a), high / 2);
    gate.failed(a); // the same burst of bad news counts once
    EXPECT_EQ(gate.limitOf(a), high / 2);

    // Answers after a warm-up at their best pace: the limit grows while no queue forms, holds while
    // answers are slower than that but leave most of the 3 s time-out, and is cut once a queue has
    // formed and they take more than a third of it. Dynamic pages that vary widely are no queue by
    // themselves.
    struct Case {
        std::vector<std::chrono::milliseconds> best, now; // repeated in turn
        int change; // -1 cut, 0 held, +1 grown
    };
    const Case cases[] = {
        {{400ms}, {420ms}, +1},          // as fast as its best
        {{20ms}, {300ms}, +1},           // slower, but quick beside the time-out
        {{400ms}, {700ms}, 0},           // slower than 1.5 x the best, within a third of the time-out
        {{400ms}, {1600ms}, -1},         // half the time-out
        {{500ms}, {1100ms}, -1},         // a queue (twice its best), beyond a third of the time-out
        {{800ms}, {1600ms}, -1},         // half the time-out, whatever its best
        {{900ms}, {1100ms}, +1},         // as slow as ever: no queue, whatever the time-out
        {{300ms, 1500ms, 900ms, 600ms, 1200ms}, {1500ms, 300ms, 600ms, 1200ms, 900ms}, +1},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(k);
        const std::string address = "192.0.2.10:" + std::to_string(k++);
        for (int i = 0; i < 20; ++i)
            gate.firstByte(address, c.best[size_t(i) % c.best.size()]);
        const size_t warm = gate.limitOf(address);
        for (int i = 0; i < 40; ++i)
            gate.firstByte(address, c.now[size_t(i) % c.now.size()]);
        const size_t after = gate.limitOf(address);
        if (c.change > 0)
            EXPECT_GT(after, warm);
        else if (c.change < 0)
            EXPECT_LT(after, warm);
        else // the smoothed answer time takes a few answers to follow the new pace
            EXPECT_TRUE(after == warm || after == warm + 1) << after << " after " << warm;
    }

    // Nothing ever connected and the first connects failed: a dead address holds nothing back.
    const std::string dead = "192.0.2.2:80";
    for (size_t i = 0; i < AddressGate::ColdLimit; ++i)
        gate.enter(dead);
    EXPECT_FALSE(gate.enter(dead));
    for (size_t i = 0; i < AddressGate::FailuresForDead; ++i)
        gate.failed(dead);
    EXPECT_TRUE(gate.enter(dead));
    // Places held and no first byte: a server that has never answered is silent after
    // SlowConnect; one that has answered before after SilentAfter, or 3 x its slowest recent
    // answer when that is longer. A silent server holds nothing back until it answers again.
    // Places that ended without an answer keep its silence running.
    const std::string silent = "192.0.2.3:80";
    const auto t0 = AddressGate::Clock::now();
    for (size_t i = 0; i < AddressGate::ColdLimit; ++i)
        gate.enter(silent, t0);
    EXPECT_FALSE(gate.enter(silent, t0 + AddressGate::SlowConnect - 1ms));
    for (size_t i = 0; i < AddressGate::ColdLimit; ++i)
        gate.giveBack(silent, false);
    EXPECT_TRUE(gate.enter(silent, t0 + AddressGate::SlowConnect));
    gate.firstByte(silent, 400ms, t0 + 3s); // it answers: held back again
    while (gate.enter(silent, t0 + 3s)) {
    }
    EXPECT_FALSE(gate.enter(silent, t0 + 3s + AddressGate::SilentAfter - 1ms));
    EXPECT_TRUE(gate.enter(silent, t0 + 3s + AddressGate::SilentAfter));
    gate.firstByte(silent, 900ms, t0 + 6s);
    while (gate.enter(silent, t0 + 6s)) {
    }
    EXPECT_FALSE(gate.enter(silent, t0 + 6s + 2700ms - 1ms)); // 3 x 900 ms
    EXPECT_TRUE(gate.enter(silent, t0 + 6s + 2700ms));

    // A connect still not made after AnswerWait where connects take a few milliseconds: its SYN
    // was dropped, and the limit is cut at once. Far servers are not judged so.
    const std::string near = "192.0.2.5:80", far = "192.0.2.6:80";
    EXPECT_FALSE(gate.connectsQuickly(near));
    gate.connected(near, 5ms);
    gate.connected(far, 200ms);
    EXPECT_TRUE(gate.connectsQuickly(near));
    EXPECT_FALSE(gate.connectsQuickly(far));
    const size_t nearLimit = gate.limitOf(near);
    gate.behind(near);
    EXPECT_EQ(gate.limitOf(near), nearLimit / 2);

    // A fixed limit is a hard cap: on dead and silent addresses too.
    AddressGate fixed(2);
    EXPECT_TRUE(fixed.holdsUntilEnd());
    EXPECT_TRUE(fixed.enter(a));
    EXPECT_TRUE(fixed.enter(a));
    EXPECT_FALSE(fixed.enter(a));
    fixed.firstByte(a, 5ms);
    EXPECT_EQ(fixed.limitOf(a), 2u);
    for (size_t i = 0; i < AddressGate::FailuresForDead; ++i)
        fixed.failed(a);
    EXPECT_FALSE(fixed.enter(a, AddressGate::Clock::now() + 1h));
}

// Where answers queue, the slowest of them (the longest wait and the slowest page) must still
// come within the time-out: once they come near it, the queue is shortened, although the answers'
// mean is well within it. Answers that vary as widely but leave room hold their places.
TEST(AddressGate, AQueueIsKeptWithinWhatTheSlowestAnswersLeaveOfTheTimeOut) {
    struct Case {
        const char *what;
        std::vector<std::chrono::milliseconds> answers; // repeated in turn, five a second
        bool cut;
    };
    const Case cases[] = {
        {"the slowest near the time-out", {800ms, 1000ms, 1200ms, 900ms, 2400ms}, true},
        {"the slowest well within it", {500ms, 1500ms, 1000ms, 800ms, 1200ms}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddressGate gate(0, 3000ms);
        const std::string a = "192.0.2.20:80";
        auto at = AddressGate::Clock::now();
        while (gate.enter(a, at)) {
        }
        const size_t before = gate.limitOf(a);
        for (int i = 0; i < 30; ++i) {
            at += 200ms;
            gate.firstByte(a, c.answers[size_t(i) % c.answers.size()], at);
            gate.giveBack(a);
            gate.enter(a, at); // the next in line takes the place, if there is room
        }
        if (c.cut)
            EXPECT_LT(gate.limitOf(a), before);
        else
            EXPECT_GE(gate.limitOf(a), before);
    }
}

TEST(AddressGate, SlowCutsNeverGoBelowTheFloor) {
    AddressGate gate;
    const std::string a = "192.0.2.4:80";
    gate.connected(a, 5ms);
    for (int i = 0; i < 5; ++i) {
        gate.connected(a, AddressGate::SlowConnect);
        std::this_thread::sleep_for(AddressGate::SlowConnect + 10ms);
    }
    EXPECT_EQ(gate.limitOf(a), AddressGate::FloorLimit);
}

// Sites of one modest server are let in a few at a time, so its queue never overflows: all are
// up, although the run lasts longer than one time-out (a site's wait for its turn is not counted).
TEST(AddressGate, AModestServerGetsEverySiteRightAndQueuedSitesKeepTheirTimeOut) {
    // One worker that answers at once and rests 8 ms, behind a queue of 16.
    PacedServer server({16, 1, 0ms, 0ms, 8ms});
    std::vector<std::string> arguments{"check", "-v", "-t", "3s", "--"};
    for (int i = 0; i < 400; ++i)
        arguments.push_back(server.site("/" + std::to_string(i)));
    Checked c = check(arguments);
    std::string why;
    for (const std::string &line : c.lines)
        if (line.rfind("ERROR", 0) == 0 && line.find("Unreachable!") == std::string::npos)
            why += line + "\n";
    EXPECT_EQ(countOf(c, "up"), 400u) << why;
    EXPECT_GT(c.run.elapsed, 3s); // longer than one time-out, and yet nobody timed out
}

// A dead address (refused) and a silent one (takes connections, never answers) hold no site back:
// each list ends within one time-out, and the time a silent server takes to be known as one.
TEST(AddressGate, SilentAndRefusedAddressesEndWithinOneTimeOut) {
    LoopbackServer silent(LoopbackServer::silent());
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "silent" : "refused");
        std::vector<std::string> arguments{"check", "-t", "2s", "--"};
        for (int i = 0; i < 500; ++i)
            arguments.push_back(quiet ? silent.site("/" + std::to_string(i))
                                      : refused + "/" + std::to_string(i));
        Checked c = checkWith("/bin/sh", [&] {
            std::vector<std::string> command{"-c", "ulimit -n 4096; exec \"$@\"", "sh", Probe};
            command.insert(command.end(), arguments.begin(), arguments.end());
            return command;
        }());
        EXPECT_EQ(countOf(c, "down"), 500u);
        EXPECT_LT(c.run.elapsed, 5s);
    }
}

// A small worker pool behind a short listen queue: sites are let in as fast as the pool answers
// them, not as fast as it connects, so none waits out its time-out in the server's queue.
TEST(AddressGate, ASlowWorkerPoolGetsEverySiteRight) {
    PacedServer pool({16, 8, 500ms, 1000ms, 0ms});
    std::vector<std::string> arguments{"check", "-v", "-t", "3s", "--"};
    for (int i = 0; i < 160; ++i)
        arguments.push_back(pool.site("/" + std::to_string(i)));
    Checked c = check(arguments);
    std::string why;
    for (const std::string &line : c.lines)
        if (line.rfind("ERROR", 0) == 0 && line.find("Unreachable!") == std::string::npos)
            why += line + "\n";
    EXPECT_EQ(countOf(c, "up"), 160u) << why;
}

// A live server that stops answering: its first 30 sites are up, and the rest, once it is known
// to be silent, are held back no more than a dead server's.
TEST(AddressGate, AServerThatFallsSilentHoldsNothingBackOnceKnown) {
    std::atomic<int> served{0};
    LoopbackServer server([&served](LoopbackServer::Connection &c) {
        c.readRequest();
        if (++served <= 30)
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        else
            c.hold(60s);
    });
    std::vector<std::string> arguments{"check", "-t", "2s", "--"};
    for (int i = 0; i < 300; ++i)
        arguments.push_back(server.site("/" + std::to_string(i)));
    Checked c = checkWith("/bin/sh", [&] {
        std::vector<std::string> command{"-c", "ulimit -n 4096; exec \"$@\"", "sh", Probe};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }());
    EXPECT_EQ(countOf(c, "up"), 30u); // the first 30 requests it took
    EXPECT_LT(c.run.elapsed, 2 * 2s + 5s);
}

// Connections to a server on this address: no other test's server stands on it, so no other
// program's connections ever count with the checker's (a server before ours may have had the
// same port on another address).
const std::string WatchedAddress = "127.0.0.77";

// The connections to WatchedAddress:port now, as the kernel lists them: being made, standing, or
// closed by the server and not yet by the checker. Each as "local-port state", so that a failure
// shows what stood.
//
// Asked of the kernel's socket table in one go (sock_diag, those three states only): read from
// /proc/net/tcp a page at a time, a busy machine may stop the reader between pages, and then a
// connection closed since the first page and one opened before the last both show, although they
// never stood together.
std::vector<std::string> connectionsTo(int port) {
    std::vector<std::string> standing;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return standing;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = (1u << 1) | (1u << 2) | (1u << 8); // established, SYN sent, close wait
    in_addr watched{};
    ::inet_pton(AF_INET, WatchedAddress.c_str(), &watched);
    if (::send(fd, &ask, sizeof ask, 0) == ssize_t(sizeof ask)) {
        alignas(nlmsghdr) static thread_local char buffer[1 << 16];
        for (bool more = true; more;) {
            int got = int(::recv(fd, buffer, sizeof buffer, 0));
            if (got <= 0)
                break;
            for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, got);
                 h = NLMSG_NEXT(h, got)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    more = false;
                    break;
                }
                const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                if (ntohs(socket->id.idiag_dport) == port &&
                    socket->id.idiag_dst[0] == watched.s_addr)
                    standing.push_back(std::to_string(ntohs(socket->id.idiag_sport)) + " " +
                                       std::to_string(socket->idiag_state));
            }
        }
    }
    ::close(fd);
    return standing;
}

// --per-address N is a hard cap: never more than N connections open at once to one address, on a
// server that answers slowly and on one that never answers.
TEST(AddressGate, AFixedLimitIsAHardCapOnEveryAddress) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "slow" : "silent");
        LoopbackServer server([&](LoopbackServer::Connection &c) {
            c.readRequest();
            // Each answer takes a while, so that the watcher sees the connections stand.
            c.hold(answers ? 40ms : 30s);
            if (answers)
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }, WatchedAddress);
        std::atomic<bool> done{false};
        std::vector<std::string> most; // the most that stood at once, read after the join
        std::thread watcher([&] {
            while (!done) {
                std::vector<std::string> now = connectionsTo(server.port());
                if (now.size() > most.size())
                    most = std::move(now);
                std::this_thread::sleep_for(1ms);
            }
        });
        std::vector<std::string> arguments{"check", "--per-address", "2", "-t", "1s", "--"};
        for (int i = 0; i < (answers ? 60 : 10); ++i)
            arguments.push_back(server.site("/" + std::to_string(i)));
        Checked c = check(arguments);
        done = true;
        watcher.join();
        EXPECT_EQ(countOf(c, answers ? "up" : "down"), answers ? 60u : 10u);
        std::string seen;
        for (const std::string &connection : most)
            seen += connection + "; ";
        EXPECT_LE(most.size(), 2u) << seen;
        EXPECT_GE(most.size(), 1u);
    }
}
