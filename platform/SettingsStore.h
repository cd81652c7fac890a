#pragma once
#include <QString>

// The per-user settings store, addressed by application, section and key
// (a file in the user's config folder). Writing raises Failure when it cannot be stored.
QString getSetting(const QString &application, const QString &section, const QString &key,
                   const QString &defaultValue);
void saveSetting(const QString &application, const QString &section, const QString &key,
                 const QString &value);
