// The engine as its host sees it: a host with recording host functions drives every API
// operation and checks results, status reports, stops and request releases.
#include <gtest/gtest.h>
#include <stdio.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "zrengine_std.h"
#include "zrnvmem.h"
#include "zrpe_poseng.h"
#include "zrrequest.h"
#include "zrsettings.h"

namespace {

struct Host {
    s16 startResult = 0;
    int starts = 0;
    std::vector<u32> stops;
    std::vector<u32> delays;
    std::vector<std::string> nv;  // "kind:text"
    std::vector<std::string> log;
    u32 now = 1000;
    int nvReads = 0;
};
Host* H;

s16 asic_start(ZrEngine*, ZrSettings* s) {
    ++H->starts;
    EXPECT_NE(s, nullptr);
    // No chip behind these tests: the engine runs its epochs without one.
    if (s) s->noChipLink = 1;
    return H->startResult;
}
void engine_stop(ZrEngine*, u32 reason, const char*, u32) {
    H->stops.push_back(reason);
}
u32 time_ms(ZrEngine*) {
    return H->now;
}
void asic_write(ZrEngine*, const u8*, u32) {}
void nv_read(ZrEngine*, ZrNvMem* reader) {
    ++H->nvReads;
    const char* text = "@^@nv04BBAQ==\n@^@zz04BBAQ==\n@^@nv08BB!!\n";
    reader->OnStorageData((const u8*)text, (u32)strlen(text));
}
void nv_write(ZrEngine*, u32 kind, const u8* data, u32 length) {
    H->nv.push_back(std::to_string(kind) + ":" +
                    std::string((const char*)(data ? data : (const u8*)""), length));
}
void xev_read(ZrEngine*, ZrPeXeoReader*) {}
u32 ee_read(ZrEngine*, u32, ZrPeEeStore*) {
    return 1;
}
void on_status(ZrEngine*, u32 delay, u32, u8) {
    H->delays.push_back(delay);
}
void on_log(ZrEngine*, const char* line) {
    H->log.push_back(line);
}

int g_status = -1, g_done = 0, g_timer = 0;
void req_status(ZrRequest*, u32 code) {
    g_status = (int)code;
}
void req_done(ZrRequest*) {
    ++g_done;
}
void req_timer(ZrRequest*) {
    ++g_timer;
}

class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        H = &host;
        g_status = -1;
        g_done = g_timer = 0;
        engine = ZrEngineImplStd::Create(asic_start, engine_stop, time_ms, asic_write, nv_read, nv_write,
                                         xev_read, nullptr, nullptr, ee_read);
        ASSERT_NE(engine, nullptr);
        engine->SetStatusCb(on_status);
        engine->SetLogCb(on_log);
        impl = static_cast<ZrEngineImplStd*>(engine);
    }
    void TearDown() override {
        if (engine) engine->Destroy(nullptr);
    }
    ZrRequest* Single(s16 timeout = 30) {
        ZrRequest* r = ZrRequest::CreateSingleShot(timeout, 50, 0, req_status, nullptr, nullptr);
        r->SetDoneCb(req_done);
        return r;
    }
    bool LogHas(const std::string& text) {
        for (auto& l : host.log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    Host host;
    ZrEngine* engine = nullptr;
    ZrEngineImplStd* impl = nullptr;
};

TEST_F(EngineTest, OnlyOnePoolElement) {
    EXPECT_EQ(ZrEngineImplStd::Create(asic_start, engine_stop, time_ms, asic_write, nv_read, nv_write,
                                      xev_read, nullptr, nullptr, ee_read),
              nullptr);
}

TEST_F(EngineTest, OperationsBeforeTheFirstRequest) {
    engine->SetCpuUsage(1);
    EXPECT_TRUE(host.delays.empty());  // not even a status report
    engine->EnablePowerSave(1);
    ASSERT_EQ(host.delays.size(), 1u);
    EXPECT_EQ(host.delays.back(), (u32)ZR_NO_TIMEOUT_MS);
    ZrRefFreqStatus rf{0, 0, 2, 0, 0};
    engine->RefFreqStatus(&rf);
    EXPECT_EQ(host.starts, 0);
    EXPECT_FALSE(impl->IsLoaded());
    EXPECT_EQ(engine->SetAsstExtSensData(nullptr), 0);
    EXPECT_EQ(engine->SetPpsPlatformTime(nullptr), false);
    engine->Tick();
    EXPECT_EQ(host.delays.back(), (u32)ZR_NO_TIMEOUT_MS);
    rf.state = 4;  // a reference-frequency query loads
    engine->RefFreqStatus(&rf);
    EXPECT_EQ(host.starts, 1);
    ASSERT_TRUE(impl->IsLoaded());
    EXPECT_TRUE(impl->PosEng()->ReqSm().pmm.LowPowerEnabled());  // kept while unloaded, applied at load
    // The stored NVRAM has no digest line: it is damaged, so it is rewritten at once
    // from what the engine holds (not merged with the damaged store).
    EXPECT_EQ(host.nvReads, 1);
    ASSERT_FALSE(host.nv.empty());
    EXPECT_EQ(host.nv.front(), "0:");
    EXPECT_EQ(host.nv.back(), "2:");
    // The stored NVRAM: one good record, two refused, and the engine runs on.
    EXPECT_EQ(impl->PosEng()->Settings()->freqPlan, 1u);
}

TEST_F(EngineTest, PpsSettingsTable) {
    struct Case {
        u8 enable;
        s32 offset;
        u32 width;
        bool want;
    } cases[] = {{1, 500001, 0, false},         {1, -500001, 0, false},          {1, 0, 500000001, false},
                 {1, -500000, 500000000, true}, {0, 999999999, 999999999, true}, {1, 500000, 0, true}};
    for (auto& c : cases) EXPECT_EQ(engine->SetPpsSettings(c.enable, c.offset, c.width), c.want) << c.offset;
}

TEST_F(EngineTest, AssistanceLoadsAndReportsAtLevelI) {
    ZrAsstTime t{};
    t.week = 1600;
    t.towMs = 5000;
    t.towAssistCount = 2;
    t.tow[0].satellite = 3;
    t.tow[1].satellite = 17;
    ZrAsstPos pos{47.5, 8.25, 400, 10, 20};
    ZrAsstEph eph{};
    eph.svIndex = 4;  // SV 5
    eph.toe = 99;
    ZrAsstAlm alm{};
    alm.satellite = 7;
    alm.toa = 9;
    ZrAsstIono iono{};
    ZrAsstUtc utc{};
    ZrAsstAcq acq{};
    ZrPulseTimeGps pulse{};
    ZrPulseTimeUtc utcPulse{10, 1, 6, 0, 0, 0, 0, 0, 0};
    struct Case {
        bool got;
        const char* line;
    } cases[] = {
        {engine->SetAsstTime(&t, 2000), "ZrEngine::SetAsstTime(1600, 5000 2000, 2 [ 3 17 ])"},
        {engine->SetAsstPos(&pos, 12), "ZrEngine::SetAsstPos(47.5, 8.25, 400, 10, 20 12)"},
        {engine->SetAsstEph(&eph), "ZrEngine::SetAsstEph(5, 99)"},
        {engine->SetAsstAlm(&alm), "ZrEngine::SetAsstAlm(7, 9)"},
        {engine->SetAsstIono(&iono), "ZrEngine::SetAsstIono"},
        {engine->SetAsstUtc(&utc), "ZrEngine::SetAsstUtc"},
        {engine->SetAsstAcq(&acq), "ZrEngine::SetAsstAcq"},
        {engine->SetAsstFreq(&pulse, 1), nullptr},
        {engine->SetAsstFreqTimed(&utcPulse, 1), nullptr},
        {engine->SetFlightMode(1), nullptr},
        {engine->WriteNvMem(), "ZrEngineImplStd::WriteNvMem"},
        {engine->ForceReadXEVFile(), "ZrEngineImplStd::ForceReadXEVFile"},
    };
    EXPECT_EQ(host.starts, 1);  // loaded once, by the first
    for (auto& c : cases) {
        EXPECT_TRUE(c.got) << (c.line ? c.line : "");
        if (c.line) {
            EXPECT_TRUE(LogHas(c.line)) << c.line;
        }
    }
    // Each record reached the request machine, which keeps the last of each kind.
    const ZrReqSmInput& in = impl->PosEng()->ReqSm().GetInput();
    EXPECT_EQ(in.time.week, 1600);
    EXPECT_EQ(in.timeUncMs, 2000);
    EXPECT_EQ(in.pos.lat, 47.5);
    EXPECT_EQ(in.posWord, 12);
    EXPECT_EQ(in.eph.svIndex, 4);
    EXPECT_EQ(in.alm.satellite, 7);
    EXPECT_EQ(impl->PosEng()->FixStatus().twoD, 1);
    EXPECT_EQ(impl->PosEng()->Kf().m_bFlightMode, 1);
    engine->SetCpuUsage(0);
    EXPECT_TRUE(LogHas("ZrEngine::SetCpuUsage(L)"));
    EXPECT_TRUE(LogHas("CPU LOW(0)"));
    engine->EnablePowerSave(0);
    EXPECT_TRUE(LogHas("\tPWM OFF"));
    EXPECT_NE(host.delays.back(), 0u);
}

TEST_F(EngineTest, NvramWriteEndsWithItsDigestLine) {
    ZrRefFreqStatus rf{0, 0, 4, 0, 0};
    engine->RefFreqStatus(&rf);
    host.nv.clear();
    ASSERT_TRUE(engine->WriteNvMem());
    // begin, the record lines (time first; the oscillator and the GLONASS time with it),
    // the digest line, end
    ASSERT_GE(host.nv.size(), 5u);
    const size_t n = host.nv.size();
    EXPECT_EQ(host.nv[0], "0:");
    EXPECT_EQ(host.nv[n - 1], "2:");
    EXPECT_EQ(host.nv[1].substr(0, 7), "1:@^@tr");
    bool osc = false;
    // The digest covers each line before it without its newline.
    ZrUtlMd5 md5;
    zrutl_md5_init(&md5);
    for (size_t i = 1; i + 2 < n; i++) {
        ASSERT_EQ(host.nv[i].substr(0, 2), "1:");
        const std::string line = host.nv[i].substr(2);
        osc = osc || line.compare(3, 2, "oo") == 0;
        zrutl_md5_update(&md5, (const u8*)line.data(), (u32)line.size() - 1);
    }
    EXPECT_TRUE(osc);
    zrutl_md5_finish(&md5, nullptr, 0);
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = d.DecodeLine(host.nv[n - 2].substr(2).c_str(), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, 41u);
    ASSERT_EQ(r->length, 17);
    EXPECT_EQ(memcmp(r->data + 1, md5.digest, 16), 0);
}

// The position engine's assistance container works on the engine's own time manager and
// settings (stitching on), and an assisted ephemeris from the API reaches its manager.
TEST_F(EngineTest, AssistedEphemerisReachesTheEphemerisManager) {
    ZrRefFreqStatus rf{0, 0, 4, 0, 0};
    engine->RefFreqStatus(&rf);
    ASSERT_TRUE(impl->IsLoaded());
    ZrPosEng* pe = impl->PosEng();
    ZrPeAsstMgr& asst = pe->AsstMgr();
    EXPECT_EQ(asst.m_pTime, &pe->TimeMgr());
    EXPECT_EQ(asst.m_gpsEph.m_pTime, &pe->TimeMgr());
    EXPECT_EQ(asst.m_pGlnTime, &pe->GlnTimeMgr());
    EXPECT_EQ(asst.m_pNvMem, &pe->NvMem());
    ASSERT_EQ(asst.m_gpsEph.m_pSettings, pe->Settings());
    EXPECT_TRUE(pe->Settings()->features.IsMember(1));
    const struct {
        u32 sv;
        u32 health, ura;
        bool taken;
    } cases[] = {{5, 0, 2, true}, {6, 1, 2, false}, {7, 0, 15, false}, {32, 0, 0, true}};
    for (const auto& c : cases) {
        ZrAsstEph e;
        memset(&e, 0, sizeof e);
        e.svIndex = c.sv - 1;
        e.health = c.health;
        e.ura = c.ura;
        e.iodc = 0x40;
        e.toe = e.toc = 1000;
        e.sqrtA = 2702822000u;
        e.af0 = 77;
        ASSERT_TRUE(engine->SetAsstEph(&e));
        EXPECT_EQ(c.taken, asst.m_gpsEph.IsPresent((int)c.sv)) << c.sv;
    }
}

TEST_F(EngineTest, ChipThatDoesNotStartStopsWithReasonOneEachTime) {
    host.startResult = 1;
    ZrRequest* r = Single();
    EXPECT_FALSE(engine->StartRequest(r));
    EXPECT_EQ(g_done, 1);  // released after its done callback
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_COMMUNICATIONS_BREAKDOWN);
    ZrAsstPos pos{};
    EXPECT_FALSE(engine->SetAsstPos(&pos, 0));
    EXPECT_EQ(host.stops.size(), 2u);
    EXPECT_EQ(host.delays.back(), (u32)ZR_NO_TIMEOUT_MS);
    EXPECT_FALSE(impl->IsLoaded());
    // Every request came back to its pool.
    ZrRequest* all[6];
    for (auto& a : all)
        ASSERT_NE(a = ZrRequest::CreateSingleShot(1, 50, 0, nullptr, nullptr, nullptr), nullptr);
    for (auto* a : all) ZrRequest::Release(a);
}

