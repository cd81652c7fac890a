#pragma once
#include <QString>

// Where one check run keeps its files: a private folder made for the run. Without the folder
// (it could not be made) every path is empty, so nothing lands anywhere else.
struct RunFolder {
    QString path;
    QString checkerPath() const { return file(QStringLiteral("orvaprobe")); }
    QString messagePath() const { return file(QStringLiteral("message.txt")); }
    QString sitesPath() const { return file(QStringLiteral("sites.txt")); }
    QString reportPath() const { return file(QStringLiteral("report.jsonl")); }

  private:
    QString file(const QString &name) const { return path.isEmpty() ? QString() : path + u'/' + name; }
};
