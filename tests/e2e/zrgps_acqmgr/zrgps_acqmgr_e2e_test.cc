// The acquisition manager with its bring-up, sync-in machine and power-mode manager against
// a personality of the GPS chip simulator over TCP, on the scaled clock that both share:
// standby and a second bring-up, the power-save states with their heartbeat changes, a
// sync-in pulse, CNTIN, PPS and reference-time captures; and with the simulated sky behind
// the channels, a hot start aided from the sky's truth, a clock jump of a millisecond, and
// power save entered and left on the signals the engine tracks, with the position engine's
// power-mode manager following the power states the sets carry.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrgps_chip_link.h"
#include "zrme_acqmgr.h"
#include "zrme_msmtsource.h"
#include "zrme_pe_recorder.h"
#include "zrme_signal_name.h"
#include "zrpe_pmm.h"
#include "zrutl_test_sink.h"

using namespace std::chrono_literals;

namespace {

// Bring-up and power-state tests run fast; a scenario of ten busy channels runs slower, so
// that the engine and the simulator keep up with the chip's time under sanitizers and load.
const double kScale = 10;
const double kScenarioScale = 2;

using SocketTransport = ChipSocket<ZrMeAsicTransport>;

class AcqMgrSim : public ::testing::Test {
  protected:
    AcqMgrSim() : log(&sink), group(1000) { pe.transport = nullptr; }
    ~AcqMgrSim() override {
        // A failed run keeps its root: leave the engine's log beside the chip's record.
        if (HasFailure()) root.write_file("/engine.log", sink.All());
        Stop();
        if (aid) ZrMeasAidFilter::Destroy(nullptr);
        if (link.fd >= 0) close(link.fd);
    }

    void StartSim(const std::string& personality, const std::vector<std::string>& chip = {},
                  const std::string& sky = "") {
        std::vector<std::string> argv = {SIM_BIN,
                                         "--tcp-listen",
                                         "127.0.0.1:0",
                                         "--record",
                                         root.file("/chip.rec"),
                                         "--ready-file",
                                         root.file("/chip.ready"),
                                         "--ctl",
                                         root.file("/chip.ctl"),
                                         "--personality",
                                         personality};
        for (auto& c : chip) argv.insert(argv.end(), {"--chip", c});
        if (!sky.empty()) argv.insert(argv.end(), {"--sky", sky});
        link.fd = StartChipSim(root, argv, sink.scale, &sim);
        ASSERT_GE(link.fd, 0);
    }

    // A fresh manager on the same link, brought up.
    void Start(u32 type) {
        cfg.SetRefClock(26000000);
        cfg.SetChipType(type, false);
        if (!aid) aid = ZrMeasAidFilter::Create(&rec, false, 0, 0);
        rec.transport = nullptr;
        mgr = new (storage) ZrMeAcqMgr(119, 48, &wire, cfg, pump, group, aid, 1000, 0);
        mgr->Post(ME2AS_START_ASIC);
    }
    void Stop() {
        if (mgr) mgr->~ZrMeAcqMgr();
        mgr = nullptr;
    }

    // One turn: the clock, chip bytes in (at most 268 at a time), the event pump.
    void Turn() {
        zrutl_log->UpdateClock();
        pollfd p{link.fd, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            u8 buf[1024];
            ssize_t n = read(link.fd, buf, sizeof buf);
            // the bytes are handled at the time they came, as the engine does: the clock read
            // before the poll may lag by the wait, and timers armed on them would start early
            zrutl_log->UpdateClock();
            for (ssize_t at = 0; at < n && mgr; at += 268)
                mgr->OnAsicData(buf + at, (u32)std::min<ssize_t>(268, n - at));
        }
        zrutl_log->UpdateClock();
        pump.Run();
    }
    bool RunUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Turn();
            if (cond()) return true;
        }
        return false;
    }
    bool Up() {
        return RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s);
    }
    // The engine's log lines holding any of the texts.
    std::string Lines(const std::vector<std::string>& texts) {
        std::string out;
        for (auto& l : sink.lines)
            for (auto& t : texts)
                if (l.find(t) != std::string::npos) {
                    out += l;
                    break;
                }
        return out;
    }
    std::string Record() { return root.exists("/chip.rec") ? root.read_file("/chip.rec") : ""; }
    size_t RecordCount(const std::string& text) {
        std::string r = Record();
        size_t n = 0;
        for (size_t at = r.find(text); at != std::string::npos; at = r.find(text, at + 1)) ++n;
        return n;
    }
    // The value of NAME= on the last record line holding text.
    double RecordValue(const std::string& text, const std::string& name) {
        std::string r = Record();
        size_t at = r.rfind(text);
        if (at == std::string::npos) return NAN;
        size_t v = r.find(" " + name + "=", at);
        return v == std::string::npos ? NAN : std::stod(r.substr(v + name.size() + 2));
    }
    void Ctl(const std::string& command) {
        std::vector<std::string> argv = {SIM_BIN, "ctl", root.file("/chip.ctl")};
        std::istringstream in(command);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        EXPECT_EQ(e2e::run(root, argv, &out), 0) << out;
    }

    // The measurement sets as the position engine gets them: per set its time and, per
    // satellite, whether it has code, carrier and bit lock.
    struct SetLog : ZrMePeRecorder {
        struct Sv {
            u16 sv;
            bool code, carrier, bit;
        };
        struct Set {
            u32 atMs;  // the engine's clock when the set came
            std::vector<Sv> svs;
            u8 power;  // the power state in its header
        };
        void SetSIGMeasuement(const ZrMeas& m) override {
            ZrMePeRecorder::SetSIGMeasuement(m);
            Set s{sink ? sink->GetTimeMs() : 0, {}, m.m_otHeader.m_ucPowerState};
            if (pmm) pmm->NewMeas(m.m_otHeader.m_ucPowerState);
            for (u32 i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
                const ZrUtlSet96& f = m.m_pSigMeas[i].m_otFlags;
                s.svs.push_back({m.m_pSigMeas[i].m_usSvId, f.IsMember(ZRME_SIG_CL), f.IsMember(ZRME_SIG_ADR),
                                 f.IsMember(ZRME_SIG_BL)});
            }
            all.push_back(s);
        }
        std::vector<Set> all;
        ScaledSink* sink = nullptr;
        ZrPePmm* pmm = nullptr;  // the position engine's power-mode manager, fed as the engine feeds it
    };

    // A hot start from the sky's truth, as the position engine would give it: the first ten
    // satellites up, their aid sets (code time and Doppler) and the clock's bias and drift
    // at the chip millisecond of the last heartbeat, then the signal aid list.
    struct Hot {
        gpssky::Options o;
        std::unique_ptr<gpssky::Sky> sky;
        std::vector<int> visible;
        u32 aidedAt = 0;  // the engine's clock when the aiding went in
    };
    // With rate the aid sets also carry each satellite's Doppler rate, as a position engine
    // has it from the ephemeris, so that the aid stays good for minutes.
    void HotStart(const std::string& words, Hot& h, const std::string& chip = "bits=random",
                  bool rate = false) {
        std::string err;
        std::istringstream in(words);
        for (std::string w; in >> w;) ASSERT_TRUE(gpssky::apply_option(w, &h.o, &err)) << err;
        h.sky.reset(new gpssky::Sky(h.o));
        const gpssky::Sky& sky = *h.sky;
        for (int sv = 1; sv <= 31 && h.visible.size() < 10; ++sv)
            if (sky.eph(sv) && sky.observe(sv, 1.0 + sky.clk_bias(0)).visible) h.visible.push_back(sv);
        ASSERT_EQ(h.visible.size(), 10u) << "the sky has fewer than ten satellites up";
        StartSim("t3vb", {}, words + " " + chip + " truth=" + root.file("/truth.txt"));
        Start(7);
        ASSERT_TRUE(Up()) << sink.All();

        const u32 lms = (u32)(mgr->Stats().m_dLastHbSec * 1000.0);
        const double bias0 = sky.clk_bias(0);
        ZrSatAidSet set;
        set.m_ulLms = lms;
        double gpsAtLms = 0, drift = 0;
        for (size_t i = 0; i < h.visible.size(); ++i) {
            const gpssky::Obs ob = sky.observe(h.visible[i], lms / 1000.0 + bias0);
            ASSERT_TRUE(ob.visible) << "SV " << h.visible[i] << " at chip ms " << lms << " el " << ob.el;
            drift = sky.clk_drift(ob.t_true - h.o.tow0);
            gpsAtLms = ob.t_true;
            ZrSatAidEntry& e = set.m_pEntries[i];
            e.Reset();
            e.m_usSvId = (u16)h.visible[i];
            e.m_otFlags.Insert(1);
            e.m_otFlags.Insert(4);
            e.m_dRangeSec = ob.t_code - ob.t_true;  // code time less GPS time of reception
            e.m_dRangeUncSec = 1e-6;
            e.m_dDoppler = ob.doppler + drift;  // the satellite's part; the clock's is the drift
            e.m_dDopplerUnc = 5e-9;
            if (rate) {
                // The clock's part is the same a second later: the difference is the satellite's.
                e.m_otFlags.Insert(5);
                e.m_dAux = sky.observe(h.visible[i], lms / 1000.0 + bias0 + 1.0).doppler - ob.doppler;
            }
        }
        set.m_dGpsTimeSec = gpsAtLms;
        set.m_dGpsTimeUncSec = 2e-6;
        ZrMeClkModel clk;
        clk.m_otFlags.Insert(2);
        clk.m_otFlags.Insert(3);
        clk.m_ulLms = lms;
        clk.m_dOscOff = drift;
        clk.m_dOscUnc = 50e-9;
        clk.m_dGpsBiasSec = gpsAtLms - lms / 1000.0;
        clk.m_dGpsBiasUncSec = 2e-6;
        aid->SetClkModFromReset(clk);
        aid->SetSatAiding(set);
        sig.m_usNumSvs = (u16)h.visible.size();
        for (size_t i = 0; i < h.visible.size(); ++i) sig.m_aotEntries[i] = {(u16)h.visible[i], 0};
        mgr->SetSignalAiding(&sig);
        h.aidedAt = sink.GetTimeMs();
    }
    bool InTracking(int sv) {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
            if (!mgr->SoCont().IsUsed(i)) continue;
            ZrMeSrchObj* so = mgr->SoCont().GetSo(i, nullptr);
            if (so->m_ucSvId == sv && so->m_ulPhase == 3) return true;
        }
        return false;
    }
    // The satellites tracked now: handed to a tracking object, and code and carrier locked in
    // the latest measurement set.
    std::vector<int> TrackedNow() {
        std::vector<int> v;
        if (rec.all.empty()) return v;
        for (auto& s : rec.all.back().svs)
            if (s.code && s.carrier && InTracking(s.sv)) v.push_back(s.sv);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string LastSet() {
        std::string out;
        if (!rec.all.empty())
            for (auto& v : rec.all.back().svs)
                out += " " + std::to_string(v.sv) + (v.code ? "C" : "c") + (v.carrier ? "A" : "a") +
                       (v.bit ? "B" : "b") + (InTracking(v.sv) ? "T" : "t");
        return out;
    }
    // Runs until the engine's clock reads ms (scaled; the real limit follows the scale).
    void RunToMs(u32 ms) {
        const double left = ms > sink.GetTimeMs() ? (ms - sink.GetTimeMs()) / sink.scale : 0.0;
        RunUntil([&] { return sink.GetTimeMs() >= ms; },
                 std::chrono::milliseconds((long)(left * 3.0) + 2000));
    }

    struct Wire : ZrMePeRecorder {
        void SendToAsic(const u8* data, s16 length) override { socket->SendToAsic(data, length); }
        SocketTransport* socket;
    };

    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> sim;
    ScaledSink sink{kScale};
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeAsicCfg cfg;
    ZrMeGroupMgr group;
    SocketTransport link;
    SetLog rec;      // the aid filter's receiver of measurement sets
    ZrMeSigAid sig;  // the signal aid list: the manager keeps a pointer to it
    Wire wire;
    ZrMeasAidFilter* aid = nullptr;
    alignas(ZrMeAcqMgr) u8 storage[sizeof(ZrMeAcqMgr)];
    ZrMeAcqMgr* mgr = nullptr;
    ZrMePeRecorder& pe = wire;

    void SetUp() override {
        wire.socket = &link;
        rec.sink = &sink;
    }
};

