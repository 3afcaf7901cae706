// The framework client against a small fake daemon that lives in this test only: it
// speaks the control protocol (registration, unregistration of one's own subsystem,
// length limit, tunnel echo, test-mode answers, data channels) and notes what it saw.
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "client_test_util.h"
#include "e2e.h"
#include "fwc.h"

using namespace std::chrono_literals;
using fwc::Bytes;

namespace {

using fwc_test::client;
using fwc_test::ClientRun;
using fwc_test::g16;
using fwc_test::g32;
using fwc_test::has;
using fwc_test::proc_root;

class FakeDaemon {
  public:
    struct Seen {
        uint16_t id, len, sub;
        size_t payload;
    };
    std::mutex mu;
    std::vector<Seen> seen;  // frames after registration, in order
    std::vector<std::string> notes;

    FakeDaemon() {
        proc_root();
        listen_ = socket_local_server("qntr.bt.vmkif.9000", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        EXPECT_GE(listen_, 0);
        pipe(wake_);
        th_ = std::thread([this] { loop(); });
    }
    ~FakeDaemon() {
        stop_ = true;
        char b = 1;
        (void)!write(wake_[1], &b, 1);
        th_.join();
        for (auto& c : clients_) close(c.fd);
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }
    bool has_note(const std::string& s) {
        std::lock_guard<std::mutex> l(mu);
        for (auto& n : notes)
            if (n.find(s) != std::string::npos) return true;
        return false;
    }
    bool wait_note(const std::string& s, std::chrono::milliseconds lim = 3000ms) {
        return e2e::wait_until([&] { return has_note(s); }, lim);
    }
    size_t count(uint16_t id) {
        std::lock_guard<std::mutex> l(mu);
        size_t n = 0;
        for (auto& s : seen) n += s.id == id;
        return n;
    }

  private:
    struct Client {
        int fd;
        int sub = -1;  // -1 until registered
        Bytes in;
    };
    void note(const std::string& s) {
        std::lock_guard<std::mutex> l(mu);
        notes.push_back(s);
    }
    static void send_frame(int fd, uint16_t id, uint16_t sub, const Bytes& p) {
        Bytes b = fwc::frame_bytes(id, sub, p);
        (void)!send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }
    static Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
    static Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

    // A client whose end of stream is already waiting no longer holds its slot.
    static bool alive(int fd) {
        char b;
        return recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }

    void loop() {
        while (!stop_) {
            std::vector<pollfd> pf = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (auto& c : clients_) pf.push_back({c.fd, POLLIN, 0});
            for (auto& d : data_) pf.push_back({d, POLLIN, 0});
            if (data_listen_ >= 0) pf.push_back({data_listen_, POLLIN, 0});
            size_t nc = clients_.size(), nd = data_.size();
            bool dl = data_listen_ >= 0;
            if (poll(pf.data(), pf.size(), 200) <= 0) continue;
            size_t k = 2;
            std::vector<int> gone;
            for (size_t i = 0; i < nc; i++, k++) {
                if (!pf[k].revents) continue;
                uint8_t buf[65536];
                ssize_t n = recv(clients_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    note("detached sub " + std::to_string(clients_[i].sub) + " with " +
                         std::to_string(clients_[i].in.size()) + " bytes of a frame");
                    gone.push_back(int(i));
                    continue;
                }
                clients_[i].in.insert(clients_[i].in.end(), buf, buf + n);
                if (!frames(clients_[i])) gone.push_back(int(i));
            }
            std::vector<int> dgone;
            for (size_t i = 0; i < nd; i++, k++) {
                if (!pf[k].revents) continue;
                uint8_t buf[4096];
                ssize_t n = recv(data_[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    note("data channel closed");
                    dgone.push_back(int(i));
                    continue;
                }
                Bytes echo = {'e', 'c', 'h', 'o', ':'};
                echo.insert(echo.end(), buf, buf + n);
                (void)!send(data_[i], echo.data(), echo.size(), MSG_NOSIGNAL);
            }
            if (dl && data_listen_ >= 0 && pf[k].revents) {
                int fd = accept4(data_listen_, nullptr, nullptr, SOCK_CLOEXEC);
                close(data_listen_);
                data_listen_ = -1;
                if (fd >= 0) data_.push_back(fd), note("data channel accepted");
            }
            for (auto it = dgone.rbegin(); it != dgone.rend(); ++it) {
                close(data_[*it]);
                data_.erase(data_.begin() + *it);
            }
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                close(clients_[*it].fd);
                clients_.erase(clients_.begin() + *it);
            }
            if (pf[1].revents) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) clients_.push_back({fd, -1, {}});
            }
        }
    }

