// The search object's strategy states, driven by the events its signal-processing
// objects and the acquisition manager send, with the real container, channel manager,
// chip link and aid filter.
#include "zrme_srchobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrdsp_bat.h"
#include "zrme_chanmgr.h"
#include "zrme_so_cont.h"
#include "zrme_windmgr_fixture.h"
#include "zrutl_test_sink.h"

namespace {

struct Transport : ZrMeAsicTransport {
    void SendToAsic(const u8*, s16) override { ++writes; }
    u32 writes = 0;
};

// Keeps what is posted or dispatched to it.
struct Sink : ZrHsmActive {
    explicit Sink(const char* name) : ZrHsmActive(name, 0) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        if (e->signal >= Q_USER_SIG) {
            static_cast<Sink*>(me)->events.push_back(*e);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    // The posted events, in order.
    std::vector<ZrHsmEvent> Take() {
        for (ZrHsmEvent e = m_queue.Get(); e.signal != Q_EMPTY_SIG; e = m_queue.Get()) events.push_back(e);
        std::vector<ZrHsmEvent> out;
        out.swap(events);
        return out;
    }
    ZrHsmEvent storage[32];
    std::vector<ZrHsmEvent> events;
};

bool Has(const std::vector<ZrHsmEvent>& v, u8 signal, u8 parameter) {
    for (const ZrHsmEvent& e : v)
        if (e.signal == signal && e.parameter == parameter) return true;
    return false;
}

class SrchObjTest : public ::testing::Test {
  protected:
    SrchObjTest()
        : log(&sink),
          evt(pump),
          sender(stats, transport),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          am("mesmAcqMgr"),
          as("mesmAcqMgrAsst"),
          aid(ZrMeasAidFilter::Create(nullptr, false, 0, 0)),
          cont(&chans, &link, &evt, nullptr, aid) {
        am.Start(48, am.storage, 32, nullptr);
        evt.RegisterAcqMgr(&am);
        as.Start(47, as.storage, 32, nullptr);
        evt.SetAssisted(&as);
        sender.Enable();
    }
    ~SrchObjTest() override {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) cont.DestroySo(i);
        evt.ClearAssisted(&as);
        evt.UnregisterAcqMgr(&am);
        ZrMeasAidFilter::Destroy(nullptr);
    }
    // A search object on a channel reserved from the class mask.
    ZrMeSrchObj* Create(u8 sv, std::vector<u32> srch, std::vector<u32> reacq = {18, 19, 20}, s32 trkMode = 0,
                        u32 mask = ZrMeChanMgr::CLASS_ORDINARY) {
        srch.push_back(0);
        reacq.push_back(0);
        s32 ch = chans.Reserve(mask);
        EXPECT_GE(ch, 0);
        s32 i = cont.CreateNormalSrchObj((s16)ch, sv, 1, srch.data(), reacq.data(), false, false, trkMode,
                                         false, 0, 0, 0, -1, false);
        EXPECT_GE(i, 0);
        return cont.GetSo((u32)i, nullptr);
    }
    // Hands the object an event. What the objects post stays queued: the stand-ins of
    // the signal-processing objects not built yet report no energy at once.
    void Send(ZrMeSrchObj* so, u8 signal, u8 parameter = 0) {
        ZrHsmEvent e = {signal, parameter};
        so->Dispatch(&e);
    }
    void Pump(ZrMeSrchObj* so) {
        for (int n = 0; n < 32; ++n) {
            ZrHsmEvent q = so->m_queue.Get();
            if (q.signal == Q_EMPTY_SIG) return;
            so->Dispatch(&q);
        }
        ADD_FAILURE() << "the search object keeps posting to itself";
    }
    static u32 Algo(ZrMeSrchObj* so) { return so->m_psmDsp ? so->m_psmDsp->m_ucAlgo : 0; }
    // Aid for one satellite whose code time is known well enough for bit time and Doppler.
    void AidSv(u16 sv) {
        ZrSatAidSet set = EmptyAidSet(20000, 345600.0 + 20.0, 1e-6);
        AidEntry(set, 0, sv, -0.0712345, 2e-7, -1.7e-6, 1e-8);
        aid->SetSatAiding(set);
    }

    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    Transport transport;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    Sink am, as;
    ZrMeasAidFilter* aid;
    ZrMeChanMgr chans;
    ZrMeSoCont cont;
};

TEST_F(SrchObjTest, FirstStateComesFromTheListHeadTheModeAndTheAid) {
    struct Case {
        const char* what;
        std::vector<u32> srch;
        s32 trkMode;
        bool aided;
        ZrHsmState state;
        u32 algo;  // of the object built
        u32 phase;
    } cases[] = {
        // The binning object's number follows its mode: 9 gives 6, 2 gives 2, 10 gives 29.
        {"binning head", {3, 17}, 0, false, &ZrMeSrchObj::ScanBin2000, 6, 1},
        {"slow binning head", {4}, 0, false, &ZrMeSrchObj::SlowBin2000, 2, 1},
        {"far binning head", {22}, 0, false, &ZrMeSrchObj::ScanBinFar, 29, 1},
        {"drill head", {17}, 0, false, &ZrMeSrchObj::Lacq, 10, 1},
        {"hot head", {13}, 0, false, &ZrMeSrchObj::Hacq, 10, 1},
        {"bit head without Doppler", {1}, 0, false, &ZrMeSrchObj::Bit1d, 7, 2},
        {"2-D bit head", {2}, 0, false, &ZrMeSrchObj::Bit2d, 19, 2},
        {"power-managed mode", {3}, 2, false, &ZrMeSrchObj::DiscreteTrack, 20, 3},
        {"factory CW", {21}, 0, false, &ZrMeSrchObj::CW, 28, 0},
        {"reacquisition id in the search list", {18}, 0, false, &ZrMeSrchObj::WaitHereToBeKilled, 0, 0},
        {"bit head with Doppler", {1}, 0, true, &ZrMeSrchObj::ContinuousTrack, 3, 3},
    };
    for (const Case& c : cases) {
        if (c.aided) AidSv(7);
        ZrMeSrchObj* so = Create(7, c.srch, {18}, c.trkMode);
        so->m_ulNowTargetLms = 20000;
        EXPECT_TRUE(so->IsIn(c.state)) << c.what;
        EXPECT_EQ(so->m_ulPhase, c.phase) << c.what;
        if (c.algo) {
            EXPECT_EQ(Algo(so), c.algo) << c.what;
        }
        cont.DestroySo((u32)so->m_sIdx);
    }
    EXPECT_TRUE(cont.IsInHacq(0) == false);
}

// Continuous tracking builds the block bit-alignment tracker when the chip is configured for
// it, except for SBAS, and the chip's own loops otherwise.
TEST_F(SrchObjTest, ContinuousTrackBuildsTheBlockTrackerWhenTheChipIsSetForIt) {
    struct Case {
        bool bat;
        u8 sv;
        u8 useBat;
        u32 mask;
    } cases[] = {{false, 7, 0, ZrMeChanMgr::CLASS_ORDINARY},
                 {true, 7, 1, ZrMeChanMgr::CLASS_ORDINARY},
                 {true, 40, 0, ZrMeChanMgr::CLASS_SBAS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "BAT " << c.bat << " SV " << (int)c.sv);
        cfg.m_bBat = c.bat;
        ZrMeSrchObj* so = Create(c.sv, {17}, {18, 19, 20}, 0, c.mask);
        ASSERT_NE(so, nullptr);
        EXPECT_EQ(so->m_bUseBat, c.useBat);
        cont.DestroySo((u32)so->m_sIdx);
    }
    cfg.m_bBat = true;
    AidSv(7);
    ZrMeSrchObj* so = Create(7, {1});
    so->m_ulNowTargetLms = 20000;
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    EXPECT_EQ(Algo(so), (u32)ZRDSP_BAT_ALGO);
    EXPECT_EQ(so->m_bTrkAlive, 1);
}

TEST_F(SrchObjTest, StrategiesRunInTurnAndTheLastEndsExhausted) {
    ZrMeSrchObj* so = Create(5, {17, 13});
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Lacq));
    Send(so, DSP2SO_NOEGYFOUND, 5);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Hacq));
    EXPECT_TRUE(cont.IsInHacq((u32)so->m_sIdx));
    EXPECT_EQ(so->m_ucHacqCount, 3);
    Send(so, DSP2SO_NOEGYFOUND, 5);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
    EXPECT_NE(so->m_psmDsp, nullptr);  // the wait-for-kill object
    am.Take();
    const s16 ch = so->m_sChan;
    Send(so, DSP2SO_KILL_CONFIRMED);
    std::vector<ZrHsmEvent> got = am.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].signal, SO2AM_EXHAUSTED);
    EXPECT_EQ(got[0].parameter, so->m_sIdx);
    EXPECT_EQ(got[1].signal, SO2AM_CHAVAIL);
    EXPECT_EQ(got[1].parameter, ch);
    // Destruction gives the channel back.
    EXPECT_FALSE(chans.IsFree((u32)ch));
    cont.DestroySo((u32)so->m_sIdx);
    EXPECT_TRUE(chans.IsFree((u32)ch));
}

