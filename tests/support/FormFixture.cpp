#include "FormFixture.h"

#include "SettingsStore.h"

#include <QTest>

FormFixture::FormFixture() {
    // Start-up's first-run work is skipped unless a test clears this.
    saveSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                QStringLiteral("Snapshot"), QStringLiteral("recorded"));
}

Form1 &FormFixture::form(bool load) {
    if (!window) {
        window = std::make_unique<Form1>(dialogs, programFolder.qpath());
        window->endProgram = [] {};
        if (load)
            window->Form_Load();
    }
    return *window;
}

Form1 &FormFixture::shownForm() {
    Form1 &f = form();
    if (!f.isVisible()) {
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
    }
    return f;
}

QStringList FormFixture::texts(const ListView &list) {
    QStringList out;
    for (int i = 1; i <= list.count(); ++i)
        out << list.text(i);
    return out;
}

QStringList FormFixture::messageTexts() const {
    QStringList out;
    for (const auto &m : dialogs.messages())
        out << m.text;
    return out;
}

QPoint FormFixture::rowCenter(ListView &list, int position) {
    list.flush();
    return list.visualRect(list.model()->index(position - 1, 0)).center();
}
