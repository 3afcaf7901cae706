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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dg_dial.h"
#include "e2e.h"
#include "vmkd_framework_sock.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;
using namespace vmkd_fw;
using namespace dg_dial;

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

Bytes spp_listen(uint8_t app, const std::string& name) {
    Bytes p = {0, app};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    return p;
}

// B's SDP search of A for a service class: the number of records found (-1 when the search
// did not end) and, with one, its RFCOMM channel
int search_a(Daemon& b, const std::string& uuid, int* channel) {
    size_t before = b.lines("vmkd-test: sdp done");
    b.send(std::string("sdp-search ") + kA + " " + uuid + " 1");
    if (!b.wait_lines("vmkd-test: sdp done", before + 1, 30s)) return -1;
    std::smatch m;
    std::string done = b.last("vmkd-test: sdp done");
    if (!std::regex_search(done, m, std::regex("recs (\\d+)"))) return -1;
    int n = atoi(m[1].str().c_str());
    std::string rec = b.last("vmkd-test: sdp rec 0");
    if (n > 0 && channel && std::regex_search(rec, m, std::regex("rfcomm (\\d+)")))
        *channel = atoi(m[1].str().c_str());
    return n;
}

// A dial-up server whose port cannot be made is reported closed and its block freed; the
// enable waits for all three servers. The freed block lets three serial-port servers take
// the last free blocks, a sixth listen finds none and is dropped, and the three, sharing one
// record, keep it until the last is shut down, which also gives its channel back. On B, a
// client whose port cannot be made is reported opening, then closed, and its block is the
// next client's.
TEST_F(DgAir, FailingListenAndConnectCloseTheirServersAndFreeTheirBlocks) {
    start("672:64:8:1");
    a.send("dun-fail listen 1");
    ASSERT_TRUE(a.wait_lines("vmkd-test: dun-fail -> 0", 1, 5s)) << a.proc->output();
    Framework fd, fs;
    ASSERT_TRUE(fd.attach(a.root.path(), kSubDun)) << a.proc->output();
    ASSERT_TRUE(fs.attach(a.root.path(), kSubSpp)) << a.proc->output();
    fd.send(0x114A, {});
    Bytes r;
    // the first server's listen fails: closed, {app id, no kernel port}, before the others listen
    ASSERT_TRUE(fd.wait(0x11DB, &r)) << a.proc->output();
    EXPECT_EQ(Bytes({5, 0}), r);
    EXPECT_TRUE(fd.skipped.empty());
    for (uint8_t app : {6, 7}) {
        ASSERT_TRUE(fd.wait(0x11D8, &r)) << a.proc->output();
        EXPECT_EQ(Bytes({app}), r);
    }
    EXPECT_TRUE(a.wait_lines("bta_dg_setup_server: listen failed, app_id 5", 1, 5s));
    // the failed server's block went back: the next server took it again
    EXPECT_TRUE(a.wait_lines("bta_dg_scb_alloc 1", 2, 5s)) << a.proc->output();

    // three serial-port servers fill the blocks; a sixth listen is dropped
    const std::string name = "Serial Port";
    for (uint8_t app : {0, 1, 2}) {
        fs.send(0x114C, spp_listen(app, name));
        ASSERT_TRUE(fs.wait(0x11D8, &r)) << a.proc->output();
        EXPECT_EQ(Bytes({app}), r);
    }
    fs.send(0x114C, spp_listen(3, name));
    EXPECT_TRUE(a.wait_lines("Out of scbs", 1, 10s)) << a.proc->output();
    const std::string spp_listened = "DG-SPP [BTA_DG_LISTEN_EVT] server handle";
    EXPECT_EQ(3u, a.lines(spp_listened)) << a.proc->output();

    // one record for the three, until the last goes
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
    int channel = 0;
    ASSERT_EQ(1, search_a(b, "0x1101", &channel)) << b.proc->output();
    EXPECT_GE(channel, 2);
    for (uint8_t app : {0, 1}) {
        fs.send(0x114F, {app});
        ASSERT_TRUE(a.wait_lines("VMKIF_DG_SHUTDOWN app_id = " + std::to_string(app), 1, 5s));
        int ch = 0;
        EXPECT_EQ(1, search_a(b, "0x1101", &ch)) << b.proc->output();
        EXPECT_EQ(channel, ch);
    }
    fs.send(0x114F, {2});
    ASSERT_TRUE(a.wait_lines("VMKIF_DG_SHUTDOWN app_id = 2", 1, 5s));
    EXPECT_EQ(0, search_a(b, "0x1101", nullptr)) << b.proc->output();
    // the channel is free again: the next server gets it
    fs.send(0x114C, spp_listen(3, name));
    ASSERT_TRUE(fs.wait(0x11D8, &r)) << a.proc->output();
    EXPECT_EQ(Bytes({3}), r);
    EXPECT_EQ(4u, a.lines(spp_listened));
    int again = 0;
    ASSERT_EQ(1, search_a(b, "0x1101", &again)) << b.proc->output();
    EXPECT_EQ(channel, again);

    // no enable event came before the disable's event; once all three listen, it comes
    fd.send(0x114B, {});
    ASSERT_TRUE(fd.wait(0x11D7, &r)) << a.proc->output();
    EXPECT_EQ(0, std::count(fd.skipped.begin(), fd.skipped.end(), 0x11D6));
    fd.send(0x114A, {});
    for (uint8_t app : {5, 6, 7}) {
        ASSERT_TRUE(fd.wait(0x11D8, &r)) << a.proc->output();
        EXPECT_EQ(Bytes({app}), r);
    }
    ASSERT_TRUE(fd.wait(0x11D6, &r)) << a.proc->output();

    // B's open whose port cannot be made: opening, then closed, and the block freed
    Framework fb;
    ASSERT_TRUE(fb.attach(b.root.path(), kSubSpp)) << b.proc->output();
    for (auto* d : {&a, &b}) d->send("sec-app confirm=yes");
    b.send("dun-fail connect 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: dun-fail -> 0", 1, 5s)) << b.proc->output();
    Bytes o = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0a, 0, 1};
    o.insert(o.end(), name.begin(), name.end());
    o.push_back(0);
    fb.send(0x114D, o);
    ASSERT_TRUE(fb.wait(0x11D9, &r)) << b.proc->output();
    EXPECT_EQ(Bytes({1}), r);
    ASSERT_TRUE(fb.wait(0x11DB, &r, 30s)) << b.proc->output();
    EXPECT_EQ(Bytes({1, 0}), r);
    EXPECT_EQ(0, std::count(fb.skipped.begin(), fb.skipped.end(), 0x11DA));
    // the next open takes the same block and connects
    fb.send(0x114D, o);
    ASSERT_TRUE(fb.wait(0x11DA, &r, 60s)) << b.proc->output();
    EXPECT_EQ(1, r[7]);
    EXPECT_EQ(2u, b.lines("bta_dg_scb_alloc 1")) << b.proc->output();
    ASSERT_TRUE(fs.wait(0x11DA, &r, 30s)) << a.proc->output();
    EXPECT_EQ(3, r[7]);
}

TEST_F(DgAir, DialUpCarriesPingsBetweenTwoNamespaces) {
    const std::string missing = missing_tool({"chat", "unshare", "ping", "ip", "tshark"});
    ASSERT_EQ("", missing) << missing << " is missing: run scripts/setup";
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
    a.root.write_file("/dial.sh", dial_script(a.root.path(), s, "b"));
    std::string out = sh("unshare -Urn sh '" + a.root.path() + "/dial.sh' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("20 packets transmitted, 20 received")) << out;
    EXPECT_NE(std::string::npos, out.find("rc=0"))
        << out << a.root.read_file("/b_chat.log") << a.root.read_file("/helper.log")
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
    Bytes name = text("Serial Port");
    fa.send(0x114C, spp_listen(0, "Serial Port"));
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
