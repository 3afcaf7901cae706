// The request machine's epochs against the real managers: the filter's fix reaching the
// handlers, the oscillator aiding sent once per value, PPS aiding and its phase, far start's
// start-up rule, the assistance summary and the aiding-quality lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "poscomp/zrpe_kf.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_msmtmgr.h"
#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

struct Chip : ZrReqSmOwner {
    void TurnAsicOn() override { ++on; }
    void AsicToStandby() override { ++standby; }
    void SetOscOffsAiding(u32 lms, f64 offset, f64 unc) override { osc.push_back({(f64)lms, offset, unc}); }
    void SetPpsAiding(bool enable, f64 fixLms, f64 phaseMs, f64 periodMs) override {
        pps.push_back({enable ? 1.0 : 0.0, fixLms, phaseMs, periodMs});
    }
    void DataBurstCtrl(u8 on, u8, u8) override { bursts += on; }
    void SetSignalAiding(const ZrMeSigAid& aid) override { sigAid.push_back(aid.m_usNumSvs); }
    void SetEmptyMeasurement(u32) override {}
    int on = 0, standby = 0, bursts = 0;
    std::vector<std::vector<f64>> osc, pps;
    std::vector<u32> sigAid;
};

class EpochTest : public testing::Test {
  protected:
    void SetUp() override {
        zrmem_init();
        sink.ms = 1000;
        settings.wait4UserTimeoutMs = 0;
        settings.warmStandbyMs[0] = settings.warmStandbyMs[1] = 0;
        settings.nvmemWritePeriodMs = 0;
        settings.cntinInput = 0;
        kf.SetLinks(&fix, &box.time);
        ZrPeFixLinks fl = {&box.asst, &box.rangeAid, &box.time, &settings};
        fix.SetLinks(fl);
        box.rangeAid.m_pTime = &box.time;
        box.rangeAid.m_pAsst = &box.asst;
        box.time.m_pOsc = &box.asst.m_osc;
        ZrReqSmLinks l = {&pump, &chip,         &settings, &box.time, &box.asst,
                          &kf,   &box.rangeAid, &msmt,     &fix,      nullptr};
        sm.Attach(l);
    }
    // A periodic request taken into processing.
    void Measure() {
        ZrRequest* r = ZrRequest::CreatePeriodic(1000, -1, 50, nullptr, nullptr, nullptr);
        sm.StartRequest(r);
        sm.AsicIsOn();
        ASSERT_STREQ(sm.StateName(), "processing");
    }
    void Epoch(u32 lms) {
        box.time.m_uCurrentLms = lms;
        msmt.m_uMeasLms = lms;
        sm.NewMeas(0);
    }
    bool Logged(const std::string& s) const { return sink.All().find(s) != std::string::npos; }
    size_t CountLogged(const std::string& s) const {
        size_t n = 0;
        for (auto& l : sink.lines)
            if (l.find(s) != std::string::npos) ++n;
        return n;
    }

    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrHsmEventPump pump;
    ZrSettings settings;
    ZrPeTestAsst box{&settings};
    ZrPeMsmtMgr msmt;
    ZrPeKF kf{&box.asst, nullptr, &msmt};
    ZrPe_FixStatus fix;
    Chip chip;
    ZrReqSm sm;
};

TEST_F(EpochTest, AnAssistancePositionAloneIsNoFix) {
    Measure();
    Epoch(5000);
    EXPECT_EQ(fix.posValid, 0);  // nothing to report yet
    u32 age = 0;
    box.asst.m_asstPos.SetPosition({47.25, 8.5, 420, 15, 25}, 2, nullptr, &age);
    // The filter is seeded but has no measurement to solve from: the epoch's solution is
    // the default one, invalid, with its DOPs and accuracies at their no-value marks.
    Epoch(6000);
    EXPECT_EQ(fix.posValid, 0);
    EXPECT_EQ(fix.hdop, 99.0);
    EXPECT_EQ(fix.hAcc, 9999.0);
    EXPECT_EQ(fix.lms, 6000u);
    EXPECT_EQ(kf.m_uPositions, 0u);
    sm.StopAllRequests(false);
}

