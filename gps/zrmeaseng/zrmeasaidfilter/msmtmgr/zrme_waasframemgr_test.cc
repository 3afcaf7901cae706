// SBAS: the generator's coded symbols through the Viterbi decoder and the WAAS frame
// manager; messages against the truth and RTKLIB's CRC-24Q, with and without noise.
#include "zrme_waasframemgr.h"

#include <gtest/gtest.h>

#include "zrme_navbits_fixture.h"
#include "zrme_rtklib_nav.h"
#include "zrme_viterbi.h"
#include "zrutl_test_sink.h"

namespace {

using navbits::NavRun;
using navbits::PeRecorder;

// The extra text is pasted in front of the messages key, so it must be empty or end in a comma. Of
// the four messages just one has type 9, the type for which AddBits returns true.
std::string Scenario(u32 sv, u32 duration, const char* extra = "") {
    return std::string(R"({"time": {"week": 1600, "tow": 345600}, "duration": )") + std::to_string(duration) +
           R"(, "epoch_base": 100000, "sbas": [{"sv": )" + std::to_string(sv) + R"(, "invert_g2": false, )" +
           extra +
           R"( "messages": [
        {"type": 1, "prn_mask": [1, 5, 12, 31, 120], "iodp": 2},
        {"type": 9, "t0": 43200, "ura": 3, "x": 24000000.08, "y": -33000000.4, "z": 1200.0,
         "vx": 1.25, "vy": -2.5, "vz": 0.5, "ax": 0.0000125, "ay": 0, "az": -0.0000625, "af0": 1e-7, "af1": 0},
        {"type": 63},
        {"type": 26, "data": "0123456789abcdef0123456789abcdef0123456789abcdef01234"}]}]})";
}

struct Decoded {
    PeRecorder pe;
    u32 type9 = 0;
};

// Decodes each second of symbols and hands the bits to the frame manager as report B.
void Receive(const NavRun& run, u32 sv, Decoded& out) {
    // Decoder state and manager both last for the whole run, because bits still held at the end of
    // one second complete a message in the next.
    ZrMeViterbiState st;
    ZrMeWaasFrameMgr fm;
    fm.SetSink(&out.pe);
    bool first = true;
    for (auto& r : run.reports) {
        if (r.sv != sv || r.pair != 'S') continue;
        u32 w[16];
        for (u32 i = 0; i < 16; ++i) w[i] = r.words[i];
        zrme_viterbi_decode_bits(500, w, first, st);
        first = false;
        ZrMeChanMeasRpt b;
        b.m_usSvId = (u16)sv;
        b.m_otFlags.Insert(ZRME_RPT_GOOD);
        b.m_ucNumBits = 250;
        b.m_ulEpochCnt = b.m_ulSysCnt = r.epoch;
        for (u32 i = 0; i < 8; ++i) b.m_aulBits[i] = w[i];
        if (fm.AddBits(b)) ++out.type9;
    }
}

// The truth messages as the frames carry them.
std::vector<std::vector<u8>> TruthMessages(const NavRun& run, u32 sv) {
    std::vector<std::vector<u8>> out;
    for (auto& l : run.Truth("SBM", sv)) {
        std::vector<u8> m;
        // Fields 4 to 11 hold the message as eight hex words; written high byte first they give
        // the 32 bytes of m_aucBits, so the vectors compare directly.
        for (u32 i = 0; i < 8; ++i) {
            u32 w = (u32)std::stoul(l[4 + i], nullptr, 16);
            for (u32 k = 0; k < 4; ++k) m.push_back((u8)(w >> (24 - 8 * k)));
        }
        out.push_back(m);
    }
    return out;
}

// Leading zero bits leave this CRC unchanged because it starts from zero, which is what allows
// padding 226 bits to the whole bytes rtk_crc24q takes. The result does not depend on
// zrme_crc24q_bits.
bool RtklibCrcPasses(const ZrMeSbasFrame& f) {
    // 226 bits behind six zero bits make 29 whole bytes; the CRC follows them.
    u8 b[29] = {0};
    // Bit 0 moves to position 6 and so becomes value 0x02 of b[0]; bit 225 moves to 231, the
    // lowest bit of b[28].
    for (u32 i = 0; i < 226; ++i) {
        u32 bit = (f.m_aucBits[i / 8] >> (7 - i % 8)) & 1;
        u32 j = i + 6;
        b[j / 8] |= (u8)(bit << (7 - j % 8));
    }
    u32 crc = 0;
    for (u32 i = 226; i < 250; ++i) crc = (crc << 1) | ((f.m_aucBits[i / 8] >> (7 - i % 8)) & 1);
    return rtk_crc24q(b, 29) == crc;
}

