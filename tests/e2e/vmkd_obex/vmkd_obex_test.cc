// Two daemons on the emulator's air, driven through their test entries: A runs an OBEX
// server with the file-transfer target on RFCOMM channel 5 (or on an L2CAP PSM in enhanced
// retransmission mode), keeping Puts in a folder; B's client connects, Puts 4 MiB with
// single response mode and Gets them back, SHA-256 equal; the captures decode in tshark as
// OBEX with no packet malformed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class ObexAir : public TwoDaemonsOnAir {
  protected:
    std::string folder;
    void serve(const std::string& opts) {
        folder = a.root.path() + "/obex";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        a.send("obx-server 5 root=" + folder + " " + opts);
        ASSERT_TRUE(a.wait_lines("vmkd-test: obx server h", 1)) << a.proc->output();
        ASSERT_NE(std::string::npos, a.last("vmkd-test: obx server h").find("rc 0")) << a.last("obx server");
    }
    void connect(const std::string& opts) {
        b.send(std::string("obx-connect ") + kA + " 5 " + opts);
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp", 1, 60s)) << b.proc->output();
    }
    // B puts 4 MiB of the stream with this seed and gets them back: SHA-256 equal at both
    // ends and in A's file
    void put_and_get_back(const std::string& seed) {
        const std::string size = "4194304";
        b.send("obx-put obj.bin " + size + " " + seed);
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx put done", 1, 120s)) << b.proc->output();
        ASSERT_TRUE(a.wait_lines("vmkd-test: obx stored obj.bin bytes " + size, 1, 30s)) << a.proc->output();
        std::string put = b.last("vmkd-test: obx put done");
        EXPECT_NE(std::string::npos, put.find("rsp 0x20 bytes " + size)) << put;
        std::string sha = Daemon::sha_of(put);
        ASSERT_EQ(64u, sha.size());
        EXPECT_EQ(sha, Daemon::sha_of(a.last("vmkd-test: obx stored")));
        // the file on A's side holds the object byte for byte
        EXPECT_EQ(sha, sh("sha256sum '" + folder + "/obj.bin' | cut -c1-64").substr(0, 64));

        b.send("obx-get obj.bin");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx get done", 1, 120s)) << b.proc->output();
        std::string got = b.last("vmkd-test: obx get done");
        EXPECT_NE(std::string::npos, got.find("rsp 0x20 bytes " + size)) << got;
        EXPECT_EQ(sha, Daemon::sha_of(got));
    }
    // B joins a loopback TCP port of its choosing to A's channel or PSM: the port it took
    void relay(const std::string& cmd, int* port) {
        b.send(cmd + " 0");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay listening tcp", 1)) << b.proc->output();
        *port = atoi(b.last("vmkd-test: obx relay listening tcp")
                         .substr(b.last("vmkd-test: obx relay listening tcp").find("tcp ") + 4)
                         .c_str());
        ASSERT_GT(*port, 0) << b.last("obx relay listening");
    }
    // tshark's view of one capture with channel 5 read as OBEX
    std::string obex(int c, const std::string& filter) {
        return sh(
            "tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -o 'uat:rfcomm_channels:\"5\",\"obex\"' -r '" +
            cap(c) + "' -Y '" + filter + "' 2>/dev/null | wc -l");
    }
};

