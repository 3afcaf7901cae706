// The measurement model: every design-matrix row against the finite-difference
// derivative of predicted minus measured value, the variance terms, and the resolution
// of whole milliseconds.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_xeoreader.h"
#include "zrpe_kf.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"

namespace {

// Checks the measurement model against itself and against hand-computed numbers. The fixture sets
// up a clock, ephemerides for twelve GPS satellites and a filter at a fixed reference point; the
// tests then call computeZRH or PrExtraVariance directly. Derivatives are checked by nudging one
// state element at a time and comparing the change in predicted minus measured value with the H
// row. The remaining tests cover row counts and early exit, logged misuse, variance thresholds and
// whole-millisecond resolution.
const int kWeek = 2200;
const uint32_t kRefLms = 7000000;
const uint32_t kToe = 432000;
const double kMsM = 299792.458;

// Each test gets a fresh filter and may change its fields freely. Satellites 20, 35 and 55 have no
// stored data after SetUp, which several tests rely on.
class ZrhTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ties local time kRefLms to second kToe of the week, so ephemeris age can be read
        // straight from local milliseconds.
        asst_.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kToe * 1000, 10);
        for (int prn = 1; prn <= 12; prn++) ASSERT_TRUE(zrpe_test_store_eph(asst_.m_gpsEph, prn, kToe));
        // The measurements lie 20 s after the ephemeris reference time.
        msmt_.m_uMeasLms = kRefLms + 20000;
        kf_.m_uEpochMeasLms = msmt_.m_uMeasLms;
        kf_.m_refLla = {47.4, 8.5, 450.0};
        kf_.m_dBc = 1234.5;
        kf_.m_dDtsMs = 0.0;
        kf_.m_defIono.valid = 1;
        const double a[4] = {1.211e-8, 1.49e-8, -5.96e-8, -1.192e-7};
        const int32_t b[4] = {96260, 81920, -196600, -393200};
        for (int i = 0; i < 4; i++) {
            kf_.m_defIono.alpha[i] = a[i];
            kf_.m_defIono.beta[i] = b[i];
        }
        ZrPeEcef e;
        zrpe_lla_to_ecef(&e, &kf_.m_refLla);
        // Which satellites are up depends on the geometry, so tests pick theirs from this list
        // instead of fixing numbers. Four are required because tests index into it without further
        // checks.
        for (int sv = 1; sv <= 12; sv++)
            if (asst_.IsSatVisible(sv, msmt_.m_uMeasLms, e)) visible_.push_back(sv);
        ASSERT_GE(visible_.size(), 4u);
        // Doppler navigation linearises about a point of its own.
        kf_.m_dn.refLla = {47.41, 8.49, 700.0};
        zrpe_lla_to_ecef(&kf_.m_dn.refEcef, &kf_.m_dn.refLla);
    }

    // Builds a cleared measurement with just the fields the model needs. The 70 ms on a
    // pseudorange is a constant part of Z, so it drops out of the derivatives.
    ZrPeSkfMeas Meas(int kind, int sv, double value, double sigma) {
        ZrPeSkfMeas m;
        m.Clear();
        m.kind = kind;
        m.svId = int16_t(sv);
        m.value = value;
        m.sigma = sigma;
        m.lPrIntMs = kind == SKF_MEAS_PR ? 70 : 0;
        m.time = int32_t(msmt_.m_uMeasLms);
        m.used = m.used2 = 1;
        return m;
    }
    // predicted - measured of one row at state x, and its H row.
    double Eval(const double* x, ZrPeSkfMeas m, int mode, double* hrow = nullptr, double* r = nullptr) {
        // With the flags at zero no milliseconds are resolved and the full row is built. The
        // measurement is taken by value, so one evaluation cannot influence the next.
        ZrPeZrhFlags f = {0, 0, 0, mode};
        ZrPeMatrix12 H;
        ZrPeVector12 R, Z, P;
        EXPECT_EQ(0, kf_.computeZRH(x, &m, 1, 0, f, H, R, Z, P, nullptr, nullptr));
        if (hrow)
            for (int c = 1; c <= H.m_sCols; c++) hrow[c - 1] = H.E(1, c);
        if (r) *r = R.m_adElem[0];
        return P.m_adElem[0] - Z.m_adElem[0];
    }
    // In Doppler navigation the first three state elements do not move the evaluation point, so
    // the reference is moved instead. Both forms of it are updated, since the geometry call takes
    // the earth-fixed and the geodetic position side by side.
    void MoveDnRef(int axis, double d) {
        double* p = axis == 0 ? &kf_.m_dn.refEcef.x : axis == 1 ? &kf_.m_dn.refEcef.y : &kf_.m_dn.refEcef.z;
        *p += d;
        zrpe_ecef_to_lla(&kf_.m_dn.refEcef, &kf_.m_dn.refLla);
    }

    // Members are built in declaration order: the box has to exist before the reference into it,
    // and the satellite and measurement managers before the filter that receives their addresses.
    ZrPeTestAsst box_;
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrPeSatPos sp_{&asst_};
    ZrPeMsmtMgr msmt_;
    ZrPeKF kf_{&asst_, &sp_, &msmt_};
    std::vector<int> visible_;
};

