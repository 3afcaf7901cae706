// Two daemons (or two bare hosts) on the emulator's air for the benchmarks that measure
// what the daemons carry: each in its own root under one temporary root, driven through
// their test entries and read back from their logs. The including target defines
// VMKD_BIN, EMU_BIN and SETPROP_BIN.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench_daemons {

inline const char* kBuffers = "1021:64:8:1";
inline const char* kA = "00:11:22:00:00:0a";
inline const char* kB = "00:11:22:00:00:0b";

inline std::string temp_root() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmkd_bench.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    return mkdtemp(name.data()) ? std::string(name.data()) : "";
}

inline pid_t spawn(std::vector<std::string> argv, const std::string& root, const std::string& log) {
    pid_t p = fork();
    if (p == 0) {
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        setenv("PLATFORM_LOG", log.c_str(), 1);
        setenv("VMKD_TEST_SOCKET", "/vmkd-test.sock", 1);
        // the program's own output beside its log, for a look when a run fails; a program
        // caught in a loop that prints ends at 1 GiB of any file rather than fill the disk
        rlimit fsize = {1L << 30, 1L << 30};
        setrlimit(RLIMIT_FSIZE, &fsize);
        int fd = open((log + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> v;
        for (auto& a : argv) v.push_back(a.data());
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    return p;
}

inline void stop(pid_t p) {
    if (p <= 0) return;
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
}

inline bool wait_for(const std::function<bool()>& f, int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<std::string> lines_with(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

inline bool emu_ctl(const std::string& sock, const std::string& cmd) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return false;
    }
    std::string l = cmd + "\n";
    bool ok = write(s, l.data(), l.size()) == (ssize_t)l.size();
    char r[256] = {0};
    ok = ok && read(s, r, sizeof r - 1) > 0 && !strncmp(r, "ok", 2);
    close(s);
    return ok;
}

// a_extra: options of A's controller (they follow its --pty)
inline std::vector<std::string> emu_argv(const std::string& root, const std::string& a_tty,
                                         const std::string& b_tty,
                                         const std::vector<std::string>& a_extra = {}) {
    std::vector<std::string> v = {EMU_BIN,
                                  "--ctl",
                                  root + "/emu.ctl",
                                  "--ready-file",
                                  root + "/emu.ready",
                                  "--record",
                                  root + "/emu.record",
                                  "--buffers",
                                  kBuffers,
                                  "--no-baud-check",
                                  "--pty",
                                  a_tty,
                                  "--bdaddr",
                                  kA};
    v.insert(v.end(), a_extra.begin(), a_extra.end());
    v.insert(v.end(), {"--pty", b_tty, "--bdaddr", kB});
    return v;
}

inline void entry(const std::string& root, const std::string& line) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/vmkd-test.sock", root.c_str());
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
        std::string l = line + "\n";
        (void)!write(s, l.data(), l.size());
    }
    close(s);
}

inline void set_prop(const std::string& root, const std::string& name, const std::string& value) {
    std::string cmd = "PLATFORM_ROOT='" + root + "' " + SETPROP_BIN + " " + name + " " + value;
    (void)!system(cmd.c_str());
}

// Two daemons on the emulator's air, each in its own root under one temporary root.
struct TwoDaemons {
    std::string root, ra, rb;
    pid_t emu = -1, da = -1, db = -1;
    bool own_netns = false;  // each daemon in a network namespace of its own (unshare -Urn)
    // a_extra: options of A's controller ("$ROOT" stands for the temporary root); prepare
    // makes files in that root before the emulator starts
    bool up(const std::vector<std::string>& a_extra = {},
            const std::function<void(const std::string&)>& prepare = nullptr) {
        root = temp_root();
        if (prepare) prepare(root);
        ra = root + "/a";
        rb = root + "/b";
        (void)!system(("mkdir -p '" + ra + "/dev' '" + rb + "/dev'").c_str());
        set_prop(ra, "persist.service.qntr.bt.mac", "00112200000a");
        set_prop(rb, "persist.service.qntr.bt.mac", "00112200000b");
        std::vector<std::string> extra = a_extra;
        for (auto& e : extra)
            if (e.find("$ROOT") != std::string::npos) e.replace(e.find("$ROOT"), 5, root);
        emu = spawn(emu_argv(root, ra + "/dev/ttyHS0", rb + "/dev/ttyHS0", extra), root, root + "/emu.log");
        bool ok = wait_for([&] { return access((root + "/emu.ready").c_str(), F_OK) == 0; });
        std::vector<std::string> argv = {VMKD_BIN, "-hp", "/dev/ttyHS0"};
        if (own_netns) argv.insert(argv.begin(), {"/usr/bin/unshare", "-Urn"});
        da = ok ? spawn(argv, ra, ra + "/log") : -1;
        db = ok ? spawn(argv, rb, rb + "/log") : -1;
        ok = ok && wait_for([&] {
                 return !lines_with(ra + "/log", "vmkd-test: listening").empty() &&
                        !lines_with(rb + "/log", "vmkd-test: listening").empty() &&
                        !lines_with(ra + "/log", "device up").empty() &&
                        !lines_with(rb + "/log", "device up").empty();
             });
        if (ok) {
            emu_ctl(root + "/emu.ctl", "0:scan 2");
            emu_ctl(root + "/emu.ctl", "1:scan 2");
        }
        return ok;
    }
    // Stops the daemons and the emulator and removes the root, unless the run failed: then
    // the root (the logs, the emulator's record) stays, and kept() says where.
    void down(bool failed = false) {
        stop(da);
        stop(db);
        stop(emu);
        da = db = emu = -1;
        if (failed && !root.empty()) {
            fprintf(stderr, "the daemons' roots of the failed run are kept in %s\n", root.c_str());
            return;
        }
        std::string rm = "rm -rf '" + root + "'";
        if (!root.empty()) (void)!system(rm.c_str());
    }
    std::string kept() const { return " (the daemons' roots are kept in " + root + ")"; }
};

inline std::string sha_in(const std::string& l) {
    auto at = l.find("sha256 ");
    return at == std::string::npos ? std::string() : l.substr(at + 7, 64);
}

inline const char* kNoEntry =
    "the daemons did not come up with their test entries (a build with VMKD_TEST_ENTRY)";

// Counts one timed run of `bytes`, or marks the benchmark failed with `why`; false then.
// The failure is also said at once: the benchmark library of this system (1.7.1) crashes
// computing the repetitions' statistics when the first of them failed, and what it had
// to report is lost with it.
inline bool record(benchmark::State& st, bool ok, double seconds, int bytes, const char* why) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", why);
        st.SkipWithError(why);
        return false;
    }
    st.SetIterationTime(seconds);
    st.SetBytesProcessed(st.bytes_processed() + bytes);
    return true;
}

