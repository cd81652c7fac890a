#pragma once
#include <QString>
#include <QStringList>

// What the checker tells the user of a run beside its verdicts ("Note: …" lines on its standard
// output): a name server that refused or limited it, and how long the run waited. The window
// shows them on the progress bar, never in a dialog: they are no failure; so is the warning that
// the run history is off for a run.
bool isCheckerNote(const QString &line);
// The checker waits on a name server that refuses everything for now: the run is slow for that.
bool isWaitNote(const QString &line);
// The bar's text after a run: its last note (the checker's summary), or the resting caption.
QString restingCaption(const QStringList &notes);
