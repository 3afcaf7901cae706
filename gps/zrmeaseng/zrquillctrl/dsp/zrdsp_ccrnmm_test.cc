// The correlation acquisition object: its decisions, its programming and its runs from
// programming to energy, to no energy and through mode 3.
#include "zrdsp_ccrnmm.h"

#include <math.h>

#include "zrdsp_test_fixture.h"

namespace {

// Drives the correlation acquisition object through its public decisions and state changes by
// feeding it packets a chip would send and reading back what it sent and posted. The fixture keeps
// one object at a time on channel 5, so packets go in with FeedChan(5, ...) and command frames are
// looked up at 0x01 + 5 and 0x21 + 5. Posted events are read from so.events and acq.events, and
// measurements from the aid filter. Time moves when a test sets it, and a test clears the recorded
// writes or events before a step whose output it wants to count.
const double kL1 = 1575420000.0;

class ZrDspCcrTest : public ZrDspTest {
  protected:
    // Runs before the base fixture's destructor, so the object goes while the link, search object
    // and filter it points to still exist.
    ~ZrDspCcrTest() override { DropCcr(); }
    // Builds the object in the fixture's own storage, after destroying the one already there, so a
    // pointer from an earlier call is dead once this returns. Construction also programs the
    // channel, which is why a test that reads frames clears the writes first.
    ZrDspCcrnmm* MakeCcr(u8 sv, u32 mode, s8 coh = -1, u16 total = 1000, u8 flags = 0, bool option = false) {
        DropCcr();
        ccr = new (ccrStorage)
            ZrDspCcrnmm(sv, 5, 0, &evt, &so, aid, &link, flags, coh, total, mode, option, false);
        return ccr;
    }
    // Calls the destructor by hand because the object was made with placement new. Clearing the
    // pointer makes a second drop do nothing.
    void DropCcr() {
        if (ccr) ccr->~ZrDspCcrnmm();
        ccr = nullptr;
    }
    // The clock is set before the pump runs, so timers that fall due by the new time fire in this
    // call.
    void RunAt(u32 ms) {
        sink.ms = ms;
        pump.Run();
    }
    // Raw bytes with the object's alignment; ccr is non-null just while a live object occupies
    // them.
    alignas(ZrDspCcrnmm) u8 ccrStorage[sizeof(ZrDspCcrnmm)];
    ZrDspCcrnmm* ccr = nullptr;
};

// Packs two 12-bit values to a word, the even index in bits 0 to 11 and the odd one in bits 12 to
// 23. An odd count leaves the last upper half zero, and bits above 12 are dropped. For example
// {200, 210} gives 200 + 210 * 4096 = 860360.
std::vector<u32> Pack12(const std::vector<u32>& v) {
    std::vector<u32> w((v.size() + 1) / 2, 0);
    for (size_t i = 0; i < v.size(); ++i) w[i / 2] |= (v[i] & 0xFFF) << ((i & 1) ? 12 : 0);
    return w;
}

// Negative codes stand for a choice that depends on the flag and the satellite number, while code
// 4 is taken as 4 ms for satellite 5. Satellite 40 is held to 1 or 2 ms even when the code asks
// for 2 with the flag off.
TEST_F(ZrDspCcrTest, CoherentTimeFromItsCode) {
    struct Case {
        u8 sv;
        s8 code;
        bool f;
        u8 ms;
    } cases[] = {
        {5, -1, true, 20}, {5, -1, false, 19}, {55, -1, true, 10}, {55, -1, false, 9}, {5, -2, true, 5},
        {5, -2, false, 6}, {5, -3, true, 10},  {5, -3, false, 11}, {55, -3, false, 9}, {5, -4, false, 19},
        {40, -1, true, 2}, {40, 2, false, 1},  {5, 4, false, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeCcr(c.sv, 10, c.code)->CoherentMs(c.f), c.ms) << (int)c.sv << (int)c.code;
}

// The limit is inclusive: exactly 1/9300 passes for satellite 5 and 0.000108 does not. Satellite
// 55 has a wider limit, between 0.00035 and 0.00036.
TEST_F(ZrDspCcrTest, ZoomNeedsATimeKnownToAFractionOfAChip) {
    ZrDspCcrnmm* c = MakeCcr(5, 10);
    EXPECT_TRUE(c->ZoomAllowed(0.00010752688172043011));
    EXPECT_FALSE(c->ZoomAllowed(0.000108));
    c = MakeCcr(55, 10);
    EXPECT_TRUE(c->ZoomAllowed(0.00035));
    EXPECT_FALSE(c->ZoomAllowed(0.00036));
}

TEST_F(ZrDspCcrTest, StrengthTests) {
    ZrDspCcrnmm* c = MakeCcr(5, 10);
    EXPECT_TRUE(c->IsStrongEnough(7));
    EXPECT_FALSE(c->IsStrongEnough(6));
    EXPECT_TRUE(c->IsReadyToReport(7));
    c = MakeCcr(5, 11);
    EXPECT_FALSE(c->IsReadyToReport(7));  // mode 11 needs the first-fix, lower-threshold case
    EXPECT_FALSE(c->IsStrongEnough(6));
    so.m_bFirstFix = true;
    // The 0x40 option is given when the filter is created, so the filter is made again, and both
    // aid and the search object must get the new pointer before the next object is built.
    ZrMeasAidFilter::Destroy(nullptr);
    aid = ZrMeasAidFilter::Create(nullptr, false, 0, 0x40);  // lower acquisition thresholds
    so.m_pAidFilter = aid;
    c = MakeCcr(5, 11);
    EXPECT_TRUE(c->IsStrongEnough(6));
    EXPECT_TRUE(c->IsReadyToReport(5));
    EXPECT_FALSE(c->IsReadyToReport(4));
    c = MakeCcr(5, 14);
    EXPECT_TRUE(c->IsStrongEnough(6));
    EXPECT_FALSE(c->IsReadyToReport(6));
}

// An SNR of 8 ends the bin at once, with no integrations counted. An SNR of 7 has to wait for a
// quarter of the total, here 25 integrations of 10 ms out of 1000 ms, and 6 is still refused at
// that point. Mode 10 refuses even 9.
TEST_F(ZrDspCcrTest, MicroSearchExitsEarly) {
    ZrDspCcrnmm* c = MakeCcr(5, 14, 10, 1000);
    EXPECT_TRUE(c->MicroBinEarlyExit(8));
    c->m_usNcStat = 24;  // 240 ms of 1000: below a quarter
    EXPECT_FALSE(c->MicroBinEarlyExit(7));
    c->m_usNcStat = 25;
    EXPECT_TRUE(c->MicroBinEarlyExit(7));
    EXPECT_FALSE(c->MicroBinEarlyExit(6));
    c = MakeCcr(5, 10, 10, 1000);
    EXPECT_FALSE(c->MicroBinEarlyExit(9));
}

TEST_F(ZrDspCcrTest, ProgrammingSendsProgramSearchAndStart) {
    transport.writes.clear();
    ZrDspCcrnmm* c = MakeCcr(5, 11, -3, 1100, 3, true);
    // No aiding: a wide window, the wide (half-chip) program and an unaligned start.
    EXPECT_EQ(c->m_bFineCodeRes, 0);
    EXPECT_EQ(c->m_ucCohMs, 11);
    // Everything checked below was sent during construction; no packet has been fed yet.
    auto prog = FramesTo(0x01 + 5, 0);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].words[3], 0x40001E20u);  // the zoom program's word 3
    // 1100 ms in pieces of 11 ms makes 100 integrations, and the field holds one less.
    EXPECT_EQ(prog[0].words[2] & 0xFFFF, 99u);
    auto reg = FramesTo(0x01 + 5, 0x17);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].words[0], 0xFFFFFFFFu);
    auto srch = FramesTo(0x21 + 5, 15);
    ASSERT_EQ(srch.size(), 1u);
    // Integer division: 500 / 11 gives 45.
    EXPECT_EQ(srch[0].words[0] & 0xFFFF, 500u / 11);
    EXPECT_EQ((srch[0].words[0] >> 16) & 0x7F, 7u);
    EXPECT_EQ((srch[0].words[0] >> 23) & 1, 1u);
    EXPECT_EQ((srch[0].words[0] >> 24) & 7, 5u);
    EXPECT_EQ(FramesTo(0x21 + 5, 32).size(), 1u);
    EXPECT_EQ(FramesTo(0x21 + 5, 29).size(), 1u);
    EXPECT_TRUE(c->IsIn(&ZrDspCcrnmm::Program));
}

