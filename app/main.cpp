#include "MainWindow.h"
#include "QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// The folder whose files (pointer images, skin, sample lists) the program uses: its own,
// or, for an installed program whose own folder lacks them, the shared data folder.
QString programFolder() {
    const QString own = QCoreApplication::applicationDirPath();
    for (const char *name : {"HAND-M.CUR", "drag.ico", "x", "Samples"})
        if (QFileInfo::exists(own + u'/' + QLatin1String(name)))
            return own;
    const QString shared = QDir::cleanPath(own + QStringLiteral("/../share/orvalink"));
    return QFileInfo::exists(shared) ? shared : own;
}
} // namespace

int main(int argc, char **argv) {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const bool needsDisplay = !platform || QByteArray(platform).startsWith("xcb");
    if (needsDisplay && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "orvalink: no display found (DISPLAY is not set); start it from a "
                             "desktop session or under Xvfb.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvalink"));
    QtDialogs dialogs;
    MainWindow form(dialogs, programFolder());
    dialogs.setParent(&form);
    form.onLoad();
    form.show();
    return app.exec();
}
