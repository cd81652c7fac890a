#include "AddressGate.h"
#include "CheckerRun.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using orvaprobe::AddressGate;

namespace {
// A modest server: a small listen backlog and one loop that takes a connection, answers it and
// rests a while before the next. Opening every connection at once overflows its queue.
class ModestServer {
  public:
    ModestServer(int backlog, std::chrono::milliseconds rest) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, rest] {
            while (!stopping_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                LoopbackServer::Connection c{connection, stopping_};
                c.readRequest();
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                ::close(connection);
                std::this_thread::sleep_for(rest);
            }
        });
    }
    ~ModestServer() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string site(const std::string &path) const {
        return "127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

size_t countOf(const Checked &c, const std::string &verdict) {
    size_t n = 0;
    for (const auto &[site, v] : c.verdicts)
        n += v == verdict;
    return n;
}
} // namespace

TEST(AddressGate, LimitsRiseWithQuickConnectsAndFallOnBadNews) {
    AddressGate gate;
    const std::string a = "192.0.2.1:80";
    EXPECT_EQ(gate.limitOf(a), AddressGate::StartLimit);
    for (size_t i = 0; i < AddressGate::StartLimit; ++i)
        EXPECT_TRUE(gate.enter(a));
    EXPECT_FALSE(gate.enter(a)); // full
    gate.giveBack(a);
    EXPECT_TRUE(gate.enter(a));
    for (int i = 0; i < 200; ++i)
        gate.connected(a, 5ms);
    EXPECT_GT(gate.limitOf(a), AddressGate::StartLimit);
    const size_t high = gate.limitOf(a);
    gate.failed(a); // a reset while others connect: halved
    EXPECT_EQ(gate.limitOf(a), high / 2);
    gate.failed(a); // the same burst of bad news counts once
    EXPECT_EQ(gate.limitOf(a), high / 2);

    // Nothing ever connected and the first connects failed: a dead address holds nothing back.
    const std::string dead = "192.0.2.2:80";
    for (size_t i = 0; i < AddressGate::StartLimit; ++i)
        gate.enter(dead);
    EXPECT_FALSE(gate.enter(dead));
    for (size_t i = 0; i < AddressGate::FailuresForDead; ++i)
        gate.failed(dead);
    EXPECT_TRUE(gate.enter(dead));
    // A server that takes connections and never answers on any holds nothing back either,
    // until it answers.
    const std::string silent = "192.0.2.3:80";
    for (size_t i = 0; i < AddressGate::StartLimit; ++i)
        gate.enter(silent);
    for (size_t i = 0; i < AddressGate::FailuresForDead; ++i)
        gate.unanswered(silent);
    EXPECT_TRUE(gate.enter(silent));
    gate.answered(silent);
    EXPECT_FALSE(gate.enter(silent));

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

    AddressGate fixed(2);
    EXPECT_TRUE(fixed.enter(a));
    EXPECT_TRUE(fixed.enter(a));
    EXPECT_FALSE(fixed.enter(a));
    fixed.connected(a, 5ms);
    EXPECT_EQ(fixed.limitOf(a), 2u);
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
    ModestServer server(16, 8ms);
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
// each list ends within one time-out, and the second a silent server takes to be known as one.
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
