#pragma once
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The bytes of a plain file, at most maxBytes of them. A FIFO, a device or a folder is never
// read (a FIFO would block until someone writes to it); that, like a missing or unreadable
// file, gives nothing, with the reason in error.
std::optional<QByteArray> readPlainFile(const QString &path, qint64 maxBytes, QString *error = nullptr);

// Hands each line of a plain file (without its line feed) to onLine, reading the file piece by
// piece, so a file of any size costs the memory of one line. A line longer than maxLineBytes is
// passed over whole. False, with the reason in error, when the file cannot be read.
bool readPlainFileLines(const QString &path, qsizetype maxLineBytes,
                        const std::function<void(const QByteArray &line)> &onLine,
                        QString *error = nullptr);
