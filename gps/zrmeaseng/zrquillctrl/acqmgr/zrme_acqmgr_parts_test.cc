// The acquisition manager's two small machines: the sync-in capture (arm, confirm, one
// pulse) and the power-mode manager (entry and exit from the count of good signals).
#include <gtest/gtest.h>

#include <new>

#include "zrme_acqmgr.h"
#include "zrme_acqmgr_syncin.h"
#include "zrme_pe_recorder.h"
#include "zrme_pmm.h"
#include "zrme_signal_name.h"

namespace {

// Fixture for the capture machine. Events go straight into sm, past the event queue, so a test can
// check state, reports and chip frames right after each call.
class SyncInTest : public ZrMeLinkTest {
  protected:
    SyncInTest() : sm(evt, 119, busy, link, &pe) { link.m_rSender.Enable(); }
    void Send(u8 s, u8 p = 0) {
        ZrHsmEvent e = {s, p};
        sm.Dispatch(&e);
    }
    // The chip frames written since the mark, as (address, id, short).
    std::vector<std::vector<u8>> Since(size_t mark) {
        // The mark is an index into transport.writes, so Since(0) gives the frames from the
        // beginning. The result is a copy and stays valid when more frames are written.
        return std::vector<std::vector<u8>>(transport.writes.begin() + (long)mark, transport.writes.end());
    }
    // Starts at a value that is neither 0 nor 1, so the first check of the test below proves that
    // the machine's constructor cleared it. It must stay declared before sm, which takes it while
    // being constructed.
    u8 busy = 0xEE;
    ZrMePeRecorder pe;
    ZrMeAcqMgrSyncIn sm;
};

TEST_F(SyncInTest, ArmConfirmPulseAndBackToWaiting) {
    EXPECT_EQ(busy, 0);
    EXPECT_TRUE(sm.IsIn(&ZrMeAcqMgrSyncIn::WaitReq));
    Send(AM2SI_GOT_REQ);
    EXPECT_EQ(busy, 1);
    // The arm command (message 43 with 1) and the read of register 12.
    auto w = Since(0);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0][0], 0xFE);
    // The mask drops the top two bits of byte 3, which are not checked here. Byte 4 holds the
    // message number and the argument starts at byte 6, little-endian.
    EXPECT_EQ(w[0][3] & 0x3F, 0x2F);
    EXPECT_EQ(w[0][4], 43);
    EXPECT_EQ(zr_get_le32(&w[0][6]), 1u);
    EXPECT_EQ(w[1][0], 0xFF);
    EXPECT_EQ(w[1][4], 12);
    sm.OnArmStatus(1);
    ASSERT_EQ(pe.syncin, std::vector<u8>({0}));
    EXPECT_TRUE(sm.IsIn(&ZrMeAcqMgrSyncIn::WaitPulse));
    // A second request while armed is answered with another 0 and leaves the machine waiting for
    // the pulse.
    Send(AM2SI_GOT_REQ);  // already armed
    EXPECT_EQ(pe.syncin, std::vector<u8>({0, 0}));
    EXPECT_TRUE(sm.IsIn(&ZrMeAcqMgrSyncIn::WaitPulse));
    sm.OnCapture(1, 12345.25);
    EXPECT_EQ(pe.syncin, std::vector<u8>({0, 0, 1}));
    EXPECT_DOUBLE_EQ(pe.syncinMs, 12345.25);
    EXPECT_TRUE(sm.IsIn(&ZrMeAcqMgrSyncIn::WaitReq));
    EXPECT_EQ(busy, 0);
    // The capture's binary-log record: the time, then 0.
    auto recs = sink.SlogRecords(8);
    ASSERT_EQ(recs.size(), 1u);
    // One leading byte, eight for the time and eight for the value after it make 17. The time
    // starts at the odd offset 1, hence the memcpy.
    ASSERT_EQ(recs[0].size(), 17u);
    double t;
    memcpy(&t, &recs[0][1], 8);
    EXPECT_DOUBLE_EQ(t, 12345.25);
}

