#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace orvaprobe {

struct Options {
    enum class Command { None, Check, Version, MarksTest, Changes, History } command = Command::None;
    std::chrono::nanoseconds timeout = std::chrono::seconds(30);
    bool verbose = false;
    bool help = false;
    std::vector<std::string> sites; // check, history: the sites; marks-test: its folder;
                                    // changes: the runs
    bool readStdin = false; // a lone "-" stood before "--"
    bool nulSeparated = false; // -0: standard input holds sites ended by NUL bytes
    std::string reportFile; // --report: where the JSON lines go
    std::vector<std::string> marksFiles; // --marks, each given: signs added for this run
    size_t perAddress = 0;  // --per-address: connections at once to one address; 0 adaptive
    std::vector<std::string> dnsServers; // --dns-servers: name servers instead of resolv.conf's
    bool dnsServersGiven = false;
    std::string historyFile; // --history: the run history's file
    std::string list = "default"; // --list: which list of the history a run belongs to
    bool listGiven = false;
    bool resume = false;    // --resume: take up the list's run that was cut short
    bool partial = false;   // --partial: a few sites checked again, no run of the list
    size_t keepRuns = 20;   // --keep-runs: runs of a list kept whole
    long long keepDays = 400; // --keep-days: how long the verdicts that changed a site are kept
    std::string error;      // set when the command line cannot be parsed
};

// Flags may stand before or after the sub-command and between sites; "--" ends them.
Options parseCommandLine(const std::vector<std::string> &arguments);
// ORVAPROBE_DNS_SERVERS, for a command line without --dns-servers (the window's runs): sets
// options.error when it holds no list of name servers.
void takeDnsServersFrom(const char *environment, Options &options);

std::string usageText();

inline constexpr const char *Version = "1.0.0";

} // namespace orvaprobe
