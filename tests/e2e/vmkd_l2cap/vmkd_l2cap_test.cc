// Two daemons on the emulator's air, each in its own root, driven through their test
// entries: an L2CAP channel on a dynamic PSM is opened, configured and used both ways
// (1 MB with the same SHA-256 at both ends, with large and with 27-byte controller
// buffers), closed from either side; a silent peer, the idle link and the role rule for
// a second link. The captures decode in tshark with the signalling commands named.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

const char* kPeer = "02:ef:00:00:01:00";

class L2capAir : public TwoDaemonsOnAir {};

TEST_F(L2capAir, ChannelCarriesAMegabyteBothWaysAndTheLinkGoesWhenIdle) {
    start("672:64:8:1");
    std::string cid = open_channel("1691");
    // the MTU asked for and the flush time-out were taken by the other end
    EXPECT_NE(std::string::npos, b.last("vmkd-test: l2c config ind cid 0x0040").find("mtu 1691 flush 600"));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: l2c open cid " + cid).find("peer mtu 1691"));
    a.send("l2c-write " + cid + " 1048576");
    b.send("l2c-write 0x0040 1048576");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 1048576", 1, 120s))
        << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c sent cid 0x0040 bytes 1048576", 1, 120s)) << b.proc->output();
    std::string sent_a = Daemon::sha_of(a.last("vmkd-test: l2c sent cid"));
    std::string sent_b = Daemon::sha_of(b.last("vmkd-test: l2c sent cid"));
    EXPECT_EQ(sent_a, b.received("0x0040", 1048576));
    EXPECT_EQ(sent_b, a.received(cid, 1048576));
    EXPECT_NE(sent_a, "");
    // echo
    a.send(std::string("l2c-ping ") + kB);
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c ping result 0", 1)) << a.proc->output();
    // a closes; b is told; the idle link (4 s) is released afterwards
    a.send("l2c-disc " + cid);
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c disconnect cfm cid " + cid + " result 0", 1));
    EXPECT_TRUE(b.wait_lines("vmkd-test: l2c disconnect ind cid 0x0040 ack 1", 1));
    EXPECT_TRUE(wait_until([&] { return count(0, "0406") + count(1, "0406") >= 1; }, 20s));
    EXPECT_TRUE(wait_until([&] { return emu_ctl("link-count").find("ok 0") == 0; }, 20s));
    check_captures({"Connection Request", "Connection Response", "Configure Request", "Configure Response",
                    "Information Request", "Information Response", "Echo Request", "Echo Response",
                    "Disconnection Request", "Disconnection Response"});
}

TEST_F(L2capAir, SmallControllerBuffersFragmentAndReassembleAndThePeerCloses) {
    start("27:64:8:1");
    std::string cid = open_channel("1691");
    a.send("l2c-write " + cid + " 1048576");
    b.send("l2c-write 0x0040 262144");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 1048576", 1, 240s))
        << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c sent cid 0x0040 bytes 262144", 1, 240s)) << b.proc->output();
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 1048576, 240s));
    EXPECT_EQ(Daemon::sha_of(b.last("vmkd-test: l2c sent cid")), a.received(cid, 262144, 240s));
    // nothing the controllers were given was longer than their buffers
    std::string links = emu_ctl("links");
    EXPECT_NE(std::string::npos, links.find("acl_overrun 0")) << links;
    b.send("l2c-disc 0x0040");
    EXPECT_TRUE(b.wait_lines("vmkd-test: l2c disconnect cfm cid 0x0040 result 0", 1));
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c disconnect ind cid " + cid + " ack 1", 1));
    check_captures({"Connection Request", "Configure Request", "Disconnection Request"});
}

TEST_F(L2capAir, APeerThatNeverAnswersEndsTheChannelOnTheTimeOut) {
    start("672:64:8:1", std::string("addr=") + kPeer + ",name=SILENT");
    a.send("l2c-cfg 672 0");
    a.send(std::string("l2c-connect 0x1001 ") + kPeer);
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c connect cid 0x0040", 1));
    // 3 s for the information request, then 60 s without a Connection Response
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c connect cfm cid 0x0040 result 61166", 1, 30s))
        << a.proc->output();
    // the link without a channel is released after its idle time-out
    EXPECT_TRUE(wait_until([&] { return count(0, "0406") >= 1; }, 20s));
    check_captures({"Information Request", "Connection Request"}, false);
}