TEST_F(ObexAir, PutAndGetBackWithSingleResponseMode) {
    start("672:64:8:1");
    serve("target=ftp srm=1");
    connect("target=ftp srm=1");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx connect rsp").find("rsp 0x20"))
        << b.last("obx connect rsp");

    ASSERT_NO_FATAL_FAILURE(put_and_get_back("7"));

    // a name that tries to leave the folder is kept by its base name only
    b.send("obx-put ../../escape.bin 100 3");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx put done", 2, 60s));
    EXPECT_TRUE(std::ifstream(folder + "/escape.bin").good());
    EXPECT_FALSE(std::ifstream(a.root.path() + "/escape.bin").good());

    b.send("obx-disconnect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx rsp event 11 code 0x20", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv closed", 1, 30s)) << a.proc->output();

    check_captures({"UIH"});
    for (int c : {0, 1}) {
        // the Connect exchange decodes as OBEX with the file-transfer target, and the
        // object's packets follow; tshark 4.0 reassembles OBEX over RFCOMM only while
        // the two directions do not interleave within a packet, which single response
        // mode makes them do, so the count of Puts it recognises varies from run to run, and
        // a misplaced piece of the object can even read as a Connect of another version
        // without a Target: the one Connect is the one of version 1.0 with the target
        const std::string connect =
            "obex.opcode == 0x00 && obex.final_flag == 1 && obex.version == 0x10 && "
            "obex.header.id == 0x46";
        EXPECT_EQ(1, atoi(obex(c, connect).c_str())) << "capture " << c;
        EXPECT_GE(atoi(obex(c, "obex.resp_code == 0x20").c_str()), 1) << "capture " << c;
        EXPECT_GE(atoi(obex(c, "obex.opcode == 0x02").c_str()), 16) << "capture " << c;
        EXPECT_EQ(0, atoi(obex(c, connect + " && _ws.malformed").c_str())) << "capture " << c;
    }
}

TEST_F(ObexAir, PutAndGetBackOverL2capWithSingleResponseMode) {
    start("672:64:8:1");
    // packets that fit one I-frame each: tshark does not reassemble segmented SDUs
    serve("target=ftp srm=1 psm=0x1005 mtu=1000");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: obx server h").find("psm 0x1005"));
    b.send(std::string("obx-connect ") + kA + " 0 target=ftp srm=1 psm=0x1005 mtu=1000");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx connect rsp").find("rsp 0x20"))
        << b.last("obx connect rsp");

    ASSERT_NO_FATAL_FAILURE(put_and_get_back("11"));

    b.send("obx-disconnect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx rsp event 11 code 0x20", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv closed", 1, 30s)) << a.proc->output();

    check_captures({"L2CAP"});
    for (int c : {0, 1}) {
        // every SDU on the PSM is one OBEX packet: the Connect, the Puts, the Gets
        std::string as_obex = "tshark -d btl2cap.psm==0x1005,obex -r '" + cap(c) + "' -Y '";
        auto n = [&](const std::string& f) {
            return atoi(sh(as_obex + f + "' 2>/dev/null | wc -l").c_str());
        };
        EXPECT_EQ(1, n("obex.opcode == 0x00 && obex.header.id == 0x46")) << "capture " << c;
        EXPECT_GE(n("obex.opcode == 0x02"), 4194304 / 1000) << "capture " << c;
        EXPECT_GE(n("obex.opcode == 0x03"), 1) << "capture " << c;
        EXPECT_GE(n("obex.resp_code == 0x10"), 4194304 / 1000) << "capture " << c;
        EXPECT_EQ(0, n("obex && _ws.malformed")) << "capture " << c;
    }
}

TEST_F(ObexAir, ObexftpThroughTheRelay) {
    start("672:64:8:1");
    serve("target=ftp srm=0 sdp=vmkd-ftp");
    // the service record, read back by B's SDP search
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx record 0x", 1));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: obx record").find("GOEP_SUCCESS"))
        << a.last("obx record");
    b.send(std::string("sdp-search ") + kA + " 0x1106 1");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find("recs 1")) << b.last("sdp done");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp rec 0").find("rfcomm 5 attrs 6 name vmkd-ftp"))
        << b.last("vmkd-test: sdp rec 0");
    // B joins a loopback TCP port to A's channel 5; obexftp speaks OBEX over it
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(relay(std::string("obx-relay ") + kA + " 5", &port));
    std::string work = b.root.path() + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    sh("head -c 300000 /dev/urandom > '" + work + "/pushed.bin'");
    std::string want = sh("sha256sum '" + work + "/pushed.bin' | cut -c1-64").substr(0, 64);
    std::string net = "timeout 60 obexftp -n 127.0.0.1:" + std::to_string(port);

    std::string out = sh("cd '" + work + "' && " + net + " -p pushed.bin 2>&1; echo rc=$?");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx stored pushed.bin bytes 300000", 1, 30s))
        << a.proc->output() << out;
    EXPECT_EQ(want, Daemon::sha_of(a.last("vmkd-test: obx stored pushed.bin")));
    // Connection Id and Who answered the file-transfer target
    EXPECT_GE(a.lines("vmkd-test: obx srv connect"), 1u);

    out = sh("cd '" + work + "' && " + net + " -o back.bin -g pushed.bin 2>&1");
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    EXPECT_EQ(want, sh("sha256sum '" + work + "/back.bin' | cut -c1-64").substr(0, 64)) << out;

    out = sh(net + " -c sub 2>&1");
    EXPECT_EQ(std::string::npos, out.find("failed")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv setpath", 1, 30s)) << a.proc->output() << out;

    // A answered each Connect with a Connection Id and the target as Who
    check_captures({"UIH"});
    EXPECT_EQ(
        3, atoi(obex(0, "obex.resp_code == 0x20 && obex.header.id == 0x4a && obex.connection_id").c_str()));
    EXPECT_GE(atoi(obex(0, "obex.opcode == 0x05").c_str()), 1);  // SetPath
}

