/*
 * Creates a uniquely named folder, writes and reads files for tests, and deletes the whole tree on
 * destruction. Setup and write failures throw, while cleanup ignores errors because it runs in a
 * destructor.
 */
#include "TempDir.h"

#include <QFile>

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvatest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back write permission anywhere a test took it away, so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Permissions return before the iterator steps into the folder. Symlinks are skipped
        // because chmod follows them and would change a target outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
}

QString TempDir::write(const QString &name, const QByteArray &bytes) const {
    const QString full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full.toStdString()).parent_path());
    QFile out(full);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    out.write(bytes);
    return full;
}

QByteArray readBytes(const QString &path) {
    QFile in(path);
    // A missing file gives the same empty result as an empty one.
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}
