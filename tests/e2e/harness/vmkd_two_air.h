// Two vmkd daemons on one emulator air, each in its own root with its own virtual
// controller, driven through their test entries (sanitized builds) or, built with
// VMKD_NO_TEST_ENTRY, as shipped: the fixture starts the emulator and both daemons, reads the
// emulator's record, and checks the captures in tshark.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace vmkd_air {

using namespace std::chrono_literals;

inline constexpr double kScale = 10.0;
inline const char* const kA = "00:11:22:00:00:0a";
inline const char* const kB = "00:11:22:00:00:0b";
inline const char* const kC = "00:11:22:00:00:0c";

inline std::string sh(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    pclose(f);
    return out;
}

using e2e::wait_until;

struct Daemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> proc;
    void send(const std::string& line) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = root.file("/vmkd-test.sock");
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(0, connect(s, (sockaddr*)&a, sizeof a));
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(s, l.data(), l.size()));
        close(s);
    }
    size_t lines(const std::string& text) const { return root.log_lines_with(text).size(); }
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit = 30s) {
        return wait_until([&] { return lines(text) >= n; }, limit);
    }
    std::string last(const std::string& text) const {
        auto l = root.log_lines_with(text);
        return l.empty() ? "" : l.back();
    }
    // the hex after "sha256 " in a line
    static std::string sha_of(const std::string& line) {
        auto at = line.find("sha256 ");
        return at == std::string::npos ? "" : line.substr(at + 7, 64);
    }
    // waits until the channel (of the test entry's "l2c" or "amp" channels) has received n
    // bytes and returns their digest
    std::string received(const std::string& cid, unsigned n, std::chrono::milliseconds limit = 120s,
                         const std::string& layer = "l2c") {
        std::string want = "bytes " + std::to_string(n) + " sha256";
        std::string got, rcvd = "vmkd-test: " + layer + " rcvd cid " + cid;
        wait_until(
            [&] {
                size_t before = lines(rcvd);
                send(layer + "-sha " + cid);
                if (!wait_lines(rcvd, before + 1, 2s)) return false;
                got = last(rcvd);
                return got.find(want) != std::string::npos;
            },
            limit);
        return got.find(want) != std::string::npos ? sha_of(got) : "";
    }
};

// The framework client's steps (bt_framework_client) that answer a hands-free unit's service
// level connection set-up on the data channel "at", the standard indicators among them, and
// then tell the daemon the connection to `unit` is up.
inline std::vector<std::string> hands_free_slc_answers(const std::string& unit) {
    const std::string cind =
        "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-1)),(\"signal\",(0-5)),(\"roam\",(0,1)),"
        "(\"battchg\",(0-5)),(\"callheld\",(0-2))";
    return {"ag-expect at AT+BRSF=30\\r",
            "ag-send at \\r\\n+BRSF: 871\\r\\n\\r\\nOK\\r\\n",
            "ag-expect at AT+CIND=?\\r",
            "ag-send at \\r\\n+CIND: " + cind + "\\r\\n\\r\\nOK\\r\\n",
            "ag-expect at AT+CIND?\\r",
            "ag-send at \\r\\n+CIND: 0,0,1,4,0,3,0\\r\\n\\r\\nOK\\r\\n",
            "ag-expect at AT+CMER=3,0,0,1\\r",
            "ag-send at \\r\\nOK\\r\\n",
            "ag-expect at AT+CHLD=?\\r",
            "ag-send at \\r\\n+CHLD: (0,1,2,3)\\r\\n\\r\\nOK\\r\\n",
            "ag-slc ag " + unit};
}

// The loopback TCP port a daemon's OBEX relay took (the relay command given port 0), from its
// "listening" line; 0 without one.
inline int relay_port(const Daemon& d) {
    const std::string l = d.last("vmkd-test: obx relay listening tcp");
    const size_t at = l.find("tcp ");
    return at == std::string::npos ? 0 : atoi(l.c_str() + at + 4);
}

