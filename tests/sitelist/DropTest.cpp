/*
 * Follows dropped items from the drop event to the rows of the list. Dropped files are appended by
 * path, dropped folders are walked for the files inside them, and web links and plain text become
 * entries of their own. Most tests call addDroppedFiles directly, one checks the helpers beneath
 * the walk, and the last sends real Qt events to the list's viewport. The folder trees are built
 * on disk with links, pipes and hidden names, since the walk depends on what the file system
 * reports.
 */
#include "AddFolder.h"
#include "FormFixture.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {
void link(const QString &target, const QString &at) {
    // A fatal assertion leaves just this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0);
}
} // namespace

using Drop = FormFixture;

TEST_F(Drop, FilesAppendTheirPathsAsDelivered) {
    MainWindow &f = form();
    TempDir src;
    const QString a = src.write(QStringLiteral("b.txt"), "x");
    const QString b = src.write(QStringLiteral("a.txt"), "x");
    const QString missing = src.file(QStringLiteral("gone.txt"));
    addDroppedFiles(f, {a, b, missing});
    // The order is that of the drop, not of the names, and a path that doesn't exist is appended
    // like the others.
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{a, b, missing}));
}

TEST_F(Drop, FolderIsWalkedLevelByLevelSkippingTildeAndDotFiles) {
    MainWindow &f = form();
    TempDir src;
    const QString root = src.file(QStringLiteral("drop"));
    src.write(QStringLiteral("drop/keep.txt"), "x");
    src.write(QStringLiteral("drop/~lock.txt"), "x");
    src.write(QStringLiteral("drop/.dotfile"), "x");
    const QString readOnlyDot = src.write(QStringLiteral("drop/.readonly"), "x");
    ::chmod(readOnlyDot.toUtf8().constData(), 0444); // hidden + read-only + archive: kept
    src.write(QStringLiteral("drop/b/deeper/last.txt"), "x");
    src.write(QStringLiteral("drop/a/first.txt"), "x");
    src.write(QStringLiteral("drop/.hiddendir/inside.txt"), "x");
    addDroppedFiles(f, {root});
    // A folder's own files come before those of its subfolders, each group in name order.
    // "~lock.txt" is skipped for its tilde and ".dotfile" for being hidden, but ".readonly" stays
    // because the read-only attribute makes its combination a different one. A hidden subfolder is
    // still entered: its inside.txt is listed.
    EXPECT_EQ(texts(*f.sitesToCheck),
              (QStringList{root + "/.readonly", root + "/keep.txt", root + "/.hiddendir/inside.txt",
                           root + "/a/first.txt", root + "/b/deeper/last.txt"}));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(Drop, LinkLoopsEndAndNoFileComesTwice) {
    MainWindow &f = form();
    TempDir src;
    const QString root = src.file(QStringLiteral("tree"));
    src.write(QStringLiteral("tree/top.txt"), "x");
    src.write(QStringLiteral("tree/one/one.txt"), "x");
    src.write(QStringLiteral("tree/two/two.txt"), "x");
    // The links form two kinds of loop: one leads from a subfolder back to the top, the other two
    // lead from "one" to "two" and back. Following them without remembering the folders visited
    // would not end by itself.
    link(root, root + "/one/back-to-top");
    link(root + "/two", root + "/one/to-two");
    link(root + "/one", root + "/two/to-one");
    addDroppedFiles(f, {root});
    const QStringList got = texts(*f.sitesToCheck);
    EXPECT_EQ(got.size(), 3) << got.join(u'\n').toStdString();
    // Names are checked rather than full paths, because two.txt may be reached through "two" or
    // through "one/to-two". Together with the size of 3, one match per name rules out a repeat
    // under another path.
    for (const char *name : {"top.txt", "one.txt", "two.txt"})
        EXPECT_EQ(got.filter(QLatin1String(name)).size(), 1) << name;
}

TEST_F(Drop, SpecialFilesAreNeitherOpenedNorAppended) {
    MainWindow &f = form();
    TempDir src;
    const QString root = src.file(QStringLiteral("d"));
    src.write(QStringLiteral("d/plain.txt"), "x");
    // Opening this pipe to look inside would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((root + "/pipe").toUtf8().constData(), 0600), 0);
    // The link leads to a character device, so judging by the link alone isn't enough; its target
    // has to be a regular file.
    link(QStringLiteral("/dev/null"), root + "/device");
    addDroppedFiles(f, {root});
    EXPECT_EQ(texts(*f.sitesToCheck), QStringList{root + "/plain.txt"});
}

TEST_F(Drop, EmptyHiddenAndSeveralFolders) {
    MainWindow &f = form();
    TempDir src;
    const QString empty = src.file(QStringLiteral("empty"));
    QDir().mkpath(empty);
    const QString hidden = src.file(QStringLiteral(".secret"));
    src.write(QStringLiteral(".secret/x.txt"), "x");
    src.write(QStringLiteral("first/1.txt"), "x");
    src.write(QStringLiteral("second/2.txt"), "x");
    addDroppedFiles(f, {empty, hidden, src.file(QStringLiteral("first")),
                              src.file(QStringLiteral("second"))});
    // The empty folder adds nothing. The hidden folder, dropped directly, is appended as a path of
    // its own and not walked, unlike a hidden folder met inside a walk.
    EXPECT_EQ(texts(*f.sitesToCheck),
              (QStringList{hidden, src.file(QStringLiteral("first/1.txt")),
                           src.file(QStringLiteral("second/2.txt"))}));
}

TEST(FolderWalk, AttributesAndNames) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("f.txt"), "x");
    EXPECT_EQ(fileAttributes(file), Attr::Archive);
    // A leading dot in the name is what gives the hidden attribute.
    EXPECT_EQ(fileAttributes(dir.write(QStringLiteral(".h"), "x")), Attr::Archive | Attr::Hidden);
    EXPECT_EQ(fileAttributes(dir.qpath()), Attr::Directory);
    ::symlink(dir.qpath().toUtf8().constData(), dir.file(QStringLiteral("ln")).toUtf8().constData());
    // A link takes the attributes of its target and adds ReparsePoint, so the walk can tell a
    // linked folder from a plain one.
    EXPECT_EQ(fileAttributes(dir.file(QStringLiteral("ln"))), Attr::Directory | Attr::ReparsePoint);
    // -1 has every bit set, so a caller must compare with it before testing single attributes.
    EXPECT_EQ(fileAttributes(dir.file(QStringLiteral("none"))), -1);
    EXPECT_TRUE(HasBadNameChars(QStringLiteral("a?b")));
    EXPECT_TRUE(HasBadNameChars(QStringLiteral("tab\there")));
    // U+0085 is a control character beyond the ASCII range, so a check for codes below 32 would
    // miss it.
    EXPECT_TRUE(HasBadNameChars(QString(QChar(0x85))));
    EXPECT_TRUE(HasBadNameChars(QString(QChar(0xFFFD)))); // a byte the name's encoding lacks
    EXPECT_FALSE(HasBadNameChars(QString::fromUtf8("b\u00fccher \u65e5\u672c")));
    // Hidden files are listed here, so leaving them out is the walk's job. The linked folder "ln"
    // is missing because it's no file.
    EXPECT_EQ(GetFolderFiles(dir.qpath(), QStringLiteral("*.*")),
              (QStringList{".h", "f.txt"}));
    EXPECT_EQ(GetFolderFiles(dir.qpath() + "/", QStringLiteral("*.txt")), QStringList{"f.txt"});
    // The pattern covers the whole name.
    dir.write(QStringLiteral("a.txt.bak"), "x");
    // "a.txt.bak" contains ".txt" but doesn't end in it, so a search for the pattern within the
    // name would wrongly list it.
    EXPECT_EQ(GetFolderFiles(dir.qpath(), QStringLiteral("*.txt")), QStringList{"f.txt"});
    EXPECT_TRUE(GetFolderFiles(dir.file(QStringLiteral("none")), QStringLiteral("*.*")).isEmpty());
}