TEST_F(ObexAir, ObexPeerThroughTheL2capRelay) {
    start("672:64:8:1");
    serve("target=ftp srm=1 psm=0x1005 mtu=1000");
    // B joins a loopback TCP port to A's PSM, one OBEX packet per SDU each way
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(relay(std::string("obx-relay-l2c ") + kA + " 0x1005", &port));
    std::string work = b.root.path() + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    sh("head -c 200000 /dev/urandom > '" + work + "/up.bin'");
    std::string want = sh("sha256sum '" + work + "/up.bin' | cut -c1-64").substr(0, 64);
    const std::string ftp = "F9EC7BC4953C11D2984E525400DC9E09";
    // a Connect with both a Target and a Connection Id is a bad request; the next one is
    // answered, and the object goes up and comes back with single response mode
    std::ofstream(work + "/script") << "send-raw 80 00 1F 10 00 03 E8 46 00 13 " << ftp << " CB 00 00 00 01\n"
                                    << "expect C0\n"
                                    << "connect target " << ftp << "\n"
                                    << "srm on\n"
                                    << "put up.bin " << work << "/up.bin\n"
                                    << "get up.bin " << work << "/back.bin\n"
                                    << "disconnect\n";
    std::string out = sh("timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) + " '" +
                         work + "/script' --framing packet --mtu 1000 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx stored up.bin bytes 200000", 1, 30s)) << a.proc->output() << out;
    EXPECT_EQ(want, Daemon::sha_of(a.last("vmkd-test: obx stored up.bin")));
    EXPECT_EQ(want, sh("sha256sum '" + work + "/back.bin' | cut -c1-64").substr(0, 64)) << out;
    EXPECT_EQ(1u, a.lines("vmkd-test: obx srv connect"));
}

