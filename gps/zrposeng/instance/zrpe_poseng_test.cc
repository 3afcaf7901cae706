// The position-engine object's own rules: the death cause, the coarse position that is only
// an altitude aid, the measurement intake by CPU usage, the epoch's measurement kinds, the
// GLONASS string number, and the reference-clock uncertainty change.
#include "zrpe_poseng.h"

#include <gtest/gtest.h>

#include <string.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zrmem.h"
#include "zrpe_facttest_item.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

class PosEngTest : public testing::Test {
  protected:
    PosEngTest()
        : log(&sink),
          cb(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr) {
        sink.ms = 1000;
        log.record.UpdateClock();
        settings.noChipLink = 1;
        Fresh();
    }
    ~PosEngTest() override { Drop(); }
    // Engine objects free nothing when deleted: the object lives in storage of its own, as
    // in its memory pool.
    void Fresh() {
        Drop();
        pe = new (storage) ZrPosEng(nullptr, &settings, &pump, &cb, 0);
    }
    void Drop() {
        if (pe) pe->~ZrPosEng();
        pe = nullptr;
    }
    bool Logged(const std::string& s) const { return sink.All().find(s) != std::string::npos; }

    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrSettings settings;
    ZrEngineCallbacks cb;
    alignas(16) static unsigned char storage[sizeof(ZrPosEng)];
    ZrPosEng* pe = nullptr;
};

alignas(16) unsigned char PosEngTest::storage[sizeof(ZrPosEng)];

// One host sensor record: one sample, the value in slot 1 and its uncertainty in slot 5.
void PutSensorRecord(unsigned char* r, int type, int count, float value, float unc) {
    memset(r, 0, ZrPeExtSensorData::kBytes);
    memcpy(r, &type, 4);
    const int sub = 1;
    memcpy(r + 4, &sub, 4);
    const u16 utc[6] = {2026, 12, 29, 5, 0, 0};
    memcpy(r + 8, utc, sizeof utc);
    const s16 n = (s16)count;
    memcpy(r + 28, &n, 2);
    const s16 ms = 250;
    memcpy(r + 30, &ms, 2);
    memcpy(r + 32, &value, 4);
    memcpy(r + 32 + 32, &unc, 4);
}

TEST_F(PosEngTest, SensorRecordsAreCheckedBeforeDeadReckoningTakesThem) {
    static unsigned char recs[3][ZrPeExtSensorData::kBytes];
    PutSensorRecord(recs[0], ZR_EXT_SENS_ALONG_TRACK_SPEED, 1, 12.5f, 0.1f);
    PutSensorRecord(recs[1], ZR_EXT_SENS_ALONG_TRACK_SPEED, 17, 30.0f, 0.1f);  // past the 16 samples
    PutSensorRecord(recs[2], ZR_EXT_SENS_HEADING, 1, 90.0f, 2.0f);             // a type not taken
    pe->Kf().m_uAcceptedSensors = 1u << ZR_EXT_SENS_ALONG_TRACK_SPEED;
    const ZrExtSensorBlock b = {3, recs};
    pe->SetAsstExtSensData(&b);
    const ZrPeDrInputs& in = pe->Kf().m_drIn;
    EXPECT_FLOAT_EQ((float)in.alongSpeed.value, 12.5f);
    EXPECT_FLOAT_EQ((float)in.alongSpeed.sigma, 0.1f);
    EXPECT_EQ(in.refused, 1u);
    EXPECT_TRUE(Logged("Sensor record 1 refused: count"));
    EXPECT_LT(in.heading.sigma, 0) << "the heading is not an accepted type";
}

TEST_F(PosEngTest, FirstDeathCauseStays) {
    EXPECT_EQ(pe->deathCause, 0u);
    pe->SetDeathCause(4);
    pe->SetDeathCause(1);
    EXPECT_EQ(pe->deathCause, 4u);
    EXPECT_TRUE(Logged("SetDeathCause(4)"));
    EXPECT_TRUE(Logged("SetDeathCause(1)"));
}

