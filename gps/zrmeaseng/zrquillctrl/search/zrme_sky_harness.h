// The engine's search objects, chip link and aid filter against the simulated chip's sky,
// in one process on the sky's own time: the harness of the sky tests and of the sky runner.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrme_chanmgr.h"
#include "zrme_so_cont.h"
#include "zrme_srchobj.h"
#include "zrme_windmgr_fixture.h"
#include "zrutl_test_sink.h"

namespace zrme_sky {

// Bytes the engine writes go to the simulated chip at the harness's time.
struct ToChip : ZrMeAsicTransport {
    void SendToAsic(const u8* data, s16 length) override {
        if (sim && length > 0) sim->on_input(data, (size_t)length, *now);
    }
    gpschip::Sim* sim = nullptr;
    const uint64_t* now = nullptr;
};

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
    ZrHsmEvent storage[32];
    std::vector<ZrHsmEvent> events;
};

// The data bits and subframes the measurement manager hands on.
struct PeBits : ZrMePeIf {
    void SetSIGMeasuement(const ZrMeas&) override {}
    void SetGpsSubframe(const ZrMeGpsSubframe& s) override { subframes.push_back(s); }
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits& b) override { bits.push_back(b); }
    std::vector<ZrMeDataBits> bits;
    std::vector<ZrMeGpsSubframe> subframes;
};

class Harness {
  public:
    Harness()
        : log(&sink),
          evt(pump),
          sender(stats, chip),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          am("mesmAcqMgr"),
          as("mesmAcqMgrAsst"),
          aid(ZrMeasAidFilter::Create(&pe, false, 0, 0)),
          cont(&chans, &link, &evt, nullptr, aid) {
        chip.sim = &sim;
        chip.now = &now;
        am.Start(48, am.storage, 32, nullptr);
        evt.RegisterAcqMgr(&am);
        as.Start(47, as.storage, 32, nullptr);
        evt.SetAssisted(&as);
        sender.Enable();
        // What the bring-up leaves: the receiver on and armed by the chip's start frame,
        // the sign word the sky uses.
        rtr.m_bRxEnabled = true;
        rtr.m_bArmed = true;
        cfg.m_lIDP = 1;
        // What the frequency plan leaves for the sky's clocks: 256 words per Hz about the
        // zero-Doppler word 2^28 (the frequency commands of a weak track use them).
        cfg.m_dNcoPerHz = 256.0;
        cfg.m_lCarrierNco4ZeroDoppler = 0x10000000;
        cfg.m_dL1Nco = 1575.42e6 * 256.0;
    }
    // The sky: its words for the sky library and the chip (the chip's own settings are not
    // the sky's options), the truth log in the harness's directory. False with the reason.
    bool Open(const std::vector<std::string>& words, std::string* err) {
        for (const std::string& w : words) {
            if (w.rfind("bits=", 0) == 0 || w.rfind("cw=", 0) == 0) continue;
            if (!gpssky::apply_option(w, &opt, err)) {
                *err = w + ": " + *err;
                return false;
            }
        }
        sky.reset(new gpssky::Sky(opt));
        std::vector<std::string> w = words;
        w.push_back("truth=" + TruthPath());
        if (!sim.set_sky(w, err)) return false;
        if (dump) sim.set_record(stderr);
        sim.link_start(0);
        return true;
    }
    // The truth log, in a directory of its own under the temp dir (TMPDIR).
    std::string TruthPath() {
        if (dir.empty()) {
            const char* t = getenv("TMPDIR");
            std::string tmpl = std::string(t && *t ? t : "/tmp") + "/skyXXXXXX";
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back(0);
            const char* d = mkdtemp(buf.data());
            dir = d ? d : ".";
        }
        return dir + "/truth.txt";
    }
    gpssky::Obs Obs(int sv, double chipSec) const { return sky->observe(sv, chipSec + sky->clk_bias(0)); }
    // The n satellites highest in the sky at the start, highest first.
    std::vector<int> Highest(size_t n) const {
        std::vector<std::pair<double, int>> up;
        for (int sv = 1; sv <= 31; ++sv) {
            gpssky::Obs o = Obs(sv, 0.0);
            if (o.visible) up.push_back({-o.el, sv});
        }
        std::sort(up.begin(), up.end());
        std::vector<int> out;
        for (size_t k = 0; k < up.size() && k < n; ++k) out.push_back(up[k].second);
        return out;
    }
    // An aid set from the truth at chip ms lms: the GPS time then, and per satellite the
    // code time less it (the negative travel time) and the Doppler.
    void AidFromTruth(const std::vector<int>& svs, u32 lms, double rangeUnc, double dopUnc) {
        ZrSatAidSet set = EmptyAidSet(lms, Obs(svs.at(0), lms / 1000.0).t_true, 1e-7);
        for (size_t k = 0; k < svs.size(); ++k) {
            gpssky::Obs o = Obs(svs[k], lms / 1000.0);
            const double code = o.code_ms / 1000.0 + o.code_chips / 1.023e6;
            AidEntry(set, (u32)k, (u16)svs[k], code - o.t_true, rangeUnc, o.doppler, dopUnc);
        }
        aid->SetSatAiding(set);
    }
    // A satellite the harness follows: its search object and what reached the measurement
    // manager for it.
    struct Sat {
        int sv = 0;
        ZrMeSrchObj* so = nullptr;
        std::vector<ZrMeDspMeas> meas;  // each new measurement, in order
        double last = -1;
        u32 fllUnlocks = 0, pllUnlocks = 0, reports = 0, missing = 0;
        std::vector<double> lssTimes;  // when the engine ran a least-squares report
    };
    std::map<int, Sat> sats;

