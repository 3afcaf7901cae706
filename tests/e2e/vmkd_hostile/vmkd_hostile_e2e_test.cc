// vmkd against slow, hostile and unlucky peers: idle and trickling framework clients,
// reconnect loops, floods of refused peers, a GPS tunnel peer of another user, stop
// signals of every kind (also at once after start) and boot files that cannot be used.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

// ---- raw peers ------------------------------------------------------------------------------

// The framework control socket of the daemon under a root, as the platform layer names it;
// built before a fork so that the child only makes system calls.
struct CtrlAddr {
    sockaddr_un a{};
    socklen_t len = 0;
    explicit CtrlAddr(const e2e::TempRoot& root) {
        a.sun_family = AF_UNIX;
        std::string name = root.path() + ":qntr.bt.vmkif.9000";
        if (name.size() + 1 > sizeof a.sun_path) return;
        memcpy(a.sun_path + 1, name.data(), name.size());
        len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
};

int ctrl_connect(const CtrlAddr& addr) {
    if (addr.len == 0) return -1;
    // The daemon is listening by now. A listener whose backlog is full under load keeps a
    // blocking connect waiting until it accepts one: the send time-out bounds that wait.
    // (The flood test calls this in children forked from a threaded process, so it makes
    // only system calls.)
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const timeval bound = {5, 0};
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
        close(s);
        return -1;
    }
    int r;
    do r = connect(s, (const sockaddr*)&addr.a, addr.len);
    while (r != 0 && errno == EINTR);
    if (r == 0) return s;
    fprintf(stderr, "control socket connect: %s\n", strerror(errno));
    close(s);
    return -1;
}

int ctrl_connect(const e2e::TempRoot& root) {
    return ctrl_connect(CtrlAddr(root));
}

// The control listener is made on the server's own thread, not in the order of the
// subsystems' registration: a connection waits for it to take one (bounded). The probe
// closes unregistered, which the server logs as a failed registration.
bool ctrl_listening(const e2e::TempRoot& root) {
    return e2e::wait_until(
        [&] {
            int s = ctrl_connect(root);
            if (s < 0) return false;
            close(s);
            return true;
        },
        10s);
}

using e2e::tcp_connect;

