// Serial ports and dial-up networking between two daemons on one air. Dial-up: the enable
// gives three listen events and then the enable event; B reaches A's dial-up server (found
// by SDP as 0x1103) and the modem emulator answers AT&F with OK, a dial during a voice call
// with BUSY and a dial with CONNECT; a PPP helper that cannot be run leaves the port in
// modem emulation. Serial port: A listens, B opens, 1 MiB each way with equal SHA-256 while
// the controller returns its credits late, so that the queue toward the peer turns the
// framework's data channel off and on again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSubDun = 11, kSubSpp = 13;

int local_connect(const std::string& root, const std::string& name) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string full = root + ":" + name;
    memcpy(a.sun_path + 1, full.data(), full.size());
    socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    if (connect(s, (sockaddr*)&a, len) != 0) {
        close(s);
        return -1;
    }
    return s;
}
int connect_retry(const std::string& root, const std::string& name) {
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; i++) {
        fd = local_connect(root, name);
        if (fd < 0) std::this_thread::sleep_for(50ms);
    }
    return fd;
}

// the framework's control connection for one subsystem
struct Framework {
    int fd = -1;
    uint16_t sub = 0;
    Bytes in;
    ~Framework() {
        if (fd >= 0) close(fd);
    }
    // the subsystem is registered by the daemon once its gateway is up: ask until it is
    bool attach(const std::string& root, uint16_t s) {
        sub = s;
        for (int tries = 0; tries < 100; tries++) {
            if (fd >= 0) close(fd);
            fd = connect_retry(root, "qntr.bt.vmkif.9000");
            if (fd < 0) return false;
            in.clear();
            send(0x1001, {});
            Bytes r;
            if (wait(0x1002, &r, 5s) && r.size() == 2 && r[0] == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void send(uint16_t id, const Bytes& payload) {
        Bytes f = {(uint8_t)id,
                   (uint8_t)(id >> 8),
                   (uint8_t)(payload.size() + 2),
                   (uint8_t)((payload.size() + 2) >> 8),
                   (uint8_t)sub,
                   0};
        f.insert(f.end(), payload.begin(), payload.end());
        ASSERT_EQ((ssize_t)f.size(), write(fd, f.data(), f.size()));
    }
    // the next frame with that id (others before it are dropped)
    bool wait(uint16_t id, Bytes* payload, std::chrono::milliseconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (in.size() >= 6) {
                uint16_t fid = (uint16_t)(in[0] | (in[1] << 8)), len = (uint16_t)(in[2] | (in[3] << 8));
                if (len < 2 || in.size() < (size_t)4 + len) break;
                Bytes p(in.begin() + 6, in.begin() + 4 + len);
                in.erase(in.begin(), in.begin() + 4 + len);
                if (fid == id) {
                    *payload = p;
                    return true;
                }
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0) continue;
            uint8_t b[4096];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            in.insert(in.end(), b, b + n);
        }
    }
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string sha(const Bytes& b) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), d);
    char h[65];
    for (int i = 0; i < 32; i++) snprintf(h + 2 * i, 3, "%02x", d[i]);
    return h;
}

// sends out and reads want bytes on one descriptor at the same time
void pump(int fd, const Bytes& out, size_t want, Bytes* got, std::chrono::milliseconds limit) {
    std::thread w([&] {
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = write(fd, out.data() + off, std::min<size_t>(4096, out.size() - off));
            if (n <= 0) break;
            off += (size_t)n;
        }
    });
    auto end = std::chrono::steady_clock::now() + limit;
    uint8_t b[8192];
    while (got->size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        got->insert(got->end(), b, b + n);
    }
    w.join();
}

// the bytes that arrive on fd until they end with want (or the time is up)
std::string read_until(int fd, const std::string& want, std::chrono::milliseconds limit = 10s) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end &&
           (got.size() < want.size() || got.compare(got.size() - want.size(), want.size(), want) != 0)) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) break;
        got.append(b, (size_t)n);
    }
    return got;
}

int tcp_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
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

class DgAir : public TwoDaemonsOnAir {
  protected:
    void SetUp() override {
        for (auto* d : {&a, &b}) {
            d->root.set_prop("service.qntr.bt.activation", "1");
            d->root.set_prop("service.qntr.bt.TRC_BTAPP", "5");
        }
    }
};

