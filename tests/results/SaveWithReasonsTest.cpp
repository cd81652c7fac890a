/*
 * Checks the export of a result list together with the reasons for each verdict, as a CSV file and
 * as tab-separated text on the clipboard. The file is read back with Python's csv module, so
 * quoting is judged by an independent reader. Entries get their extra columns through setDetails,
 * and SaveWithReasons and CopyWithReasons turn them into records of eleven cells. The counts in
 * the list headers and the entries of the context menu are covered as well.
 */
#include "CountingHeader.h"
#include "FormFixture.h"
#include "RunProgram.h"
#include "SaveWithReasons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>

using SaveWithReasonsTest = FormFixture;

namespace {
// Rows of a CSV file as Python's csv module reads them.
QList<QStringList> readWithPythonCsv(const QString &path) {
    // newline='' leaves line breaks inside quoted cells untouched, and JSON carries them through
    // the program's output intact. If the program fails, its output does not parse and no rows
    // come back, which the callers' size checks catch.
    const ProgramResult run = runProgram(
        "/usr/bin/python3",
        {"-c", "import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
               "newline='', encoding='utf-8')))))",
         path.toStdString()});
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << cell.toString();
        rows << cells;
    }
    return rows;
}
} // namespace

TEST_F(SaveWithReasonsTest, ReasonsLeaveAsCsvThatComesBackExactly) {
    MainWindow &f = form();
    // The first three names hold the characters CSV must quote: a comma, a double quote and a line
    // break.
    const QStringList sites{"a,b.example", "q\"uote.example", "line\nbreak.example", "plain.example"};
    for (const QString &site : sites)
        f.sitesDown->add(site, QStringLiteral("refused: …"));
    // The details fill the columns from "failure" on: failure, reason, status, final_url, address,
    // total_ms. The last three are not given here and come out as empty cells.
    for (int i = 1; i <= 3; ++i)
        f.sitesDown->setDetails(i, {"refused", "Failed to connect, \"really\"", "", "", "127.0.0.1:1", "12"});
    f.sitesDown->setDetails(4, {"no such name", "Could not resolve host", "", "", "", "3"});
    const QString path = f.programFolder + QStringLiteral("/down.csv");
    dialogs.saveAnswers.push_back(path);
    SaveWithReasons(f, *f.sitesDown);
    const QList<QStringList> rows = readWithPythonCsv(path);
    // One heading row plus four entries. A line break that escaped its quotes would add a row.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (QStringList{"site", "verdict", "failure", "reason", "status", "final_url",
                                    "address", "total_ms", "wait_ms", "mark", "mark_reason"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i + 1][0], sites[i]);
    EXPECT_EQ(rows[1], (QStringList{"a,b.example", "down", "refused", "Failed to connect, \"really\"",
                                    "", "", "127.0.0.1:1", "12", "", "", ""}));
    EXPECT_EQ(rows[4][2], QStringLiteral("no such name"));

    // The same records as tab-separated lines on the clipboard, one line each.
    CopyWithReasons(f, *f.sitesDown);
    // A final line break would leave an empty last part, which is skipped. The clipboard text has
    // no heading, so four entries give four lines.
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 4);
    // The clipboard format has no quoting, so a line break inside a cell becomes a space.
    EXPECT_EQ(copied[2].split(u'\t')[0], QStringLiteral("line break.example"));

    // The header counts the entries and its tooltip splits them by failure class.
    EXPECT_EQ(downClassSummary(*f.sitesDown), QStringLiteral("4 down: 3 refused, 1 no such name"));
    auto menu = f.sitesDown->contextMenuFor(1);
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Copy", "Copy reason", "Check Again", "Check This Site Again",
                                  "Copy with reasons", "Save with reasons\u2026", "",
                                  "Changes Since Last Run\u2026"}));
}