TEST_F(SyncInTest, RefusalsAndCancels) {
    // Report 4 answers a refused arm, 5 a cancel or pulse that ends or meets no request. A cancel
    // before the arm status is silent and sends no disarm; after a confirmed arm it gives 5 and
    // one disarm.
    struct Case {
        std::vector<std::pair<u8, u8>> steps;  // signal (0xFF: arm status with parameter)
        std::vector<u8> reports;
        bool waitingForRequest;
        u8 disarms;  // message 43 with 4 sent
    } cases[] = {
        {{{AM2SI_GOT_CANCEL, 0}}, {5}, true, 0},
        {{{AI2SI_GOT_PULSE, 0}}, {5}, true, 0},  // a pulse nobody armed for
        {{{AM2SI_GOT_REQ, 0}, {0xFF, 0}}, {4}, true, 0},
        {{{AM2SI_GOT_REQ, 0}, {AM2SI_GOT_CANCEL, 0}}, {}, true, 0},
        {{{AM2SI_GOT_REQ, 0}, {0xFF, 1}, {AM2SI_GOT_CANCEL, 0}}, {0, 5}, true, 1},
    };
    for (const Case& c : cases) {
        ZrMePeRecorder rec;
        u8 flag = 0;
        transport.writes.clear();
        // The fixture's machine gives up its place in evt while the case's own machine runs. The
        // inner block ends that machine's life before SetSyncIn puts the fixture's back.
        evt.ClearSyncIn(&sm);
        {
            ZrMeAcqMgrSyncIn m(evt, 119, flag, link, &rec);
            for (auto& s : c.steps) {
                // The arm status is no event: it enters through OnArmStatus, so 0xFF only selects
                // that call.
                if (s.first == 0xFF) {
                    m.OnArmStatus(s.second);
                } else {
                    ZrHsmEvent e = {s.first, s.second};
                    m.Dispatch(&e);
                }
            }
            EXPECT_EQ(rec.syncin, c.reports);
            EXPECT_EQ(m.IsIn(&ZrMeAcqMgrSyncIn::WaitReq), c.waitingForRequest);
            EXPECT_EQ(flag, 0);
            u8 disarms = 0;
            for (auto& w : transport.writes)
                if (w[0] == 0xFE && w[4] == 43 && zr_get_le32(&w[6]) == 4) ++disarms;
            EXPECT_EQ(disarms, c.disarms);
        }
        evt.SetSyncIn(&sm);
    }
}