TEST_F(L2capAir, ASecondLinkWhileSlaveAsksForMasterFirst) {
    start("672:64:8:1", std::string("addr=") + kPeer + ",name=HEADSET");
    // b pages a: a is slave on that link
    b.send("l2c-cfg 672 0");
    a.send("l2c-listen 0x1001");
    b.send(std::string("l2c-connect 0x1001 ") + kA);
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c open cid 0x0040", 1)) << a.proc->output();
    a.send("l2c-links");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c link 00:11:22:00:00:0b", 1));
    EXPECT_NE(std::string::npos, a.last("vmkd-test: l2c link 00:11:22:00:00:0b").find("role 1"));
    // a second link from a: first a role switch to master on the first, then the page
    a.send(std::string("l2c-connect 0x1003 ") + kPeer);
    ASSERT_TRUE(wait_until([&] { return count(0, "0405") >= 1; }, 20s)) << a.proc->output();
    EXPECT_EQ(1, count(0, "080B"));
    EXPECT_LT(first(0, "080B"), first(0, "0405"));
    a.send("l2c-links");
    EXPECT_TRUE(wait_until(
        [&] {
            a.send("l2c-links");
            return a.last("vmkd-test: l2c link 00:11:22:00:00:0b").find("role 0") != std::string::npos;
        },
        10s));
    check_captures({"Connection Request"});
}

TEST_F(L2capAir, HostileSignallingFromTheAirLeavesTheChannelWorking) {
    start("672:64:8:1");
    std::string cid = open_channel("672");
    a.send("l2c-links");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c link 00:11:22:00:00:0b", 1));
    std::string l = a.last("vmkd-test: l2c link 00:11:22:00:00:0b");
    std::string handle = l.substr(l.find("handle 0x") + 9, 4);
    // ACL packets on a's link handle, as a's controller would deliver them (H4 type 2)
    auto acl = [&](const std::string& flags_hi, const std::string& body) {
        char len[8];
        snprintf(len, sizeof len, "%02x%02x", (unsigned)(body.size() / 2) & 0xFF,
                 (unsigned)(body.size() / 2) >> 8);
        std::string h = handle.substr(2, 2) + flags_hi + handle.substr(1, 1);
        return "0:raw 02" + h + len + body;
    };
    const char* bad[] = {
        "0400010007050000",              // a disconnection response without its CIDs
        "04000100ff060000",              // an unknown code
        "080001000408040049000000",      // a configuration request for a CID nobody has
        "0a0001000409060040000000010a",  // an MTU option overrunning its command
        "0400010008020a00",              // a command longer than the packet
    };
    for (const char* b : bad) ASSERT_EQ(0u, emu_ctl(acl("2", b)).find("ok"));
    // a continuation without a start, and a start larger than any buffer
    ASSERT_EQ(0u, emu_ctl(acl("1", "0102030405")).find("ok"));
    ASSERT_EQ(0u, emu_ctl("0:overlong-acl 1701 0x" + handle).find("ok"));
    EXPECT_TRUE(wait_until([&] { return a.lines("L2CAP - bad cmd code: 255") >= 1; }, 10s));
    EXPECT_TRUE(wait_until([&] { return a.lines("Command len bad") >= 1; }, 10s));
    // the channel still carries data both ways
    a.send("l2c-write " + cid + " 65536");
    b.send("l2c-write 0x0040 65536");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 65536", 1, 60s));
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c sent cid 0x0040 bytes 65536", 1, 60s));
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 65536));
    EXPECT_EQ(Daemon::sha_of(b.last("vmkd-test: l2c sent cid")), a.received(cid, 65536));
    EXPECT_TRUE(a.proc->running());
    check_captures({"Command Reject"}, false);
}

// ---- enhanced retransmission and streaming modes over an air that loses packets ----

// "ok sent N dropped N corrupted N": the count after the word
static long loss_count(const std::string& status, const std::string& word) {
    auto at = status.find(word + " ");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + word.size() + 1);
}

