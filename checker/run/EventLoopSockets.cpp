#include "EventLoop.h"

#include "Request.h"

#include <cerrno>
#include <sys/epoll.h>

namespace orvaprobe {

using std::chrono::milliseconds;

int EventLoop::onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *known) {
    auto *loop = static_cast<EventLoop *>(self);
    // While it connects, libcurl waits to write; it waits to read only on a connection that
    // stands. libcurl's own connect time includes the TLS handshake, so it cannot tell.
    if (what & CURL_POLL_IN) {
        Transfer *transfer = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) == CURLE_OK && transfer &&
            transfer->owns(socket) && !transfer->connected) {
            transfer->connected = true;
            transfer->connectedAt = loop->clock_.now();
            SiteState &site = loop->state_[transfer->site];
            if (site.rival)
                loop->connectedNow_.push_back(transfer->site);
            // Over plain HTTP a connection that stands has sent its request: what is left is the
            // server's wait, which costs the loop nothing, so it is young no longer (over HTTPS
            // the handshake has only begun).
            if (transfer->young && site.target && site.target->url.rfind("http:", 0) == 0) {
                transfer->young = false;
                --loop->young_;
            }
        }
    }
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->epoll_, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what & CURL_POLL_IN)
        event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT)
        event.events |= EPOLLOUT;
    if (known) {
        epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, socket, &event);
    } else if (epoll_ctl(loop->epoll_, EPOLL_CTL_ADD, socket, &event) == 0 ||
               (errno == EEXIST && epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, socket, &event) == 0)) {
        curl_multi_assign(loop->multi_, socket, loop); // registered from now on
    }
    return 0;
}

int EventLoop::onTimer(CURLM *, long timeoutMs, void *self) {
    auto *loop = static_cast<EventLoop *>(self);
    loop->timerSet_ = timeoutMs >= 0;
    if (loop->timerSet_)
        loop->timerDeadline_ = Clock::now() + milliseconds(timeoutMs);
    return 0;
}

int EventLoop::waitMs() const {
    const auto now = clock_.now();
    auto next = now + milliseconds(1000);
    if (timerSet_)
        next = std::min(next, clock_.fromWall(timerDeadline_));
    next = std::min(next, names_.nextDeadline());
    next = std::min(next, clock_.fromWall(names_.resolverDue()));
    if (!deadlines_.empty())
        next = std::min(next, deadlines_.top().due);
    if (!answerWatch_.empty())
        next = std::min(next, answerWatch_.front().due);
    if (!connectWatch_.empty())
        next = std::min(next, connectWatch_.front().due);
    if (!rivalWatch_.empty())
        next = std::min(next, rivalWatch_.front().due);
    // Places that other event loops give back, at servers or at the resolver, are looked for soon.
    if (!waiting_.empty() || names_.hasQueued())
        next = std::min(next, now + milliseconds(20));
    // Starts held back for load are looked at again soon.
    if (pacing_.lagging() && (!ready_.empty() || names_.hasQueued()))
        next = std::min(next, now + milliseconds(10));
    // Rounded up: a deadline less than a millisecond away would otherwise be waited for with no
    // wait at all, turn after turn, a core spent on turns that find nothing to do.
    const long long left = std::chrono::ceil<milliseconds>(next - now).count();
    return int(std::clamp<long long>(left, 0, 1000));
}

bool EventLoop::timerDue() {
    if (!timerSet_ || Clock::now() < timerDeadline_)
        return false;
    timerSet_ = false;
    return true;
}

} // namespace orvaprobe
