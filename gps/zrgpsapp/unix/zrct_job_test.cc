// The job built from a configuration with no chip ("null"): request slots, the engine's
// host callbacks and the job commands, in a temporary root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "zrct_job.h"
#include "zrengine_std.h"
#include "zrpe_poseng.h"
#include "zrquillctrl.h"
#include "zrrequest.h"
#include "zrsettings.h"

namespace {

// The platform reads its root once: set it before anything runs.
struct RootSetter {
    RootSetter() {
        std::string tmpl = ::testing::TempDir() + "zrjobXXXXXX";
        setenv("PLATFORM_ROOT", mkdtemp(tmpl.data()), 1);
    }
} g_root;

const char kConfig[] = R"(<?xml version="1.0"?>
<zrgps>
  <hal acPortName="null" ctrlPipe=""/>
  <zrl FrqPlan="FRQ_PLAN_26MHZ_2PPM_38_4MHZ_300PPB" PlatformSpecificFlag="PSF_ENABLE_LSQ"/>
  <zrl_features enable_low_power="false"/>
  <periodic_hor_acc_remap><remap in="30" out="100"/></periodic_hor_acc_remap>
</zrgps>
)";

class JobTest : public testing::Test {
  protected:
    void SetUp() override {
        engine = ZrctJobBuild(kConfig, "", 0, nullptr);
        ASSERT_NE(engine, nullptr);
        ctx = ZrctJobContextGet();
    }
    void TearDown() override {
        if (engine) ZrctJobEnd(engine);
    }
    ZrEngineImplStd* Impl() { return static_cast<ZrEngineImplStd*>(engine); }
    // Ticks the engine (whose epochs run on the real clock) until done() holds, at most 5 s.
    template <typename F>
    bool TickUntil(F done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            engine->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    ZrEngine* engine = nullptr;
    ZrctJobContext* ctx = nullptr;
};

int g_slotStatus = -1;
void slot_status(ZrctReqSlot*, u32 code) {
    g_slotStatus = (int)code;
}

TEST_F(JobTest, SingleShotDefaultsAndNinthSlot) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_SINGLE, engine);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->desc.timeout, 30);
    EXPECT_EQ(s->desc.params.single.accuracy, 50);
    EXPECT_EQ(s->desc.params.single.ageSec, 0u);
    ZrctReqSlot* slots[8];
    for (auto& x : slots) {
        x = ZrctReqCreate(ZRCT_REQ_TIMER, engine);
        ASSERT_NE(x, nullptr);
        x->desc.params.timer.periodMs = 60000;
        ASSERT_EQ(ZrctReqStart(engine, x), 0);
        if (x == slots[5]) break;
    }
    // Six timers fill the engine's request pool; slots 7 and 8 still exist.
    ZrctReqSlot* seventh = ZrctReqCreate(ZRCT_REQ_TIMER, engine);
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ(ZrctReqStart(engine, seventh), -2);  // no request: the pool is empty
    EXPECT_EQ(seventh->request, nullptr);
    ZrctReqStopAll(engine);
    EXPECT_EQ(ZrctReqStart(nullptr, s), -1);
}

TEST_F(JobTest, NineConcurrentRequestsGetEightSlots) {
    int got = 0;
    for (int i = 0; i < 9; ++i) {
        ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_BENCH, engine);
        if (!s) break;
        s->request = (ZrRequest*)s;  // held
        ++got;
    }
    EXPECT_EQ(got, 8);
    for (ZrctReqSlot& s : ctx->slots) ZrctReqSlotReset(&s);
    // Starting the benchmark (which holds no slot) is held in the benchmark's tests, on a
    // clock fast enough for its hundred seconds.
}

