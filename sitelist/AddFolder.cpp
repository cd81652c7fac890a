/*
 * Turns dropped paths into entries of the list to check. addDroppedFiles() adds anything but a
 * visible folder as it stands; a visible folder goes to walkFolder(), which grows a list of
 * folders, and GetFolderFiles() then names the files in each. One Walk lives for one dropped
 * folder, and its seen set is shared by all levels of the recursion. File types and attributes
 * come from stat data, expressed as the Attr bits that the filters compare.
 */
#include "AddFolder.h"

#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"
#include "Failure.h"
#include "Yield.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool isRootFolder(const QString &folder) { return QDir::cleanPath(folder) == QLatin1String("/"); }

// Folders with exactly these attributes (hidden + system + folder, with or without a reparse
// point) are neither entered nor listed.
bool isEnterable(const QString &folder) {
    // 22 is 16 + 4 + 2, and 1046 adds 1024 for a link. A folder that cannot be examined gives -1
    // and passes here; the readability test in the walk deals with it.
    const int attributes = fileAttributes(folder);
    return isRootFolder(folder) || (attributes != 22 && attributes != 1046);
}

using FolderId = std::pair<dev_t, ino_t>;

// The walk of one drop: the folders already taken, so that links cannot make it loop or
// list a folder twice.
struct Walk {
    MainWindowControls &form;
    std::set<FolderId> seen;

    // Device and inode identify the folder whatever path led to it. One that stat cannot reach
    // counts as new, since there is no identity to remember.
    bool firstVisit(const QString &folder) {
        struct stat info {};
        if (::stat(native(folder).constData(), &info) != 0)
            return true;
        return seen.insert({info.st_dev, info.st_ino}).second;
    }

    void subDirectories(QStringList &folders, bool recurse);
};

// Collects the children of the given folders in next, lets the recursion extend next with deeper
// levels, then appends it all to folders. From {"/a/"} with "/a/b/c/" below, next is {"/a/b/"},
// comes back as {"/a/b/", "/a/b/c/"}, and folders ends with all three. A level without children
// ends the recursion.
void Walk::subDirectories(QStringList &folders, bool recurse) {
    ErrorTrap trap(*form.dialogs,
                   ReportContext::WalkFolder,
                   form.appTitle);
    QStringList next;
    // The loop runs over a copy, because unreadable folders are taken out of folders on the way.
    const QStringList current = folders;
    for (const QString &v : current) {
        // A path of 260 characters or more is not entered but stays in the list, so its own files
        // can still be named.
        if (trap.test(108, [&] { return v.size() >= 260; }))
            continue;
        trap.run(112, [&] { yieldToEvents(); });
        if (!trap.test(114, [&] { return isEnterable(v); }))
            continue;
        QDir dir(v);
        dir.setFilter(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        dir.setSorting(QDir::Name);
        if (!dir.isReadable()) {
            // Permission denied or gone: its files are not listed.
            trap.run(146, [&] { folders.removeOne(v); });
            continue;
        }
        const QStringList names = dir.entryList();
        for (const QString &name : names) {
            trap.run(118, [&] { yieldToEvents(); });
            const bool keep = name.size() < 260 && !HasBadNameChars(name) &&
                              !name.contains(u'?') && name != QLatin1String(".") &&
                              name != QLatin1String("..");
            if (!keep)
                continue;
            const QString child = v + name + u'/';
            // Asking also records the folder, so a link back to a folder already taken adds
            // nothing and cannot start a loop.
            if (firstVisit(child))
                trap.run(130, [&] { next.append(child); });
        }
    }
    // Must come before the appending below: the deeper call removes unreadable folders from next,
    // and those must not reach folders.
    if (recurse && !next.isEmpty())
        trap.run(148, [&] { subDirectories(next, true); });
    for (const QString &w : std::as_const(next)) {
        trap.run(152, [&] { yieldToEvents(); });
        if (trap.test(154, [&] { return isEnterable(w); }))
            trap.run(156, [&] { folders.append(w); });
    }
}

QRegularExpression patternExpression(const QString &pattern) {
    // Taken literally, "*.*" would demand a dot and miss a name such as "README".
    const QString wildcard = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    // The pattern covers the whole name: "*.txt" is not "a.txt.bak".
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(wildcard));
}
} // namespace

