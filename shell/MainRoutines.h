#pragma once
#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The small file and path routines everything shares. PathExists and DeleteFileQuiet never
// fail; the writers raise Failure to the caller's error report.

bool PathExists(const QString &path) noexcept;
void DeleteFileQuiet(const QString &path);
void DeleteFileForced(const QString &path);
QString FileNameFromPath(const QString &path);
QString CollapseBackslashes(const QString &path);
void WriteBytesIfMissing(const QByteArray &bytes, const QString &path, mode_t mode = 0666);
void WriteTextFile(const QString &text, const QString &path);

// Replaces (or, with exclusive, newly creates) the file at path with bytes.
void writeWholeFile(const QString &path, const QByteArray &bytes, mode_t mode, bool exclusive);