TEST_F(PosEngTest, CoarsePositionIsAtMostAnAltitudeAid) {
    struct Case {
        f64 hor, ver;
        bool altAid;
        bool toMachine;
    } cases[] = {
        {200000, 50, true, false},
        {200000, 150, false, false},
        {115000, 500, false, true},  // not above the limit: a position
        {20, 30, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hor << " / " << c.ver);
        Fresh();
        EXPECT_EQ(pe->FixStatus().twoD, 0);
        ZrAsstPos p{47.5, 8.25, 612, c.hor, c.ver};
        EXPECT_EQ(pe->SetAsstPos(&p, 3), 1);
        EXPECT_EQ(pe->FixStatus().twoD, 1);
        EXPECT_EQ(pe->Kf().m_bHostAltAid != 0, c.altAid);
        if (c.altAid) {
            EXPECT_EQ(pe->Kf().m_hostAltAid.alt, 612.0);
            EXPECT_EQ(pe->Kf().m_hostAltAid.sigma, (float)c.ver);
        }
        EXPECT_EQ(pe->ReqSm().GetInput().pos.lat == 47.5, c.toMachine);
    }
}

// CPU usage 0 keeps the epochs from the machine; 10 records up to 32 Dopplers, 1 to 9 that
// many, any other value one.
TEST_F(PosEngTest, MeasurementIntakeByCpuUsage) {
    struct Case {
        s32 cpu;
        bool toMachine;
        u8 dopplers;
    } cases[] = {{0, false, 1}, {10, true, 3}, {2, true, 2}, {11, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        Fresh();
        pe->SetCpuUsage(c.cpu);
        ZrMeMeas m;
        m.m_ulTimeLms = 4000;
        for (u16 i = 0; i < 3; ++i) {
            m.m_pSigMeas[i].Reset((u16)(3 + i));
            m.m_pSigMeas[i].m_otFlags.Insert(1);
        }
        const u32 before = pe->ReqSm().dispatchCount;
        pe->SetSIGMeasuement(m);
        EXPECT_EQ(pe->ReqSm().dispatchCount != before, c.toMachine);
        EXPECT_EQ(pe->MsmtMgr().m_otCurrDoppSvs.Count(), c.dopplers);
        EXPECT_EQ(pe->MsmtMgr().GetMeasLms(), 4000u);
        EXPECT_EQ(pe->TimeMgr().m_uCurrentLms, 4000u);
    }
}

TEST_F(PosEngTest, MeasurementKindsOfAnEpoch) {
    struct Case {
        bool signal;
        s16 sleep, run, on;
        u8 kinds;
    } cases[] = {
        {false, 0, 0, 0, 0}, {true, 0, 0, 0, 1},  {false, 5, 0, 0, 2},
        {false, 0, 5, 0, 4}, {false, 0, 0, 5, 8}, {true, 1, 1, 1, 15},
    };
    for (const Case& c : cases) {
        ZrMeMeas m;
        m.m_ulTimeLms = 2000;
        if (c.signal) m.m_pSigMeas[0].Reset(12);
        m.m_otHeader.m_sSleepMs = c.sleep;
        m.m_otHeader.m_sRunMs = c.run;
        m.m_otHeader.m_sOnMs = c.on;
        pe->SetSIGMeasuement(m);
        EXPECT_EQ(pe->measKinds, c.kinds) << c.signal << c.sleep << c.run << c.on;
    }
}

TEST_F(PosEngTest, GlonassStringNumberFromTheDataWord) {
    for (u32 n : {1u, 5u, 6u, 14u}) {
        ZrMeGlnsString s;
        s.m_usSvId = 53;
        s.m_cFcn = -3;
        s.m_aulWords[0] = n << 27;
        pe->SetGlonassString(s);
        char line[64];
        snprintf(line, sizeof line, "Glonass string SvId:53 FCN:-3  Num:%u", n);
        EXPECT_TRUE(Logged(line)) << line;
    }
    EXPECT_EQ(pe->glnsStrings, 4u);
}

TEST_F(PosEngTest, ReferenceClockUncertaintyChange) {
    struct Case {
        s16 oscUncPpb;
        bool measured;
        const char* line;
        s16 after;
        bool sent;
    } cases[] = {
        {100, false, "RefClkUncChange:: Success Unc changed from 100 to 500", 500, true},
        {800, false, "RefClkUncChange:: Ignored Unc 800 already above desired unc 500", 800, false},
        {100, true, "RefClkUncChange:: Ignored have measurements", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fresh();
        pe->AsstMgr().m_osc.SetUncPpb(c.oscUncPpb);
        if (c.measured) pe->MsmtMgr().m_curSet.Insert(4);
        const u32 sent = pe->ReqSm().oscAidSent;
        ZrRefFreqStatus s{0, 500, 5, 0, 0};
        pe->RefFreqStatus(&s);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(pe->AsstMgr().m_osc.UncPpb(), c.after);
        EXPECT_EQ(pe->ReqSm().oscAidSent != sent, c.sent);
    }
}

// The CNTIN manager keeps the status it was given while its query runs: the host's record
// may be gone by then.
TEST_F(PosEngTest, ReferenceFrequencyStatusOutlivesTheCallersRecord) {
    {
        ZrRefFreqStatus s{25, 40, 1, 0, 0};
        pe->RefFreqStatus(&s);
    }
    const ZrRefFreqStatus* kept = pe->CntinMgr().m_pFrqStatus;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->offset, 25);
    EXPECT_EQ(kept->uncertainty, 40u);
    EXPECT_EQ(kept->state, 1u);
}

int g_nvReads = 0;
void CountNvRead(ZrEngine*, ZrNvMem*) {
    ++g_nvReads;
}

// Without a chip the stored data are read at once; a reload request kept in the health
// record has them read again after the next GLONASS string or epoch, once.
TEST_F(PosEngTest, ReloadRequestRunsTheStartupReadsOnce) {
    cb.m_nvRead = &CountNvRead;
    g_nvReads = 0;
    Fresh();
    EXPECT_EQ(g_nvReads, 1);
    EXPECT_TRUE(Logged(" CBEE file not read at LMS:"));
    ZrMeGlnsString s;
    s.m_aulWords[0] = 6u << 27;
    pe->SetGlonassString(s);
    EXPECT_EQ(g_nvReads, 1);
    pe->ReqSm().health.reloadRequest = 1;
    pe->SetGlonassString(s);
    EXPECT_EQ(g_nvReads, 2);
    EXPECT_EQ(pe->ReqSm().health.reloadRequest, 0);
    pe->ReqSm().health.reloadRequest = 1;
    ZrMeMeas m;
    m.m_ulTimeLms = 3000;
    pe->SetSIGMeasuement(m);
    EXPECT_EQ(g_nvReads, 3);
    pe->SetSIGMeasuement(m);
    EXPECT_EQ(g_nvReads, 3);
    cb.m_nvRead = nullptr;
}

// The chip's channel configuration decides the satellites it can take; one without GPS,
// GLONASS and QZSS is refused with an error and the engine stops as for a chip mismatch.
TEST_F(PosEngTest, ChipWithoutAFixingConstellationIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> ranges;
        std::vector<int> excluded;  // 0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS
        bool refused;
    } cases[] = {
        {"GPS and SBAS", {{1, 32}, {33, 51}}, {}, false},
        {"GLONASS only", {{52, 65}}, {}, false},
        {"QZSS only", {{66, 70}}, {}, false},
        {"SBAS only", {{33, 51}}, {}, true},
        {"no channels at all", {}, {}, true},
        {"GPS and GLONASS both excluded", {{1, 32}, {52, 65}}, {0, 2}, true},
        {"GPS excluded, GLONASS left", {{1, 32}, {52, 65}}, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.enabledSvs.Clear();
        memset(settings.excludeConstellation, 0, sizeof settings.excludeConstellation);
        for (int e : c.excluded) settings.excludeConstellation[e] = 1;
        Fresh();
        sink.lines.clear();
        ZrUtlSet96 ids;
        for (auto& r : c.ranges)
            for (u32 id = r.first; id <= r.second; ++id) ids.Insert(id);
        pe->SetSvIdRanges(ids);
        EXPECT_EQ(Logged("No GPS, GLONASS or QZSS satellite enabled"), c.refused);
        EXPECT_EQ(pe->deathCause, c.refused ? 4u : 0u);
        // The settings keep what the chip has, less the exclusions.
        static const u32 kFirst[4] = {1, 33, 52, 66};
        for (auto& r : c.ranges) {
            bool out = false;
            for (int e : c.excluded) out = out || kFirst[e] == r.first;
            EXPECT_EQ(settings.enabledSvs.IsMember(r.first), !out) << r.first;
        }
    }
}

// The chip's frequency-scan reports reach the active factory-test request: each point its
// record through the test-result callback, the summary (last) ends the request.
struct ScanSeen {
    std::vector<ZrFactTestItem> items;
    int done = 0;
} g_scan;
void scan_item(ZrRequest*, const void* rec) {
    g_scan.items.push_back(*(const ZrFactTestItem*)rec);
}
void scan_done(ZrRequest*) {
    ++g_scan.done;
}

TEST_F(PosEngTest, FrequencyScanReportsReachTheFactoryTestRequest) {
    g_scan = ScanSeen();
    zrmem_init();
    ZrRequest* r = ZrRequest::CreateFrqScan(1000, 5000, 1000, 250, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->SetTestResultCb(scan_item);
    r->SetDoneCb(scan_done);
    ASSERT_TRUE(pe->ReqSm().Bag().AddNewRequest(r));
    ZrPeMeLink link(*pe);
    struct Case {
        bool valid;
        float ss;
        double doppler, unc;
        bool last;
        s16 present;  // the record's result mark: the scanned id, 0 for no tone
    } cases[] = {
        {true, -131.5f, 2000.0 / 1575.42e6, 1e-9, false, 21},
        {false, 2000.0f, 3000.0 / 1575.42e6, 0.0, false, 0},  // saturated: no tone
        {true, -128.5f, 4000.0 / 1575.42e6, 2e-9, false, 21},
        {true, -128.5f, 4000.0 / 1575.42e6, 2e-9, true, 21},  // the summary, the best point
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        link.CwTestReport(c.valid, c.valid ? 1 : 0, c.ss, c.doppler, c.unc, c.last);
        ASSERT_EQ(g_scan.items.size(), i + 1) << i;
        const ZrFactTestItem& it = g_scan.items.back();
        EXPECT_EQ(it.cwPresent, c.present) << i;
        EXPECT_EQ(it.state, 0u) << i;
        EXPECT_DOUBLE_EQ(it.cwPower, (double)c.ss) << i;
        EXPECT_DOUBLE_EQ(it.cwFrequency, c.doppler) << i;
        EXPECT_DOUBLE_EQ(it.cwSpread, c.unc) << i;
        // Only the summary ends the request.
        pe->ReqSm().Bag().CleanupAll();
        EXPECT_EQ(g_scan.done, c.last ? 1 : 0) << i;
    }
    EXPECT_EQ(pe->ReqSm().Bag().Count(), 0u);
    EXPECT_TRUE(Logged("ZrPosEng::CwTestReport(valid, 1, -128.5 dBm, 2539.005 ppb, 2.000 ppb, last)\n"));
}

}  // namespace