// The drift figure of each once-a-minute evaluation covers only the minute before it.
TEST_F(EpochTest, HealthDriftMeasureRestartsAfterEachEvaluation) {
    Measure();
    struct Minute {
        const char* what;
        s32 stepPpb;  // one oscillator step early in the minute
        f32 wantDriftPpb;
    } minutes[] = {
        {"a 3 ppb step", 3, 2.1213f},
        {"steady after it", 0, 0.0f},
        {"a 1 ppb step", 1, 0.7071f},
    };
    s32 ppb = 0;
    u32 t = 1000;
    box.asst.m_osc.SetOscOff(0, 1e-9);
    Epoch(t);  // the first epoch evaluates at once
    for (const Minute& m : minutes) {
        SCOPED_TRACE(m.what);
        for (int i = 0; i < 61; ++i) {
            t += 1000;
            if (i == 1) ppb += m.stepPpb;
            box.time.m_uCurrentLms = t;
            box.asst.m_osc.SetOscOff(ppb * 1e-9, 1e-9);
            Epoch(t);
        }
        EXPECT_EQ(sm.health.rtcTested, 1);
        EXPECT_NEAR(sm.health.oscDriftPpb, m.wantDriftPpb, 1e-3);
    }
    sm.StopAllRequests(false);
}

TEST_F(EpochTest, OscillatorAidingOncePerValueUnlessForced) {
    box.time.m_uCurrentLms = 3000;
    box.asst.m_osc.SetOscOff(120e-9, 300e-9);
    sm.SendOscAiding(false);
    sm.SendOscAiding(false);
    ASSERT_EQ(chip.osc.size(), 1u);
    EXPECT_NEAR(chip.osc[0][1], 120e-9, 1e-12);
    EXPECT_NEAR(chip.osc[0][2], 300e-9, 1e-12);
    sm.SendOscAiding(true);  // the same stamp, sent again
    EXPECT_EQ(chip.osc.size(), 2u);
    box.time.m_uCurrentLms = 4000;
    box.asst.m_osc.SetOscOff(100e-9, 250e-9);
    sm.SendOscAiding(false);
    ASSERT_EQ(chip.osc.size(), 3u);
    EXPECT_EQ(chip.osc[2][0], 4000.0);
    sm.SendOscAiding(false);
    EXPECT_EQ(chip.osc.size(), 3u);
}

// The pulse's phase from the fix's millisecond in the second and the configured offset,
// wrapped into +/-500 ms; sent once per setting, and only after data bursts started.
TEST_F(EpochTest, PpsAidingPhaseWrapsAndIsSentOncePerSetting) {
    struct Case {
        u32 msInSecond;
        s32 offsetUs;
        f64 phaseMs;
    } cases[] = {
        {300, 100000, -200.0},  // 100 - 300
        {900, 0, 100.0},        // -900 + 1000
        {100, 450000, 350.0},   // 450 - 100
        {200, -450000, 350.0},  // -450 - 200 + 1000
        {0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.msInSecond << " ms, " << c.offsetUs << " us");
        ZrPeTestAsst b(&settings);
        ZrPeMsmtMgr ms;
        ZrPeKF k(&b.asst, nullptr, &ms);
        ZrPe_FixStatus f;
        // The fix status holds a good fix of its own: the filter (with no satellites to
        // solve from here) is not linked to it.
        k.SetLinks(nullptr, &b.time);
        f.posValid = 1;
        f.lat = 47.25;
        f.lon = 8.5;
        f.hAcc = 15;
        ZrPeFixLinks fl = {&b.asst, &b.rangeAid, &b.time, &settings};
        f.SetLinks(fl);
        Chip ch;
        ZrReqSm m;
        ZrReqSmLinks l = {&pump, &ch, &settings, &b.time, &b.asst, &k, &b.rangeAid, &ms, &f, nullptr};
        m.Attach(l);
        settings.burstOn = 1;
        u32 age = 0;
        b.asst.m_asstPos.SetPosition({47.25, 8.5, 420, 15, 25}, 2, nullptr, &age);
        // GPS time known at chip ms 10000, with a fine time reference.
        b.time.InitializeWithGpsTime(10000, 2000, 345600000 + c.msInSecond, 10);
        b.time.SetTimeCorrection(0.0, 1.0);
        m.SetPpsSettings(1, c.offsetUs, 0);  // before the data bursts: nothing pending yet
        ZrRequest* r = ZrRequest::CreatePeriodic(1000, -1, 50, nullptr, nullptr, nullptr);
        m.StartRequest(r);
        m.AsicIsOn();
        ch.pps.clear();
        b.time.m_uCurrentLms = ms.m_uMeasLms = 10000;
        m.NewMeas(0);
        EXPECT_EQ(ch.bursts, 1);
        ASSERT_EQ(ch.pps.size(), 1u);
        EXPECT_EQ(ch.pps[0][0], 1.0);
        EXPECT_EQ(ch.pps[0][1], 10000.0);
        EXPECT_NEAR(ch.pps[0][2], c.phaseMs, 0.01);
        EXPECT_EQ(ch.pps[0][3], 1000.0);
        EXPECT_EQ(m.burstPpsSent, 1);
        // Each epoch with a good fix refreshes the phase; the burst control goes once.
        b.time.m_uCurrentLms = ms.m_uMeasLms = 11000;
        m.NewMeas(0);
        EXPECT_EQ(ch.bursts, 1);
        m.StopAllRequests(false);
        settings.burstOn = 0;
    }
}

