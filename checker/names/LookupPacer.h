#pragma once
#include "NameServerNotes.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvaprobe {

// How many name lookups the whole process may have under way at once at one name server, read
// from its own answers, as the address gate reads a server's. Resolvers differ a hundredfold: a home
// router's forwarder holds 150 questions or fewer and drops the rest, a public resolver or a
// local cache holds thousands; no fixed number suits them all.
//
// The number doubles each round while answers come back. A lookup that got no answer while the
// resolver answered others was dropped by a full resolver, or its name's servers are dead: one
// such lookup tells nothing, but several among the last answers (LossesForFull of LossWindow)
// say the resolver is full. The number is then cut below where it was found full: the fewer of
// how many lookups it held of late (the answers' times over a second, by Little's law) and of
// how many were under way when the dropped ones started. From there it grows by one a round
// while well below that, and one at a time near it, each step after long enough for a drop to
// show; one lost lookup above it takes the step back and raises where it was found full to it.
// Answers that slow down far beyond their best pace (a resolver that queues rather than drops)
// trim it and hold its growth. A name that does not exist is an answer like any other, and so is
// a failure (SERVFAIL); a REFUSED given at once, while the resolver answers others, is its own
// room speaking (a home router's forwarder refuses what it cannot hold) and counts as a lost
// lookup. A resolver that answers nothing at all is deaf, not full:
// its silence cuts nothing.
//
// A resolver that refuses even a few lookups at once, while it answered before, has a rate
// limit: past so many questions a minute it refuses every one for a while, and asking on keeps
// the block alive. The pacer then stops (one lookup every ProbeEvery, to learn when it answers
// again) and goes on at nine tenths of the rate it answered before it refused, or of its rate
// over the whole run if it refused again since. One that drops lookups even at the floor limits
// the rate too: lookups go on at the rate it answers, felt upwards while nothing is lost.
class LookupPacer {
  public:
    using Clock = std::chrono::steady_clock;
    struct Ticket {
        Clock::time_point start;
        size_t atOnce = 0; // lookups under way when it started, itself counted
        bool probe = false; // asked while the resolver refuses everything, to learn when it stops
        size_t server = 0;  // the name server it is asked of first (LookupPacers' index)
    };

    // ceiling: the most lookups at once, however well the resolver answers. server: its address,
    // as the notes name it.
    LookupPacer(size_t ceiling, NameServerNotes &notes, std::string server);

    // A place for one more lookup now; false when the resolver has no room for it.
    bool tryStart(Ticket &ticket);
    // The resolver answered (an address, no such name, a failure). partlyUnanswered: one of the
    // lookup's two questions never was.
    void answered(const Ticket &ticket, bool partlyUnanswered);
    // The resolver never answered the lookup.
    void unanswered(const Ticket &ticket);
    // The resolver refused the lookup at once: it had no room for it when it has answered
    // others, else it tells nothing of its room.
    // True when the refusal shows the resolver refusing everything for now (a rate limit): the
    // run waits on it from here.
    bool refused(const Ticket &ticket);
    // Whether the resolver has only refused so far: it has never answered, and refused many over
    // a while (a forwarder found full before its first answers came refuses at once too).
    bool onlyRefuses() const;
    // How long the resolver has refused everything, as a rate limit does.
    Clock::duration waitingFor() const; // zero when it does not
    // Whether it has limited the rate this run (refusing, or dropping at the floor): every
    // question asked again costs a place in it.
    bool limitsTheRate() const;
    // Whether it has refused everything for a while this run: it refuses past its rate rather
    // than drops, so a slow name is not taken for dropped.
    bool refusesPastItsRate() const;
    // An ask taken for dropped was answered after all, this long after it was asked: a slow name,
    // whose time the patience for unanswered lookups must allow for.
    void answeredLate(Clock::duration took);
    // The lookup is no longer needed (an earlier ask of its name came back): its place is free,
    // and it tells nothing of the resolver.
    void withdrawn(const Ticket &ticket);
    // Every site that waited for the lookup has run out of time: its place is free.
    void abandoned(const Ticket &ticket);
    // Whether the resolver was found full after the lookup started (a lookup it dropped is then
    // asked again, the time it lost not counted).
    bool foundFullSince(const Ticket &ticket) const;
    // The slowest recent answer (zero before the first).
    Clock::duration slowestRecent() const;
    // Whether the resolver has answered any lookup since this one started.
    bool heardSince(const Ticket &ticket) const;
    // Whether other lookups went unanswered since this one started, while the resolver answered
    // others: it drops questions, if too few at a time to be found full.
    bool droppingSince(const Ticket &ticket) const;
    // A lookup asked again after it went unanswered was answered: its first question was dropped
    // (a name that never answers is not answered the second time either).
    void answeredWhenAskedAgain();
    // Whether that happened since this lookup started: the resolver drops questions of late.
    bool recoveredSince(const Ticket &ticket) const;