class ZrMeWaasTest : public ::testing::Test {
  protected:
    ZrMeWaasTest() : log(&sink, 0) {}
    // The sink is declared ahead of log, so it exists when log takes its address and it outlives
    // log.
    ZrTestSink sink;
    ZrTestLog log;
};

TEST_F(ZrMeWaasTest, CodedSymbolsGiveEveryMessageOnce) {
    NavRun run = navbits::Generate(Scenario(33, 20, R"("bit_offset": 3,)"));
    Decoded d;
    Receive(run, 33, d);
    auto truth = TruthMessages(run, 33);
    ASSERT_GE(truth.size(), 20u);
    // The first message is cut by the stream's offsets; the last two are not followed by
    // the decoder's delay and the next preamble within the stream.
    ASSERT_GE(d.pe.frames.size(), 17u);
    // Index in truth of the last frame matched; it means nothing until the first frame has been
    // placed.
    u32 previous = 0;
    for (size_t k = 0; k < d.pe.frames.size(); ++k) {
        const ZrMeSbasFrame& f = d.pe.frames[k];
        EXPECT_EQ(f.m_usSvId, 33);
        EXPECT_TRUE(RtklibCrcPasses(f));
        std::vector<u8> m(f.m_aucBits, f.m_aucBits + 32);
        // Messages repeat every 12 (four kinds, three preambles): look on from the last one.
        u32 at = k ? previous + 1 : 0;
        while (at < truth.size() && truth[at] != m) ++at;
        ASSERT_LT(at, truth.size()) << "frame " << k << " is no message of the truth";
        if (k) {
            // Frame 0 may match at any index, but after it each frame must be the next truth
            // message: a lost or repeated one breaks the step of one.
            EXPECT_EQ(at, previous + 1);
        }
        previous = at;
        // The six type bits follow the 8 preamble bits, so they are the top of the second byte:
        // 0x24 there is type 9.
        EXPECT_EQ(f.m_ucMsgType, (u8)(m[1] >> 2));
    }
    // One report sends at most one frame, so true results and type 9 frames must agree in number.
    EXPECT_EQ(d.type9, (u32)std::count_if(d.pe.frames.begin(), d.pe.frames.end(),
                                          [](const ZrMeSbasFrame& f) { return f.m_ucMsgType == 9; }));
}

TEST_F(ZrMeWaasTest, SymbolPairsOutOfStepGiveNothing) {
    // Pairing the symbols one off is the tracking channel's to find; here it must not
    // produce messages.
    NavRun run = navbits::Generate(Scenario(33, 12, R"("symbol_offset": 1,)"));
    Decoded d;
    Receive(run, 33, d);
    // A false find would need one of six preamble pairs in 16 bits and a zero 24-bit remainder
    // together.
    EXPECT_TRUE(d.pe.frames.empty());
}

TEST_F(ZrMeWaasTest, NoiseWithinTheCodesReachIsCorrected) {
    for (const char* rate : {"0.01", "0.03"}) {
        NavRun run =
            navbits::Generate(Scenario(35, 30), std::string("--fault noise:35:") + rate + " --seed 4");
        Decoded d;
        Receive(run, 35, d);
        auto truth = TruthMessages(run, 35);
        EXPECT_GE(d.pe.frames.size(), 27u) << rate;
        for (auto& f : d.pe.frames) {
            EXPECT_TRUE(RtklibCrcPasses(f));
            std::vector<u8> m(f.m_aucBits, f.m_aucBits + 32);
            EXPECT_NE(std::find(truth.begin(), truth.end(), m), truth.end()) << rate;
        }
    }
}

TEST_F(ZrMeWaasTest, NoiseBeyondItIsRefusedNotHandedOnWrong) {
    NavRun run = navbits::Generate(Scenario(35, 30), "--fault noise:35:0.15 --seed 5");
    Decoded d;
    Receive(run, 35, d);
    auto truth = TruthMessages(run, 35);
    // There is no lower bound: finding nothing passes, since the point is that whatever gets
    // through equals a message of the truth.
    EXPECT_LT(d.pe.frames.size(), 10u);
    for (auto& f : d.pe.frames) {
        std::vector<u8> m(f.m_aucBits, f.m_aucBits + 32);
        EXPECT_NE(std::find(truth.begin(), truth.end(), m), truth.end());
    }
}

