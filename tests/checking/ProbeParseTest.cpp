#include "Validate2.h"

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
    EXPECT_EQ(split.commandLine.mid(0, 3), (QStringList{"check", "-", "--"}));
    EXPECT_FALSE(split.stdinSites.isEmpty());
    EXPECT_EQ(split.commandLine.size() - 3 + split.stdinSites.size(), 200000);
    EXPECT_EQ(split.commandLine[3], QStringLiteral("site0.example"));
    EXPECT_EQ(split.stdinSites.back(), QStringLiteral("site199999.example"));

    const CheckerArguments huge = checkerArguments(QString(200000, u'x') + " y", 1 << 20);
    EXPECT_EQ(huge.commandLine, (QStringList{"check", "-", "--", "y"}));
    EXPECT_EQ(huge.stdinSites.size(), 1);
}
