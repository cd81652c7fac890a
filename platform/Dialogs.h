#pragma once
#include <QString>
#include <QList>
#include <QStringList>

#include <functional>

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

// A table shown in a window of its own (modal) with a button that saves it. Its rows are texts,
// asked for as they are shown, so that a table of a hundred thousand rows opens at once.
struct TableRequest {
    QString title;
    QString text;          // above the table
    QStringList headers;
    qsizetype rowCount = 0;
    std::function<QStringList(qsizetype row)> row;
    QString saveLabel;     // the save button's label
    std::function<void()> save;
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
    // Shows the table until it is closed; its save button calls request.save.
    virtual void showTable(const TableRequest &request) = 0;
};
