// The acquisition manager's search decisions: which satellites go to the assisted and the
// blind machine, in which order, with which strategies, on which channels; what happens
// when a search ends; the assisted machine's frequency classes and the blind machine's
// modes. Driven by recorded aiding (the aid filter's answers set by the test) and by the
// search objects' reports as the manager receives them.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zrme_acqmgr.h"
#include "zrme_acqmgr_aid_fake.h"
#include "zrme_pe_recorder.h"
#include "zrme_signal_name.h"
#include "zrutl_test_sink.h"

namespace {

using Ids = std::vector<int>;

struct AidHolder {
    AidHolder() : real(ZrMeasAidFilter::Create(nullptr, false, 0, 0)) {}
    ~AidHolder() { ZrMeasAidFilter::Destroy(nullptr); }
    ZrMeasAidFilter* real;
};

struct SoView {
    int sv;
    int chan;
    std::vector<u32> list;
    std::vector<u32> reacq;
    bool bits;
};

class AcqSearch : public ::testing::Test {
  protected:
    explicit AcqSearch(u32 psf = 0)
        : log(&sink), group(1000), fake(holder.real), acq(119, 48, &pe, cfg, pump, group, &fake, 1000, psf) {
        pe.transport = &transport;
        Send(AI2AM_ASIC_INIT_COMPLETE);
        EXPECT_TRUE(acq.IsIn(&ZrMeAcqMgr::FullPower));
    }
    void Send(u8 s, u8 p = 0) {
        ZrHsmEvent e = {s, p};
        acq.Dispatch(&e);
        Drain();
    }
    // The manager's own queue, run to the end.
    void Drain() {
        for (u32 guard = 0; guard < 200; ++guard) {
            ZrHsmEvent e = acq.m_queue.Get();
            if (!e.signal) return;
            acq.Dispatch(&e);
        }
        ADD_FAILURE() << "the manager's queue does not run dry";
    }
    void ToAsst(u8 s, u8 p = 0) {
        ZrHsmEvent e = {s, p};
        acq.Router().DispatchToAssisted(e);
        Drain();
    }
    void ToBlind(u8 s, u8 p = 0) {
        ZrHsmEvent e = {s, p};
        acq.Router().DispatchToBlind(e);
        Drain();
    }
    // Signal aid: SV ids with their flags.
    void SigAid(std::vector<std::pair<u16, u16>> list) {
        sig.m_usNumSvs = (u16)list.size();
        for (size_t i = 0; i < list.size(); ++i) sig.m_aotEntries[i] = {list[i].first, list[i].second};
        acq.SetSignalAiding(&sig);
        Drain();
    }
    void SigAidIds(const Ids& ids, u16 flags = 0) {
        std::vector<std::pair<u16, u16>> l;
        for (int s : ids) l.push_back({(u16)s, flags});
        SigAid(l);
    }
    static Ids Q(const ZrMeSvQueue& q) {
        Ids v;
        for (s16 i = 0; i < q.Count(); ++i) v.push_back(q.At(i));
        return v;
    }
    // SVs of a pool, by index.
    Ids Pool(const ZrUtlSet96& pool) {
        Ids v;
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (pool.IsMember(i)) v.push_back(So(i).sv);
        return v;
    }
    SoView So(u32 i) {
        ZrMeSrchObj* so = acq.SoCont().GetSo(i, nullptr);
        EXPECT_TRUE(so != nullptr && acq.SoCont().IsUsed(i));
        if (!so) return {-1, -1, {}, {}, false};
        SoView v{so->m_ucSvId, so->m_sChan, {}, {}, so->m_bBitNeeded != 0};
        for (u32 k = 0; k < 8 && so->m_alSrchList[k]; ++k) v.list.push_back(so->m_alSrchList[k]);
        for (u32 k = 0; k < 8 && so->m_alReacqList[k]; ++k) v.reacq.push_back(so->m_alReacqList[k]);
        return v;
    }
    int IdxOf(int sv) {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (acq.SoCont().IsUsed(i) && So(i).sv == sv) return (int)i;
        return -1;
    }
    // How many times search object i was handed the signal since the mark. The trace has
    // one line for each state the event climbs through, leaf first: one delivery is one
    // unbroken climb, and a state met again starts the next.
    int Got(int i, const char* signal, size_t mark) {
        char who[16];
        snprintf(who, sizeof who, "So%02d::", i);
        const std::string what = std::string("(") + signal + ",";
        int n = 0;
        std::vector<std::string> climb;
        for (size_t k = mark; k < sink.lines.size(); ++k) {
            const std::string& l = sink.lines[k];
            const size_t at = l.find(who);
            const size_t sig = l.find(what);
            if (at == std::string::npos || sig == std::string::npos || sig < at) {
                climb.clear();
                continue;
            }
            const size_t from = at + strlen(who);
            const std::string state = l.substr(from, sig - from);
            if (climb.empty() || std::find(climb.begin(), climb.end(), state) != climb.end()) {
                ++n;
                climb.clear();
            }
            climb.push_back(state);
        }
        return n;
    }
    int Logged(const std::string& text, size_t mark = 0) {
        int n = 0;
        for (size_t k = mark; k < sink.lines.size(); ++k) n += sink.lines[k].find(text) != std::string::npos;
        return n;
    }
    size_t Mark() const { return sink.lines.size(); }
    void TakeAllChannels() {
        while (acq.ChanMgr().Reserve(7) >= 0) {
        }
    }
    // A search ends as the search object reports it: its channel back, then the report.
    void End(int sv, u8 report) {
        const int i = IdxOf(sv);
        ASSERT_GE(i, 0) << "no search for SV " << sv;
        const s16 ch = acq.SoCont().GetSo((u32)i, nullptr)->m_sChan;
        Send(report, (u8)i);
        acq.ChanMgr().Release(ch);
        Send(SO2AM_CHAVAIL, (u8)ch);
    }

    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrTestTransport transport;
    ZrMePeRecorder pe;
    ZrMeAsicCfg cfg;
    ZrMeGroupMgr group;
    AidHolder holder;
    ZrFakeAid fake;
    ZrMeAcqMgr acq;
    ZrMeSigAid sig;
};

// --- Distribution ---

TEST_F(AcqSearch, HotStartEveryAidedSatelliteIsSearchedAndRequeuedWhenItsSearchEnds) {
    const Ids svs = {14, 3, 22, 9, 1, 31, 17, 6, 25, 11};
    for (int s : svs) fake.Aid((u16)s);
    SigAidIds(svs);
    // No oscillator estimate: the widest class, {ScanBin2000, SlowBin2000}.
    EXPECT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Fc2000));
    EXPECT_EQ(Pool(acq.m_otAsoSet), (Ids{1, 3, 6, 9, 11, 14, 17, 22, 25}));
    for (u32 i = 0; i < 9; ++i) {
        SoView v = So(i);
        EXPECT_EQ(v.chan, (int)i);
        EXPECT_EQ(v.list, (std::vector<u32>{3, 4}));
        EXPECT_EQ(v.reacq, (std::vector<u32>{3, 18, 19, 20}));
    }
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{31}));  // all nine low channels busy
    EXPECT_TRUE(acq.m_otBsoSet.IsEmpty());
    EXPECT_EQ(Q(acq.m_otBlndQueue), Ids{});

    // A search that found nothing puts its SV at the back; the freed channel takes the front.
    End(6, SO2AM_EXHAUSTED);
    EXPECT_NE(IdxOf(31), -1);
    EXPECT_EQ(IdxOf(6), -1);
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{6}));
    EXPECT_EQ(Logged("Normal SO 2 destroyed"), 1);
    // A stopped search requeues only when nobody else works on the SV.
    const int i9 = IdxOf(9);
    const s32 spare = acq.ChanMgr().Reserve(4);
    ASSERT_GE(spare, 0);
    const u32 bit2d[] = {2, 0};
    const s32 partner = acq.SoCont().CreateNormalSrchObj((s16)spare, 9, 1, bit2d, nullptr, false, false, 0,
                                                         false, 0, 0, 0, (s16)i9, false);
    ASSERT_GE(partner, 0);
    Send(SO2AM_STOPPED, (u8)i9);
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{6}));
    acq.SoCont().DestroySo((u32)partner);
    End(1, SO2AM_STOPPED);
    // The channel went to 6, and 1 waits.
    EXPECT_NE(IdxOf(6), -1);
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{1}));
}

