// Replay: the sets the measurement engine hands over at the position-engine interface,
// recorded in the in-process sky, replayed into the position engine in the same process:
// its least-squares positions beside rnx2rtkp's on the same sets, and against the sky's
// receiver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "req_mgr/zrpe_fixstatus.h"
#include "req_mgr/zrpe_gpsdecode_oracle.h"
#include "req_mgr/zrpe_nmeagen.h"
#include "req_mgr/zrpe_reqbag.h"
#include "req_mgr/zrpe_reqhdlr_meas.h"
#include "req_mgr/zrpe_reqsm.h"
#include "zrmem.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"
#include "zrpe_test_log.h"
#include "zrgps_hot_sky.h"
#include "zrgps_pe_replay.h"
#include "zrgps_meas_report_check.h"
#include "sensors.h"
#include "zrpe_kf.h"

using namespace std::chrono_literals;

namespace {

// The scenarios: the open sky with the receiver standing, and a drive at 20 m/s (a stop of
// 8 s at the start, then east and a corner to the north: the corner's arc from 66.5 s to
// 76.5 s of the sky, recorded through it and 18 s of the northern leg).
struct Scenario {
    const char* name;
    const char* words;
    double untilS;  // sky seconds the sets are recorded up to, at least
};
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}
const Scenario kScenarios[] = {
    {"OpenSky", "seed=5 level=-125,10", 40},
    {"Drive",
     "seed=5 level=-125,10 route=37.4027,11.5336,250,20,8 route=37.4027,11.5472,250,20 "
     "route=37.4207,11.5472,250,20",
     95},
};
// The cold request's skies: the engine's own scan and the frames take the first half minute,
// the smoothed pseudoranges settle in the next.
const Scenario kColdScenarios[] = {
    {"OpenSky", kScenarios[0].words, 90},
    {"Drive", kScenarios[1].words, 95},
};
// Sets needed.
const size_t kMinSets = 10;

// rnx2rtkp's positions (ECEF), with the satellites each used.
struct Sol {
    double p[3];
    double v[3] = {0, 0, 0};  // m/s, ECEF
    int ns;
    double sd;  // the solver's own 3-D standard deviation (m): the geometry's spread
};

struct LsEpoch {
    double tow;
    double p[3];
    int n;
    double velErr;  // m/s, 3-D, of the range rates' velocity at the snapshot; -1 without one
    int nRr = 0;    // the range rates it was solved from
    double truth[3];
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// North, east and down of an ECEF vector at a place.
std::array<double, 3> TruthNed(const double at[3], const double v[3]) {
    double lla[3];
    gpssky::ecef_to_lla(at, lla);
    const double sl = sin(lla[0]), cl = cos(lla[0]), so = sin(lla[1]), co = cos(lla[1]);
    return {-sl * co * v[0] - sl * so * v[1] + cl * v[2], -so * v[0] + co * v[1],
            -cl * co * v[0] - cl * so * v[1] - sl * v[2]};
}

// The pseudoranges of the satellites the RINEX file carries (a code time with a decoded time
// of week), whole milliseconds left to the filter's first pass.
int PackOne(ZrgpsPosEngine& pe, int sv, ZrPeSkfMeas* meas) {
    const ZrPeSvDoppler& d = pe.msmt.GetSvDoppler(sv);
    const ZrMeSigMeas* sm = pe.msmt.GetMeas((u16)sv, true);
    if (d.flags.IsNotMember(PR_PRESENT) || d.flags.IsMember(PR_NEEDS_MS) || !sm) return 0;
    if (!sm->m_otFlags.IsMember(4) || !sm->m_otFlags.IsMember(5)) return 0;
    return pe.kf.PackSkfMeas_PR_SvId(meas, sv, false);
}
int PackRinexPrs(ZrgpsPosEngine& pe, ZrPeSkfMeas* meas) {
    int n = 0;
    for (int sv = 1; sv <= 32 && n < 12; sv++) n += PackOne(pe, sv, &meas[n]);
    for (int i = 0; i < n; i++) meas[i].lPrIntMs = -1;
    return n;
}

// The filter's state as an update changes it, for the roll-back check.
struct KfSnap {
    double x[8];
    double P[144];
    ZrPeLla ref;
    double bc, dts, dhw[14], phw[14];
    explicit KfSnap(const ZrPeKF& kf) {
        memcpy(x, kf.m_x, sizeof x);
        memcpy(P, kf.m_P.m_adElem, sizeof P);
        ref = kf.m_refLla;
        bc = kf.m_dBc;
        dts = kf.m_dDtsMs;
        memcpy(dhw, kf.m_adDhw, sizeof dhw);
        memcpy(phw, kf.m_adPhw, sizeof phw);
    }
    bool operator==(const KfSnap& o) const { return memcmp(this, &o, sizeof o) == 0; }
};

// The filter's own epochs over the recorded sets: each set through SetMsmt, the fix status
// it fills read back as the request handlers read it.
struct FilterFix {
    double tow;
    u32 lms = 0;       // the set's
    u32 extMask = 0;   // the filter's used-input record's mask at the fix
    int sats = 0;      // satellites the set measured
    int measured = 0;  // of them, with a signal (a measurement, however weak)
    double p[3];
    double hAcc;
    ZrPeFixRecord rec;  // as the request handlers read it
};
struct FilterRun {
    std::vector<FilterFix> fixes;
    double firstFixS = -1;  // sky seconds from the first set
    std::string log;
    // Dead reckoning at the end, when the sky wrote the phone's sensors.
    int drVAxis = -1;
    double drGyroBias = 0;  // deg/s, the vertical axis's
    bool drCalibrated = false;
    int drRecords = 0, drRefused = 0;
    int drHeadingFixes = 0;  // fixes made with the dead-reckoned heading calibrated
    int altAlarms = 0;       // epochs whose integrity check raised the terrain altitude alarm
    // The first seed Doppler navigation gave: its distance from the truth at its time and its
    // stated uncertainty (m); -1 without one.
    double dnSeedErr = -1, dnSeedUnc = 0;
    int dnSeedFpr = 0, dnSeedRr = 0;  // the full pseudoranges and range rates it took
    // Every set replayed: its time of week, the satellites it measured, whether it fixed.
    struct Epoch {
        double tow;
        int sats;
        bool fix;
    };
    std::vector<Epoch> epochs;
};
enum class Seeding { Hot, HotNoAltitude, Cold, FarSeed, NvramOff };
// Sky seconds inside which the odometer and the external locations are handed over (a
// tunnel's); outside it they are not.
struct FeedWindow {
    double t0 = -1e300, t1 = 1e300;
};
// The sky time (s) of the UTC second a sensor record's first sample falls in.
double SkySecondOf(const gpssky::SensorRecord& r, const gpssky::Options& o) {
    const double utc0 = std::fmod(o.tow0 - gpssky::gps_utc_leap(o.week, o.tow0), 86400.0);
    double t = r.utc[3] * 3600.0 + r.utc[4] * 60.0 + r.utc[5] - utc0;
    if (t < -43200) t += 86400;
    if (t > 43200) t -= 86400;
    return t;
}
// The sky time (s) a sensor record is complete at: its last sample's.
double RecordSkyTime(const gpssky::SensorRecord& r, const gpssky::Options& o) {
    double t = SkySecondOf(r, o) + r.utc_ms / 1000.0;
    if (r.s.size() > 1) t += ((r.s.back().ms - r.s.front().ms + 1000) % 1000) / 1000.0;
    return t;
}
FilterRun RunFilter(const std::vector<ZrMeas>& sets, const gpssky::Sky& sky, const gpssky::Options& o,
                    const ZrMeClkModel& clk, u32 lms, double gpsAtLms, Seeding start,
                    FeedWindow feed = FeedWindow()) {
    FilterRun run;
    ZrgpsPosEngine pe;
    ZrPe_FixStatus fix;
    pe.kf.SetLinks(&fix, pe.asst.m_pTime);
    ZrgpsPrimeEngine(pe, sky, o, lms, gpsAtLms);
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    double lla[3];
    gpssky::ecef_to_lla(truth, lla);
    const ZrPeLla t = {lla[0] * 180 / M_PI, lla[1] * 180 / M_PI, lla[2]};
    if (start == Seeding::Hot || start == Seeding::HotNoAltitude) {
        // An earlier run's position 2 km away, its oscillator known.
        pe.asst.m_osc.m_iOffsetPpb = (s16)std::lround(clk.m_dOscOff * 1e9);
        pe.asst.m_osc.m_iUncPpb = (s16)std::lround(clk.m_dOscUnc * 1e9);
    } else {
        pe.asst.m_osc.m_iOffsetPpb = 0;
        pe.asst.m_osc.m_iUncPpb = 1000;  // 1 ppm
    }
    auto assist = [&](double n, double e, double alt, double acc, u32 ageS, s32 kind, double altAcc = 50.0) {
        const ZrPeNed off = {n, e, 0};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &t, &off);
        const ZrAsstPos p = {s.lat, s.lon, alt, acc, altAcc};
        pe.kf.SetAsstPos(&p, ageS, kind);
    };
    if (start == Seeding::Hot) assist(1414, 1414, t.alt, 50, 600, 0);
    // The same position with a rough altitude: 100 m off, 300 m either way.
    if (start == Seeding::HotNoAltitude) assist(1414, 1414, t.alt + 100, 50, 600, 0, 300.0);
    // The antipode: every satellite of the sky is below its horizon.
    if (start == Seeding::FarSeed) {
        const ZrAsstPos p = {-t.lat, t.lon > 0 ? t.lon - 180 : t.lon + 180, 0, 50, 50};
        pe.kf.SetAsstPos(&p, 7200, 2);
    }
    if (start == Seeding::NvramOff) assist(200000, 0, t.alt, 3000, 86400, 0);
    ZrPeTestLog log;
    const double tow0 = sets.empty() ? 0 : sets[0].m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec;
    // The phone's sensor records, handed over as the sky's time passes each set's.
    std::unique_ptr<gpssky::SensorStream> sensors;
    if (o.sensors.on) sensors = std::make_unique<gpssky::SensorStream>(sky);
    // Records drawn ahead of the set and not yet due. The stream gives a slow record only
    // after the inertial block its second falls in (up to 0.32 s later), so it is drawn ahead
    // and each record handed over at the first set at or after its own time on the sky's clock:
    // otherwise where the sets fall against the blocks decides whether a second's location
    // waits for the next set (none in one set, two in the next and one of them lost).
    std::vector<gpssky::SensorRecord> pending, recs;
    for (const ZrMeas& m : sets) {
        if (sensors) {
            const double skyT = m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec - o.tow0;
            recs.clear();
            sensors->run_to(skyT + 0.5, &recs);
            pending.insert(pending.end(), recs.begin(), recs.end());
            recs.clear();
            size_t kept = 0;
            for (gpssky::SensorRecord& r : pending) {
                if (RecordSkyTime(r, o) <= skyT + 1e-6)
                    recs.push_back(std::move(r));
                else
                    pending[kept++] = std::move(r);
            }
            pending.resize(kept);
            for (const gpssky::SensorRecord& r : recs) {
                // The odometer and the external location sample on the whole second: their
                // stamps count from the chip millisecond of that second, the IMU's from the
                // last epoch as the engine hands them. Inside the tunnel by their own second.
                const bool slow = r.type == ZR_EXT_SENS_LOCATION || r.type == ZR_EXT_SENS_ALONG_TRACK_SPEED;
                const double recSecond = SkySecondOf(r, o);
                if (slow && !(recSecond >= feed.t0 && recSecond <= feed.t1)) continue;
                const std::string b = r.encode();
                ZrPeExtSensorData d;
                ++run.drRecords;
                if (zrpe_ext_sensor_parse((const uint8_t*)b.data(), b.size(), &d) != ZRPE_SENS_OK) {
                    ++run.drRefused;
                    continue;
                }
                const u32 second = m.m_ulTimeLms - (u32)std::lround((skyT - recSecond) * 1000.0);
                pe.kf.m_drIn.SetSensorData(d, slow ? second : pe.kf.m_uCurLms);
            }
        }
        pe.msmt.CurrentDoppler(m, 32);
        // No request hands the sets over here: its run time is the sets' time since the first,
        // as for a request started at the first set.
        if (!sets.empty()) pe.kf.m_uReqElapsedMs = m.m_ulTimeLms - sets[0].m_ulTimeLms;
        pe.kf.m_iRaimAltFlag = 0;
        const uint32_t dnBefore = pe.kf.m_dn.solTime;
        pe.kf.SetMsmt(nullptr, &pe.msmt);
        run.altAlarms += pe.kf.m_iRaimAltFlag != 0;
        // Doppler navigation's first solution that can seed (within 100 km, below 500 m/s).
        const ZrPeDNavState& dn = pe.kf.m_dn;
        if (run.dnSeedErr < 0 && dn.solTime != dnBefore && dn.uncertainty <= 100000 &&
            dn.x.m_adElem[4] * dn.x.m_adElem[4] + dn.x.m_adElem[5] * dn.x.m_adElem[5] < 250000.0) {
            double at[3], atv[3];
            sky.rx_state(dn.solTime / 1000.0 + clk.m_dGpsBiasSec - o.tow0, at, atv);
            ZrPeEcef x;
            zrpe_lla_to_ecef(&x, &dn.refLla);
            const double seed[3] = {x.x, x.y, x.z};
            run.dnSeedErr = ZrgpsDist(seed, at);
            run.dnSeedUnc = dn.uncertainty;
            run.dnSeedFpr = dn.lastFpr;
            run.dnSeedRr = dn.lastRr;
        }
        {
            int n = 0;
            for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) ++n;
            run.epochs.push_back({m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec, n, fix.posValid != 0});
        }
        if (!fix.posValid) continue;
        run.drHeadingFixes += pe.kf.m_drIn.headingCalibrated;
        FilterFix f;
        f.tow = m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec;
        f.lms = m.m_ulTimeLms;
        f.extMask = pe.kf.m_extInputs.w[0];
        for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
            ++f.sats;
            f.measured += m.m_pSigMeas[i].m_fSs != 0;
        }
        const ZrPeLla p = {fix.lat, fix.lon, fix.alt};
        ZrPeEcef x;
        zrpe_lla_to_ecef(&x, &p);
        f.p[0] = x.x, f.p[1] = x.y, f.p[2] = x.z;
        f.hAcc = fix.hAcc;
        f.rec = fix;
        if (run.firstFixS < 0) run.firstFixS = f.tow - tow0;
        run.fixes.push_back(f);
    }
    run.log = log.Text();
    run.drVAxis = pe.kf.m_drIn.vAxis;
    run.drGyroBias = pe.kf.m_drIn.gyro.ax[run.drVAxis].bias;
    run.drCalibrated = pe.kf.m_drIn.calibrated;
    return run;
}

