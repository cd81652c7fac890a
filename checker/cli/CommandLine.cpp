/*
 * Turns the program's arguments into one Options value in a single pass from left to right, and
 * holds the help text. The pass sorts each argument into command, operand or flag, and the
 * combinations are checked once all flags are known. Nothing here prints or exits: a bad argument
 * leaves a message in options.error, which the caller has to test before it uses the rest.
 * takeDnsServersFrom belongs after parseCommandLine, since it fills dnsServers only when no flag
 * gave them and no error stands.
 */
#include "CommandLine.h"

#include "Duration.h"
#include "ResolverConfig.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace orvaprobe {
namespace {
// Takes exactly the spellings listed, so "tRue", "yes" and the empty string give nullopt, which
// the caller reports as an invalid argument. A value such as -v=false can thus turn the flag off
// again.
std::optional<bool> parseBool(const std::string &text) {
    if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
        text == "True")
        return true;
    if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
        text == "False")
        return false;
    return std::nullopt;
}
} // namespace

// The ranges named here are plain text that repeats the checks in parseCommandLine, such as 2 to
// 100000 for --keep-runs. Nothing ties the two together, so a limit changed there has to be
// changed here as well.
std::string usageText() {
    return "Orvaprobe tells which web sites answer\n"
           "\n"
           "Usage:\n"
           "  orvaprobe [flags] check [-] [--] SITE...\n"
           "  orvaprobe version\n"
           "  orvaprobe [--marks file] marks-test DIR\n"
           "  orvaprobe --history file [--list name] changes [RUN [OTHER]]\n"
           "  orvaprobe --history file [--list name] history [-] [SITE...]\n"
           "\n"
           "Available Commands:\n"
           "  check       Checks whether each site answers\n"
           "  version     Print the version information\n"
           "  marks-test  Print the mark each page saved in DIR (as curl -si saves it) would\n"
           "              get, and the sign that gave it\n"
           "  changes     Print what changed between two runs of a list in the history: by\n"
           "              default its latest run against the finished run before it\n"
           "  history     Print the runs the history keeps per list, its size and what\n"
           "              pruning will free; with sites, whether --resume would take up the\n"
           "              list's last run for them\n"
           "\n"
           "Flags (before or after the command, or between sites):\n"
           "  -t, --timeout duration   Defines a timeout (default 30s)\n"
           "  -v, --verbose            Make the operation more talkative\n"
           "      --report file        Also write one JSON object per site to this file\n"
           "                           (- for standard output)\n"
           "      --per-address n      Connections at once to one server address (default 0:\n"
           "                           adaptive, from 8: more while answers come quickly, fewer\n"
           "                           when they slow down; n > 0 is a hard cap, and a silent\n"
           "                           address then costs about its sites / n time-outs)\n"
           "      --dns-servers list   Ask these name servers instead of resolv.conf's:\n"
           "                           ADDRESS[:PORT],... (IPv6 as [::1]:53), each lookup\n"
           "                           starting at the next of them\n"
           "      --marks file         Also take the signs of marked sites from this file\n"
           "                           (each --marks given adds its file's signs)\n"
           "      --history file       Keep the run in this SQLite file: each site's report\n"
           "                           line then says what changed since the list's last\n"
           "                           finished run (change, streak, since)\n"
           "      --list name          The list the run belongs to (default \"default\")\n"
           "      --resume             Take up the list's last run if it was cut short with\n"
           "                           the same sites: its verdicts first, then the rest\n"
           "      --partial            Record a few sites checked again: their standing is\n"
           "                           updated, but it is no run of the list\n"
           "      --keep-runs n        Runs of the list kept whole (2 to 100000, default 20)\n"
           "      --keep-days n        Days the verdicts that changed a site are kept\n"
           "                           (1 to 100000, default 400)\n"
           "  -h, --help               Show this help\n"
           "  -                        Also read sites from standard input (white space between)\n"
           "  -0, --null               Sites on standard input are each ended by a NUL byte\n"
           "                           (as find -print0 writes), not split at white space\n"
           "  --                       End of flags: every further argument is a site, \"-\" too\n"
           "\n"
           "Durations: a number with a unit, combinable: 300ms, 30s, 1m30s, 1.5h\n"
           "(units ns, us, ms, s, m, h).\n"
           "\n"
           "A site is exactly one argument, or one NUL-ended record of standard input with -0:\n"
           "nothing splits it further, so every site given gets exactly one line. Without -0,\n"
           "standard input is split at any white space (space, tab, line ends).\n"
           "\n"
           "A site without a scheme is requested over http://; only http and https are used.\n"
           "Any HTTP answer whose body can be read counts as reachable.\n"
           "\n"
           "Output: one line per site on standard error, as the checks finish (coloured\n"
           "only on a terminal); control bytes of a site (tabs, line ends) are written as\n"
           "\\xNN, so no site can end or split a line (the report keeps the site exact):\n"
           "   INFO Reachable!                domain=SITE\n"
           "  ERROR Unreachable!              domain=SITE\n"
           "\n"
           "Report (--report): one JSON object per line and site, with the keys site,\n"
           "verdict (up or down), status, final_url, address, dns_ms, connect_ms, tls_ms,\n"
           "server_ms, transfer_ms, total_ms, wait_ms, failure, error, mark and\n"
           "mark_reason. failure is one of: no such name, name lookup failed, resolver\n"
           "stuck, refused, no route to host, network unreachable, connect time-out,\n"
           "TLS: certificate, TLS: other, time-out before answer, time-out in body, reset or\n"
           "cut, not HTTP, bad address, unsupported scheme, redirect limit, internal failure.\n"
           "With --history, each line also has change (new, same, newly down, recovered,\n"
           "newly marked, unmarked, signs changed or moved, against the list's previous\n"
           "finished run), streak (runs in a row up, or down), since (the start of the run\n"
           "in which that began) and previous_streak (the runs of the other verdict this one\n"
           "ended); a verdict taken up by --resume has \"resumed\": true. If the history\n"
           "cannot be written (locked, read-only, damaged, another program's file, a newer\n"
           "layout, a full disk), the run goes on without it and says once on standard\n"
           "output:\n"
           "  Warning: run history is off for this run: FILE: why\n"
           "\n"
           "Marks: a site that is up but no real site gets a mark in the report, with a\n"
           "reason that quotes what was seen: parked (a parking or for-sale page),\n"
           "placeholder (a server's default page, a suspended account), origin down (a\n"
           "CDN's page saying the site's own server is down), challenge (a bot check\n"
           "instead of the site) or moved (it ends on another registrable domain). The\n"
           "signs are built in (/usr/share/orvalink/marks.conf shows them and their\n"
           "format); $XDG_CONFIG_HOME/Quillmere/marks.conf and --marks add to them.\n"
           "\n"
           "Exit status: 0 when every site was checked and every line and report entry\n"
           "written; 1 when the command line cannot be parsed (the error goes to standard\n"
           "output); 2 when the checker itself failed: its lines or its report could not be\n"
           "written (the cause goes to standard output), or its event loop broke (every site\n"
           "not yet checked is then reported unreachable with the reason). Every site gets\n"
           "its line in a time its time-out sets, whatever the name service does.\n"
           "\n"
           "Environment: http_proxy, https_proxy, all_proxy, no_proxy (proxies);\n"
           "SSL_CERT_FILE, SSL_CERT_DIR (trusted certificates); NO_COLOR (no colours);\n"
           "ORVAPROBE_DNS_SERVERS (as --dns-servers, when that is not given).\n"
           "See orvaprobe(1).\n";
}

