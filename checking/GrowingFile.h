#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// A file that another process is still writing, read as it grows: each call reads only the bytes
// added since the last one and gives the whole lines among them (UTF-8, without their line ends);
// a last line not yet ended waits for the next call, or comes with the last call (atEnd).
class GrowingFile {
  public:
    explicit GrowingFile(QString path) : path_(std::move(path)) {}
    QStringList newLines(bool atEnd = false);
    // The same, as the bytes of each line.
    QList<QByteArray> newByteLines(bool atEnd = false);

  private:
    QString path_;
    qint64 offset_ = 0;
    QByteArray partial_;
};
