#include "ListView.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace {
bool isWebLink(const QUrl &url);
}

QStringList droppedFilePaths(const QMimeData *mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

QStringList droppedLinks(const QMimeData *mime) {
    QStringList links;
    if (!mime || !mime->hasUrls())
        return links;
    for (const QUrl &url : mime->urls())
        if (isWebLink(url))
            links << QString::fromLatin1(url.toEncoded());
    return links;
}

namespace {
// Files from anywhere are welcome, and so are web links and text when the list takes them (a
// drag from another application is taken too, which Qt's own drop handling of a list would
// refuse). Browsers and file managers offer one item in several forms: the address list wins
// over the text, and within it files and links keep the order the drop gives them.
enum class DropKind { None, Addresses, Text };
bool isWebLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}
DropKind kindOf(const QMimeData *mime, bool takesText) {
    if (!droppedFilePaths(mime).isEmpty())
        return DropKind::Addresses;
    if (!takesText)
        return DropKind::None;
    if (!droppedLinks(mime).isEmpty())
        return DropKind::Addresses;
    if (mime && mime->hasText() && !mime->text().trimmed().isEmpty())
        return DropKind::Text;
    return DropKind::None;
}
} // namespace

void ListView::dragEnterEvent(QDragEnterEvent *event) {
    if (kindOf(event->mimeData(), takesText_) == DropKind::None)
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dragMoveEvent(QDragMoveEvent *event) {
    if (kindOf(event->mimeData(), takesText_) == DropKind::None)
        event->ignore();
    else
        event->acceptProposedAction();
}

void ListView::dropEvent(QDropEvent *event) {
    const QMimeData *mime = event->mimeData();
    switch (kindOf(mime, takesText_)) {
    case DropKind::None:
        event->ignore();
        return;
    case DropKind::Addresses: {
        event->acceptProposedAction();
        // Each run of files, and each run of links, is handed on as it comes.
        QStringList files, links;
        auto handOn = [&] {
            if (!files.isEmpty())
                emit filesDropped(std::exchange(files, {}));
            if (!links.isEmpty())
                emit entriesDropped(std::exchange(links, {}));
        };
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile()) {
                if (!links.isEmpty())
                    handOn();
                files << url.toLocalFile();
            } else if (takesText_ && isWebLink(url)) {
                if (!files.isEmpty())
                    handOn();
                links << QString::fromLatin1(url.toEncoded());
            }
        }
        handOn();
        return;
    }
    case DropKind::Text:
        event->acceptProposedAction();
        emit textDropped(mime->text());
        return;
    }
}