TEST_F(EpochTest, PpsSettingsAfterTheBurstsAskForOneAiding) {
    sm.dataBurstSent = 1;
    sm.SetPpsSettings(0, 0, 0);
    EXPECT_EQ(sm.ppsPending, 1);
    Measure();
    chip.pps.clear();
    Epoch(5000);
    ASSERT_EQ(chip.pps.size(), 1u);
    EXPECT_EQ(chip.pps[0][0], 0.0);
    EXPECT_EQ(chip.pps[0][2], 0.0);  // no phase known
    EXPECT_TRUE(Logged("SetPpsAiding(F, 5000.000000, 0.000000, 1000.0)[0.000000]"));
    Epoch(6000);
    EXPECT_EQ(chip.pps.size(), 1u);
    sm.StopAllRequests(false);
}

// Far start at the first updates: the first waits, five satellites seen before the
// start-up wait is over give far start up for good.
TEST_F(EpochTest, FiveSatellitesBeforeTheStartupWaitGiveFarStartUp) {
    ZrUtlSet96 none, five;
    for (u32 id : {3u, 7u, 11u, 19u, 24u}) five.Insert(id);
    EXPECT_TRUE(sm.farFlags.IsMember(2));
    sm.UpdateAiding(10000, none, nullptr, false);
    EXPECT_FALSE(sm.farFlags.IsMember(2));
    EXPECT_EQ(sm.farRefLms, 10000u);
    sm.UpdateAiding(11000, five, nullptr, false);
    EXPECT_TRUE(sm.farFlags.IsMember(3));
    EXPECT_TRUE(sm.farFlags.IsMember(4));
    EXPECT_TRUE(Logged(">=4 sats in view, stop far start!!"));
    EXPECT_EQ(sm.underground, 0);
}

TEST_F(EpochTest, FewSatellitesWaitTwoSecondsThenTheWaitIsOver) {
    ZrUtlSet96 two;
    two.Insert(5);
    two.Insert(9);
    sm.UpdateAiding(10000, two, nullptr, false);
    sm.UpdateAiding(12000, two, nullptr, false);
    EXPECT_FALSE(sm.farFlags.IsMember(3));
    sm.UpdateAiding(12001, two, nullptr, false);
    EXPECT_TRUE(sm.farFlags.IsMember(3));
    EXPECT_FALSE(sm.farFlags.IsMember(4));
}

