#include "LookupPacer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using orvaprobe::LookupPacer;

namespace {
// One lookup answered, as if asked took ago.
void answerAfter(LookupPacer &pacer, LookupPacer::Clock::duration took) {
    LookupPacer::Ticket ticket;
    ASSERT_TRUE(pacer.tryStart(ticket));
    ticket.start -= took;
    pacer.answered(ticket, false);
}
} // namespace

// A slow name (a slow authority) among hundreds of quick ones is no dropped lookup: the patience
// for unanswered lookups still allows for its time hundreds of answers later, whether it was
// answered in time or only after its lookup had been given up on. A patience that forgot it would
// have the next slow names asked twice, each ask taking room at a resolver that may be full.
TEST(LookupPacer, PatienceAllowsForASlowNameAmongManyQuickOnes) {
    const struct {
        const char *what;
        bool late;
    } cases[] = {{"answered in time", false}, {"answered after it was given up on", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orvaprobe::NameServerNotes notes;
        LookupPacer pacer(1024, notes, "127.0.0.1");
        answerAfter(pacer, 150ms);
        if (c.late)
            pacer.answeredLate(1s);
        else
            answerAfter(pacer, 1s);
        for (int i = 0; i < 300; ++i)
            answerAfter(pacer, 150ms);
        EXPECT_GE(pacer.patience(2s), 1s);
    }
}
