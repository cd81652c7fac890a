#pragma once
#include "Outcome.h"
#include "ResultWriter.h"
#include "RunWriter.h"
#include "RunHashes.h"
#include "SiteChange.h"
#include "Sqlite.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvaprobe {

// A run as the history keeps it, and how long the history keeps runs.
struct RunDescription {
    std::string list = "default";
    bool partial = false;     // a few sites checked again: no run of the list
    int64_t timeoutMs = 0;
    std::string settings;     // the flags that shape verdicts, as text
    std::string signsHash;    // of the marks' signs in force
    std::string version;
    size_t keepRuns = 20;     // full verdicts of this many last runs of each list
    int64_t keepChangeDays = 400; // the verdicts that changed a site's state, this long
    // How verdicts taken up from a run cut short are written again.
    bool verbose = false;
    bool colour = false;
    bool report = false;
};

// Records one run of the checker in the history file: a row for the run and one for each
// verdict, written by a thread of its own in transactions of at most half a second, so that the
// event loops only hand their verdicts over. Each verdict is set against the list's previous
// finished run, and its report line says how it changed. Whatever goes wrong with the history
// turns it off for the rest of the run, told once on standard output; the check goes on and
// every site still gets its lines.
class RunRecorder {
  public:
    RunRecorder(std::string path, RunDescription description, ResultWriter &writer);
    ~RunRecorder();
    RunRecorder(const RunRecorder &) = delete;
    RunRecorder &operator=(const RunRecorder &) = delete;

    // Begins the run of sites. resume: a run of the same list and the same sites (in any
    // order) that was cut short is taken up instead; the verdicts it committed are written
    // first, and the sites still to check are returned. Otherwise every site.
    std::vector<std::string> begin(const std::vector<std::string> &sites, bool resume);
    // A verdict of an event loop.
    void record(Outcome outcome);
    // Every verdict is in: the last batch is committed and the run finished.
    void finish();

    bool on() const { return !off_.load(); }
    // Verdicts written again from the run cut short.
    size_t resumed() const { return resumed_; }

  private:
    struct Prior {
        std::optional<SiteVerdict> baseline;
        std::optional<std::pair<bool, SiteStanding>> last;
    };
    void openRun(const std::vector<std::string> &sites, bool resume);
    std::vector<std::string> replay(const std::vector<std::string> &sites);
    void work();
    void store(Outcome &outcome);
    Prior priorOf(const std::string &site);
    void commit();
    void prune();
    void endRun(const char *state);
    void turnOff(const std::string &why);

    std::string path_;
    RunDescription description_;
    ResultWriter &writer_;
    Database db_;
    RunWriterLock writerLock_; // held while the run is this process's
    std::atomic<bool> off_{false};
    std::mutex toldLock_;
    bool told_ = false;

    int64_t list_ = 0;
    int64_t run_ = 0;
    std::string token_; // of the run's waiting verdicts' file
    int64_t baselineRun_ = 0;     // the list's previous finished run; 0 for none
    bool signsChanged_ = false;   // that run used other signs
    std::vector<int64_t> recentRuns_; // the list's runs with whole verdicts, newest first
    std::vector<int64_t> toPrune_;    // runs past the kept ones: their unchanged verdicts go
                                      // (as this run ends)
    std::vector<int64_t> toExpire_;   // runs past the kept days: all their verdicts go
    size_t resumed_ = 0;
    std::map<int64_t, int64_t> runStarts_; // the list's runs: when each began (Unix seconds)
    std::optional<Transaction> transaction_;
    std::optional<Statement> insert_, rowOf_;

    std::mutex queueLock_;
    std::condition_variable queued_;
    std::vector<Outcome> queue_;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace orvaprobe
