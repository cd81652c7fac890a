#include "Resolver.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace orvaprobe {
namespace {
std::atomic<int> lookupsRunning{0};
}

struct Resolver::Shared {
    int eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex lock;
    std::vector<Answer> answers;
    ~Shared() {
        if (eventFd >= 0)
            ::close(eventFd);
    }
};

namespace {
struct Job {
    std::shared_ptr<Resolver::Shared> shared;
    std::string host;
};

std::string numeric(const sockaddr *address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text,
                  sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text,
              sizeof text);
    return std::string("[") + text + "]";
}
} // namespace

// getaddrinfo touches a good deal of stack (a whole DNS packet of buffer), and the C library keeps
// the stacks of ended threads for new ones: thousands of lookups would keep that memory
// resident. What the thread touched below where it stands now is handed back before it ends.
static void releaseStackBelowHere() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void *low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    const long page = sysconf(_SC_PAGESIZE);
    char marker = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(low) + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = ((here - 4 * page) & ~uintptr_t(page - 1));
    if (low && end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
}

// The thread's whole life: one getaddrinfo, its answer queued, the loop woken.
static void *lookUpThread(void *raw) {
    std::unique_ptr<Job> job(static_cast<Job *>(raw));
    Resolver::Answer answer;
    answer.host = job->host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    answer.error = getaddrinfo(job->host.c_str(), nullptr, &hints, &found);
    if (answer.error == EAI_SYSTEM)
        answer.sysError = errno;
    for (addrinfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
            std::string text = numeric(a->ai_addr);
            bool seen = false;
            for (const auto &known : answer.addresses)
                seen = seen || known == text;
            if (!seen)
                answer.addresses.push_back(std::move(text));
        }
    if (found)
        freeaddrinfo(found);
    if (answer.error == 0 && answer.addresses.empty())
        answer.error = EAI_NODATA;
    {
        std::lock_guard guard(job->shared->lock);
        job->shared->answers.push_back(std::move(answer));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(job->shared->eventFd, &one, sizeof one);
    job.reset();
    releaseStackBelowHere();
    --lookupsRunning;
    return nullptr;
}

Resolver::Resolver() : shared_(std::make_shared<Shared>()) {}
Resolver::~Resolver() = default;

bool Resolver::ok() const { return shared_->eventFd >= 0; }
int Resolver::descriptor() const { return shared_->eventFd; }

bool Resolver::lookUp(const std::string &host) {
    auto job = std::make_unique<Job>(Job{shared_, host});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ++lookupsRunning;
    const int rc = pthread_create(&thread, &attributes, &lookUpThread, job.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        --lookupsRunning;
        return false;
    }
    job.release(); // the thread owns it now
    return true;
}

std::vector<Resolver::Answer> Resolver::take() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(shared_->eventFd, &count, sizeof count);
    std::lock_guard guard(shared_->lock);
    return std::exchange(shared_->answers, {});
}

int Resolver::running() { return lookupsRunning.load(); }

bool isNoSuchName(const Resolver::Answer &answer) {
    return answer.error == EAI_NONAME || answer.error == EAI_NODATA;
}

std::string lookupErrorText(const Resolver::Answer &answer) {
    std::string reason = answer.error == EAI_SYSTEM ? std::strerror(answer.sysError)
                         : answer.error == EAI_NODATA ? "No address associated with hostname"
                                                       : gai_strerror(answer.error);
    return "Could not resolve host: " + answer.host + " (" + reason + ")";
}

} // namespace orvaprobe
