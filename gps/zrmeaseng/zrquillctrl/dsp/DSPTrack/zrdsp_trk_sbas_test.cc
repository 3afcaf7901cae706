// The SBAS data path of the tracking object: recorded reports whose PLL-bit words carry
// coded SBAS messages, through the object's Viterbi decoding to the measurement manager.
#include <random>

#include "../../acqmgr/zrme_acqmgr_aid_fake.h"
#include "zrdsp_test_fixture.h"
#include "zrdsp_trk.h"

namespace {

const u8 kChan = 5;
const u8 kSv = 40;
const u32 kReports = 12;

// Sends on to the real filter and keeps the report pairs.
class RecordingAid : public ZrAidForward {
  public:
    explicit RecordingAid(ZrMeasAidFilter* real) : ZrAidForward(real) {}
    void SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) override {
        pairs.push_back({a, b});
        r->SetChanMeasRpt(a, b);
    }
    std::vector<std::pair<ZrMeChanMeasRpt, ZrMeChanMeasRpt>> pairs;
};

// CRC-24Q of the first n bits.
u32 Crc24q(const std::vector<u8>& bits, size_t from, size_t n) {
    u32 crc = 0;
    for (size_t i = 0; i < n; ++i) {
        u32 fb = ((crc >> 23) & 1u) ^ bits[from + i];
        crc = (crc << 1) & 0xFFFFFFu;
        if (fb) crc ^= 0x864CFBu;
    }
    return crc;
}

// Back-to-back 250-bit messages of type 9 with the rotating preambles and their parity.
std::vector<u8> Messages(u32 count, u32 seed) {
    static const u8 kPre[3] = {0x53, 0x9A, 0xC6};
    std::mt19937 rng(seed);
    std::vector<u8> bits;
    for (u32 m = 0; m < count; ++m) {
        size_t at = bits.size();
        for (int k = 7; k >= 0; --k) bits.push_back((u8)((kPre[m % 3] >> k) & 1));
        for (int k = 5; k >= 0; --k) bits.push_back((u8)((9 >> k) & 1));
        while (bits.size() - at < 226) bits.push_back((u8)(rng() & 1));
        u32 crc = Crc24q(bits, at, 226);
        for (int k = 23; k >= 0; --k) bits.push_back((u8)((crc >> k) & 1));
    }
    return bits;
}

// Rate-1/2 K=7 encoder, generators 171 and 133 octal, both symbols of one polarity.
std::vector<u8> Encode(const std::vector<u8>& bits) {
    std::vector<u8> s;
    u32 reg = 0;
    for (u8 b : bits) {
        reg = ((reg << 1) | b) & 0x7F;
        s.push_back((u8)__builtin_parity(reg & 0x4F));
        s.push_back((u8)__builtin_parity(reg & 0x6D));
    }
    return s;
}

u8 Bit(const u32* w, size_t i) {
    return (u8)((w[i / 32] >> (31 - i % 32)) & 1);
}

// An SBAS tracking report at about -130.7 dBm whose PLL-bit words carry 500 symbols.
std::vector<u32> Report(const std::vector<u8>& sym, size_t from) {
    std::vector<u32> w(5, 0);
    w[0] = 1000;
    w[2] = (1u << 28) | (1u << 27) | (3u << 21);
    w[3] = 60u << 8;
    // First symbol in the most significant bit; the last word's 20 symbols are its low bits.
    for (u32 k = 0; k < 16; ++k) {
        u32 v = 0, n = k < 15 ? 32 : 500 - 32 * 15;
        for (u32 i = 0; i < n; ++i)
            if (sym[from + 32 * k + i]) v |= 1u << (n - 1 - i);
        w.push_back(v);
    }
    for (int vec = 0; vec < 2; ++vec)
        for (int k = 0; k < 4; ++k) {
            u32 taps[2];
            for (int h = 0; h < 2; ++h) {
                int i = 2 * k + h;
                float v = i < 7 ? 30000.0f * (1.0f - fabsf((float)i - 3.0f) / 5.0f) : 32.0f;
                u32 m = (u32)(v / 32.0f);
                taps[h] = (m << 5) | 16u;
            }
            w.push_back(taps[0] | (2 * k + 1 < 7 ? taps[1] << 16 : 0));
        }
    return w;
}