TEST_F(EngineTest, RequestLoadsRunsAndUnloadsWhenDone) {
    ZrRequest* r = Single(2);
    EXPECT_TRUE(engine->StartRequest(r));
    EXPECT_TRUE(impl->IsLoaded());
    EXPECT_GT(host.delays.back(), 0u);
    EXPECT_LE(host.delays.back(), 1001u);
    for (int i = 0; i < 5 && impl->IsLoaded(); ++i) {
        host.now += 1001;
        engine->Tick();
    }
    EXPECT_EQ(g_done, 1);
    EXPECT_FALSE(impl->IsLoaded());
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_OK);
}

TEST_F(EngineTest, TimerRequests) {
    ZrRequest* t[7];
    for (int i = 0; i < 6; ++i) {
        t[i] = ZrRequest::CreateTimer(0, 100 + (u32)i, req_timer, req_status, nullptr, nullptr);
        t[i]->SetDoneCb(req_done);
        EXPECT_TRUE(engine->StartRequest(t[i]));
        EXPECT_EQ(g_status, 0);
    }
    EXPECT_FALSE(impl->IsLoaded());  // timers never load the components
    EXPECT_EQ(host.delays.back(), 100u);
    t[6] = ZrRequest::CreateTimer(0, 5, req_timer, req_status, nullptr, nullptr);
    ASSERT_EQ(t[6], nullptr);  // the pool holds six
    host.now += 103;
    engine->Tick();
    EXPECT_EQ(g_timer, 4);  // 100 .. 103 ms have passed
    EXPECT_EQ(g_done, 4);
    host.now += 50;  // deadlines passed: the next report asks for an immediate tick
    engine->SetCpuUsage(1);
    engine->EnablePowerSave(0);
    EXPECT_EQ(host.delays.back(), 0u);
    engine->Tick();
    EXPECT_EQ(g_timer, 6);
    ZrRequest* big = ZrRequest::CreateTimer(0, 100000001, req_timer, req_status, nullptr, nullptr);
    EXPECT_FALSE(engine->StartRequest(big));
    EXPECT_EQ(g_status, 2);
    ZrRequest* ok = ZrRequest::CreateTimer(0, 100000000, req_timer, req_status, nullptr, nullptr);
    EXPECT_TRUE(engine->StartRequest(ok));
    EXPECT_EQ(g_status, 0);
    ok->SetDoneCb(req_done);
    int before = g_done;
    engine->StopRequest(ok);
    EXPECT_EQ(g_done, before + 1);
    EXPECT_EQ(g_timer, 6);
}