// Terms that the model leaves out by design, bounded per (kind, column): a range rate
// depends on the position through the turning line of sight (|v_sat| / range, below
// 3e-4 per metre; the user's own velocity adds |v| / range in Doppler navigation) and on
// the time offset through the satellite's acceleration (below 1 m/s per s); the
// tropospheric delay changes with height by below 1e-3; latitude and longitude rows
// change with height through the flat-earth radius. The state's east offset moves the
// point through the flat-earth radius, 0.35 % off the prime-vertical one here.
struct FdCase {
    int mode;
    int kind;
    int cols;
    // Step of the central difference for each column. The time offset uses 0.001 s because the
    // model rounds satellite time to whole milliseconds; a smaller step could show no change at
    // all.
    double step[8];
    // Permitted absolute error for each column. A tolerance of 0 on a zero coefficient demands
    // that the state element has exactly no effect.
    double tol[8];
};

TEST_F(ZrhTest, EveryHRowIsTheDerivativeOfPredictedMinusMeasured) {
    const FdCase cases[] = {
        {CALLING_FROMSKF,
         SKF_MEAS_PR,
         8,
         {1, 1, 1, 1, 1, 1, 1, 0.001},
         {1e-3, 0, 4e-3, 0, 1e-9, 0, 2e-3, 2.0}},
        {CALLING_FROMSKF,
         SKF_MEAS_RANGE_RATE,
         8,
         {1, 1, 1, 1, 1, 1, 1, 0.001},
         {3e-4, 1e-9, 3e-4, 1e-9, 0, 1e-9, 3e-4, 1.0}},
        {CALLING_FROMSKF, SKF_MEAS_TIME, 8, {1, 1, 1, 1, 1, 1, 1, 0.001}, {0, 0, 0, 0, 0, 0, 0, 1e-9}},
        {CALLING_FROMSKF,
         SKF_MEAS_ALTITUDE,
         8,
         {1, 1, 1, 1, 1, 1, 1, 0.001},
         {1e-6, 0, 1e-6, 0, 0, 0, 1e-6, 0}},
        {CALLING_FROMSKF,
         SKF_MEAS_LATITUDE,
         8,
         {1, 1, 1, 1, 1, 1, 1, 0.001},
         {1e-2, 0, 1e-6, 0, 0, 0, 1e-5, 0}},
        {CALLING_FROMSKF,
         SKF_MEAS_LONGITUDE,
         8,
         {1, 1, 1, 1, 1, 1, 1, 0.001},
         {1e-5, 0, 1e-2, 0, 0, 0, 1e-5, 0}},
        {CALLING_FROMDN, SKF_MEAS_PR, 7, {1, 1, 1, 1, 1, 1, 1}, {1e-4, 1e-4, 1e-4, 1e-9, 0, 0, 0}},
        {CALLING_FROMDN,
         SKF_MEAS_RANGE_RATE,
         7,
         {1, 1, 1, 1, 1, 1, 1},
         {3e-7, 3e-7, 3e-7, 0, 1e-6, 1e-6, 1e-9}},
        {CALLING_FROMDN, SKF_MEAS_ALTITUDE, 7, {1, 1, 1, 1, 1, 1, 1}, {1e-5, 1e-5, 1e-5, 0, 0, 0, 0}},
        {CALLING_FROMTS, SKF_MEAS_PR, 4, {1, 1, 1, 1}, {0, 0, 0, 0}},
        {CALLING_FROMTS, SKF_MEAS_RANGE_RATE, 4, {1, 1, 1, 1}, {1e-9, 1e-9, 1e-9, 1e-9}},
        {CALLING_FROMTS, SKF_MEAS_ALTITUDE, 4, {1, 1, 1, 1}, {0, 0, 0, 0}},
    };
    // Counted so that a satellite or case that silently drops out makes the test fail.
    int rows = 0;
    for (const FdCase& c : cases)
        for (int sv : visible_) {
            // Rows that involve no satellite would be identical for each one, so they run once.
            if (c.kind != SKF_MEAS_PR && c.kind != SKF_MEAS_RANGE_RATE && sv != visible_[0]) continue;
            // The values lie close to the reference point in the unit of each kind: degrees for
            // latitude and longitude, metres for height and range, seconds for time.
            const double value = c.kind == SKF_MEAS_LATITUDE    ? 47.4003
                                 : c.kind == SKF_MEAS_LONGITUDE ? 8.4995
                                 : c.kind == SKF_MEAS_ALTITUDE  ? 430.0
                                 : c.kind == SKF_MEAS_TIME      ? 0.0004
                                                                : 1000.0;
            const ZrPeSkfMeas m = Meas(c.kind, sv, value, 3.0);
            // Non-zero velocities, clock and offsets make swapped columns show up. The time offset
            // stays 0, so a step of one millisecond either way lands on exact milliseconds.
            double x0[8] = {3, 0.5, -2, 0.25, 10, 1.5, 4, 0};
            if (c.mode == CALLING_FROMDN) {
                // Layout for Doppler navigation: the position slots are unused, then come clock,
                // north and east velocity, and drift.
                const double d[8] = {0, 0, 0, 55.0, 3.0, -2.0, 1.2, 0};
                memcpy(x0, d, sizeof d);
            } else if (c.mode == CALLING_FROMTS) {
                // Layout for the velocity solution: north, east and down velocity, then drift.
                const double d[8] = {3.0, -2.0, 0.4, 1.2, 0, 0, 0, 0};
                memcpy(x0, d, sizeof d);
            }
            double h[12] = {};
            Eval(x0, m, c.mode, h);
            for (int col = 0; col < c.cols; col++) {
                double up, dn;
                const double s = c.step[col];
                if (c.mode == CALLING_FROMDN && col < 3) {
                    // Goes to +s, then back by 2s to reach -s, then forward by s, so the next
                    // column starts from the original reference.
                    MoveDnRef(col, s);
                    up = Eval(x0, m, c.mode);
                    MoveDnRef(col, -2 * s);
                    dn = Eval(x0, m, c.mode);
                    MoveDnRef(col, s);
                } else {
                    double x[8];
                    memcpy(x, x0, sizeof x);
                    x[col] = x0[col] + s;
                    up = Eval(x, m, c.mode);
                    x[col] = x0[col] - s;
                    dn = Eval(x, m, c.mode);
                }
                // A central difference cancels the second-order term, so the curvature of the
                // range does not have to be covered by the tolerances.
                const double fd = (up - dn) / (2 * s);
                // The small relative part allows for floating-point rounding on large coefficients
                // such as the satellite speed in the time-offset column.
                EXPECT_NEAR(fd, h[col], c.tol[col] + 1e-9 * fabs(h[col]))
                    << "mode " << c.mode << " kind " << c.kind << " sv " << sv << " column " << col + 1;
            }
            rows++;
        }
    // Six of the twelve cases involve no satellite and run once; the other six run for each
    // visible satellite. With four visible that makes 30 rows.
    EXPECT_EQ(6 + 6 * int(visible_.size()), rows);
    // The pseudorange's time-offset column is the satellite's closing speed: not zero.
    double h[12];
    const double x0[8] = {};
    Eval(x0, Meas(SKF_MEAS_PR, visible_[0], 1000.0, 3), CALLING_FROMSKF, h);
    EXPECT_GT(fabs(h[7]), 1.0);
}

