/*
 * Feeds built frames to a router and checks what the acquisition manager and the channel objects
 * received, what the statistics counted and what the framer still holds. The first tests take
 * routing, length and sequence rules one at a time. Others cut damaged streams at chosen or random
 * places and require the same outcome as for the stream in one piece. The last runs the parser on
 * a painted thread stack to show that resynchronising does not nest. Tests that look at events arm
 * the router first, since unarmed frames are counted but not dispatched.
 */
#include "zrme_pkt_rtr.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <random>

#include "zrme_link_fixture.h"
#include "zrme_signal_name.h"

namespace {

class ZrMeRouterTest : public ZrMeLinkTest {};

// Joins frames and stray bytes into one stream, so that a fault and the good frame after it can
// arrive in the same chunk.
std::vector<u8> Cat(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(ZrMeRouterTest, StartFrameArmsAndNothingIsDispatchedBefore) {
    auto hb = zrme_test_frame(0x6F, 0x0B, 1, {1, 2, 3, 4, 5});
    EXPECT_TRUE(Feed(hb));
    EXPECT_TRUE(acq.events.empty());
    EXPECT_EQ(stats.m_ulRxPackets, 1u);
    EXPECT_EQ(rtr.GetRspPacket().GetKey(), 0x2F0Bu);  // the view is updated all the same
    EXPECT_FALSE(rtr.IsArmed());
    // The start frame is its own first event: decoding arms the router just before the armed
    // check. The heartbeat fed earlier is not delivered late.
    EXPECT_TRUE(Feed(zrme_test_frame(0x40, 0, 0, {0x2012B1F1})));
    EXPECT_TRUE(rtr.IsArmed());
    ASSERT_EQ(acq.events.size(), 1u);
    EXPECT_EQ(acq.events[0].key, 0x4100u);
    EXPECT_EQ(acq.events[0].signal, AI2AM_GOT_PACKET_SEQ_OK);
    EXPECT_EQ(acq.events[0].words, std::vector<u32>{0x2012B1F1});
}

TEST_F(ZrMeRouterTest, RxDisabledIgnoresBytes) {
    rtr.m_bRxEnabled = false;
    // The switch is tested before anything is counted, so even the byte statistic stays at 0.
    EXPECT_FALSE(Feed(zrme_test_frame(0x40, 0, 0, {1})));
    EXPECT_EQ(stats.m_ulRxBytes, 0u);
    EXPECT_FALSE(rtr.IsArmed());
}

struct KeyCase {
    u8 address;
    u8 id;
    u32 words;
    bool alt;
    u32 key;
    int target;  // -1 acquisition manager, -2 nobody, else DSP channel
    u8 signal;
};

TEST_F(ZrMeRouterTest, RoutingKeysAndTargets) {
    // Each expected key can be worked out from its row. For address 0x40 with 37 words, the low
    // six address bits are 0, so the high byte is 0x25 | 0x40 = 0x65 and the key is 0x6500. For
    // 0x78 with 3 words it is 3 | 0x50 = 0x53, giving 0x5307.
    const KeyCase cases[] = {
        {0x40, 0x00, 1, false, 0x4100, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x40, 0x00, 37, false, 0x6500, -1, AI2AM_GLOBAL_DUMP},
        {0x6F, 0x0B, 5, false, 0x2F0B, -1, AI2AM_HEARTBEAT},
        {0x6F, 0x13, 1, false, 0x2F13, -1, AI2AM_GROUP},
        {0x70, 0x05, 2, false, 0x3205, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x78, 0x07, 3, false, 0x5307, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x43, 0x23, 40, false, 0xA823, -1, AI2AM_GOT_PACKET_SEQ_OK},  // register 0x23 read-back: global
        {0x43, 0x23, 16, false, 0x9023, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x43, 0x23, 3, false, 0x8323, 2, AI2DSP_GOT_PACKET_SEQ_OK},
        {0x4E, 0x0D, 9, false, 0x890D, 13, AI2DSP_GOT_PACKET_SEQ_OK},
        {0x61, 0x0C, 2, false, 0x210C, 0, AI2DSP_GOT_PACKET_SEQ_OK},
        {0x72, 0x10, 2, false, 0x2110, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x6F, 0x0B, 1, true, 0x210B, 14, AI2DSP_GOT_PACKET_SEQ_OK},  // 0x2F is channel 14 with the alt base
        {0x7F, 0x0B, 5, true, 0x2F0B, -1, AI2AM_HEARTBEAT},
        {0x7E, 0x02, 1, true, 0x3102, -1, AI2AM_GOT_PACKET_SEQ_OK},
        {0x71, 0x02, 1, true, 0x2102, 16, AI2DSP_GOT_PACKET_SEQ_OK},
        {0x60, 0x02, 1, false, 0x2002, -2, 0},   // 0x20: checked, counted, dropped
        {0x73, 0x02, 1, true, 0x2102, -2, 0},    // channel 18 does not exist
        {0x53, 0x02, 1, false, 0x8102, -2, 0},   // register space of channel 18
        {0x45, 0x10, 64, false, 0x0000, -2, 0},  // register read-back too long for a key
        {0x45, 0x10, 63, false, 0xBF10, 4, AI2DSP_GOT_PACKET_SEQ_OK},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "address 0x" << std::hex << (int)c.address << " id 0x" << (int)c.id);
        // The router reads the base through its reference to cfg for every frame, so changing it
        // here takes effect on the next one fed.
        cfg.m_bAltAddrBase = c.alt;
        Arm();
        for (auto& d : dsp) d.events.clear();
        u32 received = stats.m_ulRxPackets;
        std::vector<u32> words(c.words, 0x11223344);
        // The group event carries the low two bits of word 0, so 5 must arrive as parameter 1.
        words[0] = 0x5;
        // Sequence 0 restarts the index, so every case is in sequence.
        EXPECT_TRUE(Feed(zrme_test_frame(c.address, c.id, 0, words)));
        EXPECT_EQ(stats.m_ulRxPackets, received + 1);
        EXPECT_EQ(rtr.GetRspPacket().GetKey(), c.key);
        if (c.target == -1) {
            ASSERT_EQ(acq.events.size(), 1u);
            EXPECT_EQ(acq.events[0].signal, c.signal);
            EXPECT_EQ(acq.events[0].key, c.key);
            if (c.signal == AI2AM_GROUP) {
                EXPECT_EQ(acq.events[0].parameter, 1);
            }
            EXPECT_EQ(DspEventCount(), 0u);
        } else if (c.target == -2) {
            EXPECT_TRUE(acq.events.empty());
            EXPECT_EQ(DspEventCount(), 0u);
        } else {
            EXPECT_TRUE(acq.events.empty());
            ASSERT_EQ(dsp[c.target].events.size(), 1u);
            EXPECT_EQ(dsp[c.target].events[0].signal, c.signal);
            // Recorders are indexed from 0, but the packet view reports the channel number as
            // sent, which starts at 1.
            EXPECT_EQ(dsp[c.target].events[0].channel, c.target + 1);
            EXPECT_EQ(dsp[c.target].events[0].words, words);
        }
        acq.events.clear();
    }
}

TEST_F(ZrMeRouterTest, SingleByteChunksDispatchOnce) {
    Arm();
    // The payload is full of start, marker and end values. They must pass as data, because the
    // frame's end is found from the length byte alone.
    auto f = zrme_test_frame(0x65, 0x0C, 1, {0xFEFCFDFF, 0x000000FE, 7});
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(rtr.ParseChipData(&f[i], 1), i + 1 == f.size());
    ASSERT_EQ(dsp[4].events.size(), 1u);
    EXPECT_EQ(dsp[4].events[0].words, (std::vector<u32>{0xFEFCFDFF, 0x000000FE, 7}));
    EXPECT_EQ(stats.m_ulRxMalformed, 0u);
}

TEST_F(ZrMeRouterTest, GarbageCountsOncePerGap) {
    Arm();
    EXPECT_FALSE(Feed({1, 2, 3, 0xFC, 0xFD, 0x00, 0x80}));
    // Still the same gap: no frame has come between the two chunks, so these bytes add nothing to
    // the count and the byte on record stays the first one, 1.
    EXPECT_FALSE(Feed({9, 9}));
    EXPECT_EQ(stats.m_ulRxMalformed, 1u);
    EXPECT_EQ(stats.m_aulMalformedByKind[0], 1u);
    EXPECT_EQ(stats.m_ucLastMalformedByte, 1);
    Feed(zrme_test_frame(0x61, 0x0C, 0, {1}));
    Feed({7});
    EXPECT_EQ(stats.m_aulMalformedByKind[0], 2u);
    EXPECT_EQ(dsp[0].events.size(), 1u);
}

TEST_F(ZrMeRouterTest, ZeroTolerance) {
    Arm();
    rtr.SetZeroTolerant(true);
    Feed(Cat({zrme_test_frame(0x61, 0x0C, 0, {1}), {0x00}, zrme_test_frame(0x61, 0x0C, 1, {1})}));
    EXPECT_EQ(stats.m_ulRxMalformed, 0u);
    // Two zeros in one gap: the first is tolerated and the second is the one malformed byte
    // counted below.
    Feed(Cat({{0x00, 0x00}, zrme_test_frame(0x61, 0x0C, 2, {1})}));
    EXPECT_EQ(stats.m_ulRxMalformed, 1u);
    EXPECT_EQ(dsp[0].events.size(), 3u);
}

TEST_F(ZrMeRouterTest, LengthLimit) {
    Arm();
    std::vector<u32> w67(67, 0xFEFEFEFE), w68(68, 0x01020304);
    EXPECT_TRUE(Feed(zrme_test_frame(0x61, 0x0C, 0, w67)));
    EXPECT_EQ(dsp[0].events.size(), 1u);
    EXPECT_EQ(dsp[0].events[0].words.size(), 67u);
    // 68 words are sent as length byte 67, which is refused before any payload is stored. The
    // refused frame never reaches the sequence check, so the next good frame can use sequence 1
    // again.
    EXPECT_FALSE(Feed(zrme_test_frame(0x61, 0x0C, 1, w68)));
    EXPECT_EQ(stats.m_aulMalformedByKind[1], 1u);
    EXPECT_EQ(stats.m_ucLastMalformedByte, 67);
    EXPECT_EQ(dsp[0].events.size(), 1u);
    // The next frame is found.
    EXPECT_TRUE(Feed(zrme_test_frame(0x61, 0x0C, 1, {3})));
    EXPECT_EQ(dsp[0].events.size(), 2u);
}

// The damaged frame's payload holds a whole good frame: it is found again after the
// damaged frame's start byte, whether the damaged frame lies in one chunk or is held.
TEST_F(ZrMeRouterTest, BadCrcRestartsAfterTheStartByte) {
    auto inner = zrme_test_frame(0x62, 0x0C, 0, {0xAABBCCDD});  // 12 bytes
    std::vector<u32> outerWords(4, 0);
    // The inner frame's 12 bytes fill the first three of four payload words, so it occupies bytes
    // 6 to 17 of the 24-byte outer frame.
    memcpy(outerWords.data(), inner.data(), 12);
    auto outer = zrme_test_frame(0x64, 0x0C, 0, outerWords, true);
    auto tail = zrme_test_frame(0x65, 0x0C, 0, {1});
    auto stream = Cat({outer, tail});
    // The cuts fall at different points: the whole stream in one call, after the start byte,
    // inside the inner frame, just before the inner end byte, before the last outer payload byte,
    // and just after the outer CRC. The last of these fails in the first call with nothing held
    // from before; 1, 9, 17 and 21 fail in the second call with bytes held.
    for (size_t split : {stream.size(), (size_t)1, (size_t)9, (size_t)17, (size_t)21, (size_t)23}) {
        SCOPED_TRACE(split);
        Arm();
        for (auto& d : dsp) d.events.clear();
        u32 crc = stats.m_ulRxCrcErrors;
        rtr.ParseChipData(stream.data(), (u32)split);
        rtr.ParseChipData(stream.data() + split, (u32)(stream.size() - split));
        EXPECT_EQ(stats.m_ulRxCrcErrors, crc + 1);
        ASSERT_EQ(dsp[1].events.size(), 1u);
        EXPECT_EQ(dsp[1].events[0].words, std::vector<u32>{0xAABBCCDD});
        EXPECT_TRUE(dsp[3].events.empty());
        EXPECT_EQ(dsp[4].events.size(), 1u);
        EXPECT_EQ(rtr.GetState(), ZRME_RX_FIND_SOP);
        EXPECT_EQ(rtr.HeldBytes(), 0u);
    }
    // The log shows the address after masking to six bits: 0x64 becomes 0x24.
    EXPECT_NE(sink.All().find("Rx CRC Error: Channel 0x24"), std::string::npos);
    EXPECT_NE(sink.All().find("ParseChipData:rewind buffer"), std::string::npos);
}

TEST_F(ZrMeRouterTest, MarkerFaultsRecover) {
    Arm();
    auto good = zrme_test_frame(0x61, 0x0C, 0, {1, 2});
    auto badMarker = good;
    badMarker[2] = 0x00;
    auto badEnd = good;
    badEnd[good.size() - 1] = 0xFE;  // the end byte is not taken: it starts the next search
    Feed(Cat({badMarker, good}));
    EXPECT_EQ(stats.m_aulMalformedByKind[2], 1u);
    EXPECT_EQ(dsp[0].events.size(), 1u);
    // The 0xFE in place of the end byte is tried as a new start and takes 0xFF as its length. That
    // means 256 words, so it is refused as well, and the search goes on to the good frame.
    Feed(Cat({badEnd, {0xFF}, good}));
    EXPECT_EQ(stats.m_aulMalformedByKind[4], 1u);
    EXPECT_EQ(dsp[0].events.size(), 2u);
}

TEST_F(ZrMeRouterTest, SequenceRules) {
    Arm();
    // Runs through every sequence value once, starting with the restart at 0, so that the step
    // from 255 to 1 can be checked.
    for (u32 s = 0; s < 256; ++s) Feed(zrme_test_frame(0x61, 0x0C, (u8)s, {1}));
    EXPECT_EQ(stats.m_ulRxSeqErrors, 0u);
    EXPECT_EQ(rtr.GetRxSeq(1), 1);  // after 255 comes 1
    Feed(zrme_test_frame(0x61, 0x0C, 1, {1}));
    Feed(zrme_test_frame(0x61, 0x0C, 5, {1}));  // a gap: one error
    Feed(zrme_test_frame(0x61, 0x0C, 6, {1}));
    EXPECT_EQ(stats.m_ulRxSeqErrors, 1u);
    // 256 frames from the loop and three after it. Index 257 is therefore the frame with sequence
    // 5, and 258 the one with 6, which is in order again because the expectation moved on from 5.
    ASSERT_EQ(dsp[0].events.size(), 259u);
    EXPECT_EQ(dsp[0].events[257].signal, AI2DSP_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(dsp[0].events[258].signal, AI2DSP_GOT_PACKET_SEQ_OK);
    // Chip-global sequence errors, and a heartbeat whatever its sequence.
    Feed(zrme_test_frame(0x6F, 0x13, 9, {1}));
    Feed(zrme_test_frame(0x6F, 0x0B, 3, {1}));
    ASSERT_EQ(acq.events.size(), 2u);
    EXPECT_EQ(acq.events[0].signal, AI2AM_GOT_PACKET_SEQ_NO);
    EXPECT_EQ(acq.events[1].signal, AI2AM_HEARTBEAT);
}

TEST_F(ZrMeRouterTest, ReplyPendingDropsUntilSequenceZero) {
    Arm();
    {
        ZrMeCmdPckt kill(0, 0x21, 1, link);
        kill.MarkReplyPending(3);
        // The mark was put on the command packet, not on the router; the check after this block
        // shows that it reaches the router through the link.
        kill.Send(2);
    }
    EXPECT_TRUE(rtr.IsReplyPending(3));
    u32 rx = stats.m_ulRxPackets;
    // Sequence 7 is not a restart, so this answer is counted as received but not delivered.
    Feed(zrme_test_frame(0x63, 0x0C, 7, {1}));
    Feed(zrme_test_frame(0x63, 0x1B, 8, {2}));  // ERAM dump passes
    EXPECT_EQ(stats.m_ulRxPackets, rx + 2);
    ASSERT_EQ(dsp[2].events.size(), 1u);
    EXPECT_EQ(dsp[2].events[0].key, 0x211Bu);
    // Sequence 0 clears the mark before the filter looks at it, so the restarting frame is itself
    // delivered.
    Feed(zrme_test_frame(0x63, 0x0C, 0, {3}));
    EXPECT_FALSE(rtr.IsReplyPending(3));
    EXPECT_EQ(dsp[2].events.size(), 2u);
    // Index 0 and 15 are never filtered; 0 and 31 cannot be marked.
    rtr.SetReplyPending(0);
    rtr.SetReplyPending(31);
    EXPECT_FALSE(rtr.IsReplyPending(0));
    EXPECT_FALSE(rtr.IsReplyPending(31));
    // Slot 15 does accept a mark; it is the filter that passes over it, as the next frame shows.
    rtr.SetReplyPending(15);
    Feed(zrme_test_frame(0x4F, 0x0E, 4, {3}));  // channel 14 register space: index 15
    EXPECT_EQ(dsp[14].events.size(), 1u);
}

TEST_F(ZrMeRouterTest, KillAndChannelEventMarkTheChannel) {
    Arm();
    // Id 0xFF takes its event code from the low byte of word 0, so 5 gives key 0x2205. The kill is
    // delivered because the channel is marked only while it is being dispatched.
    Feed(zrme_test_frame(0x64, 0xFF, 5, {0x05}));  // sequence error, still ok
    ASSERT_EQ(dsp[3].events.size(), 1u);
    EXPECT_EQ(dsp[3].events[0].key, 0x2205u);
    EXPECT_EQ(dsp[3].events[0].signal, AI2DSP_GOT_PACKET_SEQ_OK);
    EXPECT_TRUE(rtr.IsReplyPending(4));
    EXPECT_NE(sink.All().find("ParseChipData() - got kill for channel 4"), std::string::npos);
    // Sequence 6 is the expected one, but the channel is now marked, so the frame is dropped all
    // the same.
    Feed(zrme_test_frame(0x64, 0x0C, 6, {1}));
    EXPECT_EQ(dsp[3].events.size(), 1u);
    Feed(zrme_test_frame(0x65, 0xFF, 0, {0x0B}));
    EXPECT_TRUE(rtr.IsReplyPending(5));
    // One frame shows two things: sequence 0 lifts the mark on channel 5, and id 0x0F gets its own
    // signal in place of the sequence result.
    Feed(zrme_test_frame(0x65, 0x0F, 0, {1}));
    ASSERT_EQ(dsp[4].events.size(), 2u);
    EXPECT_EQ(dsp[4].events[1].signal, AI2DSP_IQ_DUMP);
    EXPECT_EQ(zrme_get_signal_name(AI2DSP_IQ_DUMP), nullptr);
}

TEST_F(ZrMeRouterTest, ChannelDispatchOffKeepsGlobal) {
    Arm();
    rtr.m_bChanDispatchOff = true;
    Feed(zrme_test_frame(0x62, 0x0C, 0, {1}));
    Feed(zrme_test_frame(0x6F, 0x0B, 0, {1}));
    EXPECT_EQ(DspEventCount(), 0u);
    EXPECT_EQ(acq.events.size(), 1u);
    // Three packets: the one that armed the router, the channel frame that was not dispatched, and
    // the heartbeat.
    EXPECT_EQ(stats.m_ulRxPackets, 3u);
}

TEST_F(ZrMeRouterTest, StatisticsHooks) {
    Arm();
    sink.ms = 1000;
    log.record.UpdateTimeMs();
    {
        ZrMeCmdPckt p(29, 0x21, 2, link);
        p.SendLong(2, true);
    }
    sink.ms = 1600;
    log.record.UpdateTimeMs();
    // The answer comes 600 ms after the send. Address 0x63 is channel 3 on the wire, which is slot
    // 2 in the statistics, the slot the command was sent for.
    Feed(zrme_test_frame(0x63, 0x16, 0, {1}));
    EXPECT_EQ(stats.m_aulLatencyBins[2], 1u);
    EXPECT_EQ(stats.m_adSendTimeMs[2], -1.0);
    // The first two frames are CRC error reports, one at address 0x20 and one at a channel, and
    // both add to the same counter. The third is channel event 6, a sequence error report.
    Feed(zrme_test_frame(0x60, 0xFD, 0, {1}));
    Feed(zrme_test_frame(0x61, 0xFD, 0, {1}));
    Feed(zrme_test_frame(0x61, 0xFF, 1, {6}));
    EXPECT_EQ(stats.m_ulTxCrcErrors, 2u);
    EXPECT_EQ(stats.m_ulTxSeqErrors, 1u);
}

TEST_F(ZrMeRouterTest, EcpuDebugLog) {
    Arm();
    Feed(zrme_test_frame(0x6F, 0xFC, 0, {1, 0x11, 0x22, 0x33}));
    EXPECT_NE(
        sink.All().find(
            "<dbgECPU ch=15,len=04,id=01(STARTCOP)> <instr=00000011> <ppcop=00000022>  <smpbit=00000033>"),
        std::string::npos);
    // Six words are logged as length 5, because this form leaves out the id word. The second row
    // has one real word and shows zeros past the end of the packet.
    Feed(zrme_test_frame(0x62, 0xFC, 0, {7, 1, 2, 3, 4, 5}));
    EXPECT_NE(sink.All().find("<dbgECPU ch=02,len=05,id=07(GENERIC)>"), std::string::npos);
    EXPECT_NE(sink.All().find("<dbgECPU> 00000001 00000002 00000003 00000004"), std::string::npos);
    EXPECT_NE(sink.All().find("<dbgECPU> 00000005 00000000 00000000 00000000"), std::string::npos);
    EXPECT_EQ(acq.events.size(), 1u);
    EXPECT_EQ(dsp[1].events.size(), 1u);
}

TEST_F(ZrMeRouterTest, DrainHeldIsBounded) {
    auto start = zrme_test_frame(0x40, 0, 0, {0x2012B1F1});
    EXPECT_FALSE(rtr.DrainHeld());  // nothing held
    // A partial frame that the zeros complete with a bad CRC is dropped; the drain stops
    // after its bounded number of blocks.
    Feed({0xFE, 0x10, 0xFD});
    // Length byte 0x10 means 17 words. The zeros supply the address, id, sequence, 68 payload
    // bytes and the CRC byte, 72 in all, so the frame fails in the ninth block and the other
    // blocks find nothing to complete.
    EXPECT_FALSE(rtr.DrainHeld());
    EXPECT_FALSE(rtr.IsArmed());
    Feed(start);
    EXPECT_TRUE(rtr.IsArmed());
}

// Faults between and inside frames, fed in random chunks: the frames that survive are the
// same as when the stream comes in one piece, and the framer never holds more than a frame.
TEST_F(ZrMeRouterTest, AnyChunkingGivesTheSameResult) {
    std::mt19937 rng(7);
    std::vector<u8> stream;
    u32 expectedGood = 0;
    for (u32 i = 0; i < 300; ++i) {
        u32 n = 1 + rng() % 20;
        std::vector<u32> w(n);
        for (auto& x : w) x = rng();
        // Ids stay below 0xF0 to keep out 0xFF, whose kill event would mark a channel and drop
        // later good frames. Sequences start at 1, so no frame acts as a restart.
        auto f = zrme_test_frame((u8)(0x61 + i % 18), (u8)(rng() % 0xF0), (u8)(i / 18 + 1), w);
        switch (rng() % 6) {
            case 0:
                f[f.size() - 2] ^= 1;
                break;  // bad CRC
            case 1:
                f[2] = 0x11;
                break;  // bad marker
            case 2:
                f.back() = 0x00;
                break;  // bad end
            case 3:
                // The added bytes contain no 0xFE, so they cannot open a false frame that takes in
                // the start of this one.
                f.insert(f.begin(), {0x13, 0x37, 0xFC});
                ++expectedGood;
                break;  // garbage before
            default:
                ++expectedGood;
                break;
        }
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Each run has its own router and statistics, so no sequence or counter state carries over.
    // rtrp is pointed at that router while it runs and put back afterwards. The whole-stream run
    // draws no random numbers, and each chunked run goes on with the generator and so gets
    // different cuts.
    auto run = [&](bool chunked) {
        ZrMeLinkStats s;
        ZrMeAsicPktRtr r(evt, s, sender, cfg);
        r.m_bRxEnabled = true;
        rtrp = &r;
        auto a = zrme_test_frame(0x40, 0, 0, {1});
        r.ParseChipData(a.data(), (u32)a.size());
        for (auto& d : dsp) d.events.clear();
        acq.events.clear();
        size_t pos = 0;
        while (pos < stream.size()) {
            size_t k = chunked ? 1 + rng() % 40 : stream.size();
            if (k > stream.size() - pos) k = stream.size() - pos;
            r.ParseChipData(stream.data() + pos, (u32)k);
            EXPECT_LE(r.HeldBytes(), 276u);
            pos += k;
        }
        // Collected receiver by receiver, so the comparison checks the order within each receiver,
        // not the order between them.
        std::vector<std::vector<u32>> got;
        for (auto& e : acq.events) got.push_back(e.words);
        for (auto& d : dsp)
            for (auto& e : d.events) got.push_back(e.words);
        rtrp = &rtr;
        return std::make_pair(got, s.m_ulRxPackets);
    };
    auto whole = run(false);
    for (int round = 0; round < 5; ++round) {
        auto chunked = run(true);
        EXPECT_EQ(chunked.first, whole.first);
        EXPECT_EQ(chunked.second, whole.second);
    }
    // Damaged frames may reveal nothing else: every good frame comes through.
    EXPECT_GE(whole.first.size(), expectedGood);
}

// Resynchronisation is a loop: however long a run of damaged frames and garbage, and
// however it is cut into chunks, the framer's stack use stays what a short run needs.
// The parser runs on a stack of our own, painted beforehand; the untouched part tells
// how deep it went.
struct PaintedStack {
    static const size_t kSize = 1 << 20;
    static const u8 kPaint = 0xA5;
    u8* base;
    PaintedStack() {
        base = (u8*)mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Painting has to come before the thread starts, since Used takes any byte that differs
        // from the paint as touched.
        memset(base, kPaint, kSize);
    }
    ~PaintedStack() { munmap(base, kSize); }
    // The stack grows down from base + kSize: the first touched byte from below marks the depth.
    __attribute__((no_sanitize("address"))) size_t Used() const {
        // Scans up from the low end, which the stack reaches last. The address sanitizer is off
        // for this method because it reads stack memory that may still be marked as off limits.
        size_t i = 0;
        while (i < kSize && ((volatile const u8*)base)[i] == kPaint) ++i;
        return kSize - i;
    }
    // Joins the thread before measuring, so the stack no longer changes. The result includes what
    // thread start-up uses, so it is meant for comparing runs. It is 0 when the thread cannot be
    // created, which the caller asserts against.
    size_t Run(void* (*fn)(void*), void* arg) {
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setstack(&a, base, kSize);
        pthread_t t;
        if (pthread_create(&t, &a, fn, arg) != 0) return 0;
        pthread_join(t, nullptr);
        pthread_attr_destroy(&a);
        return Used();
    }
};

struct GarbageRun {
    ZrMeAsicPktRtr* rtr;
    size_t bytes;
    u32 seed;
};

// Start bytes everywhere, frame headers that pass the first checks and break later, frames
// left open at the end of a chunk: every kind of resynchronisation, over and over.
void* FeedGarbage(void* arg) {
    GarbageRun* g = (GarbageRun*)arg;
    std::mt19937 rng(g->seed);
    static const u8 kBytes[] = {0xFE, 0xFE, 0xFE, 0xFD, 0xFC, 0x00, 0x01, 0x10, 0x42, 0xFF};
    std::vector<u8> chunk(268);
    size_t sent = 0;
    while (sent < g->bytes) {
        size_t k = 1 + rng() % chunk.size();
        for (size_t i = 0; i < k; ++i) {
            u32 r = rng();
            chunk[i] = (r & 0x100) ? kBytes[r % sizeof kBytes] : (u8)r;
            // Now and then a header that looks right, so that long frames are held.
            if ((r & 0xFF000) == 0 && i + 2 < k) {
                chunk[i] = 0xFE;
                // 0 to 66 stays within the 67-word limit, so the header is accepted and the frame
                // stays open, often across chunks. Skipping two positions afterwards keeps the
                // loop from overwriting it.
                chunk[i + 1] = (u8)(rng() % 67);
                chunk[i + 2] = 0xFD;
                i += 2;
            }
        }
        g->rtr->ParseChipData(chunk.data(), (u32)k);
        sent += k;
    }
    return nullptr;
}

TEST_F(ZrMeRouterTest, LongGarbageRunsDoNotGrowTheStack) {
    Arm();
    PaintedStack shortStack, longStack;
    GarbageRun shortRun{&rtr, 4 << 10, 11};
    // Both runs use the same seed, so the long one begins with the bytes of the short one and
    // differs by going on to 1 MiB instead of 4 KiB.
    size_t shortUse = shortStack.Run(FeedGarbage, &shortRun);
    ASSERT_GT(shortUse, 0u);
    u32 crcBefore = stats.m_ulRxCrcErrors;
    GarbageRun longRun{&rtr, 1 << 20, 11};
    size_t longUse = longStack.Run(FeedGarbage, &longRun);
    EXPECT_GT(stats.m_ulRxCrcErrors + stats.m_aulMalformedByKind[1] + stats.m_aulMalformedByKind[2],
              crcBefore + 100u);
    RecordProperty("stack_short", (int)shortUse);
    RecordProperty("stack_long", (int)longUse);
    // If Parse called itself for each resynchronisation, its 280-byte replay buffer alone would
    // pass this allowance after eight levels.
    EXPECT_LE(longUse, shortUse + 2048) << "short run " << shortUse << " bytes, long run " << longUse;
    EXPECT_LE(rtr.HeldBytes(), 276u);
    // The framer still finds the next good frame.
    for (auto& d : dsp) d.events.clear();
    // Gives up whatever frame the garbage left open; otherwise the good frame would be taken as
    // part of its payload. Sequence 0 below then clears any state left on the channel.
    rtr.ResetFramer();
    Feed(zrme_test_frame(0x61, 0x0C, 0, {7}));
    ASSERT_EQ(dsp[0].events.size(), 1u);
    EXPECT_EQ(dsp[0].events[0].words, std::vector<u32>{7});
}

}  // namespace
