#pragma once
#include <QString>
#include <QStringList>

// Message-box styles and answers, numbered as the message-box convention numbers them.
namespace MsgStyle {
constexpr int OkOnly = 0;
constexpr int YesNo = 4;
constexpr int Exclamation = 48;
} // namespace MsgStyle

namespace MsgAnswer {
constexpr int Ok = 1;
constexpr int Yes = 6;
constexpr int No = 7;
} // namespace MsgAnswer

struct FileDialogRequest {
    QString title;
    QString filter; // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"
    bool multiSelect = false;
};

// Every modal interaction of the window goes through this interface, so tests can
// answer from a script and never block on a real dialog.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Returns MsgAnswer::Ok, Yes or No.
    virtual int messageBox(const QString &text, int style, const QString &title) = 0;
    // Returns the typed text, or "" when cancelled.
    virtual QString inputBox(const QString &prompt, const QString &title) = 0;
    // Returns the chosen full paths (empty when cancelled).
    virtual QStringList openFiles(const FileDialogRequest &request) = 0;
    // Returns the chosen full path ("" when cancelled).
    virtual QString saveFile(const FileDialogRequest &request) = 0;
};
