#pragma once
#include "MainWindowControls.h"

#include <functional>

class ErrorTrap;

// "Save with reasons…" (Ctrl+Shift+S) in Site/s Up and Site/s Down: the list as CSV (RFC 4180,
// UTF-8, a header row): site exactly as listed, verdict, failure class, reason, HTTP status,
// final URL, address, total ms; no text cell can run as a formula. "Save Results" stays the
// plain list.
void SaveWithReasons(MainWindowControls &form, ListView &list);
// "Copy with reasons": the same records as tab-separated text on the clipboard.
void CopyWithReasons(MainWindowControls &form, ListView &list);

// Asks where to save a CSV file (the save dialog titled title; the overwrite question), then
// writes what csv gives, under trap's statements 100-120.
void saveCsvFile(MainWindowControls &form, ErrorTrap &trap, const QString &title,
                 const std::function<QByteArray()> &csv);

QByteArray reasonsCsv(const ListView &list, const QString &verdict);
// CSV (RFC 4180, CR LF) of a header row and records, each field quoted where it must be.
QByteArray csvText(const QStringList &header, const QList<QStringList> &records);
QString reasonsTsv(const ListView &list, const QString &verdict);
QString csvField(const QString &text);
// A text cell as a spreadsheet shows it without running it: one that begins with =, +, -, @, a
// tab or a CR gets a leading apostrophe. Number columns are written as they are.
QString spreadsheetText(const QString &text);

// The header tooltip of Site/s Down: "1 588 down: 900 no such name, 400 refused, …".
QString downClassSummary(const ListView &list);
// What the header of Site/s Up tells: "120 up: 100 not marked, 12 parked, 8 moved".
QString upMarkSummary(const ListView &list);
// "Since the last run: 2 newly down, 1 recovered, 5 still down" over both result lists; empty
// when no entry's run was kept in a history.
QString changeSummary(const ListView &up, const ListView &down);