// Seconds one OBEX Put of `bytes` takes from the client daemon's root `cr` into the server
// daemon's `sr` (at address `sa`), from the Put until the server has stored the whole object;
// -1 when not every byte came unchanged. `server` and `connect` are the obx-server and
// obx-connect options after the root and the address.
inline double obex_put_seconds(const std::string& sr, const std::string& cr, const char* sa,
                               const std::string& server, const std::string& connect, int bytes) {
    std::string folder = sr + "/obex";
    bool ok = mkdir(folder.c_str(), 0700) == 0;
    if (ok) entry(sr, "obx-server " + server + " root=" + folder);
    ok = ok && wait_for([&] { return !lines_with(sr + "/log", "vmkd-test: obx server h").empty(); });
    ok = ok && lines_with(sr + "/log", "vmkd-test: obx server h").back().find("rc 0") != std::string::npos;
    if (ok) entry(cr, std::string("obx-connect ") + sa + " " + connect);
    ok = ok &&
         wait_for([&] { return !lines_with(cr + "/log", "vmkd-test: obx connect rsp 0x20").empty(); }, 60000);
    const std::string n = std::to_string(bytes);
    std::string stored = "vmkd-test: obx stored obj.bin bytes " + n;
    auto t0 = std::chrono::steady_clock::now();
    if (ok) entry(cr, "obx-put obj.bin " + n + " 7");
    ok = ok && wait_for([&] { return !lines_with(sr + "/log", stored).empty(); }, 120000);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string done = "vmkd-test: obx put done rsp 0x20 bytes " + n;
    ok = ok && wait_for([&] { return !lines_with(cr + "/log", done).empty(); });
    auto s = lines_with(cr + "/log", done);
    auto r = lines_with(sr + "/log", stored);
    ok = ok && !s.empty() && !r.empty() && !sha_in(s.back()).empty() && sha_in(s.back()) == sha_in(r.back());
    return ok ? dt : -1;
}