// Thirteen measurements are one more than the model has rows for. Satellites repeat where fewer
// are visible, which the model accepts.
TEST_F(ZrhTest, RowsAndCounts) {
    ZrPeSkfMeas m[13];
    for (int i = 0; i < 13; i++) m[i] = Meas(SKF_MEAS_PR, visible_[i % visible_.size()], 100.0, 5.0);
    m[1].kind = 5;  // a kind without a model
    ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
    ZrPeMatrix12 H;
    ZrPeVector12 R, Z, P;
    const double z8[8] = {};
    ZrPeZrhAux aux;
    // A stale count shows that computeZRH resets the list before filling it.
    aux.count = 99;
    double el = -1;
    ASSERT_EQ(0, kf_.computeZRH(z8, m, 13, 0, f, H, R, Z, P, &aux, &el));
    EXPECT_EQ(12, Z.m_sCount);
    EXPECT_EQ(12, H.m_sRows);
    EXPECT_EQ(8, H.m_sCols);
    // Twelve rows less the one of unknown kind, which adds no elevation.
    EXPECT_EQ(11, aux.count);
    for (int c = 1; c <= 8; c++) EXPECT_EQ(0.0, H.E(2, c));
    EXPECT_EQ(0.0, Z.m_adElem[1]);
    EXPECT_EQ(0.0, R.m_adElem[1]);
    EXPECT_GT(el, 0.0);
    // A satellite without an orbit: 2, and the rows after it stay unbuilt.
    m[3].svId = 20;
    EXPECT_EQ(2, kf_.computeZRH(z8, m, 5, 0, f, H, R, Z, P, nullptr, nullptr));
    // Row 4 comes after the failing row 3, so it still holds the zero written at the start of the
    // call.
    EXPECT_EQ(0.0, Z.m_adElem[4]);
    // Doppler navigation: the variance is the measurement's own, no extra terms.
    f.callingMode = CALLING_FROMDN;
    // With a count of 1 just m[0] is read, so the satellite without an orbit in m[3] does not
    // matter here.
    ASSERT_EQ(0, kf_.computeZRH(z8, m, 1, 0, f, H, R, Z, P, nullptr, nullptr));
    EXPECT_EQ(25.0, R.m_adElem[0]);
    f.callingMode = CALLING_FROMSKF;
    ASSERT_EQ(0, kf_.computeZRH(z8, m, 1, 0, f, H, R, Z, P, nullptr, nullptr));
    EXPECT_NEAR(25.0 + 4.85 * 4.85, R.m_adElem[0], 1e-4);  // URA index 2
}