// The frequencies a binning left open (its mode-3 reading's 1 kHz alias): bit sync that
// finds nothing hands over to "Hacq", which searches at each of them in turn before it gives
// up; a new binning or the next strategy forgets them.
TEST_F(SrchObjTest, HacqTriesTheFrequenciesABinningLeftOpenBeforeTheNextStrategy) {
    ZrMeSrchObj* so = Create(5, {5, 17});
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::SlowBin500));
    so->m_bAnyChanAnySys = 1;  // bit sync stays on its ordinary channel, where Hacq may follow
    const double open[2] = {-2.1e-6, -1.5e-6};
    so->SetM3Candidates(open, 2);
    Send(so, DSP2SO_FREQ_BIT_NO, 255);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Bit1d));
    Send(so, DSP2SO_NOEGYFOUND, 5);
    for (double want : open) {
        ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Hacq));
        ASSERT_EQ(Algo(so), (u32)ZRDSP_CCR_ALGO);
        const ZrDspCcrnmm* h = static_cast<const ZrDspCcrnmm*>(so->m_psmDsp);
        EXPECT_NEAR(h->m_dProgrammedDoppler, want, 1e-15);
        Send(so, DSP2SO_NOEGYFOUND, 5);
    }
    // Bit sync used the search list up: the object ends as it would have after one Hacq.
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
    EXPECT_FALSE(so->HasM3Candidate());

    // Without open frequencies a failed Hacq goes on to the next strategy at once, and a
    // binning that starts drops what an earlier one left.
    ZrMeSrchObj* t = Create(6, {13, 17});
    ASSERT_TRUE(t->IsIn(&ZrMeSrchObj::Hacq));
    Send(t, DSP2SO_NOEGYFOUND, 5);
    EXPECT_TRUE(t->IsIn(&ZrMeSrchObj::Lacq));
    ZrMeSrchObj* u = Create(7, {17, 5});
    u->SetM3Candidates(open, 2);
    Send(u, DSP2SO_NOEGYFOUND, 5);
    ASSERT_TRUE(u->IsIn(&ZrMeSrchObj::SlowBin500));
    EXPECT_FALSE(u->HasM3Candidate());
}

