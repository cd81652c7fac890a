#include "CheckReport.h"
#include "GrowingFile.h"
#include "ResultFiling.h"
#include "TempDir.h"
#include "CheckerCommand.h"
#include "HandedOverSites.h"
#include "ResultLine.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(ProbeParse, ResultLinesFileTheirSites) {
    struct Case {
        const char *line;
        ResultLine::Verdict verdict;
        bool isResult;
        const char *site;
    };
    const Case cases[] = {
        {"\x1b[32m INFO\x1b[0m Reachable!        \x1b[32mdomain\x1b[0m=a.com", ResultLine::Up, true, "a.com"},
        {"ERROR Unreachable!   domain=b.com", ResultLine::Down, true, "b.com"},
        {"info REACHABLE! DOMAIN=c.com", ResultLine::Up, true, "c.com"},
        {"unreachable! Domain=  d.com  ", ResultLine::Down, true, "d.com"},
        {"Reachable! domain=\te.com\t", ResultLine::Up, true, "\te.com\t"},
        {"Reachable! domain f.com", ResultLine::Up, true, "Reachable! domain f.com"},
        {"x=1 y=2 Reachable! domain=g.com", ResultLine::Up, true, "g.com"},
        {"Reachable! Unreachable! domain=h.com", ResultLine::Down, true, "h.com"},
        {"DEBUG Status Code 200 domain=i.com", ResultLine::None, true, "i.com"},
        {"Reachable! but no field", ResultLine::None, false, ""},
        {"", ResultLine::None, false, ""},
        {"domain=j.com=k", ResultLine::None, true, "j.com=k"},
        // The verdict word counts only in the message, never in the site.
        {" INFO Reachable!   domain=http://k.com/Unreachable!", ResultLine::Up, true,
         "http://k.com/Unreachable!"},
        {" INFO Reachable!   domain=k.com/ok?x=Unreachable!", ResultLine::Up, true,
         "k.com/ok?x=Unreachable!"},
        {"DEBUG Status Code 200   domain=l.com/Reachable!", ResultLine::None, true,
         "l.com/Reachable!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ResultLine r = parseResultLine(QString::fromUtf8(c.line));
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.isResult, c.isResult);
        if (c.isResult) {
            EXPECT_EQ(r.site, QString::fromUtf8(c.site));
        }
    }
}

TEST(ProbeParse, SitesAreSplitAtSpacesAndOverflowGoesToStandardInput) {
    // A "-" entry is a site: it stands after "--", where the checker takes it as one.
    const CheckerArguments small = checkerArguments(QStringLiteral("a b  -c - "), 1 << 20);
    EXPECT_EQ(small.commandLine, (QStringList{"check", "--", "a", "b", "-c", "-"}));
    EXPECT_TRUE(small.stdinSites.isEmpty());

    QString many;
    for (int i = 0; i < 200000; ++i)
        many += QStringLiteral("site%1.example ").arg(i);
    const CheckerArguments split = checkerArguments(many, 64 * 1024);
    EXPECT_EQ(split.commandLine.mid(0, 4), (QStringList{"check", "-0", "-", "--"}));
    EXPECT_FALSE(split.stdinSites.isEmpty());
    EXPECT_EQ(split.siteCount(), 200000);
    EXPECT_EQ(split.commandLine[4], QStringLiteral("site0.example"));
    EXPECT_EQ(split.stdinSites.back(), QStringLiteral("site199999.example"));

    const CheckerArguments huge = checkerArguments(QString(200000, u'x') + " y", 1 << 20);
    EXPECT_EQ(huge.commandLine, (QStringList{"check", "-0", "-", "--", "y"}));
    EXPECT_EQ(huge.stdinSites.size(), 1);
}

