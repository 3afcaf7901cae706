// Two daemons on the emulator's air, driven through their test entries: the physical-link
// requests of A2MP that one daemon sends the other are answered over the air (a request for
// a controller the peer does not have, a malformed one, a disconnection of a link that is
// not there), and tshark reads the answers with the identifiers they answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

using namespace vmkd_air;

class AmpPhysAir : public TwoDaemonsOnAir {};

// "code identifier length" of the A2MP messages a daemon sent, as tshark reads its capture
std::vector<std::vector<long>> sent_a2mp(const std::string& cap) {
    std::string out = sh("tshark -r '" + cap +
                         "' -Y 'btamp && frame.p2p_dir == 0' -T fields -e btamp.cmd_code -e btamp.cmd_ident "
                         "-e btamp.cmd_length 2>/dev/null");
    std::vector<std::vector<long>> r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        std::istringstream f(l);
        std::vector<long> v;
        for (std::string w; f >> w;) v.push_back(strtol(w.c_str(), nullptr, 0));
        if (v.size() == 3) r.push_back(v);
    }
    return r;
}

TEST_F(AmpPhysAir, PhysicalLinkRequestsAreAnsweredOverTheAir) {
    start("672:64:8:1");
    // a channel through the manager brings up the link and the A2MP channel with it
    a.send("amp-fcr 0");
    b.send("amp-fcr 0");
    b.send("amp-listen 0x1001");
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp-listen -> 4097", 1)) << b.proc->output();
    a.send(std::string("amp-connect 0x1001 ") + kB);
    ASSERT_TRUE(b.wait_lines("vmkd-test: amp connect ind cid", 1)) << b.proc->output();
    ASSERT_TRUE(wait_until(
        [&] {
            size_t n = a.lines("vmkd-test: amp rh ");
            a.send("amp-rh");
            if (!a.wait_lines("vmkd-test: amp rh ", n + 1, 2s)) return false;
            // discovery sent (1) or answered (2): the host is known either way
            std::string l = a.last("vmkd-test: amp rh ");
            return l.find("state 1") != std::string::npos || l.find("state 2") != std::string::npos;
        },
        20s))
        << a.proc->output();
    // Create Physical Link Request for b's controller 2, with a 2-byte assoc
    a.send(std::string("amp-a2mp-raw ") + kB + " 0a4104000102aabb");
    ASSERT_TRUE(b.wait_lines("AMP    Create Phys Link Request: Unknown Local Ctrl ID 0x02", 1))
        << b.proc->output();
    // Disconnect Physical Link Request one byte too long
    a.send(std::string("amp-a2mp-raw ") + kB + " 0c420300010100");
    ASSERT_TRUE(b.wait_lines("AMP    Disconn Phys Link Request: wrong message size 0x0003", 1))
        << b.proc->output();
    // a well-formed one between the controllers both list (each before it reports), for a
    // link b does not have
    a.send(std::string("amp-a2mp-raw ") + kB + " 0c4302000101");
    ASSERT_TRUE(b.wait_lines(
        "AMP    Disconn Phys Link Request: Phys link between rc_id 0x01 and lc_id 0x01 doesn't exist.", 1))
        << b.proc->output();
    // and one for a controller b has not
    a.send(std::string("amp-a2mp-raw ") + kB + " 0c4502000102");
    ASSERT_TRUE(b.wait_lines("AMP    Disconn Phys Link Request: Invalid lc_id 0x02", 1)) << b.proc->output();
    // a response nobody waits for is dropped without an answer
    a.send(std::string("amp-a2mp-raw ") + kB + " 0b440300010000");
    ASSERT_TRUE(b.wait_lines("no PLCB with msg_id = 0x0044", 1)) << b.proc->output();
    stop();
    int create_rsp = 0, reject = 0, disc_rsp = 0, disc_rsp2 = 0, to_44 = 0;
    for (auto& m : sent_a2mp(cap(1))) {
        create_rsp += m[0] == 11 && m[1] == 0x41 && m[2] == 3;
        reject += m[0] == 1 && m[1] == 0x42 && m[2] == 2;
        disc_rsp += m[0] == 13 && m[1] == 0x43 && m[2] == 3;
        disc_rsp2 += m[0] == 13 && m[1] == 0x45 && m[2] == 3;
        to_44 += m[1] == 0x44;
    }
    EXPECT_EQ(1, create_rsp);
    EXPECT_EQ(1, reject);
    EXPECT_EQ(1, disc_rsp);
    EXPECT_EQ(1, disc_rsp2);
    EXPECT_EQ(0, to_44);
    // the statuses as they went, with the requester's controller as the receiver: invalid
    // controller id, no physical link, invalid controller id (tshark decodes the
    // disconnection's status byte under its controller-status name)
    auto field = [&](const std::string& ident, const std::string& f) {
        std::string q = "tshark -r '" + cap(1) + "' -Y 'btamp.cmd_ident == " + ident +
                        " && frame.p2p_dir == 0' -T fields -e " + f + " 2>/dev/null";
        return atoi(sh(q).c_str());
    };
    EXPECT_EQ(1, field("0x41", "btamp.status"));
    EXPECT_EQ(1, field("0x41", "btamp.rctrl_id"));
    EXPECT_EQ(2, field("0x43", "btamp.ctrl_status"));
    EXPECT_EQ(1, field("0x43", "btamp.rctrl_id"));
    EXPECT_EQ(1, field("0x45", "btamp.ctrl_status"));
    EXPECT_EQ(1, field("0x45", "btamp.rctrl_id"));
}

}  // namespace
