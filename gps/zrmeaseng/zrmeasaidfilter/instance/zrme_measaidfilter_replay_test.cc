// Replays scenarios of the measurement scenario writer (tools/gps_meas_scen) through the
// aid filter: measurement sets against the scenario, the clock model and the measurement
// Kalman filter against the true clock within their own uncertainty, windows against the
// true code time and Doppler, user dynamics, and unsound inputs.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <deque>
#include <set>

#include "zrme_meas_scen_adapter.h"
#include "zrme_measaidfilter.h"
#include "zrutl_test_sink.h"

namespace {

using measscen::Epoch;
using measscen::Scenario;

// Takes the place of the receiver of the filter's output: it keeps a copy of every measurement set
// and drops the frames, strings and data bits.
struct Recorder : ZrMePeIf {
    void SetSIGMeasuement(const ZrMeas& m) override {
        // The element is created in place and then assigned, so the copy is made at its final
        // address. Adding at the end of a deque leaves the existing elements where they are; a
        // vector would move them when it grows.
        sets.emplace_back();
        sets.back() = m;
    }
    void SetGpsSubframe(const ZrMeGpsSubframe&) override {}
    void SetSbasFrame(const ZrMeSbasFrame&) override {}
    void SetGlnsString(const ZrMeGlnsString&) override {}
    void SetDataBits(const ZrMeDataBits&) override {}
    std::deque<ZrMeas> sets;  // records point into themselves: never moved
};

double ModPos(double t, double m) {
    double r = fmod(t, m);
    return r < 0 ? r + m : r;
}

// Shortest distance between two values on a circle of length m, at most m / 2. For 0.00095 and
// 0.00005 with m 0.001 the difference is 0.0009, over half, so the result is 0.0001. Code times
// known only to the millisecond can't be compared by plain subtraction.
double CircDist(double a, double b, double m) {
    double d = ModPos(a - b, m);
    return d > m / 2 ? m - d : d;
}

// Scenario text for a static receiver over 60 epochs with an aid at epoch 0. The extra text lands
// right after the satellites object, so it must begin with a comma and be valid JSON members.
std::string Static(u32 seed, double drift, const char* extra = "") {
    // snprintf cuts off text that does not fit, which would leave broken JSON, so longer extras
    // need a larger buffer.
    char b[1024];
    snprintf(
        b, sizeof b,
        R"({"seed": %u, "epochs": 60, "receiver": {"mode": "static", "position": [48.137, 11.575, 520.0]},
 "clock": {"bias": 1.5e-4, "drift": %.3e}, "satellites": {"generate": 24, "elevation_mask": 5.0}%s,
 "aid": {"epoch": 0, "position_unc_m": 30.0, "time_unc_sec": 1e-8, "velocity_unc_mps": 0.3}})",
        seed, drift, extra);
    return b;
}

// The n strongest satellites of the first epoch; the rest of the records dropped.
void KeepStrongest(Scenario& s, u32 n) {
    std::vector<std::pair<float, u16>> first;
    for (auto& m : s.epochs[0].meas) first.push_back({m.m_fSs, m.m_ucSvId});
    // Sorting the pairs through reverse iterators puts the highest strength first; equal strengths
    // go by the higher satellite number, which keeps the choice repeatable.
    std::sort(first.rbegin(), first.rend());
    std::set<u16> keep;
    for (u32 i = 0; i < n && i < first.size(); ++i) keep.insert(first[i].second);
    // The choice made at the first epoch holds for all epochs, so a satellite that becomes
    // stronger later is not taken in.
    for (auto& e : s.epochs) {
        std::vector<ZrMeDspMeas> m;
        std::vector<double> c;
        for (size_t i = 0; i < e.meas.size(); ++i)
            if (keep.count(e.meas[i].m_ucSvId)) {
                m.push_back(e.meas[i]);
                c.push_back(e.measCodeTime[i]);
            }
        // The code times are matched to the records by index, so both lists are filtered in step
        // and replaced together.
        e.meas = m;
        e.measCodeTime = c;
    }
}

