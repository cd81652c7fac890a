/*
 * Reads the checker's result lines into a site and a verdict, and gives the escaped form in which
 * a site appears in them.
 */
#include "ResultLine.h"

namespace {
QString trimSpaces(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.mid(start, end - start);
}
} // namespace

QString lineForm(const QString &site) {
    QString out;
    out.reserve(site.size());
    // Control characters become two hex digits, so a tab is written as \x09 and a site with a line
    // break still fits on one line.
    for (const QChar c : site) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

ResultLine parseResultLine(const QString &line) {
    ResultLine result;
    const qsizetype p = line.indexOf(QStringLiteral("domain"), 0, Qt::CaseInsensitive);
    if (p < 0)
        return result;
    result.isResult = true;
    const qsizetype equals = line.indexOf(u'=', p + 1);
    result.site = trimSpaces(equals < 0 ? line : line.mid(equals + 1));
    // The verdict is the checker's message, before the field: a site's own text, which may
    // hold either word, is never read for it.
    const QStringView message = QStringView(line).left(p);
    // "Unreachable!" is tested first because, with case ignored, it also contains "Reachable!".
    if (message.contains(QStringLiteral("Unreachable!"), Qt::CaseInsensitive))
        result.verdict = ResultLine::Down;
    else if (message.contains(QStringLiteral("Reachable!"), Qt::CaseInsensitive))
        result.verdict = ResultLine::Up;
    return result;
}
