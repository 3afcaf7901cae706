// Plus/minus-one reacquisition and power-managed tracking on recorded block trains.
#include "zrdsp_pm.h"

#include <math.h>

#include "zrdsp_test_fixture.h"

namespace {

// Builds one object at a time on chip channel 7, feeds it hand-made chip reports and checks the
// frames it sends, its state and the events and measurements that reach the search object. The
// fixture turns wanted signal strengths into report words, so a test can speak in dBm. Frames
// written by a constructor are seen only if the write log is cleared before the object is made;
// tests of later frames clear it afterwards. This constant is the counter rate, 2^24 counts a
// second.
const double kHs = 16777216.0;

// Puts a tap value above five low bits that are the same for every tap, so taps compare by m
// alone. m must stay below 2048 to fit the 16 bits a tap gets in a packed word: 2000 becomes
// 64021.
u32 F16(u32 m) {
    return (m << 5) | 21u;
}

class ZrDspPmTest : public ZrDspTest {
  protected:
    // Counter 0 is time 0 and a count lasts 1/2^24 s, so a trigger counter of blocks * kHs reads
    // as that many whole seconds.
    ZrDspPmTest() {
        ZrMeAsicTimeRef r;
        r.m_ulCounter = 0;
        r.m_dTime = 0.0;
        r.m_dScale = 1.0 / kHs;
        cfg.SetTimeRef(r, false);
        so.m_ulNowTargetLms = 5000;  // the start lies a correlation time before the target
    }
    // The objects refer to the fixture's router, link and search object, so they are destroyed
    // here, while those base members still exist.
    ~ZrDspPmTest() override { DropPm(); }
    ZrDspPm1Reacq* MakePm1(u8 sv, u16 block = 1000, u16 corr = 100) {
        DropPm();
        pm1 = new (store1) ZrDspPm1Reacq(sv, 7, 1, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, block, corr);
        return pm1;
    }
    ZrDspPmmTrk* MakePmm(u8 sv, u16 block = 1000, u16 corr = 50) {
        DropPm();
        pmm = new (store2) ZrDspPmmTrk(sv, 7, 1, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, block, corr);
        return pmm;
    }
    // Placement new needs explicit destructor calls. Clearing both pointers makes a repeated call
    // harmless, as when a test makes a second object and the fixture then ends.
    void DropPm() {
        if (pm1) pm1->~ZrDspPm1Reacq();
        if (pmm) pmm->~ZrDspPmmTrk();
        pm1 = nullptr;
        pmm = nullptr;
    }
    // The clock moves before the queue is drained, so handlers run at the new time.
    void RunAt(u32 ms) {
        sink.ms = ms;
        pump.Run();
    }
    size_t Count(u8 signal) {
        size_t n = 0;
        for (auto& e : so.events) n += e.signal == signal;
        return n;
    }
    // Channel-state words 13 to 18, all present.
    std::vector<u32> ChanState() { return {(13u << 24) | 1u, 0x10000000u, 0, 0, 0x00020010u, 0x00630000u}; }
    // HSS words for a strength at coherent ms c over n sums.
    std::vector<u32> Hss(ZrDspBase* d, float dbm, u32 c, u16 n, s32 freq = 0) {
        // Inverts the SNR formula: the SNR of magnitude 1 is the unit, and the wanted SNR divided
        // by it gives the magnitude to report. With c = 5, -140 dBm asks for an SNR of 5 and -155
        // dBm for about 0.16. The cast rounds down, so the strength read back can be a little low.
        float unit = d->GetM3Snr(1.0f, c, n, 1, 0, true);
        double snr = c * pow(10.0, (dbm + 140.0) / 10.0);
        u32 a = (u32)(snr / unit);
        return {(u32)freq, a, (u32)(a * 1.5), 0};
    }
    // One block: a trigger with seven delays centred on the replica, the channel state, the
    // mode-3 vector (skewed late when asked) and the frequency.
    void PmmBlock(float dbm, bool skew = false) {
        // The count goes on across objects made in one test, so time never steps back. It must
        // stay below 256, where blocks * kHs reaches 2^32 and no longer fits the counter.
        ++blocks;  // a block a second
        FeedChan(7, ZRDSP_KEY_TRIGGER, {(u32)(blocks * kHs) + 9, (7u << 24) | (1u << 28), 0, 0});
        FeedChan(7, ZRDSP_KEY_CHAN_STATE, ChanState());
        // Tap 4 equals tap 2 at 1600, which makes the vector symmetric about tap 3, the middle of
        // seven. At 1900 the fit moves past 3, towards tap 4.
        u32 late = skew ? 1900 : 1600;
        FeedChan(7, ZRDSP_KEY_M3_CV_FLOAT,
                 {F16(300) | (F16(900) << 16), F16(1600) | (F16(2000) << 16), F16(late) | (F16(900) << 16),
                  F16(300)});
        FeedChan(7, ZRDSP_KEY_HSS_FREQ, Hss(pmm, dbm, 5, 10, 4000));
    }
    u32 blocks = 0;
    alignas(ZrDspPm1Reacq) u8 store1[sizeof(ZrDspPm1Reacq)];
    alignas(ZrDspPmmTrk) u8 store2[sizeof(ZrDspPmmTrk)];
    ZrDspPm1Reacq* pm1 = nullptr;
    ZrDspPmmTrk* pmm = nullptr;
};

// Covers zero, which stays zero, an exact multiple, which is kept, and one past a multiple, where
// 61 goes to 80.
TEST(ZrDspPmRound, CorrelationTimeRoundsUpToWhole20Ms) {
    const u16 in[5] = {0, 1, 50, 60, 61};
    const u16 out[5] = {0, 20, 60, 60, 80};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(zrdsp_round_up_20(in[i]), out[i]) << in[i];
}

TEST_F(ZrDspPmTest, ReacqProgramsAShortZoomSearch) {
    transport.writes.clear();
    ZrDspPm1Reacq* d = MakePm1(9, 1000, 100);
    EXPECT_EQ(d->m_ucAlgo, 13u);
    // 100 ms in 5 ms sums gives 20, and the 1000 ms block is 200 such intervals. The SBAS case
    // below uses 1 ms sums and so gets 100.
    EXPECT_EQ(d->m_usSums, 20);
    EXPECT_EQ(d->m_usRoundedCorr, 100);
    auto n19 = FramesTo(0x21 + 7, 19);
    ASSERT_EQ(n19.size(), 1u);
    EXPECT_EQ(n19[0].words[0] & 0xFFFF, 200u);
    EXPECT_EQ(FramesTo(0x21 + 7, 29).size(), 1u);
    // Power: the tracking channel's share of the block.
    EXPECT_EQ(d->GetChanPowerUw(), cfg.GetTrkChanPowerUw() * 100 / 1000);
    // SBAS: 1-ms sums.
    d = MakePm1(40, 1000, 100);
    EXPECT_EQ(d->m_usSums, 100);
}

TEST_F(ZrDspPmTest, ReacqWithAModestSnrGivesUpAfter14Cycles) {
    ZrDspPm1Reacq* d = MakePm1(9);
    for (u32 k = 0; k < 14; ++k) {
        FeedChan(7, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
        FeedChan(7, ZRDSP_KEY_CHAN_STATE, ChanState());
        FeedChan(7, ZRDSP_KEY_ZOOM_CV,
                 {0x100100, 0x100100, 0x100100, 0x100100, 0x100100, 0x100100, 0x100100});
        FeedChan(7, ZRDSP_KEY_SNR, {(2u << 8) | 6u, 1000, 2000});
        // The last cycle is left out because the object may leave Running on it.
        if (k < 13) {
            EXPECT_TRUE(d->IsIn(&ZrDspPm1Reacq::Running)) << k;
        }
    }
    RunAt(1);
    EXPECT_EQ(d->m_usCycles, 14);
    EXPECT_EQ(Count(DSP2SO_M1EGY), 0u);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDspPm1Reacq::WaitHereToBeKilled));
}

