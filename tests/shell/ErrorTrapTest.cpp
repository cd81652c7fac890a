/*
 * Checks the wrapper that runs numbered statements of a routine and turns their failures into
 * message boxes. run() executes a statement and test() a condition; when either throws, the trap
 * shows the text, the routine's context and the number, and the caller carries on. A number
 * registered with onFailureNumber is the exception: its handler replaces the box and the rest of
 * the routine is skipped.
 */
#include "ReportContexts.h"
#include "ErrorTrap.h"
#include "Failure.h"
#include "ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace {
const QString Context = ReportContext::ClearSitesDown;

// Fails one call deeper than the trapped statement, to show that the report carries the caller's
// number.
void helperThatFails() { throw Failure(QStringLiteral("Deep failure")); }
} // namespace

TEST(ErrorTrap, MessageBytesForThreeAndFourDigitStatements) {
    const QByteArray three = ErrorTrap::message(QStringLiteral("Disk full"), Context, 100).toUtf8();
    const QByteArray four = ErrorTrap::message(QStringLiteral("Disk full"), Context, 1000).toUtf8();
    // The bytes are compared exactly: CR LF follows the failure text, but two bare CRs follow the
    // number.
    const QByteArray expected = (QStringLiteral("Disk full\r\n") + ReportContext::ClearSitesDown +
                                 QStringLiteral("at line 100\r\r"
                                                "Please email screenshot of this message to "
                                                "support@quillmere.com"))
                                    .toUtf8();
    EXPECT_EQ(three, expected);
    QByteArray expectedFour = expected;
    // With 1000 in place of 100 nothing else may change, so the number is neither padded nor cut.
    expectedFour.replace("line 100", "line 1000");
    EXPECT_EQ(four, expectedFour);
}

TEST(ErrorTrap, ShowsWarningBoxTitledApplicationErrorAndGoesOn) {
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, Context);
    std::vector<int> ran;
    trap.run(100, [&] { ran.push_back(100); });
    trap.run(102, [&] { throw Failure(QStringLiteral("Boom")); });
    trap.run(104, [&] { ran.push_back(104); });
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].style, 48);
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(dialogs.messages()[0].text.contains(QStringLiteral("at line 102\r\r")));
    // Statement 104 still runs after 102 has failed.
    EXPECT_EQ(ran, (std::vector<int>{100, 104}));
}

TEST(ErrorTrap, LoopFailingOnEveryPassShowsOneBoxPerPassAndFinishes) {
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, Context);
    int passes = 0;
    for (int i = 0; i < 4; ++i) {
        // An ordinary standard exception is trapped as well, not just Failure. With one box for
        // each of the four passes, repeated failures are not merged.
        trap.run(110, [&] { throw std::runtime_error("bad pass"); });
        ++passes;
    }
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(dialogs.messages().size(), 4u);
}

TEST(ErrorTrap, FailingConditionRunsWhatItGuards) {
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, Context);
    bool guarded = false;
    // A condition that throws counts as true, so the guarded branch runs after the box is shown.
    if (trap.test(104, []() -> bool { throw Failure(QStringLiteral("cannot test")); }))
        guarded = true;
    EXPECT_TRUE(guarded);
    EXPECT_TRUE(dialogs.messages()[0].text.contains(QStringLiteral("at line 104")));
}

TEST(ErrorTrap, FailureInsideCalledRoutineCarriesCallersNumber) {
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, Context);
    trap.run(138, [] { helperThatFails(); });
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_TRUE(dialogs.messages()[0].text.startsWith(QStringLiteral("Deep failure\r\n") + Context +
                                                      QStringLiteral("at line 138")));
}

TEST(ErrorTrap, ANamedFailureNumberEndsTheRoutineWithoutTheBox) {
    ScriptedDialogs dialogs;
    ErrorTrap trap(dialogs, Context);
    bool handled = false, after = false;
    // Has to be registered before the statement that may fail with this number.
    trap.onFailureNumber(20476, [&] { handled = true; });
    trap.run(108, [] { throw Failure(QStringLiteral("too small"), 20476); });
    // The trap remembers that the routine has ended, so this statement is passed over although the
    // call is still made.
    trap.run(110, [&] { after = true; });
    EXPECT_TRUE(handled);
    EXPECT_FALSE(after);
    EXPECT_TRUE(dialogs.messages().empty());
}