class PmmTest : public ZrMeLinkTest {
  protected:
    PmmTest() {
        aid = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
        cfg.m_bPmmExitHyst = false;
        // Built in place here because the aid filter and the hysteresis setting must be ready
        // first; a plain member would be constructed before this body runs.
        pmm = new (storage) ZrMePmm(119, 54, evt, aid, link);
        pmm->Go();
        Pump();
    }
    ~PmmTest() override {
        // Placement new needs this explicit destructor call, and it comes before the filter the
        // manager was given is destroyed.
        pmm->~ZrMePmm();
        ZrMeasAidFilter::Destroy(nullptr);
    }
    void Pump() {
        // The clock is refreshed before the pump runs, so that time added to sink.ms counts in
        // this same run.
        zrutl_log->UpdateClock();
        pump.Run();
    }
    // n good GPS signals at -130 dBm, then the extras.
    void Fill(u32 n, std::vector<ZrMeSigMeas> extra = {}) {
        ZrMeas& m = aid->GetMeas();
        // Clearing the slots first keeps an earlier, larger Fill from leaking into the count. n
        // plus the extras must fit in these 24 slots.
        for (u32 i = 0; i < 24; ++i) m.m_pSigMeas[i].Reset(0x0FFF);
        u32 k = 0;
        for (; k < n; ++k) m.m_pSigMeas[k] = Good((u16)(k + 1));
        for (auto& e : extra) m.m_pSigMeas[k++] = e;
    }
    // The defaults meet all the conditions for counting, so a test can spoil a single one by an
    // argument or by removing a flag.
    static ZrMeSigMeas Good(u16 sv, float ss = -130.0f, u8 quality = 1) {
        ZrMeSigMeas s;
        s.Reset(sv);
        for (u32 f : {1, 4, 8, 9}) s.m_otFlags.Insert(f);
        s.m_ucQuality = quality;
        s.m_fSs = ss;
        return s;
    }
    // Call Fill first: the manager judges the signals stored at the moment the epoch is handled.
    void Epoch() {
        ZrHsmEvent e = {ME2ME_LP_NEW_MEAS, 0};
        evt.PostToPmm(e);
        Pump();
    }
    void Request(u8 on) {
        ZrHsmEvent e = {PE2ME_NEW_PWR_STATE, on};
        evt.PostToPmm(e);
        Pump();
    }
    void Advance(u32 ms) {
        sink.ms += ms;
        Pump();
    }
    // The power states told to the acquisition manager, oldest first: 0 for normal, 1 for power
    // save. The list begins with the 0 sent at start-up unless a test clears acq.events.
    std::vector<u8> Modes() {
        std::vector<u8> out;
        for (auto& e : acq.events)
            if (e.signal == ME2AM_NEW_PWR_STATE) out.push_back(e.parameter);
        return out;
    }
    ZrMeasAidFilter* aid;
    alignas(ZrMePmm) u8 storage[sizeof(ZrMePmm)];
    ZrMePmm* pmm;
};

TEST_F(PmmTest, StartsInNormalModeAndTellsTheManager) {
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    EXPECT_EQ(Modes(), std::vector<u8>({0}));
}

TEST_F(PmmTest, WhatCounts) {
    ZrMeSigMeas noFlag = Good(20);
    noFlag.m_otFlags.Remove(4);
    struct Case {
        const char* what;
        ZrMeSigMeas extra;
        s16 count;  // with six good GPS signals
    } cases[] = {
        {"GPS at -141.9", Good(10, -141.9f), 7},
        {"exactly -142.0", Good(10, -142.0f), 6},
        {"quality class 2", Good(10, -130.0f, 2), 6},
        {"SBAS", Good(40), 6},
        {"QZSS", Good(67), 6},
        {"GLONASS", Good(52), 7},
        {"GLONASS 65", Good(65), 7},
        {"without FL", noFlag, 6},
    };
    // Six signals always count, so 7 means the extra one was accepted and 6 that it was not. The
    // level must be above the limit: -141.9 passes -142.0, an equal level does not.
    for (const Case& c : cases) {
        Fill(6, {c.extra});
        EXPECT_EQ(pmm->CountSignals(-142.0f), c.count) << c.what;
    }
}

TEST_F(PmmTest, EntryIsConfirmedAfterSixSecondsAndExitIsImmediateWithoutHysteresis) {
    Fill(7);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));  // not requested
    EXPECT_NE(sink.All().find("PMM::me -LpEntry +SV(7>=7 -142dBm) && -pe NO HYST\n"), std::string::npos);
    Request(1);
    Fill(6);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));  // six do not enter
    Fill(7);
    Epoch();
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::Wait2confirm));
    Fill(6);
    Epoch();  // 6: neither exit nor entry, the timer runs on
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::Wait2confirm));
    // 5999 ms and then 2 more straddle the six-second limit without depending on what happens at
    // exactly 6000.
    Advance(5999);
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::Wait2confirm));
    Advance(2);
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::SteadyPowerSave));
    // The manager hears of power save only once it is confirmed; entering Wait2confirm sent
    // nothing.
    EXPECT_EQ(Modes(), std::vector<u8>({0, 1}));
    Fill(6);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyPowerSave));
    // Seven signals enter, six keep the present state and five leave.
    Fill(5);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    EXPECT_EQ(Modes(), std::vector<u8>({0, 1, 0}));
}

