// L2CAP throughput between two daemons on the emulator's air, beside raw ACL packets that
// the emulator relays between two bare hosts (this program on both ptys, no daemon), in
// one run, on the same controller buffers (1021 bytes, 8 of them). The daemons move the
// bytes through a channel whose MTU fills one controller buffer per packet, and then
// through an RFCOMM serial port found over SDP, through a Java RFCOMM socket between the
// two frameworks, through the data gateway's serial port between them, and as TCP between
// the network namespaces of the two daemons joined by PAN (B a user of A's access point,
// each PAN client on a TAP device).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kBytes = 4 << 20;
constexpr int kAclSize = 1021;
constexpr int kAclCount = 8;

// ---- a bare H4 host on a pty ----
struct Host {
    int fd = -1;
    std::vector<uint8_t> in;
    bool open_tty(const std::string& path) {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return false;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return true;
    }
    ~Host() {
        if (fd >= 0) close(fd);
    }
    bool send(const std::vector<uint8_t>& b) {
        size_t at = 0;
        while (at < b.size()) {
            ssize_t n = write(fd, b.data() + at, b.size() - at);
            if (n <= 0) return false;
            at += (size_t)n;
        }
        return true;
    }
    void cmd(uint16_t op, const std::vector<uint8_t>& p) {
        std::vector<uint8_t> b = {1, (uint8_t)op, (uint8_t)(op >> 8), (uint8_t)p.size()};
        b.insert(b.end(), p.begin(), p.end());
        send(b);
    }
    // one whole H4 packet, or false when none came within ms
    bool next(std::vector<uint8_t>* pkt, int ms) {
        for (;;) {
            if (in.size() >= 3 && in[0] == 4 && in.size() >= 3u + in[2]) {
                pkt->assign(in.begin(), in.begin() + 3 + in[2]);
                in.erase(in.begin(), in.begin() + 3 + in[2]);
                return true;
            }
            if (in.size() >= 5 && in[0] == 2 && in.size() >= 5u + (in[3] | (in[4] << 8))) {
                size_t n = 5u + (in[3] | (in[4] << 8));
                pkt->assign(in.begin(), in.begin() + n);
                in.erase(in.begin(), in.begin() + n);
                return true;
            }
            if (!in.empty() && in[0] != 2 && in[0] != 4) {
                in.erase(in.begin());
                continue;
            }
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            uint8_t b[8192];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            in.insert(in.end(), b, b + n);
        }
    }
};

void addr_le(const char* s, std::vector<uint8_t>* out) {
    unsigned v[6];
    sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 5; i >= 0; i--) out->push_back((uint8_t)v[i]);
}

