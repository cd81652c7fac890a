/*
 * Runs the command-line program: it sets the locale, parses the arguments, answers help and
 * version requests, then gathers the sites and probes them. Sites from the arguments come first,
 * followed by those from standard input when asked for. It returns 1 for a bad command line, 2
 * when libcurl can't start and otherwise 0, whatever the probing found.
 */
#include "checker/CommandLine.h"
#include "checker/LogLine.h"
#include "checker/Prober.h"

#include <curl/curl.h>

#include <cctype>
#include <csignal>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace {
// Sites from standard input, separated by white space.
void readStdinSites(std::vector<std::string> &sites) {
    std::string site;
    // An int holds EOF apart from the byte 255, which a char could confuse with it.
    int c;
    while ((c = std::getchar()) != EOF) {
        if (std::isspace(c)) {
            if (!site.empty())
                sites.push_back(std::move(site));
            // A moved-from string has no promised content, so it is emptied before the next site.
            site.clear();
        } else {
            site += char(c);
        }
    }
    // The last site may end at EOF with no white space after it.
    if (!site.empty())
        sites.push_back(std::move(site));
}
} // namespace

int main(int argc, char **argv) {
    using namespace orvaprobe;
    // International names are converted from UTF-8, whatever locale the caller left us in.
    const char *locale = std::setlocale(LC_CTYPE, "");
    // setlocale returns null when the caller's locale isn't installed, which leaves the plain "C"
    // locale in force.
    if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    const Options options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::cout << "Error: " << options.error << "\n" << usageText();
        return 1;
    }
    if (options.help || options.command == Options::Command::None) {
        std::cout << usageText();
        return 0;
    }
    if (options.command == Options::Command::Version) {
        std::cout << "orvaprobe " << Version << "\n";
        return 0;
    }
    std::vector<std::string> sites = options.sites;
    // Read only after the early returns, so asking for help or the version doesn't wait for input.
    if (options.readStdin)
        readStdinSites(sites);
    // A reader that goes away (orvaprobe … | head) ends the output, not the process mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cout << "Error: the HTTP library could not start\n";
        return 2;
    }
    ProbeSettings settings;
    settings.timeout = options.timeout;
    settings.verbose = options.verbose;
    settings.colour = colourWanted();
    probeSites(sites, settings);
    curl_global_cleanup();
    return 0;
}
