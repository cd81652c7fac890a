#pragma once
#include "MarkSigns.h"

#include <string>

namespace orvaprobe {

// The registrable domain of a host by the public suffix list, its private section included
// (b.github.io for x.b.github.io; example.co.uk for www.example.co.uk). A host without one (an
// address, a name of one label, a public suffix itself) is its own, less a leading "www." or "m.".
std::string registrableDomain(const std::string &host);

// The host of an absolute address, as written there; empty when it is none.
std::string hostOfUrl(const std::string &address);

// Whether a site first requested at siteHost that ended at finalUrl moved to another registrable
// domain. A site given as an address never moves.
bool movedAway(const std::string &siteHost, const std::string &finalUrl);

struct SiteMark {
    MarkKind kind = MarkKind::None;
    std::string reason;
};

// The mark of a site that answered: the strongest kind whose signs hold on its way (a kind with
// status lines of its own only with such a status), else moved when it moved, else none.
SiteMark markOf(const MarkSigns &signs, const MarkFindings *found, long status,
                const std::string &siteHost, const std::string &finalUrl);

} // namespace orvaprobe