// The first parameter is the variable's value, not its name. A null or empty value counts as
// unset, and servers from --dns-servers win over it. An error already in options stays, so a
// message about the command line is not replaced by one about the environment.
void takeDnsServersFrom(const char *environment, Options &options) {
    if (options.dnsServersGiven || !environment || !*environment || !options.error.empty())
        return;
    if (const auto servers = readServerList(environment))
        options.dnsServers = *servers;
    else
        options.error = std::string("ORVAPROBE_DNS_SERVERS is no list of name servers: \"") +
                        environment + "\" (ADDRESS[:PORT] separated by commas, IPv6 as [::1]:53)";
}

// Parsing goes on after an error, so the result can be partly filled when error is set. A missing
// command is no error here: with -v alone, command stays None and error stays empty, and the
// caller decides what that means.
Options parseCommandLine(const std::vector<std::string> &arguments) {
    Options options;
    bool flagsEnded = false;
    // Keeps the first message and drops later ones, so the leftmost mistake is the one reported:
    // --foo --bar names --foo.
    auto fail = [&](std::string message) {
        if (options.error.empty())
            options.error = std::move(message);
    };
    // The flag name comes without dashes and is used for the messages only. A duration that parses
    // but is zero or negative gets its own message. On either failure options.timeout keeps its
    // earlier value.
    auto setTimeout = [&](const std::string &flag, const std::string &value) {
        const auto duration = parseDuration(value);
        if (!duration)
            fail("invalid argument \"" + value + "\" for \"" + flag + "\" flag: time: invalid duration \"" + value + "\"");
        else if (duration->count() <= 0)
            fail("invalid argument \"" + value + "\" for \"" + flag + "\" flag: the timeout must be positive");
        else
            options.timeout = *duration;
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        // A lone "-" and an empty argument are too short to be flags and are handled as operands.
        // After "--" this is false for everything, so even -v is then an operand.
        const bool isFlag = !flagsEnded && arg.size() > 1 && arg[0] == '-';
        if (!isFlag) {
            // The first operand has to name the command, and later the same words are ordinary
            // operands: in "check version" the site is "version". An unknown word leaves command
            // at None, so the next operand is tried as a command too, but the first error stands.
            if (options.command == Options::Command::None) {
                if (arg == "check")
                    options.command = Options::Command::Check;
                else if (arg == "version")
                    options.command = Options::Command::Version;
                else if (arg == "marks-test")
                    options.command = Options::Command::MarksTest;
                else if (arg == "changes")
                    options.command = Options::Command::Changes;
                else if (arg == "history")
                    options.command = Options::Command::History;
                else if (arg == "-" && !flagsEnded)
                    options.readStdin = true; // flags may stand before the command
                else
                    fail("unknown command \"" + arg + "\" for \"orvaprobe\"");
                continue;
            }
            // Operands of every command are collected in sites, so it also holds the folder for
            // marks-test and the run numbers for changes. The checks after the loop count them
            // there.
            if (arg == "-" && !flagsEnded) // after "--", "-" is a site like any other
                options.readStdin = true;
            else
                options.sites.push_back(arg);
            continue;
        }
        // Only the first "--" is dropped; a second one is no longer a flag and becomes an operand.
        // It does not replace the command either: "-- check" still selects check.
        if (arg == "--") {
            flagsEnded = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Only the first "=" splits, so --report=a=b has the value a=b. hasValue is kept apart
            // from value because --report= does carry a value, an empty one, and must not take the
            // next argument instead.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) { // -t30s, -t=30s
            // Everything after the second character is the value, so short flags cannot be
            // grouped: -v0 turns verbose off and does not mean -v -0.
            name = arg.substr(0, 2);
            value = arg.substr(arg[2] == '=' ? 3 : 2);
            hasValue = true;
        }
        // A flag's value: after "=", glued to a short flag, or the next argument.
        auto takeValue = [&] {
            if (hasValue)
                return true;
            if (i + 1 >= arguments.size()) {
                fail("flag needs an argument: " + name);
                return false;
            }
            // Advancing i consumes the argument, so the loop does not read it again as a flag or
            // site. It is taken even if it starts with a dash: "--report -" sets the report file
            // to "-" and leaves readStdin alone.
            value = arguments[++i];
            return true;
        };
        if (name == "--timeout" || name == "-t") {
            if (!takeValue())
                continue;
            setTimeout(name == "-t" ? "t" : "timeout", value);
        } else if (name == "--verbose" || name == "-v") {
            // The value counts only when attached, because the next argument may be a command or a
            // site. "-v false" turns verbose on and leaves "false" as an operand.
            const auto on = hasValue ? parseBool(value) : std::optional<bool>(true);
            if (!on)
                fail("invalid argument \"" + value + "\" for \"" + name + "\" flag");
            else
                options.verbose = *on;
        } else if (name == "--report") {
            if (!takeValue())
                continue;
            // takeValue accepts an empty value, from --report= or an empty next argument, so it
            // has to be refused here.
            if (value.empty())
                fail("flag needs an argument: " + name);
            options.reportFile = value;
        } else if (name == "--marks") {
            if (!takeValue())
                continue;
            if (value.empty())
                fail("flag needs an argument: " + name);
            // Files add up in the order given, whereas a repeated --report keeps just the last
            // one.
            options.marksFiles.push_back(value);
        } else if (name == "--per-address") {
            if (!takeValue())
                continue;
            char *end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // strtoull alone would skip leading blanks and accept a sign, turning -1 into a huge
            // number, so the first character must be a digit. *end catches trailing text such as
            // 8x. A number too large for the type comes back as its maximum and fails the upper
            // bound.
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end ||
                n > 1000000)
                fail("invalid argument \"" + value + "\" for \"" + name +
                     "\" flag: a whole number from 0 (adaptive) to 1000000");
            else
                options.perAddress = size_t(n);
        } else if (name == "--dns-servers") {
            if (!takeValue())
                continue;
            if (const auto servers = readServerList(value)) {
                options.dnsServers = *servers;
                // Tells takeDnsServersFrom to ignore the environment. A repeated flag replaces the
                // earlier servers instead of adding to them.
                options.dnsServersGiven = true;
            } else {
                fail("invalid argument \"" + value + "\" for \"" + name +
                     "\" flag: ADDRESS[:PORT] separated by commas, IPv6 as [::1]:53, at most " +
                     std::to_string(MostGivenServers));
            }
        } else if (name == "--history" || name == "--list") {
            if (!takeValue())
                continue;
            if (value.empty())
                fail("flag needs an argument: " + name);
            if (name == "--history") {
                options.historyFile = value;
            } else {
                options.list = value;
                // Remembers that the flag was used, whatever its value: "--list default" without
                // --history must fail below, which the name alone could not show.
                options.listGiven = true;
            }
        } else if ((name == "--resume" || name == "--partial") && !hasValue) {
            (name == "--resume" ? options.resume : options.partial) = true;
        } else if (name == "--keep-runs" || name == "--keep-days") {
            if (!takeValue())
                continue;
            char *end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // The two flags differ only in their lower bound: 1 is refused for --keep-runs and
            // accepted for --keep-days. The digit and end tests work as for --per-address.
            const unsigned long long least = name == "--keep-runs" ? 2 : 1;
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end ||
                n < least || n > 100000)
                fail("invalid argument \"" + value + "\" for \"" + name +
                     "\" flag: a whole number from " + std::to_string(least) + " to 100000");
            else if (name == "--keep-runs")
                options.keepRuns = size_t(n);
            else
                options.keepDays = (long long)n;
        } else if ((name == "--null" || name == "-0") && !hasValue) {
            // Reached only without an attached value, so --null=1 ends in the unknown flag branch,
            // as --resume=1 does.
            options.nulSeparated = true;
        } else if (name == "--help" || name == "-h") {
            // Only recorded: the loop goes on, so -h followed by a bad flag returns with both help
            // and error set.
            options.help = true;
        } else {
            fail("unknown flag: " + name);
        }
    }
    // The combination checks wait for the end of the loop because flags may come in any order:
    // "check a --resume --history f" is valid although --resume comes before the file it needs.
    if (options.error.empty() && options.command == Options::Command::MarksTest &&
        (options.sites.size() != 1 || options.readStdin))
        fail("marks-test takes one folder of saved pages");
    const bool readsHistory = options.command == Options::Command::Changes ||
                              options.command == Options::Command::History;
    if (options.error.empty() && readsHistory && options.historyFile.empty())
        fail("changes and history need --history file");
    // None, one or two operands pass. Just their count is tested here, not whether they are
    // numbers. The history command has no such limit, as its operands are sites.
    if (options.error.empty() && options.command == Options::Command::Changes &&
        (options.sites.size() > 2 || options.readStdin))
        fail("changes takes at most two run numbers");
    // For changes and history a missing file was already reported above, so this message is for
    // the other commands.
    if (options.error.empty() && options.historyFile.empty() &&
        (options.resume || options.partial || options.listGiven))
        fail("--list, --resume and --partial need --history file");
    // Tested last, so using both flags without --history reports the missing file first.
    if (options.error.empty() && options.resume && options.partial)
        fail("--resume takes up a run of the whole list; --partial records no such run");
    return options;
}

} // namespace orvaprobe
