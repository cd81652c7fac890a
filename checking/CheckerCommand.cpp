#include "CheckerCommand.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

extern char **environ;

namespace {
// The kernel's limit for a single argument (32 pages).
constexpr qsizetype MaxArgumentBytes = 32 * 4096 - 1;

} // namespace

qsizetype commandLineBudget() {
    const long argMax = sysconf(_SC_ARG_MAX);
    qsizetype environmentBytes = 0;
    for (char **entry = environ; *entry; ++entry)
        environmentBytes += qsizetype(strlen(*entry)) + 1 + qsizetype(sizeof(char *));
    // Half of what is left keeps a wide margin for the program's own path and arguments.
    const qsizetype room = (argMax > 0 ? argMax : 131072) - environmentBytes - 4096;
    return std::max<qsizetype>(room / 2, 4096);
}

CheckerArguments checkerArguments(const QString &sites, qsizetype budget) {
    CheckerArguments out;
    out.commandLine << QStringLiteral("check");
    // The command line would split the text at spaces, so each part is one site.
    for (const QString &site : sites.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype bytes = site.toUtf8().size() + 1 + qsizetype(sizeof(char *));
        if (bytes <= budget && bytes <= MaxArgumentBytes) {
            out.commandLine << site;
            budget -= bytes;
        } else {
            out.stdinSites << site;
        }
    }
    // "-" before "--" reads standard input; after it, every argument is a site, "-" too.
    // "-0": each site on the input ends with a NUL byte, so a site holding a tab or a line
    // break stays one site, as it is on the command line.
    out.commandLine.insert(1, QStringLiteral("--"));
    if (!out.stdinSites.isEmpty()) {
        out.commandLine.insert(1, QStringLiteral("-"));
        out.commandLine.insert(1, QStringLiteral("-0"));
    }
    return out;
}

qsizetype CheckerArguments::siteCount() const {
    return commandLine.size() - commandLine.indexOf(QStringLiteral("--")) - 1 + stdinSites.size();
}