// A sky of the satellites of two scenarios of the same receiver and clock (other seeds,
// other constellations): the second one's satellites renumbered from 25 up.
Scenario Union(const Scenario& a, const Scenario& b) {
    // Starts from a copy of the first scenario and adds the second one's aid entries, true values
    // and records under new numbers. The first scenario's own numbers must stay below 25, or they
    // would collide with the added ones.
    Scenario u = a;
    // The copied pointer may still lead to the source's entries; aiming it at the copy's own
    // storage makes the writes below land in u.
    u.aid.m_pEntries = u.aid.m_aotStorage;
    std::map<u16, u16> ren;
    u16 next = 25;
    u32 slot = 0;
    while (slot < ZRME_SAT_AID_ENTRIES && u.aid.m_pEntries[slot].m_usSvId != 0x0FFF) ++slot;
    // Numbers 25 to 32 leave room for eight added satellites, fewer if the aid table fills up
    // first. Entries of 3, 7 and 12 would become 25, 26 and 27.
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES && next <= 32; ++i) {
        const ZrSatAidEntry& e = b.aid.m_aotStorage[i];
        if (e.m_usSvId == 0x0FFF || slot >= ZRME_SAT_AID_ENTRIES) continue;
        ren[e.m_usSvId] = next;
        u.aid.m_pEntries[slot] = e;
        u.aid.m_pEntries[slot++].m_usSvId = next++;
    }
    // Epochs are paired by index and keep the first scenario's time, so both scenarios need the
    // same epoch times and the same clock.
    for (size_t k = 0; k < u.epochs.size() && k < b.epochs.size(); ++k) {
        Epoch& e = u.epochs[k];
        const Epoch& f = b.epochs[k];
        for (auto t : f.svs)
            if (ren.count(t.sv)) {
                // t is a copy, so the second scenario keeps its own numbers.
                t.sv = ren[t.sv];
                e.svs.push_back(t);
            }
        // Added records continue the channel count: after nine records the next one gets channel
        // 9. This stays free of duplicates if the first scenario numbers its channels from 0
        // without gaps.
        u8 chan = (u8)e.meas.size();
        for (size_t i = 0; i < f.meas.size(); ++i) {
            // Satellites that got no new number have no aid entry in the union, so their records
            // are left out as well.
            if (!ren.count(f.meas[i].m_ucSvId)) continue;
            ZrMeDspMeas m(f.meas[i]);
            m.m_ucSvId = (u8)ren[m.m_ucSvId];
            m.m_ucChan = chan++;
            e.meas.push_back(m);
            e.measCodeTime.push_back(f.measCodeTime[i]);
        }
    }
    return u;
}

// Gives null when the satellite has no true values at this epoch, so callers test the result
// before using it.
const measscen::TruthSv* TruthOf(const Epoch& e, u16 sv) {
    for (auto& t : e.svs)
        if (t.sv == sv) return &t;
    return nullptr;
}

// The filter's members as the facade builds them, reachable for the checks.
struct Members {
    // Built in the same order and with the same cross links as the facade. Unlike the single
    // static instance, several of these can exist at once, which lets a test run two filters side
    // by side.
    explicit Members(ZrMePeIf* pe) : win(&msmt, 0), msmt(&win.Mkf(), pe, &win, 0, 0) {}
    ZrMeWinMgr win;
    ZrMeMsmtMgr msmt;
    // Does what a test otherwise does through the facade: all records of the epoch go in, the
    // epoch is closed with the same fixed arguments, and the user dynamics follow. With mkf false
    // the epoch is closed without the Kalman filter run.
    void Epoch_(const Epoch& e, bool mkf = true) {
        for (auto& m : e.meas) msmt.SetDspMeas(m);
        msmt.MsmtsComplete(e.lms, 1000, true, true, false, false, mkf, -163.0f);
        win.UserDynamic().Update();
    }
};

class Replay : public ::testing::Test {
  protected:
    Replay() : log(&sink, 0) {}
    // Declared before the log because the log's constructor takes its address.
    ZrTestSink sink;
    ZrTestLog log;
};

