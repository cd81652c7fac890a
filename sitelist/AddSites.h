#pragma once
#include "MainWindowControls.h"

#include <array>

// "Add One Site" and "Load Sample/Example Data".
void addOneSite(MainWindowControls &form);
void loadSampleData(MainWindowControls &form);
// Ctrl+V and "Paste" in Site/s To Check: every non-empty line of the clipboard's text becomes an
// entry, exactly as it stands (lines end at CR LF, LF or CR).
void PasteSites(MainWindowControls &form);
// Web links dropped on Site/s To Check: each link is an entry. A long list keeps the window
// alive while it is added; nothing is added while another long addition is under way.
void AddEntries(MainWindowControls &form, const QStringList &entries);
// Text pasted or dropped: every non-empty line is an entry, as AddEntries adds them.
void AddLines(MainWindowControls &form, const QString &text);
QStringList pastedLines(const QString &text);

inline const std::array<QString, 3> SampleSites = {
    QStringLiteral("www.quillmere.com"), // the maker's home page
    QStringLiteral("www.google.com"),    // a web search engine
    QStringLiteral("www.github.com"),    // a source-code sharing site
};
