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

// A's serial port is registered with a 16-bit UUID: B's search finds it by every form of
// that UUID, B keeps it in the 16-bit form, and its database walk finds it by that form only.
TEST_F(SdpAir, EveryFormOfAUuidFindsTheRecordStoredInItsShortestForm) {
    start("672:64:8:1");
    a.send("sdp-add-spp 4 port");
    ASSERT_TRUE(a.wait_lines("vmkd-test: sdp record 0x", 1));
    const char* forms[] = {"0x1101", "0x00001101", "00001101-0000-1000-8000-00805f9b34fb"};
    for (const char* form : forms) {
        for (int attr : {0, 1}) {
            size_t before = b.lines("vmkd-test: sdp done");
            b.send(std::string("sdp-search ") + kA + " " + form + " " + std::to_string(attr));
            ASSERT_TRUE(b.wait_lines("vmkd-test: sdp done", before + 1, 60s)) << b.proc->output();
            EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp done").find("sdp done 0 recs 1"))
                << form << ": " << b.last("vmkd-test: sdp done");
            EXPECT_NE(std::string::npos,
                      b.last("vmkd-test: sdp class rec 0").find("rec 0 len 2 value 0x1101"))
                << form << ": " << b.last("vmkd-test: sdp class rec 0");
            // the walk: the stored form finds it, the longer forms of the same UUID do not
            const std::pair<const char*, const char*> finds[] = {
                {"0x1101", "sdp find len 2 recs 1"},
                {"0x00001101", "sdp find len 4 recs 0"},
                {"00001101-0000-1000-8000-00805f9b34fb", "sdp find len 16 recs 0"}};
            for (auto [uuid, want] : finds) {
                size_t n = b.lines("vmkd-test: sdp find");
                b.send(std::string("sdp-find ") + uuid);
                ASSERT_TRUE(b.wait_lines("vmkd-test: sdp find", n + 1));
                EXPECT_NE(std::string::npos, b.last("vmkd-test: sdp find").find(want))
                    << form << " then " << uuid << ": " << b.last("vmkd-test: sdp find");
            }
        }
    }
    // the three forms went over the air as asked, in both kinds of request
    std::string v = sh("tshark -r '" + cap(1) +
                       "' -Y 'btsdp.pdu == 0x02 || btsdp.pdu == 0x06' -T fields -e btsdp.pdu"
                       " -e btsdp.data_element.value.uuid_16 -e btsdp.data_element.value.uuid_32"
                       " -e btsdp.data_element.value.uuid_128 2>/dev/null | sort -u");
    for (const char* want :
         {"0x02\t0x1101\t\t", "0x02\t\t0x00001101\t", "0x02\t\t\t0000110100001000800000805f9b34fb",
          "0x06\t0x1101\t\t", "0x06\t\t0x00001101\t", "0x06\t\t\t0000110100001000800000805f9b34fb"})
        EXPECT_NE(std::string::npos, v.find(want)) << want << " in\n" << v;
}

}  // namespace