TEST_F(AcqMgrSim, StandbyStopsTheChipAndASecondBringUpWakesIt) {
    StartSim("t3vb");
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    mgr->Post(ME2AM_STANDBY_ASIC);
    ASSERT_TRUE(RunUntil([&] { return wire.stopped == 1; }, 5s)) << sink.All();
    EXPECT_TRUE(mgr->IsIn(&ZrMeAcqMgr::Standby));
    EXPECT_NE(sink.All().find("ZrMeAcqMgr::ready() - Going to Standby\n"), std::string::npos);
    EXPECT_NE(sink.All().find("ZrMeAcqMgr::ready() - Shutting down\n"), std::string::npos);
    EXPECT_EQ(RecordCount("chip standby guard=0xa5c3d2e1"), 1u) << Record();
    // The chip is quiet: no heartbeat after the standby, and no breakdown either.
    const size_t beats = RecordCount("chip hb ms=");
    RunUntil([] { return false; }, 400ms);  // 4 s of chip time
    EXPECT_EQ(RecordCount("chip hb ms="), beats);
    EXPECT_EQ(wire.breakdowns, 0u);
    // Back: the engine's next start brings the chip up again from its reset.
    Stop();
    wire.epochs.clear();
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    EXPECT_EQ(RecordCount("chip wake"), 1u) << Record();
    EXPECT_GT(RecordCount("chip hb ms="), beats);
}

TEST_F(AcqMgrSim, PowerSaveChangesTheHeartbeatAndBack) {
    StartSim("t3va");
    Start(5);
    ASSERT_TRUE(Up()) << sink.All();
    // Period 1000: power save at once, the heartbeat stays.
    ZrHsmEvent on = {ME2AM_NEW_PWR_STATE, 1}, off = {ME2AM_NEW_PWR_STATE, 0};
    mgr->Router().PostToAcqMgr(on);
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::SteadyPowerSave); }, 2s));
    EXPECT_EQ(mgr->m_bPowerSave, 1);
    mgr->Router().PostToAcqMgr(off);
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower); }, 2s));
    EXPECT_EQ(RecordCount("chip heartbeat-cmd interval=2000"), 0u);
    // Period 2000: through the waiting state until the chip beats every 2 s.
    mgr->SetMeasPeriod(2000);
    mgr->Router().PostToAcqMgr(on);
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::WaitToStartPowerSave); }, 2s));
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::SteadyPowerSave); }, 5s)) << sink.All();
    // The record line is written when the chip reads the command: wait for it.
    EXPECT_TRUE(RunUntil([&] { return RecordCount("chip heartbeat-cmd interval=2000") == 1; }, 2s))
        << Record();
    EXPECT_EQ(mgr->HbIntervalMs(), 2000);
    // Beats two seconds apart now, and every one an epoch.
    const size_t before = wire.epochs.size();
    ASSERT_TRUE(RunUntil([&] { return wire.epochs.size() >= before + 6; }, 5s));
    std::vector<u32> hb;
    for (size_t i = before; i < wire.epochs.size(); ++i)
        if (hb.empty() || hb.back() != wire.epochs[i].m_ulHbLms) hb.push_back(wire.epochs[i].m_ulHbLms);
    ASSERT_GE(hb.size(), 2u);
    // Two seconds of chip time, give or take the simulator's timer running a little late.
    EXPECT_NEAR((double)(hb[hb.size() - 1] - hb[hb.size() - 2]), 2000.0, 3.0);
    EXPECT_TRUE(wire.epochs.back().m_bEpoch);
    // Back to full power: the heartbeat goes back to one a second first.
    mgr->Router().PostToAcqMgr(off);
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::WaitToStopPowerSave); }, 2s));
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower); }, 6s)) << sink.All();
    EXPECT_EQ(mgr->HbIntervalMs(), 1000);
    EXPECT_EQ(mgr->m_bPowerSave, 0);
    EXPECT_TRUE(RunUntil([&] { return RecordCount("chip heartbeat-cmd interval=1000") >= 2; }, 2s))
        << Record();
    EXPECT_EQ(wire.breakdowns, 0u);
}

