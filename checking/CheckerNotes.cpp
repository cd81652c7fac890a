/*
 * Tells the checker's notes from its other lines by fixed phrases, which must match its wording
 * exactly, case included.
 */
#include "CheckerNotes.h"

bool isCheckerNote(const QString &line) { return line.startsWith(QLatin1String("Note: ")); }

bool isWaitNote(const QString &line) {
    return isCheckerNote(line) && line.contains(QLatin1String("refuses every lookup for now"));
}

QString restingCaption(const QStringList &notes) {
    return notes.isEmpty() ? QStringLiteral("Progress Bar") : notes.last();
}