TEST_F(EngineTest, ImmediateStopReportsZeroThenTickUnloadsWithAbort) {
    ASSERT_TRUE(engine->StartRequest(Single()));
    engine->StopAllRequests(true);
    EXPECT_EQ(host.delays.back(), 0u);
    EXPECT_EQ(g_done, 1);
    engine->Tick();
    EXPECT_FALSE(impl->IsLoaded());
    ASSERT_FALSE(host.stops.empty());
    EXPECT_EQ(host.stops.back(), (u32)ZR_STOP_ABORT);
    EXPECT_TRUE(LogHas("Immediate ZrEngine stop"));
    // A stopping engine refuses new requests with status 3.
    ZrRequest* r = Single();
    EXPECT_FALSE(engine->StartRequest(r));
    EXPECT_EQ(g_status, 3);
    EXPECT_EQ(g_done, 2);
}

TEST_F(EngineTest, DestroyWhileLoadedReportsOneStop) {
    ASSERT_TRUE(engine->StartRequest(Single()));
    engine->Destroy(nullptr);
    engine = nullptr;
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_OK);
    EXPECT_EQ(g_done, 1);
    EXPECT_EQ(zrutl_log, nullptr);
}

TEST_F(EngineTest, NullRecordIsAnAssertionThatStopsTheEngine) {
    EXPECT_EXIT(
        {
            struct Loud {
                static void stop(ZrEngine*, u32 reason, const char* file, u32 line) {
                    fprintf(stderr, "stop %u %s:%u\n", reason, file ? file : "-", line);
                }
            };
            engine->Destroy(nullptr);
            ZrEngine* e = ZrEngineImplStd::Create(asic_start, Loud::stop, time_ms, asic_write, nv_read,
                                                  nv_write, xev_read, nullptr, nullptr, ee_read);
            e->SetLogCb(on_log);
            e->SetAsstPos(nullptr, 0);
        },
        testing::ExitedWithCode(2), "stop 2 zrengine_std:1004");
}

}  // namespace