TEST_F(AcqSearch, RankedSvsEnterTheQueueFromBothEndsThenUnrankedAscending) {
    TakeAllChannels();
    struct {
        u16 sv;
        s16 rank;
    } ranked[] = {{9, -5}, {3, 0}, {7, 2}, {1, 10}, {5, 20}};
    for (auto& r : ranked) fake.Aid(r.sv, {1, 4, 7}).m_usAux2 = (u16)r.rank;
    fake.Aid(4);
    fake.Aid(2);
    SigAidIds({2, 1, 3, 4, 5, 7, 9});
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{9, 5, 3, 1, 7, 2, 4}));
    EXPECT_TRUE(acq.m_otAsoSet.IsEmpty());
    // The assisted queue waits: one blind channel is asked for each queued SV.
    EXPECT_EQ(Logged("BlndMgr TerminateSearches(7)"), 1);
}

TEST_F(AcqSearch, WhatEachSignalAidEntryAndSatelliteAidGives) {
    struct Case {
        const char* name;
        std::vector<std::pair<u16, std::vector<u32>>> aid;  // SV, satellite-aid flags
        s16 aux2;
        std::vector<std::pair<u16, u16>> list;  // SV, signal-aid flags
        bool glonass;
        Ids aso, bso, aq, bq;
        std::vector<u32> firstList;  // search list of the first object
        bool firstBits;
        std::vector<u8> resets;
    } cases[] = {
        {"aided", {{5, {1, 4}}}, 0, {{5, 0}}, false, {5}, {}, {}, {}, {3, 4}, false, {}},
        // Doppler alone is no aiding: the blind machine scans it.
        {"doppler only", {{5, {4}}}, 0, {{5, 0}}, false, {}, {5}, {}, {}, {8}, false, {}},
        {"far", {{5, {1, 4, 7}}}, -90, {{5, 0}}, false, {5}, {}, {}, {}, {22}, false, {}},
        {"ranked, not far", {{5, {1, 4, 7}}}, -89, {{5, 0}}, false, {5}, {}, {}, {}, {3, 4}, false, {}},
        {"bits needed", {{5, {1, 4}}}, 0, {{5, 1u << 11}}, false, {5}, {}, {}, {}, {3, 4}, true, {}},
        {"reset", {{5, {1, 4}}}, 0, {{5, 1u << 0}}, false, {5}, {}, {}, {}, {3, 4}, false, {5}},
        {"glonass, not capable", {{55, {1, 4}}}, 0, {{55, 0}}, false, {}, {}, {}, {}, {}, false, {}},
        {"glonass, capable", {{55, {1, 4}}}, 0, {{55, 0}}, true, {55}, {}, {}, {}, {3, 4}, false, {}},
        // SBAS runs only on channel 8: blind SBAS alone gets it, with the scan for a wide oscillator.
        {"sbas blind", {}, 0, {{40, 1u << 1}}, false, {}, {40}, {}, {}, {8}, false, {}},
        {"out of range ids",
         {{5, {1, 4}}},
         0,
         {{0, 0}, {5, 0}, {99, 0}},
         false,
         {5},
         {},
         {},
         {},
         {3, 4},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrFakeAid aid(holder.real);
        ZrMeAsicCfg cf;
        cf.m_bGlonassCapable = c.glonass;
        ZrMeGroupMgr g(1000);
        ZrMeAcqMgr m(119, 48, &pe, cf, pump, g, &aid, 1000, 0);
        ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
        m.Dispatch(&up);
        for (auto& [sv, flags] : c.aid) aid.Aid(sv, flags).m_usAux2 = (u16)c.aux2;
        ZrMeSigAid s;
        s.m_usNumSvs = (u16)c.list.size();
        for (size_t i = 0; i < c.list.size(); ++i) s.m_aotEntries[i] = {c.list[i].first, c.list[i].second};
        m.SetSignalAiding(&s);
        for (ZrHsmEvent e = m.m_queue.Get(); e.signal; e = m.m_queue.Get()) m.Dispatch(&e);
        auto pool = [&](const ZrUtlSet96& p) {
            Ids v;
            for (u32 i = 0; i < ZRME_MAX_SO; ++i)
                if (p.IsMember(i)) v.push_back(m.SoCont().GetSo(i, nullptr)->m_ucSvId);
            return v;
        };
        EXPECT_EQ(pool(m.m_otAsoSet), c.aso);
        EXPECT_EQ(pool(m.m_otBsoSet), c.bso);
        EXPECT_EQ(Q(m.m_otAsstQueue), c.aq);
        EXPECT_EQ(Q(m.m_otBlndQueue), c.bq);
        EXPECT_EQ(aid.resets, c.resets);
        if (!c.firstList.empty()) {
            ZrMeSrchObj* so = m.SoCont().GetSo(0, nullptr);
            ASSERT_TRUE(so && m.SoCont().IsUsed(0));
            std::vector<u32> l;
            for (u32 k = 0; k < 8 && so->m_alSrchList[k]; ++k) l.push_back(so->m_alSrchList[k]);
            EXPECT_EQ(l, c.firstList);
            EXPECT_EQ(so->m_bBitNeeded != 0, c.firstBits);
            if (c.name == std::string("sbas blind")) {
                EXPECT_EQ(so->m_sChan, 8);
                EXPECT_TRUE(so->m_bDataBitsNeeded);
            }
        } else {
            EXPECT_FALSE(m.SoCont().IsUsed(0));
        }
    }
}

TEST_F(AcqSearch, AnEmptyListEndsEverySearchAndEmptiesBothQueues) {
    for (int s = 1; s <= 10; ++s) fake.Aid((u16)s);
    SigAidIds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21});  // 20, 21 blind
    EXPECT_EQ(Pool(acq.m_otAsoSet).size(), 9u);
    EXPECT_EQ(Q(acq.m_otAsstQueue), (Ids{10}));
    EXPECT_EQ(Q(acq.m_otBlndQueue), (Ids{20, 21}));
    const size_t mark = Mark();
    SigAid({});
    EXPECT_EQ(fake.resets, (std::vector<u8>{0}));
    EXPECT_TRUE(acq.m_otAsoSet.IsEmpty());
    EXPECT_TRUE(acq.m_otBsoSet.IsEmpty());
    EXPECT_EQ(Pool(acq.m_otW2kSet).size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Got(i, "AM2SO_KILL_IMMD", mark), 1) << i;
    EXPECT_EQ(Q(acq.m_otAsstQueue), Ids{});
    EXPECT_EQ(Q(acq.m_otBlndQueue), Ids{});
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Idle));
    // A killed search that ends gives nothing back to the queues.
    End(4, SO2AM_EXHAUSTED);
    EXPECT_EQ(Pool(acq.m_otW2kSet).size(), 8u);
    EXPECT_EQ(Q(acq.m_otAsstQueue), Ids{});
}