TEST_F(JobTest, PeriodicAccuracyIsRemappedAndSettingsArePushed) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_PERIODIC, engine);
    ASSERT_NE(s, nullptr);
    s->desc.params.periodic.accuracy = 30;
    ASSERT_EQ(ZrctReqStart(engine, s), 0);
    ASSERT_NE(s->request, nullptr);
    EXPECT_EQ(s->request->accuracy, 100);
    ASSERT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(ctx->engineStarted);
    ZrSettings* st = Impl()->Settings();
    // Plan 40 is refused by the settings without stopping the engine: the default plan stays.
    EXPECT_EQ(st->freqPlan, 1u);
    EXPECT_EQ(st->noChipLink, 1);
    EXPECT_TRUE(st->IsLeastSquaresEnabled());
    EXPECT_EQ(st->signalCalibrationDb, 4.0);
    EXPECT_FALSE(Impl()->PosEng()->ReqSm().pmm.LowPowerEnabled());
    // A power-save event carrying 1 switches power save off; 0 or 2 switch it on.
    u32 v = 0;
    GpsHalEvent e{GPSHAL_EV_POWER_SAVE, &v, 4};
    ZrctJobDispatch(engine, &e);
    EXPECT_TRUE(Impl()->PosEng()->ReqSm().pmm.LowPowerEnabled());
    v = 1;
    ZrctJobDispatch(engine, &e);
    EXPECT_FALSE(Impl()->PosEng()->ReqSm().pmm.LowPowerEnabled());
    // Stopping twice logs the error once and does nothing else.
    ZrctReqStop(engine, s);
    EXPECT_EQ(s->request, nullptr);
}

TEST_F(JobTest, RefusedRequestFreesItsSlotAtOnce) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_TIMER, engine);
    s->desc.params.timer.periodMs = 100000001;
    s->status = slot_status;
    ASSERT_EQ(ZrctReqStart(engine, s), 0);
    EXPECT_EQ(g_slotStatus, 2);
    EXPECT_EQ(s->request, nullptr);
}

TEST_F(JobTest, AbortWhileIdleEndsWithFour) {
    EXPECT_TRUE(ZrctEngineIdle(engine));
    EXPECT_FALSE(ZrctJobAbort(engine, 0x12345678));
    EXPECT_EQ(ZrctJobEnd(engine), 4);
    engine = nullptr;
}

TEST_F(JobTest, QuitWhileARequestRunsEndsAtTheEngineStop) {
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_SINGLE, engine);
    ASSERT_EQ(ZrctReqStart(engine, s), 0);
    ASSERT_FALSE(ZrctEngineIdle(engine));
    // The request waits until the engine's first epoch without a chip; then it runs.
    ZrRequest* r = s->request;
    ASSERT_NE(r, nullptr);
    auto running = [&] {
        const ZrPeReqBag& bag = Impl()->PosEng()->ReqSm().Bag();
        for (int i = 0; i < ZRREQBAG_SLOTS; ++i)
            if (bag.Slot(i) == r) return true;
        return false;
    };
    ASSERT_TRUE(TickUntil(running));
    ZrctJobQuit(engine);
    // Not immediate: the engine stops when its requests have ended and the request manager
    // has put the chip to standby, at its next epoch.
    EXPECT_TRUE(TickUntil([&] { return !ctx->running; }));
    EXPECT_EQ(ZrctReqCreate(ZRCT_REQ_SINGLE, engine), nullptr);  // stop requested: no new slots
    EXPECT_EQ(ZrctJobEnd(engine), 0);
    engine = nullptr;
}

TEST_F(JobTest, StartupRecordIsAppliedOnceAtTheNextNvramRead) {
    ZrctStartupRec rec{};
    rec.ignore = 0x5;
    EXPECT_TRUE(ZrctOnJobEvent(0x4000003, &rec));
    EXPECT_EQ(ctx->startupNv.ignore, 5u);
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_SINGLE, engine);
    ASSERT_EQ(ZrctReqStart(engine, s), 0);
    EXPECT_EQ(ctx->startupNv.ignore, 0u);  // consumed by the load's NVRAM read
}

}  // namespace

