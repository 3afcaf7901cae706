// Two daemons on the emulator's air, each in its own root, driven through their test
// entries: A publishes serial-port records, B finds them over SDP both ways (search then
// attributes, and one search-attribute exchange) with a 48-byte MTU so that the answers
// take several continuation responses. Both ways find the same records, and the captures
// decode in tshark with the SDP PDUs named and no malformed packet.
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

class SdpAir : public TwoDaemonsOnAir {};

TEST_F(SdpAir, BothWaysFindTheSameSerialPortsAcrossContinuations) {
    start("672:64:8:1");
    a.send("sdp-add-spp 5 vmkd-serial-port-five");
    a.send("sdp-add-spp 9 nine");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp record 0x", 2));
    EXPECT_EQ(0u, a.lines("vmkd-test: sdp record 0x0"));
    b.send("sdp-mtu 48");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp-mtu -> 48", 1));

    std::vector<std::string> found[2];
    for (int attr : {0, 1}) {
        size_t before = b.lines("vmkd-test: sdp done");
        size_t recs_before = b.lines("vmkd-test: sdp rec ");
        b.send(std::string("sdp-search ") + kA + " 0x1101 " + std::to_string(attr));
        ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", before + 1, 60s)) << b.proc->output();
        EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find("sdp done 0 recs 2"))
            << b.last("vmkd-test: sdp done");
        auto recs = b.root.log_lines_with("vmkd-test: sdp rec ");
        for (size_t i = recs_before; i < recs.size(); i++)
            found[attr].push_back(recs[i].substr(recs[i].find("sdp rec ")));
        // the link goes down between the two searches, or the next one reuses it
    }
    ASSERT_EQ(found[0].size(), 2u);
    EXPECT_EQ(found[0], found[1]);
    EXPECT_NE(std::string::npos, found[0][0].find("rfcomm 5 attrs 6 name vmkd-serial-port-five"))
        << found[0][0];
    EXPECT_NE(std::string::npos, found[0][1].find("rfcomm 9 attrs 6 name nine")) << found[0][1];

    // a search for a service A lacks
    size_t before = b.lines("vmkd-test: sdp done");
    b.send(std::string("sdp-search ") + kA + " 0x1105 0");
    ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", before + 1, 60s));
    EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find("sdp done 65520 recs 0"));

    check_captures({"Service Search Request", "Service Search Response", "Service Attribute Request",
                    "Service Attribute Response", "Service Search Attribute Request",
                    "Service Search Attribute Response"});
    // the answers were split: continuation states on the air
    std::string v =
        sh("tshark -r '" + cap(0) + "' -Y 'btsdp.continuation_state.length > 0' 2>/dev/null | wc -l");
    EXPECT_GT(atoi(v.c_str()), 3) << v;
}

}  // namespace