TEST_F(AcqSearch, SearchObjectsAskTheManagerForTargetTimeAndFirstFix) {
    fake.Aid(5);
    SigAidIds({5});
    ZrMeSrchObj* so = acq.SoCont().GetSo((u32)IdxOf(5), nullptr);
    ASSERT_NE(so, nullptr);
    so->m_ulNowTargetLms = 1;  // what an object without a manager would answer
    so->m_bFirstFix = false;
    ASSERT_NE(acq.GetTargetTimeLms(), 1u);
    EXPECT_EQ(so->GetTargetTimeLms(), acq.GetTargetTimeLms());
    ASSERT_TRUE(acq.IsFirstFix());
    EXPECT_TRUE(so->IsFirstFix());
}

// The target time follows the chip's clock (the last heartbeat) when no measurement is newer:
// on a hot start there is none yet, after losing every track the last one is stale.
TEST_F(AcqSearch, TargetTimeFollowsTheChipWhenNoMeasurementIsNewer) {
    struct Case {
        u32 measMs;
        double hbSec;
        u32 expectNearMs;
    };
    const Case cases[] = {
        {0, 2.151, 2151},   // no measurement yet
        {3000, 7.4, 7400},  // measurements stopped at 3 s
        {5100, 5.0, 5100},  // a block stamped after the last heartbeat
        {12345, 12.345, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectNearMs);
        fake.nowMs = c.measMs;
        acq.Stats().m_dLastHbSec = c.hbSec;
        const u32 t = acq.GetTargetTimeLms();
        EXPECT_EQ(t, group.getTargetTimeLms(c.expectNearMs));
        EXPECT_LE(fabs((double)t - (double)c.expectNearMs), 500.0);
    }
}

TEST_F(AcqSearch, AnSvThatLosesItsAidingMovesToTheBlindPool) {
    for (int s = 1; s <= 3; ++s) fake.Aid((u16)s);
    SigAidIds({1, 2, 3});
    const int i2 = IdxOf(2);
    acq.SoCont().GetSo((u32)i2, nullptr)->m_ulPhase = 3;  // tracking: kept
    fake.sats.erase(2);
    fake.sats.erase(3);
    const size_t mark = Mark();
    Send(ME2AM_NEW_SAT_AID);
    EXPECT_EQ(Pool(acq.m_otAsoSet), (Ids{1}));
    EXPECT_EQ(Pool(acq.m_otBsoSet), (Ids{2, 3}));
    EXPECT_EQ(Got(i2, "AM2SO_KILL_IMMD", mark), 0);
    EXPECT_EQ(Got(IdxOf(3), "AM2SO_KILL_IMMD", mark), 1);
}

TEST_F(AcqSearch, PartnerKillsAreSentOnceAndFastReacquisitionIsArmed) {
    for (int s = 1; s <= 2; ++s) fake.Aid((u16)s);
    SigAidIds({1, 2});
    const int i1 = IdxOf(1);
    const s32 ch = acq.ChanMgr().Reserve(3);
    const u32 list[] = {3, 0};
    const s32 j = acq.SoCont().CreateNormalSrchObj((s16)ch, 1, 1, list, nullptr, false, false, 0, false, 0, 0,
                                                   0, -1, false);
    acq.m_otAsoSet.Insert((u32)j);
    size_t mark = Mark();
    Send(SO2AM_KILL_PARTNER, (u8)j);
    EXPECT_TRUE(acq.m_otKillPendingSet.IsMember((u32)i1));
    // AM2SO_KILL_INDEXED has no name in the signal table: the trace shows its number.
    EXPECT_EQ(Got(i1, "93", mark), 1);
    mark = Mark();
    Send(SO2AM_KILL_PARTNER, (u8)i1);  // itself marked: nothing
    EXPECT_EQ(Got(j, "93", mark), 0);

    // Flag bit 12: fast reacquisition for 120 s, tunnelled to the SV's search.
    EXPECT_FALSE(acq.FastReacq());
    Send(SO2AM_STARTED_TRACK, (u8)i1);  // timer idle: stays idle
    mark = Mark();
    SigAid({{1, 1u << 12}, {2, 0}});
    EXPECT_TRUE(acq.FastReacq());
    EXPECT_EQ(Got(i1, "AM2SO_TUNNEL_FAST_REACQ", mark), 1);
    Send(AM2AM_PE_FORCE_FAST_REACQ_TOUT);
    EXPECT_FALSE(acq.FastReacq());
}

TEST_F(AcqSearch, ClockModelEventsGoToTheMachinesOrToTheSearchObjects) {
    cfg.m_bGlonassCapable = true;
    fake.Aid(5);
    fake.Aid(55);
    SigAidIds({5, 55});
    const int gps = IdxOf(5), glo = IdxOf(55);
    size_t mark = Mark();
    Send(121 + 5);
    Send(121 + 12);
    Send(CM2AM_SEND_DEFERED_EVENT);
    EXPECT_EQ(Logged("AssistedMgr::fc2000(AM2AS_CLKUNC_CHG,", mark), 1);
    EXPECT_EQ(Logged("BlondMgr::opensky(AM2BL_CLKUNC_CHG,", mark), 1);
    EXPECT_EQ(Got(gps, "AM2SO_CMADJ_EVENT", mark), 0);
    mark = Mark();
    Send(121 + 1);
    Send(121 + 8);
    Send(CM2AM_SEND_DEFERED_EVENT);
    EXPECT_EQ(Got(gps, "AM2SO_CMADJ_EVENT", mark), 1);
    EXPECT_EQ(Got(glo, "AM2SO_CMADJ_EVENT", mark), 1);
    EXPECT_EQ(Logged("(AM2SO_CMADJ_EVENT,2)", mark), 2);
    EXPECT_TRUE(acq.m_otDeferredEvents.IsEmpty());
}