// A latitude or longitude cannot be used outside the filter mode. The call still succeeds, and the
// misuse shows in the zero H row and the log line.
TEST_F(ZrhTest, LatLonRowsInOtherModesAreZeroAndLogged) {
    ZrPeTestLog log;
    for (int mode : {CALLING_FROMDN, CALLING_FROMTS})
        for (int kind : {SKF_MEAS_LATITUDE, SKF_MEAS_LONGITUDE}) {
            double h[12];
            const double x[8] = {};
            // Satellite 0 is fine because these kinds never look up an orbit.
            Eval(x, Meas(kind, 0, 47.0, 10), mode, h);
            for (int c = 0; c < 7; c++) EXPECT_EQ(0.0, h[c]);
        }
    EXPECT_TRUE(log.Has("latitude measurement and callingFunction == CALLING_FROMDN"));
    EXPECT_TRUE(log.Has("latitude measurement and callingFunction == CALLING_FROMTS"));
    EXPECT_TRUE(log.Has("longitude measurement and callingFunction == CALLING_FROMDN"));
    EXPECT_TRUE(log.Has("longitude measurement and callingFunction == CALLING_FROMTS"));
}

// The terms added to a pseudorange's own variance.
TEST_F(ZrhTest, PseudorangeVarianceTerms) {
    // The stored test ephemerides carry accuracy index 2, which stands for 4.85 m.
    const double ura2 = 4.85 * 4.85;
    // Each case moves one condition to just one side of its threshold, and extra is the full sum
    // expected. Elevation is passed in directly, so the real geometry plays no part. At 7 degrees
    // the ramp gives 50 - 20 = 30 m, hence 900 on top of the accuracy term.
    struct Case {
        const char* what;
        int sv;
        double el;
        uint32_t sinceStart;
        uint32_t fixes;
        uint8_t lowElOff;
        uint32_t reqMs;
        uint8_t quality;
        double extra;
    } cases[] = {
        {"high", 1, 30, 100000, 5, 0, 0, 0, ura2},
        {"exactly 10 deg", 1, 10, 100000, 5, 0, 0, 0, ura2},
        {"7 deg", 1, 7, 100000, 5, 0, 0, 0, ura2 + 900},
        {"exactly 5 deg", 1, 5, 100000, 5, 0, 0, 0, ura2 + 2500},
        {"below 5 deg", 1, 2, 100000, 5, 0, 0, 0, ura2 + 2500},
        {"60000 ms from start", 1, 2, 60000, 5, 0, 0, 0, ura2},
        {"60001 ms from start", 1, 2, 60001, 5, 0, 0, 0, ura2 + 2500},
        {"2 fixes", 1, 2, 100000, 2, 0, 0, 0, ura2},
        {"low-elevation term off", 1, 2, 100000, 5, 1, 0, 0, ura2},
        {"state 3", 1, 30, 100000, 5, 0, 60001, 3, ura2 + 3600},
        {"state 2", 1, 30, 100000, 5, 0, 60001, 2, ura2 + 900},
        {"state 3, young request", 1, 30, 100000, 5, 0, 60000, 3, ura2},
        {"GPS without ephemeris", 20, 30, 100000, 5, 0, 0, 0, 2.4 * 2.4},
        {"SBAS without data", 35, 30, 100000, 5, 0, 0, 0, 1e6},
        {"GLONASS bias variance", 55, 30, 100000, 5, 0, 0, 0, 17.0},
    };
    // Entry 3 belongs to satellite 55, because the GLONASS entries start at 52. With no stored
    // accuracy for it, these 17 are the whole sum.
    kf_.m_adPhw[3] = 17.0;
    for (const Case& c : cases) {
        // The start is set backwards from the measurement time, so the difference the model forms
        // is exactly sinceStart.
        kf_.m_uFilterStartLms = msmt_.m_uMeasLms - c.sinceStart;
        kf_.m_uFixCount = c.fixes;
        kf_.m_bLowElOff = c.lowElOff;
        kf_.m_uReqElapsedMs = c.reqMs;
        // Cleared for each case, or the quality set up by one case would leak into the next.
        msmt_.m_otMeasSvs.Clear();
        // Quality 0 means the satellite has no current measurement at all. Otherwise it is entered
        // in the set, pointed at slot 0 and described there, and the three entries have to agree
        // for the lookup to find it.
        if (c.quality) {
            msmt_.m_otMeasSvs.Insert(c.sv);
            msmt_.m_aucSlot[c.sv] = 0;
            msmt_.m_otCurrMeas.m_pSigMeas[0].m_usSvId = uint16_t(c.sv);
            msmt_.m_otCurrMeas.m_pSigMeas[0].m_ucQuality = c.quality;
        }
        EXPECT_NEAR(c.extra, kf_.PrExtraVariance(c.sv, c.el, msmt_.m_uMeasLms), 1e-4) << c.what;
    }
}

