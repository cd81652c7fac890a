/*
 * Reads regular files through plain descriptors, either whole up to a limit or line by line. Both
 * readers get their descriptor from openPlainFile, which has already turned away everything else
 * and filled in error. A read interrupted by a signal is tried again; another read failure closes
 * the file and gives the system's reason.
 */
#include "PlainFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Opened without waiting, then looked at: no other file can slip in between. -1 with the
// reason in error when it is not a plain file that can be read.
int openPlainFile(const QString &path, QString *error) {
    // O_NONBLOCK lets the open of a FIFO with no writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("not a plain file");
        return -1;
    }
    return fd;
}
} // namespace

std::optional<QByteArray> readPlainFile(const QString &path, qint64 maxBytes, QString *error) {
    auto fail = [&](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const int fd = openPlainFile(path, error);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() < maxBytes) {
        // Asks for no more than is still allowed: with maxBytes 100000, a full first read of 65536
        // leaves 34464 for the next. A longer file is cut at the limit without an error.
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(sizeof buffer, maxBytes - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so it is kept first.
            const int e = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(std::strerror(e)));
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

bool readPlainFileLines(const QString &path, qsizetype maxLineBytes,
                        const std::function<void(const QByteArray &line)> &onLine,
                        QString *error) {
    const int fd = openPlainFile(path, error);
    if (fd < 0)
        return false;
    QByteArray line;
    bool tooLong = false; // the line under way is passed over up to its end
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(e));
            return false;
        }
        if (n == 0)
            break;
        const char *at = buffer, *end = buffer + n;
        while (at < end) {
            const char *feed = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            const char *stop = feed ? feed : end;
            if (!tooLong) {
                // Checked before appending, so line never grows past the limit; one of exactly
                // maxLineBytes is kept. With a limit of 5, the lines "abcdefg" and "hi" hand on
                // only "hi".
                if (line.size() + (stop - at) > maxLineBytes) {
                    tooLong = true;
                    line.clear();
                    line.squeeze();
                } else {
                    line.append(at, stop - at);
                }
            }
            if (!feed)
                break;
            if (!tooLong)
                onLine(line);
            line.clear();
            tooLong = false;
            at = feed + 1;
        }
    }
    ::close(fd);
    // A last line without a line feed still counts; a file that ends in one adds no empty line.
    if (!tooLong && !line.isEmpty())
        onLine(line);
    return true;
}