TEST_F(AcqMgrSim, SyncInPulseIsArmedCapturedAndReported) {
    StartSim("t3vb");
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    mgr->Post(ME2AS_START_SYNCIN);
    ASSERT_TRUE(RunUntil([&] { return !wire.syncin.empty(); }, 2s)) << sink.All();
    EXPECT_EQ(wire.syncin, std::vector<u8>({0}));
    EXPECT_TRUE(mgr->SyncIn().IsIn(&ZrMeAcqMgrSyncIn::WaitPulse));
    EXPECT_EQ(RecordCount("chip syncin armed=1"), 1u) << Record();
    Ctl("pulse");
    ASSERT_TRUE(RunUntil([&] { return wire.syncin.size() == 2; }, 2s)) << sink.All();
    EXPECT_EQ(wire.syncin[1], 1);
    // The chip's own time of the pulse, less the capture's 2.5 ticks.
    const double pulseMs = RecordValue("chip capture kind=syncin", "ms");
    ASSERT_FALSE(std::isnan(pulseMs)) << Record();
    EXPECT_NEAR(wire.syncinMs, pulseMs, 1.0);
    EXPECT_TRUE(mgr->SyncIn().IsIn(&ZrMeAcqMgrSyncIn::WaitReq));
    // A cancel with nothing armed says so.
    mgr->Post(ME2AS_STOP_SYNCIN);
    ASSERT_TRUE(RunUntil([&] { return wire.syncin.size() == 3; }, 1s));
    EXPECT_EQ(wire.syncin[2], 5);
}

TEST_F(AcqMgrSim, SyncInArmRefusedByTheChip) {
    StartSim("t3vb", {"syncin-arm=fail"});
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    mgr->Post(ME2AS_START_SYNCIN);
    ASSERT_TRUE(RunUntil([&] { return !wire.syncin.empty(); }, 2s)) << sink.All();
    EXPECT_EQ(wire.syncin, std::vector<u8>({4}));
    EXPECT_TRUE(mgr->SyncIn().IsIn(&ZrMeAcqMgrSyncIn::WaitReq));
}

TEST_F(AcqMgrSim, CntinMeasuresTheOscillatorAgainstTheInput) {
    StartSim("t3vb", {"cntin-offset=26"});
    cfg.m_ulCntInHz = 26000000;
    cfg.m_usCntInWinMs = 100;
    cfg.m_usCntInPpb = 50;
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    mgr->Post(ME2AS_START_CNTIN);
    ASSERT_TRUE(RunUntil([&] { return !wire.cntin.empty(); }, 3s)) << sink.All();
    EXPECT_EQ(wire.cntin[0], 1);
    // The chip counted 26 more than the 2.6 million of a 100 ms window: 1e-5 fast.
    const double count = RecordValue("chip capture kind=cntin", "count");
    ASSERT_FALSE(std::isnan(count)) << Record();
    EXPECT_DOUBLE_EQ(wire.cntinRatio, count / 2600000.0 - 1.0);
    EXPECT_NEAR(wire.cntinRatio, 1e-5, 1e-12);
    // CNTIN switched on for the measurement and off again.
    EXPECT_FALSE(cfg.m_bCntIn);
    EXPECT_TRUE(RunUntil([&] { return RecordCount("chip config name=ZrMeEcpuFeaturesCtrl") >= 2; }, 2s))
        << Record();
}

TEST_F(AcqMgrSim, CntinWithoutAnAnswerTimesOut) {
    StartSim("t3va");
    cfg.m_ulCntInHz = 26000000;
    cfg.m_usCntInWinMs = 100;
    Start(5);
    ASSERT_TRUE(Up()) << sink.All();
    Ctl("on long cmd=ZrMeCmdMsg45");  // the chip swallows the count command
    mgr->Post(ME2AS_START_CNTIN);
    ASSERT_TRUE(RunUntil([&] { return !wire.cntin.empty(); }, 3s)) << sink.All();
    EXPECT_EQ(wire.cntin[0], 3);
    EXPECT_FALSE(cfg.m_bCntIn);
}

TEST_F(AcqMgrSim, PpsCapturesComeOncePerPeriod) {
    // The chip's counter runs at the sample clock that the frequency plan programs.
    cfg.SetRefClock(26000000);
    cfg.SetChipType(7, false);
    ASSERT_GT(cfg.m_dSampleHz, 1e6);
    StartSim("t3vb", {"clock-hz=" + std::to_string((long)llround(cfg.m_dSampleHz))});
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    const double now = wire.epochs.back().m_ulHbLms;
    mgr->SetPpsAiding(true, now, 0.0, 1000.0);
    ASSERT_TRUE(RunUntil([&] { return wire.pps.size() >= 3; }, 6s)) << sink.All() << Record();
    EXPECT_GE(RecordCount("chip capture kind=pps"), 3u);
    for (size_t i = 1; i < wire.pps.size(); ++i) EXPECT_NEAR(wire.pps[i] - wire.pps[i - 1], 1000.0, 0.5);
    // The daemon's capture time is the chip's: one of the captures the chip recorded (it may
    // have sent a newer one since).
    const std::string r = Record();
    double nearest = 1e9;
    for (size_t at = r.find("chip capture kind=pps ms="); at != std::string::npos;
         at = r.find("chip capture kind=pps ms=", at + 1))
        nearest = std::min(nearest, std::fabs(std::stod(r.substr(at + 25)) - wire.pps.back()));
    EXPECT_LT(nearest, 1.5) << r;
    EXPECT_NE(sink.All().find("Got PpsCapture @ "), std::string::npos);
    mgr->SetPpsAiding(false, 0, 0, 0);
    const size_t n = RecordCount("chip capture kind=pps");
    RunUntil([] { return false; }, 300ms);
    EXPECT_LE(RecordCount("chip capture kind=pps"), n + 1);
}

TEST_F(AcqMgrSim, ReferenceTimeIsCapturedTwice) {
    StartSim("t3vb");
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    mgr->Post(ME2AS_START_REFTIMECAPTURE);
    // A reply that a loaded machine delays past the engine's time-out is reported as (0, 0)
    // first and then taken as a new first capture: only the chip's captures are compared.
    std::vector<std::pair<double, double>> got;
    auto captured = [&] {
        got.clear();
        for (auto& c : wire.reftime)
            if (c.first != 0.0 || c.second != 0.0) got.push_back(c);
        return got.size() >= 2 && !Lines({"ZrMeAcqMgr::ready RTCoffsetPpu="}).empty();
    };
    ASSERT_TRUE(RunUntil(captured, 10s)) << sink.All();
    // The second capture at least the repeat time after the first; the chip's two clocks
    // agree, so both moved by the same time (the RTC counts in 1/32768 s).
    const double dHs = got[1].first - got[0].first;
    const double dRtc = got[1].second - got[0].second;
    EXPECT_GE(dHs, 100.0);
    EXPECT_NEAR(dHs, dRtc, 0.1);
    // The bring-up's one and these two; the simulator may record a capture after sending it.
    EXPECT_TRUE(RunUntil([&] { return RecordCount("chip capture kind=reftime") >= 3; }, 5s)) << Record();
}

