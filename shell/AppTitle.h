#pragma once
#include <QString>

inline const QString ProductName = QStringLiteral("Orvalink");

// The application title derived from the product name: the last word always goes, and
// further words go while the text is longer than 40 characters.
QString appTitleFromProductName(const QString &productName);
