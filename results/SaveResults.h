#pragma once
#include "MainWindowControls.h"

// "Save Results" under the up list and under the down list.
void saveSitesUp(MainWindowControls &form);
void saveSitesDown(MainWindowControls &form);

// Writes the list as tab-separated text: a header line, then one line per entry, each line
// ending TAB CR LF, and one CR LF more at the end. The whole text is built before anything
// is written, so a failure leaves an existing file as it was.
void writeListFile(ListView &list, const QString &path);
