#pragma once
#include <QString>

// Records the sample files beside the program, scrambled, in the setting "Snapshot".
void RecordSampleFiles(const QString &programFolder);

// Adds the key's character codes to the text's, one by one, wrapping at 255.
// Raises Failure (overflow) for a text longer than 32767 characters, as the record's
// character count is held in a 16-bit number.
QString ScrambleText(const QString &text, const QString &key);

inline const QString ScrambleKey = QStringLiteral("driftwax");