TEST_F(ZrDspPmTest, ReacqCrossCorrelationSnrIsNotEnergy) {
    ZrDspPm1Reacq* d = MakePm1(9);
    FeedChan(7, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    FeedChan(7, ZRDSP_KEY_CHAN_STATE, ChanState());
    // A flat zoom vector over a floor of the same level: the host's estimate is at most 1
    // however high the chip's SNR reads.
    FeedChan(7, ZRDSP_KEY_ZOOM_CV, {0x100100, 0x100100, 0x100100, 0x100100, 0x100100, 0x100100, 0x100100});
    // The sums describe 550 positions of mean 256 and mean square 65792, a deviation of 16. Each
    // zoom entry is 0x100, also 256, so nothing stands above the floor.
    FeedChan(7, ZRDSP_KEY_SNR, {(2u << 8) | 9u, 550u * 256u, 550u * (65536u + 256u)});
    RunAt(1);
    EXPECT_EQ(d->m_ucSnr, 1);
    EXPECT_EQ(Count(DSP2SO_M1EGY), 0u);
    EXPECT_EQ(so.acqMeas, 0u);
}

TEST_F(ZrDspPmTest, ReacqStrongPeakReportsMode1) {
    ZrDspPm1Reacq* d = MakePm1(9);
    FeedChan(7, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    FeedChan(7, ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, 300, 99u << 16});
    // A clear zoom peak over a floor of 200 (deviation 20) on 542 positions.
    const u32 v[14] = {200, 200, 210, 300, 600, 900, 1200, 1100, 800, 500, 220, 200, 200, 200};
    std::vector<u32> w(7, 0);
    // Two 12-bit samples share a word, the even one low: samples 6 and 7 put 1200 and 1100 into
    // w[3]. A sample above 4095 would spill into its neighbour.
    for (u32 k = 0; k < 14; ++k) w[k / 2] |= v[k] << ((k & 1) ? 12 : 0);
    FeedChan(7, ZRDSP_KEY_ZOOM_CV, w);
    // The sum and sum of squares must agree with the vector. The floor gives 200 and 200^2 + 20^2
    // for each of 542 positions, and the loop adds the eight samples that form the peak, 550 in
    // all.
    double m = 542 * 200.0, p = 542 * (400.0 + 40000.0);
    for (u32 i = 3; i <= 10; ++i) {
        m += v[i];
        p += (double)v[i] * v[i];
    }
    FeedChan(7, ZRDSP_KEY_SNR, {(2u << 8) | 20u, (u32)llround(m), (u32)llround(p)});
    RunAt(1);
    EXPECT_GE(d->m_ucSnr, 7);
    EXPECT_EQ(Count(DSP2SO_M1EGY), 1u);
    EXPECT_EQ(so.acqMeas, 1u);
    EXPECT_TRUE(d->IsIn(&ZrDspPm1Reacq::Running));
}

TEST_F(ZrDspPmTest, ReacqWrongSnrStatusEndsIt) {
    ZrDspPm1Reacq* d = MakePm1(9);
    FeedChan(7, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    transport.writes.clear();
    // The field above the low byte is 1 here and 2 in the other tests. One such report ends the
    // search at once, without waiting for 14 cycles.
    FeedChan(7, ZRDSP_KEY_SNR, {(1u << 8) | 9u, 1000, 2000});
    RunAt(1);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_FALSE(FramesTo(0x21 + 7, 0).empty() && FramesTo(0x01 + 7, 0).empty());
    EXPECT_TRUE(d->IsIn(&ZrDspPm1Reacq::WaitHereToBeKilled));
}

TEST_F(ZrDspPmTest, PowerManagedTrackingProgramsItsBurst) {
    transport.writes.clear();
    ZrDspPmmTrk* d = MakePmm(9, 1000, 50);
    EXPECT_EQ(d->m_ucAlgo, 20u);
    EXPECT_EQ(d->m_usSums, 10);
    EXPECT_EQ(d->m_usRoundedCorr, 60);
    EXPECT_EQ(d->m_bBitsExpected, 1);
    auto c20 = FramesTo(0x21 + 7, 20);
    ASSERT_EQ(c20.size(), 1u);
    EXPECT_EQ(c20[0].words[0] & 0xFFFF, 200u);      // block in coherent intervals
    EXPECT_EQ((c20[0].words[0] >> 16) & 0x1F, 4u);  // 20 ms bits / 5 ms
    EXPECT_EQ(c20[0].words[1], 832u | (512u << 16));
    EXPECT_EQ(c20[0].words[2], d->GetCohWordB(1, 5));
    EXPECT_EQ(FramesTo(0x21 + 7, 11).size(), 1u);
    EXPECT_EQ(FramesTo(0x21 + 7, 29).size(), 1u);
}

TEST_F(ZrDspPmTest, PowerManagedBlockGivesAMeasurementAndCarrierPhase) {
    ZrDspPmmTrk* d = MakePmm(9, 1000, 50);
    PmmBlock(-140.0f);
    ASSERT_EQ(so.acqMeas, 1u);
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    EXPECT_NEAR(m.m_fSs, -140.0f, 0.3f);
    EXPECT_EQ(m.m_ulClass, 3u);
    for (u32 f : {ZRME_DSP_SS, ZRME_DSP_DOP, ZRME_DSP_PK, ZRME_DSP_EP, ZRME_DSP_TMT, ZRME_DSP_R})
        EXPECT_TRUE(m.m_otFlags.IsMember(f)) << f;
    // The reported frequency counts in 2^-25 cycles per 5 ms interval, so 4000 adds about 0.024 Hz
    // to the programmed carrier.
    double hz = d->CarrierIncToFreq(d->m_ulCarrierInc) + 4000.0 / 33554432.0 * 1000.0 / 5.0;
    EXPECT_NEAR(m.m_dDoppler, hz / 1575420000.0, 1e-15);
    EXPECT_EQ(m.m_ulEpochCnt, 1000u);
    double t1 = d->m_dTimeStampSecs;
    EXPECT_NEAR(t1, 1.0 + 0.060 * (1.0 - m.m_dDoppler), 1e-9);  // the 50 ms burst counts as 60
    // The first block sets the carrier reference: no phase yet.
    EXPECT_EQ(m.m_dCarrPhaseM, 0.0);
    transport.writes.clear();
    PmmBlock(-140.0f, true);  // the peak late of the replica: a code correction goes out
    ASSERT_EQ(so.acqMeas, 2u);
    double t2 = d->m_dTimeStampSecs;
    EXPECT_NEAR(t2 - t1, 1.0, 1e-9);
    // Phase is the elapsed time since the reference block times the range rate, and the range rate
    // has the opposite sign to Doppler.
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_dCarrPhaseM, -(t2 - t1) * so.m_otAcqMgrMeas.m_dDoppler * 299792458.0,
                1e-3);
    EXPECT_GT(d->m_fPeakPos - 3.0f, 0.01f);
    auto c25 = FramesTo(0x21 + 7, 25);
    ASSERT_EQ(c25.size(), 1u);
    EXPECT_EQ(c25[0].words[0] & 0x3F, 9u);
    EXPECT_GT(so.m_otAcqMgrMeas.m_fCodeOffsetSec, 0.0f);
    RunAt(1);
    EXPECT_EQ(acq.events.size(), 2u);  // energy found each block
    EXPECT_EQ(Count(AM2SO_PWROK), 2u);
}

TEST_F(ZrDspPmTest, PowerManagedWeakBlocksEndIt) {
    ZrDspPmmTrk* d = MakePmm(9, 1000, 50);
    PmmBlock(-155.0f);
    PmmBlock(-155.0f);
    PmmBlock(-140.0f);  // a good block resets the count
    PmmBlock(-155.0f);
    // Two weak blocks, a good one and two more weak ones make four in all but never three in a
    // row, so the track must survive until the next weak block.
    PmmBlock(-155.0f);
    RunAt(1);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    EXPECT_TRUE(d->IsIn(&ZrDspPmmTrk::Running));
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_DOP));
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_PK));
    PmmBlock(-155.0f);
    RunAt(2);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDspPmmTrk::WaitHereToBeKilled));
}

TEST_F(ZrDspPmTest, PowerManagedSmallOffsetSendsNoCorrection) {
    ZrDspPmmTrk* d = MakePmm(9, 1000, 50);
    transport.writes.clear();
    PmmBlock(-140.0f);  // symmetric taps: the fit sits on the middle tap
    EXPECT_EQ(d->m_ulFitStatus, 1u);
    EXPECT_LT(fabsf(d->m_fPeakPos - 3.0f), 0.01f);
    EXPECT_EQ(FramesTo(0x21 + 7, 25).size(), 0u);
    // Not a GPS SV: no correction either.
    MakePmm(40, 1000, 50);
    transport.writes.clear();
    PmmBlock(-140.0f, true);
    EXPECT_EQ(FramesTo(0x21 + 7, 25).size(), 0u);
}

TEST_F(ZrDspPmTest, PowerManagedTimesOut) {
    ZrDspPmmTrk* d = MakePmm(9, 1000, 50);
    // No report is fed, so only the clock can end the track; the deadline lies between the two
    // times checked.
    RunAt(6499);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    RunAt(6501);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDspPmmTrk::WaitHereToBeKilled));
}

}  // namespace