// A line names a site in its line form; the site is filed with the exact text handed over.
TEST(ProbeParse, SitesAreFoundAgainByTheirLineForm) {
    EXPECT_EQ(lineForm(QStringLiteral("a\nb\tc\x7f d")), QStringLiteral("a\\x0ab\\x09c\\x7f d"));
    const CheckerArguments arguments =
        checkerArguments(QStringLiteral("a\tb x a\tb \\x09 "), 1 << 20);
    HandedOverSites handed(arguments);
    EXPECT_EQ(handed.take(QStringLiteral("a\\x09b")), QStringLiteral("a\tb"));
    EXPECT_EQ(handed.take(QStringLiteral("a\\x09b")), QStringLiteral("a\tb"));
    EXPECT_EQ(handed.take(QStringLiteral("a\\x09b")), QStringLiteral("a\\x09b")); // none left
    // A site that reads like an escape is its own line form.
    EXPECT_EQ(handed.take(QStringLiteral("\\x09")), QStringLiteral("\\x09"));
    EXPECT_EQ(handed.take(QStringLiteral("x")), QStringLiteral("x"));
}

// The report is read as a stream: a huge entry is passed over and the entries after it still
// count; a long reason is cut for its tooltip.
TEST(ProbeParse, ReportTipsAreReadPieceByPieceAndCut) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("report.jsonl"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray longError(2000, 'e');
    file.write("{\"site\":\"a\",\"verdict\":\"down\",\"failure\":\"refused\",\"error\":\"" + longError + "\"}\n");
    file.write("{\"site\":\"huge\",\"verdict\":\"down\",\"error\":\"" + QByteArray(50 << 20, 'x') + "\"}\n");
    file.write("{\"site\":\"b\",\"verdict\":\"up\",\"status\":200,\"final_url\":\"http://b/<i>x</i>\"}\n");
    file.write("not json\n{\"site\":\"a\",\"verdict\":\"down\",\"failure\":\"refused\",\"error\":\"again\"}");
    file.close();
    ReportTips tips = readReportTips(path);
    const QString first = takeTip(tips, QStringLiteral("a"));
    EXPECT_EQ(first.size(), MaxTipLength);
    EXPECT_TRUE(first.startsWith(QStringLiteral("refused: eee")));
    EXPECT_EQ(takeTip(tips, QStringLiteral("a")), QStringLiteral("refused: again"));
    EXPECT_TRUE(takeTip(tips, QStringLiteral("huge")).isEmpty());
    EXPECT_EQ(takeTip(tips, QStringLiteral("b")), QStringLiteral("HTTP 200, http://b/<i>x</i>"));
}

// A file the checker still writes is read in pieces that may end in the middle of a line.
TEST(ProbeParse, AGrowingFileGivesWholeLinesOnly) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("message.txt"));
    GrowingFile growing(path);
    EXPECT_TRUE(growing.newLines().isEmpty()); // not there yet
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    file.write("one\r\ntw");
    EXPECT_EQ(growing.newLines(), QStringList{"one"});
    file.write("o\nthr");
    EXPECT_EQ(growing.newLines(), QStringList{"two"});
    EXPECT_TRUE(growing.newLines().isEmpty());
    file.write("ee \xc3");
    EXPECT_TRUE(growing.newLines().isEmpty());
    file.write("\xbc");
    EXPECT_EQ(growing.newLines(true), QStringList{QStringLiteral("three \u00fc")});
    EXPECT_EQ(groupedNumber(1234567), QStringLiteral("1 234 567"));
    EXPECT_EQ(groupedNumber(999), QStringLiteral("999"));
}

// The tooltip an entry gets from its report line: the answer or the reason, and the time it
// waited for its turn at the server when it did.
TEST(ReportTips, SayTheVerdictAndAnyWaitForAPlace) {
    struct Case {
        const char *line;
        const char *tip;
    };
    const Case cases[] = {
        {R"({"site":"a","verdict":"up","status":200,"final_url":"http://a/","total_ms":40,"wait_ms":0})",
         "HTTP 200, http://a/, 40 ms"},
        {R"({"site":"a","verdict":"up","status":200,"final_url":"http://a/","total_ms":40,"wait_ms":1200})",
         "HTTP 200, http://a/, 40 ms (waited 1200 ms for its turn at the server)"},
        {R"({"site":"b","verdict":"down","failure":"refused","error":"Failed to connect","wait_ms":5})",
         "refused: Failed to connect (waited 5 ms for its turn at the server)"},
        {R"({"site":"b","verdict":"down","failure":"refused","error":"Failed to connect"})",
         "refused: Failed to connect"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reportTip(QJsonDocument::fromJson(c.line).object()), QString::fromUtf8(c.tip)) << c.line;
}
