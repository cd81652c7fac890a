/*
 * Joins the paths of the sample files with "|", scrambles them with a repeating key and saves the
 * result as a setting, which stays unwritten if the scrambling throws.
 */
#include "FirstRun.h"

#include "Failure.h"
#include "SettingsStore.h"
#include "Yield.h"
#include "AddFolder.h"

namespace {
// One code from 0 to 255 per character: Latin-1 characters keep their code, and every
// other character becomes "?" (63), as a narrow code page writes what it cannot hold.
int narrowCode(QChar c) { return c.unicode() <= 255 ? c.unicode() : 63; }
} // namespace

QString ScrambleText(const QString &text, const QString &key) {
    if (key.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"), 5);
    if (text.size() > 32767)
        throw Failure(QStringLiteral("Overflow"), 6);
    QString result;
    result.reserve(text.size());
    qsizetype keyPosition = 0;
    for (const QChar c : text) {
        yieldToEvents();
        const int k = narrowCode(key[keyPosition]);
        keyPosition = (keyPosition + 1) % key.size();
        // Both codes are at most 255, so the sum is at most 510 and one subtraction brings it back
        // in range: 200 + 100 gives 45, while a sum of 255 stays as it is.
        int s = narrowCode(c) + k;
        if (s > 255)
            s -= 255;
        result += QChar(char16_t(s));
    }
    return result;
}

void RecordSampleFiles(const QString &programFolder) {
    const QStringList names = GetFolderFiles(programFolder + QStringLiteral("/Samples"),
                                             QStringLiteral("*.*"));
    QString record;
    for (const QString &name : names)
        record += programFolder + QStringLiteral("/Samples/") + name + u'|';
    // Drops the separator after the last path; with no files there is none to drop.
    if (!record.isEmpty())
        record.chop(1);
    record = ScrambleText(record, ScrambleKey);
    saveSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                QStringLiteral("Snapshot"), record);
}