// Reads exactly n bytes within ms; false when they do not come or the stream ends.
bool read_n(int fd, uint8_t* p, size_t n, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (n > 0) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        pollfd pf = {fd, POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, left) <= 0) return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// True when the other side closes the stream within ms (bytes before the end are skipped).
bool closed_within(int fd, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        pollfd pf = {fd, POLLIN, 0};
        if (left <= 0 || poll(&pf, 1, left) <= 0) return false;
        char b[256];
        ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

// One registration on a raw connection; the result, or -1 when no answer came.
int raw_register(int fd, uint16_t sub) {
    uint8_t req[6] = {0x01, 0x10, 0x02, 0x00, (uint8_t)sub, (uint8_t)(sub >> 8)};
    if (send(fd, req, sizeof req, MSG_NOSIGNAL) != (ssize_t)sizeof req) return -1;
    uint8_t rsp[8];
    if (!read_n(fd, rsp, sizeof rsp, 5000)) return -1;
    if ((rsp[0] | rsp[1] << 8) != 0x1002 || (rsp[2] | rsp[3] << 8) != 4) return -1;
    return rsp[6] | rsp[7] << 8;
}

// Waits until n log lines hold the text.
bool wait_count(const e2e::TempRoot& root, const std::string& text, size_t n,
                std::chrono::milliseconds limit) {
    return e2e::wait_until([&] { return root.log_lines_with(text).size() >= n; }, limit);
}

// The refusals a bounded log accounts for: the lines logged in full plus the counts.
size_t refusals_logged(const e2e::TempRoot& root, const std::string& full, const std::string& counted) {
    size_t n = root.log_lines_with(full).size();
    std::regex more(": ([0-9]+) more in the last");
    for (auto& l : root.log_lines_with(counted)) {
        std::smatch m;
        if (std::regex_search(l, m, more)) n += std::stoul(m[1]);
    }
    return n;
}

// Runs body in a child process as the user nobody; the child's exit status (-1: not run).
template <typename F>
int as_nobody(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// ---- the daemon on the controller emulator --------------------------------------------------

struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    explicit Daemon(std::map<std::string, std::string> env = {}, std::vector<std::string> emu_args = {}) {
        root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        std::string ready = root.path() + "/emu.ready";
        std::vector<std::string> argv = {EMU_BIN, "--record", root.path() + "/emu.record", "--ready-file",
                                         ready,   "--pty",    root.file("/dev/ttyHS0")};
        argv.insert(argv.end(), emu_args.begin(), emu_args.end());
        emu = std::make_unique<e2e::Process>(root, argv);
        EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "onrestart"}, env);
    }
    ~Daemon() {
        int code;
        vmkd->signal(SIGTERM);
        EXPECT_TRUE(vmkd->wait_exit(30s, &code));
        EXPECT_EQ(code, 0);
        emu->signal(SIGTERM);
        emu->wait_exit(5s, &code);
    }
    std::vector<std::string> fwc_argv(const std::vector<std::string>& steps) const {
        std::vector<std::string> argv = {FWC_BIN, "-t", "5000"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return argv;
    }
    int client(const std::vector<std::string>& steps, std::string* out) {
        return e2e::run(root, fwc_argv(steps), out);
    }
    int fc89_count() const {
        std::ifstream f(root.path() + "/emu.record");
        std::string line;
        int n = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            long ms;
            int ctrl;
            std::string op;
            in >> ms >> ctrl >> op;
            n += op == "FC89";
        }
        return n;
    }
};

TEST(VmkdHostile, GoodClientServedBesideIdleAndTricklingClients) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    ASSERT_TRUE(ctrl_listening(d.root));

    // 200 connections that never send a byte, and one that trickles its registration.
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        int s = ctrl_connect(d.root);
        ASSERT_GE(s, 0) << i;
        idle.push_back(s);
    }
    int trickler = ctrl_connect(d.root);
    ASSERT_GE(trickler, 0);
    // The trickler sends the first byte of its registration and holds the rest until the
    // good client is done: the server has a registration half read the whole time.
    std::atomic<int> trickled{0};
    std::mutex m;
    std::condition_variable cv;
    bool client_done = false;
    std::thread trickle([&] {
        const uint8_t req[6] = {0x01, 0x10, 0x02, 0x00, 0x02, 0x00};
        if (send(trickler, &req[0], 1, MSG_NOSIGNAL) != 1) return;
        ++trickled;
        {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_for(l, 30s, [&] { return client_done; })) return;
        }
        // then it trickles on, a byte a second, as a slow client would, and stops as soon as
        // the server hangs up (the wait is for that close, bounded by the pace)
        for (size_t i = 1; i < sizeof req; ++i) {
            if (send(trickler, &req[i], 1, MSG_NOSIGNAL) != 1) return;
            ++trickled;
            pollfd pf = {trickler, POLLRDHUP, 0};
            if (poll(&pf, 1, 1000) != 0) return;
        }
    });
    ASSERT_TRUE(e2e::wait_until([&] { return trickled.load() >= 1; }, 5s));

    // The framework registers the tunnel, calls a method and gets its signal meanwhile.
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    int code = d.client({"connect dm", "register dm DTUN", "method dm 1", "signal dm 42 *"}, &out);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(code, 0) << out;
    EXPECT_LT(trickled.load(), 6) << "the server waited for the trickling registration";
    EXPECT_LT(took, 5s);
    {
        std::lock_guard<std::mutex> l(m);
        client_done = true;
    }
    cv.notify_all();

    // Unregistered connections are closed in their time, the trickler too, without answer.
    EXPECT_TRUE(closed_within(trickler, 10000));
    trickle.join();
    int still_open = 0;
    auto until = std::chrono::steady_clock::now() + 15s;
    for (int s : idle) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        still_open += !closed_within(s, (int)std::max<long>(left.count(), 1));
    }
    EXPECT_EQ(still_open, 0);
    for (int s : idle) close(s);
    close(trickler);
    EXPECT_FALSE(d.root.log_lines_with("did not register within 3000 ms").empty());
    // more idle connections than the table holds: the oldest made room, logged in bounds
    EXPECT_LE(d.root.log_lines_with("too many connections registering: closing the oldest").size(), 2u);

    // A registered client trickles a frame one byte a second; another client is answered
    // long before it ends, and the frame is dropped in its time while the stream stays in
    // step for the next one.
    e2e::Process slow(d.root,
                      d.fwc_argv({"connect t", "register t DTUN", "bytewise t 1000 0x1102 DTUN 01000000",
                                  "method t 1", "signal t 42 * 10000"}));
    ASSERT_TRUE(wait_count(d.root, "Attached client subsystem DTUN", 2, 10s));
    code = d.client({"connect x", "register x AV 7", "closed x", "connect y", "register y 23 8", "closed y"},
                    &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(slow.running()) << "the trickled frame was over before the other client was served";
    int slow_code = -1;
    ASSERT_TRUE(slow.wait_exit(30s, &slow_code));
    EXPECT_EQ(slow_code, 0) << slow.output();
    EXPECT_EQ(d.root.log_lines_with("not complete within 5000 ms: dropped").size(), 1u);
    EXPECT_TRUE(d.vmkd->running());
}

