/*
 * Compresses the pages that tests serve and runs the checker on a list of sites, turning its JSON
 * Lines report into a map. The coding's name picks the library: zlib for three forms of deflate,
 * zstd through a stream, Brotli in one call. A run keeps its report in a temporary directory of
 * its own, which lasts until the report has been read back. It also expects exit code 0 and both
 * mark keys on each record, so callers need to compare only the values.
 */
#include "MarkServing.h"

#include "CheckerRun.h"
#include "TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>

namespace {
std::string zlibCoded(const std::string &text, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for this stream, so the single deflate call with Z_FINISH
    // has room for everything; total_out then trims the string.
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

// A zstd frame that does not say its size, with the window of the given log (the default: 0).
std::string zstdCoded(const std::string &text, int windowLog) {
    ZSTD_CCtx *context = ZSTD_createCCtx();
    if (windowLog)
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    ZSTD_inBuffer from{text.data(), text.size(), 0};
    // Feeding the text with ZSTD_e_continue first keeps the size out of the frame: were ZSTD_e_end
    // the first call, zstd would take the input's length as the whole size and write it in the
    // header.
    ZSTD_compressStream2(context, &to, &from, ZSTD_e_continue);
    while (ZSTD_compressStream2(context, &to, &from, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(context);
    out.resize(to.pos);
    return out;
}

std::string coded(std::string text, const std::string &coding) {
    // Adding 16 to the window bits asks zlib for a gzip wrapper; 15 alone gives zlib's own
    // wrapper, and -15 none.
    if (coding == "gzip")
        return zlibCoded(text, 15 + 16);
    if (coding == "deflate")
        return zlibCoded(text, 15);
    if (coding == "rawdeflate")
        return zlibCoded(text, -15);
    if (coding == "zstd")
        return zstdCoded(text);
    // Any name not matched above ends here, not only "br".
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t *>(text.data()), &size,
                          reinterpret_cast<uint8_t *>(out.data()));
    out.resize(size);
    return out;
}

std::string hex(size_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zx", n);
    return buffer;
}

// A server that answers each path with its page; other paths get a plain page.

std::map<std::string, ReportEntry> runReport(const std::vector<std::string> &sites,
                                             std::vector<std::string> extra,
                                             const PrivateResolver *resolver,
                                             std::vector<std::pair<std::string, std::string>> env) {
    TempDir dir;
    const std::string report = dir.path().string() + "/report.jsonl";
    if (std::none_of(env.begin(), env.end(), [](const auto &e) { return e.first == "XDG_CONFIG_HOME"; }))
        env.emplace_back("XDG_CONFIG_HOME", dir.path().string()); // no marks of the user's own
    std::vector<std::string> arguments{"check", "-t", "5s", "--report", report};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // Ends the flags, so that no site is taken for one.
    arguments.push_back("--");
    arguments.insert(arguments.end(), sites.begin(), sites.end());
    const Checked c = resolver ? checkWith("/usr/bin/unshare", resolver->wrap(Probe, arguments), env)
                               : check(arguments, env);
    EXPECT_EQ(c.run.exitCode, 0) << c.run.out << c.run.err;
    std::map<std::string, ReportEntry> bySite;
    // A newline after the last record leaves an empty piece, which is skipped.
    for (const QByteArray &line : readBytes(QString::fromStdString(report)).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString().toStdString(); };
        EXPECT_TRUE(o.contains(QStringLiteral("mark")) && o.contains(QStringLiteral("mark_reason")));
        bySite[text("site")] = {text("verdict"), text("mark"), text("mark_reason"),
                                o.value(QStringLiteral("status")).toInt()};
    }
    return bySite;
}