// Feeds all epochs through the facade and compares each delivered set with the records that went
// in and with the scenario's true values.
TEST_F(Replay, MeasurementSetsHoldTheScenariosSatellitesAndValues) {
    Scenario s = measscen::Load(Static(5, 2e-7));
    ASSERT_GE(s.epochs.size(), 60u);
    Recorder pe;
    ZrMeasAidFilter* f = ZrMeasAidFilter::Create(&pe, false, 0, 0);
    f->SetSatAiding(s.aid);
    for (auto& e : s.epochs) {
        size_t before = pe.sets.size();
        for (auto& m : e.meas) f->SetDspMeas(m);
        f->MsmtsComplete(e.lms, true, false, false, true, -163.0f);
        // One closed epoch has to deliver exactly one set, since the checks below read the newest
        // one.
        ASSERT_EQ(pe.sets.size(), before + 1) << e.k;
        const ZrMeas& set = pe.sets.back();
        EXPECT_EQ(set.m_ulTimeLms, e.lms);
        u32 n = 0;
        while (n < ZRME_MEAS_SLOTS && set.m_pSigMeas[n].m_usSvId != ZRME_EMPTY_SV) ++n;
        // The used records stand at the front and the first empty satellite number ends them.
        // Their count is that of the input, limited by the number of slots.
        ASSERT_EQ(n, std::min<size_t>(e.meas.size(), ZRME_MEAS_SLOTS)) << e.k;
        for (u32 i = 0; i < n; ++i) {
            const ZrMeSigMeas& g = set.m_pSigMeas[i];
            const ZrMeDspMeas* d = nullptr;
            double code = 0;
            // The set's order need not be the input order, so records are matched by satellite
            // number.
            for (size_t j = 0; j < e.meas.size(); ++j)
                if (e.meas[j].m_ucSvId == g.m_usSvId) {
                    d = &e.meas[j];
                    code = e.measCodeTime[j];
                }
            ASSERT_NE(d, nullptr) << g.m_usSvId;
            const measscen::TruthSv* t = TruthOf(e, g.m_usSvId);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(g.m_otFlags.IsMember(ZRME_SIG_CL));
            EXPECT_TRUE(g.m_otFlags.IsMember(ZRME_SIG_SS));
            EXPECT_EQ(g.m_sChan, d->m_ucChan);
            EXPECT_FLOAT_EQ(g.m_fSs, d->m_fSs);
            EXPECT_DOUBLE_EQ(g.m_dDoppler, d->m_dDoppler);
            // The code time at the epoch, known here to the millisecond: the measured one,
            // and the truth within five of the set's own sigmas.
            EXPECT_LT(CircDist(g.m_dRstBiasSec, code, 0.001), 1e-10) << g.m_usSvId;
            // The added 1e-10 s, about 3 cm of light travel, leaves room for rounding when the
            // reported uncertainty is very small.
            EXPECT_LT(CircDist(g.m_dRstBiasSec, t->codeTime, 0.001), 5 * g.m_dRstUncSec + 1e-10)
                << g.m_usSvId;
            EXPECT_NEAR(g.m_dDoppler, t->doppler, 5 * g.m_dDopplerErr) << g.m_usSvId;
            EXPECT_TRUE(g.m_otFlags.IsMember(ZRME_SIG_EP));
            // The epoch count is rounded to the nearest millisecond: a bias of 0.0007 s raises it
            // by one, a bias of 0.0002 s leaves it. The unsigned difference also holds when the
            // counter wraps.
            EXPECT_EQ(g.m_ulEpochCnt - d->m_ulEpochCnt, g.m_dRstBiasSec >= 0.0005 ? 1u : 0u);
        }
    }
    // Needed before pe goes out of scope: the instance keeps using that interface, and a later
    // Create would return the old instance instead of building one for the new recorder.
    ZrMeasAidFilter::Destroy(nullptr);
}