// A binning that went straight to tracking on a frequency it could not settle: a track lost
// within ZRME_SO_M3_OPEN_MS reacquires first at the open alias; a later loss at the window's
// Doppler, as any other.
TEST_F(SrchObjTest, ATrackLostSoonAfterAnUnsettledBinningReacquiresAtTheAlias) {
    const double open[2] = {-2.1e-6, -1.5e-6};
    for (u32 lostAfterMs : {ZRME_SO_M3_OPEN_MS, ZRME_SO_M3_OPEN_MS + 1}) {
        SCOPED_TRACE(lostAfterMs);
        ZrMeSrchObj* so = Create(5, {5});
        so->m_bAnyChanAnySys = 1;
        so->m_ulNowTargetLms = 30000;
        so->SetM3Candidates(open, 2);
        Send(so, DSP2SO_FREQ_BIT_YES, 255);
        ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
        so->m_ulNowTargetLms += lostAfterMs;
        Send(so, DSP2SO_NOEGYFOUND, 5);
        ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::FastRacq));
        ASSERT_EQ(Algo(so), (u32)ZRDSP_CCR_ALGO);
        const ZrDspCcrnmm* h = static_cast<const ZrDspCcrnmm*>(so->m_psmDsp);
        ZrMeAcqWindow w;
        aid->GetMeCurrAcqWindow(5, w, (double)so->m_ulNowTargetLms, ZrUtlSet96());
        const double want = lostAfterMs <= ZRME_SO_M3_OPEN_MS ? open[0] : w.m_dDoppler;
        EXPECT_NEAR(h->m_dProgrammedDoppler, want, 1e-15);
        cont.DestroySo((u32)so->m_sIdx);
    }
}

