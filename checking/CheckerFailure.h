#pragma once
#include <QStringList>

// What the error report says of a checker run that failed (status is RunAndWait's result, not
// 0): the cause, the first lines the checker wrote that are not results, and how many of the
// sites it was given got no verdict, and that they stay in unfiledList. lines is what it wrote.
QString checkerFailure(int status, const QStringList &lines, qsizetype siteCount,
                       const QString &unfiledList);
