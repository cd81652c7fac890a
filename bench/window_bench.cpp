// Window-program benchmarks on the offscreen platform. Needs the loopback farm for the
// check runs (bench/window.sh starts it). Prints one line per measurement.
#include "MainWindow.h"
#include "CheckRun.h"
#include "ScriptedDialogs.h"
#include "SaveResults.h"
#include "AddFolder.h"
#include "LoadListFile.h"
#include "ChangesSinceLastRun.h"
#include "QtDialogs.h"
#include "RunHistory.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>

namespace {
// A figure of /proc/self/status in KB: "VmRSS:" now, "VmHWM:" at its peak.
long statusKb(const std::string &field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return 0;
}
long rssKb() { return statusKb("VmRSS:"); }

// A 10 ms timer and how it ran: how often, and the longest wait between two runs (the window's
// longest time without handling its events). each, when given, runs at every tick.
struct TimerWatch {
    explicit TimerWatch(std::function<void()> each = {}) {
        QObject::connect(&timer, &QTimer::timeout, [this, each] {
            if (sinceTick.isValid())
                worst = std::max(worst, sinceTick.elapsed());
            sinceTick.restart();
            ++ticks;
            if (each)
                each();
        });
        timer.start(10);
    }
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 worst = 0, ticks = 0;
};

struct Window {
    ScriptedDialogs dialogs;
    QTemporaryDir folder;
    MainWindow form{dialogs, folder.path()};
    Window() {
        form.endProgram = [] {};
        form.onLoad();
        form.show();
        QApplication::processEvents();
    }
};

// Loads a list file through "Load List From Text File"; the time until the window is usable.
qint64 loadThroughDialog(Window &w, const QString &path) {
    w.dialogs.openAnswers = {{path}};
    QElapsedTimer t;
    t.start();
    loadListFromTextFile(w.form);
    QApplication::processEvents(); // the window draws the new rows and takes input again
    return t.elapsed();
}

void loadList(const QString &dir) {
    Window w;
    const QString path = dir + "/200k.txt";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = 0; i < 200000; ++i)
        file.write(QStringLiteral("site%1.example.com\r\n").arg(i).toUtf8());
    file.close();
    const long before = rssKb();
    const qint64 ms = loadThroughDialog(w, path);
    std::printf("load 200000-line list: %d entries, %lld ms until the window is usable, +%ld MB "
                "resident for the entries\n",
                w.form.sitesToCheck->count(), ms, (rssKb() - before) / 1024);
}

void dropTree(const QString &dir) {
    Window w;
    const QString root = dir + "/tree";
    for (int f = 0; f < 2000; ++f) {
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(f / 50).arg(f % 50);
        QDir().mkpath(folder);
        for (int i = 0; i < 10; ++i) {
            QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
            file.open(QIODevice::WriteOnly);
        }
    }
    int paints = 0;
    struct Counter : QObject {
        int &n;
        explicit Counter(int &count) : n(count) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint)
                ++n;
            return false;
        }
    } counter(paints);
    w.form.sitesToCheck->viewport()->installEventFilter(&counter);
    QTimer repaint; // something on screen that wants drawing all the time
    QObject::connect(&repaint, &QTimer::timeout, [&] { w.form.sitesToCheck->viewport()->update(); });
    repaint.start(15);
    QElapsedTimer t;
    t.start();
    addDroppedFiles(w.form, {root});
    QApplication::processEvents();
    std::printf("drop a tree of 20000 files in 2000 folders: %d entries in %lld ms, list repainted "
                "%d times during the walk\n",
                w.form.sitesToCheck->count(), t.elapsed(), paints);
}

void saveList(const QString &dir) {
    Window w;
    for (int i = 0; i < 100000; ++i)
        w.form.sitesUp->add(QStringLiteral("site%1.example.com").arg(i));
    QApplication::processEvents();
    w.dialogs.saveAnswers = {dir + "/saved.txt"};
    QElapsedTimer t;
    t.start();
    saveSitesUp(w.form);
    std::printf("save 100000 results: %lld ms, %lld bytes written\n", t.elapsed(),
                QFileInfo(dir + "/saved.txt").size());
}

qint64 checkerAlone(const QStringList &sites, const QString &dir) {
    const QString checker = dir + "/orvaprobe-alone";
    QFile out(checker);
    out.open(QIODevice::WriteOnly);
    out.write(checkerImage());
    out.close();
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile list(dir + "/alone.txt");
    list.open(QIODevice::WriteOnly);
    list.write(sites.join('\n').toUtf8());
    list.close();
    QElapsedTimer t;
    t.start();
    const std::string command = (checker + " check - <" + dir + "/alone.txt 2>/dev/null").toStdString();
    if (std::system(command.c_str()) != 0)
        std::printf("the checker alone failed\n");
    return t.elapsed();
}