// Component reload: what the request manager and the time manager leave behind is carried
// into the new components.
class ReloadTest : public EngineTest {
  protected:
    ZrRequest* Pending(s16 timeout) {
        ZrRequest* r = Single(timeout);
        r->startTime = host.now;
        EXPECT_TRUE(impl->PosEng()->ReqSm().GetInput().PushRequest(r));
        return r;
    }
    static ZrAsstEph Eph(u32 sv, u8 fill) {
        ZrAsstEph e;
        memset(&e, fill, sizeof e);
        e.svIndex = sv - 1;
        return e;
    }
    bool InBag(ZrRequest* r) {
        for (int i = 0; i < ZRREQBAG_SLOTS; ++i)
            if (impl->PosEng()->ReqSm().Bag().Slot(i) == r) return true;
        return false;
    }
    // The new components' machine takes what it was given into the bag when its measuring
    // starts: without a chip, at its first empty epoch, a millisecond after the reload.
    bool TickUntilInBag(std::initializer_list<ZrRequest*> rs) {
        auto all = [&] {
            for (ZrRequest* r : rs)
                if (!InBag(r)) return false;
            return true;
        };
        for (int i = 0; i < 50 && !all(); ++i) {
            host.now += 1;
            engine->Tick();
        }
        return all();
    }
    void Load() {
        engine->WriteNvMem();
        ASSERT_TRUE(impl->IsLoaded());
    }
};

