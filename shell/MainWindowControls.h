#pragma once
#include "CommonDialog.h"
#include "Dialogs.h"
#include "ListView.h"
#include "ProgressBar.h"
#include "WindowPointer.h"

#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What the handlers of every subsystem act on: the main window's controls and its
// window-level fields. The window owns the controls; this only names them.
struct MainWindowControls {
    ListView *sitesToCheck = nullptr; // "Site/s To Check"
    ListView *sitesUp = nullptr; // "Site/s Up"
    ListView *sitesDown = nullptr; // "Site/s Down"
    ProgressBar *progressBar = nullptr;
    WindowPointer *MousePointer = nullptr;
    CommonDialog *fileDialog = nullptr;
    Dialogs *dialogs = nullptr;

    QString programFolder; // the folder of the executable, no trailing separator
    QString appTitle;      // set once at start-up

    bool IsChecking = false;
    // The check run under way: its checker's process (a group of its own) and its folder,
    // so that closing the window can end and remove them.
    struct ActiveCheckState {
        pid_t pid = -1;
        QString folder;
        bool collecting = false;    // sites are being collected; the checker has not started
        bool stopRequested = false; // Esc: the run ends with what it has
        qsizetype verdicts = 0;     // sites filed by the last run
        qsizetype handedOver = 0;   // sites the last run handed to its checker
        QStringList notes;          // what the last run's checker noted (a busy name server)
    };
    ActiveCheckState activeCheck;
    bool IsAddingEntries = false; // a long paste or drop is being added: buttons refuse work
    bool IsListMouseDown = false;
    QPersistentModelIndex DragItem; // invalid when none, or when its entry was removed
};
