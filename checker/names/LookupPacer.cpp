#include "LookupPacer.h"

#include <algorithm>
#include <utility>

namespace orvaprobe {

namespace {
using std::chrono::milliseconds;
// Answers this much slower than their best pace, and slow in themselves, are a queue at the
// resolver rather than slow names (the median leaves the few slow authorities out).
constexpr int SlowFactor = 4;
constexpr auto SlowAnswer = milliseconds(250);
// Answers over which how many the resolver held is reckoned.
constexpr auto HeldWindow = milliseconds(1000);
// Lost lookups further apart than this are not of one burst.
constexpr auto BurstSpread = milliseconds(1000);
constexpr size_t MostLost = 1024;
// Answers over which the rate a resolver answers at is reckoned.
constexpr auto RateWindow = std::chrono::seconds(4);
// A refused lookup's place stays taken this long (its name is asked again after it).
constexpr auto RefusalHold = milliseconds(250);
// Starts at the rate set may come this close together after a pause.
constexpr auto RateBurst = milliseconds(100);
// A full forwarder answers the lookups it holds, even slow names, closer together than these: a
// refusal this long after the last answer cuts the room to the floor, and several of them, the
// last this long after it, are a rate limit's.
constexpr auto QuietForRate = milliseconds(50);
constexpr auto RateRefusalSpread = milliseconds(100);

size_t belowFull(size_t atOnce) { return std::max(LookupPacer::Floor, (atOnce - 1) * 9 / 10); }
} // namespace

LookupPacer::LookupPacer(size_t ceiling, NameServerNotes &notes, std::string server)
    : ceiling_(std::max(Floor, ceiling)), limit_(std::min(Start, ceiling_)), notes_(notes),
      server_(std::move(server)) {}

bool LookupPacer::tryStart(Ticket &ticket) {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    if (!mayStart(ticket, now))
        return false;
    ++inFlight_;
    ticket.start = now;
    ticket.atOnce = inFlight_;
    return true;
}

// While the resolver refuses everything, one lookup at a time, ProbeEvery apart; else within the
// room and, after such a wait, at the rate set.
bool LookupPacer::mayStart(Ticket &ticket, Clock::time_point now) {
    ticket.probe = false;
    while (!refusedPlaces_.empty() && refusedPlaces_.front() <= now) {
        refusedPlaces_.pop_front();
        --inFlight_;
    }
    if (waiting()) {
        if (probeOut_ || now < nextProbe_)
            return false;
        probeOut_ = true;
        nextProbe_ = now + ProbeEvery;
        ticket.probe = true;
        return true;
    }
    if (inFlight_ >= limit_)
        return false;
    if (rate_ > 0) {
        if (now < nextStart_)
            return false;
        nextStart_ = std::max(nextStart_, now - RateBurst) +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate_));
    }
    return true;
}

bool LookupPacer::waiting() const { return waitSince_ != Clock::time_point{}; }

LookupPacer::Clock::duration LookupPacer::waitingFor() const {
    std::lock_guard guard(lock_);
    return waiting() ? Clock::now() - waitSince_ : Clock::duration{};
}

// Lookups answered a second over the last RateWindow.
double LookupPacer::answeredRate(Clock::time_point now) const {
    const auto span = std::min<Clock::duration>(RateWindow, now - firstAnswer_);
    return double(answerTimes_.size()) / std::max(0.5, std::chrono::duration<double>(span).count());
}

bool LookupPacer::limitsTheRate() const {
    std::lock_guard guard(lock_);
    return waiting() || waits_ > 0 || rateForDrops_;
}

bool LookupPacer::refusesPastItsRate() const {
    std::lock_guard guard(lock_);
    return waiting() || waits_ > 0;
}

void LookupPacer::endWait(Clock::time_point now) {
    notes_.waited(server_, now - waitSince_);
    ++waits_;
    double rate = rateBefore_;
    // Refused again after a wait: the limit holds over longer than the time between, and the
    // run's own rate, waits included, is what it allows.
    if (waits_ > 1 && now > firstAnswer_)
        rate = std::min(rate, double(answers_) / std::chrono::duration<double>(now - firstAnswer_).count());
    rate_ = std::max(1.0, rate * 9 / 10);
    rateForDrops_ = false;
    limit_ = std::max(limit_, limitBeforeWait_);
    waitSince_ = {};
    probeOut_ = false;
    periodStart_ = nextStart_ = now;
    periodAnswers_ = 0;
    fewRefused_ = 0;
}

