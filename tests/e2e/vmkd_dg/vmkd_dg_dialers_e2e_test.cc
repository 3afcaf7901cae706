// Two dialers at once: B and C each find A's dial-up server by SDP and dial it; A's daemon
// gives each connection a port of its own (app ids 5 and 6), runs a PPP helper for each with
// that port's peer address (172.16.0.10 and 172.16.0.11), and both dialers' pings to A's
// end of their links come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "dg_dial.h"
#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;
using namespace dg_dial;

class DgDialers : public DgAir {
  protected:
    void SetUp() override {
        with_c = true;
        DgAir::SetUp();
    }
};

TEST_F(DgDialers, ASecondDialerGetsTheNextPortsAddress) {
    const std::string missing = missing_tool({"chat", "unshare", "ping", "ip", "socat"});
    ASSERT_EQ("", missing) << missing << " is missing: run scripts/setup";
    a.root.write_file("/system/bin/qntr_bt_helper", kHelper, 0755);
    start("672:64:8:1");
    Framework fd;
    ASSERT_TRUE(fd.attach(a.root.path(), kSubDun)) << a.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();

    // each dialer joins A's dial-up channel to a loopback port of its own, and connects
    struct Dialer {
        Daemon* d;
        const char* name;
        int port = 0, sock = -1;
        std::string out;
    } dialers[2] = {{&b, "b", 0, -1, ""}, {&c, "c", 0, -1, ""}};
    for (int i = 0; i < 2; i++) {
        Dialer& x = dialers[i];
        int channel = 0;
        ASSERT_TRUE(relay_to_server("0x1103", "Dial-up Networking", &channel, &x.port, x.d));
        ASSERT_TRUE(wait_until([&] { return (x.sock = tcp_connect(x.port)) >= 0; }, 10s));
        // A's framework hears of it on the next free port: app ids 5, then 6
        ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
        ASSERT_EQ(41u, r.size());
        EXPECT_EQ(5 + i, r[7]);
    }
    EXPECT_TRUE(a.wait_lines("(servers in use 2 out of 3)", 1, 5s)) << a.proc->output();

    // both dial at once, each in a network namespace of its own
    std::thread other([&] {
        a.root.write_file("/dial_c.sh", dial_script(a.root.path(), dialers[1].sock, "c"));
        dialers[1].out = sh("unshare -Urn sh '" + a.root.path() + "/dial_c.sh' 2>&1; echo rc=$?");
    });
    a.root.write_file("/dial_b.sh", dial_script(a.root.path(), dialers[0].sock, "b"));
    dialers[0].out = sh("unshare -Urn sh '" + a.root.path() + "/dial_b.sh' 2>&1; echo rc=$?");
    other.join();
    const std::string helper = a.root.read_file("/helper.log");
    for (auto& x : dialers) {
        const std::string n = x.name;
        EXPECT_NE(std::string::npos, x.out.find("20 packets transmitted, 20 received"))
            << n << ": " << x.out << a.root.read_file("/" + n + "_chat.log")
            << a.root.read_file("/" + n + "_endpoint.log") << helper;
        EXPECT_NE(std::string::npos, x.out.find("rc=0")) << n << ": " << x.out;
    }
    // the helpers were given the two ports' peer addresses
    EXPECT_NE(std::string::npos, helper.find("ipcp up local 172.16.0.1 peer 172.16.0.10")) << helper;
    EXPECT_NE(std::string::npos, helper.find("ipcp up local 172.16.0.1 peer 172.16.0.11"))
        << helper << a.proc->output();
    EXPECT_TRUE(a.wait_lines("start_pppd : dun port 1", 1, 5s)) << a.proc->output();
    for (auto& x : dialers) close(x.sock);
    // both links go: the framework hears of each
    for (int i = 0; i < 2; i++) ASSERT_TRUE(fd.wait(0x11DB, &r, 30s)) << a.proc->output();
    EXPECT_TRUE(a.wait_lines("terminated pppd on dun port 1", 1, 10s)) << a.proc->output();
}

}  // namespace