TEST_F(ReloadTest, PendingRequestsAndAssistanceCrossTheReload) {
    Load();
    ZrAsstEph e5 = Eph(5, 0x55), e7 = Eph(7, 0x77);
    ZrAsstAlm a3;
    memset(&a3, 0x33, sizeof a3);
    a3.satellite = 3;
    engine->SetAsstEph(&e5);
    engine->SetAsstEph(&e7);
    engine->SetAsstAlm(&a3);
    ZrRequest* r1 = Pending(30);
    ZrRequest* r2 = Pending(30);
    impl->PosEng()->ReqSm().needRestart = 1;
    engine->Tick();
    ASSERT_TRUE(impl->IsLoaded());
    EXPECT_EQ(host.starts, 2);  // the chip started again for the new components
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_OK);
    EXPECT_TRUE(LogHas("ReloadComponents() [PSF DerateTime 0 Restart 0] Reset 0  NeedRestart 1  Abort 0"));
    EXPECT_EQ(g_done, 0);  // nothing was released
    EXPECT_TRUE(TickUntilInBag({r1, r2}));
    EXPECT_EQ(g_done, 0);
    ZrAsstEph got;
    ASSERT_EQ(impl->PosEng()->GetAsstEph(5, &got), 1);
    EXPECT_EQ(memcmp(&got, &e5, sizeof got), 0);
    ASSERT_EQ(impl->PosEng()->GetAsstEph(7, &got), 1);
    EXPECT_EQ(memcmp(&got, &e7, sizeof got), 0);
    EXPECT_EQ(impl->PosEng()->GetAsstEph(6, &got), 0);
    ZrAsstAlm alm;
    ASSERT_EQ(impl->PosEng()->GetPackedAlmanac(3, &alm), 1);
    EXPECT_EQ(memcmp(&alm, &a3, sizeof alm), 0);
    // The carried requests still end at their time-out.
    for (int i = 0; i < 40 && impl->IsLoaded(); ++i) {
        host.now += 1001;
        engine->Tick();
    }
    EXPECT_EQ(g_done, 2);
    EXPECT_FALSE(impl->IsLoaded());
}