void LookupPacer::answered(const Ticket &ticket, bool partlyUnanswered) {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    --inFlight_;
    if (lastAnswer_ == Clock::time_point{})
        firstAnswer_ = now;
    lastAnswer_ = now;
    ++answers_;
    ++periodAnswers_;
    answerTimes_.push_back(now);
    while (now - answerTimes_.front() > RateWindow)
        answerTimes_.pop_front();
    // A rate found from drops is felt upwards, a little an answer, while nothing is lost.
    if (rateForDrops_ && now - lastLoss_ > RateWindow / 2)
        rate_ *= 1.005;
    if (periodStart_ == Clock::time_point{})
        periodStart_ = now;
    fewRefused_ = 0;
    if (ticket.probe)
        probeOut_ = false;
    if (waiting() && ticket.start > waitSince_)
        endWait(now);
    settle(partlyUnanswered, ticket, now);
    if (!partlyUnanswered && !timeAnswer(now - ticket.start, now))
        grow(ticket, now);
}

void LookupPacer::unanswered(const Ticket &ticket) {
    std::lock_guard guard(lock_);
    --inFlight_;
    // Silence from a resolver that answers nobody tells nothing of its room.
    if (lastAnswer_ > ticket.start)
        settle(true, ticket, Clock::now());
}

void LookupPacer::abandoned(const Ticket &ticket) { unanswered(ticket); }

bool LookupPacer::refused(const Ticket &ticket) {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    // Its place stays taken a while: the name is asked again then, and a lookup in its place now
    // would be refused in turn, a round-trip later, over and over.
    refusedPlaces_.push_back(now + RefusalHold);
    if (ticket.probe)
        probeOut_ = false;
    if (waiting())
        return false;
    // Refused before any answer: the lookups under way when it was asked are as many as the
    // resolver takes now (a forwarder's room smaller than the first round, or a rate limit's
    // last questions): asking more before answers come would only be refused in turn.
    if (lastAnswer_ == Clock::time_point{}) {
        if (refusals_++ == 0)
            firstRefusal_ = now;
        limit_ = std::max(Floor, std::min(limit_, ticket.atOnce - 1));
        doubling_ = false;
        return false;
    }
    // Asked after the resolver's last answer and refused, as were the ones before it, with no
    // answer for a while: a full forwarder answers the lookups it holds meanwhile, and has room
    // again; once the lookups asked before have drained, a limit on the rate refuses on.
    if (ticket.start > lastAnswer_ && now - lastAnswer_ >= QuietForRate) {
        limit_ = Floor;
        if (++fewRefused_ >= RateRefusals && now - lastAnswer_ >= RateRefusalSpread) {
            waitSince_ = now;
            nextProbe_ = now + ProbeEvery;
            const double seconds = std::chrono::duration<double>(now - periodStart_).count();
            rateBefore_ = double(periodAnswers_) / std::max(seconds, 1.0);
            limitBeforeWait_ = highestLimit_;
            return true;
        }
    }
    if (lastAnswer_ > ticket.start)
        settle(true, ticket, now);
    return false;
}

bool LookupPacer::onlyRefuses() const {
    std::lock_guard guard(lock_);
    return lastAnswer_ == Clock::time_point{} && refusals_ >= OnlyRefusals &&
           Clock::now() - firstRefusal_ >= OnlyRefusalsFor;
}

void LookupPacer::answeredLate(Clock::duration took) {
    std::lock_guard guard(lock_);
    slowest_ = std::max(took, slowest_);
}

void LookupPacer::withdrawn(const Ticket &) {
    std::lock_guard guard(lock_);
    --inFlight_;
}

bool LookupPacer::foundFullSince(const Ticket &ticket) const {
    std::lock_guard guard(lock_);
    return lastCut_ >= ticket.start;
}

LookupPacer::Clock::duration LookupPacer::slowestRecent() const {
    std::lock_guard guard(lock_);
    return slowest_;
}

bool LookupPacer::heardSince(const Ticket &ticket) const {
    std::lock_guard guard(lock_);
    return lastAnswer_ > ticket.start;
}

bool LookupPacer::droppingSince(const Ticket &ticket) const {
    std::lock_guard guard(lock_);
    return lastLoss_ > ticket.start;
}

void LookupPacer::answeredWhenAskedAgain() {
    std::lock_guard guard(lock_);
    lastRecovered_ = Clock::now();
}

bool LookupPacer::recoveredSince(const Ticket &ticket) const {
    std::lock_guard guard(lock_);
    return lastRecovered_ > ticket.start;
}