TEST_F(Replay, ClockModelConvergesWithinItsUncertaintyAndGrowsWhenInputsStop) {
    for (double drift : {2e-7, -5e-8, 1e-6}) {
        Scenario s = measscen::Load(Static(9, drift));
        Recorder pe;
        ZrMeasAidFilter* f = ZrMeasAidFilter::Create(&pe, false, 0, 0);
        f->SetSatAiding(s.aid);
        ZrMeClkModel c;
        for (auto& e : s.epochs) {
            for (auto& m : e.meas) f->SetDspMeas(m);
            f->MsmtsComplete(e.lms, true, false, false, true, -163.0f);
            // The first 20 epochs are left for the clock to settle and are not checked.
            if (e.k < 20) continue;
            f->GetClockAid(c, e.lms);
            ASSERT_TRUE(c.m_otFlags.IsMember(ZRME_CLK_OSC)) << e.k;
            EXPECT_LT(fabs(c.m_dOscOff - e.drift), 4 * c.m_dOscUnc) << drift << " epoch " << e.k;
            EXPECT_LT(c.m_dOscUnc, 2e-8);
            ASSERT_TRUE(c.m_otFlags.IsMember(ZRME_CLK_GPS_MS)) << e.k;
            // The bias is compared on a circle of one millisecond, so whole milliseconds of
            // difference do not count here.
            EXPECT_LT(CircDist(c.m_dGpsBiasSec, s.Offset(e), 0.001), 4 * c.m_dGpsBiasUncSec)
                << drift << " " << e.k;
        }
        // Inputs stop: every epoch without measurements lets the uncertainties grow, the
        // oscillator's by 0.5 ppb per second.
        const Epoch& last = s.epochs.back();
        ZrMeClkModel prev;
        f->GetClockAid(prev, last.lms);
        for (u32 k = 1; k <= 10; ++k) {
            u32 t = last.lms + k * 1000;
            // No records were set since the last call, so this closes an empty epoch one second
            // later.
            f->MsmtsComplete(t, true, false, false, true, -163.0f);
            ZrMeClkModel now;
            f->GetClockAid(now, t);
            EXPECT_EQ(now.m_ulLms, t);
            EXPECT_NEAR(now.m_dOscUnc - prev.m_dOscUnc, 5e-10, 1e-15) << k;
            // An oscillator error adds up to a bias error over time: with 1e-8 of uncertainty, one
            // second must add at least about 1e-8 s. The factor 0.999 only allows for rounding.
            EXPECT_GE(now.m_dGpsBiasUncSec - prev.m_dGpsBiasUncSec, prev.m_dOscUnc * 0.999) << k;
            // Still around the truth: the drift goes on as it was.
            double truth = s.Offset(last) - drift * k;
            // The offset falls as the drift is positive: with 1e-6 and k = 10 the true value lies
            // 10 microseconds below the one at the last epoch.
            EXPECT_LT(CircDist(now.m_dGpsBiasSec, truth, 0.001), 4 * now.m_dGpsBiasUncSec) << k;
            prev = now;
        }
        ZrMeasAidFilter::Destroy(nullptr);
    }
}

// Runs the Kalman filter on small and larger skies and checks its drift and GPS bias against the
// true clock.
TEST_F(Replay, KalmanFilterOnFourSixAndTwelveSatellites) {
    for (u32 n : {4u, 6u, 12u}) {
        // Both scenarios have the same drift, so the joined sky is that of one clock. Joining them
        // supplies enough satellites for the case of twelve.
        Scenario s = Union(measscen::Load(Static(13, 3e-7)), measscen::Load(Static(14, 3e-7)));
        KeepStrongest(s, n);
        Recorder pe;
        Members m(&pe);
        m.win.SetSatAiding(s.aid);
        u32 checked = 0;
        for (auto& e : s.epochs) {
            // A satellite that sets or has no record would lower the count, and the case would no
            // longer test the number it names.
            ASSERT_EQ(e.meas.size(), n) << e.k;
            m.Epoch_(e);
            if (e.k < 10) continue;
            double x = 0, sd = 0;
            ASSERT_TRUE(m.win.Mkf().GetDrift(e.lms, x, sd)) << n;
            EXPECT_LT(fabs(x - e.drift), 4 * sd) << n << " epoch " << e.k;
            const ZrMeKf& b = m.win.Mkf().GpsBias();
            EXPECT_EQ(b.m_ulLms, e.lms);
            // The filter state carries a variance, so the limit of four sigmas needs its square
            // root.
            EXPECT_LT(CircDist(b.m_dX, s.Offset(e), 0.001), 4 * sqrt(b.m_dP)) << n << " epoch " << e.k;
            ++checked;
        }
        // Epochs 0 to 9 are skipped; with 60 epochs, 50 must have been checked.
        EXPECT_EQ(checked, s.epochs.size() - 10);
    }
}

