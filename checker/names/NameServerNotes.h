#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvaprobe {

// What a run met at its name servers that the user should know: refusals (a forwarder's room, a
// rate limit, or no service at all), failures by the hundred, and how long the run waited on a
// server that refused everything for a while. Told once: a line when a wait begins, so that a
// slow run says why while it is slow, and the whole at the end. Shared by every event loop. The
// lines begin "Note: " and never hold the word that marks a result line.
class NameServerNotes {
  public:
    using Clock = std::chrono::steady_clock;
    using Tell = std::function<void(const std::string &line)>;

    void setTell(Tell tell);
    void answered();
    void refused(const std::string &server);
    void failed(const std::string &server);
    // The server refuses every question for now: the run waits on it (told at once, once).
    void waitBegan(const std::string &server);
    void waited(const std::string &server, Clock::duration length);
    // Names failed because the server has only ever refused.
    void refusesAll(const std::string &server);
    // The notes, one line each, for the end of the run.
    std::vector<std::string> lines() const;

    static std::string spoken(Clock::duration length); // "45 s", "2 min 10 s"

  private:
    struct Server {
        size_t refused = 0, failed = 0;
        bool waitedOn = false, refusesAll = false;
        Clock::duration waited{};
    };
    mutable std::mutex lock_;
    Tell tell_;
    size_t answered_ = 0;
    bool toldWait_ = false;
    std::map<std::string, Server> servers_;
};

} // namespace orvaprobe
