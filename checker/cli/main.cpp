#include "CommandLine.h"
#include "LogLine.h"
#include "HistorySummary.h"
#include "MarkSigns.h"
#include "Prober.h"
#include "RunChanges.h"
#include "ReportFile.h"
#include "RunRecorder.h"
#include "SavedPage.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace {
// Sites from standard input, separated by white space, or each ended by a NUL byte.
void readStdinSites(std::vector<std::string> &sites, bool nulSeparated) {
    std::string site;
    int c;
    while ((c = std::getchar()) != EOF) {
        if (nulSeparated ? c == 0 : std::isspace(c) != 0) {
            if (!site.empty())
                sites.push_back(std::move(site));
            site.clear();
        } else {
            site += char(c);
        }
    }
    if (!site.empty())
        sites.push_back(std::move(site));
    sites.shrink_to_fit(); // a long list is kept for the whole run, without the room it grew by
}

// The signs of marked sites: the built-in ones, the user's own file beside the window's
// settings, and every one the command line names, in its order. Empty error: every file was read.
orvaprobe::MarkRules collectMarkRules(const orvaprobe::Options &options) {
    using namespace orvaprobe;
    MarkRules rules;
    parseMarkRules(defaultMarksText(), "the built-in marks", rules);
    const std::string user = userMarksPath();
    if (rules.error.empty() && !user.empty())
        readMarksFile(user, true, rules);
    for (const std::string &file : options.marksFiles)
        if (rules.error.empty())
            readMarksFile(file, false, rules);
    return rules;
}
// Each regular file of folder, by name: the mark its saved page would get and the sign that
// gave it. 0, or 1 when the folder cannot be read.
int testMarks(const orvaprobe::MarkSigns &signs, const std::string &folder) {
    namespace fs = std::filesystem;
    constexpr std::uintmax_t MostBytes = 16 << 20;
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.push_back(it->path());
    if (error) {
        std::cout << "Error: cannot read the folder " << folder << ": " << error.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        std::ifstream in(file, std::ios::binary);
        std::string page;
        page.resize(size_t(std::min<std::uintmax_t>(fs::file_size(file, error), MostBytes)));
        if (error || !in.read(page.data(), std::streamsize(page.size()))) {
            std::cout << name << ": cannot be read\n";
            continue;
        }
        const orvaprobe::SignedMark mark =
            orvaprobe::markSavedPage(signs, page, orvaprobe::hostOfSavedPage(name));
        if (mark.kind == orvaprobe::MarkKind::None)
            std::cout << name << ": no mark\n";
        else
            std::cout << name << ": " << orvaprobe::markName(mark.kind) << " (" << mark.origin
                      << "): " << mark.reason << "\n";
    }
    return std::cout ? 0 : 2;
}
} // namespace

int main(int argc, char **argv) {
    using namespace orvaprobe;
    // International names are converted from UTF-8, whatever locale the caller left us in.
    const char *locale = std::setlocale(LC_CTYPE, "");
    if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    Options options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    takeDnsServersFrom(std::getenv("ORVAPROBE_DNS_SERVERS"), options);
    if (!options.error.empty()) {
        std::cout << "Error: " << options.error << "\n" << usageText();
        return 1;
    }
    if (options.help || options.command == Options::Command::None) {
        std::cout << usageText();
        return 0;
    }
    if (options.command == Options::Command::Version) {
        // One information record on the error stream, as every other record is written.
        const std::string line = logLine(Level::Info, std::string("orvaprobe ") + Version,
                                         colourWanted() && isatty(STDERR_FILENO) == 1);
        std::cerr << line << std::flush;
        return std::cerr ? 0 : 2;
    }
    if (options.command == Options::Command::Changes)
        return printChanges(options.historyFile, options.list, options.sites, options.reportFile);
    if (options.command == Options::Command::History) {
        std::vector<std::string> sites = options.sites;
        if (options.readStdin)
            readStdinSites(sites, options.nulSeparated);
        return printHistory(options.historyFile, options.listGiven ? options.list : "", sites,
                            options.readStdin || !options.sites.empty(), options.reportFile,
                            options.keepRuns);
    }
    MarkRules rules = collectMarkRules(options);
    if (!rules.error.empty()) {
        std::cout << "Error: " << rules.error << "\n";
        return 1;
    }
    const std::string signs = signsHash(rules.rules);
    std::string marksError;
    const MarkSigns marks(std::move(rules.rules), marksError);
    if (!marksError.empty()) {
        std::cout << "Error: " << marksError << "\n";
        return 1;
    }
    if (options.command == Options::Command::MarksTest)
        return testMarks(marks, options.sites.front());
    std::vector<std::string> sites = options.sites;
    if (options.readStdin)
        readStdinSites(sites, options.nulSeparated);
    // A reader that goes away (orvaprobe … | head) ends the output, not the process mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::cout << "Error: the HTTP library could not start\n";
        return 2;
    }
    ProbeSettings settings;
    settings.timeout = options.timeout;
    settings.verbose = options.verbose;
    settings.perAddress = options.perAddress;
    settings.dnsServers = options.dnsServers;
    settings.marks = &marks;
    // Colours are for a person at a terminal, never for a file or a pipe.
    settings.colour = colourWanted() && isatty(settings.outputFd) == 1;
    std::vector<std::string> problems;
    // A report that cannot be written is told, and every site still gets its line.
    if (!options.reportFile.empty()) {
        settings.reportFd = openReportFile(options.reportFile);
        if (settings.reportFd < 0)
            problems.push_back("cannot write the report " + options.reportFile + ": " +
                               std::strerror(errno));
    }
    ResultWriter writer(settings.outputFd, settings.reportFd);
    std::optional<RunRecorder> history;
    // A check of no site is no run: it would stand as the list's last, with nothing in it.
    if (!options.historyFile.empty() && !sites.empty()) {
        RunDescription run;
        run.list = options.list;
        run.partial = options.partial;
        run.timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count();
        run.settings = "per-address=" + std::to_string(options.perAddress);
        run.signsHash = signs;
        run.version = Version;
        run.keepRuns = options.keepRuns;
        run.keepChangeDays = options.keepDays;
        run.verbose = settings.verbose;
        run.colour = settings.colour;
        run.report = settings.reportFd >= 0;
        history.emplace(options.historyFile, std::move(run), writer);
        sites = history->begin(sites, options.resume);
        settings.history = &*history;
    }
    ProbeResult result = probeSites(sites, settings, writer);
    if (history)
        history->finish();
    problems.insert(problems.end(), result.problems.begin(), result.problems.end());
    for (std::string &failure : writer.failures())
        problems.push_back(std::move(failure));
    if (settings.reportFd >= 0 && ::close(settings.reportFd) != 0)
        problems.push_back("cannot write the report " + options.reportFile + ": " +
                           std::strerror(errno));
    curl_global_cleanup();
    for (const std::string &note : result.notes)
        std::cout << note << "\n";
    for (const std::string &problem : problems)
        std::cout << "Error: " << problem << "\n";
    return problems.empty() ? 0 : 2;
}