TEST_F(AcqSearch, TestSignalModeClonesTheTestSvsAiding) {
    struct Case {
        u32 rf;
        std::vector<std::pair<u16, u16>> list;
        Ids wanted;
    } cases[] = {
        {3, {{5, 0}, {20, 0}, {57, 0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 57}},
        {18, {{5, 0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rf);
        ZrFakeAid aid(holder.real);
        ZrMeAsicCfg cf;
        cf.m_eRfType = c.rf;
        cf.m_bGlonassCapable = true;
        ZrMeGroupMgr g(1000);
        ZrMeAcqMgr m(119, 48, &pe, cf, pump, g, &aid, 1000, 0);
        ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
        m.Dispatch(&up);
        ZrSatAidSet set;
        set.m_pEntries[3] = aid.Aid(5);
        holder.real->SetSatAiding(set);
        aid.testSignal = true;
        ZrMeSigAid s;
        s.m_usNumSvs = (u16)c.list.size();
        for (size_t i = 0; i < c.list.size(); ++i) s.m_aotEntries[i] = {c.list[i].first, c.list[i].second};
        m.SetSignalAiding(&s);
        for (ZrHsmEvent x = m.m_queue.Get(); x.signal; x = m.m_queue.Get()) m.Dispatch(&x);
        Ids searched;
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (m.m_otAsoSet.IsMember(i)) searched.push_back(m.SoCont().GetSo(i, nullptr)->m_ucSvId);
        for (int sv : Q(m.m_otAsstQueue)) searched.push_back(sv);
        std::sort(searched.begin(), searched.end());
        EXPECT_EQ(searched, c.wanted);
        // The stored aiding now holds the test SV's entry under every clone's id.
        const ZrSatAidSet& now = holder.real->GetSatAidSet();
        u32 clones = 0;
        for (u32 k = 0; k < ZRME_SAT_AID_ENTRIES; ++k) {
            const ZrSatAidEntry& e = now.m_pEntries[k];
            if (e.m_usSvId == 0 || e.m_usSvId == 5 || e.m_usSvId == 0x0FFF) continue;
            ++clones;
            EXPECT_EQ(e.m_dDoppler, aid.sats[5].m_dDoppler);
        }
        EXPECT_EQ(clones, c.wanted.size() - 1);
        holder.real->SetSatAiding(ZrSatAidSet());
    }
}

TEST_F(AcqSearch, AlternateScanReacquiresADifferentSignalAndSeedsTheClock) {
    fake.Aid(7).m_dDoppler = -1.2e-6;
    SigAidIds({7});
    const int i = IdxOf(7);
    struct Case {
        float altSs;
        double altTime;
        bool reacq;
    } cases[] = {
        {-125.0f, 100.0005, true},  // 15 dB stronger than the tracked signal
        {-139.0f, 100.0003, true},  // same level, 0.3 ms off the code epoch
        {-139.0f, 100.001, false},  // same signal one code period later
        {-125.0f, 103.0, false},    // too far apart to compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.altTime);
        fake.resets.clear();
        fake.clkResets.clear();
        ZrMeDspMeas& m = fake.Meas(7, 100.0, -140.0f, {1, 5, 8});
        m.m_ulEpochCnt = 3000;
        ZrMeDspMeas alt(7);
        alt.m_dTimeSec = c.altTime;
        alt.m_fSs = c.altSs;
        alt.m_dDoppler = -1.0e-6;
        alt.m_dDopplerUnc = 2e-8;
        for (u32 f : {1, 5, 6}) alt.m_otFlags.Insert(f);
        acq.SetAltScanMeas(alt);
        const size_t mark = Mark();
        acq.AltScanCheck();
        EXPECT_EQ(Got(i, "AM2SO_KILL_IMMD", mark), c.reacq ? 1 : 0);
        EXPECT_EQ(fake.resets, c.reacq ? std::vector<u8>{7} : std::vector<u8>{});
        EXPECT_EQ(Logged("<REACQ SIGNAL>", mark), c.reacq ? 1 : 0);
        // The alternate Doppler against the aid gives the oscillator.
        ASSERT_EQ(fake.clkResets.size(), 1u);
        EXPECT_NEAR(fake.clkResets[0].m_dOscOff, -0.2e-6, 1e-15);
        EXPECT_NEAR(fake.clkResets[0].m_dOscUnc, 2e-8 + 5e-9, 1e-15);
        EXPECT_TRUE(fake.clkResets[0].m_otFlags.IsMember(3));
        EXPECT_EQ(acq.m_otAltScanMeas.m_ucSvId, 255);
    }
}

TEST_F(AcqSearch, QueueLogIsOneLine) {
    for (int s = 1; s <= 10; ++s) fake.Aid((u16)s);
    SigAidIds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20});
    const size_t mark = Mark();
    acq.LogQueues();
    ASSERT_EQ(sink.lines.size(), mark + 1);
    const std::string& l = sink.lines[mark];
    EXPECT_NE(
        l.find("ASO:[01 02 03 04 05 06 07 08 09 ] ASSO0:[] BSO:[] W2K:[] AQ:[10 ] ASQ:[01 02 03 04 05 06 07 "
               "08 09 10 ] BQ:[20 ]"),
        std::string::npos)
        << l;
}

// --- Assisted machine ---

TEST_F(AcqSearch, FrequencyClassFromTheOscillatorUncertainty) {
    struct Case {
        double ppb;
        double gpsBiasUncSec;
        ZrHsmState state;
        std::vector<u32> drill;
        float firstB;  // ppb, FLT_MAX for none
    } cases[] = {
        {29.5, DBL_MAX, &ZrMeAcqMgrAsst::Wait4gpsLost, {13, 17}, FLT_MAX},
        {30.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc50, {3, 13, 14, 16}, -60},
        {50.9, DBL_MAX, &ZrMeAcqMgrAsst::Fc50, {3, 13, 14, 16}, -60},
        {51.5, DBL_MAX, &ZrMeAcqMgrAsst::FcFresh, {12, 14, 16}, -93},
        {99.5, DBL_MAX, &ZrMeAcqMgrAsst::FcFresh, {12, 14, 16}, -93},
        {100.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc100, {3, 13, 14, 16}, -93},
        {115.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc100, {3, 13, 14, 16}, -93},
        {116.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc300, {3, 11, 16}, -91},
        {450.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc300, {3, 11, 16}, -91},
        {100.5, 1e-5, &ZrMeAcqMgrAsst::Fc300ft, {3, 16}, -120},
        {450.5, 1e-5, &ZrMeAcqMgrAsst::Fc300ft, {3, 16}, -120},
        {451.5, 1e-5, &ZrMeAcqMgrAsst::Fc500, {3, 5}, FLT_MAX},
        {500.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc500, {3, 5}, FLT_MAX},
        {501.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc2000, {3, 4}, FLT_MAX},
        {5000.5, DBL_MAX, &ZrMeAcqMgrAsst::Fc2000, {3, 4}, FLT_MAX},
        // Further off than the widest class: still the widest search, and the engine goes on.
        {9000.0, DBL_MAX, &ZrMeAcqMgrAsst::Fc2000, {3, 4}, FLT_MAX},
    };
    ZrUtlSet96 b;
    b.Insert(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppb);
        fake.Osc(c.ppb * 1e-9);
        fake.clk.m_dGpsBiasUncSec = c.gpsBiasUncSec;
        ToAsst(AM2AS_CLKUNC_CHG);
        ToAsst(AM2AS_CLKUNC_CHG);  // from wait4gpsLost's own handling as well
        EXPECT_TRUE(acq.Asst().IsIn(c.state));
        std::vector<u32> drill;
        for (u32 k = 0; k < 8 && acq.Asst().m_alDrillList[k]; ++k)
            drill.push_back(acq.Asst().m_alDrillList[k]);
        EXPECT_EQ(drill, c.drill);
        if (c.firstB == FLT_MAX) {
            EXPECT_EQ(acq.Asst().m_afListB[0], FLT_MAX);
            EXPECT_EQ(acq.Asst().PopOffset(b), 0.0f);
        } else {
            EXPECT_NEAR(acq.Asst().PopOffset(b) * 1e9, c.firstB, 1e-3);
        }
        // Back to the widest class between cases.
        fake.clk = ZrMeClkModel();
        ToAsst(AM2AS_CLKUNC_CHG);
        EXPECT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Fc2000));
    }
}

