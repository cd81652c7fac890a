#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP server on a loopback address for tests. Every connection is answered by
// the handler in a thread of its own; all threads end when the server is destroyed.
class LoopbackServer {
  public:
    struct Connection {
        int fd;
        const std::atomic<bool> &stopping;
        // Reads the request head (up to the blank line), bounded in time.
        std::string readRequest();
        void send(const std::string &bytes);
        // Waits until the server stops or the time has passed.
        void hold(std::chrono::milliseconds time);
    };
    using Handler = std::function<void(Connection &)>;

    explicit LoopbackServer(Handler handler, const std::string &address = "127.0.0.1");
    ~LoopbackServer();

    int port() const { return port_; }
    // "127.0.0.1:PORT" or "[::1]:PORT", plus path.
    std::string site(const std::string &path = "") const;

    // Ready-made handlers.
    static Handler status(int code, const std::string &body = "hello");
    static Handler redirect(const std::string &location);
    static Handler silent();
    static Handler stallingBody();
    static Handler delayed(std::chrono::milliseconds delay);

  private:
    void acceptLoop();

    Handler handler_;
    std::string address_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
