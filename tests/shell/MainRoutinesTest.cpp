/*
 * Exercises the path, delete and write routines against real files in throwaway folders, plus a
 * few that work on the text of a path alone. Path routines must accept any text, including empty,
 * very long and badly encoded strings. The quiet delete swallows its failures, while the writers
 * and the forced delete raise Failure, so the tests check for an exception or for the state left
 * on disk.
 */
#include "MainRoutines.h"
#include "Failure.h"
#include "TempDir.h"

#include <QDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(PathRoutines, FileNameFromPathAndCollapse) {
    struct Case {
        const char *path, *fileName, *collapsed;
    };
    // Collapsing is one pass from left to right that turns each pair of slashes into one and
    // doesn't look again at its own result. So "/a///b" gives one slash for the pair plus the odd
    // one left over, "/a//b", and four slashes give two.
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
    // Far longer than a path the system accepts, so the file calls below fail inside the system
    // and that failure must not escape.
    const QString huge(100000, u'/');
    const QString invalid = QString::fromUtf8("/tmp/\xff\xfe-name");
    for (const QString &text : {QString(), QStringLiteral("////"), huge, invalid,
                                QString(100000, u'a'), QStringLiteral(" ")}) {
        EXPECT_FALSE(PathExists(text + QStringLiteral("/surely-missing")));
        (void)FileNameFromPath(text);
        (void)CollapseBackslashes(text);
        DeleteFileQuiet(text + QStringLiteral("/surely-missing"));
    }
    // One pass halves the run: 100000 slashes make 50000 pairs. A routine that repeated until
    // nothing changed would leave 1.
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
    // Mode 0444 doesn't protect the file here: on POSIX, unlinking depends on the folder's
    // permissions.
    DeleteFileQuiet(readOnly);
    EXPECT_FALSE(PathExists(readOnly));
    DeleteFileQuiet(dir.qpath()); // a folder stays, quietly
    EXPECT_TRUE(PathExists(dir.qpath()));
}

TEST(Writers, WriteTextFileTruncatesAndEndsInCrLf) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("out.txt"));
    WriteTextFile(QStringLiteral("first, longer text"), path);
    WriteTextFile(QString::fromUtf8("b\u00fccher \u65e5\u672c"), path);
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and the "c" of "cher" is one.
    EXPECT_EQ(readBytes(path), QByteArray("b\xc3\xbc" "cher \xe6\x97\xa5\xe6\x9c\xac\r\n"));
    WriteTextFile(QString(), path);
    EXPECT_EQ(readBytes(path), QByteArray("\r\n"));
    // The line end is added without looking at the text, so text that already ends in CR LF gets a
    // second one.
    WriteTextFile(QStringLiteral("x\r\n"), path);
    EXPECT_EQ(readBytes(path), QByteArray("x\r\n\r\n"));
}

TEST(Writers, WriteBytesIfMissingKeepsWhatIsThere) {
    TempDir dir;
    const QString empty = dir.write(QStringLiteral("empty"), "");
    WriteBytesIfMissing("new bytes", empty);
    // Existence decides, not size: an empty file counts as present and stays empty.
    EXPECT_EQ(readBytes(empty), QByteArray());
    WriteBytesIfMissing("data", dir.qpath()); // a folder is left alone too
    const QString fresh = dir.file(QStringLiteral("fresh.bin"));
    // The explicit length is needed because the first byte is zero, which would otherwise end the
    // data at once.
    const QByteArray binary("\x00\x01\xff\r\n", 5);
    WriteBytesIfMissing(binary, fresh, 0700);
    EXPECT_EQ(readBytes(fresh), binary);
    EXPECT_TRUE(QFileInfo(fresh).isExecutable());
}

TEST(Writers, FailuresReachTheCaller) {
    TempDir dir;
    EXPECT_THROW(WriteTextFile(QStringLiteral("x"), dir.file(QStringLiteral("no/such/dir/f"))),
                 Failure);
    EXPECT_THROW(WriteBytesIfMissing("x", dir.file(QStringLiteral("no/such/dir/f"))), Failure);
}

TEST(PathRoutines, ADeleteThatFailsLeavesTheFileAsItWas) {
    // A read-only file of our own in a folder we may not write to: the unlink fails, and the
    // file keeps its mode. Root may unlink anywhere, so a child process runs it as nobody.
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("locked"));
    const QString file = folder + QStringLiteral("/ro.txt");
    // The folder must still be writable while the file is put in it; it's locked further down.
    QDir().mkpath(folder);
    dir.write(QStringLiteral("locked/ro.txt"), "x");
    ::chmod(file.toUtf8().constData(), 0444);
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(dir.qpath().toUtf8().constData(), 0711); // nobody may pass through
        // Both must belong to the user the child becomes. As owner it may change the file's mode,
        // which is what makes the mode check at the end meaningful.
        ASSERT_EQ(::chown(folder.toUtf8().constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(file.toUtf8().constData(), 65534, 65534), 0);
    }
    ::chmod(folder.toUtf8().constData(), 0555);
    // The result doubles as the child's exit code: 0 for the expected Failure, 1 for a deletion, 3
    // for a file out of reach. The child adds 2 when it can't change its user.
    auto attempt = [&] {
        if (::access(file.toUtf8().constData(), F_OK) != 0)
            return 3; // the file must be within reach, or nothing is tried
        try {
            DeleteFileForced(file);
            return 1; // deleted after all
        } catch (const Failure &) {
            return 0;
        }
    };
    int deleted = -1;
    if (root) {
        const pid_t child = ::fork();
        // The group goes first, since after giving up root the process may no longer change it.
        // Leaving through _exit skips destructors and exit handlers, so the child doesn't remove
        // the parent's folder.
        if (child == 0)
            ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : 2);
        int status = 0;
        ::waitpid(child, &status, 0);
        deleted = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        deleted = attempt();
    }
    EXPECT_EQ(deleted, 0);
    struct stat info {};
    ASSERT_EQ(::stat(file.toUtf8().constData(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    ::chmod(folder.toUtf8().constData(), 0755); // so that the folder can go
}