    // Aids the satellites from the truth at 2 s and starts a search object for each; false
    // with the reason.
    bool StartSearches(const std::vector<int>& svs, std::string* err) {
        RunUntil(2000, [] { return false; });
        AidFromTruth(svs, 2000, 1e-6, 5e-8);
        const u32 srch[] = {13, 0}, reacq[] = {18, 0};
        for (int sv : svs) {
            s32 ch = chans.Reserve(ZrMeChanMgr::CLASS_ORDINARY);
            s32 i = ch < 0 ? -1
                           : cont.CreateNormalSrchObj((s16)ch, (u8)sv, 1, srch, reacq, false, false, 0, false,
                                                      0, 0, 0, -1, false);
            if (i < 0) {
                *err = "no channel or search object for SV " + std::to_string(sv);
                return false;
            }
            Sat& s = sats[sv];
            s.sv = sv;
            s.so = cont.GetSo((u32)i, nullptr);
            s.so->m_bFirstFix = true;
            s.so->m_ulNowTargetLms = (u32)((now / 1000 + 1) * 1000);
            if (!s.so->IsIn(&ZrMeSrchObj::Hacq)) {
                *err = "SV " + std::to_string(sv) + " does not start in its acquisition";
                return false;
            }
        }
        return true;
    }
    bool Tracking(const Sat& s) const { return s.so->IsIn(&ZrMeSrchObj::ContinuousTrack); }
    bool AllTracking() const {
        for (const auto& it : sats)
            if (!Tracking(it.second)) return false;
        return true;
    }