TEST_F(Replay, WeakOutliersDoNotPullTheFilter) {
    // The same sky twice, once with outliers on code and Doppler injected into three
    // satellites; those records arrive far weaker than the rest (as a cross-correlation
    // does), so the cross-correlation threshold keeps them out of the clock filters.
    std::string outl = R"(, "outliers": [{"epoch": 20, "sv": %d, "code_m": 450.0, "doppler_mps": 20.0},
        {"epoch": 30, "sv": %d, "code_m": -300.0}, {"epoch": 40, "sv": %d, "doppler_mps": -25.0}])";
    Scenario clean = measscen::Load(Static(21, 2e-7));
    std::vector<u16> svs;
    for (auto& mm : clean.epochs[20].meas) svs.push_back(mm.m_ucSvId);
    ASSERT_GE(svs.size(), 6u);
    char extra[512];
    // The satellites come from the records of epoch 20 in the run without outliers, since their
    // numbers are not known before the scenario is generated.
    snprintf(extra, sizeof extra, outl.c_str(), svs[1], svs[3], svs[5]);
    Scenario dirty = measscen::Load(Static(21, 2e-7, extra));
    u32 marked = 0;
    for (auto& e : dirty.epochs)
        for (auto& mm : e.meas) {
            const measscen::TruthSv* t = TruthOf(e, mm.m_ucSvId);
            if (t && (t->outlierCode != 0 || t->outlierDoppler != 0)) {
                // Lowered by 30 only in the records that carry an outlier; the same satellite
                // keeps its normal strength at other epochs.
                mm.m_fSs -= 30;
                ++marked;
            }
        }
    // Each of the three outliers must meet an existing record. A satellite without a record at its
    // epoch would make the comparison below pass for nothing.
    EXPECT_EQ(marked, 3u);
    Recorder pa, pb;
    Members a(&pa), b(&pb);
    a.win.SetSatAiding(clean.aid);
    b.win.SetSatAiding(dirty.aid);
    for (size_t i = 0; i < clean.epochs.size(); ++i) {
        a.Epoch_(clean.epochs[i]);
        b.Epoch_(dirty.epochs[i]);
        double xa, sa, xb, sb;
        a.win.Mkf().GetDrift(clean.epochs[i].lms, xa, sa);
        b.win.Mkf().GetDrift(dirty.epochs[i].lms, xb, sb);
        if (i < 10) continue;
        // Both runs share the noise and differ only in the three records, so half a sigma of the
        // unspoiled run is a tight limit for their distance.
        EXPECT_LT(fabs(xa - xb), 0.5 * sa) << "epoch " << i;
        EXPECT_LT(CircDist(a.win.Mkf().GpsBias().m_dX, b.win.Mkf().GpsBias().m_dX, 0.001),
                  0.5 * sqrt(a.win.Mkf().GpsBias().m_dP))
            << "epoch " << i;
    }
    // The outlier records themselves were marked in the sets.
    u32 xcor = 0;
    for (auto& set : pb.sets)
        for (u32 i = 0; i < ZRME_MEAS_SLOTS && set.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
            if (set.m_pSigMeas[i].m_otFlags.IsMember(ZRME_SIG_XCOR)) ++xcor;
    EXPECT_EQ(xcor, 3u);
}