// A server without a target, through B's RFCOMM relay. obex_peer's connect sends neither a
// Connection Id nor a largest packet under 255, so those Connects are written out byte for byte.
TEST_F(ObexAir, ConnectsATargetlessServerRefusesThroughTheRelay) {
    start("672:64:8:1");
    serve("srm=0");
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(relay(std::string("obx-relay ") + kA + " 5", &port));
    std::string work = b.root.path() + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    const std::string ftp = "F9EC7BC4953C11D2984E525400DC9E09";
    // a refused Connect ends the connection: each goes on a new one through the relay
    auto peer = [&](const std::string& name, const std::string& script) {
        std::ofstream(work + "/" + name) << script;
        return sh("timeout 30 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) + " '" + work +
                  "/" + name + "' 2>&1; echo rc=$?");
    };
    // Target and Connection Id together: Bad Request
    std::string out =
        peer("s1", "send-raw 80 00 1F 10 00 03 E8 46 00 13 " + ftp + " CB 00 00 00 01\nexpect C0\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    // a largest packet of 254: Forbidden; the same Connect with 255 is answered
    out = peer("s2", "send-raw 80 00 07 10 00 00 FE\nexpect C3\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    out = peer("s3", "send-raw 80 00 07 10 00 00 FF\nexpect A0\ndisconnect\nexpect A0\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    // only the last Connect reached the profile
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv connect", 1, 30s)) << a.proc->output() << out;
    EXPECT_EQ(1u, a.lines("vmkd-test: obx srv connect")) << a.proc->output();
}

TEST_F(ObexAir, ALinkLostMidPutOverL2capClosesBothEnds) {
    start("672:64:8:1");
    serve("target=ftp srm=1 psm=0x1005 mtu=1000");
    b.send(std::string("obx-connect ") + kA + " 0 target=ftp srm=1 psm=0x1005 mtu=1000");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp 0x20", 1, 60s)) << b.proc->output();
    b.send("obx-put big.bin 4194304 5");
    // some of it has reached A's folder when the link goes
    ASSERT_TRUE(wait_until(
        [&] {
            struct stat st;
            return stat((folder + "/big.bin").c_str(), &st) == 0 && st.st_size > 20000;
        },
        30s));
    ASSERT_EQ(0u, emu_ctl("0:link-loss").find("ok"));
    // after the supervision time-outs each end hears that its link is gone
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 1, 60s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv closed", 1, 60s)) << a.proc->output();
    EXPECT_EQ(0u, a.lines("vmkd-test: obx stored big.bin"));
    EXPECT_EQ(0u, b.lines("vmkd-test: obx put done rsp 0x20"));
}

// obex_peer's own session commands carry neither the device address nor the session id a
// server checks: the session requests here are written out byte for byte.
TEST_F(ObexAir, ASessionSuspendedAndResumedThroughTheL2capRelay) {
    start("672:64:8:1");
    serve("target=ftp srm=0 psm=0x1005 mtu=1000 nonce=0x11223344");
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(relay(std::string("obx-relay-l2c ") + kA + " 0x1005", &port));
    std::string work = b.root.path() + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    const std::string ftp = "F9EC7BC4953C11D2984E525400DC9E09";
    const std::string addr_b = "00 11 22 00 00 0B", nonce = "01 02 03 04";
    auto peer = [&](const std::string& name, const std::string& script) {
        std::ofstream(work + "/" + name) << script;
        return sh("timeout 60 python3 " OBEX_PEER " client 127.0.0.1:" + std::to_string(port) + " '" + work +
                  "/" + name + "' --framing packet --mtu 1000 2>&1; echo rc=$?");
    };
    // create (opcode, B's address, B's nonce), the Connect numbered 0, a suspend
    std::string out = peer("s1", "send-raw 87 00 17 52 00 14 05 01 00 00 06 " + addr_b + " 01 04 " + nonce +
                                     "\nexpect A0\n"
                                     "send-raw 80 00 1C 10 00 03 E8 93 00 46 00 13 " +
                                     ftp +
                                     "\nexpect A0\n"
                                     "send-raw 87 00 09 52 00 06 05 01 02\nexpect A0\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv session h", 2, 30s)) << a.proc->output() << out;
    EXPECT_NE(std::string::npos, a.last("vmkd-test: obx srv session h").find("op 2"))
        << a.last("srv session");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv closed", 1, 30s)) << a.proc->output();
    // the session id both ends compute: MD5 over B's address and nonce, A's address and
    // the server's nonce
    std::string sid = sh("python3 -c \"import hashlib;print(hashlib.md5(bytes.fromhex('00112200000b01020304"
                         "00112200000a11223344')).hexdigest())\"")
                          .substr(0, 32);
    ASSERT_EQ(32u, sid.size());
    // a resume naming another session is refused; this one's goes on
    std::string wrong(32, '0');
    out = peer("s2", "send-raw 87 00 2C 52 00 29 05 01 03 00 06 " + addr_b + " 01 04 " + nonce + " 02 10 " +
                         wrong +
                         " 03 01 01\nexpect D3\n"
                         "send-raw 87 00 2C 52 00 29 05 01 03 00 06 " +
                         addr_b + " 01 04 " + nonce + " 02 10 " + sid + " 03 01 01\nexpect A0\n");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv session h", 3, 30s)) << a.proc->output() << out;
    EXPECT_NE(std::string::npos, a.last("vmkd-test: obx srv session h").find("op 3"))
        << a.last("srv session");
    // the resumed session is the connected one again: the profile hears its Connect
    EXPECT_TRUE(a.wait_lines("vmkd-test: obx srv connect", 2, 30s)) << a.proc->output();
}

// B's client asks for the reliable session itself: created before the Connect, kept across
// a lost link (B hears the session information), resumed on the next link where the Puts
// go on.
TEST_F(ObexAir, AClientSessionSurvivesALinkLoss) {
    start("672:64:8:1");
    serve("target=ftp nonce=0x11223344");
    connect("target=ftp nonce=0x55667788");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 0 st 1", 1, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx connect rsp").find("rsp 0x20"))
        << b.last("connect rsp");
    b.send("obx-put one.bin 3000 3");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx put done rsp 0x20", 1, 30s)) << b.proc->output();

    ASSERT_EQ(0u, emu_ctl("0:link-loss").find("ok"));
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client session lost", 1, 60s)) << b.proc->output();
    // a loss, not a suspension: the saved state is marked
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx client session lost").find("state 0x85"))
        << b.last("session lost");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv session lost", 1, 60s)) << a.proc->output();

    b.send(std::string("obx-resume ") + kA + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 3 st 1", 1, 60s)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp 0x20", 2, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv connect", 2, 30s)) << a.proc->output();
    b.send("obx-put two.bin 3000 4");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx put done rsp 0x20", 2, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx stored two.bin bytes 3000", 1, 30s)) << a.proc->output();
    EXPECT_EQ(Daemon::sha_of(b.last("vmkd-test: obx put done")),
              Daemon::sha_of(a.last("vmkd-test: obx stored two")));
}