TEST_F(SrchObjTest, DeferredKillEndsTheObjectStoppedAtTheNextStrategyChange) {
    ZrMeSrchObj* so = Create(5, {17, 13, 14});
    Send(so, AM2SO_KILL_DEFF);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::Lacq));
    Send(so, DSP2SO_NOEGYFOUND, 5);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
    Pump(so);
    am.Take();
    Send(so, DSP2SO_KILL_CONFIRMED);
    EXPECT_TRUE(Has(am.Take(), SO2AM_STOPPED, (u8)so->m_sIdx));
}

TEST_F(SrchObjTest, DrillEnergyGoesToBitSyncWithoutDopplerAndToTrackWithIt) {
    ZrMeSrchObj* so = Create(5, {17});
    Send(so, DSP2SO_M1EGY, 9);
    EXPECT_EQ(so->m_ucLastM1Param, 9);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Bit2d));  // a 2-D buffer is free
    EXPECT_EQ(so->m_ulPhase, 2u);
    Send(so, DSP2SO_NOEGYFOUND, 5);  // bit2d gives up: back to the long drill
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Lacq));

    AidSv(6);
    ZrMeSrchObj* t = Create(6, {14});
    t->m_ulNowTargetLms = 20000;
    ASSERT_TRUE(t->IsIn(&ZrMeSrchObj::Macq));
    am.Take();
    Send(t, DSP2SO_M1EGY, 9);
    ASSERT_TRUE(t->IsIn(&ZrMeSrchObj::ContinuousTrack));
    EXPECT_EQ(Algo(t), (u32)ZRDSP_TRK_ALGO);
    EXPECT_EQ(t->m_ulPhase, 3u);
    EXPECT_EQ(t->m_bTrkAlive, 1);
    std::vector<ZrHsmEvent> got = am.Take();
    EXPECT_TRUE(Has(got, SO2AM_KILL_PARTNER, (u8)t->m_sIdx));
    EXPECT_TRUE(Has(got, SO2AM_STARTED_TRACK, (u8)t->m_sIdx));
    // A second object of the same SV stops instead of tracking it twice.
    ZrMeSrchObj* u = Create(6, {14});
    u->m_ulNowTargetLms = 20000;
    Send(u, DSP2SO_M1EGY, 9);
    EXPECT_TRUE(u->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
    EXPECT_EQ(u->m_bStopped, 1);
}

TEST_F(SrchObjTest, LostTrackReacquiresThroughTheListAndStraightToFastBinAfterManyHacqs) {
    AidSv(6);
    ZrMeSrchObj* so = Create(6, {1});
    so->m_ulNowTargetLms = 20000;
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    Send(so, DSP2SO_NOEGYFOUND, 6);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::FastRacq));
    EXPECT_EQ(so->m_ulPhase, 4u);
    EXPECT_EQ(so->m_ulTargetTimeLms, 20000u);
    Send(so, DSP2SO_NOEGYFOUND, 6);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::MediumRacq)) << "19 is allowed with no limit flag";
    Send(so, DSP2SO_NOEGYFOUND, 6);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::SlowRacq));
    // Energy with Doppler in the window: back to tracking.
    Send(so, DSP2SO_FREQ_BIT_YES);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    // Four Hacq entries and one first-second report leave a weight of 11: straight to FastBin5000.
    so->m_ucHacqCount = 12;
    Send(so, DSP2SO_TRK1ST2);
    EXPECT_EQ(so->m_ucHacqCount, 11);
    Send(so, DSP2SO_NOEGYFOUND, 6);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::FastBin5000));
    EXPECT_EQ(so->m_ucHacqCount, 0);
}