TEST_F(AcqSearch, OffsetListsAfterStartUpSkipTheirFirstEntry) {
    acq.Asst().m_bScanBlocked = 0;
    ZrUtlSet96 a, b;
    a.Insert(1);
    b.Insert(2);
    fake.Osc(80e-9);
    ToAsst(AM2AS_CLKUNC_CHG);
    ASSERT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::FcFresh));
    EXPECT_EQ(acq.Asst().m_ucMaxScan, 1);
    EXPECT_NEAR(acq.Asst().PopOffset(b) * 1e9, -76, 1e-3);
    fake.Osc(300e-9);
    fake.clk.m_dGpsBiasUncSec = 1e-5;
    ToAsst(AM2AS_CLKUNC_CHG);
    ASSERT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Fc300ft));
    EXPECT_NEAR(acq.Asst().PopOffset(a) * 1e9, -29, 1e-3);
    EXPECT_NEAR(acq.Asst().PopOffset(b) * 1e9, 120, 1e-3);
}

TEST_F(AcqSearch, OffsetListPopsWrapAtTheEnd) {
    ZrUtlSet96 a, none;
    a.Insert(1);
    const float v[] = {1e-9f, 2e-9f, 3e-9f, FLT_MAX, 9e-9f};
    acq.Asst().SetOffsetList(v, 5, a);
    std::vector<float> got;
    for (int i = 0; i < 5; ++i) got.push_back(acq.Asst().PopOffset(a));
    EXPECT_EQ(got, (std::vector<float>{1e-9f, 2e-9f, 3e-9f, 1e-9f, 2e-9f}));
    EXPECT_EQ(acq.Asst().PopOffset(none), 0.0f);
    acq.Asst().SetOffsetList(nullptr, 0, a);
    EXPECT_EQ(acq.Asst().PopOffset(a), 0.0f);
    EXPECT_EQ(acq.Asst().m_ucIdxA, 1);
}

TEST_F(AcqSearch, PlatformBit7MovesTheFreshClassDown) {
    ZrFakeAid aid(holder.real);
    ZrMeGroupMgr g(1000);
    ZrMeAcqMgr m(119, 48, &pe, cfg, pump, g, &aid, 1000, 1u << 7);
    ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
    m.Dispatch(&up);
    aid.Osc(97.5e-9);
    aid.clk.m_dGpsBiasUncSec = 1e-5;  // fine time does not count with bit 7
    ZrHsmEvent e = {AM2AS_CLKUNC_CHG, 0};
    m.Router().DispatchToAssisted(e);
    EXPECT_TRUE(m.Asst().IsIn(&ZrMeAcqMgrAsst::Fc100));
    aid.Osc(200e-9);
    m.Router().DispatchToAssisted(e);
    ASSERT_TRUE(m.Asst().IsIn(&ZrMeAcqMgrAsst::Fc300));
    std::vector<u32> drill;
    for (u32 k = 0; k < 8 && m.Asst().m_alDrillList[k]; ++k) drill.push_back(m.Asst().m_alDrillList[k]);
    EXPECT_EQ(drill, (std::vector<u32>{3, 11, 15, 16, 16}));
    ZrUtlSet96 b;
    b.Insert(2);
    EXPECT_NEAR(m.Asst().PopOffset(b) * 1e9, -289, 1e-3);
    u32 n = 0;
    while (n < 16 && m.Asst().m_afListB[n] != FLT_MAX) ++n;
    EXPECT_EQ(n, 16u);
}

TEST_F(AcqSearch, FirstSwitchOutOfTheWidestClassEndsSearchesWithoutFreshCode) {
    for (int s = 1; s <= 3; ++s) fake.Aid((u16)s);
    fake.nowMs = 100000;
    fake.Meas(2, 98.0, -130.0f);  // a code peak 2 s old
    SigAidIds({1, 2, 3});
    size_t mark = Mark();
    fake.Osc(300e-9);
    ToAsst(AM2AS_CLKUNC_CHG);
    ASSERT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Fc300));
    EXPECT_EQ(Logged("Switch fcState", mark), 1);
    EXPECT_EQ(Got(IdxOf(1), "AM2SO_KILL_IMMD", mark), 1);
    EXPECT_EQ(Got(IdxOf(2), "AM2SO_KILL_IMMD", mark), 0);
    EXPECT_EQ(Got(IdxOf(3), "AM2SO_KILL_IMMD", mark), 1);
    // Back to the widest and out again: not the first switch any more.
    fake.clk = ZrMeClkModel();
    ToAsst(AM2AS_CLKUNC_CHG);
    mark = Mark();
    fake.Osc(300e-9);
    ToAsst(AM2AS_CLKUNC_CHG);
    EXPECT_EQ(Logged("Switch fcState", mark), 0);
    EXPECT_EQ(Got(IdxOf(1), "AM2SO_KILL_IMMD", mark), 0);
}

