#include "QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// A CR LF or CR CR in a message is a line break on screen.
QString screenText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}
} // namespace

QString qtFilterFromCommonDialog(const QString &filter) {
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            continue;
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        // "*.*" means every file there; here it would leave out names without a dot.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        QString description = parts[i];
        // Qt reads the patterns from the parentheses of the description.
        const int open = description.indexOf(u'(');
        if (open >= 0)
            description = description.left(open).trimmed();
        out << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return out.join(QStringLiteral(";;"));
}

int QtDialogs::messageBox(const QString &text, int style, const QString &title) {
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(screenText(text));
    if (style & MsgStyle::Exclamation)
        box.setIcon(QMessageBox::Warning);
    if ((style & 7) == MsgStyle::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
}

QString QtDialogs::inputBox(const QString &prompt, const QString &title) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, title, prompt, QLineEdit::Normal, QString(), &ok);
    return ok ? text : QString();
}

QStringList QtDialogs::openFiles(const FileDialogRequest &request) {
    const QString filter = qtFilterFromCommonDialog(request.filter);
    if (request.multiSelect)
        return QFileDialog::getOpenFileNames(parent_, request.title, QString(), filter);
    const QString one = QFileDialog::getOpenFileName(parent_, request.title, QString(), filter);
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QString QtDialogs::saveFile(const FileDialogRequest &request) {
    // The caller asks its own overwrite question.
    return QFileDialog::getSaveFileName(parent_, request.title, QString(),
                                        qtFilterFromCommonDialog(request.filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}