    // Handles the complete frames of a client; false when the connection is to close.
    bool frames(Client& c) {
        for (;;) {
            if (c.in.size() < 4) return true;
            uint16_t id = g16(c.in, 0), len = g16(c.in, 2);
            size_t keep = std::min<size_t>(len, 4112);
            if (c.in.size() < 4 + size_t(len)) return true;
            Bytes body(c.in.begin() + 4, c.in.begin() + 4 + long(keep));
            c.in.erase(c.in.begin(), c.in.begin() + 4 + len);
            if (len > 4112) note("truncated " + std::to_string(len - 4112) + " of " + std::to_string(len));
            uint16_t sub = body.size() >= 2 ? g16(body, 0) : 0xFFFF;
            Bytes p(body.size() >= 2 ? body.begin() + 2 : body.end(), body.end());
            if (c.sub < 0) {
                int r = 0;
                if (id != 0x1001)
                    r = 10;
                else if (sub > 22)
                    r = 8;
                else if (sub != 2 && sub != 14 && sub != 16)
                    r = 7;
                else if (sub != 16) {
                    for (auto& o : clients_)
                        if (&o != &c && o.sub == sub && alive(o.fd)) r = 9;
                }
                send_frame(c.fd, 0x1002, 1, u16(uint16_t(r)));
                if (r != 0) return false;
                c.sub = sub;
                note("registered " + std::to_string(sub));
                continue;
            }
            {
                std::lock_guard<std::mutex> l(mu);
                seen.push_back({id, len, sub, p.size()});
            }
            if (id == 0x1003) {
                // Only the caller's own subsystem may be unregistered.
                bool own = sub == c.sub && sub != 16;
                send_frame(c.fd, 0x1004, 1, u16(own ? 0 : 4));
                note(own ? "unregistered own" : "refused unregistration of " + std::to_string(sub));
                if (own) return false;
            } else if (id == 0x1102) {
                uint16_t tid;
                Bytes tb;
                if (!fwc::parse_tunnel(p, &tid, &tb)) {
                    note("bad tunnel message");
                    continue;
                }
                note("method " + std::to_string(tid) + " " + fwc::to_hex(tb));
                if (tid == 99) {
                    // A signal whose tunnel length lies.
                    Bytes t = {45, 0, 9, 0, 1};
                    send_frame(c.fd, 0x1103, 1, t);
                } else {
                    send_frame(c.fd, 0x1103, 1, fwc::tunnel_bytes(uint16_t(tid + 41), tb));
                }
            } else if (id == 0x1163 || id == 0x1164) {
                uint32_t w = p.size() >= 4 ? g32(p, 0) : 0;
                if (w == 0xFFFFFFFFu)
                    send_frame(c.fd, 0x11E9, 14, u32(1));
                else if (w != 0x22)
                    send_frame(c.fd, 0x11E8, 14, u32(w));
            } else if (id == 0x1165) {
                Bytes a = u32(p.size() >= 4 ? g32(p, 0) : 0);
                Bytes st = u32(p.size() == 23 ? 0 : 0xFFFFFFFF);
                a.insert(a.end(), st.begin(), st.end());
                send_frame(c.fd, 0x11EA, 14, a);
            } else if (id == 0x1166) {
                Bytes a(p.begin(), p.begin() + 4);
                Bytes r = {0x00};
                Bytes n = u16(1);
                a.insert(a.end(), n.begin(), n.end());
                a.insert(a.end(), r.begin(), r.end());
                send_frame(c.fd, 0x11EB, 14, a);
            } else if (id == 0x1005 && p.size() >= 2) {
                // Connect to the client's listener and greet it.
                std::string name = "qntr.bt.vmkif." + std::to_string(g16(p, 0));
                int fd = socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
                if (fd >= 0) {
                    (void)!send(fd, "hi", 2, MSG_NOSIGNAL);
                    data_.push_back(fd);
                    note("data channel connected");
                }
            } else if (id == 0x100B && p.size() >= 2) {
                std::string name = "qntr.bt.vmkif." + std::to_string(g16(p, 0));
                data_listen_ =
                    socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
                send_frame(c.fd, 0x100B, uint16_t(c.sub), u16(data_listen_ >= 0 ? 0 : 1));
            }
        }
    }

