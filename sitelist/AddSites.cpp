#include "AddSites.h"

#include "ErrorTrap.h"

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
