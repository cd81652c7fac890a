/*
 * Exports a result list with the details of its report, as a CSV file or as tab-separated text on
 * the clipboard, and sums lists up in one line. Both exports take their rows from records(), which
 * fixes the column order and guards text cells against being run as formulas; csvText and
 * reasonsTsv then add only what their format needs. saveCsvFile handles the dialog and overwrite
 * question for any CSV, calling the given function for the bytes once the user has agreed.
 */
#include "SaveWithReasons.h"

#include "CountingHeader.h"
#include "EntryDetails.h"
#include "ErrorTrap.h"
#include "ReportContexts.h"
#include "MainRoutines.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>

#include <algorithm>

namespace {
QStringList columnNames() {
    // This order must match the one in which records() fills a row: site, verdict, then details.
    QStringList names{QStringLiteral("site"), QStringLiteral("verdict")};
    names += entryDetailNames();
    return names;
}

// Columns that hold a number the report gave: a spreadsheet may compute with them.
bool isNumberColumn(const QString &name) {
    // Names are compared exactly, so a column renamed in entryDetailNames() would be treated as
    // text until it is renamed here too.
    return name == QLatin1String("status") || name == QLatin1String("total_ms") ||
           name == QLatin1String("wait_ms");
}

// site, verdict, then the report's details (empty where the report had none); every text cell
// made safe for a spreadsheet.
QList<QStringList> records(const ListView &list, const QString &verdict) {
    QList<QStringList> out;
    const QStringList names = columnNames();
    for (int i = 1; i <= list.count(); ++i) {
        QStringList record{list.text(i), verdict};
        QStringList details = list.details(i);
        // Pads a short list with empty strings and cuts a long one, so each record is as wide as
        // the heading and names[column] below stays in range.
        details.resize(names.size() - record.size());
        record += details;
        for (qsizetype column = 0; column < record.size(); ++column)
            if (!isNumberColumn(names[column]))
                record[column] = spreadsheetText(record[column]);
        out << record;
    }
    return out;
}

QString verdictOf(const MainWindowControls &form, const ListView &list) {
    // Compares addresses, not contents: any list other than the form's sitesUp counts as down.
    return &list == form.sitesUp ? QStringLiteral("up") : QStringLiteral("down");
}
} // namespace

QString spreadsheetText(const QString &text) {
    // What a spreadsheet would run as a formula (OWASP's CSV-injection advice): a leading
    // apostrophe keeps it text. Quoting alone does not.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // "=1+2" becomes "'=1+2". A leading minus counts too, so "-5" would turn into text, which is
    // why number columns skip this function.
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return u'\'' + text;
    return text;
}

QString csvField(const QString &text) {
    // Only a comma, a quote or a line break makes quotes necessary; other text goes out unchanged.
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // as well: a,"b" becomes "a,""b""".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray csvText(const QStringList &header, const QList<QStringList> &records) {
    QString text;
    // Fields are quoted here but not guarded against formulas; callers pass records that have
    // already been through spreadsheetText.
    auto line = [&](const QStringList &fields) {
        QStringList cells;
        for (const QString &field : fields)
            cells << csvField(field);
        text += cells.join(u',') + QStringLiteral("\r\n");
    };
    line(header);
    for (const QStringList &record : records)
        line(record);
    return text.toUtf8();
}

QByteArray reasonsCsv(const ListView &list, const QString &verdict) {
    return csvText(columnNames(), records(list, verdict));
}

QString reasonsTsv(const ListView &list, const QString &verdict) {
    // Tabs and line breaks inside a field would break the rows: they become spaces.
    auto flat = [](QString field) {
        // This runs after the formula guard, so a field that began with a tab already has its
        // apostrophe and ends up as an apostrophe, a space and the rest.
        for (QChar &c : field)
            if (c == u'\t' || c == u'\n' || c == u'\r')
                c = u' ';
        return field;
    };
    QString text;
    // Unlike the CSV, the copied text has no heading line, and its rows end in a plain line feed.
    for (const QStringList &record : records(list, verdict)) {
        QStringList cells;
        for (const QString &field : record)
            cells << flat(field);
        text += cells.join(u'\t') + u'\n';
    }
    return text;
}

void SaveWithReasons(MainWindowControls &form, ListView &list) {
    ErrorTrap trap(*form.dialogs, ReportContext::SaveWithReasons);
    // The lambda holds references to form and list, which is fine because saveCsvFile calls it
    // before returning.
    saveCsvFile(form, trap, QStringLiteral("Save with Reasons"),
                [&] { return reasonsCsv(list, verdictOf(form, list)); });
}

