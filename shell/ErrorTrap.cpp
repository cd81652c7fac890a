/*
 * Runs a routine's numbered statements and turns whatever they throw into a message box, so the
 * routine gets a bool back and can go on. run() catches and hands the failure to report(), which
 * shows the box or, for the one number set aside, ends the trap and calls the handler. test() is
 * built on run(), and both do nothing once the trap has ended.
 */
#include "ErrorTrap.h"

#include "Failure.h"

#include <exception>
#include <new>

ErrorTrap::ErrorTrap(Dialogs &dialogs, QString context, QString title)
    : dialogs_(dialogs), context_(std::move(context)), title_(std::move(title)) {}

QString ErrorTrap::message(const QString &description, const QString &context, int line) {
    return description + QStringLiteral("\r\n") + context + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + SupportAddress;
}

void ErrorTrap::report(const QString &description, int number) {
    // Zero stands for a failure without a number and matches no handler. The trap is ended before
    // the handler runs, so statements the handler sends through it are already skipped.
    if (number != 0 && number == specialNumber_) {
        ended_ = true;
        if (specialHandler_)
            specialHandler_();
        return;
    }
    dialogs_.messageBox(message(description, context_, line_),
                        MsgStyle::Exclamation | MsgStyle::OkOnly, title_);
}

bool ErrorTrap::run(int line, const std::function<void()> &statement) {
    if (ended_)
        return false;
    line_ = line;
    // A statement that ran others of this routine (a wait that files lines as they come) fails
    // under its own number, not the last of theirs.
    try {
        statement();
        return true;
    } catch (const Failure &failure) {
        line_ = line;
        report(QString::fromStdString(failure.what()), failure.number());
    } catch (const std::bad_alloc &) {
        line_ = line;
        report(QStringLiteral("Out of memory"), 7);
    } catch (const std::exception &failure) {
        line_ = line;
        report(QString::fromLocal8Bit(failure.what()), 0);
    } catch (...) {
        line_ = line;
        report(QStringLiteral("Unknown failure"), 0);
    }
    return false;
}

bool ErrorTrap::test(int line, const std::function<bool()> &condition) {
    if (ended_)
        return false;
    bool held = true;
    // A throwing condition leaves held unset, so the answer comes from ended_: true after a
    // reported failure, false once the trap is over.
    if (!run(line, [&] { held = condition(); }))
        return !ended_;
    return held;
}

void ErrorTrap::onFailureNumber(int number, std::function<void()> handler) {
    specialNumber_ = number;
    specialHandler_ = std::move(handler);
}