TEST_F(ZrDspCcrTest, NoTriggerEndsWithNoEnergy) {
    // Puts the clock at zero before the object arms its timer, so the 4001 below is more than four
    // seconds after the start.
    RunAt(0);
    ZrDspCcrnmm* c = MakeCcr(5, 10);
    RunAt(4001);
    EXPECT_TRUE(c->IsIn(&ZrDspCcrnmm::WaitHereToBeKilled));
    pump.Run();
    ASSERT_EQ(so.events.size(), 1u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_NOEGYFOUND);
}

TEST_F(ZrDspCcrTest, StrongZoomResultIsReportedAsEnergy) {
    RunAt(0);
    ZrDspCcrnmm* c = MakeCcr(9, 10, 10, 1000);
    c->m_bForceZoom = 0;
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    ASSERT_TRUE(c->IsIn(&ZrDspCcrnmm::RunningWide));
    // A zoom vector with a clear peak, its channel state and an SNR the host agrees with.
    std::vector<u32> zoom = {200, 200, 210, 300, 600, 900, 1200, 1100, 800, 500, 220, 200, 200, 200};
    FeedChan(5, ZRDSP_KEY_ZOOM_CV, Pack12(zoom));
    FeedChan(5, ZRDSP_KEY_CHAN_STATE, {c->m_ulCarrierInc, 0, 0, 0, 300, 99u << 16});
    // Picks the larger of delays 6 and 7, then steps back one if the earlier neighbour beats the
    // later one. Here 1200 beats 1100 and 900 does not beat 1100, so cc stays 6.
    u32 cc = zoom[7] > zoom[6] ? 7 : 6;
    if (zoom[cc - 1] > zoom[cc + 1]) cc -= 1;
    // Starts the sums with 542 background samples of mean 200 and variance 400, hence a mean
    // square of 400 + 40000. The loop adds the eight samples from cc - 3 to cc + 4, which total
    // 5620, so m ends at 114020.
    double m = 542 * 200.0, p = 542 * (400.0 + 40000.0);
    for (u32 i = cc - 3; i <= cc + 4; ++i) {
        m += zoom[i];
        p += (double)zoom[i] * zoom[i];
    }
    u8 flag;
    u32 mean, meanSq;
    // The sums go into the object first so that its own calculation can be asked for the SNR; the
    // packet below then carries the same sums and that very SNR, and the two sides agree.
    c->m_ulMagSum = (u32)llround(m);
    c->m_ulPwrSum = (u32)llround(p);
    c->m_usAgc = 0;
    u8 host = c->CalculateMode1SnrZoom(&flag, &mean, &meanSq);
    ASSERT_GE(host, 7);
    FeedChan(5, ZRDSP_KEY_SNR, {(4u << 8) | host, (u32)llround(m), (u32)llround(p)});
    pump.Run();
    ASSERT_FALSE(so.events.empty());
    EXPECT_EQ(so.events.back().signal, DSP2SO_M1EGY);
    EXPECT_EQ(so.events.back().parameter, host);
    EXPECT_EQ(c->m_bEnergyReported, 1);
    ASSERT_FALSE(acq.events.empty());
    EXPECT_EQ(acq.events[0].signal, DSP2AM_EGYFOUND);
    ZrMeDspMeas* dm = aid->GetDspMeas(9);
    ASSERT_NE(dm, nullptr);
}

