// The CW factory test object and the wait-for-kill object.
#include "zrdsp_cw.h"

#include <math.h>

#include "zrdsp_test_fixture.h"

namespace {

// Checks the tone test and the kill holder by feeding chip packets on channel 4 and comparing the
// resulting frames, events and measurements with figures worked out separately. The fixture holds
// one of the two objects at a time in shared storage, and the Make functions destroy whichever is
// there. The search object's test values are set before construction because the tone test reads
// them while it is being built. The table validation in the code under test outlives an object, so
// the order of the calibration steps counts.
const double kL1 = 1575420000.0;

class ZrDspCwTest : public ZrDspTest {
  protected:
    ~ZrDspCwTest() override { DropObj(); }
    // The object is already in Running when this returns. With starts of 2.0 and 0.5, the start
    // message carries their sum, seen as 2500.
    ZrDspCW* MakeCw(u32 level, double doppler) {
        DropObj();
        so.m_ulCwLevel = level;
        so.m_dCwDoppler = doppler;
        so.m_dCwStart = 2.0;
        so.m_dCwStart2 = 0.5;
        cw = new (objStorage) ZrDspCW(9, 4, 0, &evt, aid, &so, &link, ZrUtlSet96(), false);
        return cw;
    }
    ZrDspWait4Kill* MakeWait() {
        DropObj();
        wait = new (objStorage) ZrDspWait4Kill(9, 4, 0, &evt, aid, &so, &link, ZrUtlSet96(), false);
        return wait;
    }
    // At most one of the two pointers is set, since both objects use the same bytes and each Make
    // function drops first.
    void DropObj() {
        if (cw) cw->~ZrDspCW();
        if (wait) wait->~ZrDspWait4Kill();
        cw = nullptr;
        wait = nullptr;
    }
    void RunAt(u32 ms) {
        sink.ms = ms;
        pump.Run();
    }
    // Sized for the larger of the two classes.
    alignas(ZrDspCW) u8
        objStorage[sizeof(ZrDspCW) > sizeof(ZrDspWait4Kill) ? sizeof(ZrDspCW) : sizeof(ZrDspWait4Kill)];
    ZrDspCW* cw = nullptr;
    ZrDspWait4Kill* wait = nullptr;
};

// Knots of the calibration, written out again for the test.
double Calibrated(double raw) {
    const double r[23] = {-170.0, -143.2, -142.1, -140.7, -139.3, -137.9, -136.6, -135.2,
                          -133.7, -132.1, -130.6, -129.2, -128.1, -127.0, -126.1, -125.4,
                          -125.0, -124.4, -123.7, -122.9, -121.8, -120.7, -119.8};
    double x = raw - 1.5;
    if (x <= r[0]) return -153.0;
    if (x >= r[22]) return -105.0;
    for (int i = 0; i < 22; ++i)
        if (x <= r[i + 1]) {
            // Matches the table's 1 dB steps by formula, with the first interval starting at -153
            // instead. Raw -135 becomes -136.5, falls in interval 6, and gives -121 + 0.1 / 1.4,
            // about -120.93.
            double a0 = i == 0 ? -153.0 : -127.0 + i, a1 = -126.0 + i;
            return a0 + (x - r[i]) / (r[i + 1] - r[i]) * (a1 - a0);
        }
    return -105.0;
}

// The first check expects an unvalidated table, so no short-setting object may have used the
// calibration earlier in the same process. A test placed before this one that feeds such an object
// a frequency result would make it fail.
TEST_F(ZrDspCwTest, CalibrationWaitsForAValidatedTableThenInterpolates) {
    ZrDspCW* c = MakeCw(1000, 0.0);
    EXPECT_EQ(c->m_ucCohLen, 93);
    EXPECT_EQ(c->CwSigStrAdj(-140.0f), -140.0f);
    c = MakeCw(999, 0.0);
    EXPECT_EQ(c->m_ucCohLen, 23);
    EXPECT_NEAR(c->CwSigStrAdj(-140.0f), -125.0 + 0.6 / 1.4, 1e-4);
    EXPECT_EQ(c->CwSigStrAdj(-200.0f), -153.0f);
    EXPECT_EQ(c->CwSigStrAdj(-100.0f), -105.0f);
    // Once validated, for every object.
    c = MakeCw(1000, 0.0);
    EXPECT_NEAR(c->CwSigStrAdj(-130.0f), Calibrated(-130.0), 1e-4);
}

TEST_F(ZrDspCwTest, ToneLevelAndFrequencyAreMeasured) {
    cfg.SetBlankingRatio(0.1);
    for (u32 level : {999u, 1000u}) {
        double D0 = 1200.0 / kL1;
        ZrDspCW* c = MakeCw(level, D0);
        double lenMs = c->m_ucCohLen / 93.0;
        auto prog = FramesTo(0x01 + 4, 0);
        ASSERT_FALSE(prog.empty());
        // The length is sent less one, in bits 8 and up: 93 gives 0x5C and 23 gives 22.
        EXPECT_EQ(prog.back().words[3], level > 999 ? 0xA0005C02u : (22u << 8) + 0xA0000002u);
        EXPECT_EQ(FramesTo(0x2F, 9).back().words[0], 1u << (16 + 5));
        auto start = FramesTo(0x21 + 4, 29);
        ASSERT_FALSE(start.empty());
        EXPECT_EQ(start.back().words[0], 2500u);

        // A tone 5 dB above the reference level: its magnitude over the noise of the
        // integration (noise table x samples x count, less the blanked part).
        double rawDbm = -135.0;
        double snr = lenMs * pow(10.0, (rawDbm + 140.0) / 10.0);
        double noise = c->GetNoisePower(1, 1) * 400.0 * 0.9;
        // Undoes the scaling of the code under test, which multiplies by four times the length.
        // The 0.9 in the noise comes from the blanking ratio set above.
        float mag = (float)(snr / (lenMs * 4.0) * noise);
        s32 hss = 6000;  // 2^-25 kHz units of the residual the chip measured
        FeedChan(4, ZRDSP_KEY_HSS_FREQ, {(u32)hss, (u32)mag, (u32)(mag * 3), 0});
        const ZrMeDspMeas& m = so.m_otCwMeas;
        EXPECT_EQ(m.m_ucSvId, 9);
        EXPECT_NEAR(m.m_fSs, Calibrated(rawDbm), 0.02) << level;
        double resid = hss * (93.0 / c->m_ucCohLen) * 1000.0 / 33554432.0;
        EXPECT_NEAR(m.m_dDoppler, (1200.0 + resid) / kL1, 1.0 / 256 / kL1) << level;
        EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_DOP));
        EXPECT_TRUE(c->IsIn(&ZrDspCW::Running));
        // This packet marks both dumps as finished, and the frequency result is already in, so the
        // object completes.
        FeedChan(4, ZRDSP_KEY_CHAN_STATE, {0, 0, 0, 0, 0, 0});
        EXPECT_FALSE(FramesTo(0x21 + 4, 5).empty());
        EXPECT_TRUE(c->IsIn(&ZrDspCW::WaitHereToBeKilled));
        pump.Run();
        ASSERT_FALSE(so.events.empty());
        EXPECT_EQ(so.events.back().signal, AM2SO_PWROK);
        EXPECT_EQ(so.events.back().parameter, 1);
        // The next pass looks at the last event, which must not be one left from this pass.
        so.events.clear();
        acq.events.clear();
    }
}

