#pragma once
#include <QStringList>

// How the site texts reach the checker: as many as the system takes on the command line,
// the rest through its standard input.
struct CheckerArguments {
    // "check", "--", sites..., and "-0", "-" when stdinSites is not empty
    QStringList commandLine;
    QStringList stdinSites; // each ended by a NUL byte on the checker's input: never split
    qsizetype siteCount() const;
};
CheckerArguments checkerArguments(const QString &sites, qsizetype commandLineBudget);
// The room for site texts on the command line of this system.
qsizetype commandLineBudget();
