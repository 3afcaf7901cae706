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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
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

int drain_btu() {
    void* p;
    int n = 0;
    while ((p = gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != nullptr) {
        GKI_freebuf(p);
        n++;
    }
    return n;
}

void BM_H4Receive(benchmark::State& st) {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    GKI_init();
    ZQE_Init();
    gki_adopt_thread(HCI_TASK, "HCI");
    gki_cb.task[BTU_TASK].state = TASK_READY;
    hcisu_h4_reset_for_test(BTU_TASK);
    auto s = recorded_stream();
    bool all = true;
    for (auto _ : st) {
        int got = 0;
        for (size_t i = 0; i < s.size(); i += 1704) {
            UINT16 n = (UINT16)std::min<size_t>(1704, s.size() - i);
            userial_inject_for_test(s.data() + i, n);
            hcisu_h4_receive_bytes();
            got += drain_btu();
        }
        all = all && got == 64 * 3;  // every event and packet of the stream reached the stack
    }
    if (!all) st.SkipWithError("packets of the stream did not reach the stack");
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
    bool ok = true;
    for (auto _ : st) {
        if (write(master, cmd, sizeof cmd) != 4) {
            ok = false;
            break;
        }
        UINT8 r[16];
        size_t got = 0;
        while (got < 7) {
            ssize_t n = read(master, r + got, sizeof r - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
        ok = ok && got == 7 && r[0] == 0x04 && r[4] == 0x09 && r[5] == 0x10;
    }
    if (!ok) st.SkipWithError("the echo did not answer every command");
    stop = true;
    (void)!write(master, cmd, sizeof cmd);
    echo.join();
    close(master);
    close(slave);
}
BENCHMARK(BM_PtyEchoRoundTrip)->UseRealTime();

// The same echo with the hops a command round trip takes in the daemon and nothing else: a
// reader thread takes the completion from the pty and sets event 0x0100 of an "HCI" task;
// that task passes it in a buffer to a "BTU" task's mailbox 0; the "BTU" task posts the next
// command to the "HCI" task's mailbox 2, which writes it. Four wake-ups per round trip
// against the plain echo's two: the least the stack can take.
struct Hops {
    int master = -1;
    std::atomic<long> left{0};
    std::atomic<bool> done{false}, bad{false};
    std::mutex mu;
    std::condition_variable cv;
};
Hops* g_hops;
const UINT8 kCmd[4] = {0x01, 0x09, 0x10, 0x00};

void hop_hci_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if (evt & 0x0100) {
            BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 16);
            if (p == nullptr) {
                g_hops->bad = true;
                continue;
            }
            GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
        }
        if (evt & GKI_EVT_MBOX_2) {
            void* p;
            while ((p = GKI_read_mbox(TASK_MBOX_2)) != nullptr) {
                GKI_freebuf(p);
                if (write(g_hops->master, kCmd, sizeof kCmd) != 4) g_hops->bad = true;
            }
        }
    }
}

void hop_btu_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if (!(evt & GKI_EVT_MBOX_0)) continue;
        void* p;
        while ((p = GKI_read_mbox(TASK_MBOX_0)) != nullptr) {
            if (--g_hops->left > 0) {
                GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
            } else {
                GKI_freebuf(p);
                std::lock_guard<std::mutex> g(g_hops->mu);
                g_hops->done = true;
                g_hops->cv.notify_all();
            }
        }
    }
}

void BM_TaskHopsRoundTrip(benchmark::State& st) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        st.SkipWithError("no pty");
        return;
    }
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    Hops hops;
    hops.master = master;
    g_hops = &hops;
    GKI_init();
    GKI_create_task(hop_hci_task, HCI_TASK, "HCI", nullptr, 0);
    GKI_create_task(hop_btu_task, BTU_TASK, "BTU", nullptr, 0);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        UINT8 b[64];
        while (!stop) {
            ssize_t n = read(slave, b, sizeof b);
            if (n <= 0) break;
            UINT8 reply[7] = {0x04, 0x0E, 0x04, 0x01, b[1], b[2], 0x00};
            if (write(slave, reply, sizeof reply) < 0) break;
        }
    });
    std::thread reader([&] {
        UINT8 r[64];
        size_t got = 0;
        while (!stop) {
            ssize_t n = read(master, r + got, sizeof r - got);
            if (n <= 0) break;
            got += (size_t)n;
            while (got >= 7) {  // one completion per round trip
                memmove(r, r + 7, got - 7);
                got -= 7;
                GKI_send_event(HCI_TASK, 0x0100);
            }
        }
    });
    constexpr long kTrips = 2000;
    for (auto _ : st) {
        hops.done = false;
        hops.left = kTrips;
        auto t0 = std::chrono::steady_clock::now();
        if (write(master, kCmd, sizeof kCmd) != 4) hops.bad = true;
        std::unique_lock<std::mutex> g(hops.mu);
        bool ok = hops.cv.wait_for(g, std::chrono::seconds(30), [&] { return hops.done.load(); });
        auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            hops.bad = true;
            break;
        }
        st.SetIterationTime(dt / kTrips);
    }
    stop = true;
    // wake both blocking readers: one more command and one more completion
    (void)!write(master, kCmd, sizeof kCmd);
    echo.join();
    (void)!write(slave, "\x04\x0e\x04\x01\x09\x10\x00", 7);
    reader.join();
    GKI_shutdown();
    GKI_init();
    close(master);
    close(slave);
    if (hops.bad) st.SkipWithError("a round trip through the task hops was lost");
}
BENCHMARK(BM_TaskHopsRoundTrip)->UseManualTime()->Iterations(3)->Repetitions(3);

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

