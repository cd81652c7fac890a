#pragma once
#include "Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

// Answers every modal interaction from a queue and records what was shown.
// When the queue for a kind is empty, boxes answer OK/Yes, inputs and file dialogs cancel.
class ScriptedDialogs : public Dialogs {
  public:
    struct Shown {
        QString kind; // "message", "input", "open", "save", "table"
        QString text; // message text, input prompt or dialog title
        int style = 0;
        QString title;
        FileDialogRequest request;
        QList<QStringList> rows; // a table's
        QStringList headers;
    };

    std::vector<Shown> shown;
    std::deque<int> messageAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;
    // For each table shown in turn: whether its save button is pressed (none left: closed).
    std::deque<bool> tableSaves;
    // Runs while a box is "open", to model what happens inside a modal loop.
    std::function<void(const Shown &)> onShow;

    int messageBox(const QString &text, int style, const QString &title) override;
    QString inputBox(const QString &prompt, const QString &title) override;
    QStringList openFiles(const FileDialogRequest &request) override;
    QString saveFile(const FileDialogRequest &request) override;
    void showTable(const TableRequest &request) override;

    std::vector<Shown> messages() const;
};