TEST_F(AcqSearch, FlyingStopsEverySearchButTrackingAndPreciseSynchronising) {
    for (int s = 1; s <= 5; ++s) fake.Aid((u16)s);
    fake.nowMs = 50000;
    SigAidIds({1, 2, 3, 4, 5});
    struct Row {
        int sv;
        u32 phase;
        double dopUnc;  // of a 0.5 s old Doppler; 0 for none
        bool killed;
    } rows[] = {
        {1, 3, 0, false},     // tracking
        {2, 2, 1e-8, false},  // synchronising, fresh precise Doppler
        {3, 2, 2e-8, true},   // synchronising, Doppler too loose
        {4, 2, 0, true},      // synchronising, no Doppler
        {5, 1, 0, true},      // searching
    };
    for (const Row& r : rows) {
        acq.SoCont().GetSo((u32)IdxOf(r.sv), nullptr)->m_ulPhase = r.phase;
        if (r.dopUnc > 0) fake.Meas((u8)r.sv, 49.5, -130.0f, {1, 5, 6}).m_dDopplerUnc = r.dopUnc;
    }
    holder.real->GetUserDynamic().m_eState = 3;
    const size_t mark = Mark();
    ToAsst(AM2AS_USER_DYNAMICS_CHANGE);
    for (const Row& r : rows) EXPECT_EQ(Got(IdxOf(r.sv), "AM2SO_KILL_IMMD", mark), r.killed ? 1 : 0) << r.sv;
    holder.real->GetUserDynamic().m_eState = 0;
}

TEST_F(AcqSearch, DrillListFollowsTheUserDynamics) {
    struct Case {
        s32 dyn;
        double ppb;
        std::vector<u32> list;
    } cases[] = {
        {3, 80.5, {13, 3, 4}}, {3, 101.5, {3, 4}},      {2, 100.5, {13, 3, 5}},
        {2, 101.5, {3, 4}},    {0, 80.5, {12, 14, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dyn * 1000 + c.ppb);
        ZrFakeAid aid(holder.real);
        ZrMeGroupMgr g(1000);
        ZrMeAcqMgr m(119, 48, &pe, cfg, pump, g, &aid, 1000, 0);
        ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
        m.Dispatch(&up);
        aid.Osc(c.ppb * 1e-9);
        ZrHsmEvent e = {AM2AS_CLKUNC_CHG, 0};
        m.Router().DispatchToAssisted(e);
        holder.real->GetUserDynamic().m_eState = c.dyn;
        aid.Aid(7);
        ZrMeSigAid s;
        s.m_usNumSvs = 1;
        s.m_aotEntries[0] = {7, 0};
        m.SetSignalAiding(&s);
        for (ZrHsmEvent x = m.m_queue.Get(); x.signal; x = m.m_queue.Get()) m.Dispatch(&x);
        ZrMeSrchObj* so = m.SoCont().GetSo(0, nullptr);
        ASSERT_TRUE(so && m.SoCont().IsUsed(0));
        std::vector<u32> l;
        for (u32 k = 0; k < 8 && so->m_alSrchList[k]; ++k) l.push_back(so->m_alSrchList[k]);
        EXPECT_EQ(l, c.list);
        holder.real->GetUserDynamic().m_eState = 0;
    }
}

TEST_F(AcqSearch, WaitForLostTracksEnergyAndReselectsWhenNothingIsFound) {
    fake.Aid(1);
    fake.Aid(2);
    SigAidIds({1, 2});
    fake.Osc(10e-9);
    ToAsst(AM2AS_CLKUNC_CHG);
    ASSERT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Wait4gpsLost));
    EXPECT_TRUE(acq.Asst().m_otCurSvs.IsMember(1) && acq.Asst().m_otCurSvs.IsMember(2));
    Send(DSP2AM_EGYFOUND, (u8)IdxOf(1));
    EXPECT_TRUE(acq.Asst().m_otGotEgy.IsMember(1));
    fake.Osc(200e-9);  // the next reselection has somewhere to go
    End(1, SO2AM_EXHAUSTED);
    EXPECT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Wait4gpsLost));  // 2 not done yet
    End(2, SO2AM_EXHAUSTED);
    EXPECT_TRUE(acq.Asst().IsIn(&ZrMeAcqMgrAsst::Fc300));
}

TEST_F(AcqSearch, ExtraChannelForAPartner) {
    fake.Aid(1);
    SigAidIds({1, 30});  // 30 blind
    ASSERT_EQ(Pool(acq.m_otBsoSet), (Ids{30}));
    size_t mark = Mark();
    ToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, 1);  // a live blind search: it is asked to go
    EXPECT_EQ(Logged("BlndMgr TerminateSearches(3)", mark), 1);
    EXPECT_EQ(acq.Asst().m_ucExtraChanPending, 0);
    End(30, SO2AM_EXHAUSTED);
    acq.m_otBlndQueue.Clear();
    ToAsst(SO2AS_EXTRA_CHANNEL_NEEDED, 1);
    EXPECT_EQ(acq.Asst().m_ucExtraChanPending, 1);
    mark = Mark();
    ToAsst(SO2AS_ACCEPT_MARTYRDOM, (u8)IdxOf(1));
    EXPECT_EQ(Got(IdxOf(1), "AM2SO_KILL_IMMD", mark), 1);
    EXPECT_EQ(acq.Asst().m_ucExtraChanPending, 0);
    mark = Mark();
    ToAsst(SO2AS_ACCEPT_MARTYRDOM, (u8)IdxOf(1));  // nothing granted: nothing killed
    EXPECT_EQ(Got(IdxOf(1), "AM2SO_KILL_IMMD", mark), 0);
}

// --- Blind machine ---

TEST_F(AcqSearch, ColdStartStagesForAOnePpmOscillator) {
    fake.Osc(1e-6);
    const Ids svs = {12, 5, 30, 2, 19, 7, 24, 1, 15, 28, 9, 21};
    SigAidIds(svs);
    ASSERT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Opensky));
    // Open sky first: the whole-code scan on every low channel, in signal-aid order.
    Ids first;
    for (u32 i = 0; i < 9; ++i) {
        SoView v = So(i);
        first.push_back(v.sv);
        EXPECT_EQ(v.list, (std::vector<u32>{8}));
        EXPECT_EQ(v.reacq, (std::vector<u32>{18, 19, 20}));
    }
    EXPECT_EQ(first, (Ids{12, 5, 30, 2, 19, 7, 24, 1, 15}));
    EXPECT_EQ(Q(acq.m_otBlndQueue), (Ids{28, 9, 21}));
    // Nothing found: the three waiting SVs take the first freed channels; once every
    // queued SV has been scanned, the indoor search for a 1 ppm oscillator.
    End(12, SO2AM_EXHAUSTED);
    End(5, SO2AM_EXHAUSTED);
    End(30, SO2AM_EXHAUSTED);
    for (int s : {28, 9, 21}) {
        ASSERT_NE(IdxOf(s), -1) << s;
        EXPECT_EQ(So((u32)IdxOf(s)).list, (std::vector<u32>{8}));
    }
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Opensky));
    End(2, SO2AM_EXHAUSTED);
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    EXPECT_EQ(acq.Blnd().m_ulStrategy, 9u);
    // The freed channel runs the slow 2500 search on the first waiting SV in aid order.
    ASSERT_NE(IdxOf(12), -1);
    EXPECT_EQ(So((u32)IdxOf(12)).list, (std::vector<u32>{9}));
    // The searches the mode found running finish before the mode counts as done.
    EXPECT_TRUE(acq.Blnd().m_otSetOfSvIdNotScanned.IsMember(28));
    for (int s : {19, 7, 24, 1, 15, 28, 9, 21}) End(s, SO2AM_EXHAUSTED);
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    EXPECT_TRUE(acq.Blnd().m_otSetOfSvIdNotScanned.IsEmpty());
    u32 slow = 0;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (acq.m_otBsoSet.IsMember(i)) slow += So(i).list == std::vector<u32>{9};
    EXPECT_EQ(slow, 9u);
}

