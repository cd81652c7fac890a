/*
 * Gives each test a main window that is built on first use and kept for the rest of the test, with
 * helpers that read its lists and the scripted dialogs.
 */
#include "FormFixture.h"

#include "SettingsStore.h"

#include <QTest>

FormFixture::FormFixture() {
    // Start-up's first-run work is skipped unless a test clears this.
    saveSetting(QStringLiteral("Quillmere"), QStringLiteral("Orvalink"),
                QStringLiteral("Snapshot"), QStringLiteral("recorded"));
}

MainWindow &FormFixture::form(bool load) {
    // load counts on the call that makes the window; later calls return the same one whatever they
    // pass.
    if (!window) {
        window = std::make_unique<MainWindow>(dialogs, programFolder.qpath());
        window->endProgram = [] {};
        if (load)
            window->onLoad();
    }
    return *window;
}

MainWindow &FormFixture::shownForm() {
    MainWindow &f = form();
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
    // Positions start at 1 and model rows at 0, so position 1 is row 0.
    return list.visualRect(list.model()->index(position - 1, 0)).center();
}
