#pragma once
#include "MainWindow.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>

// A real main window over a scripted set of dialogs, with an empty program folder of its own.
class FormFixture : public ::testing::Test {
  protected:
    FormFixture();
    // Makes the window; load runs onLoad as start-up does.
    MainWindow &form(bool load = true);
    // The same, shown on screen and ready for input events.
    MainWindow &shownForm();
    // Texts of a list, in order.
    static QStringList texts(const ListView &list);
    // Message texts shown so far.
    QStringList messageTexts() const;
    // Where an entry of a list stands, for mouse events on its viewport.
    static QPoint rowCenter(ListView &list, int position);

    TempDir programFolder;
    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
};
