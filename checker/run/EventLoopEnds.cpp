#include "EventLoop.h"
#include "RunRecorder.h"

#include "Request.h"
#include "SiteAddress.h"
#include "SiteMark.h"

namespace orvaprobe {

using std::chrono::milliseconds;

void EventLoop::collect() {
    settleRaces();
    tellFirstBytes();
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Transfer *raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> transfer(raw);
        done(*transfer, easy, result);
        curl_multi_remove_handle(multi_, easy);
        idle_.push_back(easy);
    }
}

void EventLoop::done(Transfer &transfer, CURL *easy, CURLcode result) {
    if (state_[transfer.site].rival && !settleRace(transfer)) {
        endQuietly(transfer, result, false); // it lost; the other attempt goes on
        return wantRival(transfer.site);      // beside one on the name's next address
    }
    budget_.transferEnded(transfer.cost);
    if (transfer.young)
        --young_;
    tellConnect(gate_, transfer, result, true, clock_.now());
    // A connection that stood and ended without a first byte keeps its address's silence running.
    if (transfer.holdsPlace)
        gate_.giveBack(transfer.address, transfer.answered || !transfer.connected);
    const size_t i = transfer.site;
    SiteState &site = state_[i];
    site.transfer = nullptr;
    site.stopClock(clock_.now());
    if (transfer.outOfDescriptors && result != CURLE_OK) {
        // Our own limit, not the site's: it goes again, first, when something else ends and
        // frees a descriptor; with nothing else under way, nothing will.
        budget_.outOfDescriptors();
        if (budget_.idle())
            return fail(i, Failure::Internal,
                        "No descriptor for the connection (Too many open files): raise the "
                        "limit with ulimit -n");
        site.phase = SiteState::Ready;
        ready_.push_front(i);
        return;
    }
    budget_.transferWentWell();
    // Refused (or reset) before it connected: the name's next address, at once.
    if (result == CURLE_COULDNT_CONNECT && !transfer.connected && ourLookup(site.target->host) &&
        !untriedAddresses(site).empty()) {
        site.phase = SiteState::Ready;
        ready_.push_front(i);
        return;
    }
    const std::string text(sites_[i]);
    RequestEnd end = endOfRequest(transfer, easy, result, site, text, proxied_);
    noteMarks(transfer, end.redirectTo);
    if (end.redirectTo.empty()) {
        markOutcome(i, end.outcome);
        return finish(i, end.outcome);
    }
    if (const auto stopped = followRedirect(site, end.redirectTo, easy, text))
        return finish(i, *stopped);
    route(i);
}

void EventLoop::fail(size_t i, Failure failure, const std::string &error) {
    Outcome outcome;
    outcome.site = std::string(sites_[i]);
    outcome.failure = failure;
    outcome.error = error;
    if (state_[i].begun)
        outcome.totalMs = msOf(state_[i].spent);
    outcome.waitMs = msOf(state_[i].waited);
    finish(i, outcome);
}

void EventLoop::finish(size_t i, const Outcome &outcome) {
    SiteState &site = state_[i];
    if (site.phase == SiteState::Done)
        return;
    site.phase = SiteState::Done;
    site.target.reset();
    site.marks.reset();
    --remaining_;
    // With a history, the report line waits for what the history says of the site.
    const bool report = settings_.reportFd >= 0 && !settings_.history;
    writer_.write(resultLines(outcome, settings_.verbose, settings_.colour),
                  report ? reportLine(outcome) : std::string());
    if (settings_.history)
        settings_.history->record(outcome);
}

// What a request's answer showed joins what the site's way showed before. A redirect's own
// answer tells nothing of the site's origin or of a check in its way: only its signs of parking
// and placeholders count, and where it leads.
void EventLoop::noteMarks(Transfer &transfer, const std::string &redirectTo) {
    if (!settings_.marks)
        return;
    SiteState &site = state_[transfer.site];
    std::unique_ptr<MarkFindings> found = transfer.scan.finish();
    if (!redirectTo.empty()) {
        if (found)
            settings_.marks->forgetAtRedirect(*found);
        MarkFindings led;
        settings_.marks->onRedirect(site.target->host, redirectTo, led);
        if (!led.empty()) {
            if (!found)
                found = std::make_unique<MarkFindings>();
            found->addFrom(led);
        }
    }
    if (!found || found->empty())
        return;
    if (!site.marks)
        site.marks = std::move(found);
    else
        site.marks->addFrom(*found);
}

void EventLoop::markOutcome(size_t i, Outcome &outcome) {
    if (!settings_.marks || !outcome.up)
        return;
    const SiteState &site = state_[i];
    // After a redirect the request's own name is the last hop's.
    const std::string siteHost = site.redirects == 0 && site.target ? site.target->host
                                                                     : parseSite(outcome.site).host;
    const SiteMark mark =
        markOf(*settings_.marks, site.marks.get(), outcome.status, siteHost, outcome.finalUrl);
    outcome.mark = mark.kind;
    outcome.markReason = mark.reason;
}

// Every site without its line yet gets one: the loop itself failed.
void EventLoop::failRest() {
    for (size_t i = 0; i < sites_.size(); ++i)
        fail(i, Failure::Internal, "orvaprobe failed: " + broken_);
}

} // namespace orvaprobe