TEST_F(PmmTest, FiveSignalsEndTheConfirmation) {
    Request(1);
    Fill(8);
    Epoch();
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::Wait2confirm));
    Fill(5);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    Advance(7000);  // the timer was disarmed
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    EXPECT_EQ(Modes(), std::vector<u8>({0}));
}

TEST_F(PmmTest, WithdrawnRequestExitsAtTheNextEpoch) {
    Request(1);
    Fill(9);
    Epoch();
    Advance(6001);
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::SteadyPowerSave));
    // Nine good signals are still stored, so the withdrawn request alone causes the exit.
    Request(0);
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
}

TEST_F(PmmTest, HysteresisHoldsEntryFor90sAndDelaysExit) {
    cfg.m_bPmmExitHyst = true;
    Request(1);
    Fill(9);
    // The time is set outright, before the epoch whose pump reads it. At 80 s nine signals and a
    // request are still refused; at 90.001 s they are accepted.
    sink.ms = 80000;
    Epoch();
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    EXPECT_NE(sink.All().find(" && -90s"), std::string::npos);
    sink.ms = 90001;
    Epoch();
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::Wait2confirm));
    Advance(6001);
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::SteadyPowerSave));
    // Forgets the earlier reports, so the checks below see only what leaving power save sends.
    acq.events.clear();
    Fill(3);
    Epoch();
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::Wait2CancelMode));
    Fill(9);
    Advance(1000);
    Epoch();  // good again within 2 s: back without a word to the manager
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyPowerSave));
    EXPECT_TRUE(Modes().empty());
    Fill(3);
    Epoch();
    ASSERT_TRUE(pmm->IsIn(&ZrMePmm::Wait2CancelMode));
    // No epoch is posted here: the timer alone completes the exit once two seconds have passed.
    Advance(2001);
    EXPECT_TRUE(pmm->IsIn(&ZrMePmm::SteadyNormalMode));
    EXPECT_EQ(Modes(), std::vector<u8>({0}));
}

}  // namespace

// The heartbeat's time reference pairs the latched counter with the instant of its count: the
// latch holds the last whole count at or before the heartbeat's time (a latch that rounds, the
// nearest).
TEST(HeartbeatTimeReference, TheLatchedCountIsTimedAtItsOwnInstant) {
    // The counter runs at 2^24 counts a second, so one count lasts about 59.6 ns.
    const double p = 1.0 / 16777216.0;
    // At 300 s the counter has turned once and reads 44 * 2^24, yet the answer must be 300, not
    // 44. A latch within one count of the heartbeat replaces its time; one 1.5 counts off leaves
    // that time as given.
    struct Case {
        const char* name;
        double sec;
        u32 latched;
        double want;  // s
    } cases[] = {
        {"on a count", 2.0, 2u * 16777216u, 2.0},
        {"half a count after it", 2.0 + 0.5 * p, 2u * 16777216u, 2.0},
        {"just short of the next", 2.0 + 0.999 * p, 2u * 16777216u, 2.0},
        // The 32-bit counter turns every 256 s.
        {"after the counter's turn", 300.0 + 0.25 * p, (u32)((300.0 - 256.0) * 16777216.0), 300.0},
        {"the nearest count, after it", 2.0 + 0.75 * p, 2u * 16777216u + 1u, 2.0 + p},
        // A count that cannot be the heartbeat's: two away, or from another origin.
        {"two counts away", 2.0 + 0.5 * p, 2u * 16777216u + 2u, 2.0 + 0.5 * p},
        {"another origin", 2.0, 12345u, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance of 1e-12 s is far below a quarter count, about 1.5e-8 s, so returning the
        // heartbeat's own time in place of the count's would fail.
        EXPECT_NEAR(zrme_time_of_latched_count(c.sec, c.latched, p), c.want, 1e-12);
    }
    // With a zero period no count can be timed, so the given time must come back exactly.
    EXPECT_EQ(zrme_time_of_latched_count(2.5, 7u, 0.0), 2.5) << "no period";
}