TEST_F(ZrDspCcrTest, BadSnrPacketOrWeakEndOfSearchKills) {
    ZrDspCcrnmm* c = MakeCcr(9, 10);
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    // Cleared after the trigger so that the kill frame counted below can come from nothing but the
    // SNR packet.
    transport.writes.clear();
    FeedChan(5, ZRDSP_KEY_SNR, {(3u << 8) | 20, 100, 200});
    EXPECT_TRUE(c->IsIn(&ZrDspCcrnmm::WaitHereToBeKilled));
    EXPECT_EQ(FramesTo(0x21 + 5, 0).size(), 1u);
    c = MakeCcr(9, 10);
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    // Sets the SNR by hand in place of an earlier result: 4 at the end of the search leads to the
    // kill state, 9 further down is reported as energy.
    c->m_ucSnr = 4;
    FeedChan(5, ZRDSP_KEY_END_OF_SEARCH, {0});
    EXPECT_TRUE(c->IsIn(&ZrDspCcrnmm::WaitHereToBeKilled));
    c = MakeCcr(9, 10);
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    c->m_ucSnr = 9;
    // The earlier objects may have posted events too, and the check on the last event must see
    // this object's.
    so.events.clear();
    FeedChan(5, ZRDSP_KEY_END_OF_SEARCH, {0});
    pump.Run();
    EXPECT_FALSE(c->IsIn(&ZrDspCcrnmm::WaitHereToBeKilled));
    ASSERT_FALSE(so.events.empty());
    EXPECT_EQ(so.events.back().signal, DSP2SO_M1EGY);
}