// Raw ACL from host A to host B through the emulator, kBytes in full controller buffers.
void BM_RawAclRelay(benchmark::State& st) {
    for (auto _ : st) {
        std::string root = temp_root();
        pid_t emu = spawn(emu_argv(root, root + "/a.tty", root + "/b.tty"), root, root + "/emu.log");
        bool ok = wait_for([&] { return access((root + "/emu.ready").c_str(), F_OK) == 0; });
        Host a, b;
        ok = ok && a.open_tty(root + "/a.tty") && b.open_tty(root + "/b.tty") &&
             emu_ctl(root + "/emu.ctl", "1:scan 2");
        std::vector<uint8_t> cc = {};
        addr_le(kB, &cc);
        cc.insert(cc.end(), {0x18, 0xCC, 1, 0, 0, 0, 0});
        if (ok) a.cmd(0x0405, cc);
        uint16_t ha = 0xFFFF, hb = 0xFFFF;
        std::vector<uint8_t> pkt;
        auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok && (ha == 0xFFFF || hb == 0xFFFF) && std::chrono::steady_clock::now() < t_end) {
            if (b.next(&pkt, 5)) {
                if (pkt[1] == 0x04) {  // Connection Request: accept, stay slave
                    std::vector<uint8_t> acc(pkt.begin() + 3, pkt.begin() + 9);
                    acc.push_back(1);
                    b.cmd(0x0409, acc);
                } else if (pkt[1] == 0x03 && pkt[3] == 0) {
                    hb = (uint16_t)(pkt[4] | (pkt[5] << 8));
                }
            }
            if (a.next(&pkt, 5) && pkt[1] == 0x03 && pkt[3] == 0) ha = (uint16_t)(pkt[4] | (pkt[5] << 8));
        }
        ok = ok && ha != 0xFFFF && hb != 0xFFFF;
        long received = 0;
        int credits = kAclCount;
        long sent = 0;
        auto t0 = std::chrono::steady_clock::now();
        std::thread reader([&] {
            std::vector<uint8_t> p;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ok && received < kBytes && std::chrono::steady_clock::now() < end)
                if (b.next(&p, 50) && p[0] == 2) received += (long)p.size() - 5;
        });
        std::vector<uint8_t> data(5 + kAclSize, 0x5A);
        data[0] = 2;
        data[1] = (uint8_t)ha;
        data[2] = (uint8_t)(((ha >> 8) & 0x0F) | 0x20);
        data[3] = (uint8_t)kAclSize;
        data[4] = (uint8_t)(kAclSize >> 8);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ok && sent < kBytes && std::chrono::steady_clock::now() < end) {
            while (credits > 0 && sent < kBytes) {
                a.send(data);
                sent += kAclSize;
                credits--;
            }
            if (a.next(&pkt, 50) && pkt[1] == 0x13 && pkt.size() >= 8) credits += pkt[6] | (pkt[7] << 8);
        }
        reader.join();
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop(emu);
        std::string rm = "rm -rf " + root;
        (void)!system(rm.c_str());
        if (!ok || received < kBytes) {
            st.SkipWithError("the raw ACL relay did not carry every byte");
            return;
        }
        st.SetIterationTime(dt);
        st.SetBytesProcessed(st.bytes_processed() + received);
    }
}
BENCHMARK(BM_RawAclRelay)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes through an L2CAP channel between two daemons.
void BM_L2capDaemons(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        entry(ra, "l2c-cfg 1017 0");
        entry(rb, "l2c-cfg 1017 0");
        entry(rb, "l2c-listen 0x1001");
        entry(ra, std::string("l2c-connect 0x1001 ") + kB);
        bool ok =
            wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: l2c open cid 0x0040").empty(); });
        ok = ok &&
             wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: l2c open cid 0x0040").empty(); });
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "l2c-write 0x0040 " + std::to_string(kBytes));
        std::string want = "bytes " + std::to_string(kBytes) + " sha256";
        ok = ok && wait_for(
                       [&] {
                           entry(rb, "l2c-sha 0x0040");
                           auto l = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
                           return !l.empty() && l.back().find(want) != std::string::npos;
                       },
                       60000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto sent = lines_with(ra + "/log", "vmkd-test: l2c sent cid 0x0040");
        auto rcvd = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
        ok =
            ok && !sent.empty() && sha_in(sent.back()) == sha_in(rcvd.back()) && !sha_in(sent.back()).empty();
        t.down(!ok);
        if (!ok) {
            st.SkipWithError("the channel did not carry every byte unchanged");
            return;
        }
        st.SetIterationTime(dt);
        st.SetBytesProcessed(st.bytes_processed() + kBytes);
    }
}
BENCHMARK(BM_L2capDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes through an RFCOMM serial port between the two daemons: B publishes the
// port on channel 5, A finds it over SDP and writes.
void BM_RfcommDaemons(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        double dt = rfcomm_serial_seconds(t, kBytes);
        t.down(dt < 0);
        if (!record(st, dt >= 0, dt, kBytes, "the serial port did not carry every byte unchanged")) return;
    }
}
BENCHMARK(BM_RfcommDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

// ---- the framework's side of a Java RFCOMM socket ----
int jv_local(const std::string& root, const std::string& name, bool listening) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string full = root + ":" + name;
    memcpy(a.sun_path + 1, full.data(), full.size());
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    bool ok = listening ? bind(s, (sockaddr*)&a, len) == 0 && listen(s, 1) == 0
                        : connect(s, (sockaddr*)&a, len) == 0;
    if (!ok) {
        close(s);
        return -1;
    }
    return s;
}