// Walks the age of one SBAS satellite's data across the three limits, one second before and
// exactly on each. At 30 degrees and outside the GPS, QZSS and GLONASS ranges, no other term
// contributes.
TEST_F(ZrhTest, SbasAgeFactors) {
    ZrPeSbasGeoNav g;
    memset(&g, 0, sizeof g);
    g.svId = 35;
    g.week = kWeek;
    // The message counts time in units of 16 s: 432000 / 16 = 27000. That is the instant tied to
    // kRefLms, so an age of 0 falls exactly there.
    g.t0 = kToe / 16;
    g.ura = 3;
    // Position is in steps of 0.08 m; this puts the satellite at the geostationary radius.
    g.x = int32_t(42164000.0 / 0.08);
    ASSERT_TRUE(asst_.m_waas.SetGeoEphem(g, 1));
    const struct {
        double age;
        double f;
    } cases[] = {{0, 1}, {719, 1}, {720, 2}, {1439, 2}, {1440, 6}, {2159, 6}, {2160, 1000}};
    for (const auto& c : cases) {
        // Local time is moved instead of the data, so the age in seconds is simply the offset from
        // kRefLms.
        const uint32_t t = kRefLms + uint32_t(c.age * 1000);
        EXPECT_NEAR(c.f * c.f, kf_.PrExtraVariance(35, 30, t), 1e-9) << c.age;
    }
}

