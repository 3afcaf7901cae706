// The write path in the engine: a command packet leaves through the position-engine
// object and the callback holder and reaches the host's chip-write function unchanged.
#include "zrme_pe_transport.h"

#include <gtest/gtest.h>

#include <vector>

#include "zrengine.h"
#include "zrme_cmd_pckts.h"
#include "zrme_evt_router.h"
#include "zrme_pkt_rtr.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

std::vector<std::vector<u8>> g_written;

// Copies the bytes during the call, because the pointer belongs to the sender's side and the
// checks run after the send has returned.
void HostWrite(ZrEngine*, const u8* data, u32 length) {
    g_written.push_back(std::vector<u8>(data, data + length));
}

TEST(ZrMePosEngTransport, FramesReachTheHostChipWrite) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    ZrHsmEventPump pump;
    ZrSettings settings;
    ZrEngineCallbacks cb(nullptr, nullptr, nullptr, nullptr, &HostWrite, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    ZrPosEng pe(nullptr, &settings, &pump, &cb, 0);
    ZrMePosEngTransport transport(pe);
    ZrMeLinkStats stats;
    ZrMeAsicCfg cfg;
    ZrMeEvtRouter evt(pump);
    ZrMeAsicPcktSender sender(stats, transport);
    ZrMeAsicPktRtr rtr(evt, stats, sender, cfg);
    ZrMeAsicLink link(sender, rtr, cfg);
    // The vector is global, so it is emptied here to count just the frame sent below.
    g_written.clear();
    {
        ZrMeCmdMsg43 p(0x01020304, link);
        p.Send(0);
    }
    ASSERT_EQ(g_written.size(), 1u);
    // One payload word makes 12 bytes: six of header, four of payload, the CRC and the end byte.
    // The word goes out low byte first, so 0x01020304 puts 0x04 at offset 6.
    ASSERT_EQ(g_written[0].size(), 12u);
    EXPECT_EQ(g_written[0][0], 0xFE);
    EXPECT_EQ(g_written[0][3], 0x6F);
    EXPECT_EQ(g_written[0][6], 0x04);
    EXPECT_EQ(g_written[0][11], 0xFC);
}

}  // namespace