// a framework's control connection registered for one subsystem (the Java sockets, 16,
// unless set)
struct FwClient {
    uint8_t sub = 16;
    int fd = -1;
    std::vector<uint8_t> in;
    std::vector<uint16_t> skipped;  // ids of the frames wait() dropped
    // whether wait() has dropped a frame of id (which is then forgotten)
    bool wait_skipped(uint16_t id) {
        auto it = std::find(skipped.begin(), skipped.end(), id);
        if (it == skipped.end()) return false;
        skipped.erase(it);
        return true;
    }
    ~FwClient() {
        if (fd >= 0) close(fd);
    }
    void send(uint16_t id, const std::vector<uint8_t>& p) {
        std::vector<uint8_t> f = {
            (uint8_t)id, (uint8_t)(id >> 8), (uint8_t)(p.size() + 2), (uint8_t)((p.size() + 2) >> 8), sub, 0};
        f.insert(f.end(), p.begin(), p.end());
        (void)!write(fd, f.data(), f.size());
    }
    bool wait(uint16_t id, std::vector<uint8_t>* out, int ms = 30000) {
        uint16_t got = 0;
        return wait_any({id}, &got, out, ms);
    }
    // the first frame of one of `ids` (its id in *got), dropping the others before it
    bool wait_any(const std::vector<uint16_t>& ids, uint16_t* got, std::vector<uint8_t>* out, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (in.size() >= 6) {
                uint16_t fid = (uint16_t)(in[0] | in[1] << 8), len = (uint16_t)(in[2] | in[3] << 8);
                if (len < 2 || in.size() < (size_t)4 + len) break;
                std::vector<uint8_t> p(in.begin() + 6, in.begin() + 4 + len);
                in.erase(in.begin(), in.begin() + 4 + len);
                if (std::find(ids.begin(), ids.end(), fid) != ids.end()) {
                    *got = fid;
                    *out = p;
                    return true;
                }
                skipped.push_back(fid);
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) return false;
            pollfd pf = {fd, POLLIN, 0};
            if (poll(&pf, 1, left) <= 0) continue;
            uint8_t b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            in.insert(in.end(), b, b + n);
        }
    }
    // registered once the daemon's module is up
    bool attach(const std::string& root) {
        return wait_for(
            [&] {
                if (fd >= 0) close(fd);
                fd = jv_local(root, "qntr.bt.vmkif.9000", false);
                if (fd < 0) return false;
                send(0x1001, {});
                std::vector<uint8_t> r;
                return wait(0x1002, &r, 2000) && r.size() == 2 && r[0] == 0 && r[1] == 0;
            },
            30000);
    }
};

void jv_put32(std::vector<uint8_t>& b, int32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}
int32_t jv_get32(const std::vector<uint8_t>& b, size_t at) {
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                     (uint32_t)b[at + 3] << 24);
}

// the daemons with their framework modules up (the data gateway and the Java sockets)
bool frameworks_up(TwoDaemons& t) {
    return t.up({}, [](const std::string& root) {
        for (const char* d : {"/a", "/b"}) {
            (void)!system(("mkdir -p '" + root + d + "'").c_str());
            set_prop(root + d, "service.qntr.bt.activation", "1");
        }
    });
}

// Seconds `bytes` take from descriptor `from` to descriptor `to` (the writer on a thread of
// its own); -1 with `why` when not every byte came unchanged.
double timed_copy(int from, int to, int bytes, std::string* why) {
    std::vector<uint8_t> out((size_t)bytes), got;
    for (size_t i = 0; i < out.size(); i++) out[i] = (uint8_t)(i * 131 + 7);
    auto t0 = std::chrono::steady_clock::now();
    std::thread w([&] {
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = write(from, out.data() + off, std::min<size_t>(8192, out.size() - off));
            if (n <= 0) break;
            off += (size_t)n;
        }
    });
    uint8_t b[16384];
    auto end = t0 + std::chrono::seconds(120);
    bool closed = false;
    while (got.size() < out.size() && std::chrono::steady_clock::now() < end) {
        pollfd pf = {to, POLLIN, 0};
        if (poll(&pf, 1, 200) <= 0) continue;
        ssize_t n = read(to, b, sizeof b);
        if (n <= 0) {
            closed = true;
            break;
        }
        got.insert(got.end(), b, b + n);
    }
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // a writer still blocked (the daemon took no more) is let go
    if (got.size() < out.size()) shutdown(from, SHUT_RDWR);
    w.join();
    if (got == out) return dt;
    size_t diff = 0;
    while (diff < got.size() && diff < out.size() && got[diff] == out[diff]) diff++;
    *why = "the bytes did not come unchanged: " + std::to_string(got.size()) + " of " +
           std::to_string(out.size()) + " came" +
           (diff < got.size() ? ", the first different one at " + std::to_string(diff)
                              : std::string(", all of them as written")) +
           (closed ? ", then the receiving connection closed" : ", then none for the rest of 120 s");
    return -1;
}