TEST_F(ZrMeWaasTest, DecodedBitsEqualTheGeneratorsBitStream) {
    NavRun sym = navbits::Generate(Scenario(33, 6));
    NavRun bits = navbits::Generate(Scenario(33, 6), "--sbas-form bits");
    std::vector<u8> want, got;
    for (auto& r : bits.reports)
        if (r.sv == 33)
            for (u32 i = 0; i < 250; ++i) want.push_back((u8)((r.words[i / 32] >> (31 - i % 32)) & 1));
    ZrMeViterbiState st;
    bool first = true;
    for (auto& r : sym.reports) {
        if (r.sv != 33) continue;
        u32 w[16];
        for (u32 i = 0; i < 16; ++i) w[i] = r.words[i];
        EXPECT_EQ(zrme_viterbi_decode_bits(500, w, first, st), 0u);
        first = false;
        for (u32 i = 0; i < 250; ++i) got.push_back((u8)((w[i / 32] >> (31 - i % 32)) & 1));
    }
    ASSERT_EQ(want.size(), got.size());
    // Output bit i is input bit i minus the delay. The first outputs have no input bit to match
    // and are skipped, and the last input bits have not come out of the decoder yet.
    for (size_t i = ZRME_VITERBI_DELAY; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i - ZRME_VITERBI_DELAY]) << i;
}

TEST_F(ZrMeWaasTest, MessagesFoundUprightAndInvertedAndAcrossReports) {
    NavRun run = navbits::Generate(Scenario(33, 8), "--sbas-form bits --fault invert:33");
    NavRun up = navbits::Generate(Scenario(33, 8), "--sbas-form bits");
    PeRecorder a, b;
    ZrMeWaasFrameMgr fa, fb;
    fa.SetSink(&a);
    fb.SetSink(&b);
    // The mask is open only while the inverted stream runs, so the lines searched below come from
    // fa alone.
    log.record.SetPriMask(0xFF);
    for (auto& r : run.reports) fa.AddBits(r.Rpt());
    log.record.SetPriMask(0);
    for (auto& r : up.reports) fb.AddBits(r.Rpt());
    ASSERT_GE(b.frames.size(), 6u);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t k = 0; k < a.frames.size(); ++k)
        EXPECT_EQ(0, memcmp(a.frames[k].m_aucBits, b.frames[k].m_aucBits, 32));
    // Inverted candidates report their position plus 250.
    EXPECT_NE(sink.All().find("WAASDATA Prn33:"), std::string::npos);
    EXPECT_NE(sink.All().find("Send WAASDATA PRN33:9"), std::string::npos);
    bool inverted = false;
    for (auto& l : sink.lines) {
        size_t at = l.find("WAASDATA Prn33:");
        // 15 is the length of the text searched for, so stoi reads from the position and stops at
        // the comma. An upright find prints 1 to 250, an inverted one 251 to 500.
        if (at != std::string::npos && std::stoi(l.substr(at + 15)) > 250) inverted = true;
    }
    EXPECT_TRUE(inverted);
}

TEST_F(ZrMeWaasTest, ReportsOfOtherLengthsChangeNothing) {
    NavRun run = navbits::Generate(Scenario(33, 4), "--sbas-form bits");
    PeRecorder pe;
    ZrMeWaasFrameMgr fm;
    fm.SetSink(&pe);
    for (auto& r : run.reports) {
        // The bits are those of real messages, so only the count can be what refuses them.
        ZrMeChanMeasRpt x = r.Rpt();
        for (u8 n : {(u8)249, (u8)251}) {
            x.m_ucNumBits = n;
            u32 before[17];
            memcpy(before, fm.m_aulWindow, sizeof before);
            EXPECT_FALSE(fm.AddBits(x));
            EXPECT_EQ(0, memcmp(before, fm.m_aulWindow, sizeof before));
        }
    }
    EXPECT_TRUE(pe.frames.empty());
}

TEST_F(ZrMeWaasTest, OneBitErrorFailsTheCrc) {
    // Bit 600 is bit 100 of message 2, past its 8 preamble bits. Messages 1 and 2 therefore still
    // match their preamble pairs, and just the CRC refuses message 2.
    NavRun run = navbits::Generate(Scenario(33, 6), "--sbas-form bits --fault flip:33:600");
    NavRun clean = navbits::Generate(Scenario(33, 6), "--sbas-form bits");
    PeRecorder a, b;
    ZrMeWaasFrameMgr fa, fb;
    fa.SetSink(&a);
    fb.SetSink(&b);
    for (auto& r : run.reports) fa.AddBits(r.Rpt());
    for (auto& r : clean.reports) fb.AddBits(r.Rpt());
    // Message 2 (bits 500-749) is lost, the others come through.
    EXPECT_EQ(a.frames.size() + 1, b.frames.size());
    // m_aulMessage keeps the last message found, upright and with its parity, so the remainder is
    // zero.
    EXPECT_EQ(zrme_crc24q_bits(fb.m_aulMessage, 250, false), 0u);
}

}  // namespace
