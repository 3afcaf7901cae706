/*
 * Drives the measurement manager with hand-made epochs and checks what it remembers between them.
 * Epoch turns short signal lists into full measurement blocks; the tests pass these to
 * CurrentDoppler and query the manager. They cover the Doppler age limit, decoded times, stored
 * copies during dropouts, and the round trip of initial Dopplers through captured NVRAM lines. Log
 * text is checked through the fixture's sink.
 */
#include "zrpe_msmtmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrutl_test_sink.h"

namespace {

struct Sig {
    u16 sv;
    bool dopplerValid;
    f32 level;
    f64 doppler;
};

// Signals fill the slots from 0 in list order and the rest stay empty, which is the packed layout
// CurrentDoppler expects. The list must not exceed ZRME_MEAS_SLOTS, as the copy loop has no bound
// of its own.
ZrMeas Epoch(u32 t, const std::vector<Sig>& sigs) {
    ZrMeas m;
    m.m_ulTimeLms = t;
    for (int i = 0; i < ZRME_MEAS_SLOTS; ++i) m.m_pSigMeas[i].Reset(ZRME_EMPTY_SV);
    int k = 0;
    for (const Sig& s : sigs) {
        ZrMeSigMeas& x = m.m_pSigMeas[k++];
        x.Reset(s.sv);
        x.m_usSvId = s.sv;
        if (s.dopplerValid) x.m_otFlags.Insert(1);
        x.m_fSs = s.level;
        x.m_dDoppler = s.doppler;
        x.m_dDopplerErr = 1e-9;
        // Below one second, so propagation moves it by the Doppler term alone.
        x.m_dRstBiasSec = 0.5;
        x.m_dRstUncSec = 1e-7;
    }
    return m;
}

// Captures each emitted line by its given length and ignores the kind.
struct Nv : ZrUtlNvSink {
    void WriteNv(u32, const char* text, u32 length) override { lines.push_back(std::string(text, length)); }
    std::vector<std::string> lines;
};

class MsmtTest : public testing::Test {
  protected:
    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrPeMsmtMgr m;
};

TEST_F(MsmtTest, CurrentDopplersPerEpoch) {
    // with n = 1 only the first valid signal gets a current Doppler
    m.CurrentDoppler(Epoch(1000, {{3, false, -140, 1e-7}, {5, true, -130, 2e-7}, {7, true, -131, 3e-7}}), 1);
    // SV 3 has no valid Doppler and does not count towards n, so SV 5 takes the single place and
    // SV 7 is left out.
    EXPECT_FALSE(m.HasCurrentDoppler(3));
    EXPECT_TRUE(m.HasCurrentDoppler(5));
    EXPECT_FALSE(m.HasCurrentDoppler(7));
    EXPECT_DOUBLE_EQ(m.GetCurrentDoppler(5), 2e-7);
    // kept until more than 600000 ms have passed without a measurement
    m.CurrentDoppler(Epoch(601000, {{7, true, -131, 3e-7}}), 24);
    // The age is 601000 - 1000 = 600000 ms, exactly the limit, and still kept; one millisecond
    // more removes it.
    EXPECT_TRUE(m.HasCurrentDoppler(5));
    m.CurrentDoppler(Epoch(601001, {{7, true, -131, 3e-7}}), 24);
    EXPECT_FALSE(m.HasCurrentDoppler(5));
    EXPECT_TRUE(m.HasCurrentDoppler(7));
    // 2e-7 is logged as 200 ppb, and the index is 1 because SV 3 holds slot 0.
    EXPECT_NE(sink.All().find("CurrentDoppler: SvId 5 DoppPpb 200.000000 Time 1000 ArrayIndex 1"),
              std::string::npos);
}

TEST_F(MsmtTest, DecodedTimesOfTheCurrentEpoch) {
    ZrMeas e = Epoch(0x12345678, {{5, true, -130, 1e-7}, {60, false, -140, 0}, {9, true, -131, 1e-7}});
    e.m_pSigMeas[0].m_otFlags.Insert(5);  // the engine knows SV 5's time
    e.m_pSigMeas[0].m_dRstBiasSec = 345600.123;
    e.m_pSigMeas[1].m_otFlags.Insert(5);
    e.m_pSigMeas[1].m_dRstBiasSec = 43200.5;
    m.CurrentDoppler(e, 24);
    const ZrPeSvTimeMeas* t = m.GetTimeMeas(5);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->flags & (1u << 5));
    EXPECT_DOUBLE_EQ(t->todSec, 345600.123);
    EXPECT_EQ(t->lms16, 0x5678);
    t = m.GetTimeMeas(60);  // a GLONASS signal without a Doppler still carries its time
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->flags & (1u << 5));
    EXPECT_DOUBLE_EQ(t->todSec, 43200.5);
    // SV 9 is in the epoch but its time flag was not set, so it has an entry without a known time.
    // SV 7 below is absent and gets null.
    t = m.GetTimeMeas(9);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->flags & (1u << 5));
    EXPECT_EQ(m.GetTimeMeas(7), nullptr);
    // The next epoch replaces them: a satellite that lost its time says so.
    ZrMeas e2 = Epoch(0x12345678 + 1000, {{5, true, -130, 1e-7}});
    m.CurrentDoppler(e2, 24);
    t = m.GetTimeMeas(5);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->flags & (1u << 5));
    EXPECT_EQ(t->lms16, (0x5678 + 1000) & 0xFFFF);
}

