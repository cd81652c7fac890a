#pragma once
#include "MainWindowControls.h"

// "Save with reasons…" (Ctrl+Shift+S) in Site/s Up and Site/s Down: the list as CSV (RFC 4180,
// UTF-8, a header row): site exactly as listed, verdict, failure class, reason, HTTP status,
// final URL, address, total ms; no text cell can run as a formula. "Save Results" stays the
// plain list.
void SaveWithReasons(MainWindowControls &form, ListView &list);
// "Copy with reasons": the same records as tab-separated text on the clipboard.
void CopyWithReasons(MainWindowControls &form, ListView &list);

QByteArray reasonsCsv(const ListView &list, const QString &verdict);
QString reasonsTsv(const ListView &list, const QString &verdict);
QString csvField(const QString &text);
// A text cell as a spreadsheet shows it without running it: one that begins with =, +, -, @, a
// tab or a CR gets a leading apostrophe. Number columns are written as they are.
QString spreadsheetText(const QString &text);

// The header tooltip of Site/s Down: "1 588 down: 900 no such name, 400 refused, …".
QString downClassSummary(const ListView &list);
// What the header of Site/s Up tells: "120 up: 100 not marked, 12 parked, 8 moved".
QString upMarkSummary(const ListView &list);
