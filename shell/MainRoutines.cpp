/*
 * Tests, deletes and writes files through direct POSIX calls, and takes paths apart as text. A
 * failing call ends in raiseErrno(), whose Failure carries the errno value as its number, so an
 * ErrorTrap can pick it out. DeleteFileQuiet() tries a plain unlink and falls back on
 * DeleteFileForced(), swallowing what that raises, while both higher-level writers end in
 * writeWholeFile().
 */
#include "MainRoutines.h"

#include "Failure.h"
#include "Yield.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

[[noreturn]] void raiseErrno(const QString &what, const QString &path, int err) {
    throw Failure(QStringLiteral("%1 '%2': %3").arg(what, path, QString::fromLocal8Bit(strerror(err))),
                  err);
}
} // namespace

bool PathExists(const QString &path) noexcept {
    try {
        if (path.isEmpty())
            return false;
        struct stat info {};
        // stat follows links, so a link whose target is gone counts as missing.
        return ::stat(nativePath(path).constData(), &info) == 0;
    } catch (...) {
        return false;
    }
}

void DeleteFileQuiet(const QString &path) {
    yieldToEvents();
    try {
        if (::unlink(nativePath(path).constData()) == 0)
            return;
        DeleteFileForced(path);
    } catch (...) {
    }
}

void DeleteFileForced(const QString &path) {
    const QByteArray native = nativePath(path);
    struct stat info {};
    // lstat looks at the link itself, so a link to a folder passes the folder test below and is
    // removed as a link.
    if (::lstat(native.constData(), &info) != 0)
        raiseErrno(QStringLiteral("Cannot delete"), path, errno);
    if (S_ISDIR(info.st_mode))
        raiseErrno(QStringLiteral("Cannot delete"), path, EISDIR);
    // A file without write permission for its owner is what counts as read-only here. Whether
    // the unlink works depends on the folder, so a file that stays keeps its own mode.
    const bool madeWritable = !S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR) &&
                              ::chmod(native.constData(), (info.st_mode & 07777) | S_IWUSR) == 0;
    if (::unlink(native.constData()) != 0) {
        // Kept at once, because the chmod that restores the mode may overwrite errno.
        const int error = errno;
        if (madeWritable)
            ::chmod(native.constData(), info.st_mode & 07777);
        raiseErrno(QStringLiteral("Cannot delete"), path, error);
    }
}

QString FileNameFromPath(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {
QString collapsePairs(QStringView text) {
    QString out;
    out.reserve(text.size());
    // One pass only, without looking at what was already written: "a//b" gives "a/b", but "a///b"
    // gives "a//b", since the third slash starts anew after the pair.
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'/')
            ++i; // a pair becomes one; the scan goes on after the pair
    }
    return out;
}
} // namespace

QString CollapseBackslashes(const QString &path) {
    // There is no network-share prefix to keep: a leading pair collapses like any other.
    return collapsePairs(path);
}

void writeWholeFile(const QString &path, const QByteArray &bytes, mode_t mode, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(nativePath(path).constData(), flags, mode);
    if (fd < 0)
        raiseErrno(QStringLiteral("Cannot open"), path, errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each turn goes on from done; an interrupted
        // call is simply repeated.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so EIO stands in for it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            raiseErrno(QStringLiteral("Cannot write"), path, err);
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        raiseErrno(QStringLiteral("Cannot write"), path, errno);
}

void WriteBytesIfMissing(const QByteArray &bytes, const QString &path, mode_t mode) {
    yieldToEvents();
    if (PathExists(path))
        return;
    // Exclusive, so a file that appears after the test above is not overwritten: the open fails
    // and raises instead.
    writeWholeFile(path, bytes, mode, true);
}

void WriteTextFile(const QString &text, const QString &path) {
    writeWholeFile(path, text.toUtf8() + QByteArrayLiteral("\r\n"), 0666, false);
}
