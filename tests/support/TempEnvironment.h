#pragma once
#include "TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>

// Points TEMP at a folder of the test's own for as long as it lives.
class TempEnvironment {
  public:
    TempEnvironment() : had_(qEnvironmentVariableIsSet("TEMP")), old_(qgetenv("TEMP")) {
        qputenv("TEMP", dir.qpath().toUtf8());
    }
    ~TempEnvironment() {
        if (had_)
            qputenv("TEMP", old_);
        else
            qunsetenv("TEMP");
    }
    QStringList leftovers() const {
        return QDir(dir.qpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    TempDir dir;

  private:
    bool had_;
    QByteArray old_;
};
