#pragma once
#include "MainWindowControls.h"

#include <QByteArray>

// "Start Checking": checks every entry of the list to check and fills the result lists.
void startChecking(MainWindowControls &form);

// The checker's executable as the program carries it.
QByteArray checkerImage();

// The folder for working files: $TEMP, else $TMPDIR, else /tmp.
QString tempFolder();
// Makes a new folder inside the temporary folder that only this user can enter.
QString makePrivateRunFolder();
// Removes a run's folder with all it holds; silent on every failure.
void removeRunFolder(const QString &path);

// Ends the check run under way, if any, as the window closes: its checker and everything the
// checker started, then the run's folder.
void endActiveCheck(MainWindowControls &form);

// The bar's caption while the list is collected: a web address whole (its slashes are no
// folder separators), a file path by its file name.
QString processingCaption(const QString &entry);

// Esc, and "Stop Checking": while sites are collected, the checker is not started; while it
// runs, its process group is ended and the lines it wrote are filed. Once it has ended, nothing.
void StopChecking(MainWindowControls &form);
// How a stopped run ends, in place of "Done.".
QString stoppedMessage(qsizetype checked, qsizetype handedOver);
// What the box at the end of a run (or of Check Again) says: "Done.", or how far a stopped one came.
QString runEndMessage(const MainWindowControls &form);

// A new run starts without the last one's notes on the progress bar.
void forgetCheckerNotes(MainWindowControls &form);