// A session suspended on request resumes on a new connection, and suspends again with the
// time-out asked.
TEST_F(ObexAir, ASuspendedClientSessionResumes) {
    start("672:64:8:1");
    serve("target=ftp nonce=0x11223344");
    connect("target=ftp nonce=0x55667788");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 0 st 1", 1, 30s)) << b.proc->output();
    b.send("obx-suspend 3000");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 2 st 2", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv closed", 1, 30s)) << a.proc->output();
    b.send(std::string("obx-resume ") + kA + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 3 st 1", 1, 60s)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp 0x20", 2, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx srv session h 0x1 op 3", 1, 30s)) << a.proc->output();
    b.send("obx-put three.bin 5000 6");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx put done rsp 0x20", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx stored three.bin bytes 5000", 1, 30s)) << a.proc->output();
    b.send("obx-suspend 20");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 2 st 2", 2, 30s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx session rsp 0x20 op 2").find("timeout 20"))
        << b.last("op 2");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 2, 30s)) << b.proc->output();
}

// The server keeps a suspended session for 600 s: here a minute passes each second, so the
// entry expires after 10 s. A resume before that passes; one after it is refused.
TEST_F(ObexAir, ASuspendedSessionExpiresAfterTenMinutes) {
    scale = 60;
    start("672:64:8:1");
    serve("target=ftp nonce=0x11223344");
    a.send("obx-trace 5");
    // B's resume names the suspended session; the answers are counted across both rounds
    auto suspend = [&](size_t n) {
        connect("target=ftp nonce=0x55667788");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 0 st 1", n, 30s)) << b.proc->output();
        b.send("obx-suspend");
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 2 st 2", n, 30s)) << b.proc->output();
        ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", n, 30s)) << b.proc->output();
    };
    // left suspended past its time-out, the entry is gone: the resume is refused
    suspend(1);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.wait_lines("suspended session expired", 1, 30s)) << a.proc->output();
    // not before ten scaled minutes (10 s here; some slack for the start of the wait)
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 8s);
    b.send(std::string("obx-resume ") + kA + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp", 3, 30s)) << b.proc->output();
    // B's client hears a failed resume; on the air A answered Service Unavailable
    std::string refused = b.last("vmkd-test: obx session rsp");
    EXPECT_NE(std::string::npos, refused.find(" op 3 st 0")) << refused;
    EXPECT_EQ(std::string::npos, refused.find("rsp 0x20")) << refused;
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx client closed", 2, 30s)) << b.proc->output();
    EXPECT_EQ(1u, b.lines("vmkd-test: obx connect rsp 0x20"));

    // resumed in time, the session goes on
    suspend(2);
    b.send(std::string("obx-resume ") + kA + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx session rsp 0x20 op 3 st 1", 1, 30s)) << b.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx connect rsp 0x20", 3, 30s)) << b.proc->output();
    stop();
    EXPECT_EQ(1, atoi(obex(0, "obex.resp_code == 0x53").c_str()));
}