// what came of a wait for a control message: its absence or its length and first bytes
std::string answer(bool came, const std::vector<uint8_t>& r) {
    if (!came) return "none came";
    std::string s = std::to_string(r.size()) + " bytes";
    char h[4];
    for (size_t i = 0; i < r.size() && i < 12; i++) {
        snprintf(h, sizeof h, " %02x", r[i]);
        s += h;
    }
    return s;
}

// Seconds `bytes` take from B's framework to A's through a Java RFCOMM socket (A listens on
// channel 5, B connects); -1 with `why`, the step that failed, when a step failed or not
// every byte came unchanged.
double jv_socket_seconds(TwoDaemons& t, int bytes, std::string* why) {
    FwClient fa, fb;
    if (!fa.attach(t.ra)) {
        *why = "A's framework was not registered for the Java sockets (no 0x1002 of status 0 in 30 s)";
        return -1;
    }
    if (!fb.attach(t.rb)) {
        *why = "B's framework was not registered for the Java sockets (no 0x1002 of status 0 in 30 s)";
        return -1;
    }
    entry(t.ra, "sec-app confirm=yes");
    entry(t.rb, "sec-app confirm=yes");
    std::vector<uint8_t> p, r;
    jv_put32(p, 5);
    jv_put32(p, 100);
    fa.send(0x1176, p);
    bool came = fa.wait(0x1177, &r);
    if (!came || r.size() != 12 || jv_get32(r, 0) != 0) {
        *why = "A's bind of channel 5 was not answered by a 0x1177 of status 0 in 30 s: " + answer(came, r);
        return -1;
    }
    int32_t port = jv_get32(r, 4);
    int lst = jv_local(t.ra, "qntr.bt.vmkif." + std::to_string(port), true);
    if (lst < 0) {
        *why = "A's framework could not listen on its data port " + std::to_string(port);
        return -1;
    }
    p.clear();
    for (int32_t v : {5, 0, 0, 0, 100, port}) jv_put32(p, v);
    fa.send(0x1178, p);
    came = fa.wait(0x1179, &r);
    if (!came || r.size() != 17 || jv_get32(r, 9) != 0) {
        close(lst);
        *why = "A's listen was not answered by a 0x1179 of status 0 in 30 s: " + answer(came, r);
        return -1;
    }
    uint8_t scn = r[4];
    p = {scn, 0x0a, 0x00, 0x00, 0x22, 0x11, 0x00};
    for (int32_t v : {0, 0, 0, 200}) jv_put32(p, v);
    // A hears of the connection, or B of its failure: A's daemon makes its controller neither
    // discoverable nor connectable once its modules have started, some time after they
    // registered, and a page scan set before that write is undone by it. Then B tries again
    // with A's page scan set anew, a few times, before anything is timed. A connect refused
    // at once is answered by a 0x117E of status 1; one whose page (a page timeout) or RFCOMM
    // session fails is closed by a 0x1181, which B's framework acknowledges (0x1182) so that
    // the daemon frees the socket before the next try.
    bool indicated = false;
    std::string tries;
    std::vector<uint8_t> b_rsp;  // B's answer, when it came before A's indication
    bool b_answered = false;
    for (int attempt = 0; attempt < 3 && !indicated; attempt++) {
        emu_ctl(t.root + "/emu.ctl", "0:scan 2");
        fb.send(0x117D, p);
        // the indication to A, or B's word of the failure, whichever comes first
        std::vector<uint8_t> failed;
        uint16_t b_got = 0;
        came = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!came && b_got == 0 && std::chrono::steady_clock::now() < end)
            if (!(came = fa.wait(0x117B, &r, 50))) fb.wait_any({0x117E, 0x1181}, &b_got, &failed, 50);
        if (!came && b_got == 0x117E && failed.size() == 20 && failed[0] == 0) {
            // connected: A's indication is on its way
            b_rsp = failed;
            b_answered = true;
            came = fa.wait(0x117B, &r);
        }
        indicated = came && r.size() == 15;
        if (indicated) break;
        char id[8];
        snprintf(id, sizeof id, "0x%04X ", b_got);
        tries += "; connect " + std::to_string(attempt + 1) + ": A's 0x117B: " + answer(came, r) +
                 ", B's 0x117E or 0x1181: " + (b_got ? id : "") + answer(b_got != 0, failed);
        if (b_got == 0x117E && failed.size() == 20 && failed[0] != 0 && !b_answered) {
            fprintf(stderr, "the Java socket's connect %d failed, tried again%s\n", attempt + 1,
                    tries.c_str());
            continue;
        }
        if (b_got == 0x1181 && failed.size() == 9 && !b_answered) {
            fprintf(stderr, "the Java socket's connect %d failed, tried again%s\n", attempt + 1,
                    tries.c_str());
            std::vector<uint8_t> ack = {0};
            jv_put32(ack, jv_get32(failed, 1));
            jv_put32(ack, jv_get32(failed, 5));
            fb.send(0x1182, ack);
            continue;
        }
        close(lst);
        *why = "the connect to channel " + std::to_string(scn) +
               " was neither indicated to A nor refused or closed to B in 30 s" + tries;
        return -1;
    }
    if (!indicated) {
        close(lst);
        *why = "A heard of none of three connects to channel " + std::to_string(scn) + tries;
        return -1;
    }
    std::vector<uint8_t> ack;
    jv_put32(ack, jv_get32(r, 1));
    fa.send(0x117C, ack);
    pollfd pl = {lst, POLLIN, 0};
    int da = poll(&pl, 1, 10000) == 1 ? accept(lst, nullptr, nullptr) : -1;
    close(lst);
    if (da < 0) {
        *why = "A's data connection of the indicated socket did not come in 10 s" + tries;
        return -1;
    }
    came = b_answered || fb.wait(0x117E, &b_rsp);
    if (!came || b_rsp.size() != 20 || b_rsp[0] != 0) {
        close(da);
        *why = "B's connect was not answered by a 0x117E of status 0 in 30 s: " + answer(came, b_rsp) + tries;
        return -1;
    }
    int db = -1;
    std::string bport = std::to_string(jv_get32(b_rsp, 5));
    wait_for([&] { return (db = jv_local(t.rb, "qntr.bt.vmkif." + bport, false)) >= 0; });
    if (db < 0) {
        close(da);
        *why = "B's framework could not join its data port " + bport + " in 20 s";
        return -1;
    }
    double dt = timed_copy(db, da, bytes, why);
    close(da);
    close(db);
    return dt;
}

