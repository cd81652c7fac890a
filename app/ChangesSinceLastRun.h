#pragma once
#include "MainWindowControls.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// "Changes Since Last Run…" in the menus of Site/s Up and Site/s Down: what changed between the
// window's last run and the finished one before it, as the checker reads it from the run
// history, in a table (site, change, before, now, since) that "Save as CSV…" writes as a file.
// A site new to the list or gone from it is no change of a site, and is not shown.
void ShowChangesSinceLastRun(MainWindowControls &form);

// The checker's changes report (one JSON object a line), and one of its lines as the table's row.
QList<QByteArray> changeLines(const QByteArray &report);
QStringList changeRow(const QByteArray &line);
QStringList changeHeaders();
