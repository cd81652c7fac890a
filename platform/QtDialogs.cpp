#include "QtDialogs.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// The open dialog, which also hands back a typed name of a file that is not there, so that
// the caller can say "File not found" (Qt's own dialog would refuse the name with a box of its
// own). Qt's modes cannot both select several files and accept a missing one, so the dialog
// lets its own check pass only where the typed name is there.
class OpenFilesDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    QStringList chosen() const { return missing_.isEmpty() ? selectedFiles() : QStringList{missing_}; }

    void accept() override {
        const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QString typed = edit ? edit->text().trimmed() : QString();
        if (typed.size() >= 2 && typed.startsWith(u'"') && typed.endsWith(u'"') &&
            typed.count(u'"') == 2)
            typed = typed.mid(1, typed.size() - 2);
        // Several quoted names, or none: Qt's own handling.
        if (!typed.isEmpty() && !typed.contains(u'"')) {
            const QString path = QDir::cleanPath(QDir(directory()).absoluteFilePath(typed));
            if (!QFileInfo::exists(path)) {
                missing_ = path;
                QDialog::accept();
                return;
            }
        }
        missing_.clear();
        QFileDialog::accept();
    }

  private:
    QString missing_;
};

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
    OpenFilesDialog dialog(parent_, request.title, QString(),
                           qtFilterFromCommonDialog(request.filter));
    // Qt's own dialog, whose accept() is the one above, wherever the desktop offers another.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen();
}

QString QtDialogs::saveFile(const FileDialogRequest &request) {
    // The caller asks its own overwrite question.
    return QFileDialog::getSaveFileName(parent_, request.title, QString(),
                                        qtFilterFromCommonDialog(request.filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

namespace {
// A table of texts, shown as they are, each row asked for when it is drawn (the last one kept).
class TextTableModel : public QAbstractTableModel {
  public:
    TextTableModel(const TableRequest &request, QObject *parent)
        : QAbstractTableModel(parent), request_(request) {}
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : int(request_.rowCount);
    }
    int columnCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : int(request_.headers.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        if (index.row() != cachedRow_) {
            cached_ = request_.row(index.row());
            cachedRow_ = index.row();
        }
        return cached_.value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return orientation == Qt::Horizontal ? QVariant(request_.headers.value(section))
                                             : QVariant(section + 1);
    }

  private:
    const TableRequest &request_;
    mutable int cachedRow_ = -1;
    mutable QStringList cached_;
};
} // namespace

void QtDialogs::showTable(const TableRequest &request) {
    QDialog dialog(parent_);
    dialog.setWindowTitle(request.title);
    dialog.resize(760, 480);
    auto *layout = new QVBoxLayout(&dialog);
    if (!request.text.isEmpty())
        layout->addWidget(new QLabel(request.text, &dialog));
    auto *view = new QTableView(&dialog);
    view->setModel(new TextTableModel(request, view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setColumnWidth(0, 260);
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton *save = buttons->addButton(request.saveLabel, QDialogButtonBox::ActionRole);
    save->setEnabled(bool(request.save) && request.rowCount > 0);
    QObject::connect(save, &QPushButton::clicked, &dialog, [&request] { request.save(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.exec();
}
