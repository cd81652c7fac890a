// Any site bytes in the checker's report: every line is JSON, and the site comes back as given
// (bytes that are not UTF-8 as the code points U+DC80..U+DCFF).
#include "FuzzSupport.h"
#include "Outcome.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The report's site string back to bytes: UTF-8 for real characters, one byte per escape.
QByteArray siteBytes(const QString &text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += char(c - 0xDC00);
            continue;
        }
        out += QString::fromUcs4(&c, 1).toUtf8();
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    startQt(argc, argv, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    orvaprobe::Outcome outcome;
    outcome.site.assign(reinterpret_cast<const char *>(data), size);
    outcome.error = outcome.site; // libcurl's text may echo the site
    outcome.failure = orvaprobe::Failure::BadAddress;
    const std::string line = orvaprobe::reportLine(outcome);
    require(!line.empty() && line.back() == '\n', "one line");
    require(line.find('\n') == line.size() - 1, "no line break inside");
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    require(error.error == QJsonParseError::NoError && document.isObject(), "the line is JSON");
    const QString site = document.object().value(QStringLiteral("site")).toString();
    require(siteBytes(site) == QByteArray::fromStdString(outcome.site), "the site comes back");
    return 0;
}
