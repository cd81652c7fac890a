/*
 * Checks the start-up step that records the files of the Samples folder, scrambled, in the
 * Snapshot setting. The window tests set that value first, let form() start the window, then read
 * back what was stored. Two further tests call ScrambleText directly and compare it with sums of
 * character codes.
 */
#include "ReportContexts.h"
#include "FirstRun.h"
#include "Failure.h"
#include "SettingsStore.h"
#include "FormFixture.h"

namespace {
QString snapshot() {
    // The default tells a value that was never stored from one stored as an empty string.
    return getSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                      QStringLiteral("Snapshot"), QStringLiteral("<missing>"));
}
QString codes(std::initializer_list<int> values) {
    QString out;
    for (int v : values)
        out += QChar(char16_t(v));
    return out;
}
void setSnapshot(const QString &value) {
    saveSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                QStringLiteral("Snapshot"), value);
}
} // namespace

TEST(ScrambleText, AddsKeyCodesAndWrapsAt255) {
    EXPECT_EQ(ScrambleText(QString(), ScrambleKey), QString());
    // 'a' (97) + 'd' (100) = 197; 'b' + 'r' (114) = 212.
    EXPECT_EQ(ScrambleText(QStringLiteral("ab"), ScrambleKey),
              codes({197, 212}));
    // 255 + 'd' = 355 -> 100; the key starts over after its eighth character.
    const QString nine = QString(8, QChar(u'\0')) + QChar(255);
    const QString out = ScrambleText(nine, ScrambleKey);
    // Zero plus a key character is that character, so eight NULs give back the key itself.
    EXPECT_EQ(out.left(8), ScrambleKey);
    EXPECT_EQ(out[8], QChar(100));
    // Beyond Latin-1 a character counts as "?" (63).
    EXPECT_EQ(ScrambleText(QString(QChar(0x65E5)), QStringLiteral("a")), QString(QChar(63 + 97)));
    // 32767 characters are the most that is accepted; one more throws, which is what the too-long
    // record below runs into.
    EXPECT_THROW(ScrambleText(QString(32768, u'x'), ScrambleKey), Failure);
    EXPECT_EQ(ScrambleText(QString(32767, u'x'), ScrambleKey).size(), 32767);
}

using FirstRun = FormFixture;

TEST_F(FirstRun, RecordsTheSampleFilesScrambled) {
    programFolder.write(QStringLiteral("Samples/list1.txt"), "a");
    programFolder.write(QStringLiteral("Samples/list2.txt"), "b");
    programFolder.write(QStringLiteral("Samples/.hidden"), "c");
    // Lies one folder deeper, so it must not appear in the record.
    programFolder.write(QStringLiteral("Samples/sub/inner.txt"), "d");
    setSnapshot(QString());
    form();
    const QString p = programFolder.qpath();
    // Full paths in name order, the hidden file included, with "|" between them and none at the
    // end.
    const QString record = p + QStringLiteral("/Samples/.hidden|") + p +
                           QStringLiteral("/Samples/list1.txt|") + p +
                           QStringLiteral("/Samples/list2.txt");
    EXPECT_EQ(snapshot(), ScrambleText(record, ScrambleKey));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(FirstRun, ExactValueForAKnownFolder) {
    // "/p/Samples/a" scrambled with "driftwax", worked out by hand from the character codes.
    const QString expected = codes({47 + 100, 112 + 114, 47 + 105, 83 + 102, 97 + 116, 109 + 119,
                                    112 + 97, 108 + 120, 101 + 100, 115 + 114, 47 + 105, 97 + 102});
    EXPECT_EQ(ScrambleText(QStringLiteral("/p/Samples/a"), ScrambleKey), expected);
}

TEST_F(FirstRun, WithoutSamplesTheEmptyRecordIsStoredAndTheNextStartTriesAgain) {
    setSnapshot(QString());
    form();
    EXPECT_EQ(snapshot(), QString());
    programFolder.write(QStringLiteral("Samples/one.txt"), "x");
    // A second window on the same folder and settings stands for the next start; the empty record
    // must not count as work done.
    MainWindow second(dialogs, programFolder.qpath());
    second.onLoad();
    EXPECT_FALSE(snapshot().isEmpty());
}

TEST_F(FirstRun, ANonEmptySnapshotSkipsTheWork) {
    programFolder.write(QStringLiteral("Samples/list1.txt"), "a");
    // Not a scrambled record at all: being non-empty is enough to skip the step.
    setSnapshot(QStringLiteral("anything at all"));
    form();
    EXPECT_EQ(snapshot(), QStringLiteral("anything at all"));
}

TEST_F(FirstRun, ARecordTooLongIsReportedAt108AndNothingIsStored) {
    // Without the program folder's own path the 140 entries and 139 separators come to 30409
    // characters. That path is repeated in each entry, so it must have at least 17 characters (140
    // * 17 = 2380) to carry the record past 32767.
    for (int i = 0; i < 140; ++i)
        programFolder.write(QStringLiteral("Samples/%1-%2.txt").arg(i).arg(QString(200, u'n')), "x");
    setSnapshot(QString());
    MainWindow &f = form();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_TRUE(dialogs.messages()[0].text.startsWith(QStringLiteral("Overflow\r\n")));
    EXPECT_TRUE(dialogs.messages()[0].text.contains(
        ReportContext::WindowLoad + QStringLiteral("at line 108\r\r")));
    EXPECT_EQ(snapshot(), QString());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvalink")); // start-up went on
}