TEST_F(AcqSearch, IndoorModeFollowsTheOscillator) {
    struct Case {
        double unc;
        bool osc;
        double full;
        ZrHsmState mode;
        u32 strategy;
    } cases[] = {
        {1.5e-6, true, 5e-6, &ZrMeAcqMgrBlnd::Indoor1000, 9},
        {2.0e-6, true, 5e-6, &ZrMeAcqMgrBlnd::Indoor2000, 10},
        {2.5e-6, true, 5e-6, &ZrMeAcqMgrBlnd::Indoor2000, 10},
        {3.0e-6, true, 5e-6, &ZrMeAcqMgrBlnd::Normal, 6},
        {1.0e-6, false, 5e-6, &ZrMeAcqMgrBlnd::Normal, 6},  // offset not known
        {5.0e-6, false, 1.2e-6, &ZrMeAcqMgrBlnd::Indoor1000, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unc);
        ZrFakeAid aid(holder.real);
        ZrMeGroupMgr g(1000);
        ZrMeAcqMgr m(119, 48, &pe, cfg, pump, g, &aid, 1000, 0);
        ZrHsmEvent up = {AI2AM_ASIC_INIT_COMPLETE, 0};
        m.Dispatch(&up);
        aid.Osc(c.unc);
        if (!c.osc) aid.clk.m_otFlags.Remove(3);
        aid.clk.m_dFull = c.full;
        ZrMeSigAid s;
        s.m_usNumSvs = 1;
        s.m_aotEntries[0] = {3, 0};
        m.SetSignalAiding(&s);
        for (ZrHsmEvent x = m.m_queue.Get(); x.signal; x = m.m_queue.Get()) m.Dispatch(&x);
        ASSERT_TRUE(m.Blnd().IsIn(&ZrMeAcqMgrBlnd::Opensky));
        m.Blnd().MarkScanned(3, true);
        ZrHsmEvent ch = {AM2BL_CHAVAIL, 0};
        m.Router().DispatchToBlind(ch);
        EXPECT_TRUE(m.Blnd().IsIn(c.mode));
        EXPECT_EQ(m.Blnd().m_ulStrategy, c.strategy);
    }
}

TEST_F(AcqSearch, IndoorEndsOnAStrongSignalOrOnRepeatedRangeAborts) {
    fake.Osc(1e-6);
    fake.nowMs = 30000;
    SigAidIds({3, 4});
    for (int s : {3, 4}) acq.Blnd().MarkScanned((u8)s, true);
    acq.m_otBlndQueue.PushBack(6);
    acq.Blnd().MarkScanned(6, true);
    ToBlind(AM2BL_CHAVAIL);
    ASSERT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    // -130 dBm stays indoors; -129 goes back to normal.
    fake.Meas(1, 30.0, -130.0f);
    Send(DSP2AM_EGYFOUND, (u8)IdxOf(3));
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    fake.Meas(1, 30.0, -129.0f);
    Send(DSP2AM_EGYFOUND, (u8)IdxOf(3));
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Normal));
    EXPECT_EQ(acq.Blnd().m_ulStrategy, 6u);
    // In normal a clock change reselects nothing.
    fake.meas.clear();
    ToBlind(AM2BL_CLKUNC_CHG);
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Normal));
}

TEST_F(AcqSearch, FiveQuickRangeAbortsEndTheIndoorMode) {
    fake.Osc(1e-6);
    SigAidIds({3});
    acq.Blnd().MarkScanned(3, true);
    ToBlind(AM2BL_CHAVAIL);
    ASSERT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    const int i = IdxOf(3);
    struct Step {
        u32 ms;
        bool indoor;
    } steps[] = {{20000, true}, {29000, true}, {38000, true}, {47000, true}, {56999, false}};
    for (const Step& s : steps) {
        sink.ms = s.ms;
        Send(DSP2AM_ERR_BIN_RNG_ABORT, (u8)i);
        EXPECT_EQ(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor), s.indoor) << s.ms;
    }
}

TEST_F(AcqSearch, RangeAbortsTenSecondsApartKeepTheIndoorMode) {
    fake.Osc(1e-6);
    SigAidIds({3});
    acq.Blnd().MarkScanned(3, true);
    ToBlind(AM2BL_CHAVAIL);
    ASSERT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
    for (u32 k = 1; k <= 8; ++k) {
        sink.ms = 20000 + 10000 * k;
        Send(DSP2AM_ERR_BIN_RNG_ABORT, (u8)IdxOf(3));
    }
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Indoor1000));
}