void checkRun(const QString &dir) {
    Window w;
    QStringList sites;
    for (int i = 0; i < 100000; ++i)
        sites << QStringLiteral("127.0.0.1:%1/a%2").arg(20000 + i % 50).arg(i);
    for (const QString &site : sites)
        w.form.sitesToCheck->add(site);
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    startChecking(w.form);
    const qint64 run = t.elapsed();
    const qint64 alone = checkerAlone(sites, dir);
    std::printf("check run of 100000 answering sites: %d up, %d down; run %lld ms, the checker "
                "alone %lld ms, the program's own share %lld ms\n",
                w.form.sitesUp->count(), w.form.sitesDown->count(), run, alone, run - alone);
}

// A million sites: the list file loaded (the load does not yield, so it holds the window that
// long), checked through the checker's standard input while a 10 ms timer measures how long the
// window goes without answering, and both results saved.
void million(const QString &dir) {
    Window w;
    const QString path = dir + "/1m.txt";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (int i = 0; i < 1000000; ++i)
        file.write((i % 10 == 0 ? QStringLiteral("127.0.0.1:%1/r%2\r\n").arg(22000 + i % 100).arg(i)
                                : QStringLiteral("127.0.0.1:%1/a%2\r\n").arg(20000 + i % 50).arg(i))
                       .toUtf8());
    file.close();
    const long before = rssKb();
    const qint64 load = loadThroughDialog(w, path);
    QElapsedTimer t;
    QElapsedTimer sinceTick;
    qint64 worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            worst = std::max(worst, sinceTick.elapsed());
        sinceTick.restart();
    });
    tick.start(10);
    t.restart();
    startChecking(w.form);
    const qint64 run = t.elapsed();
    tick.stop();
    w.dialogs.saveAnswers = {dir + "/up.txt", dir + "/down.txt"};
    t.restart();
    saveSitesUp(w.form);
    saveSitesDown(w.form);
    const qint64 save = t.elapsed();
    std::printf("1000000-line list: load %lld ms (the window held), +%ld MB resident; check run %lld "
                "ms (%d up, %d down; longest wait of a 10 ms timer %lld ms); both saved in %lld ms "
                "(%lld + %lld bytes); peak resident %ld MB\n",
                load, (rssKb() - before) / 1024, run, w.form.sitesUp->count(),
                w.form.sitesDown->count(), worst, save, QFile(dir + "/up.txt").size(),
                QFile(dir + "/down.txt").size(), statusKb("VmHWM:") / 1024);
}

// Ctrl+V of 100 000 lines, and a drop of 10 000 links as a browser offers them.
void pasteAndLinks() {
    Window w;
    QString text;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("site%1.example.com\r\n").arg(i);
    QGuiApplication::clipboard()->setText(text);
    QElapsedTimer t;
    t.start();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(w.form.sitesToCheck, &paste);
    QApplication::processEvents();
    std::printf("paste of 100000 lines: %d entries, %lld ms until the window is usable\n",
                w.form.sitesToCheck->count(), t.elapsed());
    QMimeData links;
    QList<QUrl> urls;
    for (int i = 0; i < 10000; ++i)
        urls << QUrl(QStringLiteral("https://www.example%1.com/a%20b").arg(i));
    links.setUrls(urls);
    const QPointF at(20, 20);
    t.restart();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form.sitesToCheck->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form.sitesToCheck->viewport(), &drop);
    QApplication::processEvents();
    std::printf("drop of 10000 links: %d entries in all, %lld ms\n", w.form.sitesToCheck->count(),
                t.elapsed());
}