void LookupPacer::settle(bool lost, const Ticket &ticket, Clock::time_point now) {
    if (outcomes_[outcomeAt_])
        --losses_;
    outcomes_[outcomeAt_] = lost;
    outcomeAt_ = (outcomeAt_ + 1) % LossWindow;
    if (!lost)
        return;
    ++losses_;
    lastLoss_ = now;
    const bool newBurst = ticket.start > lastCut_;
    // Past a rate, the rate governs: it is found again from the answers, and the room is left
    // wide enough that slow and dropped lookups do not hold the starts back.
    if (rateForDrops_) {
        if (losses_ >= LossesForFull && newBurst) {
            lastCut_ = now;
            rate_ = std::max(1.0, answeredRate(now) * 21 / 20);
        }
        return;
    }
    // Above where the resolver was last found full, one lost lookup is enough: the step up is
    // taken back. Where it was found full never falls for one loss, so that dead names among
    // many do not wear the number down; it rises to a loss above it, as the resolver held the
    // others under way meanwhile (the count of a burst's cut, taken while many lookups were
    // half dropped, falls short of the room).
    if (losses_ < LossesForFull && newBurst && fullAt_ && ticket.atOnce > belowFull(fullAt_)) {
        fullAt_ = std::max(fullAt_, ticket.atOnce);
        limit_ = std::min(limit_, belowFull(fullAt_));
        lastCut_ = lastStep_ = now;
        return;
    }
    // The losses of one burst come within a short while of each other; older ones are of dead
    // names, or of a burst already cut for.
    std::erase_if(lost_, [&](const Lost &old) { return now - old.at > BurstSpread; });
    if (lost_.size() < MostLost)
        lost_.push_back({now, ticket.start, ticket.atOnce});
    if (losses_ < LossesForFull)
        return;
    doubling_ = false;
    // Dropping at the floor: not its room but its rate (questions a second, as a resolver's
    // per-client limit or a network's packet limit counts). Lookups go on at the rate it answers.
    if (newBurst && limit_ <= Floor && now - firstAnswer_ >= RateWindow / 2) {
        // A little above it: while some are dropped, the rate answered falls short of its limit.
        rate_ = std::max(1.0, answeredRate(now) * 21 / 20);
        rateForDrops_ = true;
        lastCut_ = now;
        limit_ = std::min(ceiling_, std::max(limit_, size_t(rate_ * 2)));
        return;
    }
    if (newBurst) { // the level under way since the last cut was too much
        std::erase_if(lost_, [&](const Lost &old) { return old.start <= lastCut_; });
        lastCut_ = now;
        showTime_ = std::max<Clock::duration>(now - ticket.start, milliseconds(100));
        // After the cut few answers come while the lost lookups drain: the count is taken now.
        // Not before answers have come for a whole window: in the first burst the answers so
        // far are the quick ones, and the count would fall to a fraction of the room.
        heldAtCut_ = recent_.empty() || now - firstAnswer_ < HeldWindow
                         ? 0
                         : size_t(double(recentSum_.count()) /
                                  double(Clock::duration(HeldWindow).count()));
    }
    std::vector<size_t> atOnce;
    for (const Lost &one : lost_)
        atOnce.push_back(one.atOnce);
    const size_t k = std::min(atOnce.size(), LossesForFull) - 1;
    std::nth_element(atOnce.begin(), atOnce.begin() + long(k), atOnce.end());
    fullAt_ = heldAtCut_ ? std::min(atOnce[k], heldAtCut_ + 1) : atOnce[k];
    limit_ = std::min(limit_, belowFull(fullAt_));
    lastStep_ = now;
}

void LookupPacer::grow(const Ticket &ticket, Clock::time_point now) {
    highestLimit_ = std::max(highestLimit_, limit_);
    if (ticket.atOnce * 2 < limit_) // the room was not in use: it is not known to be there
        return;
    if (doubling_) {
        limit_ = std::min(ceiling_, limit_ + 1);
        return;
    }
    if (fullAt_ == 0 || limit_ + 1 < belowFull(fullAt_)) {
        credit_ += 1.0 / double(limit_);
        if (credit_ >= 1) {
            credit_ -= 1;
            limit_ = std::min(ceiling_, limit_ + 1);
        }
        return;
    }
    // Near where the resolver was full: one more at a time, each after a drop could have shown.
    if (now - lastStep_ >= showTime_) {
        limit_ = std::min(ceiling_, limit_ + 1);
        lastStep_ = now;
    }
}

// True when the answers of late are a queue at the resolver: the number is trimmed, not grown.
LookupPacer::Clock::duration LookupPacer::patience(Clock::duration most) const {
    std::lock_guard guard(lock_);
    if (slowest_ == Clock::duration::zero())
        return most;
    return std::clamp<Clock::duration>(slowest_ * 3 / 2, MinPatience, std::max<Clock::duration>(most, MinPatience));
}

bool LookupPacer::timeAnswer(Clock::duration took, Clock::time_point now) {
    slowest_ = std::max(took, slowest_ * 999 / 1000);
    recent_.emplace_back(now, took);
    recentSum_ += took;
    while (now - recent_.front().first > HeldWindow) {
        recentSum_ -= recent_.front().second;
        recent_.pop_front();
    }
    block_[blockCount_++] = took;
    if (blockCount_ < Block)
        return false;
    blockCount_ = 0;
    std::nth_element(block_.begin(), block_.begin() + Block / 2, block_.end());
    const Clock::duration median = block_[Block / 2];
    if (median < bestMedian_)
        bestMedian_ = median;
    if (median <= SlowFactor * bestMedian_ || median <= SlowAnswer)
        return false;
    doubling_ = false;
    limit_ = std::max(Floor, limit_ * 9 / 10);
    lastStep_ = now;
    return true;
}

} // namespace orvaprobe