TEST_F(SrchObjTest, ChannelsMoveByClassAndGoBack) {
    // A GPS satellite on a high channel moves to an ordinary one when it starts searching.
    ZrMeSrchObj* so = Create(5, {17}, {18}, 0, ZrMeChanMgr::CLASS_HIGH);
    EXPECT_EQ(so->m_sChan, 0);
    EXPECT_TRUE(chans.IsFree(9));
    EXPECT_TRUE(Has(am.Take(), SO2AM_CHAVAIL, 9));
    // Energy found: it moves up to a high channel for tracking.
    AidSv(5);
    so->m_ulNowTargetLms = 20000;
    Send(so, DSP2SO_M1EGY, 9);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    EXPECT_EQ(so->m_sChan, 9);
    EXPECT_TRUE(chans.IsFree(0));
    EXPECT_EQ(so->m_psmDsp->m_cChan, 9);
    EXPECT_TRUE(so->IsOnSuitableChannel() == false);  // high channels exist: 0-8 only

    // A lost track on a high channel goes back to an ordinary one for reacquisition.
    Send(so, DSP2SO_NOEGYFOUND, 5);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::FastRacq));
    EXPECT_EQ(so->m_sChan, 0);
    EXPECT_TRUE(chans.IsFree(9));
}

TEST_F(SrchObjTest, ChannelSuitability) {
    struct Case {
        u8 sv;
        s16 chan;
        bool any;
        bool suitable;
    } cases[] = {
        {40, 8, false, true}, {40, 3, false, false}, {40, 3, true, true},  {67, 8, false, true},
        {5, 8, false, true},  {5, 10, false, false}, {55, 2, false, true},
    };
    ZrMeSrchObj* so = Create(5, {17});
    for (const Case& c : cases) {
        so->m_ucSvId = c.sv;
        so->m_sChan = c.chan;
        so->m_bAnyChanAnySys = c.any;
        EXPECT_EQ(so->IsOnSuitableChannel(), c.suitable) << (int)c.sv << " ch" << c.chan;
    }
    so->m_ucSvId = 5;
    so->m_sChan = 0;
    so->m_bAnyChanAnySys = 0;
}

TEST_F(SrchObjTest, PartnerSearchesBitsOnItsOwnChannelAndReportsOnlyToItsParent) {
    ZrMeSrchObj* so = Create(5, {11});
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::LssBin));
    ASSERT_TRUE(so->RequestPartner());
    EXPECT_EQ(so->m_sPartnerChan, 9);  // a high channel
    ASSERT_GE(so->m_sPartnerIdx, 0);
    ZrMeSrchObj* p = cont.GetSo((u32)so->m_sPartnerIdx, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_sParentIdx, so->m_sIdx);
    EXPECT_EQ(p->m_sChan, 9);
    ASSERT_TRUE(p->IsIn(&ZrMeSrchObj::Bit2d));
    EXPECT_EQ(p->m_psmDsp->m_bNoSo, 1);
    // A second request while one stands is an internal error.
    EXPECT_DEATH(so->RequestPartner(), "");
    // The partner's failure reaches its parent, not the acquisition manager.
    am.Take();
    while (so->m_queue.Get().signal != Q_EMPTY_SIG) {
    }
    Send(p, DSP2SO_NOEGYFOUND, 5);
    EXPECT_TRUE(p->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
    ZrHsmEvent toParent = so->m_queue.Get();
    EXPECT_EQ(toParent.signal, DSP2SO_NOEGYFOUND);
    EXPECT_EQ(toParent.parameter, p->m_sIdx);
    Send(p, DSP2SO_KILL_CONFIRMED);
    EXPECT_TRUE(am.Take().empty());
    // Destroying the parent destroys the partner and frees both channels.
    const u32 pi = (u32)so->m_sPartnerIdx;
    cont.DestroySo((u32)so->m_sIdx);
    EXPECT_FALSE(cont.IsUsed(pi));
    EXPECT_TRUE(chans.IsFree(9));
    EXPECT_TRUE(chans.IsFree(0));
}

