#include "app/Form1.h"
#include "platform/QtDialogs.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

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
    Form1 form(dialogs, QCoreApplication::applicationDirPath());
    dialogs.setParent(&form);
    form.Form_Load();
    form.show();
    return app.exec();
}
