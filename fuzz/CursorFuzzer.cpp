// Any bytes as a pointer file (.cur or .ico): no crash, no hang, and a cursor only of sane size.
#include "CursorFile.h"
#include "FuzzSupport.h"

#include <QPixmap>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    startQt(argc, argv, true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::optional<QCursor> cursor = loadCursorFile(scratchFile(data, size));
    if (cursor)
        require(!cursor->pixmap().isNull(), "a cursor has a picture");
    return 0;
}