// With an assistance position older than the trust age, far start starts a search, may
// switch on again 45 s into the retry window, and past the window gives a cold start that
// drops the position.
TEST_F(EpochTest, FarStartPhasesByTime) {
    box.time.m_uCurrentLms = 1000;
    u32 age = 20000;  // s, above 10800
    box.asst.m_asstPos.SetPosition({47.25, 8.5, 420, 15, 25}, 2, nullptr, &age);
    ZrUtlSet96 none;
    sm.UpdateAiding(10000, none, nullptr, false);  // the restart's first update
    EXPECT_FALSE(Logged("FarStart start("));
    struct Step {
        u32 t;
        const char* line;  // logged by this update, or null
    } steps[] = {
        {13000, "FarStart start(13) 13000"},
        {14000, nullptr},
        {58000, "FarStart->switch on(45) 58000"},
        {194000, "FarStart->ColdStart("},
    };
    size_t lines = sink.lines.size();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.t);
        box.time.m_uCurrentLms = st.t;
        sm.UpdateAiding(st.t, none, nullptr, false);
        std::string added;
        for (size_t i = lines; i < sink.lines.size(); ++i) added += sink.lines[i];
        lines = sink.lines.size();
        if (st.line)
            EXPECT_NE(added.find(st.line), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("FarStart start"), std::string::npos) << added;
    }
    EXPECT_EQ(sm.farLastStartLms, 13000);
    // The cold start dropped the position: far start has nothing to search from.
    ZrAsstPos p;
    EXPECT_FALSE(box.asst.m_asstPos.GetPosition(&p));
}

// One ZR103 line per detected satellite whose aid holds time-offset and Doppler aid and
// whose measurement is valid; SBAS and QZSS lines have no reference time.
TEST_F(EpochTest, AidQualityLines) {
    struct Sat {
        u16 id;
        bool aid;
        u32 aidFlags;
        bool meas;
    } sats[] = {
        {5, true, (1u << 1) | (1u << 4), true},   // a line
        {6, false, 0, true},                      // no aid entry
        {7, true, 1u << 1, true},                 // no Doppler aid
        {40, true, (1u << 1) | (1u << 4), true},  // SBAS: a line
        {9, true, (1u << 1) | (1u << 4), false},  // no measurement
    };
    ZrMeMeas epoch;
    u32 slot = 0;
    for (const Sat& s : sats) {
        if (s.aid) {
            ZrPeRangeAid* a = box.rangeAid.Add(s.id);
            ASSERT_NE(a, nullptr);
            a->flags = s.aidFlags;
            a->range = 0.0705;
            a->window = 2e-3;  // capped at 999.9 us
            a->doppler = 1.5e-6;
            a->dopplerUnc = 2e-9;
        }
        if (s.meas) {
            ZrMeSigMeas& m = epoch.m_pSigMeas[slot++];
            m.Reset(s.id);
            m.m_otFlags.Insert(1);
            m.m_dRstBiasSec = 0.0705 - 0.25e-3;
            m.m_dDoppler = 1.5e-6 - 30e-9;
        }
    }
    epoch.m_ulTimeLms = 7000;
    msmt.CurrentDoppler(epoch, 32);
    msmt.m_uMeasLms = 7000;
    sm.LogAidQuality(6);
    EXPECT_EQ(CountLogged("ZR103 "), 2u) << sink.All();
    EXPECT_TRUE(Logged("ZR103 G05 250.0 999.9")) << sink.All();
    EXPECT_TRUE(Logged("ZR103 S40 250.0 999.9   0.0 999.9   30.0    2.0 7000")) << sink.All();
    EXPECT_FALSE(Logged("ZR103 G06"));
    EXPECT_FALSE(Logged("ZR103 G07"));
    EXPECT_FALSE(Logged("ZR103 G09"));
}

TEST_F(EpochTest, AssistanceSummaryGroupsAndTime) {
    u32 age = 0;
    box.asst.m_asstPos.SetPosition({-33.5, 151.25, 12, 30, 30}, 2, nullptr, &age);
    ZrPeRangeAid* a = box.rangeAid.Add(12);
    ASSERT_NE(a, nullptr);
    sm.LogAsstSummary(nullptr, 6);
    EXPECT_FALSE(Logged("ZR100 Tim"));
    EXPECT_TRUE(Logged("ZR100 Pos [ -33.5 151.25 12 ]"));
    EXPECT_TRUE(Logged("ZR100 Eph [ ]"));
    EXPECT_TRUE(Logged("ZR100 Aid [ 12 ]"));
    box.time.InitializeWithGpsTime(10000, 2000, 345600000, 10);
    box.time.m_uCurrentLms = 10000;
    sm.LogAsstSummary(nullptr, 6);
    EXPECT_TRUE(Logged("ZR100 Tim [ 2018-May-")) << sink.All();
}