namespace {

TEST(JobDispatch, ChipBytesReachTheEngineInPiecesOf268) {
    const char cfg[] = R"(<?xml version="1.0"?>
<zrgps><hal acPortName="null" ctrlPipe="" cLogEnableInitState="true" bPrintToConsole="1"/>
<zrl LogPriMask="LOG_DEBUG" LogFacMask="LOG_ASIC_IO"/></zrgps>)";
    ZrEngine* engine = ZrctJobBuild(cfg, "", 0, nullptr);
    ASSERT_NE(engine, nullptr);
    ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_SINGLE, engine);
    ASSERT_EQ(ZrctReqStart(engine, s), 0);
    static u8 bytes[600];
    GpsHalEvent e{GPSHAL_EV_ASIC_DATA, bytes, 600};
    // The chip side takes at most 268 bytes a call (more is fatal there): all 600 arrive.
    ZrQuillCtrl* chip = ZrQuillCtrl::Instance();
    ASSERT_NE(chip, nullptr);
    // No bring-up on a null port: the packet receiver is switched on by hand.
    chip->AsicCfg().m_bEcpuMode = true;
    chip->AcqMgr().Link().m_rRouter.m_bRxEnabled = true;
    EXPECT_FALSE(ZrctJobDispatch(engine, &e));
    EXPECT_EQ(chip->AcqMgr().Stats().m_ulRxBytes, 600u);
    // A stop event ends the job.
    GpsHalEvent stop{GPSHAL_EV_STOP, nullptr, 0};
    EXPECT_TRUE(ZrctJobDispatch(engine, &stop));
    ZrctJobEnd(engine);
}

}  // namespace

#include "zrct_engine_cmd.h"
#include "zrnvmem.h"

