// Serial ports and dial-up networking between two daemons on one air. Dial-up: the enable
// gives three listen events and then the enable event; B reaches A's dial-up server (found
// by SDP as 0x1103) and the modem emulator answers AT&F with OK, a dial during a voice call
// with BUSY and a dial with CONNECT; a PPP helper that cannot be run leaves the port in
// modem emulation; with the PPP endpoint installed as the helper, chat dials from B's side,
// the two endpoints take their TUN devices into two network namespaces, 20 pings across lose
// nothing and tshark reads the capture as dial-up with every PPP frame's check sum good; a
// dropped link stops the helper, and the next dial works. Serial port: A listens, B opens, 1 MiB each way
// with equal SHA-256 while the controller returns its credits late, so that the queue toward the peer turns
// the framework's data channel off and on again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;

constexpr uint16_t kSubDun = 11, kSubSpp = 13;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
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

// The helper that A's daemon runs for a dial-up port: it joins the port's data socket (in the
// daemon's namespace) and hands it to the PPP endpoint in a namespace of its own.
const char* const kHelper = R"(#!/usr/bin/env python3
import os, socket, sys
root = os.environ.get("PLATFORM_ROOT", "")
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0" + (root + ":" if root else "") + sys.argv[3])
fd = s.detach()
os.set_inheritable(fd, True)
log = os.open(root + "/helper.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
os.dup2(log, 2)
local, peer = sys.argv[2].split(":")
os.execvp("unshare", ["unshare", "-Urn", sys.executable, ")" PPP_ENDPOINT R"(", "--fd", str(fd),
                      "--local", local, "--peer", peer, "--name", "A"])
)";

TEST_F(DgAir, DialUpCarriesPingsBetweenTwoNamespaces) {
    for (const char* tool : {"chat", "unshare", "ping", "ip", "tshark"})
        ASSERT_EQ("ok", sh(std::string("command -v ") + tool + " >/dev/null && printf ok"))
            << tool << " is missing: run scripts/setup";
    a.root.write_file("/system/bin/qntr_bt_helper", kHelper, 0755);
    start("672:64:8:1");
    Framework fd;
    ASSERT_TRUE(fd.attach(a.root.path(), kSubDun)) << a.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();
    int channel = 0, port = 0;
    ASSERT_TRUE(relay_to_server("0x1103", "Dial-up Networking", &channel, &port));
    int s = -1;
    ASSERT_TRUE(wait_until([&] { return (s = tcp_connect(port)) >= 0; }, 10s));
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();

    // B's side: socat joins the relay's socket to a pty, chat dials on it, then the endpoint
    // runs on it in its own namespace and, once IP is up, pings A's end of the link
    const std::string blog = a.root.path() + "/b_endpoint.log", pty = a.root.path() + "/b_pty";
    const std::string n = std::to_string(s);
    std::string script = "socat FD:" + n + " PTY,link='" + pty +
                         "',raw,echo=0 & q=$!; "
                         "i=0; until [ -e '" +
                         pty +
                         "' ]; do i=$((i+1)); [ $i -gt 100 ] && exit 5; sleep 0.1; done; "
                         "chat -t 10 -s -v '' 'AT&F' OK 'ATD*99#' CONNECT <'" +
                         pty + "' >'" + pty + "' 2>'" + a.root.path() +
                         "/chat.log' || { kill $q; exit 4; }; "
                         "python3 '" PPP_ENDPOINT "' --device '" +
                         pty + "' --name B 2>'" + blog +
                         "' & p=$!; "
                         "i=0; until grep -q 'ipcp up' '" +
                         blog +
                         "'; do i=$((i+1)); "
                         "[ $i -gt 300 ] && { kill $p $q; exit 3; }; sleep 0.1; done; "
                         "ping -c 20 -i 0.2 -W 5 172.16.0.1; r=$?; kill $p; wait $p; kill $q; exit $r";
    a.root.write_file("/dial.sh", script);
    std::string out = sh("unshare -Urn sh '" + a.root.path() + "/dial.sh' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("20 packets transmitted, 20 received")) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0"))
        << out << a.root.read_file("/chat.log") << a.root.read_file("/helper.log")
        << a.root.read_file("/b_endpoint.log");
    EXPECT_NE(std::string::npos,
              a.root.read_file("/helper.log").find("ipcp up local 172.16.0.1 peer 172.16.0.10"))
        << a.root.read_file("/helper.log");
    EXPECT_TRUE(a.wait_lines("Modem connected!", 1, 5s));
    close(s);

    // the dropped link stops the helper and the framework hears of it
    ASSERT_TRUE(fd.wait(0x11DB, &r, 30s)) << a.proc->output();
    EXPECT_EQ(Bytes({5, 0}), r);
    EXPECT_TRUE(a.wait_lines("terminated pppd on dun port 0", 1, 10s)) << a.proc->output();

    // the capture of A's controller read as dial-up: AT lines, LCP, IPCP and ICMP, and every
    // PPP frame's check sum good
    std::string dun = "tshark -o ppp.fcs_type:16-Bit -d btrfcomm.dlci==" + std::to_string(2 * channel) +
                      ",btdun -r '" + cap(0) + "' -Y ";
    auto count = [&](const std::string& filter) {
        return atoi(sh(dun + "'" + filter + "' 2>/dev/null | wc -l").c_str());
    };
    EXPECT_GT(count("btdun"), 0);
    EXPECT_GT(count("lcp"), 0);
    EXPECT_GT(count("ipcp"), 0);
    EXPECT_GE(count("icmp"), 40);
    EXPECT_GT(count("ppp.fcs.status"), 0);
    EXPECT_EQ(0, count("ppp.fcs.status && ppp.fcs.status != 1"));

    // the next dial works (the relay takes its next client)
    int s2 = -1;
    ASSERT_TRUE(wait_until([&] { return (s2 = tcp_connect(port)) >= 0; }, 10s));
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
    std::string got;
    EXPECT_TRUE(wait_until(
        [&] {
            if (write(s2, "AT\r", 3) != 3) return false;
            got = read_until(s2, "\r\nOK\r\n", 1s);
            return got == "\r\nOK\r\n";
        },
        20s))
        << got << a.proc->output();
    close(s2);
}