TEST_F(ZrDspCwTest, OutOfRangeStrengthsAreMarked) {
    MakeCw(999, 0.0);
    // No tone at all reads as the calibration's floor.
    FeedChan(4, ZRDSP_KEY_HSS_FREQ, {0, 0, 1, 0});
    EXPECT_EQ(so.m_otCwMeas.m_fSs, -153.0f);
    // A tone too strong for the calibration: strength 2000, no Doppler.
    FeedChan(4, ZRDSP_KEY_HSS_FREQ, {0, 0x10000000u, 0x30000000u, 7});
    EXPECT_EQ(so.m_otCwMeas.m_fSs, 2000.0f);
    EXPECT_TRUE(so.m_otCwMeas.m_otFlags.IsMember(ZRME_DSP_SS));
    EXPECT_FALSE(so.m_otCwMeas.m_otFlags.IsMember(ZRME_DSP_DOP));
}

TEST_F(ZrDspCwTest, IqDumpAndMemoryDumpComplete) {
    ZrDspCW* c = MakeCw(999, 0.0);
    FeedChan(4, ZRDSP_KEY_HSS_FREQ, {0, 100, 300, 0});
    // A dump still in progress must leave part 2 open. That is why the object is still in Running
    // at the end, with parts 1 and 3 done.
    FeedChan(4, ZRDSP_KEY_MEM_DUMP, {0});
    EXPECT_FALSE(c->m_otDone.IsMember(2));
    FeedChan(4, 0x2200, {1u << 15}, AI2DSP_IQ_DUMP);
    EXPECT_FALSE(c->m_otDone.IsMember(3));
    FeedChan(4, 0x2200, {1u << 16}, AI2DSP_IQ_DUMP);
    EXPECT_TRUE(c->m_otDone.IsMember(3));
    EXPECT_TRUE(c->IsIn(&ZrDspCW::Running));
}

