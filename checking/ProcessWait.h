#pragma once
#include "Process.h"

#include <QString>

#include <functional>
#include <optional>

class ProgressBar;

// Starts a program and waits for it, polling every 100 ms while the window keeps handling its
// events (the wait between polls is not a sleep);
// a given progress bar tells the user that the program is still waiting. Returns the exit
// code, or the start error's number + 0x80040000 when the program cannot be started.
// The window style has no meaning for a program without windows: it is accepted and ignored.
// started, when given, learns the process id as soon as the program runs, and -1 as soon as it
// has ended and been reaped.
// What the caller does while it waits, at the end of every poll: look at what the program has
// written so far (work), and say how far it has come: a note after the bar's caption, and a
// position the bar should stand at least at.
struct WaitHooks {
    std::function<void()> work;
    std::function<QString()> note;
    std::function<double()> position;
};

int RunAndWait(const ProcessSpec &command, std::optional<int> windowStyle, ProgressBar *bar,
               const QString &baseCaption, int basePosition, int itemCount,
               const std::function<void(pid_t)> &started = {}, const WaitHooks &hooks = {});

constexpr int StartErrorBase = static_cast<int>(0x80040000u);

// The caption shown at poll c (c >= 50).
QString waitingCaption(const QString &baseCaption, int poll);
// The position set at poll c, when that poll moves the bar. Raises Failure for an item
// count of 0.
std::optional<double> creepingPosition(int poll, int basePosition, int itemCount);