// One timed run per iteration on two fresh daemons: `run` gives the seconds `bytes` took,
// -1 when they did not arrive unchanged (the benchmark then fails with `why`).
inline void on_two_daemons(benchmark::State& st, const std::function<double(TwoDaemons&)>& run, int bytes,
                           const char* why) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        double dt = run(t);
        t.down(dt < 0);
        if (!record(st, dt >= 0, dt, bytes, why)) return;
    }
}

inline int rfc_handle(const std::string& log) {
    auto l = lines_with(log, "vmkd-test: rfc handle ");
    return l.empty() ? 0 : atoi(l.back().c_str() + l.back().find("rfc handle ") + 11);
}

// Seconds `bytes` take through an RFCOMM serial port from A to B: B publishes the port on
// channel 5, A finds it over SDP and writes; -1 when not every byte came unchanged.
inline double rfcomm_serial_seconds(TwoDaemons& t, int bytes) {
    const std::string &ra = t.ra, &rb = t.rb;
    entry(rb, "sdp-add-spp 5 bench-serial");
    bool ok = wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: sdp record 0x").empty(); });
    if (ok) entry(rb, "rfc-listen 5");
    ok = ok && wait_for([&] { return rfc_handle(rb + "/log") > 0; });
    int hb = rfc_handle(rb + "/log");
    if (ok) entry(ra, std::string("rfc-find ") + kB + " connect");
    ok = ok && wait_for([&] { return rfc_handle(ra + "/log") > 0; }, 60000);
    int ha = rfc_handle(ra + "/log");
    std::string open_a = "vmkd-test: rfc open h " + std::to_string(ha);
    std::string open_b = "vmkd-test: rfc open h " + std::to_string(hb);
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", open_a).empty(); }, 60000);
    ok = ok && wait_for([&] { return !lines_with(rb + "/log", open_b).empty(); }, 60000);
    const std::string n = std::to_string(bytes);
    if (ok) entry(rb, "rfc-expect " + std::to_string(hb) + " " + n);
    ok = ok && wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: rfc-expect -> 0").empty(); });
    std::string got = "vmkd-test: rfc received h " + std::to_string(hb) + " bytes " + n;
    std::string sent = "vmkd-test: rfc sent h " + std::to_string(ha) + " bytes " + n;
    auto t0 = std::chrono::steady_clock::now();
    if (ok) entry(ra, "rfc-send " + std::to_string(ha) + " " + n + " 7");
    ok = ok && wait_for([&] { return !lines_with(rb + "/log", got).empty(); }, 120000);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", sent).empty(); });
    auto s = lines_with(ra + "/log", sent);
    auto r = lines_with(rb + "/log", got);
    ok = ok && !s.empty() && !r.empty() && !sha_in(s.back()).empty() && sha_in(s.back()) == sha_in(r.back());
    return ok ? dt : -1;
}

}  // namespace bench_daemons