// The chip's high-speed counter and its millisecond counter both start at power-on and run
// on one oscillator, so the time reference each heartbeat gives pairs a time with the count
// latched then: count x period lands on the time, whatever the chip's other clocks.
TEST_F(AcqMgrSim, TimeReferencePairsTheHeartbeatWithItsLatchedCount) {
    StartSim("t3vb", {}, "seed=5");
    Start(7);
    ASSERT_TRUE(Up()) << sink.All();
    for (int beat = 0; beat < 3; ++beat) {
        const double last = mgr->Stats().m_dLastHbSec;
        ASSERT_TRUE(RunUntil([&] { return mgr->Stats().m_dLastHbSec > last; }, 3s)) << sink.All();
        ZrMeAsicTimeRef ref;
        cfg.GetTimeRef(ref);
        // The reference is the instant of the latched count: the heartbeat's time less the
        // part of a count the latch leaves behind (the counter and the chip's milliseconds
        // start together, and a few seconds in it has not wrapped).
        const double hb = mgr->Stats().m_dLastHbSec, period = cfg.m_dHsClkPeriod;
        EXPECT_LE(ref.m_dTime, hb + 1e-12);
        EXPECT_GT(ref.m_dTime, hb - period - 1e-12);
        EXPECT_NEAR((double)ref.m_ulCounter * period, ref.m_dTime, 1e-9)
            << ref.m_ulCounter << " counts at " << ref.m_dTime << " s";
    }
}

}  // namespace

// Hot start: ten satellites of the simulated sky (its first ten up) aided from its truth.
// Every aided satellite gets an assisted search (or waits in the assisted queue for a
// channel), and the acquisition window each search asks for a few seconds later holds the
// truth the chip's channels will see then; every satellite is tracked within 10 s of the
// aiding, and within 15 s the measurement sets hold at least eight with code and carrier
// lock. (Bit lock needs a bit synchronisation, which the searches run only when the aiding
// leaves the bit timing open or bits are asked for; here it gives the timing.)
TEST_F(AcqMgrSim, HotStartTracksEveryAidedSatellite) {
    sink.scale = kScenarioScale;
    Hot h;
    // Random data bits: a bit synchronisation needs their transitions.
    HotStart("seed=5 level=-125,10", h);
    ASSERT_FALSE(HasFatalFailure());
    const gpssky::Sky& sky = *h.sky;
    const std::vector<int>& visible = h.visible;
    const u32 lms = (u32)(mgr->Stats().m_dLastHbSec * 1000.0);
    const double bias0 = sky.clk_bias(0);
    for (int sv : visible) {
        const gpssky::Obs ob = sky.observe(sv, lms / 1000.0 + bias0);
        EXPECT_LE(ob.level_dbm, -124.9) << sv;
        EXPECT_GE(ob.level_dbm, -135.1) << sv;
    }

    auto searched = [&] {
        std::vector<int> v;
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (mgr->m_otAsoSet.IsMember(i)) v.push_back(mgr->SoCont().GetSo(i, nullptr)->m_ucSvId);
        return v;
    };
    ASSERT_TRUE(RunUntil([&] { return searched().size() + (size_t)mgr->m_otAsstQueue.Count() == 10; }, 5s))
        << sink.All();
    std::vector<int> all = searched();
    EXPECT_GE(all.size(), 8u);
    for (s16 i = 0; i < mgr->m_otAsstQueue.Count(); ++i) all.push_back(mgr->m_otAsstQueue.At(i));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, visible);
    EXPECT_TRUE(mgr->m_otBsoSet.IsEmpty());
    EXPECT_EQ(mgr->m_otBlndQueue.Count(), 0);

    // The windows, 3 s on, against the truth then.
    const u32 later = lms + 3000;
    for (int sv : visible) {
        SCOPED_TRACE(sv);
        ZrMeAcqWindow w;
        ZrUtlSet96 none;
        ASSERT_TRUE(aid->GetMeCurrAcqWindow((u16)sv, w, (double)later, none));
        const gpssky::Obs ob = sky.observe(sv, later / 1000.0 + bias0);
        EXPECT_LE(fabs(w.m_dDoppler - ob.doppler), w.m_dDopplerUnc + 1e-9)
            << w.m_dDoppler * 1e9 << " ppb against " << ob.doppler * 1e9;
        EXPECT_LT(w.m_dDopplerUnc, 100e-9);
        ASSERT_LT(w.m_dCodeUncSec, 1e-4) << "no code window\n" << Lines({"MeWinMgrFIN", "INPUTrst", "<DCM"});
        // The window's code epoch, in chips of the millisecond, against the chip's code phase.
        double x = (later / 1000.0 - w.m_dTrigTimeSec) / (1 - w.m_dDoppler);
        double chips = fmod(x * 1.023e6, 1023.0);
        if (chips < 0) chips += 1023.0;
        double diff = fmod(chips - ob.code_chips + 1023.0 * 1.5, 1023.0) - 1023.0 * 0.5;
        EXPECT_LE(fabs(diff), w.m_dCodeUncSec * 1.023e6 + 1.0)
            << chips << " chips against " << ob.code_chips << " (unc " << w.m_dCodeUncSec * 1.023e6 << ")";
    }

    // Within 10 s of the aiding every aided satellite is tracked.
    std::vector<int> tracked;
    RunUntil(
        [&] {
            for (int sv : TrackedNow())
                if (std::find(tracked.begin(), tracked.end(), sv) == tracked.end()) tracked.push_back(sv);
            return tracked.size() == visible.size() || sink.GetTimeMs() > h.aidedAt + 10000;
        },
        20s);
    std::sort(tracked.begin(), tracked.end());
    EXPECT_EQ(tracked, visible) << Lines({"StartTrack", "FailFlags"});

    // Within 15 s of the aiding a set with at least eight code- and carrier-locked satellites.
    RunToMs(h.aidedAt + 15000);
    size_t best = 0;
    for (auto& s : rec.all) {
        if (s.atMs > h.aidedAt + 15000) break;
        size_t n = 0;
        for (auto& v : s.svs) n += v.code && v.carrier;
        best = std::max(best, n);
    }
    EXPECT_GE(best, 8u) << rec.all.size() << " sets; the last:" << LastSet();
}

