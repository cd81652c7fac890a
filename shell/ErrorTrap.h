#pragma once
#include "Dialogs.h"

#include <QString>

#include <functional>

// The one error report of the program. A reporting routine makes one trap per call and runs
// each numbered statement through it; a failure shows the "Application Error" box naming the
// statement, and the routine goes on with the next statement.
//
//   ErrorTrap trap(dialogs, ReportContext::ClearSitesDown);
//   trap.run(100, [&] { list.clear(); });
//   if (trap.test(102, [&] { return list.count() == 0; })) { ... }
class ErrorTrap {
  public:
    static inline const QString ApplicationErrorTitle = QStringLiteral("Application Error");
    static inline const QString SupportAddress = QStringLiteral("support@quillmere.com");

    ErrorTrap(Dialogs &dialogs, QString context, QString title = ApplicationErrorTitle);

    // Runs one numbered statement. False when it failed (and was reported).
    bool run(int line, const std::function<void()> &statement);
    // Runs the test of a conditional statement. A failing test is reported and counts as
    // held, so what it guards runs next.
    bool test(int line, const std::function<bool()> &condition);

    // A failure with this number is handed to handler instead of the box, and the routine
    // ends: every later statement of this trap is skipped.
    void onFailureNumber(int number, std::function<void()> handler);
    bool ended() const { return ended_; }

    int line() const { return line_; }

    // The report's text for a description, a context and a statement number.
    static QString message(const QString &description, const QString &context, int line);

  private:
    void report(const QString &description, int number);

    Dialogs &dialogs_;
    QString context_;
    QString title_;
    int line_ = 0;
    bool ended_ = false;
    int specialNumber_ = -1;
    std::function<void()> specialHandler_;
};