TEST_F(L2capAir, ErtmCarriesAMegabyteBothWaysOverAnAirThatDropsPackets) {
    start("672:64:8:1");
    a.send("l2c-fcr 3 32 20 1000");
    b.send("l2c-fcr 3 32 20 1000");
    std::string cid = open_channel("1691");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: l2c open cid " + cid).find("mode 3 fcs 1"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: l2c open cid 0x0040").find("mode 3 fcs 1"));
    ASSERT_EQ(0u, emu_ctl("0:acl-loss drop 5 seed 3").find("ok"));
    ASSERT_EQ(0u, emu_ctl("1:acl-loss drop 5 seed 4").find("ok"));
    a.send("l2c-write " + cid + " 1048576");
    b.send("l2c-write 0x0040 1048576");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 1048576", 1, 300s))
        << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c sent cid 0x0040 bytes 1048576", 1, 300s)) << b.proc->output();
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 1048576, 300s));
    EXPECT_EQ(Daemon::sha_of(b.last("vmkd-test: l2c sent cid")), a.received(cid, 1048576, 300s));
    for (int c : {0, 1}) {
        std::string st = emu_ctl(std::to_string(c) + ":acl-loss");
        EXPECT_GT(loss_count(st, "dropped"), 10) << st;
    }
    // lost frames were asked for again, one by SREJ, runs of them by REJ
    EXPECT_GE(a.lines("Type: SREJ") + b.lines("Type: SREJ"), 1u);
    EXPECT_GE(a.lines("Type: REJ") + b.lines("Type: REJ"), 1u);
    EXPECT_EQ(0u, a.lines("Max Tries Exceeded") + b.lines("Max Tries Exceeded"));
    emu_ctl("0:acl-loss off");
    emu_ctl("1:acl-loss off");
    a.send("l2c-disc " + cid);
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c disconnect cfm cid " + cid + " result 0", 1));
    // tshark 4.0 names SREJ "Unknown supervisory frame"; it raises an exception on every
    // start frame of a segmented SDU although its fields decode as sent (left out here)
    check_captures(
        {"[I] Start SDU", "[I] End SDU", "[S] Receiver Ready", "[S] Reject", "Unknown supervisory frame"},
        true, {"[I] Start SDU[Malformed Packet]"});
}

TEST_F(L2capAir, ErtmRecoversChosenLossesBySrejAndRej) {
    start("672:64:8:1");
    a.send("l2c-fcr 3 20 5 600");
    b.send("l2c-fcr 3 20 5 600");
    std::string cid = open_channel("1691");
    // a lone loss, then a run of three
    ASSERT_EQ(0u, emu_ctl("0:acl-loss nth 4,30,31,32").find("ok"));
    a.send("l2c-write " + cid + " 131072");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 131072", 1, 120s))
        << a.proc->output();
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 131072, 120s));
    EXPECT_EQ(4, loss_count(emu_ctl("0:acl-loss"), "dropped"));
    EXPECT_GE(b.lines("Type: SREJ"), 1u);
    EXPECT_GE(b.lines("Type: REJ"), 1u);
    emu_ctl("0:acl-loss off");
    check_captures({"[S] Reject", "Unknown supervisory frame"}, true, {"[I] Start SDU[Malformed Packet]"});
}

TEST_F(L2capAir, ErtmFcsCatchesCorruptedFrames) {
    start("672:64:8:1");
    a.send("l2c-fcr 3 16 20 600");
    b.send("l2c-fcr 3 16 20 600");
    std::string cid = open_channel("1691");
    ASSERT_EQ(0u, emu_ctl("0:acl-loss corrupt 5 seed 11").find("ok"));
    ASSERT_EQ(0u, emu_ctl("1:acl-loss corrupt 5 seed 12").find("ok"));
    a.send("l2c-write " + cid + " 262144");
    b.send("l2c-write 0x0040 262144");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 262144", 1, 300s))
        << a.proc->output();
    ASSERT_TRUE(b.wait_lines("vmkd-test: l2c sent cid 0x0040 bytes 262144", 1, 300s)) << b.proc->output();
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 262144, 300s));
    EXPECT_EQ(Daemon::sha_of(b.last("vmkd-test: l2c sent cid")), a.received(cid, 262144, 300s));
    EXPECT_GT(loss_count(emu_ctl("0:acl-loss"), "corrupted"), 0);
    EXPECT_GE(a.lines("BAD FCS") + b.lines("BAD FCS"), 1u);
    emu_ctl("0:acl-loss off");
    emu_ctl("1:acl-loss off");
    stop();
}

