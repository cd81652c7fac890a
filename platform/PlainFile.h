#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// The bytes of a plain file, at most maxBytes of them. A FIFO, a device or a folder is never
// read (a FIFO would block until someone writes to it); that, like a missing or unreadable
// file, gives nothing, with the reason in error.
std::optional<QByteArray> readPlainFile(const QString &path, qint64 maxBytes, QString *error = nullptr);
