#include "TextFileLines.h"

#include "Failure.h"

#include <QFile>

#include <sys/stat.h>
#include <QStringDecoder>

namespace {
// The encoding flags of the last mark test.
bool utf8Mark = false;
bool unicodeMark = false;
QStringConverter::Encoding unicodeEncoding = QStringConverter::Utf16LE;
qsizetype unicodeMarkLength = 2;

// Only plain files are read: a FIFO or a device would block, a folder holds no lines.
void requireRegularFile(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        throw Failure(QStringLiteral("Not a plain file: '%1'").arg(path), 75);
}

// Opens a plain file for reading, or raises.
void openForReading(QFile &file) {
    const QString path = file.fileName();
    requireRegularFile(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("File not found or not readable: '%1' (%2)")
                          .arg(path, file.errorString()),
                      53);
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    openForReading(file);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()), 57);
    return bytes;
}

QString decode(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    // The mark is taken off before: a second one is text (Qt would drop it as a mark too).
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless |
                                         QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Qt's UTF-16 and UTF-32 decoders pass a lone surrogate through; a list's lines are
    // valid text, so it becomes the replacement character, as a bad UTF-8 byte does.
    if (QStringView(text).isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}
} // namespace

bool IsUtf8File() { return utf8Mark; }

bool IsUnicodeFile(const QString &path) {
    utf8Mark = false;
    QFile file(path);
    openForReading(file);
    const qint64 n = file.size();
    unsigned char b[4] = {0, 0, 0, 0};
    const QByteArray head = file.read(4);
    for (int i = 0; i < head.size(); ++i)
        b[i] = static_cast<unsigned char>(head[i]);

    auto mark = [&](QStringConverter::Encoding encoding, qsizetype length) {
        unicodeEncoding = encoding;
        unicodeMarkLength = length;
        return true;
    };
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return mark(QStringConverter::Utf32LE, 4);
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return mark(QStringConverter::Utf32BE, 4);
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        utf8Mark = true;
        return false;
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return mark(QStringConverter::Utf16LE, 2);
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return mark(QStringConverter::Utf16BE, 2);
    return false;
}

QStringList ReadFileLines(const QString &path) {
    unicodeMark = IsUnicodeFile(path);
    return utf8Mark ? ReadLinesUtf8(path) : ReadLinesWithFso(path);
}

QStringList ReadLinesWithFso(const QString &path) {
    const QByteArray bytes = readAll(path);
    const QString text =
        unicodeMark ? decode(unicodeEncoding, QByteArrayView(bytes).sliced(std::min<qsizetype>(
                                                  unicodeMarkLength, bytes.size())))
                    : decode(QStringConverter::Utf8, bytes);
    QStringList lines;
    if (text.isEmpty()) {
        lines << QString();
        return lines;
    }
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            lines << text.mid(start); // a last line without a terminator
            break;
        }
        qsizetype cut = end;
        if (cut > start && text[cut - 1] == u'\r')
            --cut;
        lines << text.mid(start, cut - start);
        start = end + 1;
    }
    return lines;
}

QStringList ReadLinesUtf8(const QString &path) {
    const QByteArray bytes = readAll(path);
    const QString text = decode(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    if (text.isEmpty())
        return {QString()}; // a file holding only its mark
    return SplitLines(text);
}

QStringList SplitLines(const QString &text) {
    return text.split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
}