// Power save: ten strong satellites tracked with the sky's navigation data, and the position
// engine wants power save: the power-mode manager counts them (code lock, satellite time
// from the decoded subframes, epoch, strength) and the engine enters power-managed
// tracking; when the signals fall 30 dB it leaves it.
TEST_F(AcqMgrSim, PowerSaveEntersWithGoodSignalsAndLeavesWhenTheyFall) {
    sink.scale = 4;
    const std::string words = "seed=5 level=-120,5";
    const u32 fallMs = 45000;
    // The navigation bits of the sky's own ephemerides.
    {
        gpssky::Options o;
        std::string err;
        std::istringstream in(words);
        for (std::string w; in >> w;) ASSERT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
        const gpssky::Sky sky(o);
        std::ostringstream scen;
        scen << "{\"time\": {\"week\": 1617, \"tow\": " << o.tow0
             << "}, \"duration\": 120, \"gps\": " << sky.navbits_gps_json() << "}";
        root.write_file("/nav.json", scen.str());
        std::string out;
        ASSERT_EQ(e2e::run(root,
                           {"/usr/bin/python3", NAVBITS_PY, root.file("/nav.json"), "--bits",
                            root.file("/nav.bits")},
                           &out),
                  0)
            << out;
    }
    // Without the exit hysteresis: with it no entry comes in the first 90 s.
    cfg.m_bPmmExitHyst = 0;
    Hot h;
    HotStart(words, h,
             "bits=" + root.file("/nav.bits") + " ramp=0," + std::to_string(fallMs / 1000) + "," +
                 std::to_string(fallMs / 1000 + 3) + ",0,-30");
    ASSERT_FALSE(HasFatalFailure());
    // The position engine's manager follows the power states the sets carry: low power forced,
    // so that it waits for the measurement engine from the first set on.
    ZrHsmEventPump pePump;
    ZrPePmm pePmm;
    pePmm.Attach(&pePump, nullptr, true);
    pePmm.EnableLowPower(1);
    rec.pmm = &pePmm;
    mgr->Router().PostToPmm({PE2ME_NEW_PWR_STATE, 1});
    ASSERT_TRUE(RunUntil([&] { return mgr->m_bPowerSave == 1 || sink.GetTimeMs() > fallMs; },
                         std::chrono::milliseconds((long)(fallMs * 3 / sink.scale))))
        << Lines({"PMM::me"}) << "the last set:" << LastSet();
    EXPECT_EQ(mgr->m_bPowerSave, 1) << Lines({"PMM::me"});
    EXPECT_LT(sink.GetTimeMs(), fallMs);
    // The tracks go over to power-managed tracking: the chip gets its block programs.
    auto discrete = [&] {
        size_t n = 0;
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (mgr->SoCont().IsUsed(i) && mgr->SoCont().GetSo(i, nullptr)->IsIn(&ZrMeSrchObj::DiscreteTrack))
                ++n;
        return n;
    };
    EXPECT_TRUE(RunUntil([&] { return discrete() >= 7 || sink.GetTimeMs() > fallMs; },
                         std::chrono::milliseconds((long)(fallMs * 3 / sink.scale))))
        << discrete() << " in power-managed tracking";
    // The record line is written when the chip reads the command: wait for it.
    EXPECT_TRUE(RunUntil([&] { return RecordCount("name=ZrMeCmdMsg20 ") > 0; }, 2s)) << Record();
    auto lastPower = [&] { return rec.all.empty() ? 0 : rec.all.back().power; };
    EXPECT_TRUE(RunUntil([&] { return lastPower() == 15 || sink.GetTimeMs() > fallMs; }, 10s))
        << "the sets' power state " << (int)lastPower();
    EXPECT_TRUE(pePmm.MeSavingPower());
    EXPECT_TRUE(pePmm.IsIn(&ZrPePmm::SteadyPowerSave)) << Lines({"PMM::pe"});
    RunToMs(fallMs);
    ASSERT_TRUE(RunUntil([&] { return mgr->m_bPowerSave == 0; },
                         std::chrono::milliseconds((long)(20000 * 3 / sink.scale))))
        << Lines({"PMM::me"});
    EXPECT_TRUE(mgr->IsIn(&ZrMeAcqMgr::FullPower) || mgr->IsIn(&ZrMeAcqMgr::WaitToStopPowerSave));
    // Back at full power the sets say so, and the position engine waits for the next saving.
    EXPECT_TRUE(RunUntil([&] { return lastPower() == 12; }, 10s))
        << "the sets' power state " << (int)lastPower();
    EXPECT_FALSE(pePmm.MeSavingPower());
    EXPECT_TRUE(pePmm.IsIn(&ZrPePmm::Wait4Me)) << Lines({"PMM::pe"});
    bool saved = false, steadyBefore = false;
    for (auto& set : rec.all) {
        EXPECT_TRUE(set.power >= 12 && set.power <= 15) << (int)set.power;
        if (set.power == 15) saved = true;
        if (set.power == 12 && !saved) steadyBefore = true;
    }
    EXPECT_TRUE(steadyBefore && saved);
    rec.pmm = nullptr;
    EXPECT_TRUE(
        RunUntil([&] { return discrete() == 0; }, std::chrono::milliseconds((long)(10000 * 3 / sink.scale))))
        << discrete() << " still in power-managed tracking";
}

// The receiver's clock jumps by 1 ms while ten satellites are tracked. A whole millisecond
// leaves every code phase where it was: the clock model does not re-centre its correlation
// windows, and no track is lost.
TEST_F(AcqMgrSim, ClockJumpOfOneMillisecondKeepsTheTracks) {
    sink.scale = kScenarioScale;
    const u32 jumpMs = 12000;
    Hot h;
    HotStart("seed=5 level=-125,10 clock_step=" + std::to_string(jumpMs / 1000) + ",0.001", h);
    ASSERT_FALSE(HasFatalFailure());
    RunToMs(jumpMs - 1500);
    const std::vector<int> before = TrackedNow();
    ASSERT_GE(before.size(), 8u) << LastSet();
    const size_t from = rec.all.size(), lines = sink.lines.size();
    RunToMs(jumpMs + 10000);
    // Every set since then holds them all, code and carrier locked.
    ASSERT_GT(rec.all.size(), from + 8);
    for (size_t i = from; i < rec.all.size(); ++i) {
        std::vector<int> now;
        for (auto& v : rec.all[i].svs)
            if (v.code && v.carrier) now.push_back(v.sv);
        std::sort(now.begin(), now.end());
        EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end()))
            << "the set at " << rec.all[i].atMs << " ms lacks one";
    }
    const std::vector<int> now = TrackedNow();
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end())) << LastSet();
    std::string after;
    for (size_t i = lines; i < sink.lines.size(); ++i) after += sink.lines[i];
    EXPECT_EQ(after.find("COR CTR ADJUST"), std::string::npos) << Lines({"<DCM><EVT:", "CorCtr adj"});
    // None of them started again.
    for (int sv : before)
        EXPECT_EQ(after.find("StartTrack (PRN " + std::to_string(sv) + " "), std::string::npos)
            << "SV " << sv << " was started again";
}

// The engine's clock when it logged `line` (its "#NNNNNN" stamp), 0 without one.
static u32 LineMs(const std::string& line) {
    const size_t h = line.find('#');
    return h == std::string::npos ? 0 : (u32)strtoul(line.c_str() + h + 1, nullptr, 10);
}

