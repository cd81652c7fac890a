/*
 * Cuts the last word before testing the length, so a one-word name stays whole even beyond 40
 * characters.
 */
#include "AppTitle.h"

QString appTitleFromProductName(const QString &productName) {
    QString title = productName;
    do {
        const qsizetype space = title.lastIndexOf(u' ');
        if (space < 0)
            break; // no last word to remove
        title = title.left(space);
    } while (title.size() > 40);
    return title;
}