// Ctrl+V of a long column of sites: how long, whether the hourglass showed, the longest wait of
// a 10 ms timer meanwhile, and the memory before the paste, at its peak and after Clear List.
void longPaste(int lines) {
    Window w;
    const long before = rssKb();
    {
        QString text;
        for (int i = 0; i < lines; ++i)
            text += QStringLiteral("https://www.site%1.example.com/some/page\r\n").arg(i);
        QGuiApplication::clipboard()->setText(text);
    }
    bool hourglass = false;
    TimerWatch tick([&] {
        hourglass = hourglass || w.form.MousePointer->value() == WindowPointer::Hourglass;
    });
    QElapsedTimer t;
    t.start();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(w.form.sitesToCheck, &paste);
    const qint64 pasted = t.elapsed();
    tick.timer.stop();
    QApplication::processEvents();
    const long full = rssKb();
    const int entries = w.form.sitesToCheck->count();
    QGuiApplication::clipboard()->clear();
    w.form.clearToCheckButton->click();
    QApplication::processEvents();
    std::printf("paste of %d lines: %d entries in %lld ms, hourglass %s, a 10 ms timer ran %lld "
                "times (longest wait %lld ms); RSS before %ld MB, with the list %ld MB, after "
                "Clear List %ld MB, peak %ld MB\n",
                lines, entries, pasted,
                hourglass ? "shown" : "not shown", tick.ticks, tick.worst, before / 1024, full / 1024,
                rssKb() / 1024, statusKb("VmHWM:") / 1024);
}

void latency(int sites) {
    Window w;
    for (int i = 0; i < sites; ++i) {
        const int k = i % 100;
        w.form.sitesToCheck->add(k == 0 ? QStringLiteral("127.0.0.1:%1/s%2").arg(21000 + i % 10).arg(i)
                                     : QStringLiteral("127.0.0.1:%1/a%2").arg(20000 + i % 50).arg(i));
    }
    QApplication::processEvents();
    TimerWatch tick;
    QElapsedTimer t;
    t.start();
    startChecking(w.form);
    std::printf("check run of %d sites, %d of them silent (30 s time-out): %lld ms; a 10 ms "
                "timer ran %lld times, the longest wait between two runs was %lld ms\n",
                sites, sites / 100, t.elapsed(), tick.ticks, tick.worst);
}
// "Changes Since Last Run…" over n changed sites, on the real dialog: the window's history filled
// by two runs of n farm sites, the second with a sign that marks every nginx answer (so that each
// site's mark changes), then the time from the menu's action until the table is on screen.
void changesTable(const QString &dir, int n) {
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/../checker/orvaprobe");
    QFile list(dir + QStringLiteral("/changes-list.txt"));
    if (!list.open(QIODevice::WriteOnly))
        return;
    for (int i = 0; i < n; ++i)
        list.write(QStringLiteral("127.0.0.1:%1/c%2\n").arg(20000 + i % 50).arg(i).toUtf8());
    list.close();
    QFile marks(dir + QStringLiteral("/changes-marks.conf"));
    if (!marks.open(QIODevice::WriteOnly))
        return;
    marks.write("parked header Server: nginx\n");
    marks.close();
    QDir().mkpath(QFileInfo(runHistoryPath()).path());
    for (const QStringList &extra : {QStringList{}, QStringList{"--marks", marks.fileName()}}) {
        QProcess checker;
        checker.setStandardInputFile(list.fileName());
        checker.setStandardErrorFile(QProcess::nullDevice());
        checker.start(probe, QStringList{"--history", runHistoryPath(), "--list", "window", "-t", "3s"} +
                                 extra + QStringList{"check", "-"});
        checker.waitForFinished(-1);
    }
    QtDialogs dialogs;
    QTemporaryDir folder;
    MainWindow form{dialogs, folder.path()};
    form.endProgram = [] {};
    form.onLoad();
    form.show();
    dialogs.setParent(&form);
    QApplication::processEvents();
    QElapsedTimer t;
    qint64 shown = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *table = QApplication::activeModalWidget();
        if (table && table->isVisible() && shown < 0) {
            shown = t.elapsed();
            table->close();
        }
    });
    watch.start(1);
    t.start();
    ShowChangesSinceLastRun(form);
    std::printf("changes table of %d changed sites: on screen after %lld ms\n", n, shown);
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The window's run history goes into the benchmark's own folder.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    if (what == "all" || what == "load")
        loadList(dir.path());
    if (what == "all" || what == "drop")
        dropTree(dir.path());
    if (what == "all" || what == "save")
        saveList(dir.path());
    if (what == "all" || what == "run")
        checkRun(dir.path());
    if (what == "all" || what == "latency")
        latency(10000);
    if (what == "all" || what == "latency100k")
        latency(100000);
    if (what == "all" || what == "paste")
        pasteAndLinks();
    if (what == "longpaste") // not in "all": it takes a gigabyte at its peak
        longPaste(argc > 2 ? std::atoi(argv[2]) : 1000000);
    if (what == "changes") // not in "all": it fills a history first
        changesTable(dir.path(), argc > 2 ? std::atoi(argv[2]) : 100000);
    if (what == "million") // not in "all": it takes minutes
        million(dir.path());
    return 0;
}
