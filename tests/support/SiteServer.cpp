/*
 * Serves canned HTTP answers over a loopback server, choosing each by looking up the request path
 * in a map that tests replace through set(). The mutex guards that map, since handlers read it
 * while a test may change it. The server is the last member, so it is built after the mutex and
 * map its handler uses and destroyed before them.
 */
#include "SiteServer.h"

#include <chrono>

using namespace std::chrono_literals;

SiteServer::SiteServer()
    : server_([this](LoopbackServer::Connection &c) {
          const std::string head = c.readRequest();
          // For "GET /foo HTTP/1.1" start is 4 and the next space is at 8, so path is "/foo".
          const size_t start = head.find(' ') + 1;
          const std::string path = head.substr(start, head.find(' ', start) - start);
          const std::string kind = behaviour(path);
          auto answer = [&](const std::string &status, const std::string &extra,
                            const std::string &body) {
              c.send("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n" + extra + "\r\n" + body);
          };
          if (kind == "slow")
              c.hold(20s);
          if (kind == "late")
              c.hold(1s);
          // "/landed" is matched by path, so the redirect target answers without an entry in the
          // map.
          if (kind == "up" || kind == "slow" || kind == "late" || path == "/landed")
              answer("200 OK", "", "a real site");
          else if (kind == "parked")
              answer("200 OK", "", "xyzzy parked page");
          else if (kind == "moved")
              answer("302 Found", "Location: /landed\r\n", "");
      }) {}

void SiteServer::set(const std::map<std::string, std::string> &kinds) {
    std::lock_guard guard(lock_);
    kinds_ = kinds;
}

std::vector<std::string> SiteServer::sites(const std::vector<std::string> &names) const {
    std::vector<std::string> out;
    for (const std::string &name : names)
        out.push_back(site(name));
    return out;
}

std::string SiteServer::behaviour(const std::string &path) {
    std::lock_guard guard(lock_);
    const auto found = kinds_.find(path.substr(1));
    return found == kinds_.end() ? "down" : found->second;
}