// The oscillator's drift steps up by half a ppm (some 790 Hz on every satellite at once).
// The step lies beyond what a frequency discriminator over 5-ms sums can see (100 Hz either
// way), so the tracks are lost, and their reacquisitions and the assisted searches that
// follow look around the old oscillator offset: the clock model learns the oscillator only
// from valid measured Doppler, and none comes at the new frequency. The lost tracks go on
// in least-squares reports steered by the aiding, whose Doppler is the old frequency: the
// clock model takes none of it, so its last oscillator value is the one the tracks gave as
// the step came. What widens the search is the clock model's uncertainty, growing by
// 0.5 ppb a second from that last good value: below 30 ppb the assisted manager stays in
// "wait4gpsLost" (hardware and Lacq searches of some tens of hertz); at the 50-ppb step it
// goes to "fc50" or "fcFRESH" (whichever the uncertainty reads then: the step is seen at the
// first epoch closed past it, 1-3 s late when the chip's heartbeats come late under load,
// and the class is read at the latest measurement's time, seconds earlier once no track is
// left, which adds to the uncertainty instead of taking from it; 51 ppb or more is
// "fcFRESH"), and from the 100-ppb step on to "fc300ft" (the time being known to the chip);
// the searches of "fc50" and "fc300ft" begin with "ScanBin2000", three bins 600 Hz apart,
// which reach the signals. That takes some 90 s or 190 s of the sky after the step,
// never 30 s; the scans then find the satellites within seconds, the tracks come back with
// code and carrier lock, the clock model takes the new offset from their Doppler and the
// manager narrows again. No blind search takes over: the satellites stay aided.
// The first the scans bring back give the model the new offset, and the searches of
// "wait4gpsLost" then find the rest at the right frequency.
// The clock model's drifted bias leaves the signals anywhere in their whole-code windows, so
// FastRacq and Hacq find many of them in whole-code searches and hand them to their tracks
// from the mode-1 report: a track that comes back shows the normal cells read as the
// signal's lateness, as the zoom cells are.
TEST_F(AcqMgrSim, DriftStepOfHalfAPpmTracksBackOnceTheClockUncertaintyWidensTheSearch) {
    // A long scenario on the other sky scenarios' clock: on a faster one a loaded machine's
    // late epochs moved the times below by seconds of the sky.
    sink.scale = kScenarioScale;
    const u32 stepMs = 12000;
    // The last good oscillator value comes as the step does, then 0.5 ppb a second to the
    // 100-ppb step at the latest (some 190 s, and the satellites back some 20 s later); the run
    // ends at most 7 minutes after the step, so that a loaded machine's late epochs still fit.
    const u32 widenByMs = stepMs + 420000, backWithinMs = 20000;
    const double step = 5e-7;
    Hot h;
    HotStart("seed=5 level=-125,10 drift_step=" + std::to_string(stepMs / 1000) + ",5e-7", h, "bits=random",
             true);
    ASSERT_FALSE(HasFatalFailure());
    RunToMs(stepMs - 1500);
    const std::vector<int> before = TrackedNow();
    ASSERT_GE(before.size(), 8u) << LastSet();
    ZrMeClkModel clk;
    aid->GetClockAid(clk, aid->GetLatestMeasTimeMs());
    const double oscBefore = clk.m_dOscOff;
    ASSERT_LT(clk.m_dOscUnc, 30e-9);
    ASSERT_TRUE(mgr->IsAsstIn(&ZrMeAcqMgrAsst::Wait4gpsLost));

    // The classes whose drill list begins with the wide scan, in the order of their ranges.
    struct Wide {
        ZrHsmState state;
        const char* name;
        double lowPpb;
    };
    const Wide wide[] = {
        {&ZrMeAcqMgrAsst::Fc50, "fc50", 30},        {&ZrMeAcqMgrAsst::Fc100, "fc100", 51},
        {&ZrMeAcqMgrAsst::Fc300ft, "fc300ft", 100}, {&ZrMeAcqMgrAsst::Fc300, "fc300", 116},
        {&ZrMeAcqMgrAsst::Fc500, "fc500", 451},     {&ZrMeAcqMgrAsst::Fc2000, "fc2000", 501}};
    const Wide* widened = nullptr;
    u32 widenAt = 0, narrowAt = 0, backAt = 0, earlyBackAt = 0;
    double uncAtWiden = 0, dopAtWiden = 0;
    std::vector<int> scanned;  // satellites searched with the wide scan since the widening
    // Where the time goes: when the step had lost every track, and the last oscillator value
    // the clock model took (the measurement filter's "SetClkModFromMkf:<ppb>,T" below 16 ppb,
    // the only source of one here), from which the uncertainty grows to the wider search, in
    // the sky's time; and whether the 50-ppb step chose "fcFRESH", which has no wide scan, so
    // that only the 100-ppb step widens it. Before the step the tracks give one every second.
    u32 lastOscAt = sink.GetTimeMs(), allLostAt = 0, freshAt = 0, entryAt = 0;
    double lastOscUnc = clk.m_dOscUnc, readUnc = 0, readDop = 0, entryUnc = 0, entryDop = 0;
    size_t seen = sink.lines.size();
    auto watch = [&] {
        for (; seen < sink.lines.size(); ++seen) {
            const std::string& l = sink.lines[seen];
            const size_t at = l.find("SetClkModFromMkf:");
            double ppb = 0;
            char osc = 0;
            if (at != std::string::npos &&
                sscanf(l.c_str() + at, "SetClkModFromMkf:%lf,%c", &ppb, &osc) == 2 && osc == 'T' && ppb < 16)
                lastOscAt = LineMs(l), lastOscUnc = ppb * 1e-9;
            // The reading each frequency class is chosen on: the clock model's oscillator
            // uncertainty and, while the first fix is awaited, the aided Doppler's share.
            double off = 0, unc = 0, dop = 0;
            const size_t r = l.find("<DbgAss><Tm=");
            const size_t d = l.find("<DopUnc(");
            if (r != std::string::npos && d != std::string::npos &&
                sscanf(l.c_str() + r, "<DbgAss><Tm=%*u> <OscOffPpb(%lf, %lf)>", &off, &unc) == 2 &&
                sscanf(l.c_str() + d, "<DopUnc(%lf)>", &dop) == 1)
                readUnc = unc, readDop = dop;
            for (const Wide& w : wide)
                if (!entryAt &&
                    l.find("<DbgAss><wait4gpsFreq::" + std::string(w.name) + "><ENTRY>") != std::string::npos)
                    entryAt = LineMs(l), entryUnc = readUnc, entryDop = readDop;
        }
        if (!freshAt && mgr->IsAsstIn(&ZrMeAcqMgrAsst::FcFresh)) freshAt = sink.GetTimeMs();
        if (!allLostAt && sink.GetTimeMs() > stepMs && TrackedNow().empty()) allLostAt = sink.GetTimeMs();
    };
    // A few reports for the step to show.
    RunUntil(
        [&] {
            watch();
            return sink.GetTimeMs() >= stepMs + 5000;
        },
        std::chrono::milliseconds((long)(10000 * 3.0 / sink.scale) + 5000));
    const size_t lines = sink.lines.size();
    RunUntil(
        [&] {
            if (!widened) watch();
            if (!widened) {
                for (const Wide& w : wide)
                    if (mgr->IsAsstIn(w.state)) {
                        widened = &w;
                        // When the engine entered the class, by its own log, and the reading
                        // it chose it on.
                        widenAt = entryAt ? entryAt : sink.GetTimeMs();
                        uncAtWiden = entryUnc * 1e-9, dopAtWiden = entryDop * 1e-9;
                    }
            }
            if (widened) {
                for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
                    if (!mgr->SoCont().IsUsed(i)) continue;
                    ZrMeSrchObj* so = mgr->SoCont().GetSo(i, nullptr);
                    if (so->IsIn(&ZrMeSrchObj::ScanBin2000) &&
                        std::find(scanned.begin(), scanned.end(), so->m_ucSvId) == scanned.end())
                        scanned.push_back(so->m_ucSvId);
                }
            }
            if (widened && !narrowAt && mgr->IsAsstIn(&ZrMeAcqMgrAsst::Wait4gpsLost))
                narrowAt = sink.GetTimeMs();
            const std::vector<int> now = TrackedNow();
            const bool all = std::includes(now.begin(), now.end(), before.begin(), before.end());
            if (!widened && all && !earlyBackAt) earlyBackAt = sink.GetTimeMs();
            if (widened && !backAt && all) backAt = sink.GetTimeMs();
            // Back, and settled: the clock model has its new offset and the class follows. Not
            // widened by the time the growth from the last oscillator value reaches the 100-ppb
            // step (and the tracks had their time to come back): the run ends there.
            const double byGrowth =
                lastOscAt + std::max(0.0, (100 - lastOscUnc * 1e9) / 0.5 * 1000) + 5000 + backWithinMs;
            return (backAt && mgr->IsAsstIn(&ZrMeAcqMgrAsst::Wait4gpsLost)) ||
                   (!widened && sink.GetTimeMs() > byGrowth) || sink.GetTimeMs() > widenByMs + backWithinMs;
        },
        std::chrono::milliseconds((long)((widenByMs + backWithinMs - sink.GetTimeMs()) * 3.0 / sink.scale) +
                                  5000));

    ASSERT_NE(widened, nullptr) << "no wider frequency class by " << sink.GetTimeMs() << " ms"
                                << Lines({"<DbgAss><Tm=", "<DbgAss><wait4gps"});
    const std::string fresh =
        freshAt ? ", after \"fcFRESH\" at " + std::to_string(freshAt / 1000) + " s" : std::string();
    printf(
        "drift step at %.1f s: every track lost %.1f s after it; the clock model's last oscillator value "
        "%.1f s "
        "after it (%.1f ppb); growing from there, the search widened at %.1f s (\"%s\" at %.1f ppb and %.1f "
        "ppb of the "
        "aided Doppler, %.1f s later%s); every satellite tracked again at %.1f s (%.1f s later): %.1f s "
        "after the step, against "
        "2 min 20 s (140 s)\n",
        stepMs / 1000.0, allLostAt ? (allLostAt - stepMs) / 1000.0 : -1.0,
        ((double)lastOscAt - stepMs) / 1000.0, lastOscUnc * 1e9, widenAt / 1000.0, widened->name,
        uncAtWiden * 1e9, dopAtWiden * 1e9, ((double)widenAt - lastOscAt) / 1000.0, fresh.c_str(),
        backAt / 1000.0, backAt ? (backAt - widenAt) / 1000.0 : -1.0,
        backAt ? (backAt - stepMs) / 1000.0 : -1.0);
    // From the last oscillator value the clock model took, the uncertainty grows by 0.5 ppb a
    // second and no faster: the wider class came no sooner than that growth reaches it, and
    // no later than it reaches the 100-ppb step.
    EXPECT_LE(widenAt, lastOscAt + std::max(0.0, (100 - lastOscUnc * 1e9) / 0.5 * 1000) + 5000)
        << widened->name << " from " << lastOscUnc * 1e9 << " ppb at " << lastOscAt << " ms";
    // The class is chosen on the uncertainty with the aided Doppler's share added.
    EXPECT_GE(widenAt + 2000.0,
              lastOscAt + std::max(0.0, (widened->lowPpb - dopAtWiden * 1e9 - lastOscUnc * 1e9) / 0.5 * 1000))
        << widened->name << " from " << lastOscUnc * 1e9 << " ppb at " << lastOscAt << " ms";
    // No lost track held the model at the old frequency: the last oscillator value it took
    // came as the step did, not the half minute to two minutes after it that the lost tracks'
    // least-squares reports go on for.
    EXPECT_LE(lastOscAt, stepMs + 5000) << lastOscUnc * 1e9 << " ppb";
    // The class follows the uncertainty: it was reached when the uncertainty got there, and
    // no earlier class had a wide scan (the uncertainty grew from below 30 ppb).
    EXPECT_GT(widenAt, 0u) << "no class entry logged";
    EXPECT_GE(std::floor((uncAtWiden + dopAtWiden) * 1e9), widened->lowPpb) << widened->name;
    EXPECT_GE(widenAt + 2000.0,
              stepMs + std::max(0.0, (widened->lowPpb - dopAtWiden * 1e9 - 30) / 0.5 * 1000))
        << widened->name;
    EXPECT_TRUE(backAt) << "not all back by " << sink.GetTimeMs() << " ms:" << LastSet();
    EXPECT_EQ(earlyBackAt, 0u) << "all back before the search widened";
    EXPECT_LE(backAt, widenAt + backWithinMs) << widened->name << " entered at " << widenAt << " ms";
    // The wide scan found the first of them after the widening; those it did not search came
    // back only after the ones it found gave the model the new offset, by the narrow searches
    // of "wait4gpsLost".
    std::vector<int> notScanned;
    for (int sv : before)
        if (std::find(scanned.begin(), scanned.end(), sv) == scanned.end()) notScanned.push_back(sv);
    EXPECT_LT(notScanned.size(), before.size()) << "none searched with ScanBin2000";
    if (!notScanned.empty()) {
        EXPECT_TRUE(narrowAt) << "SV " << notScanned[0] << " not searched with ScanBin2000";
        EXPECT_GE(backAt, narrowAt) << "SV " << notScanned[0] << " not searched with ScanBin2000";
    }
    // The tracks' Doppler gave the model the new oscillator offset, near the sky's new drift
    // (within what the aiding's Doppler has drifted since the hot start).
    EXPECT_TRUE(mgr->IsAsstIn(&ZrMeAcqMgrAsst::Wait4gpsLost));
    aid->GetClockAid(clk, aid->GetLatestMeasTimeMs());
    const double drift = h.sky->clk_drift(sink.GetTimeMs() / 1000.0);
    EXPECT_LT(std::fabs(clk.m_dOscOff - drift), step / 4)
        << "engine " << clk.m_dOscOff * 1e9 << " ppb, sky " << drift * 1e9 << " ppb, before the step "
        << oscBefore * 1e9 << " ppb";
    std::string after;
    for (size_t i = lines; i < sink.lines.size(); ++i) after += sink.lines[i];
    EXPECT_NE(after.find("<DbgAss><wait4gpsFreq::" + std::string(widened->name) + "><ENTRY>"),
              std::string::npos);
}

