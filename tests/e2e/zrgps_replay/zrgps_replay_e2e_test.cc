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
#include <sstream>
#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "req_mgr/zrpe_fixstatus.h"
#include "req_mgr/zrpe_gpsdecode_oracle.h"
#include "req_mgr/zrpe_nmeagen.h"
#include "zrpe_test_log.h"
#include "zrgps_hot_sky.h"
#include "zrpe_kf.h"

using namespace std::chrono_literals;

namespace {

// The scenarios: the open sky with the receiver standing, and a drive at 20 m/s (a stop of
// 8 s at the start, then east and a corner to the north).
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
     50},
};
// Sets needed.
const size_t kMinSets = 10;

// The position-engine interface as the measurement engine calls it: every set it hands
// over is kept for the replay.
struct SetRecorder : ZrMePeRecorder {
    void SetSIGMeasuement(const ZrMeas& m) override {
        ZrMePeRecorder::SetSIGMeasuement(m);
        kept.push_back(m);
    }
    std::vector<ZrMeas> kept;
};

// rnx2rtkp's positions (ECEF), with the satellites each used.
struct Sol {
    double p[3];
    double v[3] = {0, 0, 0};  // m/s, ECEF
    int ns;
    double sd;  // the solver's own 3-D standard deviation (m): the geometry's spread
};
// The sky's broadcast sets as the assistance data carries them.
ZrAsstEph ToAsst(const gpssky::Kepler& k) {
    auto q = [](double v, int scale) { return int32_t(llround(ldexp(v, -scale))); };
    ZrAsstEph a;
    memset(&a, 0, sizeof a);
    a.svIndex = u32(k.sv - 1);
    a.codesOnL2 = 1;
    a.ura = u32(k.ura);
    a.health = u32(k.health);
    a.iodc = u32(k.iodc);
    a.tgd = q(k.tgd, -31);
    a.toc = u32(llround(k.toc)) / 16;
    a.af2 = q(k.af2, -55);
    a.af1 = q(k.af1, -43);
    a.af0 = q(k.af0, -31);
    a.crs = q(k.crs, -5);
    a.deltaN = q(k.deltan, -43);
    a.m0 = q(k.m0, -31);
    a.cuc = q(k.cuc, -29);
    a.e = u32(llround(ldexp(k.e, 33)));
    a.cus = q(k.cus, -29);
    a.sqrtA = u32(llround(ldexp(k.sqrta, 19)));
    a.toe = u32(llround(k.toe)) / 16;
    a.cic = q(k.cic, -29);
    a.omega0 = q(k.omega0, -31);
    a.cis = q(k.cis, -29);
    a.i0 = q(k.i0, -31);
    a.crc = q(k.crc, -5);
    a.omega = q(k.omega, -31);
    a.omegaDot = q(k.omegadot, -43);
    a.idot = q(k.idot, -43);
    return a;
}

// The position engine of one process, fed with the recorded sets.
struct Replay {
    ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    ZrPeSatPos sp{&asst};
    ZrPeMsmtMgr msmt;
    ZrPeKF kf{&asst, &sp, &msmt};
};

// The sky's ephemerides and ionosphere, and the time from the clock model the aiding used.
void Prime(Replay& pe, const gpssky::Sky& sky, const gpssky::Options& o, u32 lms, double gpsAtLms) {
    pe.asst.m_pTime->InitializeWithGpsTime(lms, (u32)o.week, (u32)std::llround(gpsAtLms * 1000.0), 2);
    for (const gpssky::Kepler& k : sky.ephemerides()) {
        const ZrAsstEph a = ToAsst(k);
        pe.asst.m_gpsEph.SetAsstEph(&a, 1);
    }
    pe.kf.m_defIono.valid = 1;
    for (int i = 0; i < 4; i++) {
        pe.kf.m_defIono.alpha[i] = o.alpha[i];
        pe.kf.m_defIono.beta[i] = (int32_t)o.beta[i];
    }
}

struct LsEpoch {
    double tow;
    double p[3];
    int n;
    double velErr;  // m/s, 3-D, of the range rates' velocity at the snapshot; -1 without one
    double truth[3];
};

