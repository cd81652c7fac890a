/*
 * Maps the escaped form of a site, as the checker prints it, back to the original text.
 */
#include "HandedOverSites.h"

#include "ResultLine.h"

HandedOverSites::HandedOverSites(const CheckerArguments &arguments) {
    const qsizetype first = arguments.commandLine.indexOf(QStringLiteral("--")) + 1;
    for (qsizetype i = first; i < arguments.commandLine.size(); ++i)
        byLineForm_[lineForm(arguments.commandLine[i])].append(arguments.commandLine[i]);
    for (const QString &site : arguments.stdinSites)
        byLineForm_[lineForm(site)].append(site);
}

// Sites with the same line form queue under one key and are taken in the order handed over, so
// duplicates each get their turn.
QString HandedOverSites::take(const QString &printed) {
    auto it = byLineForm_.find(printed);
    if (it == byLineForm_.end() || it->isEmpty())
        return printed;
    return it->takeFirst();
}