namespace {

// A moving receiver's route as sky waypoints: legs in which the east and north speeds change
// linearly, a waypoint per step, so that the velocity changes in small steps.
struct Route {
    const double lat = 37.4027, lon = 11.5336, h0 = 250;
    const double mPerDegLat = 111132.0, mPerDegLon = 111320.0 * cos(lat * M_PI / 180.0);
    std::ostringstream words;
    double t = 0, east = 0, north = 0, ve = 0, vn = 0;
    Route() { words << "seed=5 level=-125,10"; }
    void Waypoint() {
        words << " waypoint=" << t << "," << std::setprecision(10) << lat + north / mPerDegLat << ","
              << lon + east / mPerDegLon << "," << h0;
    }
    // Standing until `until` s.
    void Stand(double until) {
        Waypoint();
        t = until;
        Waypoint();
    }
    void Leg(double dt, double toVe, double toVn, double step) {
        const double n = dt / step, dve = (toVe - ve) / n, dvn = (toVn - vn) / n;
        for (int i = 0; i < (int)llround(n); ++i) {
            ve += dve;
            vn += dvn;
            east += ve * step;
            north += vn * step;
            t += step;
            Waypoint();
        }
    }
};

// The position engine's speed, once a second, from the sky's truth: the engine's clock runs
// with the sky's true time from the link start, within the latency of a few milliseconds.
struct SpeedFeed {
    const gpssky::Sky& sky;
    ZrMeasAidFilter* aid;
    ScaledSink& sink;
    u32 next = 0;
    double Speed(double s) const {
        double p[3], v[3];
        sky.rx_state(s, p, v);
        return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    bool operator()() {
        if (sink.GetTimeMs() >= next) {
            aid->SetUserDynamicLimits((u16)llround(Speed(sink.GetTimeMs() / 1000.0)), 2.0f);
            next = sink.GetTimeMs() / 1000 * 1000 + 1000;
        }
        return false;
    }
};

}  // namespace

// A receiver that drives off: it speeds up to 20 m/s eastwards, drives on, turns north and
// drives on, while the position engine's speed goes to the engine each second. The
// dynamics class follows (stationary, then driving), and the tracks hold through the
// accelerations and the turn.
TEST_F(AcqMgrSim, DrivingReceiverKeepsItsTracksAndTheDynamicsClassFollows) {
    sink.scale = kScenarioScale;
    // Waypoints every 0.1 s while the velocity changes: every waypoint is a velocity step,
    // here 0.5 m/s at most (under 3 Hz of Doppler), so that the chip's loops see a steady
    // acceleration as in a car. Steps of 2.5 m/s (13 Hz) every half second pull the 5-ms
    // loops of several tracks a whole discriminator period (100 Hz) off in the turn.
    Route r;
    r.Stand(12);
    r.Leg(4, 20, 0, 0.1);  // up to 20 m/s east
    r.Leg(6, 20, 0, 1);    // on east
    r.Leg(4, 0, 20, 0.1);  // the turn to the north
    r.Leg(8, 0, 20, 1);    // on north
    const u32 endMs = (u32)(r.t * 1000);
    Hot h;
    HotStart(r.words.str(), h);
    ASSERT_FALSE(HasFatalFailure());
    SpeedFeed feed{*h.sky, aid, sink};
    ASSERT_TRUE(RunUntil([&] { return feed() || sink.GetTimeMs() >= 11500; }, 20s))
        << "the run fell behind the scaled clock";
    const std::vector<int> before = TrackedNow();
    ASSERT_GE(before.size(), 8u) << LastSet();
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 0) << "stationary before the drive";
    const size_t lines = sink.lines.size();
    ASSERT_TRUE(RunUntil([&] { return feed() || sink.GetTimeMs() >= 21000; }, 20s))
        << "the run fell behind the scaled clock";
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 1) << "driving at 20 m/s";
    // Through the turn every track stays in tracking (a lock may drop for a report).
    std::vector<int> dropped;
    ASSERT_TRUE(RunUntil(
        [&] {
            for (int sv : before)
                if (!InTracking(sv) && std::find(dropped.begin(), dropped.end(), sv) == dropped.end())
                    dropped.push_back(sv);
            return feed() || sink.GetTimeMs() >= endMs;
        },
        30s))
        << "the run fell behind the scaled clock";
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 1) << "still driving";
    EXPECT_TRUE(dropped.empty()) << dropped.size() << " tracks left tracking, the first SV " << dropped[0];
    size_t code = 0;
    for (auto& v : rec.all.back().svs) code += v.code;
    EXPECT_GE(code, 8u) << LastSet();
    // Eight seconds after the turn every track has its carrier again: one whose loops were
    // pulled off the signal's frequency keeps its code but not its carrier lock.
    const std::vector<int> now = TrackedNow();
    EXPECT_TRUE(std::includes(now.begin(), now.end(), before.begin(), before.end())) << LastSet();
    std::string after;
    for (size_t i = lines; i < sink.lines.size(); ++i) after += sink.lines[i];
    for (int sv : before)
        EXPECT_EQ(after.find("StartTrack (PRN " + std::to_string(sv) + " "), std::string::npos)
            << "SV " << sv << " was started again";
}

