#pragma once
#include <string>

namespace orvaprobe {

// Opens the report's JSON lines for writing: the file at path, made or emptied, or, for "-",
// standard output, as "-" means everywhere else. Standard output is then the report's alone:
// what the checker says to a person (counts, warnings, notes, errors) goes to standard error
// from here on. -1, with errno set, when the file cannot be opened.
int openReportFile(const std::string &path);

} // namespace orvaprobe