    // The engine's own account of its loops, from its log: each tracking report's lock
    // test (after the report's "Trk params" line, which names the satellite).
    void ScanLog() {
        for (const std::string& l : sink.lines) {
            if (dump) fprintf(stderr, "%s", l.c_str());
            size_t at = l.find("Trk params PRN");
            if (at != std::string::npos) {
                logPrn = atoi(l.c_str() + at + 14);
                if (sats.count(logPrn)) sats[logPrn].reports++;
                continue;
            }
            if (!sats.count(logPrn)) continue;
            if (l.find("FllLockInfo<Unlock=T") != std::string::npos) sats[logPrn].fllUnlocks++;
            if (l.find("PllLockInfo<Unlock=T") != std::string::npos) sats[logPrn].pllUnlocks++;
            if (l.find("No track Measurements") != std::string::npos) sats[logPrn].missing++;
            // The least-squares tracker's report line: "<stage>Aux0 <sv> <ch> <time> EL .. HL ..".
            at = l.find("Aux0 ");
            if (at != std::string::npos && l.find(" EL ", at) != std::string::npos) {
                int sv = atoi(l.c_str() + at + 5);
                if (sats.count(sv)) sats[sv].lssTimes.push_back(now / 1000.0);
            }
        }
        sink.lines.clear();
    }

    // Runs engine and chip together until the condition holds or the time is up; every new
    // measurement of a followed satellite is kept.
    template <class F>
    bool RunUntil(uint64_t untilMs, F done) {
        while (now < untilMs) {
            sim.tick(now);
            std::deque<gpschip::Piece>& out = sim.output();
            while (!out.empty() && out.front().due_ms <= now) {
                gpschip::Piece p = out.front();
                out.pop_front();
                rtr.ParseChipData(p.bytes.data(), (u32)p.bytes.size());
            }
            sink.ms = (u32)now;
            Reanchor();
            // The group manager's target: the next whole-second epoch, ahead of the chip.
            for (auto& it : sats) it.second.so->m_ulNowTargetLms = (u32)((now / 1000 + 1) * 1000);
            pump.Run();
            ScanLog();
            for (auto& it : sats) {
                ZrMeDspMeas* t = aid->GetDspMeas((u8)it.first);
                if (t && t->m_dTimeSec != it.second.last) {
                    it.second.last = t->m_dTimeSec;
                    it.second.meas.push_back(*t);
                }
            }
            if (done()) return true;
            uint64_t next = sim.next_due();
            now = next > now && next < now + 5 ? next : now + 1;
        }
        return false;
    }
    // The daemon's heartbeats move the time reference along; the harness runs none, so it
    // carries the reference forward on the same counter rate every 30 s, before the 32-bit
    // high-speed counter (256 s a turn) is half a turn from it.
    void Reanchor() {
        ZrMeAsicTimeRef ref;
        cfg.GetTimeRef(ref);
        const double t = (double)(now / 30000 * 30);
        if (t <= ref.m_dTime) return;
        const double counts = floor((t - ref.m_dTime) / cfg.m_dHsClkPeriod + 0.5);
        ref.m_ulCounter = (u32)((u64)ref.m_ulCounter + (u64)counts);
        ref.m_dTime += counts * cfg.m_dHsClkPeriod;
        cfg.SetTimeRef(ref, false);
    }
    ~Harness() {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) cont.DestroySo(i);
        evt.ClearAssisted(&as);
        evt.UnregisterAcqMgr(&am);
        ZrMeasAidFilter::Destroy(nullptr);
        if (!dir.empty() && !keep) {
            remove((dir + "/truth.txt").c_str());
            rmdir(dir.c_str());
        }
    }

    bool dump = getenv("SKY_TEST_DUMP") != nullptr;  // chip record and engine log to stderr
    bool keep = getenv("SKY_TEST_KEEP") != nullptr;  // the truth log stays
    uint64_t now = 0;
    int logPrn = 0;
    std::string dir;
    PeBits pe;
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeLinkStats stats;
    ToChip chip;
    ZrMeAsicCfg cfg;
    ZrMeAsicPcktSender sender;
    ZrMeAsicPktRtr rtr;
    ZrMeAsicLink link;
    Sink am, as;
    ZrMeasAidFilter* aid;
    ZrMeChanMgr chans;
    ZrMeSoCont cont;
    gpssky::Options opt;
    std::unique_ptr<gpssky::Sky> sky;
    gpschip::Sim sim{0};
};

}  // namespace zrme_sky
