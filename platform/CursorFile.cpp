/*
 * Checks the header and first directory entry of an icon or cursor file, decodes the image and
 * builds a cursor from it. A check that fails gives nothing.
 */
#include "CursorFile.h"

#include "PlainFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

namespace {
quint16 u16(const QByteArray &b, int at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(b.constData() + at));
}
quint32 u32(const QByteArray &b, int at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}
} // namespace

std::optional<QCursor> loadCursorFile(const QString &path) {
    const std::optional<QByteArray> read = readPlainFile(path, 16 * 1024 * 1024);
    if (!read)
        return std::nullopt;
    const QByteArray &bytes = *read;
    // 22 bytes are the 6-byte header and one 16-byte entry, so the fixed offsets read below stay
    // inside.
    if (bytes.size() < 22 || u16(bytes, 0) != 0)
        return std::nullopt;
    const quint16 type = u16(bytes, 2);
    if ((type != 1 && type != 2) || u16(bytes, 4) < 1)
        return std::nullopt;
    const quint32 size = u32(bytes, 14);
    const quint32 offset = u32(bytes, 18);
    // Subtracting avoids the overflow that offset + size could have; the first test keeps the
    // difference positive.
    if (offset >= quint32(bytes.size()) || size > quint32(bytes.size()) - offset)
        return std::nullopt;

    QImage image;
    const QByteArray data = bytes.mid(offset, size);
    if (data.startsWith("\x89PNG")) {
        image.loadFromData(data, "PNG");
    } else {
        // A bitmap entry: let Qt's icon reader decode it, presented as an icon file.
        QByteArray asIcon = bytes;
        // Type 1 marks an icon. Only the copy changes, and type was read before.
        asIcon[2] = 1;
        asIcon[3] = 0;
        QBuffer buffer(&asIcon);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "ico");
        image = reader.read();
    }
    if (image.isNull())
        return std::nullopt;
    int hotX = image.width() / 2, hotY = image.height() / 2;
    // In a cursor these fields hold the hot spot; in an icon they hold planes and bit depth.
    if (type == 2) {
        hotX = u16(bytes, 10);
        hotY = u16(bytes, 12);
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}