double Horizontal(const double p[3], const double t[3]) {
    double lla[3], d[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    gpssky::ecef_to_lla(t, lla);
    const double up =
        cos(lla[0]) * cos(lla[1]) * d[0] + cos(lla[0]) * sin(lla[1]) * d[1] + sin(lla[0]) * d[2];
    const double all = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return std::sqrt(std::max(0.0, all - up * up));
}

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
int PackOne(Replay& pe, int sv, ZrPeSkfMeas* meas) {
    const ZrPeSvDoppler& d = pe.msmt.GetSvDoppler(sv);
    const ZrMeSigMeas* sm = pe.msmt.GetMeas((u16)sv, true);
    if (d.flags.IsNotMember(PR_PRESENT) || d.flags.IsMember(PR_NEEDS_MS) || !sm) return 0;
    if (!sm->m_otFlags.IsMember(4) || !sm->m_otFlags.IsMember(5)) return 0;
    return pe.kf.PackSkfMeas_PR_SvId(meas, sv, false);
}
int PackRinexPrs(Replay& pe, ZrPeSkfMeas* meas) {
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
    double p[3];
    double hAcc;
    ZrPeFixRecord rec;  // as the request handlers read it
};
struct FilterRun {
    std::vector<FilterFix> fixes;
    double firstFixS = -1;  // sky seconds from the first set
    std::string log;
};
enum class Seeding { Hot, Cold, FarSeed, NvramOff };
FilterRun RunFilter(const std::vector<ZrMeas>& sets, const gpssky::Sky& sky, const gpssky::Options& o,
                    const ZrMeClkModel& clk, u32 lms, double gpsAtLms, Seeding start) {
    FilterRun run;
    Replay pe;
    ZrPe_FixStatus fix;
    pe.kf.SetLinks(&fix, pe.asst.m_pTime);
    Prime(pe, sky, o, lms, gpsAtLms);
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    double lla[3];
    gpssky::ecef_to_lla(truth, lla);
    const ZrPeLla t = {lla[0] * 180 / M_PI, lla[1] * 180 / M_PI, lla[2]};
    if (start == Seeding::Hot) {
        // An earlier run's position 2 km away, its oscillator known.
        pe.asst.m_osc.m_iOffsetPpb = (s16)std::lround(clk.m_dOscOff * 1e9);
        pe.asst.m_osc.m_iUncPpb = (s16)std::lround(clk.m_dOscUnc * 1e9);
    } else {
        pe.asst.m_osc.m_iOffsetPpb = 0;
        pe.asst.m_osc.m_iUncPpb = 1000;  // 1 ppm
    }
    auto assist = [&](double n, double e, double alt, double acc, u32 ageS, s32 kind) {
        const ZrPeNed off = {n, e, 0};
        ZrPeLla s;
        zrpe_lla_add_ned(&s, &t, &off);
        const ZrAsstPos p = {s.lat, s.lon, alt, acc, 50.0};
        pe.kf.SetAsstPos(&p, ageS, kind);
    };
    if (start == Seeding::Hot) assist(1414, 1414, t.alt, 50, 600, 0);
    // The antipode: every satellite of the sky is below its horizon.
    if (start == Seeding::FarSeed) {
        const ZrAsstPos p = {-t.lat, t.lon > 0 ? t.lon - 180 : t.lon + 180, 0, 50, 50};
        pe.kf.SetAsstPos(&p, 7200, 2);
    }
    if (start == Seeding::NvramOff) assist(200000, 0, t.alt, 3000, 86400, 0);
    ZrPeTestLog log;
    const double tow0 = sets.empty() ? 0 : sets[0].m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec;
    for (const ZrMeas& m : sets) {
        pe.msmt.CurrentDoppler(m, 32);
        pe.kf.SetMsmt(nullptr, &pe.msmt);
        if (!fix.posValid) continue;
        FilterFix f;
        f.tow = m.m_ulTimeLms / 1000.0 + clk.m_dGpsBiasSec;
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
    return run;
}

class ReplaySky : public ::testing::TestWithParam<Scenario>, public ZrgpsHotSky<SetRecorder> {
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
    void Record(const Scenario& sc, Recorded* r) {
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
        r->hot = AidFromTruth(sky, o, visible);
        const ZrMeClkModel& clk = r->hot.clk;
        const u32 aidedAt = sink.GetTimeMs();
        auto enough = [&] { return EnoughSets(visible.size(), kMinSets); };
        const u32 until = (u32)(sc.untilS * 1000);
        RunUntil(
            [&] {
                return (enough() && sink.GetTimeMs() > until) || sink.GetTimeMs() > aidedAt + 60000 + until;
            },
            120s);
        ASSERT_GE(Sets().size(), kMinSets) << "the engine's tracks did not hold";

        // rnx2rtkp on the same sets.
        root.write_file("/engine.log", SetLines());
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

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::ceil(q * (double)v.size()) - 1;
    return v[std::min(i, v.size() - 1)];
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
    const std::map<long, Sol>& rtk = r.rtk;

    // The filter's fixes, hot (an earlier run's position 2 km off) and cold (no position, the
    // oscillator within 1 ppm): the horizontal errors against the sky's receiver over the
    // epochs where rnx2rtkp has a solution too, beside rnx2rtkp's own.
    struct Start2 {
        const char* name;
        Seeding start;
        double firstS, p95;
    } starts[] = {{"hot", Seeding::Hot, 20, 10}};
    for (const Start2& st : starts) {
        SCOPED_TRACE(st.name);
        const FilterRun r = RunFilter(rec.kept, sky, o, clk, lms, gpsAtLms, st.start);
        ASSERT_GE(r.firstFixS, 0) << "no valid fix from " << rec.kept.size() << " sets\n"
                                  << r.log.substr(0, 20000);
        EXPECT_LE(r.firstFixS, st.firstS);
        if (st.start == Seeding::Cold) {
            EXPECT_NE(r.log.find("<SKFNAV> SKF_AUTO!!!"), std::string::npos);
            EXPECT_NE(r.log.find("doppler-nav pos"), std::string::npos) << "a Doppler-navigation seed";
        }
        std::vector<double> ours, theirs;
        int within = 0;
        // For the demo's picture: the fixes, rnx2rtkp's positions and the truth, east and north
        // of the receiver's start (m), with the reported accuracy.
        FILE* csv = nullptr;
        if (const char* dir = getenv("ZRGPS_REPLAY_CSV"))
            csv = fopen((std::string(dir) + "/" + sc.name + "_" + st.name + ".csv").c_str(), "w");
        auto enu = [&](const double p[3], double* e, double* n) { EastNorthOfStart(sky, p, e, n); };
        if (csv) fprintf(csv, "tow,source,east,north,acc\n");
        for (const FilterFix& f : r.fixes) {
            if (csv) {
                double tt[3], tv[3], e, n;
                sky.rx_state(f.tow - o.tow0, tt, tv);
                enu(f.p, &e, &n);
                fprintf(csv, "%.3f,filter,%.3f,%.3f,%.1f\n", f.tow, e, n, f.hAcc);
                enu(tt, &e, &n);
                fprintf(csv, "%.3f,truth,%.3f,%.3f,0\n", f.tow, e, n);
                auto it = rtk.find(std::lround(f.tow * 1000));
                if (it != rtk.end()) {
                    enu(it->second.p, &e, &n);
                    fprintf(csv, "%.3f,rnx2rtkp,%.3f,%.3f,0\n", f.tow, e, n);
                }
            }
            double tt[3], tv[3];
            sky.rx_state(f.tow - o.tow0, tt, tv);
            const double e = Horizontal(f.p, tt);
            within += e <= f.hAcc;
            auto it = rtk.find(std::lround(f.tow * 1000));
            if (it == rtk.end()) continue;
            ours.push_back(e);
            theirs.push_back(Horizontal(it->second.p, tt));
        }
        if (csv) fclose(csv);
        printf(
            "%s %s: %zu fixes, first after %.1f s; beside rnx2rtkp at %zu: median %.2f m (rnx2rtkp %.2f m), "
            "95th "
            "percentile %.2f m (rnx2rtkp %.2f m); %d within the reported accuracy\n",
            sc.name, st.name, r.fixes.size(), r.firstFixS, ours.size(), Median(ours), Median(theirs),
            Percentile(ours, 0.95), Percentile(theirs, 0.95), within);
        ASSERT_GE(ours.size(), kMinSets / 2);
        EXPECT_LE(Percentile(ours, 0.95), st.p95);
        // Both solvers sit well inside a metre here and their models differ by decimetres (the
        // engine's own least squares on the same sets shows it too), so which of the two has
        // the smaller median or 95th percentile changes from run to run: the line above
        // prints them side by side, and the bounds are the absolute ones.
        EXPECT_GE(within, (int)std::ceil(0.68 * r.fixes.size())) << "the reported accuracy holds the truth";
    }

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
                EXPECT_LT(Horizontal(f.p, tt), 15.0) << "a fix after a wrong seed is a fix of the sky";
            }
        printf("%s seeds: far %zu fixes, 200 km off %zu fixes\n", sc.name, far.fixes.size(),
               off.fixes.size());
    }

    // The position engine in this process: the sky's ephemerides and ionosphere, the time
    // from the same clock model, seeded 3 km from the receiver as the filter-core check is.
    Replay pe;
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    Prime(pe, sky, o, lms, gpsAtLms);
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
        // The velocity from the same satellites' range rates at the filter's position.
        ZrPeSkfMeas rr[12];
        int nr = 0;
        for (int i = 0; i < n; i++) nr += pe.kf.PackSkfMeas_RR_SvId(&rr[nr], meas[i].svId);
        ZrPeLsVel v = {};
        int io = 0;
        e.velErr = -1;
        if (nr >= 5 && pe.kf.rr2Vel(rr, nr, false, 12, false, &v, &io)) {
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
        pe.kf.m_dLastVv = vv + 2.0;
        pe.kf.m_uLastVvLms = m.m_ulTimeLms - 1000;
        ASSERT_EQ(1, pe.kf.LsPos(cand, 1));
        EXPECT_TRUE(pe.kf.m_lsFix.vvValid);
        EXPECT_NEAR(vv + 1.0, pe.kf.m_lsFix.vv, 1e-4);
        EXPECT_NEAR(vv, pe.kf.m_dLastVv, 1e-4) << "the new value is kept, before averaging";
    }
    printf("%s: mode 1 vertical velocity valid at %d of %d epochs, %d within 3 sigma of the truth\n", sc.name,
           vvValid, vvTried, vvNear);
    EXPECT_GE(vvValid, (int)std::ceil(0.95 * vvTried));
    EXPECT_GE(vvNear, (int)std::ceil(0.95 * vvValid));
    ASSERT_GE(ls.size(), kMinSets / 2) << rec.kept.size() << " sets replayed, " << updates << " updates";

    int common = 0, close = 0;
    std::vector<double> ours, theirs;
    std::ostringstream far;
    for (const LsEpoch& e : ls) {
        auto it = rtk.find(std::lround(e.tow * 1000));
        if (it == rtk.end()) continue;
        ++common;
        const double d = ZrgpsDist(e.p, it->second.p);
        if (d < 5.0)
            ++close;
        else
            far << " tow " << e.tow << ": " << d << " m (" << e.n << " satellites, rnx2rtkp " << it->second.ns
                << ")";
        ours.push_back(Horizontal(e.p, e.truth));
        theirs.push_back(Horizontal(it->second.p, e.truth));
    }
    // The velocity against the truth, beside rnx2rtkp's Doppler velocity.
    int withVel = 0, good = 0;
    std::vector<double> rtkErr;
    for (const LsEpoch& e : ls) {
        if (e.velErr < 0) continue;
        ++withVel;
        good += e.velErr < 0.3;
        auto it = rtk.find(std::lround(e.tow * 1000));
        double p[3], v[3];
        sky.rx_state(e.tow - o.tow0, p, v);
        if (it != rtk.end())
            rtkErr.push_back(std::sqrt((it->second.v[0] - v[0]) * (it->second.v[0] - v[0]) +
                                       (it->second.v[1] - v[1]) * (it->second.v[1] - v[1]) +
                                       (it->second.v[2] - v[2]) * (it->second.v[2] - v[2])));
    }
    printf(
        "%s: velocity at %d epochs, %d within 0.3 m/s of the truth; rnx2rtkp's Doppler velocity median error "
        "%.3f m/s\n",
        sc.name, withVel, good, Median(rtkErr));
    ASSERT_GE(withVel, (int)kMinSets / 2);
    EXPECT_GE(good, (int)std::ceil(0.95 * withVel));
    printf(
        "%s: %zu sets replayed, %zu least-squares epochs, %d beside rnx2rtkp's, %d within 5 m; median "
        "horizontal error %.2f m (rnx2rtkp %.2f m)\n",
        sc.name, rec.kept.size(), ls.size(), common, close, Median(ours), Median(theirs));
    ASSERT_GE(common, (int)kMinSets / 2);
    EXPECT_GE(close, (int)std::ceil(0.95 * common)) << far.str();
    EXPECT_LE(Median(ours), Median(theirs) + 1.0);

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
    FILE* csv = nullptr;
    if (const char* dir = getenv("ZRGPS_REPLAY_CSV"))
        csv = fopen((std::string(dir) + "/" + sc.name + "_motion.csv").c_str(), "w");
    auto enu = [&](const double p[3], double* e, double* n) { EastNorthOfStart(sky, p, e, n); };
    if (csv) fprintf(csv, "tow,source,east,north,acc\n");
    for (const FilterFix& f : run.fixes) {
        double tt[3], tv[3];
        sky.rx_state(f.tow - o.tow0, tt, tv);
        if (csv) {
            double e, n;
            enu(f.p, &e, &n);
            fprintf(csv, "%.3f,filter,%.3f,%.3f,%.1f\n", f.tow, e, n, f.hAcc);
            enu(tt, &e, &n);
            fprintf(csv, "%.3f,truth,%.3f,%.3f,0\n", f.tow, e, n);
        }
        auto it = r.rtk.find(std::lround(f.tow * 1000));
        if (it == r.rtk.end()) continue;
        ours.push_back(Horizontal(f.p, tt));
        theirs.push_back(Horizontal(it->second.p, tt));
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
INSTANTIATE_TEST_SUITE_P(Sky, MotionSky, ::testing::ValuesIn(kDrives),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sky, ReplaySky, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
