#pragma once
#include "Form1Controls.h"

// "Load List From Text File": lets the user pick list files and appends their lines.
void PushButton3_Click(Form1Controls &form);

// Appends every non-blank line of the file at path to list.
void FileToListview(Form1Controls &form, ListView &list, const QString &path);

// A line is blank when only spaces (code 32) are left of it.
bool isBlankLine(const QString &line);
