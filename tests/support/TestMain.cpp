// Every test program runs inside a QApplication on the offscreen platform, with its own
// settings (and run history) folder so that tests running side by side never share either.
#include "TempDir.h"

#include <QApplication>

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto settingsHome = std::make_unique<TempDir>();
    setenv("XDG_CONFIG_HOME", settingsHome->path().c_str(), 1);
    setenv("XDG_DATA_HOME", settingsHome->path().c_str(), 1); // the window's run history
    setenv("XDG_RUNTIME_DIR", settingsHome->path().c_str(), 1); // Qt's runtime folder, ours to remove
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