// Whole milliseconds from the prediction: by plain rounding, and with only the data-bit
// count ambiguous from the bit offset, which survives a prediction several ms off.
TEST_F(ZrhTest, WholeMillisecondsResolved) {
    const double x[8] = {};
    const int sv = visible_[0], sv2 = visible_[1];
    // The true pseudoranges are the predictions at the reference point.
    ZrPeSkfMeas m[2] = {Meas(SKF_MEAS_PR, sv, 0, 3), Meas(SKF_MEAS_PR, sv2, 0, 3)};
    // With value and milliseconds both 0, Eval returns the bare prediction, which then serves as
    // the true range.
    m[0].lPrIntMs = m[1].lPrIntMs = 0;
    double full[2];
    for (int i = 0; i < 2; i++) full[i] = Eval(x, m[i], CALLING_FROMSKF);
    int truth[2];
    for (int i = 0; i < 2; i++) {
        truth[i] = int(floor(full[i] / kMsM));
        // Keeps the part below one millisecond, as a receiver would measure it. The true range
        // includes atmospheric delay, which the resolver's prediction does not, but such metres
        // are tiny against the 299792 m of one step.
        m[i].value = full[i] - truth[i] * kMsM + 2.0;  // 2 m of noise
        // Position within a 20 ms bit: a truth of 73 gives 13.
        m[i].bitOffset = truth[i] % 20;
        // An impossible count, so a row that was never resolved cannot pass by chance.
        m[i].lPrIntMs = -1;
    }
    struct Case {
        double clockErrMs;
        uint8_t bitAmb;
        int off;  // expected whole ms minus the truth
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {7, 0, 7}, {7, 1, 0}, {-9, 1, 0}, {11, 1, 20}};
    // A clock error of 7 ms shifts plain rounding by 7, while the bit offset pulls it back to the
    // truth. That works up to half a bit: -9 ms is still recovered, but 11 ms is nearer to the
    // next bit and ends 20 ms off.
    for (const Case& c : cases) {
        kf_.m_dBc = 1234.5 + c.clockErrMs * kMsM;
        // Fresh copies for each case, because the call writes the resolved count into the
        // measurements.
        ZrPeSkfMeas w[2] = {m[0], m[1]};
        ZrPeZrhFlags f = {1, 1, c.bitAmb, CALLING_FROMSKF};
        ZrPeMatrix12 H;
        ZrPeVector12 R, Z, P;
        ASSERT_EQ(0, kf_.computeZRH(x, w, 2, 0, f, H, R, Z, P, nullptr, nullptr));
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(truth[i] + c.off, w[i].lPrIntMs)
                << c.clockErrMs << " amb " << int(c.bitAmb) << " row " << i;
            // The result also has to reach the measurement manager's record for the satellite, not
            // just the caller's array.
            EXPECT_EQ(truth[i] + c.off, msmt_.GetSvDoppler(w[i].svId).wholeMs);
        }
        // Range only: nothing else is produced.
        EXPECT_EQ(0.0, R.m_adElem[0]);
        EXPECT_EQ(0.0, H.E(1, 1));
        EXPECT_EQ(0.0, Z.m_adElem[0]);
    }
}

}  // namespace
