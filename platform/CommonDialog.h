#pragma once
#include "Dialogs.h"

// The shared file dialog, in the common-dialog convention: an open selection comes
// back in FileName as one full path, or as folder NUL name NUL name ...
class CommonDialog {
  public:
    static constexpr int MultiSelectFlag = 0x200;
    static constexpr int BufferTooSmall = 20476;

    explicit CommonDialog(Dialogs &dialogs) : dialogs_(dialogs) {}

    QString FileName;
    int Flags = 0;
    QString DialogTitle;
    QString Filter;
    int MaxFileSize = 30000;

    // Both raise Failure(BufferTooSmall) when the selection does not fit into MaxFileSize.
    void ShowOpen();
    void ShowSave();

  private:
    Dialogs &dialogs_;
};
