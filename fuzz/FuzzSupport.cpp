/*
 * Gives fuzz targets a file holding the current input, a Qt application without a display, and a
 * check that aborts when a property fails. The one scratch file is reused for every input, so its
 * contents last only until the next scratchFile call.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
QString scratchPath;
// Never destroyed: Qt's own globals may already be gone when exit handlers run.
QCoreApplication *application = nullptr;

void removeScratch() {
    if (!scratchPath.isEmpty())
        QFile::remove(scratchPath);
}
} // namespace

QString scratchFile(const uint8_t *data, size_t size) {
    if (scratchPath.isEmpty()) {
        // The process id keeps parallel fuzzers apart; the path, once set, also keeps the exit
        // handler from being registered again.
        scratchPath = QDir::tempPath() + QStringLiteral("/orvalink-fuzz-%1").arg(::getpid());
        std::atexit(removeScratch);
    }
    QFile file(scratchPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    return scratchPath;
}

void startQt(int *argc, char ***argv, bool gui) {
    // Must come before the application is built, which reads it then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (gui)
        application = new QGuiApplication(*argc, *argv);
    else
        application = new QCoreApplication(*argc, *argv);
}

void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}