TEST(VmkdHostile, ReconnectLoopsAreNeverRefusedAsBusy) {
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    ASSERT_TRUE(ctrl_listening(d.root));
    int refused = 0, lost = 0;
    for (int i = 0; i < 1000; ++i) {
        int s = ctrl_connect(d.root);
        if (s < 0) {
            ++lost;
            continue;
        }
        int r = raw_register(s, 2 /* DTUN */);
        refused += r == 9;
        lost += r < 0;
        close(s);
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(d.root.log_lines_with("error : subsystem busy").empty());
    std::string out;
    EXPECT_EQ(d.client({"connect dm", "register dm DTUN", "method dm 1", "signal dm 42 *"}, &out), 0) << out;
}

TEST(VmkdHostile, FloodOfRefusedPeersIsLoggedInBounds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run peers as another user";
    Daemon d;
    ASSERT_TRUE(d.root.wait_for_log("Register DTUN interface [0]", 20s)) << d.vmkd->output();
    const e2e::TempRoot& root = d.root;
    const CtrlAddr addr(root);
    auto t0 = std::chrono::steady_clock::now();
    // Four flooders of another user, each connecting again and again for 3 s.
    std::vector<std::thread> flooders;
    std::atomic<long> attempts{0};
    for (int k = 0; k < 4; ++k)
        flooders.emplace_back([&] {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            int st = as_nobody([&] {
                long n = 0;
                timespec start, now;
                clock_gettime(CLOCK_MONOTONIC, &start);
                do {
                    int s = ctrl_connect(addr);
                    if (s < 0) return 2;
                    char c;
                    if (recv(s, &c, 1, 0) == 0) ++n;  // turned away without a word
                    close(s);
                    clock_gettime(CLOCK_MONOTONIC, &now);
                } while (now.tv_sec - start.tv_sec < 3);
                return write(fds[1], &n, sizeof n) == (ssize_t)sizeof n ? 0 : 3;
            });
            long n = 0;
            EXPECT_EQ(st, 0);
            EXPECT_EQ(read(fds[0], &n, sizeof n), (ssize_t)sizeof n);
            close(fds[0]);
            close(fds[1]);
            attempts += n;
        });
    // The framework is served during the flood.
    std::string out;
    EXPECT_EQ(d.client({"connect dm", "register dm DTUN", "method dm 1", "signal dm 42 *"}, &out), 0) << out;
    for (auto& t : flooders) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GT(attempts.load(), 100);
    // Every refusal is accounted for, once the last interval has closed.
    const std::string full = "refused local peer pid", counted = "[VMK_IFS] refused local peers:";
    e2e::wait_until([&] { return refusals_logged(root, full, counted) >= (size_t)attempts.load(); }, 20s);
    EXPECT_EQ(refusals_logged(root, full, counted), (size_t)attempts.load());
    // a line and a count per 5 s interval, not one per attempt
    size_t lines = root.log_lines_with(full).size() + root.log_lines_with(counted).size();
    EXPECT_LE(lines, 2 * (size_t)(secs / 5 + 3)) << attempts.load() << " refusals";
    EXPECT_TRUE(root.log_lines_with("Client registration failed").empty());
}

class GpsTunnel : public ::testing::Test {
  protected:
    static int free_port() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr*)&a, sizeof a);
        socklen_t l = sizeof a;
        getsockname(s, (sockaddr*)&a, &l);
        close(s);
        return ntohs(a.sin_port);
    }
    int port = free_port();
    // One chip frame (0xFF: 8 bytes, ending 0xFC).
    const std::string frame = std::string("\xFF\x01\x02\x03\x04\x05\x06\xFC", 8);

    // A peer connects, sends a frame and waits for it to come back (the emulator echoes);
    // 0 when it came back, 1 when the daemon closed the connection, 2 otherwise.
    static int try_peer(int port, const std::string& frame) {
        int s = tcp_connect(port);
        if (s < 0) return 2;
        if (send(s, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size()) {
            close(s);
            return 1;
        }
        uint8_t back[8];
        int r = read_n(s, back, sizeof back, 5000) && memcmp(back, frame.data(), 8) == 0 ? 0 : 2;
        if (r != 0 && closed_within(s, 100)) r = 1;
        close(s);
        return r;
    }
};

