#pragma once
#include "MainWindowControls.h"

// "Load List From Text File": lets the user pick list files and appends their lines.
void loadListFromTextFile(MainWindowControls &form);

// Appends every non-blank line of the file at path to list.
void addListFile(MainWindowControls &form, ListView &list, const QString &path);

// A line is blank when only spaces (code 32) are left of it.
bool isBlankLine(const QString &line);