TEST_F(Replay, WindowsContainTheTruthAndShrinkAsTheClockSettles) {
    // A coarse aid (10 us): windows from the aid alone are wide; with the filter's clock
    // they narrow, and always hold the true code time and Doppler.
    std::string j = Static(31, 4e-7);
    // The replaced piece is 20 characters long, exactly the search text. If the wording in Static
    // changes, find returns npos and replace throws, so the two must be kept alike.
    size_t at = j.find("\"time_unc_sec\": 1e-8");
    j.replace(at, 20, "\"time_unc_sec\": 1e-5");
    Scenario s = measscen::Load(j);
    Recorder pe, pn;
    // Two filters get the same aid and the same records, but the second never runs its Kalman
    // filter, which shows what that filter contributes.
    Members m(&pe), without(&pn);
    m.win.SetSatAiding(s.aid);
    without.win.SetSatAiding(s.aid);
    ZrUtlSet96 force;
    force.Insert(ZRME_WINOPT_FORCE_AID);
    double firstUnc = 0, lastUnc = 0, firstDop = 0, lastDop = 0;
    u32 windows = 0;
    for (auto& e : s.epochs) {
        for (auto& t : e.svs) {
            ZrMeAcqWindow w;
            // The window is asked for before this epoch's records go in, so it rests on the aid
            // and on earlier epochs only. Satellites without a window are passed over; the count
            // at the end makes sure that enough were checked.
            if (!m.win.GetMeAcqWindow(t.sv, w, e.lms, force)) continue;
            // Turns the trigger time back into a code time at the epoch: the time elapsed since
            // the trigger, corrected for Doppler, modulo 20 ms. An epoch at 100.000 s with a
            // trigger at 99.9953 s and no Doppler gives 0.0047 s.
            double code = ModPos((e.lms / 1000.0 - w.m_dTrigTimeSec) / (1 - w.m_dDoppler), 0.02);
            // With bit time known the code time is fixed within 20 ms, otherwise only within 1 ms.
            // In the second case 0.0047 s compares as 0.0007 s.
            double mod = w.m_otFlags.IsMember(ZRME_WIN_BIT_TIME) ? 0.02 : 0.001;
            // DBL_MAX marks an unbounded code uncertainty, for which there is nothing to compare;
            // the Doppler is still checked.
            if (w.m_dCodeUncSec < DBL_MAX) {
                EXPECT_LE(CircDist(code, ModPos(t.codeTime, mod), mod), w.m_dCodeUncSec)
                    << t.sv << " " << e.k;
            }
            EXPECT_LE(fabs(w.m_dDoppler - t.doppler), w.m_dDopplerUnc) << t.sv << " " << e.k;
            ++windows;
            // Keeps the values of the first window at epoch 0, while the last ones are overwritten
            // by each satellite and end with the final window.
            if (e.k == 0 && !firstUnc) {
                firstUnc = w.m_dCodeUncSec;
                firstDop = w.m_dDopplerUnc;
            }
            if (e.k == s.epochs.back().k) {
                lastUnc = w.m_dCodeUncSec;
                lastDop = w.m_dDopplerUnc;
                // From the aid and the clock alone: without the filter's oscillator the
                // clock has lost the millisecond; with it, the window stays narrow.
                ZrMeAcqWindow pa, pn;
                EXPECT_TRUE(m.win.GetMeAidParams(t.sv, pa, e.lms)) << t.sv;
                EXPECT_LT(pa.m_dCodeUncSec, kZrMeGpsCodeLimitSec) << t.sv;
                EXPECT_LE(CircDist(pa.m_dTrigTimeSec, ModPos(t.codeTime, 0.001), 0.001), pa.m_dCodeUncSec)
                    << t.sv;
                EXPECT_FALSE(without.win.GetMeAidParams(t.sv, pn, e.lms)) << t.sv;
            }
        }
        // The records go in only after all windows of the epoch have been checked.
        m.Epoch_(e);
        without.Epoch_(e, false);
    }
    EXPECT_GT(windows, 100u);
    EXPECT_LT(lastDop, firstDop / 100);
    EXPECT_LT(lastUnc, kZrMeGpsCodeLimitSec);
    EXPECT_GT(firstUnc, 0);
}

