#pragma once
#include "LoopbackServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// What a site of the test server does, by its path: "up", "down" (the connection closes
// unanswered), "parked" (a page that the tests' sign marks), "moved" (a redirect), "late" (an
// answer after a second) or "slow" (an answer after a long while).
class SiteServer {
  public:
    SiteServer();
    void set(const std::map<std::string, std::string> &kinds);
    std::string site(const std::string &name) const { return server_.site("/" + name); }
    std::vector<std::string> sites(const std::vector<std::string> &names) const;

  private:
    std::string behaviour(const std::string &path);
    std::mutex lock_;
    std::map<std::string, std::string> kinds_;
    LoopbackServer server_;
};
