#include "checking/CheckRun.h"
#include "tests/support/FormFixture.h"
#include "tests/support/LoopbackServer.h"

#include <QDir>
#include <QTimer>

namespace {
// Points TEMP at a folder of the test's own for as long as it lives.
class TempEnvironment {
  public:
    TempEnvironment() : old_(qgetenv("TEMP")) { qputenv("TEMP", dir.qpath().toUtf8()); }
    ~TempEnvironment() { qputenv("TEMP", old_); }
    QStringList leftovers() const {
        return QDir(dir.qpath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    TempDir dir;

  private:
    QByteArray old_;
};
} // namespace

class CheckRun : public FormFixture {
  protected:
    TempEnvironment temp;
};

TEST_F(CheckRun, FilesEverySiteAndCleansUp) {
    Form1 &f = form();
    LoopbackServer error(LoopbackServer::status(500));
    LoopbackServer ok(LoopbackServer::status(200));
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    f.ListView2->add(QStringLiteral("old up"));
    f.ListView3->add(QStringLiteral("old down"));
    for (const std::string &site : {error.site(), ok.site("/dir/page")})
        f.ListView1->add(QString::fromStdString(site));
    f.ListView1->add(refused);
    f.ListView1->add(QStringLiteral("no-such-host.invalid"));
    f.ListView1->add(QStringLiteral("--help"));

    PushButton4_Click(f);

    QStringList up = texts(*f.ListView2), down = texts(*f.ListView3);
    up.sort();
    down.sort();
    QStringList expectedUp{QString::fromStdString(error.site()),
                           QString::fromStdString(ok.site("/dir/page"))};
    expectedUp.sort();
    EXPECT_EQ(up, expectedUp);
    EXPECT_EQ(down, (QStringList{"--help", refused, "no-such-host.invalid"}));
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(dialogs.messages()[0].title, QStringLiteral("Orvalink"));
    EXPECT_EQ(f.ProgressBar1->position(), 0);
    EXPECT_EQ(f.ProgressBar1->caption(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
    EXPECT_FALSE(f.IsChecking);
    EXPECT_TRUE(temp.leftovers().isEmpty()) << temp.leftovers().join(u' ').toStdString();
}

TEST_F(CheckRun, SiteTextsRunNothing) {
    Form1 &f = form();
    TempDir marks;
    const QString one = marks.file(QStringLiteral("one")), two = marks.file(QStringLiteral("two"));
    f.ListView1->add(QStringLiteral("; touch ") + one);
    f.ListView1->add(QStringLiteral("$(touch ") + two + QStringLiteral(")"));
    f.ListView1->add(QStringLiteral("`id`&&x|y>z"));
    PushButton4_Click(f);
    EXPECT_FALSE(QFileInfo::exists(one));
    EXPECT_FALSE(QFileInfo::exists(two));
    EXPECT_EQ(f.ListView2->count(), 0);
    // The texts reach the checker split at spaces, as a command line splits them.
    EXPECT_EQ(texts(*f.ListView3).size(), 6);
    EXPECT_TRUE(texts(*f.ListView3).contains(QStringLiteral("`id`&&x|y>z")));
}

TEST_F(CheckRun, AnEmptyListSaysSoAndTouchesNothing) {
    Form1 &f = form();
    f.ListView2->add(QStringLiteral("kept"));
    PushButton4_Click(f);
    EXPECT_EQ(messageTexts(), QStringList{"No site/s added."});
    EXPECT_EQ(texts(*f.ListView2), QStringList{"kept"});
    EXPECT_FALSE(f.IsChecking);
    EXPECT_EQ(f.MousePointer->value(), WindowPointer::Default);
}

TEST_F(CheckRun, ASecondClickDuringARunDoesNothing) {
    Form1 &f = form();
    LoopbackServer slow(LoopbackServer::delayed(std::chrono::milliseconds(400)));
    f.ListView1->add(QString::fromStdString(slow.site()));
    bool clickedDuringRun = false;
    QTimer::singleShot(150, [&] {
        clickedDuringRun = f.IsChecking && f.MousePointer->value() == WindowPointer::Hourglass;
        f.PushButton4->click();
    });
    f.PushButton4->click();
    EXPECT_TRUE(clickedDuringRun);
    EXPECT_EQ(messageTexts(), QStringList{"Done."});
    EXPECT_EQ(texts(*f.ListView2), QStringList{QString::fromStdString(slow.site())});
}

TEST_F(CheckRun, AListLongerThanOneCommandLineIsCheckedWhole) {
    Form1 &f = form();
    const QString refused = QStringLiteral("127.0.0.1:%1/").arg(closedPort());
    const int total = 200000;
    for (int i = 0; i < total; ++i)
        f.ListView1->add(refused + QString::number(i));
    PushButton4_Click(f);
    EXPECT_EQ(f.ListView3->count(), total);
    EXPECT_EQ(f.ListView2->count(), 0);
    EXPECT_TRUE(temp.leftovers().isEmpty());
}

TEST_F(CheckRun, WithoutAWorkingFolderNothingIsWrittenAnywhereAndTheRunStillEnds) {
    Form1 &f = form();
    qputenv("TEMP", temp.dir.file(QStringLiteral("no/such/folder")).toUtf8());
    f.ListView1->add(QStringLiteral("a.example"));
    PushButton4_Click(f);
    const QStringList shown = messageTexts();
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.front().contains(QStringLiteral("PushButton4_Click at line 108")));
    EXPECT_EQ(shown.back(), QStringLiteral("Done."));
    EXPECT_EQ(f.ListView2->count() + f.ListView3->count(), 0);
    EXPECT_EQ(f.ProgressBar1->caption(), QStringLiteral("Progress Bar"));
    EXPECT_FALSE(f.IsChecking);
}
