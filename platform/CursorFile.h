#pragma once
#include <QCursor>
#include <QString>

#include <optional>

// Reads a Windows .cur or .ico file (PNG or bitmap images) into a cursor; a .cur keeps
// its hot spot, an .ico gets its centre. Nothing when the file is missing or unreadable.
std::optional<QCursor> loadCursorFile(const QString &path);