    // How long a lookup may go unanswered before it is taken for dropped: half again the
    // slowest recent answer, within [MinPatience, most].
    Clock::duration patience(Clock::duration most) const;

    static constexpr std::chrono::milliseconds MinPatience{250};
    static constexpr size_t Floor = 4;
    static constexpr size_t Start = 64;
    static constexpr size_t LossWindow = 64;
    static constexpr size_t LossesForFull = 4;
    static constexpr size_t Block = 32; // answers whose mean time is one look at the pace
    static constexpr size_t OnlyRefusals = 16; // refusals with no answer: a server that refuses
    static constexpr std::chrono::seconds OnlyRefusalsFor{2}; // ... since the first of them
    // Refusals in a row with no answer between, over a while: a limit on the rate, not the room.
    static constexpr size_t RateRefusals = Floor;
    static constexpr std::chrono::seconds ProbeEvery{2};

    NameServerNotes &notes() { return notes_; }
    const std::string &server() const { return server_; }

  private:
    void settle(bool lost, const Ticket &ticket, Clock::time_point now);
    bool mayStart(Ticket &ticket, Clock::time_point now);
    bool waiting() const;
    double answeredRate(Clock::time_point now) const;
    void endWait(Clock::time_point now);
    void grow(const Ticket &ticket, Clock::time_point now);
    bool timeAnswer(Clock::duration took, Clock::time_point now);

    mutable std::mutex lock_;
    size_t ceiling_;
    size_t limit_ = Start;
    size_t inFlight_ = 0;
    bool doubling_ = true;
    double credit_ = 0;
    std::array<bool, LossWindow> outcomes_{}; // true: lost
    size_t outcomeAt_ = 0, losses_ = 0;
    // Where the resolver was last found full: the fewer of how many it held of late, and of how
    // many were under way when the dropped lookups of the burst started (the fourth least of
    // them, as one lookup may have been held up on its way and dropped below the room).
    size_t fullAt_ = 0;
    Clock::time_point lastAnswer_{}, lastCut_{}, lastStep_{}, lastLoss_{}, lastRecovered_{};
    Clock::time_point firstRefusal_{};
    size_t refusals_ = 0; // before the first answer
    Clock::time_point firstAnswer_{};
    Clock::duration showTime_ = std::chrono::seconds(1); // how long a drop takes to show
    struct Lost {
        Clock::time_point at, start;
        size_t atOnce;
    };
    std::vector<Lost> lost_; // lookups lost of late, for where the resolver is full
    // Answers of the last HeldWindow and the sum of their times: by Little's law, how many
    // lookups the resolver held on average meanwhile, which a full resolver holds at its room.
    std::deque<std::pair<Clock::time_point, Clock::duration>> recent_;
    Clock::duration recentSum_{};
    size_t heldAtCut_ = 0;
    // The slowest recent answer, fading by a thousandth an answer: slow names come one in tens or
    // hundreds among quick ones, and a patience that forgot them between would have each asked
    // twice (both asks held at the resolver, which has the less room for others).
    Clock::duration slowest_{};
    std::array<Clock::duration, Block> block_{};
    size_t blockCount_ = 0;
    Clock::duration bestMedian_ = Clock::duration::max();
    // Rate limits: refusals in a row with no answer between; the wait on a resolver that
    // refuses everything; the rate it answered at before (lookups a second) and the rate set.
    size_t fewRefused_ = 0;
    Clock::time_point waitSince_{}, nextProbe_{}, periodStart_{}, nextStart_{};
    bool probeOut_ = false;
    std::deque<Clock::time_point> refusedPlaces_; // refused lookups' places, by when they are free
    size_t periodAnswers_ = 0, answers_ = 0, waits_ = 0;
    size_t limitBeforeWait_ = 0, highestLimit_ = 0;
    double rateBefore_ = 0, rate_ = 0;
    bool rateForDrops_ = false; // rate_ is what a resolver that drops past a rate answered
    std::deque<Clock::time_point> answerTimes_; // of the last RateWindow
    NameServerNotes &notes_;
    const std::string server_;
};

} // namespace orvaprobe