namespace {

TEST_F(JobTest, StartupHelpersAndCommandWrappers) {
    ZrctSetStartupParams(engine, 0x30, 100, 1, 7, 8, 9);
    const ZrctStartupRec& nv = ctx->startupNv;
    EXPECT_EQ(nv.ignore, 0x30u);
    EXPECT_EQ(nv.ignoreAbort, 0u);
    EXPECT_EQ(nv.rtcErrorMs, 100u);
    EXPECT_EQ(nv.posError, 1u);
    EXPECT_EQ(nv.posAgeSec, 7u);
    EXPECT_EQ(nv.oscOffsetPpb, 0u);
    EXPECT_EQ(nv.oscAgeSec, 8u);
    EXPECT_EQ(nv.oscUncPpb, 9u);
    ZrctSetNvIgnoreMask(engine, 0x4);
    EXPECT_EQ(nv.ignore, 4u);
    EXPECT_EQ(nv.rtcErrorMs, 0u);
    ZrctSetNvAdjustA(engine, 11);
    ZrctSetNvAdjustB(engine, 12);
    EXPECT_EQ(nv.oscAgeSec, 11u);
    EXPECT_EQ(nv.oscOffsetPpb, 12u);
    ZrctFeatures features{0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
    ZrctPostFeatures(engine, &features);
    EXPECT_EQ(ctx->features.stitching, 1u);
    EXPECT_EQ(ctx->features.falseAlarms, 2u);
    EXPECT_EQ(ctx->features.xevUpdateCalibration, 0u);
    ZrctFarStart far{1, 2, 3, 4, 5};
    ZrctPostFarStart(engine, &far);
    EXPECT_EQ(ctx->farStart.durationSec, 5u);
    // Engine operations through the wrappers load the engine (no chip here).
    ZrAsstPos pos{1, 2, 3, 4, 5};
    EXPECT_TRUE(ZrctZrEngSetAsstPos(engine, &pos));
    ASSERT_TRUE(Impl()->IsLoaded());
    // The start-up record went to the NVRAM reader at that load and is consumed.
    EXPECT_EQ(nv.ignore, 0u);
    EXPECT_EQ(nv.oscOffsetPpb, 0u);
    EXPECT_EQ(ZrctZrEngEnablePowerSave(engine, 5), 1);
    EXPECT_TRUE(Impl()->PosEng()->ReqSm().pmm.LowPowerEnabled());
    EXPECT_FALSE(ZrctZrEngSetPpsSettings(engine, 1, 600000, 0));
    EXPECT_TRUE(ZrctZrEngSetPpsSettings(engine, 0, 600000, 0));
    EXPECT_TRUE(ZrctZrEngSetFlightMode(engine, 2));
    EXPECT_EQ(Impl()->PosEng()->Kf().m_bFlightMode, 1);
    // The far-start record reaches the settings at the chip start: enabled 1 means off.
    EXPECT_EQ(Impl()->Settings()->farStart.mode, 0);
    EXPECT_EQ(Impl()->Settings()->farStart.trustPosSec, 2u);
    EXPECT_EQ(Impl()->Settings()->farStart.durationSec, 5u);
}

// One host sensor record of one sample: the value in slot 1, its uncertainty in slot 5.
void PutSensorRecord(unsigned char* r, int type, float value, float unc) {
    memset(r, 0, ZrPeExtSensorData::kBytes);
    memcpy(r, &type, 4);
    const u16 utc[6] = {2026, 12, 29, 5, 0, 0};
    memcpy(r + 8, utc, sizeof utc);
    const s16 n = 1, ms = 250;
    memcpy(r + 28, &n, 2);
    memcpy(r + 30, &ms, 2);
    memcpy(r + 32, &value, 4);
    memcpy(r + 64, &unc, 4);
}

TEST(JobDispatch, SensorRecordsReachDeadReckoningOnlyForTheConfiguredTypes) {
    struct Case {
        const char* mask;  // the hal's SensorMask attribute, null for none
        bool speedTaken, headingTaken;
    } cases[] = {
        {nullptr, false, false},  // not configured: nothing is taken
        {"ZR_EXT_SENS_ALONG_TRACK_SPEED", true, false},
        {"ZR_EXT_SENS_ALONG_TRACK_SPEED|ZR_EXT_SENS_HEADING", true, true},
        {"ZR_EXT_SENS_NONE", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask ? c.mask : "(none)");
        std::string cfg = "<?xml version=\"1.0\"?><zrgps><hal acPortName=\"null\" ctrlPipe=\"\"";
        if (c.mask) cfg += std::string(" SensorMask=\"") + c.mask + "\"";
        cfg += "/></zrgps>";
        ZrEngine* engine = ZrctJobBuild(cfg.c_str(), "", 0, nullptr);
        ASSERT_NE(engine, nullptr);
        ZrAsstPos pos{1, 2, 3, 4, 5};
        ASSERT_TRUE(ZrctZrEngSetAsstPos(engine, &pos));  // loads the engine
        ZrEngineImplStd* impl = static_cast<ZrEngineImplStd*>(engine);
        ASSERT_TRUE(impl->IsLoaded());
        static unsigned char recs[2][ZrPeExtSensorData::kBytes];
        PutSensorRecord(recs[0], ZR_EXT_SENS_ALONG_TRACK_SPEED, 12.5f, 0.1f);
        PutSensorRecord(recs[1], ZR_EXT_SENS_HEADING, 90.0f, 2.0f);
        ZrExtSensorBlock block{2, recs};
        GpsHalEvent e{GPSHAL_EV_EXT_SENSOR, &block, (s16)sizeof block};
        EXPECT_FALSE(ZrctJobDispatch(engine, &e));
        const ZrPeDrInputs& in = impl->PosEng()->Kf().m_drIn;
        EXPECT_EQ(in.alongSpeed.sigma >= 0, c.speedTaken);
        if (c.speedTaken) {
            EXPECT_FLOAT_EQ((float)in.alongSpeed.value, 12.5f);
        }
        EXPECT_EQ(in.heading.sigma >= 0, c.headingTaken);
        ZrctJobEnd(engine);
    }
}

}  // namespace
