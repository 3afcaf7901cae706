// A search object against the simulated chip's sky: aided from the sky's own truth, its
// correlation acquisition finds the satellite, and the measurement it leaves with the
// measurement manager carries the sky's code time and Doppler.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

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

const std::vector<std::string> kSky = {"seed=7", "clock=0,0,0", "level=-128,0", "bits=random"};

// The data bits the measurement manager hands on.
struct PeBits : ZrMePeIf {
    void SetSIGMeasuement(const ZrMeas&) override {}
    void SetGpsSubframe(const ZrMeGpsSubframe&) override {}
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits& b) override { bits.push_back(b); }
    std::vector<ZrMeDataBits> bits;
};

class SkyTest : public ::testing::Test {
  protected:
    SkyTest()
        : log(&sink),
          evt(pump),
          sender(stats, chip),
          rtr(evt, stats, sender, cfg),
          link(sender, rtr, cfg),
          am("mesmAcqMgr"),
          as("mesmAcqMgrAsst"),
          aid(ZrMeasAidFilter::Create(&pe, false, 0, 0)),
          cont(&chans, &link, &evt, nullptr, aid) {
        for (const std::string& w : kSky) {
            // The chip's own settings are not the sky's options.
            if (w.rfind("bits=", 0) == 0) continue;
            std::string err;
            EXPECT_TRUE(gpssky::apply_option(w, &opt, &err)) << w << ": " << err;
        }
        sky.reset(new gpssky::Sky(opt));
        std::string err;
        std::vector<std::string> w = kSky;
        w.push_back("truth=" + TruthPath());
        EXPECT_TRUE(sim.set_sky(w, &err)) << err;
        if (getenv("SKY_TEST_DUMP")) sim.set_record(stderr);
        sim.link_start(0);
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
    }
    // The truth log, in a directory of its own under the harness's temp dir.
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
    // The PLL bits the sky sent in each tracking report, from the truth log.
    std::vector<std::string> SentBits() {
        std::vector<std::string> out;
        FILE* f = fopen(TruthPath().c_str(), "r");
        if (!f) return out;
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            if (l.rfind("rep ", 0) != 0 || l.find(" what=track ") == std::string::npos) continue;
            size_t at = l.find(" bits=");
            if (at == std::string::npos) continue;
            size_t end = l.find_first_not_of("01", at + 6);
            out.push_back(l.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
        }
        fclose(f);
        return out;
    }
    // The sky's record of each tracking report it sent.
    struct TrackRep {
        double osc = 0, level = 0, dopPpb = 0, codeEnd = 0;
        std::string bits;
    };
    static double Field(const std::string& l, const char* key) {
        size_t at = l.find(std::string(" ") + key + "=");
        return at == std::string::npos ? NAN : atof(l.c_str() + at + strlen(key) + 2);
    }
    std::vector<TrackRep> TrackReps() {
        std::vector<TrackRep> out;
        FILE* f = fopen(TruthPath().c_str(), "r");
        if (!f) return out;
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            if (l.rfind("rep ", 0) != 0 || l.find(" what=track ") == std::string::npos) continue;
            TrackRep r;
            r.osc = Field(l, "osc");
            r.level = Field(l, "level");
            r.dopPpb = Field(l, "dop_ppb");
            r.codeEnd = Field(l, "code_end");
            size_t at = l.find(" bits=");
            if (at != std::string::npos) {
                size_t end = l.find_first_not_of("01", at + 6);
                r.bits = l.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            }
            out.push_back(r);
        }
        fclose(f);
        return out;
    }
    ~SkyTest() override {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) cont.DestroySo(i);
        evt.ClearAssisted(&as);
        evt.UnregisterAcqMgr(&am);
        ZrMeasAidFilter::Destroy(nullptr);
        if (!dir.empty()) {
            remove((dir + "/truth.txt").c_str());
            rmdir(dir.c_str());
        }
    }
    gpssky::Obs Obs(int sv, double chipSec) const { return sky->observe(sv, chipSec + sky->clk_bias(0)); }
    // The satellite highest in the sky at the start.
    int Highest() const {
        int best = 0;
        double el = -1;
        for (int sv = 1; sv <= 31; ++sv) {
            gpssky::Obs o = Obs(sv, 0.0);
            if (o.visible && o.el > el) {
                el = o.el;
                best = sv;
            }
        }
        return best;
    }
    // An aid set from the truth at chip ms lms: the GPS time then, and per satellite the
    // code time less it (the negative travel time) and the Doppler.
    void AidFromTruth(int sv, u32 lms, double rangeUnc, double dopUnc) {
        gpssky::Obs o = Obs(sv, lms / 1000.0);
        ZrSatAidSet set = EmptyAidSet(lms, o.t_true, 1e-7);
        const double code = o.code_ms / 1000.0 + o.code_chips / 1.023e6;
        AidEntry(set, 0, (u16)sv, code - o.t_true, rangeUnc, o.doppler, dopUnc);
        aid->SetSatAiding(set);
    }
    // The measurement's time plus its peak offset is the chip time of a code epoch: the
    // sky's code phase there is 0; its Doppler is the sky's. Both within the engine's own
    // uncertainty (3 sigma), with floors (a tenth of a chip, 20 ppb) for the truth's sampling.
    void CheckAgainstTruth(int sv, const ZrMeDspMeas& m, const char* what, double codeFloorChips = 0.1,
                           double dopFloorPpb = 20.0) {
        ASSERT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_TMT)) << what;
        const gpssky::Obs o = Obs(sv, m.m_dTimeSec + m.m_fCodeOffsetSec);
        double chips = fmod(o.code_chips, 1023.0);
        if (chips > 511.5) chips -= 1023.0;
        const double codeTol = std::max(3.0 * m.m_fCodeUncSec * 1.023e6, codeFloorChips);
        EXPECT_LE(fabs(chips), codeTol)
            << what << " at chip time " << m.m_dTimeSec << " offset " << m.m_fCodeOffsetSec << " prop "
            << m.m_dPropOffsetSec << " ep " << m.m_ulEpochCnt;
        if (m.m_otFlags.IsMember(ZRME_DSP_DOP)) {
            const double dopTol = std::max(3.0 * m.m_dDopplerUnc * 1e9, dopFloorPpb);
            EXPECT_NEAR(m.m_dDoppler * 1e9, o.doppler * 1e9, dopTol) << what << " ppb at " << m.m_dTimeSec;
        }
    }
    // Runs engine and chip together until the condition holds or the time is up.
    template <class F>
    bool RunUntil(uint64_t untilMs, F done, ZrMeSrchObj* so) {
        while (now < untilMs) {
            sim.tick(now);
            std::deque<gpschip::Piece>& out = sim.output();
            while (!out.empty() && out.front().due_ms <= now) {
                gpschip::Piece p = out.front();
                out.pop_front();
                if (getenv("SKY_TEST_DUMP"))
                    fprintf(stderr, "%lu rx %zu bytes %02x %02x %02x %02x %02x\n", (unsigned long)now,
                            p.bytes.size(), p.bytes[0], p.bytes.size() > 3 ? p.bytes[3] : 0,
                            p.bytes.size() > 4 ? p.bytes[4] : 0, p.bytes.size() > 5 ? p.bytes[5] : 0,
                            p.bytes.size() > 6 ? p.bytes[6] : 0);
                rtr.ParseChipData(p.bytes.data(), (u32)p.bytes.size());
            }
            sink.ms = (u32)now;
            // The group manager's target: the next whole-second epoch, ahead of the chip.
            if (so) so->m_ulNowTargetLms = (u32)((now / 1000 + 1) * 1000);
            pump.Run();
            if (done()) return true;
            uint64_t next = sim.next_due();
            now = next > now && next < now + 5 ? next : now + 1;
        }
        return false;
    }

    uint64_t now = 0;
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

