// The closing report of a benchmark program: runs the benchmarks as the library does, keeps
// the fastest repetition of each, and prints last each ratio to its peer with its goal.
// A run that stopped with SkipWithError (its output was wrong) makes the program fail.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace bench {

struct Result {
    double real_ns = 0;  // wall time per iteration (over all threads' iterations)
    double cpu_ns = 0;   // CPU time per iteration
    int64_t iterations = 0;
    int threads = 1;
    double wall_s = 0;  // wall time of the whole run
    std::map<std::string, double> counters;
};

class Report {
  public:
    // Initialises the library from the command line and runs the selected benchmarks.
    // False when the command line is wrong.
    bool run(int* argc, char** argv);

    // The fastest repetition of a run, by its function name, arguments and threads
    // ("BM_X/setting:1", "BM_Y/threads:7"); null when it did not run.
    const Result* get(const std::string& name) const;
    // Operations per second of one thread of a run (a threaded run's iterations are
    // shared among its threads).
    static double per_thread_rate(const Result& r) {
        return r.wall_s > 0 ? (double)r.iterations / r.threads / r.wall_s : 0;
    }

    // A wrong output found outside a run: printed, and the program fails.
    void fail(const std::string& what);

    // One line "label: value (goal <= goal): met" ("NOT met"); `at_most` chooses <= or >=.
    // A value of 0 or less means a run is missing: "not measured".
    void ratio(const std::string& label, double value, bool at_most, double goal);

    // One line "label: value (no goal set)", for a comparison without a goal.
    void info(const std::string& label, double value);

    // An information line printed with the ratios, before them.
    void note(const std::string& line) { notes_ += line + "\n"; }

    // Prints the notes and the ratio lines and returns the exit status: 1 when a run failed.
    int finish();

  private:
    std::map<std::string, Result> best_;
    std::string notes_, lines_;
    int errors_ = 0;
};

}  // namespace bench
