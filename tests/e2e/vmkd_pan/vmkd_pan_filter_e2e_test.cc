// A scripted BNEP peer on B's GAP bridge to A's PAN access point: A answers 24 bytes of
// protocol filters with 3, keeps the multicast range 00..00 from the peer (A's broadcasts
// stop, its unicast still goes), and sends its own filter set, left unanswered, four times
// about 10 s apart on the scaled clock before it drops the connection with
// BNEP_SET_FILTER_FAIL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class PanFilterAir : public TwoDaemonsOnAir {};

TEST_F(PanFilterAir, FiltersOfBothDirections) {
    start("672:64:8:1");
    a.send("pan-register");
    a.send("pan-role 4");
    ASSERT_TRUE(a.wait_lines("vmkd-test: pan-role -> 0", 1)) << a.proc->output();
    ASSERT_EQ(0u, emu_ctl("0:scan 2").find("ok"));
    // BNEP reads the local address on a poll of its own: the header forms below need it
    ASSERT_TRUE(wait_until(
        [&] {
            size_t n = a.lines("vmkd-test: pan stats");
            a.send("pan-stats");
            return a.wait_lines("vmkd-test: pan stats", n + 1, 2s) &&
                   a.last("vmkd-test: pan stats").find(std::string("bnep-addr ") + kA) != std::string::npos;
        },
        20s))
        << a.last("vmkd-test: pan stats");
    b.send(std::string("gap-bridge 0x000F ") + kA + " bnepb mtu=1691");
    ASSERT_TRUE(b.wait_lines("vmkd-test: gap open handle", 1)) << b.proc->output();
    std::map<std::string, std::string> env = b.root.env(scale);
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        BNEP_PEER,
        "--socket",
        "bnepb",
        "--seqpacket",
        "-t",
        "20000",
        "setup 0x1116 0x1115",
        "filter-net count=6 code=3",
        "filter-net 0x0800-0x0806 0x86DD code=0",
        "echo FILTERS-SET",
        "expect COMPRESSED_ETHERNET_DEST_ONLY dst=FF:FF:FF:FF:FF:FF proto=0x0806",
        "filter-multi 00:00:00:00:00:00-00:00:00:00:00:00 code=0",
        "answer-filters off",
        "echo MCAST-BLOCKED",
        "expect COMPRESSED_ETHERNET proto=0x0800 len=67",
        "repeats FILTER_NET_TYPE_SET 4 gap=700-1600 timeout=20000",
        "quiet 2500 FILTER_NET_TYPE_SET"};
    e2e::Process peer(b.root, argv, {}, scale);
    auto peer_said = [&](const std::string& what) {
        return wait_until([&] { return peer.output().find(what) != std::string::npos; }, 30s);
    };
    ASSERT_TRUE(a.wait_lines(std::string("vmkd-test: pan state handle 1 peer ") + kB + " result 0", 1))
        << peer.output() << a.proc->output();
    ASSERT_TRUE(peer_said("FILTERS-SET")) << peer.output();
    // an ARP broadcast passes the peer's filters
    a.send("pan-send 1 ff:ff:ff:ff:ff:ff 0x0806 28");
    ASSERT_TRUE(peer_said("MCAST-BLOCKED")) << peer.output();
    // now every multicast address is blocked: the broadcast stays here, the unicast goes
    a.send("pan-send 1 ff:ff:ff:ff:ff:ff 0x0806 28");
    ASSERT_TRUE(a.wait_lines("Ignoring multicast address ff.ff.ff.ff.ff.ff in BNEP data write", 1))
        << a.proc->output();
    a.send(std::string("pan-send 1 ") + kB + " 0x0800 64");
    // A's own filters, left unanswered
    a.send("pan-filter 1 0800-0806");
    EXPECT_TRUE(a.wait_lines(std::string("vmkd-test: pan state handle 1 peer ") + kB + " result 12", 1, 40s))
        << peer.output();
    // and the channel is gone: B's bridge saw it close
    EXPECT_TRUE(b.wait_lines("vmkd-test: gap closed handle", 1)) << b.proc->output();
    int code = -1;
    ASSERT_TRUE(peer.wait_exit(40s, &code));
    EXPECT_EQ(0, code) << peer.output();
    EXPECT_NE(std::string::npos, peer.output().find("bnep: PASS")) << peer.output();
    // the peer saw just one broadcast
    size_t n = 0, at = 0;
    const std::string o = peer.output();
    while ((at = o.find("rx COMPRESSED_ETHERNET_DEST_ONLY dst=FF:FF:FF:FF:FF:FF", at)) != std::string::npos)
        n++, at++;
    EXPECT_EQ(1u, n) << o;
}

}  // namespace