// one framework transfer between freshly started daemons, as the benchmark's iteration; a
// failure names `what` and the step that failed, and keeps the daemons' roots
void framework_run(benchmark::State& st, double (*seconds)(TwoDaemons&, int, std::string*),
                   const char* what) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!frameworks_up(t)) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        std::string why;
        double dt = seconds(t, kBytes, &why);
        t.down(dt < 0);
        static std::string said;
        said = std::string(what) + ": " + why + t.kept();
        if (!record(st, dt >= 0, dt, kBytes, said.c_str())) return;
    }
}

void BM_JvSocketDaemons(benchmark::State& st) {
    framework_run(st, jv_socket_seconds, "the Java socket did not carry every byte unchanged");
}
BENCHMARK(BM_JvSocketDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

// Seconds `bytes` take from B's framework to A's through the data gateway's serial port: A's
// framework listens as app id 0, B's opens A's "Serial Port" as app id 1, and each joins its
// app id's data port (9002 plus the app id); -1 with `why` when a step failed or not every
// byte came unchanged.
double spp_seconds(TwoDaemons& t, int bytes, std::string* why) {
    FwClient fa, fb;
    fa.sub = fb.sub = 13;
    *why = "a framework was not registered for the data gateway (no 0x1002 of status 0 in 30 s)";
    if (!fa.attach(t.ra) || !fb.attach(t.rb)) return -1;
    entry(t.ra, "sec-app confirm=yes");
    entry(t.rb, "sec-app confirm=yes");
    const std::string name = "Serial Port";
    std::vector<uint8_t> p = {0, 0}, r;
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    fa.send(0x114C, p);
    *why = "A's listen was not answered by a 0x11D8 of status 0 in 30 s";
    if (!fa.wait(0x11D8, &r) || r != std::vector<uint8_t>{0}) return -1;
    p = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a, 0, 1};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    // B's open either connects or is closed again (A's page scan can lag behind its
    // modules' start): then it tries again, a few times, before anything is timed
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; attempt++) {
        emu_ctl(t.root + "/emu.ctl", "0:scan 2");
        fb.send(0x114D, p);
        uint16_t got = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got == 0 && std::chrono::steady_clock::now() < end) {
            if (fb.wait(0x11DA, &r, 200))
                got = 0x11DA;
            else if (fb.wait_skipped(0x11DB))
                got = 0x11DB;
        }
        opened = got == 0x11DA && r.size() == 41;
    }
    *why = "B's open was not answered by a 0x11DA of 41 bytes in three tries of 60 s";
    if (!opened) return -1;
    *why = "A's 0x11DA of 41 bytes did not come in 30 s";
    if (!fa.wait(0x11DA, &r) || r.size() != 41) return -1;
    int da = -1, db = -1;
    wait_for([&] { return (da = jv_local(t.ra, "qntr.bt.vmkif.9002", false)) >= 0; });
    wait_for([&] { return (db = jv_local(t.rb, "qntr.bt.vmkif.9003", false)) >= 0; });
    *why = "a framework could not join its data port 9002 or 9003 in 20 s";
    double dt = da >= 0 && db >= 0 ? timed_copy(db, da, bytes, why) : -1;
    if (da >= 0) close(da);
    if (db >= 0) close(db);
    return dt;
}

