// A hot start of the measurement engine in this process against the chip simulator's sky:
// the simulator as a process on the scaled clock, the acquisition manager and the
// measurement filter here, aided from the sky's truth; the sets the engine closes read back
// from its log as the RINEX converter reads them. The including test defines SIM_BIN,
// SKY_BIN, PYTHON3_BIN and NAVBITS_PY.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrgps_chip_link.h"
#include "zrgps_logged_records.h"
#include "zrme_acqmgr.h"
#include "zrme_pe_recorder.h"
#include "zrutl_test_sink.h"

// One set of the engine's log: its chip millisecond and the records with a code time (CL)
// and a time of week (FL).
struct ZrgpsLoggedSet {
    unsigned long lms = 0;
    size_t full = 0;
};

// What the truth aiding gave the engine: the chip millisecond it was given at, the GPS time
// then and the clock model.
struct ZrgpsHotAid {
    u32 lms = 0;
    double gpsAtLms = 0;
    ZrMeClkModel clk;
};

template <class Recorder>
class ZrgpsHotSky {
  public:
    static constexpr double kScale = 5;
    // Satellites with a code time and a time of week in a set before it counts.
    static constexpr size_t kMinSvs = 5;

    ZrgpsHotSky() : log(&sink), group(1000) {}
    ~ZrgpsHotSky() {
        if (mgr) mgr->~ZrMeAcqMgr();
        if (aid) ZrMeasAidFilter::Destroy(nullptr);
        if (wire.fd >= 0) close(wire.fd);
    }