TEST_F(GpsTunnel, PeersOfOtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    Daemon d({{"VMKD_GPS_PORT", std::to_string(port)}}, {"--gps-echo"});
    ASSERT_TRUE(d.root.wait_for_log("listen client on ListenSocket", 20s)) << d.vmkd->output();
    int p = port;
    std::string f = frame;
    // 50 attempts of the user nobody: each is closed, none of its bytes reaches the chip.
    int st = as_nobody([&] {
        for (int i = 0; i < 50; ++i)
            if (try_peer(p, f) != 1) return 1;
        return 0;
    });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(d.fc89_count(), 0);
    // root is served, and the refusals are accounted for when it is.
    EXPECT_EQ(try_peer(port, frame), 0);
    EXPECT_GE(d.fc89_count(), 1);
    EXPECT_EQ(refusals_logged(d.root, "refused peer 127.0.0.1:", "refused GPS tunnel peers:"), 50u);
    EXPECT_LE(d.root.log_lines_with("refused peer 127.0.0.1:").size(), 2u);
    EXPECT_FALSE(d.root.log_lines_with("of uid 65534: not a GPS tunnel user").empty());
}

TEST_F(GpsTunnel, TheSettingNamesTheUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    Daemon d({{"VMKD_GPS_PORT", std::to_string(port)}, {"VMKD_GPS_PEER_USERS", "nobody"}}, {"--gps-echo"});
    ASSERT_TRUE(d.root.wait_for_log("listen client on ListenSocket", 20s)) << d.vmkd->output();
    EXPECT_EQ(try_peer(port, frame), 1);  // root is not named
    int p = port;
    std::string f = frame;
    EXPECT_EQ(as_nobody([&] { return try_peer(p, f); }), 0);
    EXPECT_FALSE(d.root.log_lines_with("of uid 0: not a GPS tunnel user").empty());
}