TEST_F(SaveWithReasonsTest, HeadersCountTheirEntriesBesideTheirText) {
    MainWindow &f = shownForm();
    // The cast gives null if the list has some other header, and the check below stops the test
    // before it is used.
    auto *header = dynamic_cast<CountingHeader *>(f.sitesToCheck->header());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->countText(), QStringLiteral("0"));
    for (int i = 0; i < 1234; ++i)
        f.sitesToCheck->add(QStringLiteral("s%1").arg(i));
    // Thousands are set apart by a space, and the count is already current without a flush.
    EXPECT_EQ(header->countText(), QStringLiteral("1 234"));
    f.sitesToCheck->remove(1);
    EXPECT_EQ(header->countText(), QStringLiteral("1 233"));
    // The header's own text stays what Save Results writes.
    EXPECT_EQ(f.sitesToCheck->columnHeader(1), QStringLiteral("Site/s To Check"));
}

// A cell that a spreadsheet would run as a formula reads back as text with a leading
// apostrophe, in the file and on the clipboard; number columns and harmless text stay as they are.
TEST_F(SaveWithReasonsTest, NoCellRunsAsAFormula) {
    MainWindow &f = form();
    struct Case {
        QString site, reason, finalUrl; // as listed and as the report gave them
        QString siteOut, reasonOut, finalUrlOut;
    };
    // The first six rows cover the leading characters that get an apostrophe: =, +, -, @, tab and
    // carriage return. The last row has = and - further inside the text, where they must stay as
    // they are.
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\")", "=1+1", "=x", "'=HYPERLINK(\"http://x\")", "'=1+1", "'=x"},
        {"+cmd.example", "+1", "+u", "'+cmd.example", "'+1", "'+u"},
        {"-", "-2+3", "-u", "'-", "'-2+3", "'-u"},
        {"@SUM(A1)", "@x", "@u", "'@SUM(A1)", "'@x", "'@u"},
        {"\tx.example", "\treason", "\tu", "'\tx.example", "'\treason", "'\tu"},
        {"\rx.example", "\rreason", "\ru", "'\rx.example", "'\rreason", "'\ru"},
        {"plain.example", "a=b", "http://a/?q=-1", "plain.example", "a=b", "http://a/?q=-1"},
    };
    for (const Case &c : cases) {
        f.sitesUp->add(c.site);
        // count() is the position of the entry just added. The reason goes in twice, as the
        // failure's reason and as the mark's, since both columns hold free text. "-12" sits in
        // total_ms, a number column that must not get an apostrophe.
        f.sitesUp->setDetails(f.sitesUp->count(),
                                {"", c.reason, "200", c.finalUrl, "", "-12", "5", "parked", c.reason});
    }
    const QString path = f.programFolder + QStringLiteral("/up.csv");
    dialogs.saveAnswers.push_back(path);
    SaveWithReasons(f, *f.sitesUp);
    const QList<QStringList> rows = readWithPythonCsv(path);
    ASSERT_EQ(rows.size(), 1 + int(std::size(cases)));
    CopyWithReasons(f, *f.sitesUp);
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), int(std::size(cases)));
    // Mirrors what the clipboard does to a cell: the apostrophe goes in front first, then tabs and
    // carriage returns become spaces, so "\tu" ends as an apostrophe, a space and "u". The text is
    // taken by value because replace changes it in place.
    auto flat = [](QString text) { return text.replace(u'\t', u' ').replace(u'\r', u' '); };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.site.toStdString());
        const QStringList &row = rows[int(i) + 1];
        EXPECT_EQ(row, (QStringList{c.siteOut, "up", "", c.reasonOut, "200", c.finalUrlOut, "", "-12",
                                    "5", "parked", c.reasonOut}));
        const QStringList cells = copied[int(i)].split(u'\t');
        // A tab left inside a cell would split it and raise the count above eleven.
        ASSERT_EQ(cells.size(), 11);
        EXPECT_EQ(cells[10], flat(c.reasonOut));
        EXPECT_EQ(cells[0], flat(c.siteOut));
        EXPECT_EQ(cells[3], flat(c.reasonOut));
        EXPECT_EQ(cells[7], QStringLiteral("-12")); // a number stays a number
    }
}