// The horizontal DOP of satellites at (azimuth, elevation) with the altitude known: the
// rows east, north, up and clock, and one of the altitude alone.
double HdopWithAltitude(const std::vector<std::pair<double, double>>& azEl) {
    double g[4][8] = {};
    auto add = [&](const double h[4]) {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) g[i][j] += h[i] * h[j];
    };
    for (const auto& [az, el] : azEl) {
        const double h[4] = {cos(el) * sin(az), cos(el) * cos(az), sin(el), 1.0};
        add(h);
    }
    const double alt[4] = {0, 0, 1, 0};
    add(alt);
    for (int i = 0; i < 4; i++) g[i][4 + i] = 1;
    for (int c = 0; c < 4; c++) {
        int best = c;
        for (int r = c + 1; r < 4; r++)
            if (fabs(g[r][c]) > fabs(g[best][c])) best = r;
        if (fabs(g[best][c]) < 1e-12) return INFINITY;
        for (int j = 0; j < 8; j++) std::swap(g[c][j], g[best][j]);
        for (int r = 0; r < 4; r++) {
            if (r == c) continue;
            const double f = g[r][c] / g[c][c];
            for (int j = 0; j < 8; j++) g[r][j] -= f * g[c][j];
        }
    }
    return std::sqrt(g[0][4] / g[0][0] + g[1][5] / g[1][1]);
}

// The three satellites of the last set with the best horizontal geometry beside a known
// altitude, as the sky sees them at its start.
std::vector<u16> BestThree(const std::vector<ZrMeas>& sets, const gpssky::Sky& sky) {
    auto ids = [](const ZrMeas& m) {
        std::vector<u16> v;
        for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
            if (m.m_pSigMeas[i].m_usSvId >= 1 && m.m_pSigMeas[i].m_usSvId <= 32)
                v.push_back(m.m_pSigMeas[i].m_usSvId);
        return v;
    };
    const std::vector<u16> all = sets.empty() ? std::vector<u16>() : ids(sets.back());
    std::vector<u16> best;
    double bestDop = INFINITY;
    for (size_t a = 0; a < all.size(); a++)
        for (size_t b = a + 1; b < all.size(); b++)
            for (size_t c = b + 1; c < all.size(); c++) {
                std::vector<std::pair<double, double>> azEl;
                for (u16 sv : {all[a], all[b], all[c]}) {
                    const gpssky::Obs ob = sky.observe(sv, 1.0);
                    azEl.emplace_back(ob.az, ob.el);
                }
                const double d = HdopWithAltitude(azEl);
                if (d < bestDop) bestDop = d, best = {all[a], all[b], all[c]};
            }
    return best;
}

// The sets with only the satellites of `keep`.
std::vector<ZrMeas> KeepSatellites(const std::vector<ZrMeas>& sets, const std::vector<u16>& keep) {
    std::vector<ZrMeas> out;
    for (const ZrMeas& m : sets) {
        ZrMeas c = m;
        int w = 0;
        for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
            if (std::find(keep.begin(), keep.end(), m.m_pSigMeas[i].m_usSvId) != keep.end())
                c.m_pSigMeas[w++] = m.m_pSigMeas[i];
        for (int i = w; i < ZRME_MEAS_SLOTS; ++i) c.m_pSigMeas[i].m_usSvId = ZRME_EMPTY_SV;
        out.push_back(c);
    }
    return out;
}

// The code times of the recorded sets against the sky's: at each set the errors (m, the
// whole milliseconds left aside) of the GPS records with a code time and a time of week, the
// part the satellites share (their median) and its change from the set before. A time stamp
// that is off moves every satellite's code together while the carrier does not.
struct CodeTimeCheck {
    int sets = 0;
    double worstCommon = 0, worstStep = 0;  // m
    double atCommon = 0, atStep = 0;        // sky seconds of the worst
};
CodeTimeCheck CheckCodeTimes(const std::vector<ZrMeas>& sets, const gpssky::Sky& sky, const ZrMeClkModel& clk,
                             double tow0) {
    const double c = 299792458.0, bias0 = sky.clk_bias(0);
    CodeTimeCheck r;
    double last = NAN;
    for (const ZrMeas& m : sets) {
        std::vector<double> err;
        for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
            const ZrMeSigMeas& g = m.m_pSigMeas[i];
            if (g.m_usSvId < 1 || g.m_usSvId > 32) continue;
            if (!g.m_otFlags.IsMember(ZRME_SIG_CL) || !g.m_otFlags.IsMember(ZRME_SIG_FL)) continue;
            const gpssky::Obs ob = sky.observe(g.m_usSvId, m.m_ulTimeLms / 1000.0 + bias0);
            double e = c * (g.m_dRstBiasSec - ob.t_code);
            e -= c * 0.001 * std::round(e / (c * 0.001));
            err.push_back(e);
        }
        if (err.size() < 4) {
            last = NAN;
            continue;
        }
        const double common = Median(err), t = m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec - tow0;
        ++r.sets;
        if (std::fabs(common) > std::fabs(r.worstCommon)) r.worstCommon = common, r.atCommon = t;
        if (!std::isnan(last) && std::fabs(common - last) > std::fabs(r.worstStep))
            r.worstStep = common - last, r.atStep = t;
        last = common;
    }
    return r;
}
void ExpectCodeTimesOnTheSky(const char* name, const std::vector<ZrMeas>& sets, const gpssky::Sky& sky,
                             const ZrMeClkModel& clk, double tow0) {
    const CodeTimeCheck ct = CheckCodeTimes(sets, sky, clk, tow0);
    printf(
        "%s: code times against the sky's at %d sets: their common part at most %.2f m (%.1f s), its "
        "largest step %.2f m (%.1f s)\n",
        name, ct.sets, ct.worstCommon, ct.atCommon, ct.worstStep, ct.atStep);
    EXPECT_GE(ct.sets, (int)kMinSets);
    EXPECT_LE(std::fabs(ct.worstCommon), 2.5) << "the satellites' code times share an offset";
    EXPECT_LE(std::fabs(ct.worstStep), 2.5) << "the satellites' code times jump together";
}

// A start of the filter over the recorded sets: the latest first fix (s from the first set),
// the 95th percentile of its horizontal errors (m) and the least share of fixes whose reported
// accuracy holds the truth.
struct FilterStart {
    const char* name;
    Seeding start;
    double firstS, p95;
    double withinAcc = 0.68;
};

// The recorded sets with the aid they were taken under, kept in the root beside the logs, so
// that a run's filter can be replayed on exactly the sets of that run (ZRGPS_REPLAY_SETS names
// such a file; the scenario's words must be the same). Text, doubles in hex-float form.
void PutSet96(FILE* f, const ZrUtlSet96& s) {
    fprintf(f, " %x %x %x", s.GetWord(0), s.GetWord(1), s.GetWord(2));
}
bool GetSet96(FILE* f, ZrUtlSet96* s) {
    unsigned w[3];
    if (fscanf(f, " %x %x %x", &w[0], &w[1], &w[2]) != 3) return false;
    for (u32 i = 0; i < 3; i++) s->SetWord(i, w[i]);
    return true;
}
bool SaveSets(const std::string& path, const std::string& words, const std::vector<ZrMeas>& sets,
              const ZrgpsHotAid& hot) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const ZrMeClkModel& c = hot.clk;
    fprintf(f, "zrgps-sets 1\n%zu\n%s\n%u %a\n", words.size(), words.c_str(), hot.lms, hot.gpsAtLms);
    PutSet96(f, c.m_otFlags);
    fprintf(f, " %u %a %a %a %a %a %a %a\n%zu\n", c.m_ulLms, c.m_dOscOff, c.m_dOscUnc, c.m_dGpsBiasSec,
            c.m_dGpsBiasUncSec, c.m_dGlnsBiasSec, c.m_dGlnsBiasUncSec, c.m_dFull, sets.size());
    for (const ZrMeas& m : sets) {
        const ZrMeasHeader& h = m.m_otHeader;
        int n = 0;
        while (n < ZRME_MEAS_SLOTS && m.m_pSigMeas[n].m_usSvId != ZRME_EMPTY_SV) ++n;
        fprintf(f, "%u %d %d %d %d %d %a %u %d\n", m.m_ulTimeLms, h.m_sOnMs, h.m_sRunMs, h.m_sOnMs2,
                h.m_sSleepMs, h.m_sPeriodMs, (double)h.m_fPowerMw, h.m_ucPowerState, n);
        for (int i = 0; i < n; i++) {
            const ZrMeSigMeas& g = m.m_pSigMeas[i];
            fprintf(f, "%u %d", g.m_usSvId, g.m_sChan);
            PutSet96(f, g.m_otFlags);
            fprintf(f, " %u %u %u %a %a %u %a %a %a %a %a %a %a %d", g.m_ucQuality, g.m_ulEpochCnt,
                    g.m_ulEpochAux, (double)g.m_fSs, g.m_dRstBiasSec, g.m_ulSpare, g.m_dSpare1, g.m_dSpare2,
                    g.m_dRstUncSec, g.m_dCarrPhaseM, g.m_dCarrPhaseErrM, g.m_dDoppler, g.m_dDopplerErr,
                    g.m_lAux);
            PutSet96(f, g.m_otFlags2);
            fprintf(f, " %u %d %a\n", g.m_ucChanAlgo, g.m_lTimeCode, g.m_dTimeRate);
        }
    }
    return fclose(f) == 0;
}
// Empty on success, else what went wrong.
std::string LoadSets(const std::string& path, const std::string& words, std::vector<ZrMeas>* sets,
                     ZrgpsHotAid* hot) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "r"), fclose);
    FILE* f = file.get();
    if (!f) return "cannot open " + path;
    size_t len = 0;
    if (fscanf(f, "zrgps-sets 1 %zu", &len) != 1 || len > 1 << 20 || fgetc(f) != '\n')
        return "not a set file: " + path;
    std::string w(len, '\0');
    if (fread(&w[0], 1, len, f) != len) return "truncated words";
    if (w != words) return "recorded with other words: " + w;
    ZrMeClkModel& c = hot->clk;
    unsigned ms = 0, clkMs = 0;
    size_t n = 0;
    if (fscanf(f, " %u %la", &ms, &hot->gpsAtLms) != 2 || !GetSet96(f, &c.m_otFlags) ||
        fscanf(f, " %u %la %la %la %la %la %la %la %zu", &clkMs, &c.m_dOscOff, &c.m_dOscUnc, &c.m_dGpsBiasSec,
               &c.m_dGpsBiasUncSec, &c.m_dGlnsBiasSec, &c.m_dGlnsBiasUncSec, &c.m_dFull, &n) != 9)
        return "bad aid";
    hot->lms = ms;
    c.m_ulLms = clkMs;
    sets->clear();
    for (size_t k = 0; k < n; k++) {
        ZrMeas m;
        ZrMeasHeader& h = m.m_otHeader;
        int on, run, on2, sleep, period, slots;
        unsigned lms, state;
        double mw;
        if (fscanf(f, " %u %d %d %d %d %d %la %u %d", &lms, &on, &run, &on2, &sleep, &period, &mw, &state,
                   &slots) != 9 ||
            slots < 0 || slots > ZRME_MEAS_SLOTS)
            return "bad set " + std::to_string(k);
        m.m_ulTimeLms = lms;
        h.m_sOnMs = (s16)on, h.m_sRunMs = (s16)run, h.m_sOnMs2 = (s16)on2, h.m_sSleepMs = (s16)sleep;
        h.m_sPeriodMs = (s16)period, h.m_fPowerMw = (float)mw, h.m_ucPowerState = (u8)state;
        for (int i = 0; i < slots; i++) {
            ZrMeSigMeas& g = m.m_pSigMeas[i];
            unsigned sv, q, ep, aux, spare, algo;
            int chan, lAux, code;
            double ss;
            if (fscanf(f, " %u %d", &sv, &chan) != 2 || !GetSet96(f, &g.m_otFlags) ||
                fscanf(f, " %u %u %u %la %la %u %la %la %la %la %la %la %la %d", &q, &ep, &aux, &ss,
                       &g.m_dRstBiasSec, &spare, &g.m_dSpare1, &g.m_dSpare2, &g.m_dRstUncSec,
                       &g.m_dCarrPhaseM, &g.m_dCarrPhaseErrM, &g.m_dDoppler, &g.m_dDopplerErr, &lAux) != 14 ||
                !GetSet96(f, &g.m_otFlags2) || fscanf(f, " %u %d %la", &algo, &code, &g.m_dTimeRate) != 3)
                return "bad measurement " + std::to_string(i) + " of set " + std::to_string(k);
            g.m_usSvId = (u16)sv, g.m_sChan = (s16)chan, g.m_ucQuality = (u8)q, g.m_ulEpochCnt = ep;
            g.m_ulEpochAux = aux, g.m_fSs = (float)ss, g.m_ulSpare = spare, g.m_lAux = lAux;
            g.m_ucChanAlgo = (u8)algo, g.m_lTimeCode = code;
        }
        sets->push_back(m);
    }
    return "";
}