    // The sky's options from its words; false with the reason.
    static bool ParseSky(const std::string& w, gpssky::Options* o, std::string* err) {
        std::istringstream in(w);
        for (std::string word; in >> word;)
            if (!gpssky::apply_option(word, o, err)) return false;
        return true;
    }
    // The satellites in view at the start (up to 10).
    static std::vector<int> Visible(const gpssky::Sky& sky) {
        std::vector<int> visible;
        for (int sv = 1; sv <= 31 && visible.size() < 10; ++sv)
            if (sky.eph(sv) && sky.observe(sv, 1.0 + sky.clk_bias(0)).visible) visible.push_back(sv);
        return visible;
    }
    // The sky's truth, navigation data, RINEX files (90 s) and the navigation bits, for the
    // chip and the solver; "" or the failing tool's output.
    std::string WriteSkyFiles(const std::string& w) {
        std::string out;
        std::vector<std::string> args = {SKY_BIN,
                                         "--truth",
                                         root.file("/sky_truth.txt"),
                                         "--navbits",
                                         root.file("/nav.json"),
                                         "--rinex-obs",
                                         root.file("/sky.obs"),
                                         "--rinex-nav",
                                         root.file("/sky.nav"),
                                         "--seconds",
                                         "90"};
        std::istringstream in(w);
        for (std::string word; in >> word;) args.push_back(word);
        if (RunTool(args, &out) != 0) return "gps_sky: " + out;
        if (RunTool({PYTHON3_BIN, NAVBITS_PY, root.file("/nav.json"), "--bits", root.file("/nav.bits")},
                    &out) != 0)
            return "gps_navbits: " + out;
        return "";
    }
    void StartSim(const std::string& w) {
        std::vector<std::string> argv = {
            SIM_BIN,
            "--tcp-listen",
            "127.0.0.1:0",
            "--record",
            root.file("/chip.rec"),
            "--ready-file",
            root.file("/chip.ready"),
            "--personality",
            "t3vb",
            "--sky",
            w + " bits=" + root.file("/nav.bits") + " truth=" + root.file("/truth.txt")};
        wire.fd = StartChipSim(root, argv, kScale, &sim);
        ASSERT_GE(wire.fd, 0);
    }
    void Start() {
        cfg.SetRefClock(26000000);
        cfg.SetChipType(7, false);
        aid = ZrMeasAidFilter::Create(&rec, false, 0, 0);
        mgr = new (storage) ZrMeAcqMgr(119, 48, &wire, cfg, pump, group, aid, 1000, 0);
        mgr->Post(ME2AS_START_ASIC);
    }
    // The sky's GLONASS time of day (s) at GPS time of week s.
    static double GloTod(const gpssky::Sky& sky, double gpsTow) {
        return sky.glo_tod(gpsTow - sky.options().tow0);
    }
    // Aiding from the truth at the chip millisecond of the last heartbeat, as a hot start
    // with a good clock has it: each satellite's code time less its system's time at
    // reception; with GLONASS satellites the clock model's GLONASS offset too. Not `give`n,
    // the engine starts cold and the clock model is only the truth's time for the replay.
    ZrgpsHotAid AidFromTruth(const gpssky::Sky& sky, const gpssky::Options& o,
                             const std::vector<int>& visible, bool give = true) {
        ZrgpsHotAid h;
        h.lms = (u32)(mgr->Stats().m_dLastHbSec * 1000.0);
        const double bias0 = sky.clk_bias(0);
        ZrSatAidSet set;
        set.m_ulLms = h.lms;
        double drift = 0;
        bool glonass = false;
        for (size_t i = 0; i < visible.size(); ++i) {
            const gpssky::Obs ob = sky.observe(visible[i], h.lms / 1000.0 + bias0);
            // A GLONASS observation's times are GLONASS time of day.
            if (!ob.glo) {
                drift = sky.clk_drift(ob.t_true - o.tow0);
                h.gpsAtLms = ob.t_true;
            }
            ZrSatAidEntry& e = set.m_pEntries[i];
            e.Reset();
            e.m_usSvId = (u16)visible[i];
            e.m_otFlags.Insert(1);
            e.m_otFlags.Insert(4);
            e.m_dRangeSec = ob.t_code - ob.t_true;
            if (ob.glo) {
                glonass = true;
                e.m_dRangeSec -= 86400.0 * std::round(e.m_dRangeSec / 86400.0);
            }
            e.m_dRangeUncSec = 1e-6;
            e.m_dDoppler = ob.doppler + drift;
            e.m_dDopplerUnc = 5e-9;
        }
        set.m_dGpsTimeSec = h.gpsAtLms;
        set.m_dGpsTimeUncSec = 2e-6;
        ZrMeClkModel& clk = h.clk;
        clk.m_otFlags.Insert(2);
        clk.m_otFlags.Insert(3);
        clk.m_ulLms = h.lms;
        clk.m_dOscOff = drift;
        clk.m_dOscUnc = 50e-9;
        clk.m_dGpsBiasSec = h.gpsAtLms - h.lms / 1000.0;
        clk.m_dGpsBiasUncSec = 2e-6;
        if (glonass) {
            clk.m_otFlags.Insert(4);
            clk.m_otFlags.Insert(5);
            clk.m_dGlnsBiasSec = GloTod(sky, h.gpsAtLms) - h.lms / 1000.0;
            clk.m_dGlnsBiasUncSec = 2e-6;
        }
        if (!give) {
            // A cold request's search list: every GPS satellite, nothing known of any, and
            // each one's bit edges wanted, as the position engine marks the satellites its
            // filter wants (0x0800) while it has no position to seed from.
            ZrMeSigAid& sig = sigAid;
            sig.m_usNumSvs = 0;
            for (u16 sv = 1; sv <= 32; ++sv) sig.m_aotEntries[sig.m_usNumSvs++] = {sv, 0};
            mgr->SetSignalAiding(&sig);
            return h;
        }
        aid->SetClkModFromReset(clk);
        aid->SetSatAiding(set);
        // The acquisition manager keeps the pointer and reads the list whenever it
        // distributes aiding: it lives with the fixture.
        ZrMeSigAid& sig = sigAid;
        sig.m_usNumSvs = (u16)visible.size();
        for (size_t i = 0; i < visible.size(); ++i) sig.m_aotEntries[i] = {(u16)visible[i], 0};
        mgr->SetSignalAiding(&sig);
        return h;
    }
    void Turn() {
        zrutl_log->UpdateClock();
        pollfd p{wire.fd, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            u8 buf[1024];
            ssize_t n = read(wire.fd, buf, sizeof buf);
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
    // The sets the engine has logged so far with kMinSvs or more full records.
    std::vector<ZrgpsLoggedSet> Sets() {
        std::vector<ZrgpsLoggedSet> out;
        for (; scanned < sink.lines.size(); ++scanned) {
            const std::string& l = sink.lines[scanned];
            size_t at = l.find("<iDbgSig><PE> <TIMElms = ");
            if (at != std::string::npos) {
                sets.push_back({std::stoul(l.substr(at + 25)), 0});
                continue;
            }
            if (!sets.empty() && l.find("><PE> <SS=") != std::string::npos &&
                l.find("<CL|") != std::string::npos && l.find("|FL|") != std::string::npos)
                ++sets.back().full;
        }
        for (auto& s : sets)
            if (s.full >= kMinSvs) out.push_back(s);
        return out;
    }
    // A loaded machine brings the last satellites in late, and the first few alone can stand
    // too badly to solve: enough sets, half of them holding all but two of the satellites
    // in view.
    bool EnoughSets(size_t inView, size_t minSets) {
        const std::vector<ZrgpsLoggedSet> s = Sets();
        const size_t most = std::max(kMinSvs, inView - 2);
        size_t wide = 0;
        for (auto& e : s) wide += e.full >= most;
        return s.size() >= minSets && wide >= minSets / 2;
    }
    std::string SetLines() {
        std::string out;
        for (auto& l : sink.lines)
            if (l.find("<iDbgSig") != std::string::npos || l.find("UnitTest ") != std::string::npos) out += l;
        return out;
    }
    // The records with a code time in the engine's log so far.
    std::vector<ZrgpsLoggedRec> Records() { return ZrgpsLoggedRecords(SetLines()); }
    int RunTool(const std::vector<std::string>& argv, std::string* out) {
        return e2e::run(root, argv, out, {}, std::chrono::seconds(120));
    }

    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> sim;
    ScaledSink sink{kScale};
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeAsicCfg cfg;
    ZrMeGroupMgr group;
    Recorder rec;
    ChipSocket<Recorder> wire;
    ZrMeasAidFilter* aid = nullptr;
    alignas(ZrMeAcqMgr) u8 storage[sizeof(ZrMeAcqMgr)];
    ZrMeAcqMgr* mgr = nullptr;
    ZrMeSigAid sigAid;
    std::vector<ZrgpsLoggedSet> sets;
    size_t scanned = 0;
};

// The 3-D distance of two ECEF points.
inline double ZrgpsDist(const double p[3], const double q[3]) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}
