/*
 * Reads and writes one setting per call through a short-lived QSettings object. Application "Tool"
 * and section "Window" select Tool/Window.ini, where key "Left" is stored as "Window/Left"; both
 * functions must build the same path and key to find each other's values.
 */
#include "SettingsStore.h"

#include "Failure.h"

#include <QSettings>

namespace {
QString groupKey(const QString &section, const QString &key) { return section + u'/' + key; }
} // namespace

QString getSetting(const QString &application, const QString &section, const QString &key,
                   const QString &defaultValue) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, application, section);
    return settings.value(groupKey(section, key), defaultValue).toString();
}

void saveSetting(const QString &application, const QString &section, const QString &key,
                 const QString &value) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, application, section);
    settings.setValue(groupKey(section, key), value);
    // setValue may only cache the value; sync() writes it now, so that status() can report a
    // failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("Could not save the setting %1 in %2")
                          .arg(key, settings.fileName()));
}