TEST_F(ZrDspCwTest, SilentChipEndsTheTestWithNoEnergy) {
    RunAt(0);
    ZrDspCW* c = MakeCw(999, 0.0);
    RunAt(5000);  // timers fire once more than their period has passed
    EXPECT_TRUE(c->IsIn(&ZrDspCW::Running));
    RunAt(5001);
    EXPECT_TRUE(c->IsIn(&ZrDspCW::WaitHereToBeKilled));
    pump.Run();
    ASSERT_EQ(so.events.size(), 1u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_NOEGYFOUND);
    EXPECT_TRUE(acq.events.empty());
    // Isolates the frames sent by the destructor.
    transport.writes.clear();
    DropObj();
    EXPECT_EQ(FramesTo(0x21 + 4, 0).size(), 1u);  // the CW object's destruction kills the channel
}

TEST_F(ZrDspCwTest, WaitForKillResendsEveryThreeSecondsAndConfirmsOnce) {
    RunAt(1000);
    ZrDspWait4Kill* w = MakeWait();
    EXPECT_EQ(w->m_ucAlgo, 0u);
    // Built at 1000 ms, so three seconds have passed but not been exceeded; the kill goes out at
    // 4001. The timer is armed again then, which puts the second at 7002.
    RunAt(4000);
    EXPECT_TRUE(FramesTo(0x21 + 4, 0).empty());
    RunAt(4001);
    EXPECT_EQ(FramesTo(0x21 + 4, 0).size(), 1u);
    RunAt(7001);
    EXPECT_EQ(FramesTo(0x21 + 4, 0).size(), 1u);
    RunAt(7002);
    EXPECT_EQ(FramesTo(0x21 + 4, 0).size(), 2u);
    // A key other than the kill answer, which must neither confirm nor stop the retries.
    FeedChan(4, 0x2105, {0});
    FeedChan(4, ZRDSP_KEY_KILL, {0});
    FeedChan(4, ZRDSP_KEY_KILL, {0});
    pump.Run();
    ASSERT_EQ(so.events.size(), 1u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_KILL_CONFIRMED);
    RunAt(20000);
    // Still two kills long after the answer, so the timer was stopped.
    EXPECT_EQ(FramesTo(0x21 + 4, 0).size(), 2u);
    FeedChan(4, 0, {}, AI2DSP_GOT_PACKET_SEQ_NO);
    pump.Run();
    ASSERT_EQ(so.events.size(), 2u);
    EXPECT_EQ(so.events[1].signal, DSP2SO_SEQ_ERROR);
    transport.writes.clear();
    DropObj();
    EXPECT_TRUE(FramesTo(0x21 + 4, 0).empty());  // algorithm 0: no kill of its own
}

}  // namespace
