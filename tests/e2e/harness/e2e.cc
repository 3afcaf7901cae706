/*
 * Gives each test a private directory and runs programs whose environment points into it, then
 * watches them by polling. Process forks and execs a program with its output sent to a file under
 * the root; run() wraps it for programs expected to finish, and the property helpers are built on
 * run(). Exit and log waits both go through wait_until, which rereads state every 10 ms. A Process
 * keeps its output file inside the root, so the root has to outlive it. The socket helpers at the
 * end are independent of the rest and use loopback only.
 */
#include "e2e.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TempRoot::TempRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/e2e.XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
    // NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempRoot::~TempRoot() {
    const char* keep = getenv("E2E_KEEP");
    // HasFailure is asked only while a test is current; a root destroyed outside one is kept on
    // E2E_KEEP alone.
    bool failed =
        ::testing::UnitTest::GetInstance()->current_test_info() != nullptr && ::testing::Test::HasFailure();
    if ((keep && *keep == '1') || failed) {
        fprintf(stderr, "e2e: kept root %s\n", path_.c_str());
        return;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempRoot::file(const std::string& p) const {
    // Only absolute paths are moved under the root; an empty or relative one comes back unchanged.
    return p.empty() || p[0] != '/' ? p : path_ + p;
}

void TempRoot::write_file(const std::string& p, const std::string& content, mode_t mode) const {
    std::string f = file(p);
    fs::create_directories(fs::path(f).parent_path());
    std::ofstream o(f, std::ios::binary | std::ios::trunc);
    o << content;
    o.close();
    // The stream creates the file with a mode cut by the umask, and truncating leaves an existing
    // file's mode alone, so the mode is set explicitly.
    chmod(f.c_str(), mode);
}

std::string TempRoot::read_file(const std::string& p) const {
    return slurp(file(p));
}

std::string TempRoot::read_lines(const std::string& p) const {
    std::string all = slurp(file(p));
    const size_t last = all.rfind('\n');
    // For "a 1\nrx 69" the last newline is at index 3, so 4 bytes stay: "a 1\n". Without a newline
    // nothing stays.
    all.resize(last == std::string::npos ? 0 : last + 1);
    return all;
}

bool TempRoot::exists(const std::string& p) const {
    return fs::exists(file(p));
}

std::string TempRoot::prop(const std::string& name) const {
    std::string out;
    run(*this, {GETPROP_BIN, name}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void TempRoot::set_prop(const std::string& name, const std::string& value) const {
    std::string out;
    if (run(*this, {SETPROP_BIN, name, value}, &out) != 0) throw std::runtime_error("setprop failed: " + out);
}

std::vector<std::string> TempRoot::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(log_path()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> TempRoot::log_lines_with(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& l : log_lines())
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the limit counts a condition that came true during the final sleep, and
    // means cond runs at least once even with a zero limit.
    return cond();
}

bool TempRoot::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
    // The search covers the raw text, so a line still being written can already match.
    return wait_until([&] { return slurp(log_path()).find(text) != std::string::npos; }, limit);
}

std::map<std::string, std::string> TempRoot::env(double time_scale) const {
    std::ostringstream s;
    s << time_scale;
    return {{"PLATFORM_ROOT", path_}, {"PLATFORM_LOG", log_path()}, {"PLATFORM_TIME_SCALE", s.str()}};
}

void favour_scaled_clock() {
    // -1 is a valid nice level as well as the error return, so only errno tells them apart.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    // The level never goes below -10: from 0 it becomes -10, from 5 it becomes -5, and from -5 it
    // stops at -10. A refusal is ignored.
    if (errno == 0 && now > -10) (void)setpriority(PRIO_PROCESS, 0, std::max(now - 10, -10));
}

Process::Process(const TempRoot& root, std::vector<std::string> argv,
                 std::map<std::string, std::string> extra_env, double time_scale) {
    static int seq = 0;
    out_path_ = root.path() + "/.e2e-out." + std::to_string(getpid()) + "." + std::to_string(++seq);
    auto env = root.env(time_scale);
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string k = kv.substr(0, kv.find('='));
        // Inherited variables that the root or extra_env sets are dropped, so each such name
        // appears once; extra_env wins over the root's values.
        if (env.count(k) == 0) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    // These arrays point into argv and envs, which must not change before execve. Building them
    // ahead of fork spares the child any allocation.
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            // Both streams share one open file and its offset, so they append to each other
            // instead of overwriting.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        // The child leads its own process group, so a caller can kill it with its descendants
        // through the negative pid; signal() reaches only the child itself.
        setpgid(0, 0);
        if (time_scale > 1.0) favour_scaled_clock();
        execve(av[0], av.data(), ev.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. 127 reports that
        // execve failed.
        _exit(127);
    }
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
}

// Also reaps the child and records its code, so exit_code() stays -1 until this, or wait_exit
// through it, has seen the exit.
bool Process::running() {
    if (reaped_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // A program killed by SIGKILL (9) gives 137.
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

void Process::signal(int sig) const {
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (!reaped_) kill(pid_, sig);
}

bool Process::wait_exit(std::chrono::milliseconds limit, int* code) {
    if (!wait_until([&] { return !running(); }, limit)) return false;
    if (code) *code = code_;
    return true;
}

std::string Process::output() const {
    return slurp(out_path_);
}

int run(const TempRoot& root, const std::vector<std::string>& argv, std::string* output,
        std::map<std::string, std::string> extra_env, std::chrono::milliseconds limit) {
    Process p(root, argv, std::move(extra_env));
    int code = -1;
    // A program over its limit is killed and reaped here, so the caller normally gets 137 rather
    // than a separate time-out result.
    if (!p.wait_exit(limit, &code)) {
        p.signal(SIGKILL);
        p.wait_exit(std::chrono::seconds(5), &code);
    }
    if (output) *output = p.output();
    return code;
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    int port = -1;
    // Binding with port 0 lets the kernel choose; getsockname then reads the choice back.
    if (bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &l) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

int tcp_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TcpListener::TcpListener() : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port(0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // If a step fails, port stays 0, which is how a caller can tell.
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0 &&
        listen(fd, 1) == 0)
        port = ntohs(a.sin_port);
}

TcpListener::~TcpListener() {
    if (fd >= 0) close(fd);
}

int TcpListener::Accept(int ms) {
    pollfd p{fd, POLLIN, 0};
    // A time-out and a poll error both give -1. An accepted descriptor is the caller's to close;
    // the destructor closes only the listening one.
    if (poll(&p, 1, ms) != 1) return -1;
    return accept(fd, nullptr, nullptr);
}

}  // namespace e2e
