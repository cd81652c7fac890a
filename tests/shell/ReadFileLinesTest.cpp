/*
 * Feeds byte sequences to ReadFileLines through real files and checks the lines that come back. A
 * leading byte order mark selects the decoding, and a UTF-8 mark also changes how lines are split.
 * IsUtf8File takes no path and reports on the latest read, so it has to be asked right after the
 * call it concerns. Paths that aren't regular files must raise Failure rather than hang.
 */
#include "TextFileLines.h"
#include "Failure.h"
#include "TempDir.h"

#include <QStringEncoder>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
QByteArray encode(QStringConverter::Encoding encoding, const QString &text) {
    // Without the WriteBom flag the encoder puts no mark in front, so each case in the table adds
    // its own.
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}
} // namespace

TEST(ReadFileLines, EncodingTable) {
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList lines;
        bool utf8;
    };
    const QByteArray bom("\xEF\xBB\xBF");
    // Without a UTF-8 mark, LF ends a line, a CR just before it is dropped, and a final terminator
    // adds no empty line. With that mark, CR LF alone splits and a final one leaves an empty last
    // line: "a\r\nb\r\n" gives three entries. The UTF-32LE mark FF FE 00 00 begins with the
    // UTF-16LE mark FF FE, so the longer one must be tried first. Arrays holding zero bytes need
    // an explicit length.
    const Case cases[] = {
        {"empty", "", {""}, false},
        {"one byte", "a", {"a"}, false},
        {"lf ends", "a\nb\n", {"a", "b"}, false},
        {"crlf, no last terminator", "a\r\nb", {"a", "b"}, false},
        {"empty middle line", "a\r\n\r\nb\r\n", {"a", "", "b"}, false},
        {"lone cr stays in the line", "a\rb\n", {"a\rb"}, false},
        {"invalid utf-8", "ok\n\xC3(\n", {"ok", QString(QChar(0xFFFD)) + "("}, false},
        {"utf-8 text without mark", "b\xC3\xBC" "cher\n", {QString::fromUtf8("b\u00fccher")}, false},
        {"utf-8 mark, lf only", bom + "a\nb", {"a\nb"}, true},
        {"utf-8 mark, crlf end", bom + "a\r\nb\r\n", {"a", "b", ""}, true},
        {"utf-8 mark only", bom, {""}, true},
        {"utf-16le", QByteArray("\xFF\xFE") + encode(QStringConverter::Utf16LE, "a\r\nb"),
         {"a", "b"}, false},
        {"utf-16le mark only", "\xFF\xFE", {""}, false},
        {"utf-16be", QByteArray("\xFE\xFF") + encode(QStringConverter::Utf16BE, "x\ny\n"),
         {"x", "y"}, false},
        {"utf-32le", QByteArray("\xFF\xFE\x00\x00", 4) + encode(QStringConverter::Utf32LE, "ab\n"),
         {"ab"}, false},
        {"utf-32be", QByteArray("\x00\x00\xFE\xFF", 4) + encode(QStringConverter::Utf32BE, "z"),
         {"z"}, false},
        // Found by fuzzing: a lone surrogate is no text; a pair is one character.
        {"utf-16le lone surrogate", QByteArray("\xFF\xFE\x00\xD8" "a\x00\n\x00", 8),
         {QString(QChar(0xFFFD)) + "a"}, false},
        // Found by fuzzing: only the first mark is a mark; a second one is text.
        {"utf-8 mark twice", bom + bom + "h", {QString(QChar(0xFEFF)) + "h"}, true},
        {"utf-16le mark twice", QByteArray("\xFF\xFE\xFF\xFEh\x00", 6), {QString(QChar(0xFEFF)) + "h"}, false},
        {"utf-16le pair", QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6),
         {QString::fromUtf8("\xF0\x9F\x98\x80")}, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.write(QStringLiteral("case.txt"), c.bytes);
        EXPECT_EQ(ReadFileLines(path), c.lines);
        // Cases without a UTF-8 mark follow cases with one, so an answer left over from an earlier
        // read would show up here.
        EXPECT_EQ(IsUtf8File(), c.utf8);
    }
}

TEST(ReadFileLines, DamagedAndOddFilesNeverCrash) {
    TempDir dir;
    // An odd number of bytes after a UTF-16 mark: the whole characters still arrive.
    const QString odd = dir.write(QStringLiteral("odd.txt"), QByteArray("\xFF\xFE" "a\0\n\0b", 7));
    // Seven bytes: the mark, two for "a", two for the line feed and half of a "b". The half
    // character still counts as a second line, whose content is left open.
    const QStringList oddLines = ReadFileLines(odd);
    ASSERT_EQ(oddLines.size(), 2);
    EXPECT_EQ(oddLines[0], QStringLiteral("a"));
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zeros and
    // line feeds included.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char(i * 7 % 256));
    EXPECT_FALSE(ReadFileLines(dir.write(QStringLiteral("bin"), binary)).isEmpty());

    QByteArray big;
    const QByteArray line = QByteArray(999, 'x') + '\n';
    while (big.size() < 50 * 1024 * 1024)
        big += line;
    const QStringList bigLines = ReadFileLines(dir.write(QStringLiteral("big.txt"), big));
    // Each line is 1000 bytes, and the loop stops at the first size of at least 52428800, which
    // makes 52429 lines.
    EXPECT_EQ(bigLines.size(), big.size() / line.size());
}

TEST(ReadFileLines, UnreadablePathsRaiseWithoutBlocking) {
    TempDir dir;
    const QString fifo = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none exists here, so the kind of
    // file has to be found out without such an open.
    EXPECT_THROW(ReadFileLines(fifo), Failure);
    EXPECT_THROW(ReadFileLines(dir.qpath()), Failure);
    EXPECT_THROW(ReadFileLines(dir.file(QStringLiteral("missing"))), Failure);
}
