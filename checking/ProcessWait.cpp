/*
 * Starts a program and polls it until it ends, handling window events and moving the progress bar
 * meanwhile. RunAndWait calls the caller's hooks in each poll, and waitingCaption and
 * creepingPosition work out what the bar shows from the poll count.
 */
#include "ProcessWait.h"

#include "Failure.h"
#include "ProgressBar.h"
#include "Yield.h"

#include <cmath>

namespace {
// Halves go to the even neighbour.
double roundHalfEven(double value) { return std::nearbyint(value); }
} // namespace

// The number shown counts from poll 50: base "Checking" at poll 60 gives "Checking, Please wait..
// 10".
QString waitingCaption(const QString &baseCaption, int poll) {
    return baseCaption + (baseCaption.isEmpty() ? QString() : QStringLiteral(", ")) +
           QStringLiteral("Please wait.. ") + QString::number(poll - 50);
}

// Moves the bar at polls 50, 200, 350 and so on. With 4 items and base 20, step is 2.5 rounded to
// 2 and top is 25 + 20 - 2 = 43, so poll 200 gives 22. From 20 items on, step rounds to 0 and the
// bar stays at the base.
std::optional<double> creepingPosition(int poll, int basePosition, int itemCount) {
    if (poll < 50 || (poll - 50) % 150 != 0)
        return std::nullopt;
    if (itemCount == 0)
        throw Failure(QStringLiteral("Division by zero"), 11);
    const double step = roundHalfEven(100.0 / itemCount / 10.0);
    const double top = roundHalfEven(100.0 / itemCount + basePosition - step);
    const double v = (poll - 50) / 150.0 * step + basePosition;
    return v >= top ? top : v;
}

int RunAndWait(const ProcessSpec &command, std::optional<int> windowStyle, ProgressBar *bar,
               const QString &baseCaption, int basePosition, int itemCount,
               const std::function<void(pid_t)> &started, const WaitHooks &hooks) {
    (void)windowStyle;
    ChildProcess process;
    // A failed start returns before started is called, so the caller never learns an id for it.
    if (const int err = process.start(command))
        return StartErrorBase + err;
    if (started)
        started(process.pid());
    // A wait that a failure ends early ends its process too (its group and all), and reaps it,
    // so that nobody holds on to an id that may soon be anybody's.
    struct EndEarly {
        ChildProcess &process;
        const std::function<void(pid_t)> &started;
        ~EndEarly() {
            process.end();
            if (started)
                started(-1);
        }
    } endEarly{process, started};

    int poll = 0;
    int exitCode = 0;
    for (;;) {
        // Asked before the hooks run, and acted on only at the end of the loop, so hooks.work gets
        // one more call after the process has ended.
        const bool ended = process.hasEnded(exitCode);
        // A reaped process's id may be anybody's soon: nobody may signal it from now on.
        if (ended && started)
            started(-1);
        yieldToEvents();
        waitHandlingEvents(100);
        if (hooks.work)
            hooks.work();
        if (bar) {
            yieldToEvents();
            ++poll;
            const QString note = hooks.note ? hooks.note() : QString();
            if (poll >= 50) {
                yieldToEvents();
                bar->setCaption(waitingCaption(baseCaption, poll) + note);
                if (const auto position = creepingPosition(poll, basePosition, itemCount))
                    bar->setPosition(*position);
                yieldToEvents();
            } else if (!note.isEmpty()) {
                bar->setCaption(baseCaption + note);
            }
            // Comes after the creeping position, which may have set the bar lower than the hook
            // asks for.
            if (hooks.position && hooks.position() > bar->position())
                bar->setPosition(hooks.position());
            yieldToEvents();
        }
        yieldToEvents();
        if (ended)
            break;
    }
    if (bar)
        bar->setCaption(baseCaption.isEmpty() ? QStringLiteral("Progress Bar") : baseCaption);
    return exitCode;
}
