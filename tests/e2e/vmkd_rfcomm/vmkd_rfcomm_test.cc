// Two daemons on the emulator's air, driven through their test entries: A publishes a
// serial port on RFCOMM channel 5 and listens there; B finds the channel by the device
// manager's SDP discovery and opens a port to it. 1 MiB goes each way at once with the
// credits running out and coming back, modem-signal changes reach the other end, the port
// is closed from either end and the multiplexer follows its last DLC; the captures decode
// in tshark with every RFCOMM frame read and none malformed.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class RfcommAir : public TwoDaemonsOnAir {
  protected:
    // the handle in the last "vmkd-test: rfc handle N" line
    static int handle_of(const std::string& line) {
        auto at = line.find("rfc handle ");
        return at == std::string::npos ? 0 : atoi(line.c_str() + at + 11);
    }
    std::string h(int n) { return std::to_string(n); }
    // waits until the last line with text also has sub
    static bool wait_has(Daemon& d, const std::string& text, const std::string& sub,
                         std::chrono::milliseconds limit) {
        return wait_until([&] { return d.last(text).find(sub) != std::string::npos; }, limit);
    }
};

TEST_F(RfcommAir, SerialPortFoundBySdpCarriesAMegabyteEachWay) {
    start("672:64:8:1");
    a.send("sdp-add-spp 5 vmkd-serial");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp record 0x", 1));
    a.send("rfc-listen 5");
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc handle", 1)) << a.proc->output();
    int ha = handle_of(a.last("vmkd-test: rfc handle"));
    ASSERT_GT(ha, 0);

    b.send(std::string("rfc-find ") + kA + " connect");
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc found scn", 1, 60s)) << b.proc->output();
    EXPECT_NE(std::string::npos, b.last("vmkd-test: rfc found scn").find("scn 5 result 0"))
        << b.last("vmkd-test: rfc found scn");
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc handle", 1));
    int hb = handle_of(b.last("vmkd-test: rfc handle"));
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc open h " + h(hb), 1, 60s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc open h " + h(ha), 1, 60s)) << a.proc->output();

    const std::string mib = "1048576";
    a.send("rfc-expect " + h(ha) + " " + mib);
    b.send("rfc-expect " + h(hb) + " " + mib);
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc-expect -> 0", 1));
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc-expect -> 0", 1));
    b.send("rfc-send " + h(hb) + " " + mib + " 7");
    a.send("rfc-send " + h(ha) + " " + mib + " 9");
    std::string sent_b = "vmkd-test: rfc sent h " + h(hb) + " bytes " + mib;
    std::string sent_a = "vmkd-test: rfc sent h " + h(ha) + " bytes " + mib;
    std::string got_a = "vmkd-test: rfc received h " + h(ha) + " bytes " + mib;
    std::string got_b = "vmkd-test: rfc received h " + h(hb) + " bytes " + mib;
    ASSERT_TRUE(b.wait_lines(sent_b, 1, 300s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines(sent_a, 1, 300s)) << a.proc->output();
    ASSERT_TRUE(a.wait_lines(got_a, 1, 300s)) << a.proc->output();
    ASSERT_TRUE(b.wait_lines(got_b, 1, 300s)) << b.proc->output();
    std::string sha_b = Daemon::sha_of(b.last(sent_b)), sha_a = Daemon::sha_of(a.last(sent_a));
    ASSERT_EQ(64u, sha_b.size());
    EXPECT_EQ(sha_b, Daemon::sha_of(a.last(got_a)));
    EXPECT_EQ(sha_a, Daemon::sha_of(b.last(got_b)));
    EXPECT_NE(sha_a, sha_b);
    // the writers were held when their credits ran out, and went on when they came back
    auto stops = [](const std::string& l) { return atoi(l.c_str() + l.find("stops ") + 6); };
    EXPECT_GT(stops(b.last(sent_b)) + stops(a.last(sent_a)), 0) << b.last(sent_b) << " / " << a.last(sent_a);

    // modem signals: ring on, then DCD off, seen at B
    a.send("rfc-control " + h(ha) + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc modem h " + h(hb), 1, 30s));
    ASSERT_TRUE(wait_has(b, "vmkd-test: rfc modem h " + h(hb), "signals 0x0f", 30s))
        << b.last("vmkd-test: rfc modem h");
    a.send("rfc-control " + h(ha) + " 8");
    ASSERT_TRUE(wait_has(b, "vmkd-test: rfc modem h " + h(hb), "signals 0x07", 30s))
        << b.last("vmkd-test: rfc modem h");

    // B closes: both ends hear it, and B's multiplexer goes with its last DLC
    b.send("rfc-close " + h(hb));
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc closed h " + h(hb) + " reason 19", 1, 30s));
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc closed h " + h(ha) + " reason 19", 1, 30s));

    // A's server listens again on its handle; this time A closes
    b.send(std::string("rfc-connect ") + kA + " 5");
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc handle", 2));
    int hb2 = handle_of(b.last("vmkd-test: rfc handle"));
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc open h " + h(hb2), 1, 60s)) << b.proc->output();
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc open h " + h(ha), 2, 60s)) << a.proc->output();
    a.send("rfc-close " + h(ha));
    ASSERT_TRUE(b.wait_lines("vmkd-test: rfc closed h " + h(hb2) + " reason 19", 1, 30s));
    ASSERT_TRUE(a.wait_lines("vmkd-test: rfc closed h " + h(ha) + " reason 19", 2, 30s));

    check_captures({"SABM", "UA", "UIH"});
    for (int c : {0, 1}) {
        // every RFCOMM frame decoded; both multiplexer closes on the air (DISC on DLCI 0)
        std::string frames = sh("tshark -r '" + cap(c) + "' -Y btrfcomm 2>/dev/null | wc -l");
        EXPECT_GT(atoi(frames.c_str()), 100) << frames;
        std::string disc0 =
            sh("tshark -r '" + cap(c) +
               "' -Y 'btrfcomm.frame_type == 0x43 && btrfcomm.dlci == 0' 2>/dev/null | wc -l");
        EXPECT_EQ(2, atoi(disc0.c_str())) << "capture " << c;
        std::string credits = sh("tshark -r '" + cap(c) + "' -Y 'btrfcomm.credits > 0' 2>/dev/null | wc -l");
        EXPECT_GT(atoi(credits.c_str()), 10) << "capture " << c;
        std::string bad_fcs =
            sh("tshark -r '" + cap(c) + "' -Y '_ws.expert.severity >= error' 2>/dev/null | wc -l");
        EXPECT_EQ(0, atoi(bad_fcs.c_str())) << "capture " << c;
    }
}

}  // namespace