TEST_F(SkyTest, AidedHotAcquisitionFindsTheSatelliteWhereTheSkyPutsIt) {
    const int sv = Highest();
    ASSERT_GT(sv, 0);
    RunUntil(
        2000, [] { return false; }, nullptr);
    AidFromTruth(sv, 2000, 1e-6, 5e-8);
    const u32 srch[] = {13, 0}, reacq[] = {18, 0};
    s32 ch = chans.Reserve(ZrMeChanMgr::CLASS_ORDINARY);
    s32 i =
        cont.CreateNormalSrchObj((s16)ch, (u8)sv, 1, srch, reacq, false, false, 0, false, 0, 0, 0, -1, false);
    ASSERT_GE(i, 0);
    ZrMeSrchObj* so = cont.GetSo((u32)i, nullptr);
    so->m_bFirstFix = true;
    so->m_ulNowTargetLms = (u32)((now / 1000 + 1) * 1000);
    ASSERT_TRUE(so->IsIn(&ZrMeSrchObj::Hacq));
    // Energy: the object leaves its acquisition strategy for bit sync or tracking.
    bool found = RunUntil(
        10000, [&] { return !so->IsIn(&ZrMeSrchObj::Hacq); }, so);
    ASSERT_TRUE(found) << "no energy within 8 s of chip time";
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack) || so->IsIn(&ZrMeSrchObj::Synchronizing));
    ZrMeDspMeas* m = aid->GetDspMeas((u8)sv);
    ASSERT_NE(m, nullptr) << "no DSP measurement reached the measurement manager";
    CheckAgainstTruth(sv, *m, "acquisition");

    // Tracking: the satellite stays tracked, and every measurement that reaches the
    // measurement manager agrees with the report the sky sent for it.
    std::vector<ZrMeDspMeas> seen;
    double last = m->m_dTimeSec;
    RunUntil(
        15000,
        [&] {
            ZrMeDspMeas* t = aid->GetDspMeas((u8)sv);
            if (t && t->m_dTimeSec != last) {
                last = t->m_dTimeSec;
                seen.push_back(*t);
            }
            return false;
        },
        so);
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    // The track holds from its start: a measurement a second, each a second of epochs on.
    EXPECT_GE(seen.size(), 9u) << "tracking measurements in 10 s";
    for (size_t k = 1; k < seen.size(); ++k) {
        EXPECT_NEAR(seen[k].m_dTimeSec - seen[k - 1].m_dTimeSec, 1.0, 0.001) << "measurement " << k;
        EXPECT_EQ(seen[k].m_ulEpochCnt, seen[k - 1].m_ulEpochCnt + 1000u) << "measurement " << k;
    }
    const std::vector<TrackRep> reps = TrackReps();
    ASSERT_FALSE(reps.empty());
    for (const ZrMeDspMeas& t : seen) {
        SCOPED_TRACE(testing::Message() << "tracking measurement at " << t.m_dTimeSec);
        // The report the measurement came from: stamped at its end, as the sky stamps it.
        const TrackRep* rep = nullptr;
        for (const TrackRep& r : reps)
            if (fabs(r.osc - t.m_dTimeSec) < 0.002) rep = &r;
        ASSERT_NE(rep, nullptr) << "no report of the sky ends at the measurement's time";
        EXPECT_NEAR(t.m_fSs, rep->level, 2.0) << "level";
        ASSERT_TRUE(t.m_otFlags.IsMember(ZRME_DSP_PK));
        // The offset is the signal's lateness behind the replica at the report's end, as the
        // sky steered it (the sky records its lead).
        const double offChips = t.m_fCodeOffsetSec * 1.023e6;
        EXPECT_NEAR(offChips, -rep->codeEnd, 3.0 * t.m_fCodeUncSec * 1.023e6) << "code offset";
        // Against the truth: the report's time stamp sits about 12 ns (a fifth of a
        // high-speed count) before the sky's epoch, so the code time keeps a fiftieth of a
        // chip of room; the Doppler none.
        CheckAgainstTruth(sv, t, "tracking", 0.02, 0.0);
        ASSERT_TRUE(t.m_otFlags.IsMember(ZRME_DSP_DOP));
        EXPECT_NEAR(t.m_dDoppler * 1e9, rep->dopPpb, 3.0 * t.m_dDopplerUnc * 1e9) << "Doppler";
    }
    // The data bits reach the measurement manager's output as the sky sent them: both
    // words of every record are one report's PLL bits in the sky's polarity, MSB first,
    // the partial last word at the top; the first bit's time is the report's epoch count
    // less its bits.
    const std::vector<std::string> sent = SentBits();
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(pe.bits.size(), seen.size());
    for (const ZrMeDataBits& b : pe.bits) {
        EXPECT_EQ(b.m_usSvId, sv);
        ASSERT_EQ(b.m_usNumBits, 50);
        EXPECT_EQ(b.m_ulFirstBitLms % 1000u, 0u) << "first bit at " << b.m_ulFirstBitLms;
        EXPECT_LT(b.m_ulFirstBitLms, 60000u) << "first bit at " << b.m_ulFirstBitLms;
        std::string got;
        for (u32 k = 0; k < 50; ++k) got += ((b.m_aulBits[k / 32] >> (31 - k % 32)) & 1) ? '1' : '0';
        EXPECT_EQ(b.m_aulBits[1] & ((1u << 14) - 1), 0u) << "bits past the report's 50";
        bool found = false;
        for (const std::string& t : sent) found |= t == got;
        EXPECT_TRUE(found) << got << " not among the bits the sky sent";
    }

    if (getenv("SKY_TEST_DUMP")) {
        for (const std::string& l : sink.lines) fprintf(stderr, "%s", l.c_str());
        fprintf(stderr, "chip tx %lu frames; host rx %u packets %u seq %u crc %u malformed %u bytes\n",
                (unsigned long)sim.stats.tx_frames, stats.m_ulRxPackets, stats.m_ulRxSeqErrors,
                stats.m_ulRxCrcErrors, stats.m_ulRxMalformed, stats.m_ulRxBytes);
    }
}

}  // namespace
