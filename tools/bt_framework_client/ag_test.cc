// The framework client's audio gateway and SCO steps: their byte layouts, their argument
// checks, and a run against a small fake gateway that lives in this test only (it answers
// connects, indicates an incoming connection, opens and accepts data channels and notes
// every frame and every data byte it got).
#include <gtest/gtest.h>
#include <platform/platform.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ag.h"
#include "client_test_util.h"
#include "e2e.h"
#include "fwc.h"

using namespace std::chrono_literals;
using fwc::Bytes;

namespace {

std::string hex(const Bytes& b) {
    return fwc::to_hex(b);
}

TEST(AgSteps, PlanLayouts) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        uint16_t id, sub;
        const char* payload;  // "" when nothing is sent
        uint16_t wait_id;
        const char* wait_payload;
        uint16_t port;
    } cases[] = {
        {"ag-listen", {"30"}, 0x100B, 3, "0000000000001e00", 0, "-", 0},
        {"ag-connect", {"00:11:22:33:44:55", "30"}, 0x1005, 3, "5544332211001e00", 0x1006, "00000000", 0},
        {"ag-connect", {"00:11:22:33:44:55", "8", "3"}, 0x1005, 3, "5544332211000800", 0x1006, "03000000", 0},
        {"ag-connect",
         {"00:11:22:33:44:55", "30", "d"},
         0x1005,
         3,
         "5544332211001e00",
         0x1006,
         "00000000",
         9037},
        {"ag-ack", {"00:11:22:33:44:55", "8", "d"}, 0x1012, 3, "0011223344550800", 0, "-", 9015},
        {"ag-slc", {"00:11:22:33:44:55"}, 0x1014, 3, "554433221100", 0, "-", 0},
        {"ag-disconnect",
         {"00:11:22:33:44:55"},
         0x1008,
         3,
         "0000554433221100",
         0x1009,
         "ffff000000000000",
         0},
        {"ag-wait-disconnect", {}, 0, 3, "", 0x100A, "ffff000000000000", 0},
        {"sco-listen", {}, 0x100B, 7, "0000000000000000", 0, "-", 0},
        {"sco-connect", {"00:11:22:33:44:55"}, 0x1005, 7, "5544332211001e00", 0x1006, "-", 0},
        {"sco-connect", {"00:11:22:33:44:55", "9"}, 0x1005, 7, "5544332211000900", 0x1006, "-", 0},
        {"sco-disconnect", {}, 0x1008, 7, "-", 0x100A, "-", 0},
        {"sco-wait-up", {"timeout=20"}, 0, 7, "", 0x1006, "-", 0},
        {"sco-wait-down", {}, 0, 7, "", 0x100A, "-", 0},
    };
    for (auto& c : cases) {
        fwc::ag::Plan p;
        std::string err;
        ASSERT_TRUE(fwc::ag::plan(c.step, c.args, &p, &err)) << c.step << ": " << err;
        EXPECT_TRUE(fwc::ag::is_step(c.step));
        EXPECT_EQ(p.send, *c.payload != 0) << c.step;
        if (p.send) {
            EXPECT_EQ(p.id, c.id) << c.step;
            EXPECT_EQ(hex(p.payload), c.payload) << c.step;
        }
        EXPECT_EQ(p.sub, c.sub) << c.step;
        EXPECT_EQ(p.wait_id, c.wait_id) << c.step;
        if (p.wait_id) {
            EXPECT_EQ(hex(p.wait_payload), c.wait_payload) << c.step;
        }
        EXPECT_EQ(p.data_port, c.port) << c.step;
    }
    // ag-accept waits for the indication of that address and channel, then acknowledges it.
    fwc::ag::Plan p;
    std::string err;
    ASSERT_TRUE(fwc::ag::plan("ag-accept", {"00:11:22:33:44:55", "30", "d", "timeout=700"}, &p, &err)) << err;
    EXPECT_TRUE(p.wait_ind);
    EXPECT_EQ(p.ind_id, 0x1007);
    EXPECT_EQ(hex(p.ind_payload), "0011223344551e00");
    EXPECT_EQ(p.id, 0x1012);
    EXPECT_EQ(p.data, fwc::ag::Plan::Data::kListenAccept);
    EXPECT_EQ(p.timeout_ms, 700u);
}

