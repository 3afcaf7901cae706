/*
 * Runs the selected benchmarks through a console reporter that also stores each result, then turns
 * comparisons into text lines and an exit status. The reporter writes straight into the map and
 * error count of the Report that started it, so get and finish see what the runs left there. While
 * the benchmarks run, descriptor 1 points at standard error and only the result table goes to a
 * saved copy of the real output. Ratio and info lines are only queued; finish prints them, so it
 * has to come last.
 */
#include "bench_report.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace bench {

namespace {

// Shows the runs as the console reporter does and hands them on.
class Keeper : public benchmark::ConsoleReporter {
  public:
    explicit Keeper(std::map<std::string, Result>* best, int* errors) : best_(best), errors_(errors) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                fprintf(stderr, "FAILED %s: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
                ++*errors_;
                continue;
            }
            // Skips the mean, median and other aggregates that repetitions add; the iterations
            // test also protects the divisions below.
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
            Result x;
            x.iterations = r.iterations;
            x.threads = (int)r.threads;
            x.wall_s = r.real_accumulated_time;
            // Accumulated times are in seconds: 0.5 s over 1000 iterations gives 500000 ns.
            x.real_ns = r.real_accumulated_time * 1e9 / (double)r.iterations;
            x.cpu_ns = r.cpu_accumulated_time * 1e9 / (double)r.iterations;
            for (const auto& c : r.counters) x.counters[c.first] = c.second.value;
            // the name without iterations, repetitions and time type, so that repetitions
            // share it: the fastest is kept
            std::string name = r.run_name.function_name;
            // Function BM_X with argument 6 is stored as "BM_X/6", the form get expects.
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            if (!r.run_name.threads.empty()) name += "/" + r.run_name.threads;
            auto it = best_->find(name);
            // The whole result is replaced, so cpu_ns and the counters belong to the repetition
            // with the lowest wall time and are not minima of their own.
            if (it == best_->end() || x.real_ns < it->second.real_ns) (*best_)[name] = x;
        }
    }

  private:
    std::map<std::string, Result>* best_;
    int* errors_;
};

// An output stream onto a file descriptor, appending where the descriptor stands.
class FdBuf : public std::streambuf {
  public:
    explicit FdBuf(int fd) : fd_(fd) {}

  protected:
    int_type overflow(int_type c) override {
        // An eof argument carries no character to write, so it must be answered with a value that
        // does not mean failure.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char b = (char)c;
        return put(&b, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return put(s, (size_t)n) ? n : 0; }

  private:
    bool put(const char* s, size_t n) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next turn sends the
        // remaining 6.
        while (n > 0) {
            ssize_t w = write(fd_, s, n);
            if (w <= 0) return false;
            s += w;
            n -= (size_t)w;
        }
        return true;
    }
    int fd_;
};

}  // namespace

bool Report::run(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    // What the code under test writes to standard output (the pools' set-up lines, task
    // start lines) goes to standard error while the runs last; the table keeps stdout.
    fflush(stdout);
    // The copy must be taken before dup2 replaces descriptor 1, or the real output would be lost.
    // If dup fails, nothing is redirected and the reporter keeps its default stream.
    int saved = dup(1);
    FdBuf buf(saved);
    std::ostream table(&buf);
    if (saved >= 0) dup2(2, 1);
    Keeper k(&best_, &errors_);
    if (saved >= 0) k.SetOutputStream(&table);
    benchmark::RunSpecifiedBenchmarks(&k);
    benchmark::Shutdown();
    table.flush();
    if (saved >= 0) {
        // Text still buffered by the benchmarked code has to leave while descriptor 1 is standard
        // error, or it would land in the report.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    return true;
}

const Result* Report::get(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? nullptr : &it->second;
}

void Report::fail(const std::string& what) {
    fprintf(stderr, "FAILED %s\n", what.c_str());
    errors_++;
}

void Report::ratio(const std::string& label, double value, bool at_most, double goal) {
    char line[256];
    // Neither a missing value nor a missed goal touches errors_, so the exit status stays
    // unchanged. The comparison uses the unrounded value: 1.304 against at most 1.3 prints as 1.30
    // but is "NOT met".
    if (value <= 0)
        snprintf(line, sizeof line, "%s: not measured (goal %s %.2f)\n", label.c_str(),
                 at_most ? "<=" : ">=", goal);
    else
        snprintf(line, sizeof line, "%s: %.2f (goal %s %.2f): %s\n", label.c_str(), value,
                 at_most ? "<=" : ">=", goal, (at_most ? value <= goal : value >= goal) ? "met" : "NOT met");
    lines_ += line;
}

void Report::info(const std::string& label, double value) {
    char line[256];
    if (value <= 0)
        snprintf(line, sizeof line, "%s: not measured (no goal set)\n", label.c_str());
    else
        snprintf(line, sizeof line, "%s: %.2f (no goal set)\n", label.c_str(), value);
    lines_ += line;
}

int Report::finish() {
    fflush(stdout);
    printf("\n%s%s", notes_.c_str(), lines_.c_str());
    if (errors_) printf("%d run(s) FAILED their output check\n", errors_);
    fflush(stdout);
    return errors_ ? 1 : 0;
}

}  // namespace bench