TEST_F(L2capAir, ErtmEndsTheChannelWhenThePeerStopsAcknowledging) {
    start("672:64:8:1");
    a.send("l2c-fcr 3 10 3 1000");
    b.send("l2c-fcr 3 10 3 1000");
    std::string cid = open_channel("1691");
    // nothing b's host sends reaches a any more
    ASSERT_EQ(0u, emu_ctl("1:acl-loss drop 100").find("ok"));
    a.send("l2c-write " + cid + " 65536");
    // the retransmission time-out (2 s), then three polls of 12 s each: 38 s on the scaled clock
    ASSERT_TRUE(a.wait_lines("Max Tries Exceeded", 1, 60s)) << a.proc->output();
    EXPECT_TRUE(a.wait_lines("vmkd-test: l2c disconnect ind cid " + cid + " ack 0", 1, 10s));
    EXPECT_NE(std::string::npos, a.last("Max Tries Exceeded").find("max: 3"));
    emu_ctl("1:acl-loss off");
    stop();
}

TEST_F(L2capAir, StreamingDropsWhatIsLostAndDeliversTheRestInOrder) {
    start("672:64:8:1");
    a.send("l2c-fcr 4 0 0 1000");
    b.send("l2c-fcr 4 0 0 1000");
    std::string cid = open_channel("1691");
    EXPECT_NE(std::string::npos, b.last("vmkd-test: l2c open cid 0x0040").find("mode 4"));
    b.send("l2c-recv-file 0x0040 stream.bin");
    // two packets far apart are lost: two whole SDUs go, the others arrive
    ASSERT_EQ(0u, emu_ctl("0:acl-loss nth 10,50").find("ok"));
    const unsigned kSdu = 1691, kCount = 200;
    a.send("l2c-write " + cid + " " + std::to_string(kSdu * kCount));
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid, 1, 120s)) << a.proc->output();
    unsigned want = kSdu * (kCount - 2);
    std::string got;
    EXPECT_TRUE(wait_until(
        [&] {
            size_t before = b.lines("vmkd-test: l2c rcvd cid 0x0040");
            b.send("l2c-sha 0x0040");
            if (!b.wait_lines("vmkd-test: l2c rcvd cid 0x0040", before + 1, 2s)) return false;
            got = b.last("vmkd-test: l2c rcvd cid 0x0040");
            return got.find("bytes " + std::to_string(want) + " ") != std::string::npos;
        },
        60s))
        << got;
    EXPECT_EQ(2, loss_count(emu_ctl("0:acl-loss"), "dropped"));
    EXPECT_GE(b.lines("Lost frames"), 1u);
    // the file holds whole SDUs of the sent stream, in order, two missing
    std::ifstream f(b.root.file("/data/misc/l2c/stream.bin"), std::ios::binary);
    std::vector<unsigned char> rx((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want, rx.size());
    unsigned k = 0, skipped = 0;
    for (unsigned at = 0; at < rx.size(); at += kSdu) {
        auto same = [&](unsigned sdu) {
            for (unsigned i = 0; i < kSdu; i++) {
                unsigned n = sdu * kSdu + i;
                if (rx[at + i] != (unsigned char)(n * 31u + (n >> 8))) return false;
            }
            return true;
        };
        while (k < kCount && !same(k)) {
            k++;
            skipped++;
        }
        ASSERT_LT(k, kCount) << "SDU at " << at << " is none of the sent ones, in order";
        k++;
    }
    EXPECT_EQ(2u, skipped);
    check_captures({"[I] Start SDU", "[I] End SDU"}, true, {"[I] Start SDU[Malformed Packet]"});
}

TEST_F(L2capAir, AnErtmWishFallsBackToBasicAgainstAPeerThatWantsBasic) {
    start("672:64:8:1");
    a.send("l2c-fcr 3 10 3 1000");
    b.send("l2c-fcr 0");
    std::string cid = open_channel("672");
    EXPECT_NE(std::string::npos, a.last("vmkd-test: l2c open cid " + cid).find("mode 0"));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: l2c open cid 0x0040").find("mode 0"));
    a.send("l2c-write " + cid + " 65536");
    ASSERT_TRUE(a.wait_lines("vmkd-test: l2c sent cid " + cid + " bytes 65536", 1, 60s));
    EXPECT_EQ(Daemon::sha_of(a.last("vmkd-test: l2c sent cid")), b.received("0x0040", 65536));
    check_captures({"Configure Request", "Configure Response"});
}

}  // namespace