TEST(AgSteps, BadArgumentsAreRefused) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {"ag-listen", {}, "usage: ag-listen"},
        {"ag-listen", {"70000"}, "bad channel 70000"},
        {"ag-connect", {"00:11:22:33:44", "30"}, "bad address"},
        {"ag-connect", {"00:11:22:33:44:55", "30", "3", "d"}, "a refused connection has no data channel"},
        {"ag-connect", {"00:11:22:33:44:55", "30", "0", "d", "e"}, "usage: ag-connect"},
        {"ag-accept", {"00:11:22:33:44:55", "30"}, "usage: ag-ack|ag-accept"},
        {"ag-ack", {"00:11:22:33:44:55", "30", "7"}, "a data channel name is not a number"},
        {"ag-slc", {"zz"}, "bad address zz"},
        {"sco-disconnect", {"x"}, "usage: sco-disconnect"},
        {"sco-wait-up", {"timeout=x"}, "bad timeout=x"},
    };
    for (auto& c : cases) {
        fwc::ag::Plan p;
        std::string err;
        EXPECT_FALSE(fwc::ag::plan(c.step, c.args, &p, &err)) << c.step;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.step << ": " << err;
    }
    EXPECT_FALSE(fwc::ag::is_step("ag-bogus"));
}

TEST(AgSteps, Unescape) {
    Bytes b;
    std::string err;
    ASSERT_TRUE(fwc::ag::unescape("AT+BRSF=30\\r", &b, &err));
    EXPECT_EQ(std::string(b.begin(), b.end()), "AT+BRSF=30\r");
    ASSERT_TRUE(fwc::ag::unescape("\\r\\nOK\\r\\n\\x00\\\\", &b, &err));
    EXPECT_EQ(hex(b), "0d0a4f4b0d0a005c");
    for (const char* bad : {"\\", "\\q", "\\x4", "\\xg0"}) {
        EXPECT_FALSE(fwc::ag::unescape(bad, &b, &err)) << bad;
    }
}

// ---- against a fake gateway -------------------------------------------------------------------

using fwc_test::g16;
using fwc_test::has;
using fwc_test::proc_root;

std::string port(unsigned p) {
    return "qntr.bt.vmkif." + std::to_string(p);
}