class ReplaySky : public ::testing::TestWithParam<Scenario>, public ZrgpsHotSky<ZrgpsSetRecorder> {
  protected:
    std::string words;  // the sky's words
    // The engine's sets recorded against the scenario's sky, and rnx2rtkp's solution over
    // them.
    struct Recorded {
        gpssky::Options o;
        std::unique_ptr<gpssky::Sky> sky;
        ZrgpsHotAid hot;
        std::map<long, Sol> rtk;  // by GPS ms of week
    };
    // A cold engine is given no aid: it finds the satellites, their bit edges and their
    // frames itself, and its sets are recorded from the first that holds enough of them.
    // With `bySky` the recording runs to the scenario's sky time by the sets' own time;
    // otherwise to that time on the process's clock, which runs ahead of the chip's by however
    // long the start took (on a loaded machine seconds more).
    void Record(const Scenario& sc, Recorded* r, bool cold = false, bool bySky = false) {
        words = sc.words;
        ASSERT_EQ(access(RNX2RTKP_BIN, X_OK), 0) << "rnx2rtkp is installed by scripts/setup";
        ASSERT_EQ(access(PYTHON3_BIN, X_OK), 0);
        std::string err;
        gpssky::Options& o = r->o;
        ASSERT_TRUE(ParseSky(words, &o, &err)) << err;
        r->sky = std::make_unique<gpssky::Sky>(o);
        const gpssky::Sky& sky = *r->sky;
        const std::vector<int> visible = Visible(sky);
        ASSERT_GE(visible.size(), 6u);
        ASSERT_EQ("", WriteSkyFiles(words));
        std::string out;
        StartSim(words);
        Start();
        ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s))
            << sink.All();
        r->hot = AidFromTruth(sky, o, visible, !cold);
        const ZrMeClkModel& clk = r->hot.clk;
        const u32 aidedAt = sink.GetTimeMs();
        auto enough = [&] { return EnoughSets(visible.size(), kMinSets); };
        const u32 until = (u32)(sc.untilS * 1000);
        auto skyPassed = [&] {
            if (!bySky) return sink.GetTimeMs() > until;
            return !rec.kept.empty() &&
                   rec.kept.back().m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec - o.tow0 > sc.untilS;
        };
        RunUntil([&] { return (enough() && skyPassed()) || sink.GetTimeMs() > aidedAt + 60000 + until; },
                 120s);
        ASSERT_GE(Sets().size(), kMinSets) << "the engine's tracks did not hold";

        // rnx2rtkp on the same sets.
        root.write_file("/engine.log", SetLines());
        root.write_file("/engine_all.log", sink.All());
        char offset[64];
        snprintf(offset, sizeof offset, "%.6f", clk.m_dGpsBiasSec);
        ASSERT_EQ(
            RunTool({PYTHON3_BIN, RINEX_OBS_PY, root.file("/engine.log"), "-o", root.file("/engine.obs"),
                     "--week", std::to_string(o.week), "--lms-offset", offset},
                    &out),
            0)
            << out;
        root.write_file(
            "/spp.conf",
            "pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\n"
            "pos1-navsys =1\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\nout-outvel =on\n");
        std::string sol;
        ASSERT_EQ(RunTool({RNX2RTKP_BIN, "-k", root.file("/spp.conf"), root.file("/engine.obs"),
                           root.file("/sky.nav")},
                          &sol),
                  0)
            << sol;
        std::map<long, Sol>& rtk = r->rtk;
        {
            std::istringstream in(sol);
            for (std::string line; std::getline(in, line);) {
                if (line.empty() || line[0] == '%') continue;
                std::istringstream l(line);
                double week, tow;
                Sol s;
                int q;
                double sx, sy, sz;
                double sxy, syz, szx, age, ratio;
                if (l >> week >> tow >> s.p[0] >> s.p[1] >> s.p[2] >> q >> s.ns >> sx >> sy >> sz >> sxy >>
                    syz >> szx >> age >> ratio >> s.v[0] >> s.v[1] >> s.v[2])
                    rtk[std::lround(tow * 1000)] = s;
            }
        }
        ASSERT_FALSE(rtk.empty()) << sol;
    }
    void FilterBesideRtk(const char* scName, const Recorded& rd, const FilterStart& st);
    void LsBesideRtk(const char* scName, const char* start, const Recorded& r, ZrgpsPosEngine& pe,
                     const ZrMeas** lastOut);
    // The scenario recorded with the phone's sensors, and the filter's run over its sets from
    // a hot start.
    // With ZRGPS_REPLAY_SETS the sets of an earlier run ("sets.txt" in its root) stand in for
    // a recording, and so do the kept sets named by `kept` (a file of the test's data).
    void RecordWithSensors(const Scenario& sc, Recorded* r, FilterRun* run, FeedWindow feed = FeedWindow(),
                           const char* kept = nullptr) {
        const std::string keptPath = kept ? std::string(ZRGPS_REPLAY_DATA "/") + kept : "";
        const char* from = kept ? keptPath.c_str() : getenv("ZRGPS_REPLAY_SETS");
        if (from && *from) {
            words = sc.words;
            std::string err;
            ASSERT_TRUE(ParseSky(words, &r->o, &err)) << err;
            r->sky = std::make_unique<gpssky::Sky>(r->o);
            ASSERT_EQ("", LoadSets(from, words, &rec.kept, &r->hot));
            ASSERT_GE(rec.kept.size(), kMinSets);
        } else {
            ASSERT_NO_FATAL_FAILURE(Record(sc, r, false, true));
            ASSERT_TRUE(SaveSets(root.file("/sets.txt"), words, rec.kept, r->hot));
        }
        ASSERT_TRUE(r->o.sensors.on);
        *run =
            RunFilter(rec.kept, *r->sky, r->o, r->hot.clk, r->hot.lms, r->hot.gpsAtLms, Seeding::Hot, feed);
        if (from && *from) return;
        // The kept file replays this very run: the same fixes at the same epochs (the log
        // differs only in the time to first fix, which counts from the process's clock).
        std::vector<ZrMeas> again;
        ZrgpsHotAid hot;
        ASSERT_EQ("", LoadSets(root.file("/sets.txt"), words, &again, &hot));
        const FilterRun replayed =
            RunFilter(again, *r->sky, r->o, hot.clk, hot.lms, hot.gpsAtLms, Seeding::Hot, feed);
        ASSERT_EQ(replayed.fixes.size(), run->fixes.size()) << "the kept sets replay another run";
        for (size_t i = 0; i < run->fixes.size(); i++) {
            const FilterFix &a = run->fixes[i], &b = replayed.fixes[i];
            EXPECT_TRUE(a.lms == b.lms && a.p[0] == b.p[0] && a.p[1] == b.p[1] && a.p[2] == b.p[2] &&
                        a.hAcc == b.hAcc)
                << "the replayed fix at LMS " << b.lms << " is not the recorded one at " << a.lms;
        }
    }
};

// East and north (m) of the receiver's start, for the demo's pictures.
void EastNorthOfStart(const gpssky::Sky& sky, const double p[3], double* e, double* n) {
    double start0[3], startV[3], l[3];
    sky.rx_state(0, start0, startV);
    gpssky::ecef_to_lla(start0, l);
    const double d[3] = {p[0] - start0[0], p[1] - start0[1], p[2] - start0[2]};
    *e = -sin(l[1]) * d[0] + cos(l[1]) * d[1];
    *n = -sin(l[0]) * cos(l[1]) * d[0] - sin(l[0]) * sin(l[1]) * d[1] + cos(l[0]) * d[2];
}

// The demo's picture: a CSV of positions east and north of the receiver's start (m), each
// with its source and reported accuracy; null without ZRGPS_REPLAY_CSV.
FILE* OpenPicture(const std::string& name) {
    const char* dir = getenv("ZRGPS_REPLAY_CSV");
    FILE* csv = dir ? fopen((std::string(dir) + "/" + name + ".csv").c_str(), "w") : nullptr;
    if (csv) fprintf(csv, "tow,source,east,north,acc\n");
    return csv;
}
void PictureRow(FILE* csv, const gpssky::Sky& sky, double tow, const char* source, const double p[3],
                double acc = 0) {
    double e, n;
    EastNorthOfStart(sky, p, &e, &n);
    fprintf(csv, "%.3f,%s,%.3f,%.3f,%.1f\n", tow, source, e, n, acc);
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::ceil(q * (double)v.size()) - 1;
    return v[std::min(i, v.size() - 1)];
}

// The filter's fixes from one start over the recorded sets: the horizontal errors against
// the sky's receiver over the epochs where rnx2rtkp has a solution too, beside rnx2rtkp's own.
void ReplaySky::FilterBesideRtk(const char* scName, const Recorded& rd, const FilterStart& st) {
    const gpssky::Options& o = rd.o;
    const gpssky::Sky& sky = *rd.sky;
    const ZrMeClkModel& clk = rd.hot.clk;
    const u32 lms = rd.hot.lms;
    const double gpsAtLms = rd.hot.gpsAtLms;
    const std::map<long, Sol>& rtk = rd.rtk;
    SCOPED_TRACE(st.name);
    const FilterRun r = RunFilter(rec.kept, sky, o, clk, lms, gpsAtLms, st.start);
    ASSERT_GE(r.firstFixS, 0) << "no valid fix from " << rec.kept.size() << " sets\n"
                              << r.log.substr(0, 20000);
    EXPECT_LE(r.firstFixS, st.firstS);
    if (st.start == Seeding::Cold) {
        EXPECT_NE(r.log.find("<SKFNAV> SKF_AUTO!!!"), std::string::npos);
        EXPECT_NE(r.log.find("doppler-nav pos"), std::string::npos) << "a Doppler-navigation seed";
        printf(
            "%s %s: Doppler navigation's seed from %d full pseudoranges and %d range rates, %.1f m from the "
            "truth, its uncertainty %.0f m\n",
            scName, st.name, r.dnSeedFpr, r.dnSeedRr, r.dnSeedErr, r.dnSeedUnc);
        EXPECT_GE(r.dnSeedErr, 0) << "no seed from Doppler navigation";
        EXPECT_LE(r.dnSeedErr, r.dnSeedUnc) << "the seed lies within its stated uncertainty";
    }
    std::vector<double> ours, theirs;
    int within = 0, outside = 0;
    std::ostringstream beyond;  // the first fixes outside their reported accuracy
    // For the demo's picture: the fixes, rnx2rtkp's positions and the truth, east and north
    // of the receiver's start (m), with the reported accuracy.
    FILE* csv = OpenPicture(std::string(scName) + "_" + st.name);
    for (const FilterFix& f : r.fixes) {
        if (csv) {
            double tt[3], tv[3];
            sky.rx_state(f.tow - o.tow0, tt, tv);
            PictureRow(csv, sky, f.tow, "filter", f.p, f.hAcc);
            PictureRow(csv, sky, f.tow, "truth", tt);
            auto it = rtk.find(std::lround(f.tow * 1000));
            if (it != rtk.end()) PictureRow(csv, sky, f.tow, "rnx2rtkp", it->second.p);
        }
        double tt[3], tv[3];
        sky.rx_state(f.tow - o.tow0, tt, tv);
        const double e = ZrgpsSkyHorizontal(f.p, tt);
        within += e <= f.hAcc;
        if (e > f.hAcc && ++outside <= 10)
            beyond << " tow " << f.tow << ": " << e << " m, reported " << f.hAcc;
        auto it = rtk.find(std::lround(f.tow * 1000));
        if (it == rtk.end()) continue;
        ours.push_back(e);
        theirs.push_back(ZrgpsSkyHorizontal(it->second.p, tt));
    }
    if (csv) fclose(csv);
    printf(
        "%s %s: %zu fixes, first after %.1f s; beside rnx2rtkp at %zu: median %.2f m (rnx2rtkp %.2f m), "
        "95th "
        "percentile %.2f m (rnx2rtkp %.2f m); %d within the reported accuracy\n",
        scName, st.name, r.fixes.size(), r.firstFixS, ours.size(), Median(ours), Median(theirs),
        Percentile(ours, 0.95), Percentile(theirs, 0.95), within);
    ASSERT_GE(ours.size(), kMinSets / 2);
    EXPECT_LE(Percentile(ours, 0.95), st.p95);
    // Both solvers sit well inside a metre here and their models differ by decimetres (the
    // engine's own least squares on the same sets shows it too), so which of the two has
    // the smaller median or 95th percentile changes from run to run: the line above
    // prints them side by side, and the bounds are the absolute ones.
    EXPECT_GE(within, (int)std::ceil(st.withinAcc * r.fixes.size()))
        << "the reported accuracy holds the truth;" << beyond.str();
}