TEST_F(AcqSearch, ASignalAidThatOnlyDropsSvsRebuildsNothing) {
    SigAidIds({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    EXPECT_EQ(Q(acq.m_otBlndQueue), (Ids{10, 11, 12}));
    size_t mark = Mark();
    SigAidIds({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12});
    EXPECT_EQ(Q(acq.m_otBlndQueue), (Ids{11, 12}));
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(Got((int)i, "AM2SO_KILL_IMMD", mark), 0) << i;
    // A new order: the SVs placed behind the live searches lose theirs.
    mark = Mark();
    SigAidIds({12, 11, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(Q(acq.m_otBlndQueue), (Ids{12, 11}));
    for (int s = 1; s <= 9; ++s) EXPECT_EQ(Got(IdxOf(s), "AM2SO_KILL_IMMD", mark), s <= 2 ? 1 : 0) << s;
}

TEST_F(AcqSearch, WithAHoldEveryBlindSearchDrillsAndEnergyChangesNoMode) {
    SigAid({{1, 1u << 13}, {40, 0}, {2, 0}});
    EXPECT_TRUE(acq.m_otHoldSet.IsMember(1));
    EXPECT_EQ(Pool(acq.m_otBsoSet), (Ids{1, 2, 40}));
    for (int s : {1, 2, 40}) EXPECT_EQ(So((u32)IdxOf(s)).list, (std::vector<u32>{6, 7}));
    EXPECT_EQ(So((u32)IdxOf(40)).chan, 8);  // SBAS only on its channel
    EXPECT_EQ(Q(acq.m_otBlndQueue), Ids{});
    Send(DSP2AM_EGYFOUND, (u8)IdxOf(1));
    EXPECT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Opensky));
    EXPECT_FALSE(acq.Blnd().m_otSetOfSvIdScanned.IsMember(1));
}

TEST_F(AcqSearch, NormalModeAlternatesFastAndSlowBins) {
    fake.Osc(3e-6);
    SigAidIds({1, 2, 3});
    for (int s : {1, 2, 3}) acq.Blnd().MarkScanned((u8)s, true);
    ToBlind(AM2BL_CHAVAIL);
    ASSERT_TRUE(acq.Blnd().IsIn(&ZrMeAcqMgrBlnd::Normal));
    // Each freed channel decides: fast while the count is within the queue and the live
    // searches, then one slow search and the count starts again.
    std::vector<u32> strategies;
    for (int k = 0; k < 4; ++k) {
        acq.m_otBlndQueue.PushBack((u8)(20 + k));
        ToBlind(AM2BL_CHAVAIL);
        strategies.push_back(acq.Blnd().m_ulStrategy);
    }
    EXPECT_EQ(strategies, (std::vector<u32>{6, 6, 7, 6}));
}

}  // namespace

namespace {

// The search objects' copies of the manager's answers follow the manager: the hold set and
// the assisted machine's frequency class (tight in fcFRESH, fc50, fc100 and fc50factory);
// the manager's first-fix status answer.
TEST_F(AcqSearch, SearchObjectsFollowTheManagersHoldFrequencyAndFirstFixAnswers) {
    fake.Aid(5);
    SigAidIds({5});
    ZrMeSrchObj* so = acq.SoCont().GetSo((u32)IdxOf(5), nullptr);
    ASSERT_NE(so, nullptr);
    // What an object without a manager would answer, set the other way.
    so->m_bHoldActive = true;
    so->m_bFreqTight = true;
    EXPECT_FALSE(so->IsHoldActive());
    acq.m_otHoldSet.Insert(7);
    EXPECT_TRUE(so->IsHoldActive());
    acq.m_otHoldSet.Clear();

    struct Case {
        double ppb;
        bool tight;
    } cases[] = {{40.0, true}, {70.0, true}, {110.0, true}, {300.0, false}, {1000.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppb);
        fake.Osc(c.ppb * 1e-9);
        ToAsst(AM2AS_CLKUNC_CHG);
        ToAsst(AM2AS_CLKUNC_CHG);
        EXPECT_EQ(so->IsFreqTight(), c.tight);
        EXPECT_EQ(acq.IsFreqTight(), c.tight);
        fake.clk = ZrMeClkModel();
        ToAsst(AM2AS_CLKUNC_CHG);
    }
    EXPECT_FALSE(so->IsFreqTight());

    // First fix: true in the phase, then for 60 s from the first question after it.
    ASSERT_TRUE(acq.IsFirstFix());
    EXPECT_TRUE(acq.FirstFixStatus());
    acq.ClearFirstFix();
    EXPECT_TRUE(acq.FirstFixStatus());
    EXPECT_TRUE(acq.FirstFixStatus());
    EXPECT_EQ(Logged("SetFirstFixLms "), 1);
    EXPECT_EQ(Logged("MSECSTATUS current LMS "), 3);
}

TEST_F(AcqSearch, DetectedSatellitesAreListedOnceEachAndAtMost24) {
    acq.AddDetectedSv(5, -1200);
    acq.AddDetectedSv(5, 300);  // listed already
    acq.AddDetectedSv(40, 12);  // SBAS: PRN 127 in the log
    acq.AddDetectedSv(67, -5);  // QZSS: PRN 194
    acq.AddDetectedSv(60, 7);   // GLONASS: 255
    ASSERT_EQ(acq.DetectedSvs(), 4u);
    EXPECT_EQ(acq.DetectedSv(0), 5);
    EXPECT_EQ(acq.DetectedDoppler(0), -1200);
    EXPECT_EQ(Logged("MESVD,05,-1200,"), 1);
    EXPECT_EQ(Logged("MESVD,127,12,"), 1);
    EXPECT_EQ(Logged("MESVD,194,-5,"), 1);
    EXPECT_EQ(Logged("MESVD,255,7,"), 1);
    for (u8 sv = 1; sv <= 32; ++sv) acq.AddDetectedSv(sv, sv);
    EXPECT_EQ(acq.DetectedSvs(), 24u);
    EXPECT_EQ(acq.DetectedSv(23), 21);  // 5 was there: 1-4 and 6-21 filled the list
    EXPECT_EQ(Logged("MESVD,22,"), 0);
}

}  // namespace

namespace {

// The PPS correction commands (message 31 at the channel command base) a run of captures
// draws: an error is taken back in ticks; one beyond 200 ms at most 100 ms at a time, the
// next three captures left alone.
TEST_F(AcqSearch, PpsCapturesSendTheCorrectionOfTheirError) {
    cfg.m_dSampleHz = 1e6;  // one tick a microsecond
    ZrMeAsicTimeRef r;
    r.m_ulCounter = 0;
    r.m_dTime = 0.0;
    r.m_dScale = 1e-6;
    cfg.SetTimeRef(r, false);
    acq.SetPpsAiding(true, 1000.0, 0.0, 1000.0);  // programmed for 4000 ms, the third period on
    auto capture = [&](double ms) -> std::vector<s32> {
        const size_t from = transport.writes.size();
        const u32 w = (u32)llround(ms * 1000.0) - 1u;
        acq.Link().m_rRouter.GetRspPacket().Attach(0x421C, 1, 0, &w);
        Send(AI2AM_GOT_PACKET_SEQ_OK);
        std::vector<s32> out;
        for (size_t i = from; i < transport.writes.size(); ++i) {
            const auto& f = transport.writes[i];
            if (f.size() < 12 || f[0] != 0xFE || (f[3] & 0x3F) != 0x21 || f[4] != 31) continue;
            out.push_back((s32)zr_get_le32(&f[6]));
        }
        return out;
    };
    EXPECT_EQ(capture(4050.0), std::vector<s32>{-50000});  // 50 ms late
    EXPECT_EQ(capture(5000.0), std::vector<s32>{});        // on time: nothing to send
    EXPECT_EQ(capture(6000.25), std::vector<s32>{-250});
    ASSERT_EQ(pe.pps.size(), 3u);
    EXPECT_NEAR(pe.pps[0], 4050.0, 1e-6);
    // 500 ms early: 100 ms back, then three captures without a correction.
    EXPECT_EQ(capture(6500.0), std::vector<s32>{100000});
    EXPECT_EQ(capture(7500.0), std::vector<s32>{});
    EXPECT_EQ(capture(8500.0), std::vector<s32>{});
    EXPECT_EQ(capture(9500.0), std::vector<s32>{});
    EXPECT_EQ(capture(10500.0), std::vector<s32>{100000});
    // Without a PPS programmed a capture disables the output and corrects nothing.
    acq.SetPpsAiding(false, 0, 0, 0);
    EXPECT_EQ(capture(12030.0), std::vector<s32>{});
}

}  // namespace