TEST_F(DgAir, DialUpAnswersTheModemCommandsAndStaysInEmulationWithoutItsHelper) {
    start("672:64:8:1");
    Framework fd;
    ASSERT_TRUE(fd.attach(a.root.path(), kSubDun)) << a.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    for (uint8_t app : {5, 6, 7}) {
        ASSERT_TRUE(fd.wait(0x11D8, &r)) << a.proc->output();
        EXPECT_EQ(Bytes({app}), r);
    }
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();
    EXPECT_TRUE(r.empty());
    // the three servers share one record
    int channel = 0, port = 0;
    ASSERT_TRUE(relay_to_server("0x1103", "Dial-up Networking", &channel, &port));
    EXPECT_EQ(1u, b.root.log_lines_with("vmkd-test: sdp rec ").size()) << b.proc->output();
    int s = -1;
    ASSERT_TRUE(wait_until([&] { return (s = tcp_connect(port)) >= 0; }, 10s));
    // A's framework hears of the connection: the peer's address, app id 5, no kernel port
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
    ASSERT_EQ(41u, r.size());
    EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x00, 0x00, 0x0b}), Bytes(r.begin(), r.begin() + 6));
    EXPECT_EQ(5, r[7]);
    EXPECT_EQ(0, r[40]);

    struct {
        const char* prop;
        const char* line;
        const char* answer;
    } steps[] = {
        {"0", "AT&F\r", "\r\nOK\r\n"},
        {"0", "atz\r", "\r\nOK\r\n"},
        {"1", "ATD*99#\r", "\r\nBUSY\r\n"},
        {"0", "ATD*99#\r", "\r\nCONNECT\r\n"},
    };
    for (auto& st : steps) {
        a.root.set_prop("service.qntr.bt.call_active", st.prop);
        ASSERT_EQ((ssize_t)strlen(st.line), write(s, st.line, strlen(st.line)));
        EXPECT_EQ(st.answer, read_until(s, st.answer)) << st.line << a.proc->output();
    }
    EXPECT_TRUE(a.wait_lines("Call currently active - do not allow DUN connection", 1, 5s));
    EXPECT_TRUE(a.wait_lines("Modem connected!", 1, 5s));
    // the helper is not installed: its start fails, and the port answers AT commands again
    EXPECT_TRUE(a.wait_lines("start_pppd : dun port 0", 1, 5s)) << a.proc->output();
    std::string got;
    EXPECT_TRUE(wait_until(
        [&] {
            if (write(s, "AT\r", 3) != 3) return false;
            got = read_until(s, "\r\nOK\r\n", 1s);
            return got == "\r\nOK\r\n";
        },
        20s))
        << got << a.proc->output();
    // the peer goes: the framework hears of it, and the server takes the next dialer
    close(s);
    ASSERT_TRUE(fd.wait(0x11DB, &r, 30s)) << a.proc->output();
    EXPECT_EQ(Bytes({5, 0}), r);
}

TEST_F(DgAir, SerialPortCarriesAMebibyteEachWayUnderLateCredits) {
    start("672:64:8:1");
    Framework fa, fb;
    ASSERT_TRUE(fa.attach(a.root.path(), kSubSpp)) << a.proc->output();
    ASSERT_TRUE(fb.attach(b.root.path(), kSubSpp)) << b.proc->output();
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
    Bytes p = {0, 0};
    Bytes name = text("Serial Port");
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    fa.send(0x114C, p);
    Bytes r;
    ASSERT_TRUE(fa.wait(0x11D8, &r)) << a.proc->output();
    EXPECT_EQ(Bytes({0}), r);
    // a reserved or invalid app id is refused
    Bytes bad = {0, 5};
    bad.insert(bad.end(), name.begin(), name.end());
    bad.push_back(0);
    fa.send(0x114C, bad);
    EXPECT_TRUE(a.wait_lines("reserved or invalid application id (5)", 1, 5s));

    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
    // B opens A's server: A's address as written, security 0, app id 1
    Bytes o = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a, 0, 1};
    o.insert(o.end(), name.begin(), name.end());
    o.push_back(0);
    fb.send(0x114D, o);
    ASSERT_TRUE(fb.wait(0x11D9, &r)) << b.proc->output();
    EXPECT_EQ(Bytes({1}), r);
    ASSERT_TRUE(fb.wait(0x11DA, &r, 60s)) << b.proc->output();
    ASSERT_EQ(41u, r.size());
    EXPECT_EQ(1, r[7]);
    ASSERT_TRUE(fa.wait(0x11DA, &r, 30s)) << a.proc->output();
    ASSERT_EQ(41u, r.size());
    EXPECT_EQ(0, r[7]);
    EXPECT_EQ(0, r[40]);
    int da = connect_retry(a.root.path(), "qntr.bt.vmkif.9002");
    int db = connect_retry(b.root.path(), "qntr.bt.vmkif.9003");
    ASSERT_GE(da, 0);
    ASSERT_GE(db, 0);
    ASSERT_TRUE(a.wait_lines("Received Data Channel Connected on Port 0", 1, 10s)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines("Received Data Channel Connected on Port 1", 1, 10s)) << b.proc->output();
    // the controllers give their credits back late for a while: the queues fill up
    for (int c : {0, 1}) ASSERT_EQ(0u, emu_ctl(std::to_string(c) + ":slow-credits 40 300").find("ok"));

    std::mt19937 rng(11);
    Bytes ab(1 << 20), ba(1 << 20);
    for (auto& x : ab) x = (uint8_t)rng();
    for (auto& x : ba) x = (uint8_t)rng();
    Bytes at_a, at_b;
    std::thread t([&] { pump(db, ba, ab.size(), &at_b, 150s); });
    pump(da, ab, ba.size(), &at_a, 150s);
    t.join();
    EXPECT_EQ(ab.size(), at_b.size());
    EXPECT_EQ(ba.size(), at_a.size());
    EXPECT_EQ(sha(ab), sha(at_b));
    EXPECT_EQ(sha(ba), sha(at_a));
    for (auto* d : {&a, &b}) {
        EXPECT_GE(d->lines("Turn the receiving socket off"), 1u);
        EXPECT_GE(d->lines("turn on the receiving socket"), 1u);
    }
    // B closes: both frameworks hear of it
    fb.send(0x114E, {1});
    ASSERT_TRUE(fb.wait(0x11DB, &r, 30s)) << b.proc->output();
    EXPECT_EQ(Bytes({1, 0}), r);
    ASSERT_TRUE(fa.wait(0x11DB, &r, 30s)) << a.proc->output();
    EXPECT_EQ(Bytes({0, 0}), r);
    close(da);
    close(db);
}

}  // namespace