TEST_F(Replay, UserDynamicsFollowTheScenarioSpeeds) {
    struct Case {
        const char* receiver;
        s32 cls;
    } cases[] = {
        {R"({"mode": "static", "position": [48.137, 11.575, 520.0]})", ZRME_DYN_STATIONARY},
        {R"({"mode": "walking", "speed": 1.4, "waypoints": [[51.5007, -0.1246, 20.0], [51.5033, -0.1195, 22.0]]})",
         ZRME_DYN_STATIONARY},
        {R"({"mode": "driving", "speed": 25.0, "waypoints": [[37.7749, -122.4194, 15.0], [37.8044, -122.2712, 10.0]]})",
         ZRME_DYN_DRIVING},
    };
    for (auto& c : cases) {
        std::string j = std::string(R"({"seed": 2, "epochs": 20, "receiver": )") + c.receiver + "}";
        Scenario s = measscen::Load(j);
        Recorder pe;
        ZrMeasAidFilter* f = ZrMeasAidFilter::Create(&pe, false, 0, 0);
        f->SetSatAiding(s.aid);
        for (auto& e : s.epochs) {
            // The filter takes whole units of speed, so the walk at 1.4 goes in as 1 and is
            // expected to count as stationary, while the drive goes in as 25.
            f->SetUserDynamicLimits((u16)lround(e.speed), 0.5f);
            for (auto& m : e.meas) f->SetDspMeas(m);
            f->MsmtsComplete(e.lms, true, false, false, true, -163.0f);
        }
        EXPECT_EQ(f->GetUserDynamic().m_eState, c.cls) << c.receiver;
        // The flag has to agree with the state: set for the stationary class and clear for
        // driving.
        EXPECT_EQ(f->IsStaticCapable(), c.cls == ZRME_DYN_STATIONARY) << c.receiver;
        ZrMeasAidFilter::Destroy(nullptr);
    }
}

TEST_F(Replay, TheWritersExamplesConvergeAndClassifyTheirMotion) {
    // Its own examples: a static receiver with a clock step, outliers and a poor aid; a
    // walk; a drive with a drift step and an outlier on code and Doppler.
    struct Case {
        const char* file;
        s32 cls;
    } cases[] = {{"static.json", ZRME_DYN_STATIONARY},
                 {"walking.json", ZRME_DYN_STATIONARY},
                 {"driving.json", ZRME_DYN_DRIVING}};
    for (auto& c : cases) {
        std::string json = measscen::ReadFile(std::string(MEAS_SCEN_EXAMPLES "/") + c.file);
        ASSERT_FALSE(json.empty()) << c.file;
        Scenario s = measscen::Load(json);
        ASSERT_GT(s.epochs.size(), 60u) << c.file;
        Recorder pe;
        Members f(&pe);
        u32 aidLms = s.aid.m_ulLms, within = 0, checked = 0, clkWithin = 0, clkChecked = 0;
        for (auto& e : s.epochs) {
            // The aid is handed over at the epoch whose time equals its own, and earlier epochs
            // are skipped, so the filter never sees records before the aid.
            if (e.lms == aidLms) f.win.SetSatAiding(s.aid);
            if (e.lms < aidLms) continue;
            f.msmt.SetUserDynamicLimits((u16)lround(e.speed), 0.5f);
            f.Epoch_(e);
            // Leaves 20000 ms, or 20 seconds, after the aid for settling.
            if (e.lms < aidLms + 20000) continue;
            double x = 0, sd = 0;
            ASSERT_TRUE(f.win.Mkf().GetDrift(e.lms, x, sd)) << c.file << " " << e.k;
            ++checked;
            if (fabs(x - e.drift) < 4 * sd) ++within;
            // The clock model takes the filter's oscillator only below 16 ppb.
            ZrMeClkModel clk;
            f.win.GetClockAid(clk, e.lms);
            // The oscillator flag must be set exactly when the uncertainty is below 5e-6, so both
            // directions are tested. The limit of 16e-9 below is stricter and concerns the Kalman
            // filter's own sigma.
            EXPECT_EQ(clk.m_otFlags.IsMember(ZRME_CLK_OSC), clk.m_dOscUnc < 5e-6) << c.file;
            if (sd < 16e-9) {
                EXPECT_TRUE(clk.m_otFlags.IsMember(ZRME_CLK_OSC)) << c.file << " " << e.k;
            }
            if (clk.m_otFlags.IsMember(ZRME_CLK_OSC)) {
                ++clkChecked;
                if (fabs(clk.m_dOscOff - e.drift) < 4 * clk.m_dOscUnc) ++clkWithin;
            }
        }
        // Within four of its own sigmas at (nearly) every epoch, outliers and steps
        // included.
        EXPECT_GE(within, checked - checked / 50) << c.file;
        // Integer division allows one miss per full 50 checks: 100 checks need 98 hits, while
        // fewer than 50 allow no miss.
        EXPECT_GE(clkWithin, clkChecked - clkChecked / 50) << c.file;
        EXPECT_EQ(f.win.UserDynamic().m_eState, c.cls) << c.file;
    }
}