// obex_test -i (openobex's own Put receiver on TCP port 650, in a private network namespace
// so it may bind that port) behind B's relay server channel: A's client connects without a
// target and Puts an object, which obex_test stores in its folder byte for byte.
TEST_F(ObexAir, ObexTestStoresAPutThroughTheRelayServer) {
    start("672:64:8:1");
    ObexTestServer ot;
    ASSERT_TRUE(ot.start(b.root, b.root.path() + "/ot"));
    const std::string& port = ot.port;
    const std::string& work = ot.work;
    e2e::Process& ns = *ot.ns;

    b.send("obx-relay-srv 7 " + port);
    ASSERT_TRUE(b.wait_lines("vmkd-test: obx relay server scn 7", 1)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: obx relay server scn 7").find("rc 0"))
        << b.last("relay server");
    a.send(std::string("obx-connect ") + kB + " 7");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx connect rsp", 1, 60s)) << a.proc->output() << ns.output();
    EXPECT_NE(std::string::npos, a.last("vmkd-test: obx connect rsp").find("rsp 0x20"))
        << a.last("connect rsp");

    const std::string size = "300000";
    a.send("obx-put pushed.bin " + size + " 9");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx put done", 1, 60s)) << a.proc->output() << ns.output();
    std::string put = a.last("vmkd-test: obx put done");
    EXPECT_NE(std::string::npos, put.find("rsp 0x20 bytes " + size)) << put;
    std::string sha = Daemon::sha_of(put);
    ASSERT_EQ(64u, sha.size());
    // obex_test says what it wrote, and the file holds the object byte for byte
    ASSERT_TRUE(wait_until(
        [&] { return ns.output().find("Wrote pushed.bin (" + size + " bytes)") != std::string::npos; }, 30s))
        << ns.output();
    EXPECT_EQ(sha, sh("sha256sum '" + work + "/pushed.bin' | cut -c1-64").substr(0, 64)) << ns.output();

    a.send("obx-disconnect");
    ASSERT_TRUE(a.wait_lines("vmkd-test: obx rsp event 11 code 0x20", 1, 30s)) << a.proc->output();
    EXPECT_NE(std::string::npos, ns.output().find("We got a disconnect-request")) << ns.output();
}

}  // namespace
