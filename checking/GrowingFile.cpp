/*
 * Reads a file in steps, opening it anew on each call and going on from offset_.
 */
#include "GrowingFile.h"

#include <QFile>

QList<QByteArray> GrowingFile::newByteLines(bool atEnd) {
    QList<QByteArray> lines;
    QFile file(path_);
    if (!path_.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) &&
        file.seek(offset_)) {
        const QByteArray added = file.readAll();
        offset_ += added.size();
        partial_ += added;
    }
    qsizetype start = 0;
    // For "a\nb" this gives "a" and leaves "b" in partial_. Only whole lines are decoded later, so
    // a UTF-8 character cut in two by a read is joined again first.
    for (qsizetype end; (end = partial_.indexOf('\n', start)) >= 0; start = end + 1) {
        QByteArray line = partial_.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
    }
    partial_.remove(0, start);
    if (atEnd && !partial_.isEmpty()) {
        lines << partial_;
        partial_.clear();
    }
    return lines;
}

QStringList GrowingFile::newLines(bool atEnd) {
    QStringList lines;
    for (const QByteArray &line : newByteLines(atEnd))
        lines << QString::fromUtf8(line);
    return lines;
}