// Polls until the condition holds or the time-out passes; false on time-out.
bool wait_for(const std::function<bool()>& f, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The controller's capture: the time in microseconds of every command it received, and
// how many Command Complete or Command Status events it sent.
struct Capture {
    std::vector<int64_t> cmd_us;
    int answers = 0;
};
bool read_capture(const std::string& path, Capture* c) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 16 || memcmp(b.data(), "btsnoop", 8) != 0) return false;
    for (size_t at = 16; at + 24 <= b.size();) {
        const uint32_t incl = be32(&b[at + 4]);
        if (at + 24 + incl > b.size()) break;
        const int64_t us = (int64_t)((uint64_t)be32(&b[at + 16]) << 32 | be32(&b[at + 20]));
        const uint8_t* d = &b[at + 24];
        if (incl >= 1 && d[0] == 0x01) c->cmd_us.push_back(us);
        if (incl >= 2 && d[0] == 0x04 && (d[1] == 0x0E || d[1] == 0x0F)) c->answers++;
        at += 24 + incl;
    }
    return true;
}

// Whole-process timing of the daemon's bring-up against the emulator, per command, from the
// controller's capture.
void BM_StackEmulatorRoundTrip(benchmark::State& st) {
    const char* tmp = getenv("TMPDIR");
    for (auto _ : st) {
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/h4_bench.XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        if (mkdtemp(name.data()) == nullptr) {
            st.SkipWithError("no temporary directory");
            return;
        }
        std::string root = name.data();
        pid_t emu = spawn({EMU_BIN, "--btsnoop", root + "/hci.snoop", "--ready-file", root + "/ready",
                           "--pty", root + "/dev/ttyHS0"},
                          root);
        bool up = wait_for([&] { return access((root + "/ready").c_str(), F_OK) == 0; });
        pid_t d = up ? spawn({VMKD_BIN, "-hp", "/dev/ttyHS0", "onrestart"}, root) : -1;
        up = up && wait_for([&] { return log_has(root + "/log", "device up"); });
        if (d > 0) {
            kill(d, SIGTERM);
            waitpid(d, nullptr, 0);
        }
        kill(emu, SIGTERM);
        waitpid(emu, nullptr, 0);
        Capture c;
        bool ok = up && read_capture(root + "/hci.snoop", &c) && c.cmd_us.size() > 1 &&
                  c.answers >= (int)c.cmd_us.size();
        std::string rm = "rm -rf " + root;
        (void)!system(rm.c_str());
        if (!ok) {
            st.SkipWithError(up ? "a bring-up command went unanswered"
                                : "the daemon did not come up in 10 s");
            return;
        }
        // The time from one command to the next, the median over the bring-up: a step that
        // does other work between two commands (the patch file search, a timer) is not a
        // round trip of the link.
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < c.cmd_us.size(); i++) gaps.push_back(c.cmd_us[i] - c.cmd_us[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        st.SetIterationTime((double)gaps[gaps.size() / 2] / 1e6);
        st.counters["commands"] = (double)c.cmd_us.size();
    }
}
BENCHMARK(BM_StackEmulatorRoundTrip)->UseManualTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* stack = rep.get("BM_StackEmulatorRoundTrip");
    const bench::Result* pty = rep.get("BM_PtyEchoRoundTrip");
    if (stack && pty) {
        char line[128];
        snprintf(line, sizeof line, "HCI round trip: stack %.1f us, pty echo %.1f us", stack->real_ns / 1e3,
                 pty->real_ns / 1e3);
        rep.note(line);
    }
    const bench::Result* hops = rep.get("BM_TaskHopsRoundTrip");
    // The goal follows the floor: at most 1.2 x what the task hops alone cost.
    const double hop_floor = hops && pty ? hops->real_ns / pty->real_ns : 0;
    rep.info("the daemon's task hops alone / pty echo: the floor of the round trip", hop_floor);
    rep.ratio("HCI command round trip through the stack / pty echo, 1.2 x its floor",
              stack && pty ? stack->real_ns / pty->real_ns : 0, true, 1.2 * hop_floor);
    return rep.finish();
}