class ZrDspTrkSbasTest : public ZrDspTest {
  protected:
    ZrDspTrkSbasTest() : rec(aid) { cfg.m_lIDP = 1; }
    ~ZrDspTrkSbasTest() override {
        if (trk) trk->~ZrDspTrk();
    }
    void Start() {
        ZrMeDspMeas m(kSv);
        m.m_ucChan = kChan;
        m.m_ulClass = 6;
        m.m_fSs = -130.0f;
        m.m_dTimeSec = 0.5;
        m.m_dDopplerUnc = 5e-9;
        m.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
        trk = new (trkStorage) ZrDspTrk(kSv, kChan, 0, &evt, &so, aid, &link, ZrUtlSet96(), 0, 0, false);
        trk->m_pAidFilter = &rec;
    }
    // Feeds report k of the symbol stream, with the symbols at the given offsets flipped.
    void Feed(const std::vector<u8>& sym, u32 k, const std::vector<u32>& flips) {
        std::vector<u8> s(sym.begin() + 500 * k, sym.begin() + 500 * (k + 1));
        for (u32 f : flips) s[f] ^= 1;
        payload = Report(s, 0);
        rtr.GetRspPacket().Attach(ZRDSP_KEY_TRK_REPORT, (u16)payload.size(), kChan + 1, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(kChan, e);
        pump.Run();
    }
    std::vector<u8> Posts(u8 signal) const {
        std::vector<u8> out;
        for (auto& e : so.events)
            if (e.signal == signal) out.push_back(e.parameter);
        return out;
    }
    RecordingAid rec;
    alignas(ZrDspTrk) u8 trkStorage[sizeof(ZrDspTrk)];
    ZrDspTrk* trk = nullptr;
};

TEST_F(ZrDspTrkSbasTest, ErrorFreeSymbolsDecodeToTheMessagesAndReachTheFrameManager) {
    std::vector<u8> bits = Messages(kReports, 3);
    std::vector<u8> sym = Encode(bits);
    Start();
    for (u32 k = 0; k < kReports; ++k) Feed(sym, k, {});
    ASSERT_TRUE(trk->IsIn(&ZrDspTrk::Running));
    // Bit timing at once: one post of 0, none after.
    EXPECT_EQ(Posts(DSP2SO_VITERBI), std::vector<u8>{0});
    char line[96];
    snprintf(line, sizeof line,
             "WAASDATA%d:usBitErrors 0,WaasBlockCnt:1,GotSbasBitTiming:true,GoodAidBit:false",
             (int)trk->m_ucPrn);
    EXPECT_NE(sink.All().find(line), std::string::npos);
    // From the sixth report on, the message bits go on, 35 bits behind the symbols.
    ASSERT_EQ(rec.pairs.size(), kReports - 5);
    for (size_t i = 0; i < rec.pairs.size(); ++i) {
        const ZrMeChanMeasRpt& a = rec.pairs[i].first;
        const ZrMeChanMeasRpt& c = rec.pairs[i].second;
        EXPECT_TRUE(a.m_otFlags.IsMember(ZRME_RPT_A));
        EXPECT_FALSE(c.m_otFlags.IsMember(ZRME_RPT_A));
        EXPECT_FALSE(c.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE));
        EXPECT_EQ(c.m_usSvId, kSv);
        EXPECT_EQ(c.m_ucChan, kChan);
        ASSERT_EQ(c.m_ucNumBits, 250u);
        size_t first = 250 * (i + 5) - ZRME_VITERBI_DELAY;
        for (size_t b = 0; b < 250; ++b) ASSERT_EQ(Bit(c.m_aulBits, b), bits[first + b]) << i << " " << b;
    }
    // The frame manager found the messages whole, and the tracker saw them.
    EXPECT_NE(sink.All().find("Send WAASDATA PRN40:9"), std::string::npos);
    snprintf(line, sizeof line, "WAASEphDec%d ", (int)trk->m_ucPrn);
    EXPECT_NE(sink.All().find(line), std::string::npos);
    EXPECT_NE(trk->m_dWaasEphDecSecs, 0.0);
}

TEST_F(ZrDspTrkSbasTest, SymbolErrorsAreCountedFlaggedAndGateTheMeasurementManager) {
    struct Case {
        const char* name;
        u32 flips, first, step;  // flipped symbols per report, evenly spread
        bool timing;             // bit timing found on the first report
        bool unreliable;         // the third reports carry flag 3
    } cases[] = {
        {"few", 3, 100, 150, true, false},
        {"some", 10, 100, 33, false, true},
        {"many", 90, 0, 5, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (trk) trk->~ZrDspTrk();
        trk = nullptr;
        so.events.clear();
        rec.pairs.clear();
        std::vector<u8> bits = Messages(kReports, 11);
        std::vector<u8> sym = Encode(bits);
        std::vector<u32> flips;
        for (u32 j = 0; j < c.flips; ++j) flips.push_back(c.first + j * c.step);
        Start();
        for (u32 k = 0; k < kReports; ++k) Feed(sym, k, flips);
        std::vector<u8> posts = Posts(DSP2SO_VITERBI);
        if (c.timing) {
            EXPECT_EQ(posts, std::vector<u8>{0});
            EXPECT_EQ(rec.pairs.size(), kReports - 5);
        } else {
            // Without bit timing every report posts its error count; the measurement
            // manager gets the bits of the sixth report on only while 10 x errors < 2 x 250.
            ASSERT_EQ(posts.size(), kReports);
            size_t expected = 0;
            for (u32 k = 5; k < kReports; ++k) {
                EXPECT_GE(posts[k], 6u);
                expected += 10u * posts[k] < 500u;
            }
            EXPECT_EQ(rec.pairs.size(), expected);
        }
        if (c.flips == 90) {
            EXPECT_LT(rec.pairs.size(), kReports - 5);
        }
        if (c.flips == 10) {
            EXPECT_EQ(rec.pairs.size(), kReports - 5);
        }
        for (size_t i = 0; i < rec.pairs.size(); ++i) {
            EXPECT_EQ(rec.pairs[i].second.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE), c.unreliable);
            if (c.flips > 10) continue;
            // The code corrects spread errors: the bits are still the messages.
            const u32* w = rec.pairs[i].second.m_aulBits;
            size_t first = 250 * (kReports - rec.pairs.size() + i) - ZRME_VITERBI_DELAY;
            for (size_t b = 0; b < 250; ++b) ASSERT_EQ(Bit(w, b), bits[first + b]) << i << " " << b;
        }
    }
}

}  // namespace
