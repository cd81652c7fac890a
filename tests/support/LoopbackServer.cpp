/*
 * Serves scripted HTTP answers to tests from real sockets. The constructor binds and listens
 * before it starts the accepting thread, so a client can connect as soon as the object exists.
 * acceptLoop gives each connection a worker thread, which runs the handler and then closes the
 * socket. The waits in acceptLoop, readRequest and hold are cut into short steps that look at the
 * shared stopping flag, which lets the destructor join the threads without sitting out a long
 * hold.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
std::string response(int code, const std::string &body, const std::string &extra = "") {
    // Content-Length is the body's size in bytes, and extra has to bring its own line end: the
    // "\r\n" after it is the blank line that closes the head.
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}
} // namespace

std::string LoopbackServer::Connection::readRequest() {
    std::string head;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && !stopping &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Wakes after 50 ms at the latest, so that a silent client does not hide the deadline or
        // the stop flag.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The client closed or the read failed: the caller gets whatever came so far, possibly
        // nothing.
        if (n <= 0)
            break;
        head.append(buffer, size_t(n));
    }
    return head;
}

void LoopbackServer::Connection::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
        // that has gone into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void LoopbackServer::Connection::hold(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

LoopbackServer::LoopbackServer(Handler handler, const std::string &address)
    : handler_(std::move(handler)), address_(address) {
    const bool v6 = address.find(':') != std::string::npos;
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed storage leaves the port at 0, which asks the kernel for a free one; getsockname
    // reads back which it chose.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        ::listen(listenFd_, 128) != 0)
        throw std::runtime_error("cannot listen on " + address);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&storage), &length);
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    // Started last, because the thread uses the socket and the other members at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    // The acceptor goes first: once it has ended, no worker can be added while the loop below
    // joins them.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto &worker : workers_)
        worker.join();
    ::close(listenFd_);
}

std::string LoopbackServer::site(const std::string &path) const {
    const bool v6 = address_.find(':') != std::string::npos;
    // The brackets keep an IPv6 address apart from the port: "::1" with port 8080 and path "/a"
    // gives "[::1]:8080/a".
    return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_) + path;
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The time-out bounds how long the destructor waits for this loop.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            Connection connection{fd, stopping_};
            handler_(connection);
            ::close(fd);
        });
    }
}

LoopbackServer::Handler LoopbackServer::status(int code, const std::string &body) {
    return [code, body](Connection &c) {
        // The request is read even though the answer does not depend on it: closing a socket with
        // unread data can reset the connection and lose the reply.
        c.readRequest();
        c.send(response(code, body));
    };
}

LoopbackServer::Handler LoopbackServer::redirect(const std::string &location) {
    return [location](Connection &c) {
        c.readRequest();
        c.send(response(302, "", "Location: " + location + "\r\n"));
    };
}

LoopbackServer::Handler LoopbackServer::silent() {
    return [](Connection &c) {
        c.readRequest();
        // Ends sooner when the server stops or a test is done with it, so 60 seconds is an upper
        // bound.
        c.hold(std::chrono::seconds(60));
    };
}

LoopbackServer::Handler LoopbackServer::stallingBody() {
    return [](Connection &c) {
        c.readRequest();
        // Promises 100000 bytes and sends 12, so the client has a good status but waits for a body
        // that does not come.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial body");
        c.hold(std::chrono::seconds(60));
    };
}

LoopbackServer::Handler LoopbackServer::delayed(std::chrono::milliseconds delay) {
    return [delay](Connection &c) {
        c.readRequest();
        c.hold(delay);
        c.send(response(200, "late"));
    };
}

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here as well, so the kernel picks one that is free.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), length);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    const int port = ntohs(a.sin_port);
    ::close(fd); // bound but never listening: the port refuses until someone takes it
    return port;
}