TEST_F(Replay, UnsoundInputsLeaveTheFilterSound) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; a case that
        // needs outside values would require another type.
        void (*spoil)(Scenario&);
    } cases[] = {
        {"NaN range aid", [](Scenario& s) { s.aid.m_pEntries[0].m_dRangeSec = NAN; }},
        {"NaN Doppler aid", [](Scenario& s) { s.aid.m_pEntries[1].m_dDoppler = NAN; }},
        {"infinite aid uncertainty", [](Scenario& s) { s.aid.m_pEntries[2].m_dRangeUncSec = INFINITY; }},
        {"NaN aid time", [](Scenario& s) { s.aid.m_dGpsTimeSec = NAN; }},
        {"zero satellites for a while",
         [](Scenario& s) {
             // Empties ten epochs, 5 to 14. Their times remain, so the filter still closes them,
             // but without records.
             for (u32 k = 5; k < 15; ++k) s.epochs[k].meas.clear();
         }},
        {"zero variances everywhere (singular)",
         [](Scenario& s) {
             // Clears all entries of the table, used or not, and the records' uncertainties too,
             // so no input carries a spread of its own.
             for (auto& a : s.aid.m_aotStorage) a.m_dRangeUncSec = a.m_dDopplerUnc = 0;
             for (auto& e : s.epochs)
                 for (auto& m : e.meas) {
                     m.m_fCodeUncSec = 0;
                     m.m_dDopplerUnc = 0;
                 }
         }},
        {"NaN measurement time and Doppler",
         [](Scenario& s) {
             s.epochs[8].meas[0].m_dTimeSec = NAN;
             s.epochs[9].meas[1].m_dDoppler = NAN;
         }},
    };
    Scenario base = measscen::Load(Static(41, 2e-7));
    for (auto& c : cases) {
        Scenario s = base;
        for (auto& a : s.aid.m_aotStorage) (void)a;
        // The scenario was copied from base, and some cases write through this pointer. Aimed at
        // the copy's own storage, it keeps one case from spoiling the next.
        s.aid.m_pEntries = s.aid.m_aotStorage;
        c.spoil(s);
        Recorder pe;
        ZrMeasAidFilter* f = ZrMeasAidFilter::Create(&pe, false, 0, 0);
        f->SetSatAiding(s.aid);
        for (auto& e : s.epochs) {
            for (auto& m : e.meas) f->SetDspMeas(m);
            f->MsmtsComplete(e.lms, true, false, false, true, -163.0f);
            ZrMeClkModel clk;
            f->GetClockAid(clk, e.lms);
            ASSERT_TRUE(isfinite(clk.m_dOscOff) && isfinite(clk.m_dOscUnc)) << c.what << " " << e.k;
            // The bias uncertainty is only tested for NaN, since a very large or infinite value is
            // a valid way to say that the bias is unknown.
            ASSERT_TRUE(isfinite(clk.m_dGpsBiasSec) && !isnan(clk.m_dGpsBiasUncSec)) << c.what << " " << e.k;
            const ZrMeas& set = pe.sets.back();
            for (u32 i = 0; i < ZRME_MEAS_SLOTS && set.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
                const ZrMeSigMeas& g = set.m_pSigMeas[i];
                // Checked in every delivered set, so a spoiled record must not pass its NaN on at
                // the epoch it arrives or later.
                ASSERT_FALSE(isnan(g.m_dRstBiasSec) || isnan(g.m_dDoppler) || isnan(g.m_dRstUncSec))
                    << c.what;
            }
        }
        // Sound, and still right where the inputs were sound.
        ZrMeClkModel clk;
        const Epoch& last = s.epochs.back();
        f->GetClockAid(clk, last.lms);
        EXPECT_TRUE(clk.m_otFlags.IsMember(ZRME_CLK_OSC)) << c.what;
        // The extra 1e-9 keeps the limit usable when the reported uncertainty comes close to zero,
        // as it may with inputs of zero variance.
        EXPECT_LT(fabs(clk.m_dOscOff - last.drift), 4 * clk.m_dOscUnc + 1e-9) << c.what;
        ZrMeasAidFilter::Destroy(nullptr);
    }
}

}  // namespace
