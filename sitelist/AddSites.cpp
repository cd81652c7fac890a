#include "AddSites.h"

#include "ErrorTrap.h"

#include <QClipboard>
#include <QGuiApplication>

void PushButton5_Click(Form1Controls &form) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.PushButton5_Click "));
    QString site;
    trap.run(100, [&] {
        site = form.dialogs->inputBox(QStringLiteral("Enter one site address:"), form.appTitle);
    });
    if (trap.test(102, [&] { return site.isEmpty(); }))
        return;
    trap.run(104, [&] { form.ListView1->add(site); });
}

void PushButton7_Click(Form1Controls &form) {
    ErrorTrap trap(*form.dialogs, QStringLiteral("in Tandrel2021/08/31.Form1.PushButton7_Click "));
    trap.run(100, [&] { form.ListView1->add(SampleSites[0]); });
    trap.run(102, [&] { form.ListView1->add(SampleSites[1]); });
    trap.run(104, [&] { form.ListView1->add(SampleSites[2]); });
}

QStringList pastedLines(const QString &text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != u'\n' && text[i] != u'\r')
            continue;
        if (i > start)
            lines << text.mid(start, i - start);
        if (!end && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return lines;
}

void AddEntries(Form1Controls &form, const QStringList &entries) {
    for (const QString &entry : entries)
        form.ListView1->add(entry);
}

void PasteSites(Form1Controls &form) { AddEntries(form, pastedLines(QGuiApplication::clipboard()->text())); }
