/*
 * Exercises the helpers for paths and files: taking the name from a path, collapsing slashes,
 * testing for existence, deleting and writing. The path cases are tables and odd strings; the file
 * cases work in a temporary folder and compare the bytes that were written. The helpers differ in
 * how they fail: deletion stays silent, while the writers throw Failure to their caller.
 */
#include "app/shell/MainRoutines.h"
#include "platform/Failure.h"
#include "tests/support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(PathRoutines, FileNameFromPathAndCollapse) {
    struct Case {
        const char *path, *fileName, *collapsed;
    };
    // Collapsing is a single pass that turns each pair of slashes into one and does not look at
    // its result again: three become two (a pair and a single), and four become two as well.
    const Case cases[] = {
        {"/dir/file.txt", "file.txt", "/dir/file.txt"},
        {"file.txt", "file.txt", "file.txt"},
        {"/dir/", "", "/dir/"},
        {"", "", ""},
        {"/home//user//list.txt", "list.txt", "/home/user/list.txt"},
        {"/a///b", "b", "/a//b"},
        {"/a////b", "b", "/a//b"},
        {"//server/share", "share", "/server/share"},
        {"/", "", "/"},
        {"//", "", "/"},
        {"///", "", "//"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.fileName));
        EXPECT_EQ(CollapseBackslashes(QString::fromUtf8(c.path)), QString::fromUtf8(c.collapsed));
    }
}

TEST(PathRoutines, AnyTextIsSafe) {
    const QString huge(100000, u'/');
    // These bytes are not valid UTF-8, so Qt puts replacement characters in their place.
    const QString invalid = QString::fromUtf8("/tmp/\xff\xfe-name");
    for (const QString &text : {QString(), QStringLiteral("////"), huge, invalid,
                                QString(100000, u'a'), QStringLiteral(" ")}) {
        // Must be false, not a failure, even for a path far longer than the system accepts.
        EXPECT_FALSE(PathExists(text + QStringLiteral("/surely-missing")));
        (void)FileNameFromPath(text);
        (void)CollapseBackslashes(text);
        DeleteFileQuiet(text + QStringLiteral("/surely-missing"));
    }
    // 100000 slashes are 50000 pairs, each leaving one.
    EXPECT_EQ(CollapseBackslashes(huge).size(), 50000);
}

TEST(PathRoutines, PathExists) {
    TempDir dir;
    EXPECT_TRUE(PathExists(dir.qpath()));
    EXPECT_FALSE(PathExists(QString()));
    const QString file = dir.write(QStringLiteral("a.txt"), "x");
    EXPECT_TRUE(PathExists(file));
    QFile::remove(file);
    EXPECT_FALSE(PathExists(file));
}

TEST(PathRoutines, DeleteFileQuiet) {
    TempDir dir;
    DeleteFileQuiet(dir.file(QStringLiteral("missing")));
    const QString readOnly = dir.write(QStringLiteral("ro.txt"), "x");
    ::chmod(readOnly.toUtf8().constData(), 0444);
    // On POSIX systems removing a file needs write permission on its folder, not on the file, so
    // mode 0444 does not stop it.
    DeleteFileQuiet(readOnly);
    EXPECT_FALSE(PathExists(readOnly));
    DeleteFileQuiet(dir.qpath()); // a folder stays, quietly
    EXPECT_TRUE(PathExists(dir.qpath()));
}

TEST(Writers, WriteTextFileTruncatesAndEndsInCrLf) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("out.txt"));
    // Its 20 bytes are more than the 16 written next, so without truncation four old ones would
    // remain.
    WriteTextFile(QStringLiteral("first, longer text"), path);
    WriteTextFile(QString::fromUtf8("b\u00fccher \u65e5\u672c"), path);
    // The literal is split after \xbc because the c that follows would otherwise be read as
    // another hex digit.
    EXPECT_EQ(readBytes(path), QByteArray("b\xc3\xbc" "cher \xe6\x97\xa5\xe6\x9c\xac\r\n"));
    WriteTextFile(QString(), path);
    EXPECT_EQ(readBytes(path), QByteArray("\r\n"));
    // A line end is appended even when the text already has one.
    WriteTextFile(QStringLiteral("x\r\n"), path);
    EXPECT_EQ(readBytes(path), QByteArray("x\r\n\r\n"));
}

TEST(Writers, WriteBytesIfMissingKeepsWhatIsThere) {
    TempDir dir;
    // An existing file counts as there even with nothing in it.
    const QString empty = dir.write(QStringLiteral("empty"), "");
    WriteBytesIfMissing("new bytes", empty);
    EXPECT_EQ(readBytes(empty), QByteArray());
    WriteBytesIfMissing("data", dir.qpath()); // a folder is left alone too
    const QString fresh = dir.file(QStringLiteral("fresh.bin"));
    // The length is given because the leading NUL would otherwise end the literal at once.
    const QByteArray binary("\x00\x01\xff\r\n", 5);
    WriteBytesIfMissing(binary, fresh, 0700);
    EXPECT_EQ(readBytes(fresh), binary);
    EXPECT_TRUE(QFileInfo(fresh).isExecutable());
}

TEST(Writers, FailuresReachTheCaller) {
    TempDir dir;
    // Missing parent folders are not created; the write fails instead.
    EXPECT_THROW(WriteTextFile(QStringLiteral("x"), dir.file(QStringLiteral("no/such/dir/f"))),
                 Failure);
    EXPECT_THROW(WriteBytesIfMissing("x", dir.file(QStringLiteral("no/such/dir/f"))), Failure);
}
