#pragma once
#include "MainWindowControls.h"
#include "RunFolder.h"

// Runs the checker once for every site of sites (each followed by one space) and files
// each reported site into upList or downList.
void fileVerdicts(MainWindowControls &form, const RunFolder &folder, const QString &sites,
              ListView &upList, ListView &downList);