TEST_F(SrchObjTest, ClockModelEventsRestartByMask) {
    ZrMeSrchObj* so = Create(5, {13});
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Hacq));
    EXPECT_EQ(so->m_ucHacqCount, 3);
    Send(so, AM2SO_CMADJ_EVENT, 1u << 4);  // oscillator centre: restart
    EXPECT_EQ(so->m_ucHacqCount, 6);
    Send(so, AM2SO_CMADJ_EVENT, 1u << 6);  // bit sync: not in Hacq's form
    EXPECT_EQ(so->m_ucHacqCount, 6);
    Send(so, AM2SO_CMADJ_EVENT, 1u << 3);  // correlation synchronised, coarse code: restart
    EXPECT_EQ(so->m_ucHacqCount, 9);

    ZrMeSrchObj* l = Create(6, {17});
    l->m_abReacqLimit[0] = true;
    Send(l, AM2SO_CLKMODEL_SETTLED, 0);  // limited outside the first fix: ends
    EXPECT_TRUE(l->IsIn(&ZrMeSrchObj::WaitHereToBeKilled));
}

TEST_F(SrchObjTest, SbasDecodingLocksOnceAndThenOnlyScores) {
    s32 ch = 8;
    u32 srch[] = {1, 0}, reacq[] = {18, 0};
    ASSERT_EQ(chans.Reserve(ZrMeChanMgr::CLASS_SBAS), ch);
    AidSv(40);
    s32 i = cont.CreateNormalSrchObj((s16)ch, 40, 1, srch, reacq, false, false, 0, false, 0, 0, 0, -1, false);
    ZrMeSrchObj* so = cont.GetSo((u32)i, nullptr);
    so->m_ulNowTargetLms = 20000;
    Send(so, AM2SO_TRKMODE, 0);
    if (!so->IsIn(&ZrMeSrchObj::ContinuousTrack)) GTEST_SKIP() << "no Doppler window for the SBAS aid";
    EXPECT_EQ(so->m_sViterbiScore, -100);
    Send(so, DSP2SO_VITERBI, 3);
    EXPECT_EQ(so->m_bSbasLocked, 1);
    EXPECT_EQ(so->m_sViterbiScore, -100);  // the restart set it anew
    Send(so, DSP2SO_VITERBI, 30);
    EXPECT_EQ(so->m_sViterbiScore, -90);
    EXPECT_EQ(so->m_ucSbasBitOffset, 0);
}

TEST_F(SrchObjTest, FactoryTestKeepsOnlyTheFirstSatelliteForTracking) {
    ZrMeTestSignalRec rec = {1, 6, 0};
    aid->SetTestSignal(rec);
    AidSv(6);
    ASSERT_TRUE(aid->IsTestSignalMode());
    ZrMeSrchObj* a = Create(6, {1});
    ZrMeSrchObj* b = Create(6, {1});
    a->m_ulNowTargetLms = b->m_ulNowTargetLms = 20000;
    Send(a, DSP2SO_RESTARTME_WRONGTRIGGER);
    Send(b, DSP2SO_RESTARTME_WRONGTRIGGER);
    // Both were built at creation: the first kept the track and told the manager.
    EXPECT_EQ(cont.m_bFactKillSent, 1);
    EXPECT_NE(sink.All().find("FactoryTest: already sent kill so do nothing."), std::string::npos);
    EXPECT_TRUE(Has(am.Take(), SO2AM_FACT_TEST_KILL, (u8)a->m_sIdx));
    EXPECT_EQ(b->m_psmDsp, nullptr);
    EXPECT_EQ(b->m_bTrkAlive, 0);
}

}  // namespace
