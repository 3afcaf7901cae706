// H4 receive throughput on a recorded stream of mixed events and ACL packets; and the
// round trip of an HCI command between the stack and the controller emulator (from the
// daemon's bring-up: its ten commands, one after another) beside a plain pty echo of the
// same bytes, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "btu.h"
#include "gki_int.h"
#include "userial.h"

namespace {

std::vector<UINT8> recorded_stream() {
    std::vector<UINT8> s;
    for (int i = 0; i < 64; i++) {
        const UINT8 cc[] = {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
        s.insert(s.end(), cc, cc + sizeof cc);
        UINT8 acl[5 + 339] = {0x02, 0x01, 0x20, 0x53, 0x01};
        for (int k = 5; k < (int)sizeof acl; k++) acl[k] = (UINT8)k;
        s.insert(s.end(), acl, acl + sizeof acl);
        const UINT8 ncp[] = {0x04, 0x13, 0x05, 0x01, 0x01, 0x00, 0x01, 0x00};
        s.insert(s.end(), ncp, ncp + sizeof ncp);
    }
    return s;
}

void drain_btu() {
    void* p;
    while ((p = gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != nullptr) GKI_freebuf(p);
}

void BM_H4Receive(benchmark::State& st) {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    GKI_init();
    ZQE_Init();
    gki_adopt_thread(HCI_TASK, "HCI");
    gki_cb.task[BTU_TASK].state = TASK_READY;
    hcisu_h4_reset_for_test(BTU_TASK);
    auto s = recorded_stream();
    for (auto _ : st) {
        for (size_t i = 0; i < s.size(); i += 1704) {
            UINT16 n = (UINT16)std::min<size_t>(1704, s.size() - i);
            userial_inject_for_test(s.data() + i, n);
            hcisu_h4_receive_bytes();
            drain_btu();
        }
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.size());
}
BENCHMARK(BM_H4Receive);

// The same command and completion bytes, echoed through a pty by a thread.
void BM_PtyEchoRoundTrip(benchmark::State& st) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        st.SkipWithError("no pty");
        return;
    }
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    bool stop = false;
    std::thread echo([&] {
        UINT8 b[64];
        while (!stop) {
            ssize_t n = read(slave, b, sizeof b);
            if (n <= 0) break;
            UINT8 reply[7] = {0x04, 0x0E, 0x04, 0x01, b[1], b[2], 0x00};
            if (write(slave, reply, sizeof reply) < 0) break;
        }
    });
    const UINT8 cmd[4] = {0x01, 0x09, 0x10, 0x00};
    for (auto _ : st) {
        if (write(master, cmd, sizeof cmd) != 4) break;
        UINT8 r[16];
        size_t got = 0;
        while (got < 7) {
            ssize_t n = read(master, r + got, sizeof r - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
    }
    stop = true;
    (void)!write(master, cmd, sizeof cmd);
    echo.join();
    close(master);
    close(slave);
}
BENCHMARK(BM_PtyEchoRoundTrip)->UseRealTime();

pid_t spawn(std::vector<std::string> argv, const std::string& root) {
    pid_t p = fork();
    if (p == 0) {
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        setenv("PLATFORM_LOG", (root + "/log").c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        int fd = open("/dev/null", O_WRONLY);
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

bool log_has(const std::string& f, const char* text) {
    std::ifstream in(f);
    std::string l;
    while (std::getline(in, l))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Whole-process timing: from the Reset to the last bring-up command, per command.
void BM_StackEmulatorRoundTrip(benchmark::State& st) {
    for (auto _ : st) {
        char tmpl[] = "/tmp/h4_bench.XXXXXX";
        std::string root = mkdtemp(tmpl);
        pid_t emu = spawn({EMU_BIN, "--record", root + "/rec", "--ready-file", root + "/ready", "--pty",
                           root + "/dev/ttyHS0"},
                          root);
        while (access((root + "/ready").c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_t d = spawn({VMKD_BIN, "-hp", "/dev/ttyHS0", "onrestart"}, root);
        while (!log_has(root + "/log", "device up")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream rec(root + "/rec");
        long first = -1, last = -1, n = 0, ms;
        std::string line;
        while (std::getline(rec, line)) {
            ms = atol(line.c_str());
            if (first < 0) first = ms;
            last = ms;
            n++;
        }
        st.SetIterationTime(n > 1 ? (double)(last - first) / 1000.0 / (double)(n - 1) : 0.0);
        kill(d, SIGTERM);
        waitpid(d, nullptr, 0);
        kill(emu, SIGTERM);
        waitpid(emu, nullptr, 0);
        std::string rm = "rm -rf " + root;
        (void)!system(rm.c_str());
    }
}
BENCHMARK(BM_StackEmulatorRoundTrip)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