TEST_F(Drop, RealDropEventsWithFileUrlsLinksAndText) {
    MainWindow &f = form();
    f.show();
    TempDir src;
    const QString a = src.write(QStringLiteral("a.txt"), "x");
    const QString b = src.write(QStringLiteral("b c.txt"), "x");
    QWidget *target = f.sitesToCheck->viewport();
    const QPointF at(20, 20);

    // Qt offers a drag before it drops, so both events are sent in that order, and the answer to
    // the first is returned. The drop is sent even after a refusal, which lets the test see that
    // nothing is added then. The events hold a pointer to the data, which must outlive them.
    auto dropOn = [&](QMimeData &mime) {
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return enter.isAccepted();
    };
    // Plain text: each non-empty line.
    QMimeData text;
    text.setText(QStringLiteral("www.example.com\r\n\nwww.example.org"));
    EXPECT_TRUE(dropOn(text));
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"www.example.com", "www.example.org"}));
    f.sitesToCheck->clear();
    // Links as a browser offers them, with their text too: each link once, encoded.
    QMimeData links;
    // The mailto address is left out, and the text offered beside the links is ignored; otherwise
    // both pages would appear twice.
    links.setUrls({QUrl(QStringLiteral("https://www.example.com/a%20b")),
                   QUrl(QStringLiteral("http://www.example.net/")),
                   QUrl(QStringLiteral("mailto:someone@example.com"))});
    links.setText(QStringLiteral("https://www.example.com/a b\nhttp://www.example.net/"));
    EXPECT_TRUE(dropOn(links));
    EXPECT_EQ(texts(*f.sitesToCheck),
              (QStringList{"https://www.example.com/a%20b", "http://www.example.net/"}));
    f.sitesToCheck->clear();
    // Nothing to take: refused.
    QMimeData nothing;
    // Lines of bare spaces don't count as something to take, so the drag itself is refused.
    nothing.setText(QStringLiteral("  \n "));
    EXPECT_FALSE(dropOn(nothing));
    EXPECT_EQ(f.sitesToCheck->count(), 0);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // Local files arrive as plain paths: the space in "b c.txt" isn't turned into %20, as it would
    // be in a link.
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{a, b}));

    f.sitesToCheck->clear();
    // Files and links in one drop: every item once, in the drop's order, files as paths.
    QMimeData mixed;
    // Five items give five rows. The path a was delivered twice and appears twice, each time at
    // its own place, and the space in the web address becomes %20.
    mixed.setUrls({QUrl(QStringLiteral("https://www.example.com/x y")), QUrl::fromLocalFile(a),
                   QUrl::fromLocalFile(b), QUrl(QStringLiteral("http://www.example.net/")),
                   QUrl::fromLocalFile(a)});
    mixed.setText(QStringLiteral("https://www.example.com/x y"));
    EXPECT_TRUE(dropOn(mixed));
    EXPECT_EQ(texts(*f.sitesToCheck), (QStringList{"https://www.example.com/x%20y", a, b,
                                                "http://www.example.net/", a}));
}
