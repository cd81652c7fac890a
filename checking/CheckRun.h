#pragma once
#include "app/shell/Form1Controls.h"

#include <QByteArray>

// "Start Checking": checks every entry of the list to check and fills the result lists.
void PushButton4_Click(Form1Controls &form);

// The checker's executable as the program carries it.
QByteArray checkerImage();

// The folder for working files: $TEMP, else $TMPDIR, else /tmp.
QString tempFolder();
// Makes a new folder inside the temporary folder that only this user can enter.
QString makePrivateRunFolder();
