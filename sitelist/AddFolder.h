#pragma once
#include "MainWindowControls.h"

#include <QStringList>

// File attributes as the folder walk reads them (see fileAttributes).
namespace Attr {
constexpr int ReadOnly = 1;
constexpr int Hidden = 2;
constexpr int System = 4;
constexpr int Directory = 16;
constexpr int Archive = 32;
constexpr int ReparsePoint = 1024;
} // namespace Attr

// Read-only: no write permission for the owner; hidden: the name begins with a dot; system:
// never; folder; archive: every regular file; reparse point: a symbolic link. -1 when the
// path cannot be examined.
int fileAttributes(const QString &path);

// Files and folders dropped on the list to check: files append their paths, folders the
// paths of the files in them and in all their sub-folders.
void addDroppedFiles(MainWindowControls &form, const QStringList &paths);

// Appends to folders the qualifying descendants of the folders it holds, level by level.
// Every entry ends in "/". A folder reached twice (through a link) is walked once.
void walkFolder(MainWindowControls &form, QStringList &folders, bool recurse);

// The names of the openable files in folder that match pattern ("*.*" is every name),
// hidden ones included, in name order.
QStringList GetFolderFiles(const QString &folder, const QString &pattern);

// A regular file that can be opened for reading without blocking.
bool IsOpenableFile(const QString &path) noexcept;

// A control character, a C1 control, "?" or a character the file system's encoding
// could not represent.
bool HasBadNameChars(const QString &name);
