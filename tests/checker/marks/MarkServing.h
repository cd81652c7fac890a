// What the marks' tests serve pages with, and how they read the checker's report.
#pragma once
#include "PrivateResolver.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A zstd frame that does not say its size, with the window of the given log (0: the default).
std::string zstdCoded(const std::string &text, int windowLog = 0);
// text in one content coding: "gzip", "deflate", "br", "zstd", or "rawdeflate" (deflate without
// zlib's wrapper, as some servers send it).
std::string coded(std::string text, const std::string &coding);
// A chunk's size as chunked transfer coding writes it.
std::string hex(size_t n);

struct ReportEntry {
    std::string verdict, mark, reason;
    int status = 0;
};

// The checker run on sites (-t 5s, with extra flags, through a private resolver when given), its
// report read back by site; the user's own marks left out unless env names XDG_CONFIG_HOME.
std::map<std::string, ReportEntry> runReport(const std::vector<std::string> &sites,
                                             std::vector<std::string> extra = {},
                                             const PrivateResolver *resolver = nullptr,
                                             std::vector<std::pair<std::string, std::string>> env = {});