// With 12 channels the 11 highest satellites are aided; an SBAS satellite only after the
// first minute of measuring; the log groups list them highest first.
TEST_F(EpochTest, HighestElevationSelection) {
    settings.chipValues[0] = 12;
    settings.enabledSvs.Clear();
    for (u32 id : {1u, 33u, 52u}) settings.enabledSvs.Insert(id);
    const s16 elevations[14] = {80, 5, 45, 60, 12, 33, 70, 25, 50, 8, 15, 40, 65, 20};
    for (u16 i = 0; i < 14; ++i) {
        ZrPeRangeAid* a = box.rangeAid.Add(1 + i);
        ASSERT_NE(a, nullptr);
        a->elevation = elevations[i];
        a->flags = 1u << 1;
    }
    ZrPeRangeAid* sbas = box.rangeAid.Add(35);
    ASSERT_NE(sbas, nullptr);
    sbas->elevation = 30;
    ZrPeRangeAid* sick = box.rangeAid.Add(20);
    ASSERT_NE(sick, nullptr);
    sick->elevation = 85;
    sick->flags = 1u << 8;
    ZrPeRangeAid* qzss = box.rangeAid.Add(67);  // QZSS not enabled
    ASSERT_NE(qzss, nullptr);
    qzss->elevation = 50;
    box.time.m_uCurrentLms = 10000;
    ZrUtlSet96 sel;
    sm.SelectHighestElev(&sel);
    EXPECT_EQ(sel.Count(), 11u);
    // The three lowest GPS satellites go: 5 (SV 2), 8 (SV 10), 12 (SV 5).
    for (u32 id : {2u, 10u, 5u}) EXPECT_FALSE(sel.IsMember(id)) << id;
    for (u32 id : {1u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 13u, 14u}) EXPECT_TRUE(sel.IsMember(id)) << id;
    EXPECT_TRUE(sm.elevSel.groups[ZrReqSmElevSelection::kDisabled].IsMember(35));  // before 60 s
    EXPECT_TRUE(sm.elevSel.groups[ZrReqSmElevSelection::kDisabled].IsMember(67));
    EXPECT_TRUE(sm.elevSel.groups[ZrReqSmElevSelection::kUnhealthy].IsMember(20));
    EXPECT_TRUE(sm.sbasExcluded.IsMember(20));
    EXPECT_TRUE(Logged("Highest Elev:    removed: { G05:12 G10:08 G02:05}")) << sink.All();
    EXPECT_TRUE(Logged("Highest Elev:   selected: { G01:80 G07:70 G13:65 G04:60")) << sink.All();
    char text[64];
    sm.FormatSatList(sm.elevSel, 7, text, sizeof text);
    EXPECT_STREQ(text, "{}");
}