// A leg at 250 m/s, as in an aircraft: from standing the receiver speeds up eastwards to
// 30 m/s and holds it, to 60 m/s and holds it, then at 10 m/s^2 (a Doppler rate of up to some
// 50 Hz/s) to 250 m/s and flies on. The dynamics class follows the speed (driving, train,
// flying, each held long enough for its debounce), and within 30 s of reaching 250 m/s every
// satellite tracked before is tracked again, code and carrier locked.
TEST_F(AcqMgrSim, FlyingLegOf250MetresASecondTracksBackWithinThirtySeconds) {
    sink.scale = kScenarioScale;
    const double withinS = 30;
    Route r;
    r.Stand(12);
    const double standMs = r.t * 1000;
    // The sky's receiver moves straight between waypoints: every waypoint is a velocity step,
    // here 1 m/s at most (5 Hz of Doppler), as the loops see a steady acceleration.
    r.Leg(6, 30, 0, 0.2);
    r.Leg(6, 30, 0, 1);
    const double drivingMs = r.t * 1000;
    r.Leg(3, 60, 0, 0.1);
    r.Leg(6, 60, 0, 1);
    const double trainMs = r.t * 1000;
    r.Leg(19, 250, 0, 0.1);
    const u32 cruiseMs = (u32)(r.t * 1000);
    r.Leg(withinS + 5, 250, 0, 1);
    Hot h;
    HotStart(r.words.str(), h);
    ASSERT_FALSE(HasFatalFailure());
    SpeedFeed feed{*h.sky, aid, sink};
    auto runTo = [&](double ms) {
        return RunUntil([&] { return feed() || sink.GetTimeMs() >= ms; },
                        std::chrono::milliseconds((long)((ms - sink.GetTimeMs()) * 3 / sink.scale) + 5000));
    };
    runTo(standMs - 500);
    const std::vector<int> before = TrackedNow();
    ASSERT_GE(before.size(), 8u) << LastSet();
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 0) << "stationary before the leg";
    // Each class at the end of its hold, and flying once at speed.
    runTo(drivingMs - 300);
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 1) << "driving at 30 m/s";
    runTo(trainMs - 300);
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 2) << "train at 60 m/s";
    runTo(cruiseMs);
    // Every track back, at the latest 30 s into the cruise.
    bool back = false;
    RunUntil(
        [&] {
            feed();
            const std::vector<int> now = TrackedNow();
            back = std::includes(now.begin(), now.end(), before.begin(), before.end());
            return (back && sink.GetTimeMs() >= cruiseMs + 5000) ||
                   sink.GetTimeMs() > cruiseMs + (u32)(withinS * 1000);
        },
        std::chrono::milliseconds((long)(withinS * 3000 / sink.scale) + 5000));
    EXPECT_EQ(aid->GetUserDynamic().m_eState, 3) << "flying at 250 m/s";
    EXPECT_TRUE(back) << "not all back by " << sink.GetTimeMs() << " ms:" << LastSet();
    EXPECT_LE(sink.GetTimeMs(), cruiseMs + (u32)(withinS * 1000)) << LastSet();
}

// Ten satellites hot-started from the truth and held for ten minutes of the sky: over the
// pass every satellite's Doppler moves by tens to hundreds of hertz, and every measurement
// set from 20 s on holds all ten with code and carrier lock; no track starts again, not even
// one whose code epoch drifts past the bit edge halfway from the measurement grid.
TEST_F(AcqMgrSim, TenSatellitesHoldTheirLocksForTenMinutes) {
    sink.scale = 5;
    const u32 settleMs = 20000, holdMs = 600000;
    Hot h;
    HotStart("seed=5 level=-125,10", h);
    ASSERT_FALSE(HasFatalFailure());
    RunToMs(h.aidedAt + settleMs);
    std::vector<int> visible = h.visible;
    std::sort(visible.begin(), visible.end());
    ASSERT_EQ(TrackedNow(), visible) << LastSet();
    const size_t from = rec.all.size(), lines = sink.lines.size();
    RunToMs(h.aidedAt + holdMs);
    ASSERT_GE(sink.GetTimeMs(), h.aidedAt + holdMs) << "the run fell behind the scaled clock";
    // A set a second, each with every satellite locked; one report in a minute may
    // come late under load, none may be lost.
    const double seconds = (holdMs - settleMs) / 1000.0;
    EXPECT_GE((double)(rec.all.size() - from), seconds * 0.98) << "sets in " << seconds << " s";
    size_t bad = 0;
    for (size_t i = from; i < rec.all.size(); ++i) {
        std::vector<int> locked;
        for (auto& v : rec.all[i].svs)
            if (v.code && v.carrier) locked.push_back(v.sv);
        std::sort(locked.begin(), locked.end());
        if (locked != visible && bad++ < 5) {
            std::string got;
            for (auto& v : rec.all[i].svs)
                got += " " + std::to_string(v.sv) + (v.code ? "C" : "c") + (v.carrier ? "A" : "a") +
                       (v.bit ? "B" : "b");
            ADD_FAILURE() << "the set at " << rec.all[i].atMs << " ms lacks one:" << got;
        }
    }
    EXPECT_EQ(bad, 0u) << "sets without every satellite locked";
    EXPECT_EQ(TrackedNow(), visible) << LastSet();
    std::string after;
    for (size_t i = lines; i < sink.lines.size(); ++i)
        if (sink.lines[i].find("StartTrack (PRN ") != std::string::npos) after += sink.lines[i];
    EXPECT_EQ(after, "") << "tracks started again";
}
