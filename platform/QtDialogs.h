/*
 * Shows each request as a modal Qt dialog over parent_ and returns once the user closes it; a
 * cancelled input or file dialog comes back as an empty result.
 */
#pragma once
#include "Dialogs.h"

class QWidget;

class QtDialogs : public Dialogs {
  public:
    explicit QtDialogs(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }
    int messageBox(const QString &text, int style, const QString &title) override;
    QString inputBox(const QString &prompt, const QString &title) override;
    QStringList openFiles(const FileDialogRequest &request) override;
    QString saveFile(const FileDialogRequest &request) override;
    void showTable(const TableRequest &request) override;

  private:
    // Not owned; null leaves the dialogs without a parent window.
    QWidget *parent_;
};

// "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|" -> Qt's ";;"-separated filter list.
QString qtFilterFromCommonDialog(const QString &filter);
