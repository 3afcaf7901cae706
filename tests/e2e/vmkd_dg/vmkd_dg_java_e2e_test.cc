// Dial-up networking with B's framework as the dialer, each daemon and its framework in a
// network namespace of its own: B finds A's dial-up server by SDP (0x1103), its framework
// opens a Java RFCOMM socket to that channel, and socat joins the socket's data channel to a
// pty where chat dials (AT&F, ATD*99#); the PPP endpoint then runs on the same pty in a
// network namespace of its own, 20 pings to A's end lose nothing, the framework's close ends
// the call on A's side, and the next dial is answered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "dg_dial.h"
#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;
using namespace dg_dial;

constexpr uint16_t kSubBts = 16;

// what fn does, done in the network namespace of process pid (sockets it makes stay there)
template <typename Fn>
auto in_netns(pid_t pid, Fn fn) {
    struct Back {
        int self = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ~Back() {
            EXPECT_EQ(0, setns(self, CLONE_NEWNET)) << strerror(errno);
            close(self);
        }
    } back;
    int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(ns, 0) << strerror(errno);
    EXPECT_EQ(0, setns(ns, CLONE_NEWNET)) << strerror(errno);
    close(ns);
    return fn();
}

TEST_F(DgAir, JavaSocketDialerPingsThroughTheDialUpServer) {
    const std::string missing = missing_tool({"socat", "chat", "unshare", "ping", "ip"});
    ASSERT_EQ("", missing) << missing << " is missing: run scripts/setup";
    a.root.write_file("/system/bin/qntr_bt_helper", kHelper, 0755);
    own_netns = true;
    start("672:64:8:1");
    ASSERT_TRUE(wait_until(
        [&] { return b.proc->output().find("kv_if_dm_cback ev BTA_JV_ENABLE_EVT") != std::string::npos; },
        30s))
        << b.proc->output();
    // the daemons' local sockets are theirs: not reached from here, but from inside
    const int outside = local_connect(a.root.path(), "qntr.bt.vmkif.9000");
    EXPECT_LT(outside, 0);
    if (outside >= 0) close(outside);
    Framework fd, fb;
    ASSERT_TRUE(in_netns(a.proc->pid(), [&] { return fd.attach(a.root.path(), kSubDun); }))
        << a.proc->output();
    ASSERT_TRUE(in_netns(b.proc->pid(), [&] { return fb.attach(b.root.path(), kSubBts); }))
        << b.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();

    // B finds the dial-up server's channel by SDP
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
    b.send(std::string("sdp-search ") + kA + " 0x1103 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
    std::smatch m;
    std::string rec = b.last("vmkd-test: sdp rec 0");
    ASSERT_TRUE(std::regex_search(rec, m, std::regex("rfcomm (\\d+) .*name Dial-up Networking"))) << rec;
    const int channel = atoi(m[1].str().c_str());
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");

    // B's framework connects a Java RFCOMM socket to it: status, handle, data port, A's
    // address most significant byte first, channel, socket
    auto con_req = [&](int32_t sock) {
        Bytes q;
        q.push_back((uint8_t)channel);
        const uint8_t addr_a[6] = {0x0a, 0x00, 0x00, 0x22, 0x11, 0x00};  // least significant first
        q.insert(q.end(), addr_a, addr_a + 6);
        for (int32_t v : {0, 0, 0, sock}) put32(q, v);
        fb.send(0x117D, q);
    };
    con_req(300);
    ASSERT_TRUE(fb.wait(0x117E, &r, 30s)) << b.proc->output() << a.proc->output();
    ASSERT_EQ(20u, r.size());
    EXPECT_EQ(0, r[0]);
    EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x00, 0x00, 0x0a}), Bytes(r.begin() + 9, r.begin() + 15));
    EXPECT_EQ(channel, r[15]);
    EXPECT_EQ(300, get32(r, 16));
    const std::string dname = "qntr.bt.vmkif." + std::to_string(get32(r, 5));
    const int data = in_netns(b.proc->pid(), [&] { return connect_retry(b.root.path(), dname); });
    ASSERT_GE(data, 0) << b.proc->output();
    // A's framework hears of the dial-up connection from B, on port 0 (app id 5)
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
    ASSERT_EQ(41u, r.size());
    EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x00, 0x00, 0x0b}), Bytes(r.begin(), r.begin() + 6));
    EXPECT_EQ(5, r[7]);

    // the dialer's script takes the data channel (a copy that survives exec) to socat
    const int s = dup(data);
    ASSERT_GE(s, 0);
    close(data);
    a.root.write_file("/dial.sh", dial_script(a.root.path(), s, "b"));
    std::string out = sh("unshare -Urn sh '" + a.root.path() + "/dial.sh' 2>&1; echo rc=$?");
    const std::string chat = a.root.read_file("/b_chat.log");
    EXPECT_NE(std::string::npos, out.find("20 packets transmitted, 20 received")) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0"))
        << out << chat << a.root.read_file("/helper.log") << a.root.read_file("/b_endpoint.log");
    // chat's own account of the answers it waited for
    EXPECT_NE(std::string::npos, chat.find("send (AT&F^M)")) << chat;
    EXPECT_NE(std::string::npos, chat.find("OK\n -- got it")) << chat;
    EXPECT_NE(std::string::npos, chat.find("send (ATD*99#^M)")) << chat;
    EXPECT_NE(std::string::npos, chat.find("CONNECT\n -- got it")) << chat;
    EXPECT_NE(std::string::npos,
              a.root.read_file("/helper.log").find("ipcp up local 172.16.0.1 peer 172.16.0.10"))
        << a.root.read_file("/helper.log");
    EXPECT_TRUE(a.wait_lines("Modem connected!", 1, 5s));
    close(s);

    // B's framework closes the socket: the link goes, A's helper stops and its framework hears
    Bytes p;
    put32(p, channel);
    put32(p, 300);
    fb.send(0x117F, p);
    ASSERT_TRUE(fd.wait(0x11DB, &r, 30s)) << a.proc->output() << b.proc->output();
    EXPECT_EQ(Bytes({5, 0}), r);
    EXPECT_TRUE(a.wait_lines("terminated pppd on dun port 0", 1, 10s)) << a.proc->output();

    // the next dial works: a new socket, and the modem emulator answers on it again
    con_req(301);
    ASSERT_TRUE(fb.wait(0x117E, &r, 30s)) << b.proc->output() << a.proc->output();
    ASSERT_EQ(20u, r.size());
    EXPECT_EQ(0, r[0]);
    const std::string dname2 = "qntr.bt.vmkif." + std::to_string(get32(r, 5));
    const int data2 = in_netns(b.proc->pid(), [&] { return connect_retry(b.root.path(), dname2); });
    ASSERT_GE(data2, 0) << b.proc->output();
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
    std::string got;
    EXPECT_TRUE(wait_until(
        [&] {
            if (write(data2, "AT\r", 3) != 3) return false;
            got = read_until(data2, "\r\nOK\r\n", 1s);
            return got == "\r\nOK\r\n";
        },
        20s))
        << got << a.proc->output();
    close(data2);
}

}  // namespace