TEST_F(ReloadTest, NothingPendingStaysUnloaded) {
    Load();
    impl->PosEng()->ReqSm().needRestart = 1;
    engine->Tick();
    EXPECT_FALSE(impl->IsLoaded());
    EXPECT_EQ(host.starts, 1);
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.delays.back(), (u32)ZR_NO_TIMEOUT_MS);
}

TEST_F(ReloadTest, ChipThatDoesNotRestartReleasesTheCarriedRequests) {
    Load();
    g_status = -1;
    Pending(30);
    Pending(30);
    impl->PosEng()->ReqSm().needRestart = 1;
    host.startResult = 1;
    engine->Tick();
    EXPECT_FALSE(impl->IsLoaded());
    EXPECT_EQ(g_done, 2);
    EXPECT_EQ(g_status, -1);  // released without a status callback
    ASSERT_EQ(host.stops.size(), 2u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_OK);
    EXPECT_EQ(host.stops[1], (u32)ZR_STOP_COMMUNICATIONS_BREAKDOWN);
}

TEST_F(ReloadTest, BadTimeWithoutTheRecoverFlagDoesNotReload) {
    ASSERT_TRUE(engine->StartRequest(Single(30)));
    impl->PosEng()->TimeMgr().m_bNeedReset = 1;
    engine->Tick();
    EXPECT_TRUE(impl->IsLoaded());
    EXPECT_EQ(host.starts, 1);
    EXPECT_TRUE(host.stops.empty());
    EXPECT_FALSE(LogHas("ReloadComponents()"));
}

struct RecoverCase {
    const char* name;
    u8 valid;
    u16 week;
    u32 tow;
    u32 stampBack;  // how long before the restart the saved time held
    u16 wantWeek;
    u32 wantTow;
};

class RecoverTime : public ReloadTest, public testing::WithParamInterface<RecoverCase> {};