// Registration of AG (3) and SCO (7); then: a listen request on channel 30 is followed by an
// incoming connection of 00:11:22:00:00:0B; its acknowledgement makes the fake connect to
// the client's data port and send an AT command. A connect request is refused (3) for
// 00:11:22:00:00:0C, else the fake listens on the data port and answers 0. SCO connects
// and disconnects are answered; data bytes are noted.
class FakeGateway {
  public:
    FakeGateway() {
        proc_root();
        listen_ = socket_local_server(port(9000).c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
        EXPECT_GE(listen_, 0);
        th_ = std::thread([this] { loop(); });
    }
    ~FakeGateway() {
        stop_ = true;
        th_.join();
        for (auto& c : clients_) close(c.fd);
        for (int d : data_) close(d);
        if (data_listen_ >= 0) close(data_listen_);
        close(listen_);
    }
    bool has(const std::string& s) {
        std::lock_guard<std::mutex> l(mu_);
        for (auto& n : notes_)
            if (n == s) return true;
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> l(mu_);
        std::string s;
        for (auto& n : notes_) s += n + "\n";
        return s;
    }

  private:
    struct Client {
        int fd;
        int sub = -1;
        Bytes in;
    };
    void note(const std::string& s) {
        std::lock_guard<std::mutex> l(mu_);
        notes_.push_back(s);
    }
    static void send_frame(int fd, uint16_t id, uint16_t sub, const Bytes& p) {
        Bytes b = fwc::frame_bytes(id, sub, p);
        (void)!send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    }

    void loop() {
        while (!stop_) {
            std::vector<pollfd> pf = {{listen_, POLLIN, 0}};
            for (auto& c : clients_) pf.push_back({c.fd, POLLIN, 0});
            for (int d : data_) pf.push_back({d, POLLIN, 0});
            if (data_listen_ >= 0) pf.push_back({data_listen_, POLLIN, 0});
            size_t nc = clients_.size(), nd = data_.size();
            bool dl = data_listen_ >= 0;
            if (poll(pf.data(), pf.size(), 50) <= 0) continue;
            std::vector<size_t> gone, dgone;
            size_t k = 1;
            for (size_t i = 0; i < nc; i++, k++) {
                if (!pf[k].revents) continue;
                uint8_t buf[8192];
                ssize_t n = recv(clients_[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    gone.push_back(i);
                    continue;
                }
                clients_[i].in.insert(clients_[i].in.end(), buf, buf + n);
                frames(clients_[i]);
            }
            for (size_t i = 0; i < nd; i++, k++) {
                if (!pf[k].revents) continue;
                uint8_t buf[4096];
                ssize_t n = recv(data_[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    note("data " + std::string(reinterpret_cast<char*>(buf), size_t(n)));
                else
                    dgone.push_back(i);
            }
            if (dl && data_listen_ >= 0 && pf[k].revents) {
                int fd = accept4(data_listen_, nullptr, nullptr, SOCK_CLOEXEC);
                close(data_listen_);
                data_listen_ = -1;
                if (fd >= 0) data_.push_back(fd), note("data channel accepted");
            }
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                close(clients_[*it].fd);
                clients_.erase(clients_.begin() + long(*it));
            }
            for (auto it = dgone.rbegin(); it != dgone.rend(); ++it) {
                close(data_[*it]);
                data_.erase(data_.begin() + long(*it));
            }
            if (pf[0].revents) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) clients_.push_back({fd, -1, {}});
            }
        }
    }

    void frames(Client& c) {
        while (c.in.size() >= 4 && c.in.size() >= 4 + size_t(g16(c.in, 2))) {
            uint16_t id = g16(c.in, 0), len = g16(c.in, 2);
            Bytes body(c.in.begin() + 4, c.in.begin() + 4 + len);
            c.in.erase(c.in.begin(), c.in.begin() + 4 + len);
            if (body.size() < 2) continue;
            uint16_t sub = g16(body, 0);
            Bytes p(body.begin() + 2, body.end());
            if (c.sub < 0) {
                bool ok = id == 0x1001 && (sub == 3 || sub == 7);
                send_frame(c.fd, 0x1002, 1, {uint8_t(ok ? 0 : 7), 0});
                if (ok) c.sub = sub;
                continue;
            }
            char head[32];
            snprintf(head, sizeof head, "%s 0x%04X ", sub == 7 ? "sco" : "ag", id);
            note(head + hex(p));
            if (c.sub == 3 && id == 0x100B && p.size() == 8 && g16(p, 6) == 30) {
                send_frame(c.fd, 0x1007, 3, {0x00, 0x11, 0x22, 0x00, 0x00, 0x0B, 30, 0});
            } else if (c.sub == 3 && id == 0x1012 && p.size() == 8) {
                int fd = socket_local_client(port(9007 + g16(p, 6)).c_str(),
                                             ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
                if (fd >= 0) {
                    (void)!send(fd, "AT+BRSF=30\r", 11, MSG_NOSIGNAL);
                    data_.push_back(fd);
                    note("data channel connected");
                }
            } else if (c.sub == 3 && id == 0x1005 && p.size() == 8) {
                bool refuse = p[0] == 0x0C;
                if (!refuse)
                    data_listen_ = socket_local_server(port(9007 + g16(p, 6)).c_str(),
                                                       ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
                send_frame(c.fd, 0x1006, 3, {uint8_t(refuse ? 3 : 0), 0, 0, 0});
            } else if (c.sub == 3 && id == 0x1008) {
                send_frame(c.fd, 0x1009, 3, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
            } else if (c.sub == 7 && id == 0x1005) {
                send_frame(c.fd, 0x1006, 7, {});
            } else if (c.sub == 7 && id == 0x1008) {
                send_frame(c.fd, 0x100A, 7, {});
            }
        }
    }

    std::mutex mu_;
    std::vector<std::string> notes_;
    int listen_ = -1;
    int data_listen_ = -1;
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::vector<Client> clients_;
    std::vector<int> data_;
};

using ClientResult = fwc_test::ClientRun;
using fwc_test::client;

TEST(AgSteps, IncomingConnectionPassThroughSlcAndSco) {
    FakeGateway g;
    ClientResult r = client({"connect ag", "register ag AG", "connect sco", "register sco SCO",
                             "ag-listen ag 30", "ag-listen ag 8", "ag-accept ag 00:11:22:00:00:0B 30 d",
                             "ag-expect d AT+BRSF=30\\r", "ag-send d \\r\\n+BRSF: 9\\r\\n",
                             "ag-slc ag 00:11:22:00:00:0B", "sco-connect sco 00:11:22:00:00:0B",
                             "sco-disconnect sco", "ag-disconnect ag 00:11:22:00:00:0B"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "ag: ag CONNECT_IND addr=00:11:22:00:00:0B channel=30")) << r.out;
    EXPECT_TRUE(has(r.out, "d: accepted the daemon's data channel")) << r.out;
    EXPECT_TRUE(has(r.out, "sco: sco CONNECT_RSP")) << r.out;
    EXPECT_TRUE(has(r.out, "sco: sco DISCONNECT_IND")) << r.out;
    EXPECT_TRUE(has(r.out, "ag: ag DISCONNECT_RSP channel=0xFFFF")) << r.out;
    for (const char* n : {"ag 0x100B 0000000000001e00", "ag 0x100B 0000000000000800",
                          "ag 0x1012 00112200000b1e00", "data \r\n+BRSF: 9\r\n", "ag 0x1014 0b0000221100",
                          "sco 0x1005 0b00002211001e00", "sco 0x1008 -", "ag 0x1008 00000b0000221100"}) {
        std::string want = n;
        EXPECT_TRUE(e2e::wait_until([&] { return g.has(want); }, 2000ms)) << want << "\n" << g.all();
    }
}

TEST(AgSteps, OutgoingConnectDataChannelAndRefusal) {
    FakeGateway g;
    ClientResult r = client({"connect ag", "register ag AG", "ag-connect ag 00:11:22:00:00:0B 30 d",
                             "ag-send d AT\\r", "ag-connect ag 00:11:22:00:00:0C 8 3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "ag: ag CONNECT_RSP status=0")) << r.out;
    EXPECT_TRUE(has(r.out, "ag: ag CONNECT_RSP status=3")) << r.out;
    EXPECT_TRUE(has(r.out, "d: connected to qntr.bt.vmkif.9037")) << r.out;
    EXPECT_TRUE(e2e::wait_until([&] { return g.has("data AT\r"); }, 2000ms)) << g.all();
    EXPECT_TRUE(g.has("ag 0x1005 0b00002211001e00")) << g.all();

    // A status other than the one asked for fails the step, as does an answer that never comes.
    r = client({"connect ag", "register ag AG", "ag-connect ag 00:11:22:00:00:0C 8"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "CONNECT_RSP 03000000, expected 00000000")) << r.out;
    r = client({"connect ag", "register ag AG", "ag-wait-disconnect ag timeout=200"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "no DISCONNECT_IND")) << r.out;
    r = client({"connect ag", "register ag AG", "ag-listen ag 30", "ag-accept ag 00:11:22:00:00:0A 30 d"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.out, "CONNECT_IND 00112200000b1e00, expected 00112200000a1e00")) << r.out;
}

}  // namespace