// tools/obex_peer's imaging responder (obex_peer is the path of obex_peer.py) on the folder
// root, reached through A's relay server channel 8 and an imaging responder's record on A
inline ::testing::AssertionResult imaging_peer_behind(Daemon& a, const std::string& obex_peer,
                                                      const std::string& root,
                                                      const std::vector<std::string>& extra,
                                                      std::unique_ptr<e2e::Process>* p_peer) {
    if (mkdir(root.c_str(), 0700) != 0) return ::testing::AssertionFailure() << "mkdir " << root;
    std::vector<std::string> argv = {"/usr/bin/python3", obex_peer, "server", "--profile", "imaging",
                                     "--root",           root,      "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    *p_peer = std::make_unique<e2e::Process>(a.root, argv,
                                             std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}});
    e2e::Process& peer = **p_peer;
    if (!e2e::wait_until([&] { return peer.output().find("listening on") != std::string::npos; },
                         std::chrono::seconds(10)))
        return ::testing::AssertionFailure() << peer.output();
    std::string l = peer.output();
    int port = atoi(l.substr(l.find("listening on") + 12).c_str());
    if (port <= 0) return ::testing::AssertionFailure() << l;
    a.send("obx-relay-srv 8 " + std::to_string(port));
    if (!a.wait_lines("vmkd-test: obx relay server scn 8", 1))
        return ::testing::AssertionFailure() << a.proc->output();
    a.send("pr-bip-record 8");
    if (!a.wait_lines("vmkd-test: pr bip record", 1) ||
        a.last("vmkd-test: pr bip record").find("status GOEP_SUCCESS") == std::string::npos)
        return ::testing::AssertionFailure() << a.last("pr bip record");
    return ::testing::AssertionSuccess();
}

// obex_test -i in server mode inside a private network namespace, where it listens on TCP
// 650, joined to a free loopback port outside (port) for a relay server to reach; it writes
// what it receives into work. Both process groups end with the helper, whatever happens.
struct ObexTestServer {
    std::string work;
    std::string port;
    std::unique_ptr<e2e::Process> ns, out;
    ~ObexTestServer() {
        for (auto* p : {ns.get(), out.get()})
            if (p) kill(-p->pid(), SIGKILL);
    }
    ::testing::AssertionResult start(const e2e::TempRoot& root, const std::string& folder) {
        work = folder;
        if (mkdir(work.c_str(), 0700) != 0) return ::testing::AssertionFailure() << "mkdir " << work;
        const std::string sock = work + "/650.sock";
        // inside: obex_test in server mode ("s" on its input), and once port 650 listens, a
        // socat from a Unix socket to it; both bounded
        const std::string inside =
            "ip link set lo up; cd '" + work +
            "' && { (echo s; sleep 60) | timeout 60 stdbuf -oL obex_test -i & } ; "
            "for i in $(seq 100); do ss -ltn | grep -q ':650 ' && break; sleep 0.1; done; "
            "exec timeout 60 socat UNIX-LISTEN:'" +
            sock + "' TCP:127.0.0.1:650";
        ns = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{"/usr/bin/unshare", "-Urn", "/bin/sh", "-c", inside});
        out = std::make_unique<e2e::Process>(
            root, std::vector<std::string>{"/usr/bin/timeout", "60", "/usr/bin/socat", "-d", "-d",
                                           "TCP-LISTEN:0,bind=127.0.0.1", "UNIX-CONNECT:" + sock});
        if (!wait_until(
                [&] {
                    std::string o = out->output();
                    auto at = o.find("listening on AF=2 127.0.0.1:");
                    if (at == std::string::npos || o.find('\n', at) == std::string::npos) return false;
                    port = std::to_string(atoi(o.c_str() + at + 28));
                    return true;
                },
                10s))
            return ::testing::AssertionFailure() << out->output();
        struct stat st;
        if (!wait_until([&] { return stat(sock.c_str(), &st) == 0; }, 15s))
            return ::testing::AssertionFailure() << ns->output();
        return ::testing::AssertionSuccess();
    }
};

class TwoDaemonsOnAir : public ::testing::Test {
  protected:
    Daemon a, b;  // the emulator runs in a's root
    Daemon c;     // a third daemon, started only when a test sets with_c before start()
    bool with_c = false;
    // each daemon in a network namespace of its own (its abstract local sockets with it), when
    // a test sets it before start()
    bool own_netns = false;
    std::vector<Daemon*> daemons() {
        return with_c ? std::vector<Daemon*>{&a, &b, &c} : std::vector<Daemon*>{&a, &b};
    }
    static const char* addr_of(int i) { return i == 0 ? kA : i == 1 ? kB : kC; }
    std::unique_ptr<e2e::Process> emu;
    double scale = kScale;  // a test with a long time-out to watch sets more before start()

    std::string ctl() const { return a.root.path() + "/emu.ctl"; }
    std::string rec() const { return a.root.path() + "/emu.record"; }
    std::string cap(int n) const { return a.root.path() + "/c" + std::to_string(n) + ".snoop"; }