// With port redirection the dial-up port runs through the kernel serial port "/dev/BtPort0":
// no listen events, the open event says so, bytes pass both ways between the peer and the
// driver's terminal side, and the driver's modem lines reach the stack.
TEST_F(DgAir, RedirectedDialUpRunsThroughTheKernelSerialPort) {
    a.root.write_file("/proc/devices", "Character devices:\n  1 mem\n240 BtPort\n\nBlock devices:\n  8 sd\n");
    a.root.set_prop("service.qntr.bt.btport_redir_on", "1");
    start("672:64:8:1");
    ASSERT_TRUE(a.wait_lines("Created device node /dev/BtPort1", 1, 10s)) << a.proc->output();
    Framework fd;
    ASSERT_TRUE(fd.attach(a.root.path(), kSubDun)) << a.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();
    // the dial-up servers listen without telling the framework
    EXPECT_EQ(0, std::count(fd.skipped.begin(), fd.skipped.end(), 0x11D8));
    EXPECT_TRUE(a.wait_lines("bta_dg_dun_enable_ports(): starting accompanying spp port 4", 1, 5s));
    int channel = 0, port = 0;
    ASSERT_TRUE(relay_to_server("0x1103", "Dial-up Networking", &channel, &port));
    int s = -1;
    ASSERT_TRUE(wait_until([&] { return (s = tcp_connect(port)) >= 0; }, 10s));
    ASSERT_TRUE(fd.wait(0x11DA, &r, 30s)) << a.proc->output();
    ASSERT_EQ(41u, r.size());
    EXPECT_EQ(1, r[40]);
    int tty = -1;
    ASSERT_TRUE(wait_until(
        [&] { return (tty = open(a.root.file("/dev/BtPort0.tty").c_str(), O_RDWR | O_NOCTTY)) >= 0; }, 10s));
    // the peer's bytes reach the driver's user, no modem emulator on the way
    ASSERT_EQ(8, write(s, "ATD*99#\r", 8));
    EXPECT_EQ("ATD*99#\r", read_until(tty, "ATD*99#\r"));
    ASSERT_EQ(5, write(tty, "hello", 5));
    EXPECT_EQ("hello", read_until(s, "hello"));
    // the driver raises CTS and DCD: the stack hears of it and answers the driver
    int ctl = open(a.root.file("/dev/BtPort0.ctl").c_str(), O_WRONLY);
    ASSERT_GE(ctl, 0);
    ASSERT_EQ(9, write(ctl, "lines a\n", 9));
    close(ctl);
    EXPECT_TRUE(a.wait_lines("[DCE] DCD SET", 1, 10s)) << a.proc->output();
    EXPECT_TRUE(a.wait_lines("Received kernel status ok", 1, 10s)) << a.proc->output();
    close(tty);
    close(s);
    ASSERT_TRUE(fd.wait(0x11DB, &r, 30s)) << a.proc->output();
    EXPECT_EQ(Bytes({5, 1}), r);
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
    // an open of a service name that A does not serve is reported opening, then closed
    Bytes wrong = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a, 0, 2};
    Bytes other = text("No Such Port");
    wrong.insert(wrong.end(), other.begin(), other.end());
    wrong.push_back(0);
    fb.send(0x114D, wrong);
    ASSERT_TRUE(fb.wait(0x11D9, &r)) << b.proc->output();
    EXPECT_EQ(Bytes({2}), r);
    ASSERT_TRUE(fb.wait(0x11DB, &r, 30s)) << b.proc->output();
    EXPECT_EQ(Bytes({2, 0}), r);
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