TEST_F(MsmtTest, StoredMeasurementsOfGpsDropouts) {
    struct Case {
        f32 level;
        u16 sv;
        bool stored;
    } cases[] = {{-150, 4, true}, {-153, 4, false}, {-150, 40, false}};  // SBAS is never stored
    // The second case sits exactly on the level limit, which must be exceeded; the third lies
    // beyond the GPS ids 1 to 32.
    for (auto& c : cases) {
        // A new manager for each case keeps stored copies and ages from leaking into the next.
        ZrPeMsmtMgr mm;
        mm.CurrentDoppler(Epoch(1000, {{c.sv, true, c.level, 1e-6}}), 24);
        mm.CurrentDoppler(Epoch(2000, {{c.sv, false, c.level, 1e-6}}), 24);
        const ZrMeSigMeas* s = mm.GetMeas(c.sv, true);
        EXPECT_EQ(s != nullptr, c.stored) << c.level << " " << c.sv;
        if (!c.stored) continue;
        // propagated: the range time moves by dt x Doppler
        EXPECT_NEAR(s->m_dRstBiasSec, 0.5 + 1000 * 1e-6 / 1000, 1e-12);
        // kept through 3000 ms of dropout, gone after it
        for (u32 t = 3000; t <= 4000; t += 1000) {
            mm.CurrentDoppler(Epoch(t, {{c.sv, false, c.level, 1e-6}}), 24);
            EXPECT_NE(mm.GetMeas(c.sv, true), nullptr) << t;
        }
        mm.CurrentDoppler(Epoch(5000, {{c.sv, false, c.level, 1e-6}}), 24);
        EXPECT_EQ(mm.GetMeas(c.sv, true), nullptr);
        // With absence not allowed, the same lookup must end in an assertion.
        EXPECT_DEATH(mm.GetMeas(c.sv, false), "");
    }
}

TEST_F(MsmtTest, InitialDopplersThroughNvram) {
    Nv nv;
    m.CurrentDoppler(Epoch(1000, {{3, true, -130, 1e-7}, {60, true, -131, -2e-7}}), 24);
    m.WriteInitialDopplers(&nv, 5e-9);
    ASSERT_FALSE(nv.lines.empty());
    std::string all;
    for (auto& l : nv.lines) all += l;
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = nullptr;
    u32 n = 0;
    size_t at = 0;
    // Feeds the captured text line by line, without line ends, until the decoder returns a record.
    while (!r && at < all.size()) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        r = d.DecodeLine(line.c_str(), ++n);
        at = end == std::string::npos ? all.size() : end + 1;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 44u);
    ZrPeMsmtMgr next;
    next.ReadInitialDopplers(r);
    EXPECT_EQ(next.m_ucInitDoppValid, 1);
    // The oscillator offset given at writing is part of the value read back.
    EXPECT_DOUBLE_EQ(next.GetInitialDoppler(3), 1e-7 + 5e-9);
    EXPECT_DOUBLE_EQ(next.GetInitialDoppler(60), -2e-7 + 5e-9);
    // SV 4 was never in the record, so asking for it trips the assertion.
    EXPECT_DEATH(next.GetInitialDoppler(4), "");
    // a record with no entries invalidates them
    ZrUtlSlogCodec empty;
    empty.Init(44, 1);
    zrutl_slog_write_u8(&empty, 0);
    ZrUtlSlogDecoder d2;
    Nv nv2;
    empty.Emit(&nv2);
    ASSERT_FALSE(nv2.lines.empty());
    std::string line = nv2.lines[0];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ZrUtlSlogCodec* e = d2.DecodeLine(line.c_str(), 1);
    ASSERT_NE(e, nullptr);
    // Read into the manager that already holds two entries, which shows that an empty record
    // clears earlier validity.
    next.ReadInitialDopplers(e);
    EXPECT_EQ(next.m_ucInitDoppValid, 0);
    EXPECT_NE(sink.All().find("InitialDopplers: Setting validitiy to FALSE"), std::string::npos);
}

}  // namespace
