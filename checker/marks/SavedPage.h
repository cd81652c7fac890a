#pragma once
#include "MarkSigns.h"

#include <string>
#include <string_view>

namespace orvaprobe {

// The mark a page saved the way  curl -si URL  saves it (its status line and headers, a blank
// line, its body as sent; with -L, each answer's head in turn before the last body) would get
// from signs, as if host had served it (empty: not known).
SignedMark markSavedPage(const MarkSigns &signs, std::string_view saved, const std::string &host);

// The host a saved page's file name gives: NAME@HOST or NAME@HOST.http (empty: none).
std::string hostOfSavedPage(const std::string &fileName);

} // namespace orvaprobe
