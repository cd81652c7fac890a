// Any line the checker's output may hold: no crash, and a verdict only on a line that names a site.
#include "FuzzSupport.h"
#include "ResultLine.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    startQt(argc, argv, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ResultLine result = parseResultLine(line);
    require(result.verdict == ResultLine::None || result.isResult, "a verdict names a site");
    require(result.isResult || result.site.isEmpty(), "no site without the word domain");
    require(!result.site.startsWith(u' ') && !result.site.endsWith(u' '), "the site is trimmed");
    return 0;
}