void BM_SppDaemons(benchmark::State& st) {
    framework_run(st, spp_seconds, "the serial port's data channels did not carry every byte unchanged");
}
BENCHMARK(BM_SppDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

constexpr int kPanBytes = 8 << 20;

// a shell command in the network namespace of process pid; its exit code
int in_ns(pid_t pid, const std::string& cmd) {
    std::string c = "nsenter -t " + std::to_string(pid) + " -n -- " + cmd + " >/dev/null 2>&1";
    int st = system(c.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Seconds kPanBytes take as one TCP stream from B's namespace to A's over PAN; -1 when the
// bytes did not all arrive unchanged.
double pan_tcp_seconds(TwoDaemons& t) {
    const char* ip[2] = {"169.254.74.1", "169.254.74.2"};
    pid_t pid[2] = {t.da, t.db};
    const std::string root[2] = {t.ra, t.rb};
    for (int i = 0; i < 2; i++) {
        entry(root[i], "pan-register");
        entry(root[i], i == 0 ? "pan-role 4" : "pan-role 1");
        entry(root[i], "pan-tap btpan0");
        entry(root[i], "sec-app confirm=yes");
        if (!wait_for(
                [&] { return !lines_with(root[i] + "/log", "vmkd-test: pan tap btpan0 open").empty(); }))
            return -1;
        if (in_ns(pid[i], std::string("sh -c 'ip link set lo up && ip addr add ") + ip[i] +
                              "/24 dev btpan0 && ip link set btpan0 up'") != 0)
            return -1;
    }
    entry(t.rb, std::string("pan-connect ") + kA + " 1 4");
    if (!wait_for([&] { return !lines_with(t.rb + "/log", "vmkd-test: pan state handle 1 peer").empty(); }) ||
        lines_with(t.rb + "/log", "vmkd-test: pan state handle 1 peer").back().find("result 0 ") ==
            std::string::npos)
        return -1;
    // the first pings settle ARP and the kernels' own start-up traffic
    if (!wait_for([&] { return in_ns(t.db, std::string("ping -n -c 1 -W 2 ") + ip[0]) == 0; }, 30000))
        return -1;
    const std::string in = t.root + "/pan.in", out = t.root + "/pan.out";
    {
        std::vector<char> b(kPanBytes);
        for (size_t i = 0; i < b.size(); i++) b[i] = (char)(i * 131 + 7);
        std::ofstream(in, std::ios::binary).write(b.data(), (std::streamsize)b.size());
    }
    // A listens; B sends once A's port is there
    std::string listen = "nsenter -t " + std::to_string(t.da) +
                         " -n -- timeout 120 socat -u TCP-LISTEN:5001,bind=" + ip[0] + " OPEN:" + out +
                         ",creat,trunc >/dev/null 2>&1 &";
    (void)!system(listen.c_str());
    if (!wait_for([&] { return in_ns(t.da, "sh -c 'ss -ltn | grep -q :5001'") == 0; })) return -1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = in_ns(t.db, std::string("timeout 120 socat -u OPEN:") + in + " TCP:" + ip[0] + ":5001");
    bool ok = rc == 0 && wait_for(
                             [&] {
                                 struct stat st;
                                 return stat(out.c_str(), &st) == 0 && st.st_size == kPanBytes;
                             },
                             120000);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ok = ok && system(("cmp -s '" + in + "' '" + out + "'").c_str()) == 0;
    return ok ? dt : -1;
}

void BM_PanDaemons(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        t.own_netns = true;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        double dt = pan_tcp_seconds(t);
        t.down(dt < 0);
        if (!record(st, dt >= 0, dt, kPanBytes, "TCP over PAN did not carry every byte unchanged")) return;
    }
}
BENCHMARK(BM_PanDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* raw = rep.get("BM_RawAclRelay");
    const bench::Result* l2c = rep.get("BM_L2capDaemons");
    if (raw && l2c) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw ACL relay %.3f s, L2CAP between two daemons %.3f s",
                 kBytes, raw->real_ns / 1e9, l2c->real_ns / 1e9);
        rep.note(line);
    }
    rep.ratio("L2CAP throughput between two daemons / raw ACL relayed by the emulator",
              raw && l2c && l2c->real_ns > 0 ? raw->real_ns / l2c->real_ns : 0, false, 0.8);
    const bench::Result* rfc = rep.get("BM_RfcommDaemons");
    if (l2c && rfc) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: RFCOMM serial port between two daemons %.3f s", kBytes,
                 rfc->real_ns / 1e9);
        rep.note(line);
    }
    // RFCOMM adds its frame header, credits and the port's buffering on the same channel.
    rep.ratio("RFCOMM throughput between two daemons / L2CAP throughput in the same run",
              l2c && rfc && rfc->real_ns > 0 ? l2c->real_ns / rfc->real_ns : 0, false, 0.5);
    const bench::Result* jv = rep.get("BM_JvSocketDaemons");
    if (rfc && jv) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: Java RFCOMM socket between two frameworks %.3f s", kBytes,
                 jv->real_ns / 1e9);
        rep.note(line);
    }
    // the Java socket adds the framework's data connections and the adaptation's buffers to
    // the same RFCOMM channel
    rep.ratio("Java socket throughput between two frameworks / RFCOMM throughput in the same run",
              rfc && jv && jv->real_ns > 0 ? rfc->real_ns / jv->real_ns : 0, false, 0.8);
    const bench::Result* spp = rep.get("BM_SppDaemons");
    if (rfc && spp) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: serial port between two frameworks %.3f s", kBytes,
                 spp->real_ns / 1e9);
        rep.note(line);
    }
    // the serial port adds the data gateway's queues and the framework's data connections to
    // the same RFCOMM channel
    rep.ratio("Serial port throughput between two frameworks / RFCOMM throughput in the same run",
              rfc && spp && spp->real_ns > 0 ? rfc->real_ns / spp->real_ns : 0, false, 0.8);
    const bench::Result* pan = rep.get("BM_PanDaemons");
    if (l2c && pan) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: TCP over PAN between two daemons' namespaces %.3f s",
                 kPanBytes, pan->real_ns / 1e9);
        rep.note(line);
    }
    // PAN adds BNEP's header, the TAP devices and TCP to an L2CAP channel of the same air
    rep.ratio("TCP-over-PAN throughput between two daemons / L2CAP throughput in the same run",
              l2c && pan && pan->real_ns > 0
                  ? ((double)kPanBytes / pan->real_ns) / ((double)kBytes / l2c->real_ns)
                  : 0,
              false, 0.7);
    return rep.finish();
}