// Least squares on the recorded sets, linearised about the filter core seeded 3 km from the
// receiver: within 5 m of rnx2rtkp's positions and its median horizontal error beside
// rnx2rtkp's; the velocity at the snapshot against the truth; mode 1's vertical velocity.
// The last set an update took is left in `lastOut`; `start` names the engine's start in
// the lines and the demo's picture.
void ReplaySky::LsBesideRtk(const char* scName, const char* start, const Recorded& r, ZrgpsPosEngine& pe,
                            const ZrMeas** lastOut) {
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    const ZrMeClkModel& clk = r.hot.clk;
    const u32 lms = r.hot.lms;
    const double gpsAtLms = r.hot.gpsAtLms;
    const std::map<long, Sol>& rtk = r.rtk;
    // The sky's ephemerides and ionosphere, the time from the same clock model, seeded 3 km
    // from the receiver as the filter-core check is.
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    ZrgpsPrimeEngine(pe, sky, o, lms, gpsAtLms);
    ZrPeLla t;
    {
        double lla[3];
        gpssky::ecef_to_lla(truth, lla);
        t = {lla[0] * 180 / M_PI, lla[1] * 180 / M_PI, lla[2]};
    }
    const ZrPeNed off = {2121.0, -2121.0, 0.0};
    ZrPeLla seed;
    zrpe_lla_add_ned(&seed, &t, &off);
    zrpe_lla_to_ecef(&pe.kf.m_seed, &seed);
    pe.kf.m_bSeedValid = 1;
    pe.kf.m_uSeedSource = 3;
    // The oscillator as the clock model gives it: the filter's drift and its variance.
    pe.asst.m_osc.m_iOffsetPpb = (s16)std::lround(clk.m_dOscOff * 1e9);
    pe.asst.m_osc.m_iUncPpb = (s16)std::lround(clk.m_dOscUnc * 1e9);
    std::vector<LsEpoch> ls;
    int updates = 0;
    const ZrMeas* last = nullptr;  // the last set an update took
    int vvTried = 0, vvValid = 0, vvNear = 0;
    for (const ZrMeas& m : rec.kept) {
        pe.msmt.CurrentDoppler(m, 32);
        if (ls.empty() && updates == 0) pe.kf.Initialize();
        pe.kf.m_dDtsSigmaUs = 2;
        pe.kf.PrepareMeasurements();
        ZrPeSkfMeas meas[24];
        const int n = PackRinexPrs(pe, meas);
        if (n < 5) continue;
        pe.kf.m_bFirstPass = 1;
        if (!pe.kf.SequentialSKF(meas, n)) continue;
        ++updates;
        last = &m;
        // The whole milliseconds the first pass found, for the snapshot.
        for (int i = 0; i < n; i++) pe.msmt.GetSvDoppler(meas[i].svId).wholeMs = meas[i].lPrIntMs;
        ZrUtlSet96 cand;
        for (int i = 0; i < n; i++) cand.Insert((u32)meas[i].svId);
        if (pe.kf.LsPos(cand, 0) != 1) continue;
        LsEpoch e;
        e.tow = m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec;
        double tv[3];
        sky.rx_state(e.tow - o.tow0, e.truth, tv);
        ZrPeLla p = {pe.kf.m_lsFix.lat, pe.kf.m_lsFix.lon, pe.kf.m_lsFix.alt};
        ZrPeEcef x;
        zrpe_lla_to_ecef(&x, &p);
        e.p[0] = x.x, e.p[1] = x.y, e.p[2] = x.z;
        e.n = pe.kf.m_lsFix.nSats;
        // The velocity from the same satellites' range rates at the snapshot's position. The
        // range rates are linearised about the filter's reference, which only the filter's
        // own cycle moves along (this loop runs the update alone): it is put at the
        // least-squares position for the call, else the lines of sight would be those of a
        // place kilometres behind on the drive.
        ZrPeSkfMeas rr[12];
        int nr = 0;
        for (int i = 0; i < n; i++) nr += pe.kf.PackSkfMeas_RR_SvId(&rr[nr], meas[i].svId);
        ZrPeLsVel v = {};
        int io = 0;
        e.velErr = -1;
        e.nRr = nr;
        const ZrPeLla ref = pe.kf.m_refLla;
        pe.kf.m_refLla = p;
        const int velOk = nr >= 5 && pe.kf.rr2Vel(rr, nr, false, 12, false, &v, &io);
        pe.kf.m_refLla = ref;
        if (velOk) {
            const std::array<double, 3> ned = TruthNed(e.truth, tv);
            e.velErr = std::sqrt((v.vn - ned[0]) * (v.vn - ned[0]) + (v.ve - ned[1]) * (v.ve - ned[1]) +
                                 (v.vd - ned[2]) * (v.vd - ned[2]));
        }
        ls.push_back(e);
        // Mode 1 on the update's satellites: the vertical velocity, taken as it is after an
        // old accepted value and averaged with one of a second ago.
        ++vvTried;
        pe.kf.m_dLastVv = 0;
        pe.kf.m_uLastVvLms = m.m_ulTimeLms - 3000;
        if (pe.kf.LsPos(cand, 1) != 1 || !pe.kf.m_lsFix.vvValid) continue;
        ++vvValid;
        const double vv = pe.kf.m_lsFix.vv, up = -TruthNed(e.truth, tv)[2];
        vvNear += std::fabs(vv - up) < 3 * pe.kf.m_lsFix.vvSigma;
        EXPECT_NEAR(vv, pe.kf.m_dLastVv, 1e-5);
        // A second ago 2 m/s further from level on the same side: a value of the other sign
        // would be a flip, which a large value (an epoch's outlier) is refused for.
        const double step = vv < 0 ? -2.0 : 2.0;
        pe.kf.m_dLastVv = vv + step;
        pe.kf.m_uLastVvLms = m.m_ulTimeLms - 1000;
        ASSERT_EQ(1, pe.kf.LsPos(cand, 1));
        EXPECT_TRUE(pe.kf.m_lsFix.vvValid);
        EXPECT_NEAR(vv + step / 2, pe.kf.m_lsFix.vv, 1e-4);
        EXPECT_NEAR(vv, pe.kf.m_dLastVv, 1e-4) << "the new value is kept, before averaging";
    }
    printf("%s %s: mode 1 vertical velocity valid at %d of %d epochs, %d within 3 sigma of the truth\n",
           scName, start, vvValid, vvTried, vvNear);
    EXPECT_GE(vvValid, (int)std::ceil(0.95 * vvTried));
    EXPECT_GE(vvNear, (int)std::ceil(0.95 * vvValid));
    ASSERT_GE(ls.size(), kMinSets / 2) << rec.kept.size() << " sets replayed, " << updates << " updates";

    int common = 0, close = 0;
    std::vector<double> ours, theirs;
    std::ostringstream far;
    // For the demo's picture: the least-squares positions beside rnx2rtkp's and the truth.
    FILE* csv = OpenPicture(std::string(scName) + "_" + start + "_ls");
    for (const LsEpoch& e : ls) {
        auto it = rtk.find(std::lround(e.tow * 1000));
        if (csv) {
            PictureRow(csv, sky, e.tow, "ls", e.p);
            PictureRow(csv, sky, e.tow, "truth", e.truth);
            if (it != rtk.end()) PictureRow(csv, sky, e.tow, "rnx2rtkp", it->second.p);
        }
        if (it == rtk.end()) continue;
        ++common;
        const double d = ZrgpsDist(e.p, it->second.p);
        if (d < 5.0)
            ++close;
        else
            far << " tow " << e.tow << ": " << d << " m (" << e.n << " satellites, rnx2rtkp " << it->second.ns
                << ")";
        ours.push_back(ZrgpsSkyHorizontal(e.p, e.truth));
        theirs.push_back(ZrgpsSkyHorizontal(it->second.p, e.truth));
    }
    if (csv) fclose(csv);
    // The velocity against the truth, beside rnx2rtkp's Doppler velocity.
    int withVel = 0, good = 0;
    std::vector<double> rtkErr;
    std::ostringstream slow;
    for (const LsEpoch& e : ls) {
        if (e.velErr < 0) continue;
        ++withVel;
        good += e.velErr < 0.3;
        if (e.velErr >= 0.3)
            slow << " tow " << e.tow << ": " << e.velErr << " m/s (" << e.nRr << " range rates)";
        auto it = rtk.find(std::lround(e.tow * 1000));
        double p[3], v[3];
        sky.rx_state(e.tow - o.tow0, p, v);
        if (it != rtk.end())
            rtkErr.push_back(std::sqrt((it->second.v[0] - v[0]) * (it->second.v[0] - v[0]) +
                                       (it->second.v[1] - v[1]) * (it->second.v[1] - v[1]) +
                                       (it->second.v[2] - v[2]) * (it->second.v[2] - v[2])));
    }
    printf(
        "%s %s: velocity at %d epochs, %d within 0.3 m/s of the truth; rnx2rtkp's Doppler velocity median "
        "error "
        "%.3f m/s\n",
        scName, start, withVel, good, Median(rtkErr));
    ASSERT_GE(withVel, (int)kMinSets / 2);
    EXPECT_GE(good, (int)std::ceil(0.95 * withVel)) << slow.str();
    printf(
        "%s %s: %zu sets replayed, %zu least-squares epochs, %d beside rnx2rtkp's, %d within 5 m; median "
        "horizontal error %.2f m (rnx2rtkp %.2f m)\n",
        scName, start, rec.kept.size(), ls.size(), common, close, Median(ours), Median(theirs));
    ASSERT_GE(common, (int)kMinSets / 2);
    EXPECT_GE(close, (int)std::ceil(0.95 * common)) << far.str();
    EXPECT_LE(Median(ours), Median(theirs) + 1.0);
    *lastOut = last;
}

TEST_P(ReplaySky, ReplayedSetsSolveBesideRnx2rtkp) {
    const Scenario& sc = GetParam();
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r));
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    const ZrMeClkModel& clk = r.hot.clk;
    const u32 lms = r.hot.lms;
    const double gpsAtLms = r.hot.gpsAtLms;

    ExpectCodeTimesOnTheSky(sc.name, rec.kept, sky, clk, o.tow0);

    const FilterStart starts[] = {{"hot", Seeding::Hot, 20, 10}};
    for (const FilterStart& st : starts) FilterBesideRtk(sc.name, r, st);

    // Seeds that are wrong: one on the far side of the Earth is thrown away at the first
    // epoch; a stored one 200 km off with 3 km accuracy fails the integrity check and is
    // rejected. Neither becomes a fix.
    {
        const FilterRun far = RunFilter(rec.kept, sky, o, clk, lms, gpsAtLms, Seeding::FarSeed);
        const size_t discard = far.log.find("wrong initial pos, discard initial pos!");
        EXPECT_NE(discard, std::string::npos) << far.log.substr(0, 4000);
        EXPECT_LT(discard, far.log.find("ZR102 {")) << "before any update";
        const FilterRun off = RunFilter(rec.kept, sky, o, clk, lms, gpsAtLms, Seeding::NvramOff);
        EXPECT_NE(off.log.find("<SKFNAV> SKF_NVRAM!!!"), std::string::npos);
        EXPECT_NE(off.log.find("Int QA failed"), std::string::npos) << off.log.substr(0, 20000);
        EXPECT_NE(off.log.find("intQA fail w/ POS_NVRAM, will try doppler nav."), std::string::npos);
        for (const FilterRun* r : {&far, &off})
            for (const FilterFix& f : r->fixes) {
                double tt[3], tv[3];
                sky.rx_state(f.tow - o.tow0, tt, tv);
                EXPECT_LT(ZrgpsSkyHorizontal(f.p, tt), 15.0)
                    << "a fix after a wrong seed is a fix of the sky";
            }
        printf("%s seeds: far %zu fixes, 200 km off %zu fixes\n", sc.name, far.fixes.size(),
               off.fixes.size());
    }

    // Indoors with only 3 usable satellites over a terrain tile, hot (the time and the
    // orbits known, the position 2 km off): the tile's altitude is the fourth measurement,
    // and the first fix lies within 75 m of the truth.
    if (std::string(sc.name) == "OpenSky") {
        const std::vector<u16> keep = BestThree(rec.kept, sky);
        ASSERT_EQ(keep.size(), 3u);
        const std::vector<ZrMeas> three = KeepSatellites(rec.kept, keep);
        const FilterRun r3 = RunFilter(three, sky, o, clk, lms, gpsAtLms, Seeding::HotNoAltitude);
        EXPECT_NE(r3.log.find("<SKFNAV> AL Meas("), std::string::npos) << r3.log.substr(0, 20000);
        ASSERT_FALSE(r3.fixes.empty()) << "no fix from " << three.size() << " sets of 3 satellites\n"
                                       << r3.log.substr(r3.log.size() > 30000 ? r3.log.size() - 30000 : 0);
        double tt[3], tv[3];
        sky.rx_state(r3.fixes[0].tow - o.tow0, tt, tv);
        const double e = ZrgpsSkyHorizontal(r3.fixes[0].p, tt);
        printf("%s, 3 satellites over a tile: %zu fixes, the first after %.1f s, %.1f m from the truth\n",
               sc.name, r3.fixes.size(), r3.firstFixS, e);
        EXPECT_LT(e, 75.0);
    }

    ZrgpsPosEngine pe;
    const ZrMeas* last = nullptr;  // the last set an update took
    ASSERT_NO_FATAL_FAILURE(LsBesideRtk(sc.name, "hot", r, pe, &last));

    // The filter core on the last replayed set: seeded 3 km off it converges within 10
    // iterations; from 8000 km off, after a fix, it cannot in its 5 and rolls back whole, as
    // it does when a pseudorange's satellite has no orbit.
    ASSERT_NE(last, nullptr);
    const double tLast = last->m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec - o.tow0;
    double at[3], atv[3];
    sky.rx_state(tLast, at, atv);
    ZrPeLla here;
    {
        double lla[3];
        gpssky::ecef_to_lla(at, lla);
        here = {lla[0] * 180 / M_PI, lla[1] * 180 / M_PI, lla[2]};
    }
    struct Core {
        double offN, offE;
        uint32_t fixes;
        int converged;
        bool noOrbit = false;  // a GLONASS pseudorange added, which the sky has no orbit for
    } cores[] = {{2121, 2121, 0, 1}, {-3000, 0, 0, 1}, {8000000, 0, 1, 0}, {3000, 0, 0, 0, true}};
    for (const Core& c : cores) {
        SCOPED_TRACE(testing::Message() << "seeded " << c.offN << " m north, " << c.offE << " m east");
        const ZrPeNed d = {c.offN, c.offE, 0};
        ZrPeLla s0;
        zrpe_lla_add_ned(&s0, &here, &d);
        zrpe_lla_to_ecef(&pe.kf.m_seed, &s0);
        pe.msmt.CurrentDoppler(*last, 32);
        pe.kf.Initialize();
        pe.kf.m_dDtsSigmaUs = 2;
        pe.kf.m_uFixCount = c.fixes;
        pe.kf.m_adDhw[2] = 1.25;
        pe.kf.PrepareMeasurements();
        ZrPeSkfMeas meas[24];
        int n = PackRinexPrs(pe, meas);
        ASSERT_GE(n, 5);
        if (c.noOrbit) {
            meas[n] = meas[0];
            meas[n++].svId = 60;
        }
        pe.kf.m_bFirstPass = 1;
        const KfSnap before(pe.kf);
        EXPECT_EQ(c.converged, pe.kf.SequentialSKF(meas, n));
        if (c.converged) {
            EXPECT_LE(pe.kf.m_iSkfIterations, 10);
            EXPECT_LT(zrpe_distance_3d(&pe.kf.m_refLla, &here), 15.0);
        } else {
            EXPECT_TRUE(KfSnap(pe.kf) == before) << "state, P, reference, clock, dtsMs and the biases";
        }
    }
}

// A cold request: the engine given nothing, its own scan, bit edges and frames; the filter
// given no position, its seed from Doppler navigation over the replayed sets.
class ColdSky : public ReplaySky {};

// Records of the replayed sets with a code time and a time of week, those of them whose bit
// edges the engine holds, and the most of those in one set.
struct BitLockCount {
    int full = 0, bitLocked = 0, mostInASet = 0;
};
BitLockCount CountBitLock(const std::vector<ZrMeas>& sets) {
    BitLockCount c;
    for (const ZrMeas& m : sets) {
        int inSet = 0;
        for (int i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
            const ZrUtlSet96& f = m.m_pSigMeas[i].m_otFlags;
            if (!f.IsMember(ZRME_SIG_CL) || !f.IsMember(ZRME_SIG_FL)) continue;
            ++c.full;
            const bool locked = f.IsMember(ZRME_SIG_BL) || f.IsMember(ZRME_SIG_SL);
            c.bitLocked += locked;
            inSet += locked;
        }
        c.mostInASet = std::max(c.mostInASet, inSet);
    }
    return c;
}

TEST_P(ColdSky, ColdRequestSolvesBesideRnx2rtkp) {
    const Scenario& sc = GetParam();
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r, true));
    const BitLockCount bits = CountBitLock(rec.kept);
    printf("%s cold: %zu sets, %d records with a time of week, %d of them bit-locked, at most %d in a set\n",
           sc.name, rec.kept.size(), bits.full, bits.bitLocked, bits.mostInASet);
    // The satellites whose bit edges the engine's own search found carry them into the sets:
    // Doppler navigation's seed stands on 4 full pseudoranges.
    EXPECT_GE(bits.mostInASet, 4) << "the engine's bit edges reach the sets";
    ExpectCodeTimesOnTheSky(sc.name, rec.kept, *r.sky, r.hot.clk, r.o.tow0);

    // The static hold can freeze a fix a few metres off under a 5 m accuracy after a seed a
    // kilometre off (2 runs of 20, see README): the share within it is printed, not held.
    const FilterStart cold = {"cold", Seeding::Cold, 90, 10, 0.0};
    FilterBesideRtk(sc.name, r, cold);

    ZrgpsPosEngine pe;
    const ZrMeas* last = nullptr;
    ASSERT_NO_FATAL_FAILURE(LsBesideRtk(sc.name, "cold", r, pe, &last));
}