int fileAttributes(const QString &path) {
    struct stat link {};
    if (path.isEmpty() || ::lstat(native(path).constData(), &link) != 0)
        return -1;
    // Type and write permission come from what a link points to; a dangling link falls back on its
    // own data and gets neither Directory nor Archive. A writable file ".notes" gives 32 + 2 = 34,
    // a link to a writable folder 1024 + 16 = 1040.
    struct stat target = link;
    int attributes = 0;
    if (S_ISLNK(link.st_mode)) {
        attributes |= Attr::ReparsePoint;
        if (::stat(native(path).constData(), &target) != 0)
            target = link;
    }
    if (S_ISDIR(target.st_mode))
        attributes |= Attr::Directory;
    else if (S_ISREG(target.st_mode))
        attributes |= Attr::Archive;
    if (!(target.st_mode & S_IWUSR))
        attributes |= Attr::ReadOnly;
    // cleanPath drops the trailing slash; without that the last section of "/a/.b/" would be empty
    // and the folder would not count as hidden.
    QString name = QDir::cleanPath(path).section(u'/', -1);
    if (name.startsWith(u'.') && name != QLatin1String(".") && name != QLatin1String(".."))
        attributes |= Attr::Hidden;
    return attributes;
}

bool HasBadNameChars(const QString &name) {
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code < 32 || (code >= 127 && code <= 159) || code == u'?' || code == 0xFFFD)
            return true;
    }
    return false;
}

bool IsOpenableFile(const QString &path) noexcept {
    try {
        const QByteArray name = native(path);
        struct stat info {};
        if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return false; // folders, FIFOs, sockets and devices are never opened
        // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the
        // stat.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    } catch (...) {
        return false;
    }
}

QStringList GetFolderFiles(const QString &folder, const QString &pattern) {
    QString dirPath = folder;
    if (!dirPath.endsWith(u'/'))
        dirPath += u'/';
    QDir dir(dirPath);
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::Name);
    const QRegularExpression match = patternExpression(pattern);
    QStringList names;
    for (const QString &name : dir.entryList()) {
        // The pattern goes first, so files that do not match are never opened.
        if (match.match(name).hasMatch() && IsOpenableFile(dirPath + name))
            names << name;
    }
    return names;
}

void walkFolder(MainWindowControls &form, QStringList &folders, bool recurse) {
    Walk walk{form, {}};
    // The starting folders are recorded first, so a link below them that leads back is not walked
    // again.
    for (const QString &folder : std::as_const(folders))
        walk.firstVisit(folder);
    walk.subDirectories(folders, recurse);
}

namespace {
bool isDroppedFolder(const QString &path) {
    const int attributes = fileAttributes(path);
    // A hidden folder fails here and is added as a plain path, whereas hidden sub-folders met
    // during a walk are entered.
    return attributes >= 0 && (attributes & Attr::Directory) &&
           !(attributes & (Attr::Hidden | Attr::System));
}
} // namespace

void addDroppedFiles(MainWindowControls &form, const QStringList &paths) {
    for (const QString &path : paths) {
        if (!isDroppedFolder(path)) {
            form.sitesToCheck->add(path);
            continue;
        }
        QStringList folders{path.endsWith(u'/') ? path : path + u'/'};
        walkFolder(form, folders, true);
        for (QString folder : std::as_const(folders)) {
            // Takes off the slash that every walked folder ends in. For the root this leaves an
            // empty text, and the slash added back by GetFolderFiles() and in file makes it "/"
            // again.
            folder.chop(1);
            for (const QString &name : GetFolderFiles(folder, QStringLiteral("*.*"))) {
                if (name.startsWith(u'~'))
                    continue;
                const QString file = folder + u'/' + name;
                // Compares with exactly 34, a hidden, writable regular file that is no link. Any
                // further bit makes the values differ: a read-only hidden file gives 35 and is
                // added.
                if (IsOpenableFile(file) && fileAttributes(file) != Attr::Archive + Attr::Hidden)
                    form.sitesToCheck->add(CollapseBackslashes(file));
            }
        }
    }
}
