#pragma once
#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    QString qpath() const { return QString::fromStdString(path_.string()); }
    QString file(const QString &name) const { return qpath() + u'/' + name; }
    // Writes bytes to name (creating folders on the way) and returns its full path.
    QString write(const QString &name, const QByteArray &bytes) const;

  private:
    std::filesystem::path path_;
};

QByteArray readBytes(const QString &path);