    std::string emu_ctl(const std::string& cmd) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl()};
        std::istringstream in(cmd);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        e2e::run(a.root, argv, &out);
        return out;
    }
    int count(int ctrl, const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        int n = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, o;
            in >> ms >> c >> o;
            n += c == std::to_string(ctrl) && o == op;
        }
        return n;
    }
    // the first record line index of an opcode on a controller, -1 when none
    int first(int ctrl, const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        for (int i = 0; std::getline(f, line); i++) {
            std::istringstream in(line);
            std::string ms, c, o;
            in >> ms >> c >> o;
            if (c == std::to_string(ctrl) && o == op) return i;
        }
        return -1;
    }

    // A server subsystem's framework: the client registers it, enables the server when asked
    // (the enable method, then its event) and answers each access request in order (the
    // request event with its operation, then the answer method with operation and access).
    struct ServerSub {
        const char* name;
        int enable_method, enable_evt, access_evt, access_method;
    };
    static std::vector<std::string> server_framework(const char* fwc, const ServerSub& s,
                                                     const std::vector<std::pair<int, int>>& answers,
                                                     bool enable, int timeout_ms) {
        std::vector<std::string> argv = {fwc, "-t", std::to_string(timeout_ms), "connect f",
                                         std::string("register f ") + s.name};
        char b[64];
        if (enable) {
            snprintf(b, sizeof b, "send f 0x%04X %s", s.enable_method, s.name);
            argv.push_back(b);
            snprintf(b, sizeof b, "expect f 0x%04X", s.enable_evt);
            argv.push_back(b);
        }
        for (auto& x : answers) {
            snprintf(b, sizeof b, "expect f 0x%04X %02x", s.access_evt, x.first);
            argv.push_back(b);
            snprintf(b, sizeof b, "send f 0x%04X %s %02x%02x", s.access_method, s.name, x.first, x.second);
            argv.push_back(b);
        }
        return argv;
    }
    // With A's server up: A is made connectable again (its modules came up after the fixture
    // set the scans), B finds the server's record of uuid by SDP (an RFCOMM channel and a
    // name matching name_re), both sides confirm pairing and B's relay joins that channel to
    // a free TCP port.
    // (from: the daemon that searches and relays, B unless given)
    ::testing::AssertionResult relay_to_server(const std::string& uuid, const std::string& name_re,
                                               int* channel, int* port, Daemon* from = nullptr) {
        Daemon& d = from ? *from : b;
        if (emu_ctl("0:scan 2").find("ok") != 0) return ::testing::AssertionFailure() << "scan";
        d.send(std::string("sdp-search ") + kA + " " + uuid + " 1");
        if (!d.wait_lines("vmkd-test: sdp done", 1, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << d.proc->output();
        std::string rec = d.last("vmkd-test: sdp rec 0");
        std::smatch m;
        if (!std::regex_search(rec, m, std::regex("rfcomm (\\d+) .*name " + name_re)))
            return ::testing::AssertionFailure() << rec;
        *channel = atoi(m[1].str().c_str());
        for (auto* x : {&a, &d}) x->send("sec-app confirm=yes");
        d.send(std::string("obx-relay ") + kA + " " + std::to_string(*channel) + " 0");
        if (!d.wait_lines("vmkd-test: obx relay listening tcp", 1))
            return ::testing::AssertionFailure() << d.proc->output();
        *port = relay_port(d);
        if (*port <= 0) return ::testing::AssertionFailure() << d.last("obx relay listening");
        return ::testing::AssertionSuccess();
    }

    void start(const std::string& buffers, const std::string& peers = "") {
        std::vector<std::string> argv = {EMU_BIN,
                                         "--record",
                                         rec(),
                                         "--ctl",
                                         ctl(),
                                         "--ready-file",
                                         a.root.path() + "/emu.ready",
                                         "--air-record",
                                         a.root.path() + "/air.record",
                                         "--buffers",
                                         buffers,
                                         "--btsnoop",
                                         a.root.path() + "/c%d.snoop"};
        if (!peers.empty()) {
            argv.push_back("--peer");
            argv.push_back(peers);
        }
        const std::vector<Daemon*> all = daemons();
        for (size_t i = 0; i < all.size(); i++) {
            argv.push_back("--pty");
            argv.push_back(all[i]->root.file("/dev/ttyHS0"));
            argv.push_back("--bdaddr");
            argv.push_back(addr_of((int)i));
        }
        emu = std::make_unique<e2e::Process>(a.root, argv, std::map<std::string, std::string>{}, scale);
        ASSERT_TRUE(wait_until([&] { return a.root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (size_t i = 0; i < all.size(); i++) {
            Daemon* d = all[i];
            // each daemon keeps its controller's address (it would make one up otherwise)
            std::string mac = addr_of((int)i);
            mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
            d->root.set_prop("persist.service.qntr.bt.mac", mac);
            std::vector<std::string> cmd = {VMKD_BIN, "-hp", "/dev/ttyHS0"};
            if (own_netns) cmd.insert(cmd.begin(), {"/usr/bin/unshare", "-Urn"});
            d->proc = std::make_unique<e2e::Process>(
                d->root, cmd, std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}},
                scale);
        }
        for (auto* d : all) {
            ASSERT_TRUE(wait_until([&] { return d->root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
                << d->proc->output();
#ifdef VMKD_NO_TEST_ENTRY
            // the shipped daemon has no test entry: the variable must not open one
            EXPECT_FALSE(d->root.exists("/vmkd-test.sock"));
            EXPECT_TRUE(d->root.log_lines_with("vmkd-test:").empty()) << d->proc->output();
#else
            ASSERT_TRUE(d->root.wait_for_log("vmkd-test: listening", 10s));
#endif
        }
        for (int n = 0; n < (int)all.size(); n++)
            ASSERT_TRUE(wait_until([&] { return count(n, "FC79") >= 1; }, 30s));
        // all can be paged
        for (int n = 0; n < (int)all.size(); n++)
            ASSERT_EQ(0u, emu_ctl(std::to_string(n) + ":scan 2").find("ok"));
    }
    void stop() {
        for (auto* d : daemons())
            if (d->proc && d->proc->running()) {
                d->proc->signal(SIGTERM);
                int code = -1;
                EXPECT_TRUE(d->proc->wait_exit(20s, &code));
            }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(emu->wait_exit(10s, &code));
        }
    }
    // both captures decode without a malformed packet, with the signalling named
    // (names: in both captures, or in controller 0's only)
    // (tolerated: other line texts left out of the malformed check, named in the caller)
    void check_captures(const std::vector<std::string>& named, bool both = true,
                        const std::vector<std::string>& tolerated = {}) {
        stop();
        for (int c : {0, 1}) {
            ASSERT_TRUE(std::ifstream(cap(c)).good());
            std::string summary = sh("tshark -r '" + cap(c) + "' 2>&1");
            // tshark's L2CAP dissector reads past an echo without data (a valid command,
            // as ping sends it): those two lines are left out of the malformed check
            std::string checked;
            std::istringstream in(summary);
            for (std::string l; std::getline(in, l);)
                if (l.find("Echo Request[Malformed") == std::string::npos &&
                    l.find("Echo Response[Malformed") == std::string::npos &&
                    std::none_of(tolerated.begin(), tolerated.end(),
                                 [&](const std::string& t) { return l.find(t) != std::string::npos; }))
                    checked += l + "\n";
            auto bad = checked.find("Malformed");
            EXPECT_EQ(std::string::npos, bad)
                << checked.substr(bad == std::string::npos ? 0 : (bad > 300 ? bad - 300 : 0), 600);
            if (c == 1 && !both) continue;
            for (auto& n : named) EXPECT_NE(std::string::npos, summary.find(n)) << n << " in capture " << c;
        }
    }
    // a connects to b on PSM 0x1001 and both ends see the channel open
    std::string open_channel(const std::string& mtu) {
        a.send("l2c-cfg " + mtu + " 600");
        b.send("l2c-cfg " + mtu + " 0");
        b.send("l2c-listen 0x1001");
        EXPECT_TRUE(b.wait_lines("vmkd-test: l2c-listen -> 4097", 1));
        a.send(std::string("l2c-connect 0x1001 ") + kB);
        EXPECT_TRUE(a.wait_lines("vmkd-test: l2c connect cid", 1));
        std::string l = a.last("vmkd-test: l2c connect cid");
        std::string cid = l.substr(l.find("cid ") + 4, 6);
        EXPECT_NE("0x0000", cid) << a.proc->output();
        EXPECT_TRUE(a.wait_lines("vmkd-test: l2c open cid " + cid, 1)) << a.proc->output();
        EXPECT_TRUE(b.wait_lines("vmkd-test: l2c open cid 0x0040", 1)) << b.proc->output();
        return cid;
    }
    void TearDown() override {
        stop();
    }
};

}  // namespace vmkd_air