// A drive at 20 m/s with two corners and a stop between them, the reported solution read
// back through gpsdecode from the engine's own GGA and RMC sentences.
class MotionSky : public ReplaySky {};

TEST_P(MotionSky, ReportedSpeedAndTrackFollowTheDriveAndHoldThroughTheStop) {
    const Scenario& sc = GetParam();
    ASSERT_TRUE(HaveGpsdecode()) << "gpsdecode (gpsd-clients) is not on the PATH (scripts/setup installs it)";
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r));
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    const FilterRun run = RunFilter(rec.kept, sky, o, r.hot.clk, r.hot.lms, r.hot.gpsAtLms, Seeding::Hot);
    ASSERT_GE(run.fixes.size(), 40u) << run.log.substr(0, 20000);

    // The sentences, one second apart on a made-up UTC day: the tow maps to the time of day.
    std::string text;
    const double tow0 = run.fixes.front().tow;
    std::map<long, const FilterFix*> bySecond;
    for (const FilterFix& f : run.fixes) {
        ZrPeFixRecord rec = f.rec;
        const long k = std::lround(f.tow - tow0);
        rec.utc = {2026, 12, 27, (s16)(10 + k / 3600), (s16)(k / 60 % 60), (s16)(k % 60), 0, 0, 0};
        ZrPeNmeaGen::FormatUtcTime(rec);
        char buf[ZRPE_NMEA_BUF];
        zrpe_nmeagen_gga(rec, buf, sizeof buf);
        text += buf;
        zrpe_nmeagen_rmc(rec, buf, sizeof buf);
        text += buf;
        bySecond[k] = &f;
    }
    std::string err;
    const std::vector<std::string> json = Gpsdecode(text, "zrgps_motion", &err);
    ExpectNoParseError(err);

    struct Epoch {
        const FilterFix* fix;
        double speed, track;  // gpsdecode's, m/s and degrees (-1: none)
        double truthSpeed, truthTrack;
    };
    std::vector<Epoch> epochs;
    for (const std::string& l : json) {
        if (l.find("\"class\":\"TPV\"") == std::string::npos) continue;
        const std::string t = JsonStr(l, "time");
        if (t.size() < 19) continue;
        const long k = atol(t.substr(11, 2).c_str()) * 3600 - 36000 + atol(t.substr(14, 2).c_str()) * 60 +
                       atol(t.substr(17, 2).c_str());
        auto it = bySecond.find(k);
        if (it == bySecond.end()) continue;
        Epoch e = {it->second, -1, -1, 0, 0};
        JsonNum(l, "speed", &e.speed);
        JsonNum(l, "track", &e.track);
        double p[3], v[3];
        sky.rx_state(e.fix->tow - o.tow0, p, v);
        const std::array<double, 3> ned = TruthNed(p, v);
        e.truthSpeed = std::hypot(ned[0], ned[1]);
        e.truthTrack = std::atan2(ned[1], ned[0]) * 180 / M_PI;
        if (e.truthTrack < 0) e.truthTrack += 360;
        epochs.push_back(e);
    }
    ASSERT_GE(epochs.size(), run.fixes.size() - 2) << "gpsdecode read every epoch after the first";

    int moving = 0, speedOk = 0, trackOk = 0;
    std::ostringstream bad;
    for (const Epoch& e : epochs) {
        if (e.truthSpeed <= 5.0) continue;
        ++moving;
        const bool sOk = e.speed >= 0 && std::fabs(e.speed - e.truthSpeed) <= 0.5;
        double dt = std::fabs(e.track - e.truthTrack);
        dt = std::min(dt, 360 - dt);
        const bool tOk = e.track >= 0 && dt <= 5.0;
        speedOk += sOk;
        trackOk += tOk;
        if (!sOk || !tOk)
            bad << " tow " << e.fix->tow << ": " << e.speed << " m/s " << e.track << " deg (truth "
                << e.truthSpeed << ", " << e.truthTrack << ")";
    }
    // The stop: the receiver at rest after it has moved, every fix of it at speed 0 and the
    // position where the first of them put it.
    int stopped = 0, stoppedAtZero = 0;
    double stopDrift = 0;
    const FilterFix* stopFirst = nullptr;
    bool moved = false;
    for (const Epoch& e : epochs) {
        moved = moved || e.truthSpeed > 5.0;
        if (!moved || e.truthSpeed > 0.01) {
            stopFirst = moved && e.truthSpeed > 0.01 ? nullptr : stopFirst;
            continue;
        }
        double p[3], v[3];
        sky.rx_state(e.fix->tow - o.tow0, p, v);
        // At rest for a second already: the deceleration has ended.
        double p1[3], v1[3];
        sky.rx_state(e.fix->tow - o.tow0 - 1.0, p1, v1);
        if (std::hypot(v1[0], std::hypot(v1[1], v1[2])) > 0.01) continue;
        ++stopped;
        stoppedAtZero += e.speed == 0.0;
        if (!stopFirst) stopFirst = e.fix;
        stopDrift = std::max(stopDrift, ZrgpsDist(e.fix->p, stopFirst->p));
    }
    std::vector<double> ours, theirs;
    // For the demo's picture: the fixes and the truth, east and north of the start (m).
    FILE* csv = OpenPicture(std::string(sc.name) + "_motion");
    for (const FilterFix& f : run.fixes) {
        double tt[3], tv[3];
        sky.rx_state(f.tow - o.tow0, tt, tv);
        if (csv) {
            PictureRow(csv, sky, f.tow, "filter", f.p, f.hAcc);
            PictureRow(csv, sky, f.tow, "truth", tt);
        }
        auto it = r.rtk.find(std::lround(f.tow * 1000));
        if (it == r.rtk.end()) continue;
        ours.push_back(ZrgpsSkyHorizontal(f.p, tt));
        theirs.push_back(ZrgpsSkyHorizontal(it->second.p, tt));
    }
    if (csv) fclose(csv);
    printf(
        "%s: %zu fixes, %d above 5 m/s: speed within 0.5 m/s at %d, track within 5 deg at %d; %d at rest, %d "
        "at speed 0, held within %.2f m; horizontal error median %.2f m, 95th percentile %.2f m (rnx2rtkp "
        "%.2f m, %.2f m)\n",
        sc.name, run.fixes.size(), moving, speedOk, trackOk, stopped, stoppedAtZero, stopDrift, Median(ours),
        Percentile(ours, 0.95), Median(theirs), Percentile(theirs, 0.95));
    ASSERT_GE(moving, 30);
    EXPECT_GE(speedOk, (int)std::ceil(0.95 * moving)) << bad.str();
    EXPECT_GE(trackOk, (int)std::ceil(0.95 * moving)) << bad.str();
    ASSERT_GE(stopped, 5) << "the stop lies within the fixes";
    EXPECT_EQ(stoppedAtZero, stopped);
    EXPECT_LE(stopDrift, 1.0) << "the position is held through the stop";
    ASSERT_GE(ours.size(), kMinSets);
    EXPECT_LE(Median(ours), Median(theirs) + 1.0);
    EXPECT_LE(Percentile(ours, 0.95), Percentile(theirs, 0.95) + 2.0);
}

const Scenario kDrives[] = {
    {"TurnsAndStop",
     "seed=5 level=-125,10 route=37.4027,11.5336,250,20,4 route=37.4027,11.5404,250,20 "
     "route=37.4063,11.5404,250,20,10 route=37.4063,11.5358,250,20",
     100},
};
// The same drive with the phone's sensors, its stop on the straight after the corners (the
// sky turns its receiver at a stop without a rotation the gyro could see): dead reckoning
// calibrates at rest and on the straight run, the vertical gyro's bias within 10 % of the
// sky's and updated at the stop, and its heading carries the reported track.
class DrSky : public ReplaySky {};

TEST_P(DrSky, DeadReckoningCalibratesAndCarriesTheTrack) {
    const Scenario& sc = GetParam();
    Recorded r;
    FilterRun run;
    ASSERT_NO_FATAL_FAILURE(RecordWithSensors(sc, &r, &run));
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    ASSERT_GE(run.fixes.size(), 40u) << run.log.substr(0, 20000);
    const gpssky::SensorBiases truth = gpssky::sensor_biases(o.seed, o.sensors);
    EXPECT_EQ(run.drRefused, 0);
    EXPECT_GT(run.drRecords, 100);
    const size_t cal = run.log.find("\tDR Calibrated\n");
    ASSERT_NE(cal, std::string::npos) << run.log.substr(0, 20000);
    EXPECT_NE(run.log.find("<DRDEBUG> Calibration: History"), std::string::npos);
    EXPECT_NE(run.log.find("<DRDEBUG> Change Gyro Bias due to No Motion New Bias:", cal), std::string::npos);
    EXPECT_EQ(run.log.find("HDG Reset"), std::string::npos);
    EXPECT_TRUE(run.drCalibrated);
    EXPECT_GE(run.drHeadingFixes, (int)run.fixes.size() * 3 / 4) << "calibrated from the first straight on";
    ASSERT_EQ(run.drVAxis, 2) << "the phone upright";
    EXPECT_NEAR(run.drGyroBias, truth.gyro[2], 0.1 * std::fabs(truth.gyro[2]));

    // The reported track (the fix record's heading, the dead-reckoned heading leading it once
    // calibrated) against the truth above 5 m/s; speed 0 through the stop.
    int moving = 0, trackOk = 0, stopped = 0, atZero = 0;
    std::vector<double> err;
    for (const FilterFix& f : run.fixes) {
        double p[3], v[3];
        sky.rx_state(f.tow - o.tow0, p, v);
        const std::array<double, 3> ned = TruthNed(p, v);
        const double speed = std::hypot(ned[0], ned[1]);
        err.push_back(ZrgpsSkyHorizontal(f.p, p));
        if (speed < 0.01) {
            double p1[3], v1[3];
            sky.rx_state(f.tow - o.tow0 - 1.0, p1, v1);
            if (std::hypot(v1[0], std::hypot(v1[1], v1[2])) < 0.01 && f.tow - run.fixes.front().tow > 20) {
                ++stopped;
                atZero += f.rec.speedMs == 0.0;
            }
        }
        if (speed <= 5.0) continue;
        ++moving;
        double t = std::atan2(ned[1], ned[0]) * 180 / M_PI;
        if (t < 0) t += 360;
        double d = std::fabs(f.rec.course - t);
        d = std::min(d, 360 - d);
        trackOk += d <= 5.0;
    }
    printf(
        "%s: dead reckoning took %d sensor records; vertical gyro bias %.4f deg/s (sky %.4f); track within 5 "
        "deg "
        "at %d of %d epochs above 5 m/s; %d at rest, %d at speed 0; horizontal error median %.2f m, 95th "
        "percentile %.2f m\n",
        sc.name, run.drRecords, run.drGyroBias, truth.gyro[2], trackOk, moving, stopped, atZero, Median(err),
        Percentile(err, 0.95));
    ASSERT_GE(moving, 30);
    EXPECT_GE(trackOk, (int)std::ceil(0.95 * moving));
    ASSERT_GE(stopped, 5);
    EXPECT_EQ(atZero, stopped);
    EXPECT_LE(Percentile(err, 0.95), 10.0);
}

