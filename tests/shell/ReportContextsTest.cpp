// The error report's contexts: their exact words, and that no code writes one outside the table.
#include "ReportContexts.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(ReportContexts, EachRoutineReportsUnderItsOwnWords) {
    const std::pair<QString, const char *> table[] = {
        {ReportContext::WindowLoad, "in Tandrel2021/08/31.Form1.Form_Load "},
        {ReportContext::AddOneSite, "in Tandrel2021/08/31.Form1.PushButton5_Click "},
        {ReportContext::LoadSampleData, "in Tandrel2021/08/31.Form1.PushButton7_Click "},
        {ReportContext::LoadListFromTextFile, "in Tandrel2021/08/31.Form1.PushButton3_Click "},
        {ReportContext::AddListFile, "in Tandrel2021/08/31.FileToListview1.FileToListview "},
        {ReportContext::WalkFolder, "in BrimwickTitle2021/08/31.AddFolder.GetSubDirectories2016 "},
        {ReportContext::StartChecking, "in Tandrel2021/08/31.Form1.PushButton4_Click "},
        {ReportContext::FileVerdicts, "in Tandrel2021/08/31.Validate2.Tandrel2 "},
        {ReportContext::CheckAgain, "in Tandrel2021/08/31.Form1.CheckAgain "},
        {ReportContext::ShowHelp, "in Tandrel2021/08/31.Form1.PushButton8_Click "},
        {ReportContext::SaveSitesUp, "in Tandrel2021/08/31.Form1.PushButton6_Click "},
        {ReportContext::SaveSitesDown, "in Tandrel2021/08/31.Form1.PushButton1_Click "},
        {ReportContext::ClearSitesToCheck, "in Tandrel2021/08/31.Form1.PushButton11_Click "},
        {ReportContext::ClearSitesUp, "in Tandrel2021/08/31.Form1.PushButton9_Click "},
        {ReportContext::ClearSitesDown, "in Tandrel2021/08/31.Form1.PushButton2_Click "},
        {ReportContext::SaveWithReasons, "in Tandrel2021/08/31.Form1.SaveWithReasons "},
        {ReportContext::RemoveMarked, "in Tandrel2021/08/31.Form1.RemoveMarked "},
    };
    for (const auto &[context, words] : table)
        EXPECT_EQ(context, QString::fromUtf8(words));
}

// A report context anywhere in the code but the table (and this test) fails here.
TEST(ReportContexts, NoCodeWritesAContextOutsideTheTable) {
    // Matches "in ", letters, a date from 2000 to 2099 and a dot, as in "in Tandrel2021/08/31.",
    // whatever routine name follows. A new context with another shape of prefix would need a wider
    // pattern.
    const QRegularExpression context(QStringLiteral("in [A-Za-z]+20\\d\\d/\\d\\d/\\d\\d\\."));
    const QString root = QStringLiteral(ORVA_SOURCE_DIR);
    QStringList found;
    // Folders are listed by name, so a new source folder has to be added here to be searched.
    for (const char *folder : {"app", "sitelist", "checking", "results", "shell", "platform",
                               "checker", "tests", "bench", "fuzz"}) {
        QDirIterator files(root + u'/' + QLatin1String(folder), {"*.cpp", "*.h", "*.in"},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // These two files hold the words on purpose. They are recognised by the end of their
            // path, so moving or renaming either one means changing this test too.
            if (path.endsWith(QLatin1String("shell/ReportContexts.h")) ||
                path.endsWith(QLatin1String("tests/shell/ReportContextsTest.cpp")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // One match is enough to list a file, and the search goes on, so a single run names
            // every offender. Cutting root.size() + 1 characters removes the root and its slash,
            // leaving a path such as "shell/Name.cpp".
            if (context.match(QString::fromUtf8(file.readAll())).hasMatch())
                found << path.mid(root.size() + 1);
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u' ').toStdString();
}