TEST_P(RecoverTime, RequestsAndTimeAreRecovered) {
    const RecoverCase& c = GetParam();
    ZrRequest* a = Single(30);
    ZrRequest* b = Single(30);
    ASSERT_TRUE(engine->StartRequest(a));
    ASSERT_TRUE(engine->StartRequest(b));
    host.now += 4000;  // the two active requests have run 4 s
    // The machine's first turn in processing activates what is pending; the request
    // pushed after it waits.
    engine->Tick();
    ZrRequest* p = Pending(30);
    ZrPosEng* pe = impl->PosEng();
    impl->Settings()->psf |= ZR_PSF_RECOVER_JOBS;
    pe->TimeMgr().m_bNeedReset = 1;
    pe->TimeMgr().m_saved = {c.valid, c.week, c.tow, host.now - c.stampBack};
    size_t nvBefore = host.nv.size();
    engine->Tick();
    ASSERT_TRUE(impl->IsLoaded());
    EXPECT_GT(host.nv.size(), nvBefore);  // the NVRAM was written before the restart
    EXPECT_EQ(host.starts, 2);
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_TRUE(LogHas("recover job 0 4000ms"));
    EXPECT_TRUE(LogHas("recover job 1 4000ms"));
    char line[128];
    snprintf(line, sizeof line, "Abnormal ZrEngine restart. Time is bad. Restarting 0x3.1 %d", c.valid);
    EXPECT_TRUE(LogHas(line));
    EXPECT_EQ(g_done, 0);
    EXPECT_EQ(a->GetElapsedMs(), 4000u);  // the elapsed time goes on
    // The recovered time comes as time assistance, which has the new NVRAM manager ignore
    // its stored time (0x4); the reload's (0xFFFF0000, 1) then clears the write half only.
    const unsigned keep = c.valid ? 0x4 : 0;
    snprintf(line, sizeof line, "NVRAM SetDataToIgnore(0x%x[0x%x])", keep, keep);
    EXPECT_TRUE(LogHas(line));
    EXPECT_EQ(impl->PosEng()->NvMem().m_uIgnoreMask, keep);
    EXPECT_TRUE(TickUntilInBag({a, b, p}));
    EXPECT_EQ(g_done, 0);
    // The recovered time is the new machine's time assistance.
    const ZrReqSmInput& in = impl->PosEng()->ReqSm().GetInput();
    if (!c.valid) {
        EXPECT_EQ(in.timeUncMs, 0);
        EXPECT_EQ(in.time.week, 0);
        return;
    }
    EXPECT_EQ(in.time.week, c.wantWeek);
    EXPECT_EQ(in.time.towMs, c.wantTow);
    EXPECT_EQ(in.time.towAssistCount, 0);
    EXPECT_EQ(in.timeUncMs, 2000);
    snprintf(line, sizeof line, "Abnormal restart recover time [%u %u] + [0 %u] = [%u %u]", c.week, c.tow,
             c.stampBack, c.wantWeek, c.wantTow);
    EXPECT_TRUE(LogHas(line));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoverTime,
                         testing::Values(RecoverCase{"within_week", 1, 1500, 100000, 2500, 1500, 102500},
                                         RecoverCase{"across_week", 1, 1500, 604799000, 2500, 1501, 1500},
                                         RecoverCase{"to_week_end", 1, 1500, 604799000, 1000, 1501, 0},
                                         RecoverCase{"no_saved_time", 0, 0, 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<RecoverCase>& i) {
                             return std::string(i.param.name);
                         });

// Time held from GLONASS, then GPS subframes and measurement epochs whose decoded times
// stand off from it by the case's jump: the time manager finds its time bad from the
// epochs' decoded times, and the engine restarts with the time the sky gave.
struct SkyTimeCase {
    const char* name;
    s32 jumpMs;
    bool reset;
};

class SkyTime : public ReloadTest, public testing::WithParamInterface<SkyTimeCase> {
  protected:
    // One epoch at chip ms L of SVs 5 and 9, each decoded to the receive time tow (ms).
    void Epoch(u32 L, u32 towMs) {
        ZrMeas m;
        m.m_ulTimeLms = L;
        for (int i = 0; i < ZRME_MEAS_SLOTS; ++i) m.m_pSigMeas[i].Reset(ZRME_EMPTY_SV);
        const u16 svs[] = {5, 9};
        for (int i = 0; i < 2; ++i) {
            ZrMeSigMeas& s = m.m_pSigMeas[i];
            s.Reset(svs[i]);
            s.m_otFlags.Insert(1);
            s.m_otFlags.Insert(5);
            s.m_fSs = -130;
            s.m_dRstBiasSec = (towMs - 77) / 1000.0;  // transmit time: 77 ms of transit
        }
        impl->PosEng()->SetSIGMeasuement(m);
    }
    // Subframe id of SV sv in the frame around the time of week towMs, with its TLM
    // preamble, its hand-over word and, in subframe 1, the week.
    void Subframe(u16 sv, u8 id, u16 week, u32 towMs) {
        ZrMeGpsSubframe sf;
        sf.m_usSvId = sv;
        sf.m_ucSubframeId = id;
        sf.m_ulTowSec = towMs / 30000 * 30 + 6u * id;
        sf.m_aulWords[0] = 0x8Bu << 22;
        sf.m_aulWords[1] = (sf.m_ulTowSec / 6) << 13 | (u32)id << 8;
        if (id == 1) sf.m_aulWords[2] = (u32)((week - 1024) & 0x3FF) << 20;
        impl->PosEng()->SetSubFrameMeas(sf);
    }
    // Time held from GLONASS at chip ms L0, then the sky's epochs and subframes, jumpMs off
    // from it. Gives the time of week that the second decode confirmed.
    u32 FeedSky(s32 jumpMs) {
        ZrPeTimeManager& tm = impl->PosEng()->TimeMgr();
        EXPECT_FALSE(tm.HasTime());
        L0 = 200000;
        tm.SetCurrentAsicLms(L0);
        tm.SetUtcOffsetMs(18000);
        tm.InitializeWithGlnsTime(L0, 12 * 3600000u, 100, 2012, 1000000, 0, nullptr);
        EXPECT_TRUE(tm.HasTime());
        tm.LmsToGps(L0, &g);
        EXPECT_GT(g.week, 1024);
        // The sky's time at chip ms L.
        auto sky = [&](u32 L) { return g.msOfWeek + (L - L0) + (u32)jumpMs; };
        // A subframe 1 gives the week, and its own decoded time is checked against the
        // time held; the next one confirms the sky's time; then another satellite's.
        u32 L = L0 + 1000;
        Epoch(L, sky(L));
        Subframe(5, 1, g.week, sky(L));
        L += 6000;
        Epoch(L, sky(L));
        Subframe(5, 1, g.week, sky(L));
        Subframe(9, 2, g.week, sky(L));
        return sky(L);
    }
    u32 L0 = 0;
    ZrPeGpsTime g;
};

TEST_P(SkyTime, DecodedTimesDecideTheRestart) {
    const SkyTimeCase& c = GetParam();
    ZrRequest* a = Single(30);
    ASSERT_TRUE(engine->StartRequest(a));
    host.now += 4000;
    engine->Tick();
    impl->Settings()->psf |= ZR_PSF_RECOVER_JOBS;
    const u32 savedTow = FeedSky(c.jumpMs);
    ZrPeTimeManager& tm = impl->PosEng()->TimeMgr();
    EXPECT_EQ(tm.m_bNeedReset != 0, c.reset);
    host.now += 500;
    engine->Tick();
    ASSERT_TRUE(impl->IsLoaded());
    if (!c.reset) {
        EXPECT_FALSE(LogHas("ReloadComponents()"));
        EXPECT_EQ(host.starts, 1);
        EXPECT_TRUE(host.stops.empty());
        EXPECT_TRUE(InBag(a));
        return;
    }
    EXPECT_TRUE(LogHas("ReloadComponents() [PSF DerateTime 0 Restart 1] Reset 1  NeedRestart 0  Abort 0"));
    EXPECT_TRUE(LogHas("Abnormal ZrEngine restart. Time is bad. Restarting 0x1.0 1"));
    EXPECT_EQ(host.starts, 2);
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(g_done, 0);
    char line[128];
    snprintf(line, sizeof line, "Abnormal restart recover time [%u %u] + [0 500] = [%u %u]", g.week, savedTow,
             g.week, savedTow + 500);
    EXPECT_TRUE(LogHas(line)) << line;
    // The new components start without the bad time and take the sky's as assistance.
    EXPECT_EQ(impl->PosEng()->TimeMgr().m_bNeedReset, 0);
    const ZrReqSmInput& in = impl->PosEng()->ReqSm().GetInput();
    EXPECT_EQ(in.time.week, g.week);
    EXPECT_EQ(in.time.towMs, savedTow + 500);
    EXPECT_EQ(in.timeUncMs, 2000);
    EXPECT_TRUE(TickUntilInBag({a}));
}

// Without the recover flag a bad time found from the sky ends the engine: the next epoch
// records the bad initial time and the machine stands by.
TEST_F(SkyTime, BadTimeFromTheSkyWithoutRecoveryStopsTheEngine) {
    ZrRequest* a = Single(30);
    ASSERT_TRUE(engine->StartRequest(a));
    host.now += 4000;
    engine->Tick();
    FeedSky(3600000);
    ASSERT_EQ(impl->PosEng()->TimeMgr().m_bNeedReset, 1);
    for (int i = 0; i < 50 && host.stops.empty(); ++i) {
        host.now += 1000;
        engine->Tick();
    }
    // The standby asks for the restart, which the bad time turns into a stop.
    EXPECT_TRUE(LogHas("ReloadComponents() [PSF DerateTime 0 Restart 0] Reset 1  NeedRestart 1  Abort 0"));
    ASSERT_EQ(host.stops.size(), 1u);
    EXPECT_EQ(host.stops[0], (u32)ZR_STOP_BAD_TIME);
    EXPECT_TRUE(LogHas("Abnormal ZrEngine stop. Initial time estimate was bad"));
    EXPECT_EQ(host.starts, 1);
    EXPECT_FALSE(impl->IsLoaded());
    EXPECT_EQ(g_done, 1);  // the request is released, not lost
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkyTime,
    testing::Values(SkyTimeCase{"sky_agrees", 0, false}, SkyTimeCase{"within_100_s", 100000, false},
                    SkyTimeCase{"an_hour_off", 3600000, true}, SkyTimeCase{"an_hour_behind", -3600000, true}),
    [](const testing::TestParamInfo<SkyTimeCase>& i) { return std::string(i.param.name); });