void saveCsvFile(MainWindowControls &form, ErrorTrap &trap, const QString &title,
                 const std::function<QByteArray()> &csv) {
    CommonDialog &dialog = *form.fileDialog;
    // Clears the name left in the shared dialog, so that an empty name after ShowSave means
    // nothing was chosen.
    trap.run(100, [&] { dialog.FileName.clear(); });
    trap.run(102, [&] { dialog.Flags = 2621953; });
    trap.run(104, [&] { dialog.DialogTitle = title; });
    trap.run(106, [&] { dialog.Filter = QStringLiteral("CSV Files (*.csv)|*.csv|All Files (*.*)|*.*|"); });
    trap.run(108, [&] { dialog.ShowSave(); });
    QString path;
    trap.run(110, [&] { path = dialog.FileName; });
    if (trap.test(112, [&] { return path.isEmpty(); }))
        return;
    // Yes unless the user says otherwise; a new file needs no question.
    int answer = MsgAnswer::Yes;
    if (trap.test(114, [&] { return PathExists(path); }))
        trap.run(116, [&] {
            answer = form.dialogs->messageBox(QStringLiteral("Are you sure you wish to overwrite ") +
                                                  path + QStringLiteral(" ?"),
                                              MsgStyle::YesNo, form.appTitle);
        });
    if (trap.test(118, [&] { return answer != MsgAnswer::Yes; }))
        return;
    // csv() is evaluated before writeWholeFile starts, so an exception while building the text
    // leaves an existing file untouched.
    trap.run(120, [&] { writeWholeFile(path, csv(), 0644, false); });
}

void CopyWithReasons(MainWindowControls &form, ListView &list) {
    QGuiApplication::clipboard()->setText(reasonsTsv(list, verdictOf(form, list)));
}

namespace {
// "N verdict: a kind, b kind, …", the kinds (one detail of each entry; none for an empty one)
// ranked by how many entries have them.
QString summaryByDetail(const ListView &list, qsizetype detail, const QString &none,
                        const QString &verdict) {
    // Counts entries per kind; a key seen for the first time starts at zero.
    QMap<QString, qsizetype> byClass;
    for (int i = 1; i <= list.count(); ++i) {
        const QString kind = entryDetail(list.details(i), detail);
        ++byClass[kind.isEmpty() ? none : kind];
    }
    // No kinds means an empty list, which gives an empty summary instead of "0 down: ".
    if (byClass.isEmpty())
        return {};
    QList<std::pair<qsizetype, QString>> ranked;
    for (auto it = byClass.cbegin(); it != byClass.cend(); ++it)
        ranked.append({it.value(), it.key()});
    // QMap hands the kinds over in key order and the stable sort keeps that order for equal
    // counts, so the same list gives the same summary. With refused 1, reset 1 and timeout 2, the
    // result is "4 down: 2 timeout, 1 refused, 1 reset".
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (const auto &[count, failure] : ranked)
        parts << groupedNumber(count) + u' ' + failure;
    return groupedNumber(list.count()) + u' ' + verdict + QStringLiteral(": ") +
           parts.join(QStringLiteral(", "));
}
} // namespace

QString downClassSummary(const ListView &list) {
    return summaryByDetail(list, FailureDetail, QStringLiteral("no reason known"),
                           QStringLiteral("down"));
}

QString upMarkSummary(const ListView &list) {
    return summaryByDetail(list, MarkDetail, QStringLiteral("not marked"), QStringLiteral("up"));
}

QString changeSummary(const ListView &up, const ListView &down) {
    // known counts entries that carry any change detail, which tells "nothing changed" apart from
    // "nothing to compare with".
    qsizetype newlyDown = 0, recovered = 0, stillDown = 0, known = 0;
    for (const ListView *list : {&up, &down})
        for (int i = 1; i <= list->count(); ++i) {
            const QStringList details = list->details(i);
            const QString change = entryDetail(details, ChangeDetail);
            // Such an entry is left out of all the counts, even if it has a streak.
            if (change.isEmpty())
                continue;
            ++known;
            // A comparison adds 1 when true and 0 when false.
            newlyDown += change == QStringLiteral("newly down");
            recovered += change == QStringLiteral("recovered");
            // Only the down list counts here, from a streak of 2 upwards: a streak of 1 is not yet
            // "still down". Text that is not a number converts to 0 and is not counted.
            stillDown += list == &down && entryDetail(details, StreakDetail).toLongLong() >= 2;
        }
    // With at least one known entry the line is shown even if all three numbers are 0.
    if (known == 0)
        return {};
    return QStringLiteral("Since the last run: %1 newly down, %2 recovered, %3 still down")
        .arg(groupedNumber(newlyDown), groupedNumber(recovered), groupedNumber(stillDown));
}
