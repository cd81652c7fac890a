/*
 * Builds the error text for a failed run from its exit status, the lines the checker wrote and the
 * number of sites it was given.
 */
#include "CheckerFailure.h"

#include "ProcessWait.h"
#include "ResultLine.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

QString checkerFailure(int status, const QStringList &lines, qsizetype siteCount,
                       const QString &unfiledList) {
    QString cause;
    // Start errors carry an errno above StartErrorBase: StartErrorBase + 2 is told as errno 2.
    // That base is negative as an int, so it cannot meet the signal range, where 137 means signal
    // 9.
    if (status >= StartErrorBase && status < StartErrorBase + 4096)
        cause = QStringLiteral("The checker could not be started: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(status - StartErrorBase)));
    else if (status == UnknownExitStatus)
        cause = QStringLiteral("The checker's end could not be confirmed: its exit status was lost");
    else if (status > 128 && status < 128 + 65)
        cause = QStringLiteral("The checker was ended by signal %1 (%2)")
                    .arg(status - 128)
                    .arg(QString::fromLocal8Bit(strsignal(status - 128)));
    else
        cause = QStringLiteral("The checker failed with exit status %1").arg(status);
    qsizetype verdicts = 0;
    QStringList other;
    // Lines with a verdict are only counted; of the others, the first three that are not blank are
    // quoted. "Error: " is tested as well because an error that holds the word "domain" parses as
    // a result.
    for (const QString &line : lines) {
        const ResultLine result = parseResultLine(line);
        if (result.verdict != ResultLine::None)
            ++verdicts;
        // The checker's own errors ("Error: …") are told whatever words they hold.
        else if ((!result.isResult || line.startsWith(QStringLiteral("Error: "))) &&
                 !line.trimmed().isEmpty() && other.size() < 3)
            other << line.trimmed();
    }
    QString text = cause + u'.';
    if (!other.isEmpty())
        text += QStringLiteral(" It wrote: ") + other.join(QStringLiteral(" / "));
    // With 10 sites and 7 verdicts, 3 are missing. The lower bound of 0 covers output with more
    // verdicts than sites.
    const qsizetype missing = std::max<qsizetype>(0, siteCount - verdicts);
    if (missing > 0)
        text += QStringLiteral(" %1 of %2 sites got no verdict and stay in %3.")
                    .arg(missing)
                    .arg(siteCount)
                    .arg(unfiledList);
    return text;
}