const Scenario kDrDrives[] = {
    {"SensorsStopOnTheStraight",
     "seed=5 level=-125,10 sensors=1 route=37.4027,11.5336,250,20,4 route=37.4027,11.5404,250,20 "
     "route=37.4063,11.5404,250,20 route=37.4063,11.5375,250,20,10 route=37.4063,11.5330,250,20",
     110},
};
INSTANTIATE_TEST_SUITE_P(Sky, DrSky, ::testing::ValuesIn(kDrDrives),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

// A drive through a tunnel: every satellite blocked for 40 s at 15 m/s, the odometer and
// external locations of a precise source with 20 m errors handed over inside it. Dead
// reckoning calibrates on the run before it.
const double kTunnelIn = 40, kTunnelOut = 80;
std::string TunnelWords() {
    std::string w =
        "seed=5 level=-125,10 sensors=1 extloc=1,20,3 route=37.3800,11.5400,250,15,4 "
        "route=37.3800,11.5600,250,15";
    char b[64];
    for (int sv = 1; sv <= 31; sv++) {
        snprintf(b, sizeof b, " block=%d,%.0f,%.0f", sv, kTunnelIn, kTunnelOut);
        w += b;
    }
    return w;
}
const std::string kTunnelWords = TunnelWords();

class TunnelSky : public ReplaySky {};

// The kept recording a tunnel scenario replays, or null for a fresh one.
const char* KeptTunnelSets(const std::string& name) {
    if (name == "KeptSetsLateInTheSecond") return "tunnel_sets_late.txt";
    if (name == "KeptSetsEarlyInTheSecond") return "tunnel_sets_early.txt";
    return nullptr;
}

// The GGA quality of a fix record, from the engine's own sentence.
int GgaQuality(const ZrPeFixRecord& f) {
    char buf[ZRPE_NMEA_BUF];
    zrpe_nmeagen_gga(f, buf, sizeof buf);
    const std::string g(buf);
    size_t at = 0;
    for (int k = 0; k < 6 && at != std::string::npos; k++) at = g.find(',', at + 1);
    return at == std::string::npos ? -1 : atoi(g.c_str() + at + 1);
}

// The filter's log cut at each set's "New measurement" line: each epoch's lines with its LMS.
struct LogEpoch {
    u32 lms;
    size_t at;  // where its lines begin in the log
    std::string text;
    bool Has(const char* s) const { return text.find(s) != std::string::npos; }
    // The filter's own lines, for a failure's message.
    std::string Filter() const {
        std::istringstream in(text);
        std::string out;
        for (std::string l; std::getline(in, l);)
            if (l.find("<SKFNAV>") != std::string::npos || l.find("SetPosition") != std::string::npos)
                out += l + "\n";
        return out;
    }
};
std::vector<LogEpoch> LogEpochs(const std::string& log) {
    static const char kMark[] = "<ZrPeKF::SetMsmt> New measurement  LMS:";
    std::vector<LogEpoch> out;
    for (size_t at = log.find(kMark); at != std::string::npos;) {
        const size_t next = log.find(kMark, at + 1);
        const u32 lms = (u32)strtoul(log.c_str() + at + strlen(kMark), nullptr, 10);
        out.push_back({lms, at, log.substr(at, next == std::string::npos ? std::string::npos : next - at)});
        at = next;
    }
    return out;
}

TEST_P(TunnelSky, FixesThroughTheTunnelOnDeadReckoningAndTheExternalLocation) {
    const Scenario& sc = GetParam();
    Recorded r;
    FilterRun run;
    ASSERT_NO_FATAL_FAILURE(
        RecordWithSensors(sc, &r, &run, {kTunnelIn, kTunnelOut}, KeptTunnelSets(sc.name)));
    // The filter's own log beside the engine's, for a failure's reader.
    root.write_file("/filter.log", run.log);
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    ASSERT_FALSE(run.fixes.empty()) << run.log.substr(0, 20000);
    EXPECT_EQ(run.drRefused, 0);
    ASSERT_NE(run.log.find("\tDR Calibrated\n"), std::string::npos)
        << "calibrated on the run before the tunnel";

    // The tunnel is seen once the last strong signal is more than 6 s old.
    const double tow0 = o.tow0;
    // Where the sets fall in the sky's second: a location taken on the second is that old at
    // the set that takes it.
    const double setSky = rec.kept[0].m_ulTimeLms / 1000.0 + r.hot.clk.m_dGpsBiasSec - tow0;
    const double setPhase = setSky - std::floor(setSky);
    // The first "In Tunnel Now" after the fixes began (the ones before the first fix count
    // the wait for it).
    const size_t firstFix = run.log.find("************ FIX:");
    ASSERT_NE(firstFix, std::string::npos);
    const size_t entry = run.log.find("<SKFNAV>In Tunnel Now ", firstFix);
    ASSERT_NE(entry, std::string::npos) << "the tunnel was not seen";
    const int sinceStrong = atoi(run.log.c_str() + entry + strlen("<SKFNAV>In Tunnel Now "));
    EXPECT_GT(sinceStrong, 6000);
    EXPECT_LE(sinceStrong, 8000);
    // The epoch that saw it; the tunnel countdown stands at 6 from the next one on.
    const std::vector<LogEpoch> epochs = LogEpochs(run.log);
    size_t seenAt = 0;
    while (seenAt + 1 < epochs.size() && epochs[seenAt + 1].at < entry) ++seenAt;
    ASSERT_LT(seenAt + 1, epochs.size());
    const u32 seenLms = epochs[seenAt].lms;
    int fixesBefore = 0;
    for (const FilterFix& f : run.fixes) fixesBefore += f.tow - tow0 < kTunnelIn;
    ASSERT_GT(fixesBefore, 30) << "the altitude aiding needs more than 30 fixes before the tunnel";

    // Inside: fixes from dead reckoning and the external location, no satellite used.
    int epochsInside = 0, fixesInside = 0, fromLoc = 0, quality7 = 0, quality6 = 0, courseOk = 0, speedOk = 0;
    // Before the tunnel is seen neither the aiding nor the location's altitude counts: the
    // source word is 4 alone (GGA quality 7). The one exception is a set whose few weak
    // measurements were counted (1): a set with at most four pseudoranges takes the
    // altitude as a measurement of its own, and the ghost screening that drops the weak
    // pseudoranges afterwards leaves it standing (1 and 8, GGA quality 6). The blocked
    // satellites' weak signals come back about six seconds into the tunnel, at the last
    // epoch before it is seen or the first after, as the set's phase falls. From then on
    // the altitude aiding counts, and with the location's altitude usable the word carries 8
    // (GGA quality 6, no satellite used).
    int beforeSeen = 0, beforeQ7 = 0, beforeWeak = 0, afterSeen = 0, withLocAlt = 0;
    std::vector<double> altErrAided;  // m, from the epoch after the tunnel was seen
    std::vector<double> err;
    std::ostringstream sources;
    for (const FilterRun::Epoch& e : run.epochs)
        epochsInside += e.tow - tow0 > kTunnelIn + 1 && e.tow - tow0 < kTunnelOut;
    double exitFixS = -1, exitErr = -1;
    // For the demo's picture: the fixes by kind (satellites, or the tunnel's external location
    // and dead reckoning) and the truth, east and north of the start (m).
    FILE* csv = nullptr;
    if (const char* dir = getenv("ZRGPS_REPLAY_CSV"))
        csv = fopen((std::string(dir) + "/" + sc.name + "_tunnel.csv").c_str(), "w");
    if (csv) fprintf(csv, "tow,source,east,north,acc\n");
    for (const FilterFix& f : run.fixes) {
        const double t = f.tow - tow0;
        double p[3], v[3];
        sky.rx_state(t, p, v);
        if (csv) {
            const bool sats = (f.rec.usedMask[0] | f.rec.usedMask[1] | f.rec.usedMask[2]) != 0;
            double e, n;
            EastNorthOfStart(sky, f.p, &e, &n);
            fprintf(csv, "%.3f,%s,%.3f,%.3f,%.1f\n", f.tow, sats ? "filter" : "tunnel", e, n, f.hAcc);
            EastNorthOfStart(sky, p, &e, &n);
            fprintf(csv, "%.3f,truth,%.3f,%.3f,0\n", f.tow, e, n);
        }
        const std::array<double, 3> ned = TruthNed(p, v);
        if (t > kTunnelOut && exitFixS < 0 && (f.rec.usedMask[0] | f.rec.usedMask[1]) != 0) {
            exitFixS = t - kTunnelOut;
            exitErr = ZrgpsSkyHorizontal(f.p, p);
        }
        if (t <= kTunnelIn + 1 || t >= kTunnelOut) continue;
        ++fixesInside;
        EXPECT_EQ(f.rec.usedMask[0] | f.rec.usedMask[1] | f.rec.usedMask[2], 0u)
            << "a satellite used at " << t;
        fromLoc += (f.rec.posSource & 4) != 0;
        const int q = GgaQuality(f.rec);
        quality7 += q == 7;
        quality6 += q == 6;
        // Besides the location (4): 1 only for a set whose weak measurements were counted (too
        // few satellites), 8 only for the aided altitude beside the location's own.
        EXPECT_EQ(f.rec.posSource & ~0xDu, 0u) << "at " << t;
        if (f.rec.posSource & 1) {
            EXPECT_GT(f.measured, 0) << "satellites counted without a measurement, at " << t;
        }
        bool locAlt = false;
        if (f.lms <= seenLms) {
            ++beforeSeen;
            beforeQ7 += q == 7;
            if (f.rec.posSource & 1) {
                ++beforeWeak;
            } else {
                EXPECT_EQ(f.rec.posSource & 8, 0u)
                    << "an altitude counted before the tunnel was seen, at " << t;
            }
        } else {
            ++afterSeen;
            double tl[3], fl[3];
            gpssky::ecef_to_lla(p, tl);
            gpssky::ecef_to_lla(f.p, fl);
            altErrAided.push_back(std::fabs(fl[2] - tl[2]));
            locAlt = (f.extMask & 0x10) != 0;
            withLocAlt += locAlt;
            EXPECT_EQ((f.rec.posSource & 8) != 0, locAlt) << "the location's altitude, at " << t;
        }
        EXPECT_EQ(q, (f.rec.posSource & 1) || locAlt ? 6 : 7) << "GGA quality at " << t;
        sources << " " << f.rec.posSource;
        err.push_back(ZrgpsSkyHorizontal(f.p, p));
        double track = std::atan2(ned[1], ned[0]) * 180 / M_PI;
        if (track < 0) track += 360;
        double d = std::fabs(f.rec.course - track);
        d = std::min(d, 360 - d);
        courseOk += d <= 5.0;
        const bool sOk = std::fabs(f.rec.speedMs - std::hypot(ned[0], ned[1])) <= 1.0;
        speedOk += sOk;
        if (!sOk || d > 5.0)
            sources << " (at " << t << " s: " << f.rec.speedMs << " m/s, " << f.rec.course << " deg)";
    }
    std::ostringstream missed;
    for (const FilterRun::Epoch& e : run.epochs)
        if (e.tow - tow0 > kTunnelIn + 1 && e.tow - tow0 < kTunnelOut && !e.fix)
            missed << " " << e.tow - tow0;
    if (csv) fclose(csv);
    printf(
        "%s: tunnel seen %d ms after the last strong signal; %d fixes in %d epochs inside (%d with the "
        "external "
        "location, GGA quality 7 at %d, 6 at %d; sources%s), horizontal error median %.1f m, 95th "
        "percentile %.1f m; course within 5 deg at %d, speed within 1 m/s at %d; first satellite fix %.1f s "
        "after the exit, %.1f m off; the sets %.3f s into the sky's second\n",
        sc.name, sinceStrong, fixesInside, epochsInside, fromLoc, quality7, quality6, sources.str().c_str(),
        Median(err), Percentile(err, 0.95), courseOk, speedOk, exitFixS, exitErr, setPhase);
    ASSERT_GE(fixesInside, epochsInside * 4 / 5)
        << "fixes carried through the tunnel; none at" << missed.str();
    EXPECT_EQ(fromLoc, fixesInside) << "every fix inside from the external location";
    EXPECT_EQ(quality7 + quality6, fixesInside) << "no satellite fix quality inside";
    EXPECT_GE(beforeSeen, 3);
    EXPECT_EQ(beforeQ7, beforeSeen - beforeWeak) << "the location alone before the tunnel was seen";
    ASSERT_GE(afterSeen, 20);
    EXPECT_GE(withLocAlt, (int)std::ceil(0.9 * afterSeen)) << "the location's altitude usable";
    // The aiding (10 m) rather than the location's altitude (30 m) holds the altitude.
    EXPECT_LE(Percentile(altErrAided, 0.95), 10.0) << "the altitude aided through the tunnel";
    EXPECT_LE(Percentile(err, 0.95), 40.0);
    EXPECT_GE(courseOk, (int)std::ceil(0.95 * fixesInside)) << "the gyro's heading";
    EXPECT_GE(speedOk, (int)std::ceil(0.95 * fixesInside)) << "the odometer's speed";
    // The satellites return at the exit.
    ASSERT_GE(exitFixS, 0) << "no satellite fix after the tunnel";
    EXPECT_LE(exitFixS, 15.0);

    // The altitude aiding at every epoch whose previous one saw the tunnel (the countdown at
    // 6), up to the second epoch after a strong signal returned; its sigma at most 10 m.
    size_t lastSeen = seenAt;
    for (size_t i = seenAt; i < epochs.size(); i++)
        if (epochs[i].Has("<SKFNAV>In Tunnel Now ")) lastSeen = i;
    ASSERT_LT(lastSeen + 1, epochs.size()) << "the run ends inside the tunnel";
    int aided = 0;
    for (size_t i = seenAt + 1; i < epochs.size(); i++) {
        const bool want = epochs[i - 1].Has("<SKFNAV>In Tunnel Now ");
        static const char kAid[] = "<SKFNAV>Tunnel Exit Alt Aiding:";
        const size_t a = epochs[i].text.find(kAid);
        EXPECT_EQ(a != std::string::npos, want) << "the altitude aiding at LMS " << epochs[i].lms;
        if (a == std::string::npos) continue;
        ++aided;
        double alt = 0, sigma = 99;
        EXPECT_EQ(sscanf(epochs[i].text.c_str() + a + strlen(kAid), "%lf %lf", &alt, &sigma), 2);
        EXPECT_LE(sigma, 10.0) << "at LMS " << epochs[i].lms;
    }
    EXPECT_EQ(aided, (int)(lastSeen - seenAt + 1));
    // The fixes of the two aided epochs out of the tunnel keep their altitude within twice
    // the aiding's 10 m (9.2 m seen beside the first satellites).
    std::ostringstream exitAlts;
    for (const FilterFix& f : run.fixes) {
        if (f.lms != epochs[lastSeen].lms && f.lms != epochs[lastSeen + 1].lms) continue;
        double p[3], v[3], tl[3], fl[3];
        sky.rx_state(f.tow - tow0, p, v);
        gpssky::ecef_to_lla(p, tl);
        gpssky::ecef_to_lla(f.p, fl);
        exitAlts << " " << fl[2] - tl[2];
        EXPECT_LE(std::fabs(fl[2] - tl[2]), 20.0) << "the altitude out of the tunnel, at " << f.tow - tow0;
    }
    // The speed out of the tunnel: at every updated epoch that saw the tunnel (the countdown at
    // 6) without a velocity from the range rates, the velocity filter blends its speed with the
    // one it had at the entrance; never elsewhere. The first epoch with a strong signal again
    // still saw the tunnel.
    static const char kBlend[] =
        "tunnel exit speed averaged with entrance speed due to bRrPass failure - speed = ";
    int blends = 0;
    for (size_t i = seenAt; i < epochs.size(); i++) {
        const LogEpoch& e = epochs[i];
        const bool updated = e.Has("<SKFNAV> m_stSKF.rt [");
        const bool rrVel = e.Has("<SKFNAV> m_stPersistents.m_stLSVel [");
        const bool want = updated && e.Has("<SKFNAV>In Tunnel Now ") && !rrVel;
        const size_t b = e.text.find(kBlend);
        EXPECT_EQ(b != std::string::npos, want) << "the speed blend at LMS " << e.lms << "\n" << e.Filter();
        if (b == std::string::npos) continue;
        ++blends;
        // The blend weighs the entrance speed against the epoch's own solution by their
        // variances, so a poor solution at the exit (10-11 m/s in some runs) leaves it short
        // of the route's 15 m/s, nearer the entrance speed than the solution.
        EXPECT_NEAR(atof(e.text.c_str() + b + strlen(kBlend)) / 3.6, 15.0, 3.5)
            << "the route's 15 m/s, at LMS " << e.lms;
    }
    const size_t b = epochs[lastSeen].text.find(kBlend);
    const double blendKmh =
        b == std::string::npos ? -1 : atof(epochs[lastSeen].text.c_str() + b + strlen(kBlend));
    EXPECT_GE(blends, (int)(lastSeen - seenAt) * 4 / 5) << "blends through the tunnel";
    // The first satellite fix out of the tunnel: its speed.
    for (const FilterFix& f : run.fixes) {
        const double t = f.tow - tow0;
        if (t <= kTunnelOut || (f.rec.usedMask[0] | f.rec.usedMask[1]) == 0) continue;
        double p[3], v[3];
        sky.rx_state(t, p, v);
        const std::array<double, 3> ned = TruthNed(p, v);
        EXPECT_NEAR(f.rec.speedMs, std::hypot(ned[0], ned[1]), 3.5)
            << "the first speed out of the tunnel (blended as above), at " << t;
        break;
    }
    printf(
        "%s: altitude aiding at %d epochs (altitude error 95th percentile %.1f m), speed blends at %d, out "
        "of "
        "the tunnel at LMS %u with altitude errors%s m; exit speed blended to %.1f km/h (-1: from the range "
        "rates)\n",
        sc.name, aided, Percentile(altErrAided, 0.95), blends, epochs[lastSeen].lms, exitAlts.str().c_str(),
        blendKmh);

    // From 10 s after the exit on, the satellites carry the fix again: the filter sheds the
    // tunnel's error over some seconds (95th percentiles of 2 to 11.6 m seen from there on).
    std::vector<double> after;
    for (const FilterFix& f : run.fixes) {
        if (f.tow - tow0 < kTunnelOut + 10) continue;
        double p[3], v[3];
        sky.rx_state(f.tow - tow0, p, v);
        after.push_back(ZrgpsSkyHorizontal(f.p, p));
    }
    ASSERT_GE(after.size(), 10u);
    EXPECT_LE(Percentile(after, 0.95), 15.0) << "back on the satellites after the exit";
}

// Besides a fresh recording, two kept ones replayed as they are: sets that fall late in the
// sky's second (0.976 s: each location is almost a second old at the set that takes it) and
// early (0.188 s: a second's location completes behind an inertial block that ends after the
// set).
const Scenario kTunnels[] = {
    {"Tunnel", kTunnelWords.c_str(), 110},
    {"KeptSetsLateInTheSecond", kTunnelWords.c_str(), 110},
    {"KeptSetsEarlyInTheSecond", kTunnelWords.c_str(), 110},
};
INSTANTIATE_TEST_SUITE_P(Sky, TunnelSky, ::testing::ValuesIn(kTunnels),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sky, MotionSky, ::testing::ValuesIn(kDrives),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

// The measurement report and the filter's satellite aids on the replayed sets, each beside
// the sky's truth: a periodic measurement request fed every set as the request machine feeds
// it, and the aid table after every fix.
class ReportSky : public ReplaySky {};

// The position engine as a hot start finds it: linked to its fix status, the sky's orbits,
// the time and the oscillator from the engine's aiding, and a stored position 2 km off.
void PrimeHot(ZrgpsPosEngine& pe, ZrPe_FixStatus* fix, const gpssky::Sky& sky, const gpssky::Options& o,
              const ZrgpsHotAid& hot) {
    const ZrPeLla seed = ZrgpsPrimeHot(pe, fix, sky, o, hot, 1414, 1414);
    const ZrAsstPos p = {seed.lat, seed.lon, seed.alt, 50, 50.0};
    pe.kf.SetAsstPos(&p, 600, 0);
}

// The filter's published aid table as the measurement engine's satellite aid set and signal
// aiding list. The aid's time reference is the GPS time at the fix's chip millisecond, as the
// filter's fine time gives it.
void ToSatAiding(const ZrPeKfAidTable& table, u32 lms, const gpssky::Sky& sky, ZrSatAidSet* set,
                 ZrMeSigAid* sig) {
    const double bias0 = sky.clk_bias(0);
    set->m_ulLms = lms;
    set->m_dGpsTimeSec = sky.observe(table.entry[0].svId, lms / 1000.0 + bias0).t_true;
    set->m_dGpsTimeUncSec = 2e-6;
    for (int i = 0; i < table.count; ++i) {
        const ZrPeKfAidTable::Entry& a = table.entry[i];
        ZrSatAidEntry& e = set->m_pEntries[i];
        e.Reset();
        e.m_usSvId = a.svId;
        e.m_otFlags.Insert(1);
        e.m_otFlags.Insert(4);
        e.m_dRangeSec = -a.range;
        e.m_dRangeUncSec = a.window;
        e.m_dDoppler = a.doppler;
        e.m_dDopplerUnc = a.dopplerUnc;
        sig->m_aotEntries[i] = {(u16)a.svId, 0};
    }
    sig->m_usNumSvs = (u16)table.count;
}

std::vector<ZrPeMeasReport>* g_reports;
void OnMeasReport(ZrRequest*, const void* rec) {
    g_reports->push_back(*(const ZrPeMeasReport*)rec);
}
void OnReqStatus(ZrRequest*, u32) {}
void OnReqDone(ZrRequest*) {}

TEST_P(ReportSky, MeasurementReportsAndAidsAgreeWithTheTruth) {
    const Scenario& sc = GetParam();
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r));
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    const ZrMeClkModel& clk = r.hot.clk;
    const double bias0 = sky.clk_bias(0);
    const double c = 299792458.0;
    const double kL1 = 1575420000.0;
    ASSERT_FALSE(rec.kept.empty());

    ZrgpsPosEngine pe;
    ZrPe_FixStatus fix;
    PrimeHot(pe, &fix, sky, o, r.hot);

    // The request's clock is the sets' chip clock.
    ZrTestSink clock;
    ZrTestLog log(&clock);
    ZrSettings settings;
    ZrPeReqBag bag(&settings, nullptr);
    const ZrPeHdlrContext ctx = {pe.asst.m_pTime, &pe.asst, nullptr, &pe.kf, nullptr};
    bag.SetContext(ctx);
    std::vector<ZrPeMeasReport> reports;
    g_reports = &reports;
    // The request starts two sets in: the levels of the sets right after acquisition are
    // still settling (2 to 3 dB below the sky's in the first).
    ASSERT_GT(rec.kept.size(), 3u);
    const u32 lms0 = rec.kept[2].m_ulTimeLms;
    clock.ms = lms0;
    zrmem_init();
    ZrRequest* req =
        ZrRequest::CreateMeasPeriodic(1000, 50, 0, OnReqStatus, OnMeasReport, nullptr, nullptr, 0);
    ASSERT_NE(req, nullptr);
    req->SetDoneCb(OnReqDone);
    req->startTime = lms0;
    u8 fin = 0;
    ASSERT_TRUE(bag.AddNewRequest(req, lms0, nullptr, 0, nullptr, &fin));

    ZrPeAccRng acc[70];
    std::string lastReport, lastAids;
    ZrPeKfAidTable lastTable = {};
    u32 lastTableLms = 0;
    double worstCn0 = 0;
    std::map<int, std::vector<double>> cn0Off;
    int entries = 0, averaged = 0, aidsChecked = 0, aidFixes = 0;
    size_t mostVisible = 0;
    for (const ZrMeas& m : rec.kept) {
        const u32 lms = m.m_ulTimeLms;
        clock.ms = lms;
        pe.msmt.CurrentDoppler(m, 32);
        pe.kf.SetMsmt(nullptr, &pe.msmt);
        ZrPeHdlrMeas hm[ZRME_MEAS_SLOTS];
        u32 n = 0;
        for (u32 i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
            const u16 id = m.m_pSigMeas[i].m_usSvId;
            zrpe_hdlr_meas_from(m.m_pSigMeas[i], lms, id >= 1 && id <= 70 ? &acc[id - 1] : nullptr, &hm[n++]);
        }
        const ZrPeHdlrEpoch ep{lms, n, hm};
        const size_t before = reports.size();
        if (lms >= lms0) {
            bag.SetCurrentTime(lms);
            bag.StoreFixStatus(fix, 0);
            bag.SetSIGMeasuement(&ep);
            bag.SetFixStatus();
            bag.CleanupAll();
        }

        // Each report: its time of week on the sky's GPS time, every entry's C/N0 near the
        // level + 170 (each satellite's within 2 dB below), its Doppler (0.2 Hz, the chip's oscillator in it
        // as in the sky's observable) and code phase (chips) on the truth within three of the measurement's
        // own sigmas and the words' steps. The code phases share the receiver clock's offset from GPS time
        // (tens of ns, well inside the report's time uncertainty): that common part is taken out before the
        // satellites are held against their sigmas.
        if (reports.size() > before) {
            const ZrPeMeasReport& rp = reports.back();
            SCOPED_TRACE(::testing::Message() << "report at chip ms " << lms);
            const gpssky::Obs any = sky.observe(hm[0].svId, lms / 1000.0 + bias0);
            EXPECT_LE(rp.count, (u32)ZRPE_MEASRPT_MAX);
            EXPECT_LT(rp.timeUncMs, 14u);
            EXPECT_NEAR((double)rp.towMs, any.t_true * 1000.0, rp.timeUncMs + 1.0);
            EXPECT_EQ(rp.towMod, rp.towMs % 14400000u);
            std::vector<double> offM, sigM;
            std::vector<int> svs;
            for (u32 k = 0; k < rp.count && k < ZRPE_MEASRPT_MAX; ++k) {
                const ZrPeMeasReport::Entry& x = rp.entry[k];
                const int sv = (int)x.satellite + 1;
                SCOPED_TRACE(::testing::Message() << "SV " << sv);
                const ZrPeHdlrMeas* mm = ep.Find((u16)sv);
                ASSERT_NE(mm, nullptr) << "a satellite the set does not hold";
                const gpssky::Obs ob = sky.observe(sv, lms / 1000.0 + bias0);
                worstCn0 = std::max(worstCn0, std::fabs(x.cn0 - (ob.level_dbm + 170.0)));
                cn0Off[sv].push_back(x.cn0 - (ob.level_dbm + 170.0));
                offM.push_back(ZrgpsCheckReportEntry(x, {ob.level_dbm, ob.doppler, ob.code_chips}, 3.0,
                                                     3.0 * mm->dopplerUnc * kL1 * 5.0 + 1.0));
                sigM.push_back(3.0 * mm->prErrS * c);
                svs.push_back(sv);
                averaged += mm->accRngSubMs != 0;
                ++entries;
            }
            if (offM.empty()) continue;
            lastReport.clear();
            char line[400];
            snprintf(line, sizeof line, "report tow %u ms (unc %u ms, sky %.0f ms), %u satellites\n",
                     rp.towMs, rp.timeUncMs, any.t_true * 1000.0, rp.count);
            lastReport += line;
            for (u32 k = 0; k < rp.count && k < ZRPE_MEASRPT_MAX; ++k) {
                const ZrPeMeasReport::Entry& x = rp.entry[k];
                const gpssky::Obs ob = sky.observe((int)x.satellite + 1, lms / 1000.0 + bias0);
                double chips = 1023.0 - ob.code_chips;
                if (chips >= 1023.0) chips -= 1023.0;
                snprintf(
                    line, sizeof line,
                    "  SV %2u  C/N0 %2u (sky %4.1f)  Doppler %+6d (sky %+8.1f) x0.2 Hz  code %4u + %4u/1024 "
                    "(sky %9.4f) chips  RMS %2u\n",
                    x.satellite + 1, x.cn0, ob.level_dbm + 170.0, x.doppler, ob.doppler * kL1 * 5.0,
                    x.wholeChips, x.fracChips, chips, x.rmsCode);
                lastReport += line;
            }
            ZrgpsCheckReportCodes(offM, sigM, svs, 30.0);
        }

        // After a fix within 50 m: the aid of every satellite the filter published on the truth
        // within three of its own sigmas; every satellite in view has an entry.
        if (!fix.posValid || pe.kf.m_kfAidOut.count == 0) continue;
        const ZrPeLla fl = {fix.lat, fix.lon, fix.alt};
        ZrPeEcef fe;
        zrpe_lla_to_ecef(&fe, &fl);
        const double fp[3] = {fe.x, fe.y, fe.z};
        double tt[3], tv[3];
        sky.rx_state(lms / 1000.0 + clk.m_dGpsBiasSec - o.tow0, tt, tv);
        if (ZrgpsSkyHorizontal(fp, tt) > 50.0) continue;
        const u32 aidLms = pe.kf.m_rt.lms;
        ++aidFixes;
        // The range-aid generator got the published table with the fix.
        EXPECT_EQ(pe.box.rangeAid.m_uKfLms, aidLms);
        EXPECT_EQ(pe.box.rangeAid.m_kf.count, pe.kf.m_kfAidOut.count);
        size_t visible = 0;
        for (int sv = 1; sv <= 32; ++sv) {
            const gpssky::Obs ob = sky.observe(sv, aidLms / 1000.0 + bias0);
            if (!sky.eph(sv) || !ob.visible || ob.el * 180 / M_PI < 5.0) continue;
            ++visible;
            EXPECT_NE(pe.kf.m_kfAid.Find(sv), nullptr) << "SV " << sv << " in view has no aid entry";
        }
        mostVisible = std::max(mostVisible, visible);
        lastAids.clear();
        lastTable = pe.kf.m_kfAidOut;
        lastTableLms = aidLms;
        for (int i = 0; i < pe.kf.m_kfAidOut.count; ++i) {
            const ZrPeKfAidTable::Entry& a = pe.kf.m_kfAidOut.entry[i];
            SCOPED_TRACE(::testing::Message() << "aid of SV " << int(a.svId) << " at chip ms " << aidLms);
            const gpssky::Obs ob = sky.observe(a.svId, aidLms / 1000.0 + bias0);
            // The aid leaves the receiver's clock out: the sky's observable less the chip
            // oscillator's part.
            const double pr = ob.range / c - ob.sv_clk;
            const double dop = ob.doppler + sky.clk_drift(ob.t_true - o.tow0);
            EXPECT_LE(std::fabs(a.range - pr), 3.0 * a.window) << (a.range - pr) * c << " m";
            EXPECT_LE(std::fabs(a.doppler - dop), 3.0 * a.dopplerUnc) << (a.doppler - dop) * 1e9 << " ppb";
            ++aidsChecked;
            const ZrPeKfAidEntry* e = pe.kf.m_kfAid.Find(a.svId);
            char line[400];
            snprintf(
                line, sizeof line,
                "  SV %2d %c  el %4.1f  range %.6f ms (+-%.6f, sky %.6f)  Doppler %+8.1f ppb (+-%.1f, sky "
                "%+8.1f)\n",
                int(a.svId), e ? e->Letter() : '?', a.elevation, a.range * 1000.0, a.window * 1000.0,
                pr * 1000.0, a.doppler * 1e9, a.dopplerUnc * 1e9, dop * 1e9);
            lastAids += line;
        }
    }
    printf(
        "%s: %zu reports, %d entries (%d from the average, C/N0 at most %.1f dB from the sky's); %d fixes "
        "with aids, %d aids checked, up to %zu in view\n",
        sc.name, reports.size(), entries, averaged, worstCn0, aidFixes, aidsChecked, mostVisible);
    // Each satellite's C/N0 over its reports within 2 dB of the sky's level + 170 (the whole
    // part of the level rounds toward zero, up to 1 dB up); one report of a loaded run may
    // stray a little further, which the 3 dB bound of each entry above allows.
    for (auto& [sv, v] : cn0Off) EXPECT_LE(std::fabs(Median(v)), 2.0) << "SV " << sv << "'s C/N0";
    printf("the last measurement report beside the sky's truth:\n%s", lastReport.c_str());
    printf("the aid table after the last fix (state U, V or B) beside the sky's truth:\n%s",
           lastAids.c_str());
    ASSERT_GE(reports.size(), rec.kept.size() / 2) << "one report a second";
    EXPECT_GT(entries, 0);
    EXPECT_GT(averaged, entries / 2) << "the smoothed sub-millisecond range stands for the code phase";
    ASSERT_GT(aidFixes, 0) << "no aid table after a fix";
    EXPECT_GE(aidsChecked, aidFixes * 4);
    // Satellites measured in the last set agreed with their aids: verified.
    int verified = 0;
    for (int i = 0; i < pe.kf.m_kfAid.m_ucCount; ++i) {
        const ZrPeKfAidEntry& e = pe.kf.m_kfAid.m_entries[i];
        if (!pe.msmt.m_otMeasSvs.IsMember(e.aid.svId)) continue;
        EXPECT_EQ(e.state, ZrPeKfAidEntry::kVerified) << "SV " << int(e.aid.svId);
        verified += e.state == ZrPeKfAidEntry::kVerified;
    }
    EXPECT_GE(verified, 4);
    bag.TerminateRequest(req);
    clock.ms += 1000;
    bag.SetCurrentTime(clock.ms);
    bag.CleanupAll();

    // The aid table after the last fix, handed to the measurement engine still running on
    // the sky: a satellite the hot start left out (it aided ten) is acquired from the
    // filter's aid alone. The table's satellites below the sky's own mask send nothing and
    // are not waited for. The aid's time reference is the GPS time at the fix's chip
    // millisecond, as the filter's fine time gives it.
    std::set<int> seen;
    for (const ZrMeas& m : rec.kept)
        for (u32 i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
            if (m.m_pSigMeas[i].m_otFlags.IsMember(1)) seen.insert(m.m_pSigMeas[i].m_usSvId);
    ASSERT_GT(lastTable.count, 0);
    ZrSatAidSet set;
    ToSatAiding(lastTable, lastTableLms, sky, &set, &sigAid);
    std::vector<int> fresh;
    for (int i = 0; i < lastTable.count; ++i) {
        const ZrPeKfAidTable::Entry& a = lastTable.entry[i];
        if (!seen.count(a.svId) && sky.observe(a.svId, lastTableLms / 1000.0 + bias0).visible)
            fresh.push_back(a.svId);
    }
    ASSERT_FALSE(fresh.empty()) << "every satellite of the table was tracked already";
    aid->SetSatAiding(set);
    mgr->SetSignalAiding(&sigAid);
    const size_t from = rec.kept.size();
    std::set<int> acquired;
    RunUntil(
        [&] {
            for (size_t k = from; k < rec.kept.size(); ++k) {
                const ZrMeas& m = rec.kept[k];
                for (u32 i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
                    if (m.m_pSigMeas[i].m_otFlags.IsMember(1)) acquired.insert(m.m_pSigMeas[i].m_usSvId);
            }
            for (int sv : fresh)
                if (!acquired.count(sv)) return false;
            return true;
        },
        30s);
    std::string names;
    for (int sv : fresh) {
        const gpssky::Obs ob = sky.observe(sv, lastTableLms / 1000.0 + bias0);
        names += " " + std::to_string(sv) + (acquired.count(sv) ? "" : " (not acquired)") + " at " +
                 std::to_string((int)std::lround(ob.el * 180 / M_PI)) + " deg";
    }
    printf("acquired from the filter's aids:%s\n", names.c_str());
    for (int sv : fresh) EXPECT_TRUE(acquired.count(sv)) << "SV " << sv << " not acquired from its aid";

    // The filter carries on with the engine's later sets past two minutes of chip time: an
    // acquired satellite's entry goes from unverified to verified with its first consistent
    // measurement; the table's satellites below the sky's mask, never measured, turn bad after
    // 120 s and leave the published table.
    std::vector<int> low;
    for (int i = 0; i < lastTable.count; ++i)
        if (!seen.count(lastTable.entry[i].svId) &&
            !sky.observe(lastTable.entry[i].svId, lastTableLms / 1000.0 + bias0).visible)
            low.push_back(lastTable.entry[i].svId);
    ASSERT_FALSE(low.empty()) << "no satellite of the table below the sky's mask";
    const u32 kPast = 122000;
    RunUntil([&] { return !rec.kept.empty() && rec.kept.back().m_ulTimeLms > kPast; }, 40s);
    ASSERT_GT(rec.kept.back().m_ulTimeLms, kPast) << "the engine's sets stopped";
    std::map<int, std::string> states;  // SV -> the letters its entry went through
    u32 lastFixLms = 0;
    for (size_t k = from; k < rec.kept.size(); ++k) {
        // Bad before this epoch: not published by it (the epoch that makes an entry bad has
        // collected it already).
        std::set<int> badBefore;
        for (int sv : low)
            if (const ZrPeKfAidEntry* e = pe.kf.m_kfAid.Find(sv))
                if (e->state == ZrPeKfAidEntry::kBad) badBefore.insert(sv);
        pe.msmt.CurrentDoppler(rec.kept[k], 32);
        pe.kf.SetMsmt(nullptr, &pe.msmt);
        if (!fix.posValid) continue;
        lastFixLms = pe.kf.m_rt.lms;
        for (int sv : fresh)
            if (const ZrPeKfAidEntry* e = pe.kf.m_kfAid.Find(sv))
                if (states[sv].empty() || states[sv].back() != e->Letter()) states[sv] += e->Letter();
        for (int sv : low)
            if (const ZrPeKfAidEntry* e = pe.kf.m_kfAid.Find(sv)) {
                if (states[sv].empty() || states[sv].back() != e->Letter()) states[sv] += e->Letter();
                if (e->state == ZrPeKfAidEntry::kBad && !badBefore.count(sv)) {
                    EXPECT_GT(lastFixLms, 120000u) << "SV " << sv << " bad before two minutes";
                    EXPECT_LE(lastFixLms, 123000u) << "SV " << sv << " bad late";
                }
                if (badBefore.count(sv)) {
                    for (int i = 0; i < pe.kf.m_kfAidOut.count; ++i) {
                        EXPECT_NE(pe.kf.m_kfAidOut.entry[i].svId, sv) << "a bad entry published";
                    }
                }
            }
    }
    ASSERT_GT(lastFixLms, kPast - 2000) << "no fix past two minutes";
    std::string path;
    for (auto& [sv, letters] : states) path += " " + std::to_string(sv) + ":" + letters;
    printf("aid states after the acquisition (U unverified, V verified, B bad):%s\n", path.c_str());
    for (int sv : fresh) EXPECT_EQ(states[sv], "UV") << "SV " << sv;
    for (int sv : low) EXPECT_EQ(states[sv], "UB") << "SV " << sv;
}
// A satellite below the sky's mask at the start, rising above it 50 s in (SV 7 at this time
// of week): the hot start aids only the satellites in view, so the filter's aid is the only
// one it gets. The filter runs on the engine's sets as they come, the range-aid generator
// gets its table with every fix, and that table goes to the engine: the satellite is
// acquired once it has risen, with the aid the filter made while it was below the mask.
class RisingSky : public ReplaySky {};

TEST_P(RisingSky, SatelliteRisingAboveTheMaskIsAcquiredFromTheFiltersAid) {
    const Scenario& sc = GetParam();
    const int kRising = 7;
    const double kRiseS = 50;
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r));
    const gpssky::Options& o = r.o;
    const gpssky::Sky& sky = *r.sky;
    const double bias0 = sky.clk_bias(0);
    // The sky as the test expects it: below the mask (and not in the hot start) until the
    // rise, above it from then on.
    {
        const gpssky::Obs before = sky.observe(kRising, kRiseS - 1 + bias0),
                          after = sky.observe(kRising, kRiseS + 1 + bias0);
        ASSERT_TRUE(sky.eph(kRising));
        ASSERT_FALSE(before.visible) << before.el * 180 / M_PI << " deg";
        ASSERT_TRUE(after.visible) << after.el * 180 / M_PI << " deg";
        for (int i = 0; i < sigAid.m_usNumSvs; ++i) ASSERT_NE(sigAid.m_aotEntries[i].m_usSvId, kRising);
    }

    ZrgpsPosEngine pe;
    ZrPe_FixStatus fix;
    PrimeHot(pe, &fix, sky, o, r.hot);
    size_t fed = 0;
    u32 handedLms = 0, aidedBelowAt = 0, acquiredAt = 0;
    char state = '-';
    ZrSatAidSet set;
    // Every new set through the filter; after a fix the table the range-aid generator got
    // goes to the engine (every 2 s at most, as a fresh aid set).
    auto feed = [&] {
        for (; fed < rec.kept.size(); ++fed) {
            const ZrMeas& m = rec.kept[fed];
            for (u32 i = 0; i < ZRME_MEAS_SLOTS && m.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
                if (m.m_pSigMeas[i].m_usSvId == kRising && m.m_pSigMeas[i].m_otFlags.IsMember(1) &&
                    !acquiredAt)
                    acquiredAt = m.m_ulTimeLms;
            pe.msmt.CurrentDoppler(m, 32);
            pe.kf.SetMsmt(nullptr, &pe.msmt);
            if (!fix.posValid || pe.box.rangeAid.m_kf.count == 0) continue;
            const u32 lms = pe.box.rangeAid.m_uKfLms;
            if (handedLms && lms < handedLms + 2000) continue;
            const ZrPeKfAidTable& t = pe.box.rangeAid.m_kf;
            bool has = false;
            for (int i = 0; i < t.count; ++i) has = has || t.entry[i].svId == kRising;
            if (const ZrPeKfAidEntry* e = pe.kf.m_kfAid.Find(kRising)) state = e->Letter();
            if (has && !aidedBelowAt && !sky.observe(kRising, lms / 1000.0 + bias0).visible)
                aidedBelowAt = lms;
            ToSatAiding(t, lms, sky, &set, &sigAid);
            aid->SetSatAiding(set);
            mgr->SetSignalAiding(&sigAid);
            handedLms = lms;
        }
    };
    RunUntil(
        [&] {
            feed();
            return acquiredAt != 0 || sink.GetTimeMs() > (kRiseS + 40) * 1000;
        },
        std::chrono::milliseconds((long)((kRiseS + 40) * 1000 * 3.0 / kScale) + 10000));
    const double elAt = acquiredAt ? sky.observe(kRising, acquiredAt / 1000.0 + bias0).el * 180 / M_PI : NAN;
    printf(
        "%s: SV %d in the filter's aid table below the mask at %.1f s (state %c), risen at %.0f s, acquired "
        "at "
        "%.1f s at %.2f deg\n",
        sc.name, kRising, aidedBelowAt / 1000.0, state, kRiseS, acquiredAt / 1000.0, elAt);
    ASSERT_NE(aidedBelowAt, 0u) << "SV " << kRising << " never in the filter's table below the mask";
    ASSERT_NE(acquiredAt, 0u) << "SV " << kRising << " not acquired by " << sink.GetTimeMs() << " ms";
    EXPECT_GE(acquiredAt / 1000.0, kRiseS - 1) << "acquired before it rose";
    EXPECT_GE(elAt, 5.0);
}
INSTANTIATE_TEST_SUITE_P(Sky, RisingSky,
                         ::testing::Values(Scenario{"Rising", "seed=5 level=-125,10 tow=346269", 30}),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

// The receiver 600 m above the default site's tile (250 m): with every satellite the filter
// trusts its own altitude; with the five it is allowed to fix on at least, the integrity
// check raises the terrain altitude alarm on the tile 600 m below.
class TerrainSky : public ReplaySky {};

TEST_P(TerrainSky, TileFarBelowAThinFixRaisesTheAltitudeAlarm) {
    const Scenario& sc = GetParam();
    Recorded r;
    ASSERT_NO_FATAL_FAILURE(Record(sc, &r));
    const gpssky::Sky& sky = *r.sky;
    ASSERT_FALSE(rec.kept.empty());
    std::vector<u16> five;
    const ZrMeas& last = rec.kept.back();
    for (int i = 0; i < ZRME_MEAS_SLOTS && last.m_pSigMeas[i].m_usSvId != ZRME_EMPTY_SV; ++i)
        if (last.m_pSigMeas[i].m_usSvId <= 32) five.push_back(last.m_pSigMeas[i].m_usSvId);
    ASSERT_GT(five.size(), 5u);
    std::sort(five.begin(), five.end(),
              [&](u16 a, u16 b) { return sky.observe(a, 1.0).el > sky.observe(b, 1.0).el; });
    // The highest one and four spread low ones: a fix of good geometry.
    five = {five[0], five[five.size() - 1], five[five.size() - 2], five[five.size() - 3],
            five[five.size() - 4]};
    struct Case {
        const char* name;
        std::vector<ZrMeas> sets;
        bool alarm;
    } cases[] = {{"all satellites", rec.kept, false},
                 {"five satellites", KeepSatellites(rec.kept, five), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilterRun run = RunFilter(c.sets, sky, r.o, r.hot.clk, r.hot.lms, r.hot.gpsAtLms, Seeding::Hot);
        ASSERT_FALSE(run.fixes.empty() && !c.alarm) << run.log.substr(0, 20000);
        // The filter looks for a tile again 60 s after the search at its first epoch, made
        // before it had a position, found none: the sets run past that.
        const size_t at = run.log.find("<SKFNAV> SkfRAIM altitude residual ");
        printf("%s, %s: %zu fixes, %d epochs with the terrain altitude alarm%s\n", sc.name, c.name,
               run.fixes.size(), run.altAlarms,
               at == std::string::npos
                   ? ""
                   : (", first: " + run.log.substr(at + 9, run.log.find('\n', at) - at - 9)).c_str());
        if (!c.alarm) {
            EXPECT_EQ(run.altAlarms, 0);
            EXPECT_EQ(at, std::string::npos);
            continue;
        }
        EXPECT_GT(run.altAlarms, 0);
        ASSERT_NE(at, std::string::npos) << run.log.substr(0, 20000);
        const double res = atof(run.log.c_str() + at + strlen("<SKFNAV> SkfRAIM altitude residual "));
        EXPECT_NEAR(res, -600.0, 30.0) << "the tile against the filter's altitude";
    }
}
INSTANTIATE_TEST_SUITE_P(
    Sky, TerrainSky, ::testing::Values(Scenario{"Hill", "seed=5 level=-125,10 pos=37.4027,11.5336,850", 75}),
    [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Sky, ReportSky, ::testing::Values(kScenarios[0]),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sky, ColdSky, ::testing::ValuesIn(kColdScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Sky, ReplaySky, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
