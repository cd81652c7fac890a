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
    Form1 &f = form();
    const QStringList sites{"a,b.example", "q\"uote.example", "line\nbreak.example", "plain.example"};
    for (const QString &site : sites)
        f.ListView3->add(site, QStringLiteral("refused: …"));
    for (int i = 1; i <= 3; ++i)
        f.ListView3->setDetails(i, {"refused", "Failed to connect, \"really\"", "", "", "127.0.0.1:1", "12"});
    f.ListView3->setDetails(4, {"no such name", "Could not resolve host", "", "", "", "3"});
    const QString path = f.programFolder + QStringLiteral("/down.csv");
    dialogs.saveAnswers.push_back(path);
    SaveWithReasons(f, *f.ListView3);
    const QList<QStringList> rows = readWithPythonCsv(path);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (QStringList{"site", "verdict", "failure", "reason", "status", "final_url",
                                    "address", "total_ms"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i + 1][0], sites[i]);
    EXPECT_EQ(rows[1], (QStringList{"a,b.example", "down", "refused", "Failed to connect, \"really\"",
                                    "", "", "127.0.0.1:1", "12"}));
    EXPECT_EQ(rows[4][2], QStringLiteral("no such name"));

    // The same records as tab-separated lines on the clipboard, one line each.
    CopyWithReasons(f, *f.ListView3);
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 4);
    EXPECT_EQ(copied[2].split(u'\t')[0], QStringLiteral("line break.example"));

    // The header counts the entries and its tooltip splits them by failure class.
    EXPECT_EQ(downClassSummary(*f.ListView3), QStringLiteral("4 down: 3 refused, 1 no such name"));
    auto menu = f.ListView3->contextMenuFor(1);
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Copy", "Copy reason", "Check Again", "Check This Site Again",
                                  "Copy with reasons", "Save with reasons\u2026"}));
}

TEST_F(SaveWithReasonsTest, HeadersCountTheirEntriesBesideTheirText) {
    Form1 &f = shownForm();
    auto *header = dynamic_cast<CountingHeader *>(f.ListView1->header());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->countText(), QStringLiteral("0"));
    for (int i = 0; i < 1234; ++i)
        f.ListView1->add(QStringLiteral("s%1").arg(i));
    EXPECT_EQ(header->countText(), QStringLiteral("1 234"));
    f.ListView1->remove(1);
    EXPECT_EQ(header->countText(), QStringLiteral("1 233"));
    // The header's own text stays what Save Results writes.
    EXPECT_EQ(f.ListView1->columnHeader(1), QStringLiteral("Site/s To Check"));
}
