#pragma once
#include "CheckerCommand.h"

#include <QHash>
#include <QStringList>

// The sites handed to one checker run, found again by the form its lines give them, so that a
// site is filed with the exact text it was handed over as.
class HandedOverSites {
  public:
    explicit HandedOverSites(const CheckerArguments &arguments);
    // The exact text of the next site handed over whose line form is printed; printed itself
    // when none is left (a checker that wrote a site it was not given).
    QString take(const QString &printed);

  private:
    QHash<QString, QStringList> byLineForm_;
};