TEST_F(ZrDspCcrTest, Mode3RefinesThePeakAndHandsOver) {
    ZrDspCcrnmm* c = MakeCcr(9, 10, 4, 400);
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    c->m_ucSnr = 12;
    // With an SNR of 12 already held, a further trigger moves the object on to Mode3.
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9 + 1000, 0, 0, 0});
    ASSERT_TRUE(c->IsIn(&ZrDspCcrnmm::Mode3));
    // The mode-3 vector: a triangle over 9 delays, compressed as the chip sends it.
    std::vector<u32> v = {100, 400, 1400, 2600, 3800, 3000, 1800, 600, 100};
    std::vector<u32> w;
    // Two compressed delays share a word, the lower index in the low half; nine delays fill five
    // words and leave the last upper half zero.
    for (size_t i = 0; i < v.size(); i += 2)
        w.push_back(zrdsp_compress16(v[i]) | (i + 1 < v.size() ? (u32)zrdsp_compress16(v[i + 1]) << 16 : 0u));
    FeedChan(5, ZRDSP_KEY_M3_CV_FLOAT, w);
    EXPECT_EQ(c->m_ucFitStatus, 1u);
    float noise = c->GetNoisePower(4, 0) * (2112.0f / 9.0f);
    s32 hss = 0x400000;  // 31.25 Hz over a 4-ms coherent time
    // Sums scaled down by 2^7, the exponent in word 3.
    FeedChan(5, ZRDSP_KEY_HSS_FREQ,
             {(u32)hss, (u32)(noise * 2000.0f / 128), (u32)(noise * 4000.0f / 128), 7});
    EXPECT_TRUE(c->IsIn(&ZrDspCcrnmm::WaitHereToBeKilled));
    pump.Run();
    ZrMeDspMeas* dm = aid->GetDspMeas(9);
    ASSERT_NE(dm, nullptr);
    // Strength of a mode-3 SNR of 2000 (33 dB) over the noise floor, and the Doppler of the
    // programmed carrier plus the measured residual (the manager's clock terms are tiny).
    EXPECT_NEAR(dm->m_fSs, 10 * log10(2000.0) - 140, 0.05);
    // 0x400000 / 33554432 is 0.125, and times 1000 / 4 that makes 31.25 Hz, about 2e-8 of the
    // carrier and some twenty times the tolerance below.
    double resid = hss * (1000.0 / 4) / 33554432.0;
    EXPECT_NEAR(dm->m_dDoppler, (c->CarrierIncToFreq(c->m_ulCarrierInc) + resid) / kL1, 1e-9);
    EXPECT_GT(resid / kL1, 1e-8);  // the residual is well above that tolerance
    ASSERT_FALSE(so.events.empty());
    EXPECT_EQ(so.events.back().signal, DSP2SO_FREQ_BIT_NO);
    ASSERT_FALSE(acq.events.empty());
    EXPECT_EQ(acq.events.back().signal, DSP2AM_EGYFOUND);
}

TEST_F(ZrDspCcrTest, NcoFollowsTheWindowEvery200Ms) {
    RunAt(0);
    ZrDspCcrnmm* c = MakeCcr(9, 10);
    FeedChan(5, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    transport.writes.clear();
    RunAt(201);
    auto nco = FramesTo(0x01 + 5, 5);
    ASSERT_EQ(nco.size(), 1u);
    EXPECT_EQ(nco[0].words[0], zrdsp_carrier_inc_for(link, 9, c->m_dProgrammedDoppler));
    // The period starts again at the firing at 201 ms, and a timer fires once more than its period
    // has passed, so the second update comes at 402 and not at 400.
    RunAt(402);
    EXPECT_EQ(FramesTo(0x01 + 5, 5).size(), 2u);
    (void)kL1;
}

}  // namespace
