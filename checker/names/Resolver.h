#pragma once
#include <memory>
#include <string>
#include <vector>

namespace orvaprobe {

// Name lookups off the event loop, one short-lived thread each, answered through a descriptor
// the loop polls. A lookup that never returns holds only its own thread: the loop, and the
// process's exit, never wait for it.
class Resolver {
  public:
    struct Answer {
        std::string host;
        int error = 0;     // 0, or getaddrinfo's error code
        int sysError = 0;  // errno, when error is EAI_SYSTEM
        std::vector<std::string> addresses; // numeric, IPv6 in brackets
    };

    Resolver();
    ~Resolver();
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;

    bool ok() const;
    int descriptor() const; // readable when answers are waiting
    // False when no thread could be started; the lookup may be tried again later.
    bool lookUp(const std::string &host);
    std::vector<Answer> take();

    // Lookups of this process still running, in any resolver.
    static int running();

    struct Shared; // what the lookup threads and the loop both hold

  private:
    std::shared_ptr<Shared> shared_;
};

// The error text libcurl gives for a failed lookup, with the resolver's reason.
std::string lookupErrorText(const Resolver::Answer &answer);
// A name that does not exist, as opposed to a lookup that could not be done.
bool isNoSuchName(const Resolver::Answer &answer);

} // namespace orvaprobe