// The oscillator offset from the first satellite measured within 15 ppb: the mean of the
// aided-minus-measured Dopplers, at 80 ppb; nothing without such a satellite or while the
// oscillator already knows better than 80 ppb.
TEST_F(EpochTest, OscillatorOffsetFromMeasuredDopplers) {
    struct Case {
        f64 uncA, uncB;  // Doppler uncertainties of SVs 4 and 8
        s16 oscUncPpb;
        bool updated;
        s16 offsetPpb;
    } cases[] = {
        {20e-9, 10e-9, 200, true, 25},  // SV 8 is the one
        {20e-9, 16e-9, 200, false, 0},
        {5e-9, 5e-9, 50, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uncA << " " << c.uncB << " " << c.oscUncPpb);
        ZrPeTestAsst b(&settings);
        ZrPeMsmtMgr ms;
        Chip ch;
        ZrReqSm m;
        ZrReqSmLinks l = {&pump,   &ch,         &settings, &b.time, &b.asst,
                          nullptr, &b.rangeAid, &ms,       nullptr, nullptr};
        m.Attach(l);
        b.asst.m_osc.SetUncPpb(c.oscUncPpb);
        ZrMeMeas epoch;
        const u16 ids[2] = {4, 8};
        const f64 uncs[2] = {c.uncA, c.uncB};
        for (int i = 0; i < 2; ++i) {
            epoch.m_pSigMeas[i].Reset(ids[i]);
            epoch.m_pSigMeas[i].m_otFlags.Insert(1);
            epoch.m_pSigMeas[i].m_dDoppler = 1.0e-6;
            epoch.m_pSigMeas[i].m_dDopplerErr = uncs[i];
            ZrPeRangeAid* a = b.rangeAid.Add(ids[i]);
            ASSERT_NE(a, nullptr);
            a->doppler = 1.0e-6 + 25e-9;
        }
        epoch.m_ulTimeLms = 9000;
        ms.CurrentDoppler(epoch, 32);
        sink.lines.clear();
        m.UpdateOscOffsetAid();
        EXPECT_TRUE(Logged("<UpdateOscOsffetAid><DetectedSvids[04 08 ]")) << sink.All();
        char line[80];
        snprintf(line, sizeof line, "<UpdateOscOsffetAid::GetSigMeas4><DpUnc=%f>", c.uncA * 1e9);
        EXPECT_TRUE(Logged(line)) << sink.All();
        EXPECT_EQ(m.oscAidCount, c.updated ? 1 : 0);
        f64 off = 0, unc = 0;
        b.asst.m_osc.GetOscOff(&off, &unc);
        if (c.updated) {
            EXPECT_TRUE(Logged("<UpdateOscOsffetAid><SV = 8 >")) << sink.All();
            EXPECT_TRUE(Logged("<UpdateOscOsffetAid><OscAiding(1)(25.000000, 80.000000)PPB>")) << sink.All();
            EXPECT_NEAR(off * 1e9, c.offsetPpb, 0.5);
            EXPECT_NEAR(unc * 1e9, 80.0, 0.5);
        } else {
            EXPECT_FALSE(Logged("OscAiding(1)")) << sink.All();
            EXPECT_NEAR(unc * 1e9, c.oscUncPpb, 0.5);
        }
    }
}

// Initial Dopplers confirmed by a measurement within 100 ppb put their satellites at the
// head of the signal-aid list, once.
TEST_F(EpochTest, ConfirmedInitialDopplersLeadTheSignalAid) {
    msmt.m_ucInitDoppValid = 1;
    msmt.m_ucInitDoppCount = 2;
    msmt.m_aInitDopp[0] = {21, 1.0e-6, 0};
    msmt.m_aInitDopp[1] = {9, -2.0e-6, 0};
    msmt.m_otInitDoppSvs.Insert(21);
    msmt.m_otInitDoppSvs.Insert(9);
    ZrMeMeas epoch;
    epoch.m_pSigMeas[0].Reset(21);
    epoch.m_pSigMeas[0].m_otFlags.Insert(1);
    epoch.m_pSigMeas[0].m_dDoppler = 1.0e-6 + 40e-9;  // 40 ppb off: confirmed
    epoch.m_ulTimeLms = 5000;
    msmt.CurrentDoppler(epoch, 32);
    ZrUtlSet96 D;
    D.Insert(21);
    sm.BuildSignalAid(D);
    ASSERT_GE(sm.sigAid.m_usNumSvs, 2u);
    EXPECT_EQ(sm.sigAid.m_aotEntries[0].m_usSvId, 21);
    EXPECT_EQ(sm.sigAid.m_aotEntries[1].m_usSvId, 9);
    EXPECT_EQ(sm.idopReordered, 1);
    EXPECT_TRUE(Logged("InitialDopplers: SvId 21 Expect 1000.000000 Found 1040.000000 Diff -40.000000"))
        << sink.All();
    EXPECT_TRUE(Logged("InitialDopplers: <SetSignalAiding> Re-ordering sig aid"));
}

}  // namespace
