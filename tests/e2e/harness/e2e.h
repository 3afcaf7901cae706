// End-to-end test helpers: a temporary root, programs started with their settings
// pointing into it, their log lines, signals and exit codes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory that stands for "/" of the programs under test. Removed at the end
// unless the test failed or E2E_KEEP=1 is set, so that its log and captures can be read.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    // The rooted form of a device path ("/data/x" -> "<root>/data/x").
    std::string file(const std::string& device_path) const;
    // The file every program under this root logs to.
    std::string log_path() const { return path_ + "/platform.log"; }
    void write_file(const std::string& device_path, const std::string& content, mode_t mode = 0644) const;
    std::string read_file(const std::string& device_path) const;
    // Its whole lines only: a last line that a program is still writing (no newline yet) is
    // left out, so that a reader never parses half a record.
    std::string read_lines(const std::string& device_path) const;
    bool exists(const std::string& device_path) const;
    // Properties through the same store the programs use.
    std::string prop(const std::string& name) const;
    void set_prop(const std::string& name, const std::string& value) const;
    // All log lines so far; and the ones that contain text.
    std::vector<std::string> log_lines() const;
    std::vector<std::string> log_lines_with(const std::string& text) const;
    // Waits until a log line contains text; true when it came in time.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const;
    // Environment of a program under this root (PLATFORM_ROOT, PLATFORM_LOG, PLATFORM_TIME_SCALE).
    std::map<std::string, std::string> env(double time_scale = 1.0) const;

  private:
    std::string path_;
};

// Moves the calling process ahead of the machine's other work: ten nice levels, where the
// system allows it (elsewhere it keeps the level it had). A program on a scaled clock loses
// every wait for the processor times its scale, so beside CPU-bound tests and builds it
// misses deadlines that hold on a phone; one that runs ahead takes what it needs, which for
// the daemons and simulators is a fraction of a processor. Children inherit the level.
void favour_scaled_clock();

// A program started under a root. Killed (SIGKILL) at the end if still running. A program on
// a scaled clock (`time_scale` above 1) runs favoured, as above.
class Process {
  public:
    Process(const TempRoot& root, std::vector<std::string> argv,
            std::map<std::string, std::string> extra_env = {}, double time_scale = 1.0);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig) const;
    // Waits for the exit; true with its code (128 + signal when killed) when it came in time.
    bool wait_exit(std::chrono::milliseconds limit, int* code);
    int exit_code() const { return code_; }
    // What the program wrote on standard output and standard error.
    std::string output() const;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int code_ = -1;
    std::string out_path_;
};

// Runs a program to its end; returns its exit code and fills output.
int run(const TempRoot& root, const std::vector<std::string>& argv, std::string* output = nullptr,
        std::map<std::string, std::string> extra_env = {},
        std::chrono::milliseconds limit = std::chrono::seconds(60));

// Polls cond until it holds or limit has passed; true when it held. Every wait of these
// tests goes through here (or the waits built on it) instead of a fixed sleep.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// Loopback TCP for tests that stand in for a peer of the programs.
// A port that is free on 127.0.0.1 when asked (another program may take it later).
int free_port();
// A socket connected to 127.0.0.1:port, or -1.
int tcp_connect(int port);
// Listens on a free loopback port; Accept waits at most ms for a peer (-1 when none came).
struct TcpListener {
    int fd;
    uint16_t port;
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    int Accept(int ms);
};

}  // namespace e2e