// ---- life: signals, stale status, boot files --------------------------------------------------

constexpr double kScale = 10.0;

struct Life {
    e2e::TempRoot root;
    int starts = 0;
    double scale = kScale;
    Life() { root.set_prop("service.qntr.bt.TRC_BTAPP", "5"); }
    std::unique_ptr<e2e::Process> start() {
        auto p = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "onrestart"},
                                                std::map<std::string, std::string>{}, scale);
        return p;
    }
    // Starts a daemon and waits until it runs its tick.
    std::unique_ptr<e2e::Process> start_running() {
        auto p = start();
        ++starts;
        EXPECT_TRUE(wait_count(root, "GKI_run ", (size_t)starts, 20s)) << p->output();
        // and its traces are on, so that its stop is traced
        EXPECT_TRUE(wait_count(root, "[bttrc] Set Trace Levels", (size_t)starts, 20s)) << p->output();
        return p;
    }
    void expect_orderly(e2e::Process& p, int sig) {
        p.signal(sig);
        int code = -1;
        ASSERT_TRUE(p.wait_exit(30s, &code)) << sig;
        EXPECT_EQ(code, 0) << "signal " << sig << ": " << p.output();
        EXPECT_EQ(root.prop("service.qntr.bt.vmkd"), "0") << sig;
        EXPECT_EQ(root.prop("service.qntr.bt.vmkd_pid"), "0") << sig;
    }
};

TEST(VmkdHostileLife, EverySignalStopsInOrderAndARestartFollows) {
    Life l;
    int done = 0;
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        auto d = l.start_running();
        l.expect_orderly(*d, sig);
        EXPECT_EQ(l.root.log_lines_with("### shutdown done ###").size(), (size_t)++done) << sig;
        EXPECT_FALSE(l.root.log_lines_with("## Got signal " + std::to_string(sig) + " ##").empty()) << sig;
    }
    // SIGKILL leaves the status set; the next start finds its pid dead and takes over.
    auto d = l.start_running();
    d->signal(SIGKILL);
    int code = -1;
    ASSERT_TRUE(d->wait_exit(10s, &code));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(l.root.prop("service.qntr.bt.vmkd"), "1");
    auto again = l.start_running();
    EXPECT_EQ(l.root.log_lines_with("is no running vmkd: taking over").size(), 1u);
    EXPECT_TRUE(l.root.log_lines_with("VMKD active already").empty());
    EXPECT_EQ(l.root.prop("service.qntr.bt.vmkd_pid"), std::to_string(again->pid()));
    // a live daemon still keeps a second one out
    std::string out;
    EXPECT_EQ(e2e::run(l.root, {VMKD_BIN, "onrestart"}, &out), 1);
    EXPECT_NE(out.find("VMKD active already, exit"), std::string::npos);
    l.expect_orderly(*again, SIGTERM);
}

TEST(VmkdHostileLife, StatusLeftByAnotherProgramIsTakenOver) {
    Life l;
    // the recorded pid runs, but it is not vmkd (it is this test)
    l.root.set_prop("service.qntr.bt.vmkd", "1");
    l.root.set_prop("service.qntr.bt.vmkd_pid", std::to_string(getpid()));
    auto d = l.start_running();
    EXPECT_FALSE(l.root.log_lines_with("pid " + std::to_string(getpid()) + " is no running vmkd: taking over")
                     .empty());
    l.expect_orderly(*d, SIGTERM);
    // a pid that is no number at all
    l.root.set_prop("service.qntr.bt.vmkd", "1");
    l.root.set_prop("service.qntr.bt.vmkd_pid", "x12");
    d = l.start_running();
    EXPECT_FALSE(l.root.log_lines_with("pid 0 is no running vmkd: taking over").empty());
    l.expect_orderly(*d, SIGTERM);
}

