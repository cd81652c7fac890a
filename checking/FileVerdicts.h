#pragma once
#include "MainWindowControls.h"
#include "RunFolder.h"

#include <QStringList>

// Runs the checker once for every site of sites (each followed by one space) and files
// each reported site into upList or downList; historyFlags say how the run is kept.
void fileVerdicts(MainWindowControls &form, const RunFolder &folder, const QString &sites,
                  const QStringList &historyFlags, ListView &upList, ListView &downList);