    int listen_ = -1;
    int data_listen_ = -1;
    int wake_[2];
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::vector<Client> clients_;
    std::vector<int> data_;
};

// ---- registration ----------------------------------------------------------------------------

TEST(FrameworkClient, RegistrationResultsTable) {
    FakeDaemon d;
    struct Case {
        std::vector<std::string> steps;
        const char* expect;
    } cases[] = {
        {{"connect a", "register a DTUN"}, "a: registered DTUN result 0"},
        {{"connect a", "register a 23 8", "closed a"}, "a: registered ? result 8"},
        {{"connect a", "register a SUB_AV 7", "closed a"}, "a: registered AV result 7"},
        {{"connect a", "register a DTUN", "connect b", "register b DTUN 9", "closed b", "open a"},
         "b: registered DTUN result 9"},
        {{"connect a", "send a 0x1005 DTUN", "expect a 0x1002 0a00", "closed a"}, "payload=0a00"},
    };
    for (auto& c : cases) {
        ClientRun r = client(c.steps);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(has(r.out, c.expect)) << r.out;
        EXPECT_TRUE(has(r.out, "PASS")) << r.out;
    }
}

TEST(FrameworkClient, AWrongResultFailsTheScript) {
    FakeDaemon d;
    ClientRun r = client({"connect a", "register a AV", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "FAIL argument 4: register a AV: result 7, expected 0")) << r.out;
    EXPECT_FALSE(has(r.out, "never"));
    r = client({"connect a", "bogus a"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown step bogus")) << r.out;
}

TEST(FrameworkClient, NoDaemonIsAClearFailure) {
    ClientRun r = client({"connect a"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "cannot connect to qntr.bt.vmkif.9000")) << r.out;
}

TEST(FrameworkClient, UnregisterOwnAndAnotherClientsSubsystem) {
    FakeDaemon d;
    ClientRun r = client({"connect a", "register a DTUN", "connect b", "register b TEST",
                          "unregister b DTUN 4", "open a", "unregister a DTUN", "closed a"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.has_note("refused unregistration of 2"));
    EXPECT_TRUE(d.has_note("unregistered own"));
}

// ---- tunnel ----------------------------------------------------------------------------------

TEST(FrameworkClient, MethodCallsAndSignals) {
    FakeDaemon d;
    ClientRun r = client({"connect dm", "register dm DTUN", "method dm 2 0a19", "signal dm 43 0a19",
                          "method dm 1", "signal dm 42 *"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.has_note("method 2 0a19"));
    EXPECT_TRUE(has(r.out, "tunnel id=43 len=2 body=0a19")) << r.out;
    // A signal whose tunnel length disagrees with its frame is reported, not accepted.
    r = client({"connect dm", "register dm DTUN", "method dm 99", "signal dm 45"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "malformed tunnel signal")) << r.out;
    // Waiting for a signal that never comes ends at the time-out.
    r = client({"connect dm", "register dm DTUN", "signal dm 44 * 300"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no signal 44")) << r.out;
}

// ---- misbehaviour ----------------------------------------------------------------------------

TEST(FrameworkClient, BytewiseOverlongMidframeAndFlood) {
    FakeDaemon d;
    ClientRun r = client({"connect t", "register t TEST", "bytewise t 1 0x1163 TEST 01000000",
                          "expect t 0x11E8 01000000", "tst-set t 0x22 none", "fill t 0x1166 TEST 4113 0x41",
                          "send t 0x1163 TEST 05000000", "expect t 0x11E8 05000000"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.has_note("truncated 1 of 4113"));
    ASSERT_GE(d.count(0x1163), 2u);
    {
        std::lock_guard<std::mutex> l(d.mu);
        EXPECT_EQ(d.seen[0].len, 6);
        EXPECT_EQ(d.seen[0].payload, 4u);
    }
    r = client({"connect m", "register m DTUN", "midframe m 5 0x1102 DTUN 01000000"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.wait_note("detached sub 2 with 5 bytes of a frame"));
    r = client({"connect f", "register f TEST", "flood f 2000 0x1163 TEST 07000000", "drain f 500"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "flooded 2000 frames (20000 bytes)")) << r.out;
    e2e::wait_until([&] { return d.count(0x1163) >= 2003; }, 10s);
    EXPECT_EQ(d.count(0x1163), 2u + 1u + 2000u);
    // An announced length larger than what follows leaves the daemon waiting.
    r = client({"connect o", "register o TEST", "overlong o 0x1163 TEST 100 01000000", "quiet o 300"});
    EXPECT_EQ(r.code, 0) << r.out;
}

// ---- test mode -------------------------------------------------------------------------------

TEST(FrameworkClient, TestModeRequests) {
    FakeDaemon d;
    std::string req =
        "31000000"
        "00"
        "112233445566"
        "0000"
        "05"
        "00"
        "01"
        "02"
        "03"
        "09"
        "04"
        "05"
        "0600";
    ClientRun r = client({"connect t", "register t TEST", "tst-set t 1 1", "tst-set t 0xFFFFFFFF 1",
                          "tst-get t 0xFFFF0405 0xFFFF0405", "tst-txrx t " + req + " 0x31 0",
                          "tst-cmd t 0x01000C3F 0a14 00"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "tst-set 0xFFFFFFFF -> 0x11E9 0x00000001")) << r.out;
    EXPECT_TRUE(has(r.out, "tst-txrx -> mode 0x31 status 0x0")) << r.out;
    EXPECT_TRUE(has(r.out, "tst-cmd 0x01000C3F -> 0x01000C3F 00")) << r.out;
    r = client({"connect t", "register t TEST", "tst-set t 1 0"});
    EXPECT_EQ(r.code, 1);
    r = client({"connect t", "register t TEST", "tst-txrx t 00"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "a test request is 23 bytes")) << r.out;
}

// ---- data channels ---------------------------------------------------------------------------

TEST(FrameworkClient, DataChannelsBothWays) {
    FakeDaemon d;
    // The daemon listens (0x100B with the port here) and the client connects.
    ClientRun r = client({"connect c", "register c BTS", "send c 0x100B BTS 5323", "expect c 0x100B 0000",
                          "data-connect d 9043", "data-send-text d ping", "data-expect-text d echo:ping",
                          "data-close d"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.wait_note("data channel accepted"));
    EXPECT_TRUE(d.wait_note("data channel closed"));
    // The client listens and the daemon connects (0x1005 with the port here).
    r = client({"connect c", "register c BTS", "data-listen d 9049", "send c 0x1005 BTS 5923",
                "data-accept d", "data-expect d 6869", "data-send d 0102", "data-expect d 6563686f3a0102"});
    EXPECT_EQ(r.code, 0) << r.out;
    r = client({"data-connect d 9099"});
    EXPECT_EQ(r.code, 1);
}

TEST(FrameworkClient, ScriptFile) {
    FakeDaemon d;
    e2e::TempRoot root;
    root.write_file("/s.txt",
                    "# a comment\nconnect a   # trailing\n\nregister a DTUN\nmethod a 3\nsignal a 44\n");
    ClientRun r = client({}, {"-f", root.file("/s.txt")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "PASS 4 steps")) << r.out;
    r = client({});
    EXPECT_EQ(r.code, 2);
}

// ---- device manager --------------------------------------------------------------------------
// The fake daemon answers method M with signal M + 41 carrying the method's payload, so a
// method call of the raw step makes the daemon send any signal body a test writes.

const std::string kA = "001a7dda7113", kB = "001a7dda7114";

std::string body45(const std::string& addr) {
    std::string b = addr +
                    "c4ff"
                    "0c025a00"
                    "01"
                    "0609"
                    "50686f6e65";
    b.resize(253 * 2, '0');
    return b;
}

TEST(FrameworkClientDm, CallsReachTheDaemonAsLaidOut) {
    FakeDaemon d;
    ClientRun r =
        client({"connect dm", "register dm DTUN", "dm-bond dm 00:1A:7D:DA:71:13 0x5A0204",
                "dm-mode dm limited", "dm-name dm My Phone", "dm-cancel-discovery dm", "signal dm 44"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d.has_note("method 7 " + kA + "000402")) << r.out;
    EXPECT_TRUE(d.has_note("method 12 03"));
    EXPECT_TRUE(d.has_note("method 13 4d792050686f6e6500"));
    EXPECT_TRUE(has(r.out, "dm: call 7 CREATE_BONDING payload=" + kA + "000402")) << r.out;
    // A bad argument fails the step before anything is sent.
    r = client({"connect dm", "register dm DTUN", "dm-bond dm 00:1A", "echo never"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "FAIL argument 5: dm-bond dm 00:1A: bad address")) << r.out;
}

TEST(FrameworkClientDm, WaitTakesTheMatchingSignalAndTimesOut) {
    FakeDaemon d;
    ClientRun r =
        client({"connect dm", "register dm DTUN", "method dm 4 " + body45(kA), "method dm 4 " + body45(kB),
                "dm-wait dm DEVICE_FOUND addr=00:1A:7D:DA:71:14 name=phone",
                "dm-wait dm 45 addr=00:1a:7d:da:71:13 cod=5898764", "dm-no-signal dm DEVICE_FOUND 200"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "dm:   sig DEVICE_FOUND(45) addr=00:1A:7D:DA:71:14 rssi=-60 cod=0x5A020C eir_present=1 "
                    "name=\"Phone\" eir=060950686f6e65"))
        << r.out;
    // The second device came first but stayed queued for the second wait.
    EXPECT_LT(r.out.find("addr=00:1A:7D:DA:71:14"), r.out.find("addr=00:1A:7D:DA:71:13")) << r.out;

    auto t0 = std::chrono::steady_clock::now();
    r = client({"connect dm", "register dm DTUN", "method dm 4 " + body45(kA),
                "dm-wait dm DEVICE_FOUND addr=00:1A:7D:DA:71:14 timeout=400"});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no signal DEVICE_FOUND")) << r.out;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2500ms);
    // The one that did not match is reported unread.
    EXPECT_TRUE(has(r.out, "dm: unread dm: rx 0x1103")) << r.out;

    r = client(
        {"connect dm", "register dm DTUN", "method dm 4 " + body45(kA), "dm-no-signal dm DEVICE_FOUND 2000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "the signal arrived")) << r.out;
    r = client({"connect dm", "register dm DTUN", "dm-wait dm NO_SUCH"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "unknown signal NO_SUCH")) << r.out;
}

TEST(FrameworkClientDm, AutomaticAnswers) {
    std::string cfm = kA +
                      "0c025a00"
                      "40e20100"
                      "0000"
                      "0000";
    std::string pin = kA + "0c025a00";
    std::string authz = kA + std::string(248 * 2, '0') +
                        "14"
                        "0c025a00";
    // 12 + 41 = 53 confirmation, 8 + 41 = 49 PIN, 9 + 41 = 50 authorisation.
    auto d = std::make_unique<FakeDaemon>();
    ClientRun r = client({"connect dm", "register dm DTUN", "dm-auto dm confirm accept",
                          "dm-auto dm pin 1234", "dm-auto dm authorize once", "method dm 12 " + cfm,
                          "method dm 8 " + pin, "method dm 9 " + authz, "dm-wait dm SSP_CFM_REQ value=123456",
                          "dm-wait dm PIN_REQ", "dm-wait dm AUTHORIZE_REQ service=20"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d->wait_note("method 16 " + kA + "01")) << r.out;
    EXPECT_TRUE(d->wait_note("method 9 " + kA + "0431323334")) << r.out;
    EXPECT_TRUE(d->wait_note("method 11 " + kA + "1401")) << r.out;
    d.reset();
    EXPECT_TRUE(has(r.out, "dm: auto dm-confirm 00:1A:7D:DA:71:13 accept")) << r.out;

    // Refusals, and "never": the frames of one connection are handled in order, so once the
    // echo of the marker call is back, an answer sent before it would have been seen.
    FakeDaemon d2;
    r = client({"connect dm", "register dm DTUN", "dm-auto dm confirm never", "dm-auto dm pin refuse",
                "method dm 12 " + cfm, "method dm 8 " + pin, "dm-wait dm SSP_CFM_REQ", "dm-wait dm PIN_REQ",
                "method dm 3", "signal dm 44"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(d2.has_note("method 10 " + kA)) << r.out;
    EXPECT_FALSE(d2.has_note("method 16")) << r.out;
    r = client({"connect dm", "register dm DTUN", "dm-auto dm confirm maybe"});
    EXPECT_EQ(r.code, 1);
}

TEST(FrameworkClientDm, BluetoothOnAndOff) {
    e2e::TempRoot root;
    auto prop = [](const char* k) {
        char v[PROPERTY_VALUE_MAX];
        property_get(k, v, "");
        return std::string(v);
    };
    // A stand-in whose argv[0] is vmkd; SIGUSR2 ends it, which is what shows the signal came.
    e2e::Process fake(root, {"/bin/bash", "-c", "exec -a vmkd sleep 60"}, {{"PLATFORM_ROOT", proc_root()}});
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::ifstream f("/proc/" + std::to_string(fake.pid()) + "/cmdline");
            std::string a;
            return std::getline(f, a, '\0') && a == "vmkd";
        },
        5000ms));
    property_set("service.qntr.bt.vmkd_pid", std::to_string(fake.pid()).c_str());
    ClientRun r = client({"bt-enable"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(prop("service.qntr.bt.activation"), "1");
    int code = -1;
    EXPECT_TRUE(fake.wait_exit(5000ms, &code));
    EXPECT_EQ(code, 128 + SIGUSR2);

    // Not a vmkd: refused, and the process lives on.
    e2e::Process other(root, {"/bin/sleep", "60"});
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::ifstream f("/proc/" + std::to_string(other.pid()) + "/cmdline");
            std::string a;
            return std::getline(f, a, '\0') && a == "/bin/sleep";
        },
        5000ms));
    r = client({"bt-disable " + std::to_string(other.pid())});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "is sleep, not vmkd")) << r.out;
    EXPECT_TRUE(other.running());
    EXPECT_EQ(prop("service.qntr.bt.activation"), "0");
    property_set("service.qntr.bt.vmkd_pid", "0");
    r = client({"bt-enable"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no daemon pid")) << r.out;
    r = client({"bt-disable none"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(prop("service.qntr.bt.activation"), "0");
}

// ---- frame reader ----------------------------------------------------------------------------

TEST(FrameworkClientReader, ChunksJunkLengthsAndTunnel) {
    Bytes stream;
    std::vector<Bytes> frames;
    for (int i = 0; i < 50; i++) {
        Bytes p(size_t(i * 7 % 40), uint8_t(i));
        Bytes f = fwc::frame_bytes(uint16_t(0x1100 + i), uint16_t(i % 23), p);
        frames.push_back(p);
        stream.insert(stream.end(), f.begin(), f.end());
        if (i % 10 == 3) {
            Bytes bad = {0x01, 0x10, 0x01, 0x00, 0xAA};  // len 1: cannot hold its sub
            stream.insert(stream.end(), bad.begin(), bad.end());
        }
    }
    std::mt19937 rng(7);
    fwc::FrameReader r;
    size_t i = 0;
    std::vector<fwc::Frame> got;
    while (i < stream.size()) {
        size_t n = std::min<size_t>(stream.size() - i, 1 + rng() % 13);
        r.feed(stream.data() + i, n);
        i += n;
        fwc::Frame f;
        while (r.next(&f)) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 50u);
    for (int k = 0; k < 50; k++) {
        EXPECT_EQ(got[size_t(k)].id, 0x1100 + k);
        EXPECT_EQ(got[size_t(k)].sub, k % 23);
        EXPECT_EQ(got[size_t(k)].payload, frames[size_t(k)]);
    }
    EXPECT_EQ(r.bad(), 5u);
    EXPECT_FALSE(r.mid_frame());

    uint16_t id;
    Bytes body;
    EXPECT_TRUE(fwc::parse_tunnel(fwc::tunnel_bytes(45, {1, 2, 3}), &id, &body));
    EXPECT_EQ(id, 45);
    EXPECT_EQ(body, (Bytes{1, 2, 3}));
    EXPECT_FALSE(fwc::parse_tunnel({45, 0, 4, 0, 1, 2, 3}, &id, &body));
    EXPECT_FALSE(fwc::parse_tunnel({45, 0}, &id, &body));
    EXPECT_EQ(fwc::sub_by_name("SUB_TEST"), 14);
    EXPECT_EQ(fwc::sub_by_name("dtun"), 2);
    EXPECT_EQ(fwc::sub_by_name("NOPE"), -1);
}

}  // namespace