TEST(VmkdHostileLife, SigtermAtOnceAfterStartIsAnOrderlyStop) {
    Life l;
    for (int i = 0; i < 5; ++i) {
        auto d = l.start();
        d->signal(SIGTERM);
        int code = -1;
        ASSERT_TRUE(d->wait_exit(30s, &code));
        // before main ran the default action may still end it, with nothing set yet;
        // from main on the stop is orderly
        EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code << d->output();
        EXPECT_NE(l.root.prop("service.qntr.bt.vmkd"), "1") << code;
    }
    // The moment the daemon has recorded itself, well before its signal thread waits (on
    // the real clock, start-up pauses 200 ms before that).
    l.scale = 1.0;
    auto d = l.start();
    std::string pid = std::to_string(d->pid());
    auto end = std::chrono::steady_clock::now() + 20s;
    while (l.root.prop("service.qntr.bt.vmkd_pid") != pid && std::chrono::steady_clock::now() < end) {
    }
    d->signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(d->wait_exit(30s, &code));
    EXPECT_EQ(code, 0) << d->output();
    EXPECT_EQ(l.root.prop("service.qntr.bt.vmkd"), "0");
    EXPECT_FALSE(l.root.log_lines_with("### shutdown done ###").empty());
    // and the next start gets through
    size_t before = l.root.log_lines_with("pbs_sql_task started.").size();
    auto again = l.start();
    EXPECT_TRUE(wait_count(l.root, "pbs_sql_task started.", before + 1, 20s)) << again->output();
    l.expect_orderly(*again, SIGTERM);
}

TEST(VmkdHostileLife, BootFilesThatCannotBeUsed) {
    struct Case {
        const char* name;
        std::string content;  // empty: a FIFO stands at the path
        std::vector<std::string> logged, not_logged;
    } cases[] = {
        {"fifo",
         "",
         {"qtx_cust.conf is not a regular file, not read",
          "vmk_cfg_ahf_last(idx:3, name:>bt.afh_last<, value:>7< )"},
         {}},
        {"long comment",
         "#" + std::string(300, ' ') + "bt.afh_first=5\nbt.afh_last=7\n",
         {"vmk_cfg_ahf_last(idx:3, name:>bt.afh_last<, value:>7< )"},
         {"vmk_cfg_ahf_first(idx", "line longer than"}},
        {"long line",
         "bt.afh_last=" + std::string(300, '1') + "bt.afh_first=5\nbt.afh_last=7\n",
         {"vmk_cfg_read_conf(): line longer than 255 characters ignored: >bt.afh_last=111",
          "vmk_cfg_ahf_last(idx:3, name:>bt.afh_last<, value:>7< )"},
         {"vmk_cfg_ahf_first(idx"}},
        {"not a number",
         "bt.afh_first=abc\nbt.afh_last=7\n",
         {"vmk_cfg_ahf_first(): value >abc< is not a decimal number",
          "vmk_cfg_set_conf() setting FAILED for option idx: 2, param:>abc<",
          "vmk_cfg_ahf_last(idx:3, name:>bt.afh_last<, value:>7< )"},
         {}},
    };
    for (auto& c : cases) {
        Life l;
        if (c.content.empty()) {
            l.root.write_file("/sdcard/qtx_cust.conf", "bt.afh_last=7\n");
            l.root.write_file("/etc/bluetooth/.keep", "");
            ASSERT_EQ(mkfifo(l.root.file("/etc/bluetooth/qtx_cust.conf").c_str(), 0644), 0);
        } else {
            l.root.write_file("/etc/bluetooth/qtx_cust.conf", c.content);
        }
        auto d = l.start_running();
        for (auto& t : c.logged) EXPECT_FALSE(l.root.log_lines_with(t).empty()) << c.name << ": " << t;
        for (auto& t : c.not_logged) EXPECT_TRUE(l.root.log_lines_with(t).empty()) << c.name << ": " << t;
        l.expect_orderly(*d, SIGTERM);
    }
}

}  // namespace
