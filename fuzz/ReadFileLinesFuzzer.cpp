// Any bytes as a list file: no crash, no hang, and every line valid UTF-16. What the program
// writes (UTF-8 without a mark) and a UTF-16 file with its mark read back line for line.
#include "FuzzSupport.h"
#include "MainRoutines.h"
#include "TextFileLines.h"

#include <QStringList>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    startQt(argc, argv, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString path = scratchFile(data, size);
    const QStringList lines = ReadFileLines(path);
    require(!lines.isEmpty(), "at least one line");
    for (const QString &line : lines)
        require(QStringView(line).isValidUtf16(), "lines are valid UTF-16");

    // The same bytes as text, cut into lines the way a list is. A NUL is no text (and a
    // UTF-16 mark followed by one reads as the UTF-32 mark), so it is left out.
    QStringList written;
    for (QString line : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size))
                            .remove(QChar(0))
                            .split(u'\n')) {
        while (line.endsWith(u'\r'))
            line.chop(1);
        written << line;
    }
    // A text that begins with U+FEFF cannot be told from a file with a UTF-8 mark.
    while (written.front().startsWith(QChar(0xFEFF)))
        written.front().remove(0, 1);
    const QString text = written.join(QStringLiteral("\r\n"));
    WriteTextFile(text, path);
    require(ReadFileLines(path) == written, "a written UTF-8 file reads back");

    QByteArray utf16("\xff\xfe", 2);
    const QString withEnd = text + QStringLiteral("\r\n");
    utf16.append(reinterpret_cast<const char *>(withEnd.utf16()), withEnd.size() * 2);
    const QString again = scratchFile(reinterpret_cast<const uint8_t *>(utf16.constData()), size_t(utf16.size()));
    require(ReadFileLines(again) == written, "a UTF-16 file with its mark reads back");
    return 0;
}
