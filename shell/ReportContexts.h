#pragma once
#include <QString>

// Where the error report says a failure happened: one context per routine, worded as the report
// has always worded it (support reads reports by these names), whatever the routine is called in
// the code. Every report context is written here and nowhere else.
namespace ReportContext {
inline const QString WindowLoad = QStringLiteral("in Tandrel2021/08/31.Form1.Form_Load ");
inline const QString AddOneSite = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton5_Click ");
inline const QString LoadSampleData = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton7_Click ");
inline const QString LoadListFromTextFile = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton3_Click ");
inline const QString AddListFile = QStringLiteral("in Tandrel2021/08/31.FileToListview1.FileToListview ");
inline const QString WalkFolder = QStringLiteral("in BrimwickTitle2021/08/31.AddFolder.GetSubDirectories2016 ");
inline const QString StartChecking = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton4_Click ");
inline const QString FileVerdicts = QStringLiteral("in Tandrel2021/08/31.Validate2.Tandrel2 ");
inline const QString CheckAgain = QStringLiteral("in Tandrel2021/08/31.Form1.CheckAgain ");
inline const QString ShowHelp = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton8_Click ");
inline const QString SaveSitesUp = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton6_Click ");
inline const QString SaveSitesDown = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton1_Click ");
inline const QString ClearSitesToCheck = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton11_Click ");
inline const QString ClearSitesUp = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton9_Click ");
inline const QString ClearSitesDown = QStringLiteral("in Tandrel2021/08/31.Form1.PushButton2_Click ");
inline const QString SaveWithReasons = QStringLiteral("in Tandrel2021/08/31.Form1.SaveWithReasons ");
inline const QString RemoveMarked = QStringLiteral("in Tandrel2021/08/31.Form1.RemoveMarked ");
inline const QString ChangesSinceLastRun = QStringLiteral("in Tandrel2021/08/31.Form1.ChangesSinceLastRun ");
inline const QString KeepRunHistory = QStringLiteral("in Tandrel2021/08/31.Form1.KeepRunHistory ");
} // namespace ReportContext
