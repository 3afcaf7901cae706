// The reported solution in motion: the track and speed filter over the range-rate velocity,
// the carrying forward of a reported solution in time, the along/cross-track smoothing of
// the reported position between filter updates, and the smoothed altitude and speed.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// tSFilter runs the speed and track step for an epoch. It solves a velocity from range rates,
// falls back to the Kalman state when none has been accepted for over a second, sets variance
// floors and a zero-speed threshold, then feeds the result through UpdateTrack and UpdateSpeed
// into m_rt. The position side works in an along/cross-track frame: MakeRtMotionMeas predicts,
// MakeRtPosMeas observes, and UpdateRtPosition merges both and moves m_rt. These rotations share
// the cosine and sine cached by SetRtHeading, so the heading must be set before them and left
// alone until the merge is done.
const double kPi = 3.14159265358979;
const double kTwoPi = 6.28318530717958;
const double kD2R = 0.017453292519943278;

double Wrap(double a) {
    return zrpe_remainder(a, kTwoPi, 3);
}

// One +-2 pi into [0, 2 pi].
double Fold(double a) {
    // Corrects by a single turn, which is enough here because callers add less than half a turn to
    // an angle already in range.
    if (a < 0) return a + kTwoPi;
    if (a > kTwoPi) return a - kTwoPi;
    return a;
}

double MaxAbs(const ZrPeVector12& v) {
    double m = 0;
    // An empty vector gives 0, so a solve without residuals looks like a perfect fit to callers
    // that compare against a limit.
    for (int i = 0; i < v.m_sCount && i < 12; i++) m = fmax(m, fabs(v.m_adElem[i]));
    return m;
}

}  // namespace

double AngleDiff(double a, double b) {
    bool out = false;
    if (a < 0 || a > kTwoPi) {
        a = a < 0 ? a + kTwoPi : a - kTwoPi;
        out = true;
    }
    if (b < 0 || b > kTwoPi) {
        b = b < 0 ? b + kTwoPi : b - kTwoPi;
        out = true;
    }
    if (out) ZR_LOG(100, "<SKFNAV> AngleDiff: input out of range [0, 2*PI].\n");
    double d = a - b;
    if (d > kPi) d -= kTwoPi;
    if (d < -kPi) d += kTwoPi;
    return d;
}

double zrpe_max_abs_element(const double* v, int n) {
    double m = 0;
    for (int i = 0; i < n; i++) m = fmax(m, fabs(v[i]));
    return m;
}

// Merges prior x, P with observation z, R in two dimensions. Covariances are packed as {var0,
// var1, cov}, not row by row. With no cross terms, a prior variance of 9 and an observation
// variance of 3 give a gain of 0.75 and a result variance of 2.25.
void zrpe_update_2d(const double* x, const double* P, const double* z, const double* R, double* xo,
                    double* Po) {
    const double s11 = P[0] + R[0], s22 = P[1] + R[1], s12 = P[2] + R[2];
    const double det = s11 * s22 - s12 * s12;
    // A singular sum cannot be inverted, so the prior is passed through and the observation has no
    // effect.
    if (det == 0) {
        memcpy(xo, x, 2 * sizeof *x);
        memcpy(Po, P, 3 * sizeof *P);
        return;
    }
    const double i11 = s22 / det, i22 = s11 / det, i12 = -s12 / det;
    // K = P S^-1 (P symmetric {a, b, c} = [[a c] [c b]]).
    const double k11 = P[0] * i11 + P[2] * i12, k12 = P[0] * i12 + P[2] * i22;
    const double k21 = P[2] * i11 + P[1] * i12, k22 = P[2] * i12 + P[1] * i22;
    const double r0 = z[0] - x[0], r1 = z[1] - x[1];
    xo[0] = x[0] + k11 * r0 + k12 * r1;
    xo[1] = x[1] + k21 * r0 + k22 * r1;
    const double a = (1 - k11) * P[0] - k12 * P[2];
    const double b = -k21 * P[2] + (1 - k22) * P[1];
    const double c1 = (1 - k11) * P[2] - k12 * P[1];
    const double c2 = -k21 * P[0] + (1 - k22) * P[2];
    Po[0] = a;
    Po[1] = b;
    // The two off-diagonal terms are equal in exact arithmetic; averaging them stops rounding from
    // making the packed covariance drift from symmetry.
    Po[2] = 0.5 * (c1 + c2);
}

// Smallest heading sigma to believe, given how far the new track lies from the reported one. With
// a solution, whole degrees below 46 need no floor, 46 to 60 give 10 degrees and larger changes
// give 20, divided by n - 3 from five range rates on. Without one, the change itself is the floor.
double zrpe_heading_sigma_floor(double dh, bool lsOk, int n, double R) {
    const int D = int(fabs(dh) / kD2R);
    double sg;
    if (lsOk) {
        sg = D < 46 ? 0 : D < 61 ? 0.17453292519943278 : 0.34906585039886556;
        if (n > 4) sg /= (n - 3);
    } else {
        sg = fabs(dh);
    }
    // A residual above 500 raises the floor to the whole change and also lifts the 20 degree cap
    // below. A 30 degree change thus gives 30 here, but at most 20 with a small residual.
    if (R > 500) sg = fmax(sg, D * kD2R);
    if (sg > 20 * kD2R && R <= 500) sg = 20 * kD2R;
    return sg;
}

void zrpe_blend_exit_speed(double* speed, double* var, double entrance, double entranceVar) {
    // w weighs the solution's own speed against the speed kept at the tunnel's entrance.
    double w = *var / (*var + entranceVar);
    // Written as a negated range test so that NaN, as from 0/0 when both variances are zero, also
    // lands here and selects the entrance speed.
    if (!(w >= 0 && w <= 1)) w = 0;
    *speed = w * *speed + (1 - w) * entrance;
    *var = w * w * *var + (1 - w) * (1 - w) * entranceVar;
}

void ZrPeKF::SetRtHeading(double h) {
    m_rt.heading = h;
    // The trigonometry is refreshed only after a change of about one degree, so the cached pair
    // can lag the heading slightly. Cosine and sine are never both zero for a real angle, so a
    // zero pair marks an empty cache; tSFilter writes it to force a refresh.
    if (fabs(AngleDiff(h, m_rt.cachedH)) > 0.01745 || (m_rt.cosH == 0 && m_rt.sinH == 0)) {
        m_rt.cosH = cos(h);
        m_rt.sinH = sin(h);
        m_rt.cachedH = h;
    }
}

// Variances added over dt: a turn rate in rad/s and an acceleration of 3 m/s^2, each multiplied by
// dt and squared. In class 0 the turn rate rises from 0.4 to 1.6 when more than three strong range
// rates were used without multipath; over 0.5 s, 1.6 gives 0.8 squared, or 0.64.
void ZrPeKF::GetTrackSpeedNoise(double dt, double* qh, double* qs) const {
    double r;
    if (m_ucDynClass == 0)
        r = (!m_bMultipath && m_ucLsVelStrong > 3) ? 1.6 : 0.4;
    else
        r = double(m_fHeadingNoiseRate);
    *qh = (r * dt) * (r * dt);
    *qs = (3.0 * dt) * (3.0 * dt);
}

void ZrPeKF::PropagateTrackSpeedVar(ZrPeRtSol* r, double dt) const {
    double qh, qs;
    GetTrackSpeedNoise(dt, &qh, &qs);
    // Without a heading its variance is pinned at a huge value, so the next track update takes
    // nearly the whole observation. Only this branch tests the speed's variance, dropping the
    // speed at 400 (m/s)^2, a sigma of 20 m/s.
    if (!r->headingValid) {
        r->headingVar = 1000000;
        r->speedVar += qs;
        r->speedValid = r->speedVar < 400;
    } else {
        r->headingVar += qh;
        r->speedVar += qs;
    }
    // The step goes through a signed integer so that a negative dt wraps correctly and moves the
    // unsigned time back; converting a negative double straight to unsigned is undefined.
    r->hsLms += uint32_t(int32_t(dt * 1000.0));
}

// Works out the move and its variances without changing r. With no heading the move is zero and
// the speed's variance is spread equally over north and east, half to each.
ZrPeKF::Displacement ZrPeKF::PredictDisplacement(const ZrPeRtSol& r, double dt) const {
    Displacement d = {0, 0, r.varN, r.varE, 0};
    if (!r.headingValid) {
        const double a = 0.5 * r.speedVar * dt * dt;
        d.varN += a;
        d.varE += a;
    } else {
        double h = r.heading, s = r.speed, v = r.headingVar;
        if (m_dr.gyroCalibrated) {
            h = m_dr.headingDeg * kPi / 180.0;
            // Below 1 km/h the speed counts as standing still, so a gyro heading does not make the
            // position creep.
            if (s < 0.2777777777777778) s = 0;
            v = fmax(0.0003, m_dr.headingErrVar);
        }
        d.dN = s * cos(h) * dt;
        d.dE = s * sin(h) * dt;
        const double a = r.speedVar * dt * dt;
        // A heading error pushes the point sideways, so the north variance grows with the east
        // move and the reverse. Moving 40 m east with a heading variance of 0.01 adds 16 m^2 to
        // north, while the speed's variance goes to east.
        d.varN = r.varN + d.dE * d.dE * v + a * cos(h) * cos(h);
        d.varE = r.varE + d.dN * d.dN * v + a * sin(h) * sin(h);
    }
    d.lms = r.lms + uint32_t(int32_t(dt * 1000.0));
    return d;
}

void ZrPeKF::PropPosWithTS(ZrPeRtSol* r, double dt) const {
    const Displacement d = PredictDisplacement(*r, dt);
    r->lms += uint32_t(int32_t(dt * 1000.0));
    ZR_LOG(103, "<SKFNAV_PropPosWithTS> tt:%d dt:%.1f From:[%.6f %.6f] dxy:[%.1f %.1f] ", int(r->lms), dt,
           r->lat, r->lon, d.dN, d.dE);
    const ZrPeLla from = {r->lat, r->lon, r->alt};
    const ZrPeNed ned = {d.dN, d.dE, 0};
    ZrPeLla to;
    zrpe_lla_add_ned(&to, &from, &ned);
    r->lat = to.lat;
    r->lon = to.lon;
    ZR_LOG(103, "To:[%.6f %.6f]\n", r->lat, r->lon);
    r->varN = d.varN;
    r->varE = d.varE;
    // The reported error can only grow while the solution is carried forward.
    r->estPosErr = fmax(r->estPosErr, sqrt(d.varN + d.varE));
}

// Turns a {north, east, cross} covariance into the along/cross-track frame for sign 1 and back for
// -1. Both directions use the same cached pair, so a round trip restores the input as long as
// SetRtHeading is not called in between.
void ZrPeKF::RotateHorizCov(int sign, double* cov) const {
    const double c = m_rt.cosH, s = sign * m_rt.sinH;
    const double a = cov[0], b = cov[1], x = cov[2];
    cov[0] = c * c * a + s * s * b + 2 * c * s * x;
    cov[1] = s * s * a + c * c * b - 2 * c * s * x;
    cov[2] = -c * s * a + c * s * b + (c * c - s * s) * x;
}

void ZrPeKF::MakeRtPosMeas(Meas2* out) const {
    const ZrPeLla rt = {m_rt.lat, m_rt.lon, m_rt.alt};
    ZrPeNed d;
    // The result is an offset from the reported position to the filter's, not an absolute
    // position; UpdateRtPosition relies on both measurements having the old reported point as
    // origin.
    zrpe_lla_diff_ned(&d, &m_refLla, &rt, 0);
    const double c = m_rt.cosH, s = m_rt.sinH;
    out->x[0] = c * d.n + s * d.e;
    out->x[1] = -s * d.n + c * d.e;
    // E() counts from one while m_x counts from zero, so elements 1 and 3 are the north and east
    // positions and 2 and 4 their velocities, held in m_x[1] and m_x[3].
    out->P[0] = m_P.E(1, 1);
    out->P[1] = m_P.E(3, 3);
    out->P[2] = m_P.E(1, 3);
    RotateHorizCov(1, out->P);
    out->lms = m_uCurLms;
}

// Predicts the move since r in the along/cross-track frame: speed times dt along, nothing across.
// On false, the output still holds a zero move with variances of 1000000, a prediction of almost
// no weight.
bool ZrPeKF::MakeRtMotionMeas(const ZrPeRtSol& r, double dt, Meas2* out) const {
    out->x[0] = out->x[1] = 0;
    out->P[0] = out->P[1] = 1000000;
    out->P[2] = 0;
    out->lms = r.lms;
    const uint32_t sinceReopen = m_uFixCount - uint32_t(m_iReopenMark);
    const bool recent = sinceReopen < 4;
    bool zero;
    if ((m_dr.motionState == 1 || m_dr.motionState == 6) && !recent && m_uSmallErrFixes >= 91) {
        zero = true;
    } else {
        zero = m_dr.accStill != 0;
        if (zero) ZR_LOG(103, "<DRDEBUG> AccIndicatesZeroSpeed() %lu\n", (unsigned long)m_uFixCount);
    }
    // A valid speed above 1 m/s overrules the still indications gathered so far.
    if (r.speedValid) zero = zero && r.speed <= 1.0;
    // Soon after a reopen or in the first fixes, standing still needs an indication and at least
    // ten fixes. Later, a low raw speed alone is enough and sets zero even if the indications said
    // otherwise.
    if (recent || m_uFixCount < 11)
        zero = zero && m_uFixCount > 9;
    else if (r.speedValid && r.rawSpeed < (m_bMultipath ? 0.554 : 0.277))
        zero = true;
    bool slow = false;
    if (!m_bExtOnly) {
        if (!r.speedValid && !zero) return false;
    } else if (r.speedValid) {
        slow = r.speed < 2.77;
    } else if (!zero) {
        return false;
    }
    double cov[3] = {r.hcov[0], r.hcov[1], r.hcov[2]};
    RotateHorizCov(1, cov);
    const double A = cov[0], C = cov[1], X = cov[2];
    if (!zero) {
        const double d = r.speed * dt;
        double s2 = sin(sqrt(r.headingVar));
        s2 *= s2;
        double q = m_dr.type20 > 0 ? m_dr.type20 : slow ? 10.0 : (m_dr.extDataSeen ? 0.02 : 0.2);
        // While the gyro is calibrated and this count difference stays below four, the
        // dead-reckoned move is trusted more, so both the heading part and the added noise shrink.
        if (m_dr.gyroCalibrated && m_counts.cPr - m_cPrState2 < 4) {
            s2 /= 10;
            q *= 0.25;
        }
        out->x[0] = d;
        out->x[1] = 0;
        out->P[0] = dt * dt * r.speedVar + d * d * s2 * s2 + A + q;
        out->P[1] = dt * dt * r.speedVar * s2 + d * d * s2 + C + q;
        out->P[2] = X;
        // Holds the along-track sigma at 3 m or more while moving, so the filter's position keeps
        // some pull on the prediction. The cross term is scaled with it to keep the correlation:
        // raising 2.25 to 9 doubles the sigma and therefore doubles the covariance.
        if (r.speed > 1.0 && out->P[0] < 9.0) {
            const double old = out->P[0];
            out->P[0] = 9.0;
            out->P[2] = X / sqrt(old / 9.0);
        }
    } else {
        // At rest the old covariance is cut to a hundredth, which nearly freezes the reported
        // point. The tiny addend keeps the variances above zero when the stored ones are zero.
        out->P[0] = A / 100 + 1e-12;
        out->P[1] = C / 100 + 1e-12;
        out->P[2] = X / 100;
    }
    return true;
}

// The motion is the prior and the filter's position the observation. Both are offsets from the
// current m_rt point, so this may run once per pair; a second call would apply the same move
// again.
void ZrPeKF::UpdateRtPosition(const Meas2& pos, const Meas2& motion) {
    double x[2], P[3];
    zrpe_update_2d(motion.x, motion.P, pos.x, pos.P, x, P);
    // The covariance must go back to north/east before it is stored, since the next motion
    // prediction rotates it again from there.
    RotateHorizCov(-1, P);
    const double c = m_rt.cosH, s = m_rt.sinH;
    const ZrPeLla from = {m_rt.lat, m_rt.lon, m_rt.alt};
    const ZrPeNed ned = {c * x[0] - s * x[1], s * x[0] + c * x[1], 0};
    ZrPeLla to;
    zrpe_lla_add_ned(&to, &from, &ned);
    m_rt.lat = to.lat;
    m_rt.lon = to.lon;
    m_rt.lms = m_uCurLms;
    memcpy(m_rt.hcov, P, sizeof P);
    m_rt.varN = P[0];
    m_rt.varE = P[1];
    m_rt.covNE = P[2];
    if (sqrt(P[0] + P[1]) > 20000.0)
        ZR_LOG(103, "<SKFNAV>Bad sigma2 %e, %e, %e, %e\n", P[0], P[1], P[2], sqrt(P[0] + P[1]));
}

void ZrPeKF::SmoothAltAndSpeed() {
    if (!m_epochFlags.IsMember(KF_INITIALIZED_FLAG) && !m_bKfInitialized) return;
    const double dt = double(int32_t(m_rt.lms - m_uLastSmoothLms)) * 0.001;
    // After a gap of over 30 s, or in the first three fixes, the old smoothed values carry no
    // weight and the altitude is taken as it is.
    const bool restart = fabs(dt) > 30.0 || m_uFixCount <= 3;
    double a;
    if (restart)
        a = 1.0;
    else if (m_uFixCount < 31)
        a = 0.5;
    else if (m_rt.speedValid && m_rt.speed < 0.1)
        a = double(0.002f);
    else if (m_rt.speedValid && m_rt.speed < 4.17)
        a = double(0.02f);
    else
        a = double(0.2f);
    // Slower motion means heavier smoothing. From 250 towards 350, one step moves 2 m at walking
    // pace with a = 0.02, but 20 m at speeds from 4.17 m/s with a = 0.2.
    m_dSmAlt = (1 - a) * m_dSmAlt + a * m_rt.alt;
    const double k = double(0.067f);
    const double sp = m_rt.speedValid ? m_rt.speed : 0;
    const double q = (sp * k * dt) * (sp * k * dt) + (m_rt.estPosErr * k) * (m_rt.estPosErr * k);
    const double puu = m_P.E(7, 7);
    double v = (1 - a) * (1 - a) * (m_dSmAltSigma * m_dSmAltSigma + q) + a * a * puu;
    double limit = puu;
    if (float(m_dExtraAltSigma) > 0) limit += m_dExtraAltSigma * m_dExtraAltSigma;
    // The smoothed sigma is capped by the filter's own altitude variance plus the optional extra
    // term, then floored at 3.
    v = fmin(v, limit);
    m_dSmAltSigma = v < 9.0 ? 3.0 : sqrt(v);
    if (m_ucDynClass == 0) {
        double b;
        if (restart || m_rt.speed < 0.417 || m_dSmSpeed == 0)
            b = 1.0;
        else if (m_uFixCount < 31)
            b = 0.5;
        else
            b = 0.1;
        m_dSmSpeed = (1 - b) * m_dSmSpeed + b * m_rt.speed;
    } else {
        m_dSmSpeed = m_rt.speed;
    }
    m_uLastSmoothLms = m_rt.lms;
}

// Scalar Kalman step on the heading with observation z of variance R. It returns the correction in
// radians as applied, which tSFilter sums to judge whether the track is straight.
double ZrPeKF::UpdateTrack(double z, double R) {
    double i = AngleDiff(z, m_rt.heading);
    // A difference within about a degree of -pi is a reversal whose sign is only noise, so it is
    // treated as +pi and turns the same way each time.
    if (i < -3.124139361069847) i = kPi;
    const double Ph = m_rt.headingVar;
    const double K = Ph / (Ph + R);
    double c = K * i;
    const double q = m_dr.gyroCalibrated ? 0.0436 : 0.218;
    // In class 1, a correction above one degree but inside the limit q is cut to a third if the
    // heading is already well known. With q = 0.218, 5 degrees becomes 1.65, while 20 degrees
    // passes whole as a real turn. The variance below shrinks by the full gain either way.
    if (m_uFixCount > 3 && fabs(c) > 0.01745 && m_ucDynClass == 1 && fabs(c) <= q && Ph < q * q) c *= 0.33;
    SetRtHeading(Wrap(m_rt.heading + c));
    m_rt.headingVar = Ph - K * Ph;
    return c;
}

// Scalar Kalman step on speed, with limits on the increase; decreases pass unlimited. z0 is the
// zero-speed threshold and w the vertical velocity, which shares the speed's gain.
void ZrPeKF::UpdateSpeed(double z, double R, double z0, double w, double dt) {
    const double Ps = m_rt.speedVar;
    const double K = Ps / (Ps + R);
    m_rt.speedVar = Ps - K * Ps;
    const double c = double(float(K * (z - m_rt.speed)));
    m_rt.speed += c;
    // The larger limit applies while the start-up average is fresh and has at most one sample, so
    // a receiver started in motion can reach its speed quickly.
    const double L = (m_startUp.fresh && m_startUp.count <= 1 && m_uFixCount <= 12) ? 30.0 : 5.0;
    const bool limited = !(InFlightMode() && m_rt.speed < 333.0);
    if (dt >= 0.2 && limited) {
        if (m_ucDynClass == 0) {
            if (c / dt > 2.0) m_rt.speed = m_rt.speed - c + 2.0;
        } else if (c / dt > L) {
            // Replaces the correction by L times the interval, counting at most one second. An
            // increase of 8 m/s over 0.5 s is 16 m/s^2, so with L = 5 it is cut to 2.5 m/s.
            m_rt.speed = m_rt.speed - c + L * fmin(dt, 1.0);
        }
    }
    if (m_ucDynClass != 0 && m_rt.speed < z0) m_rt.speed = 0;
    m_rt.vd += K * (w - m_rt.vd);
    if (m_rt.vd < z0) m_rt.vd = 0;
}

void ZrPeKF::UpdateHeadingHistory(const ZrPeSpdTrk& sp, bool used, ZrPeRtSol* r, int strong) {
    // Three differences of at most pi each cannot reach this 8 pi, so it stands for no history
    // without being mistaken for a real change.
    const double kNoHistory = 25.13274122871832;
    if (!(sp.headingValid && used && strong >= 2 && r->speed > 4.0)) {
        for (double& h : r->hist) h = -500.0;
        r->headingChange = kNoHistory;
        return;
    }
    // The first heading fills two slots. Each later call shifts by one, so slot 4 is filled by the
    // fourth heading in a row, and only then is the sum of three steps available.
    if (r->hist[1] <= -499.0) {
        r->hist[0] = r->hist[1] = sp.heading;
        r->headingChange = kNoHistory;
        return;
    }
    r->hist[0] = Fold(r->hist[0] + 0.800000011920929 * AngleDiff(sp.heading, r->hist[0]));
    for (int i = 4; i >= 1; i--) r->hist[i] = r->hist[i - 1];
    if (r->hist[4] > -499.0)
        r->headingChange = fabs(AngleDiff(r->hist[4], r->hist[3])) + fabs(AngleDiff(r->hist[3], r->hist[2])) +
                           fabs(AngleDiff(r->hist[2], r->hist[1]));
    else
        r->headingChange = kNoHistory;
}

void ZrPeKF::UpdateStraightFlags(bool lsOk, double g, int n, int strong) {
    const double lim = m_ucDynClass == 0 ? 0.1745 : 0.0873;
    m_rt.straight =
        (lsOk && m_rt.headingValid && fabs(g) < lim && (strong > 3 || n > 4)) ? m_bTrackStored : 0;
    m_rt.velAccepted = lsOk ? m_rt.speedValid : 0;
}

bool ZrPeKF::CheckVelSolution(const ZrPeLsVel& v, int n, int32_t* zPostSum) {
    const double varLim = m_dr.calibrated ? 4.0 : 9.0;
    const double glide = m_dr.calibrated ? 0.25 : 1.0;
    if (v.varN + v.varE > varLim) {
        ZR_LOG(103, "<SKFNAV> tSFilter fail, est accy %1.0fm/s.\n", sqrt(v.varN + v.varE));
        return false;
    }
    if (v.post.m_sCount > 0) {
        int32_t sum = 0;
        for (int i = 0; i < v.post.m_sCount && i < 12; i++) sum += int32_t(fabs(v.post.m_adElem[i]));
        *zPostSum = sum;
    }
    // The residuals are in 0.01 m/s, so this rejects a mean above about 0.5 m/s per range rate. If
    // there are no residuals, the caller's starting 9900 stays and fails here too.
    if (*zPostSum > 50 * n) {
        ZR_LOG(103, "<SKFNAV> tSFilter fail, cNbRr %d, zPostSum %3.1fm/s\n.\n", n, *zPostSum * 0.01);
        return false;
    }
    // The added 0.01 keeps the slope's divisor above zero for a purely vertical velocity. The
    // ratio is of squares, so limits of 0.25 and 1.0 mean slopes of 0.5 and 1.
    const double h2 = v.vn * v.vn + v.ve * v.ve + 0.01;
    const double gs = double(m_fGlideSpeed);
    if (h2 + v.vd * v.vd > gs * gs && v.vd * v.vd / h2 > glide) {
        ZR_LOG(103, "<SKFNAV> tSFilter fail. glide slop %e\n", sqrt(v.vd * v.vd / h2));
        return false;
    }
    return true;
}

bool ZrPeKF::CheckTSFilterVel(ZrPeLsVel* v, int n, int32_t* zPostSum) {
    const double keptN = v->varN, keptE = v->varE;
    bool pass = CheckVelSolution(*v, n, zPostSum);
    if (m_uFixCount > 0 && MaxAbs(v->prior) > 7.0) {
        ZR_LOG(103, "<SKFNAV> tSFilter fail. resid:%em/s\n", MaxAbs(v->prior));
        return false;
    }
    if (!pass) return false;
    const int k = n - 3 > 1 ? n - 3 : 1;
    const double s = (*zPostSum * 0.01 / k) * (*zPostSum * 0.01 / k);
    // Residuals larger than the stated variance scale both components up until their sum equals s.
    // With n = 6 and a sum of 300, s is (3 / 3)^2 = 1, so a total variance of 0.5 doubles. The
    // kept originals make both factors equal.
    if (s > keptN + keptE && keptN + keptE > 0) {
        v->varN *= s / (keptN + keptE);
        v->varE *= s / (keptN + keptE);
    }
    const double dtv = double(int32_t(v->time - m_uTsVelLms)) * 0.001;
    ZrPeSpdTrk sp;
    SpdTrkFromVel(&sp, *v, m_bLatchedTrack);
    if (m_rt.headingValid && m_rt.speed > 1.0 && m_uFixCount > 3 && m_ucDynClass != 0) {
        const double turn = fabs(AngleDiff(sp.heading, m_rt.heading));
        if (turn > 0.7850000262260437 * (m_dr.gyroCalibrated ? 1.0 : dtv)) {
            ZR_LOG(103, "<SKFNAV> tSFilter fail, Turn rate %1.0f deg in %1.0f s\n", turn / kD2R, dtv);
            pass = false;
        }
    }
    if (m_rt.speedValid && sp.speed - m_rt.speed > 5.0 * dtv) {
        ZR_LOG(103, "<SKFNAV> tSFilter fail. del Spd %1.0f m/s\n", sp.speed - m_rt.speed);
        return false;
    }
    // The time advances only on a pass, so after rejections dtv grows and the dtv-based turn and
    // speed limits widen until a real change gets through.
    if (pass) m_uTsVelLms = v->time;
    return pass;
}

// Re-solves with ever shorter leading parts of the list and keeps the length whose largest
// residual is smallest, so entries are dropped from the tail and the packing order matters. Below
// five entries nothing is dropped and prev is returned; a failed solve returns 0.
int ZrPeKF::Rr2VelDropWorst(ZrPeSkfMeas* rr, int m, int prev, ZrPeLsVel* v, int* count) {
    if (m < 5) {
        *count = m;
        return prev;
    }
    const int kmin = m == 5 ? 4 : m <= 7 ? 5 : 6;
    double r[13] = {};
    r[m] = MaxAbs(v->post);
    const ZrPeLsVel start = *v;
    for (int k = m - 1; k >= kmin; k--) {
        ZrPeSkfMeas tmp[12];
        memcpy(tmp, rr, sizeof(ZrPeSkfMeas) * size_t(k));
        *v = start;
        int io = 0;
        if (!rr2Vel(tmp, k, false, 7, false, v, &io)) return 0;
        r[k] = MaxAbs(v->post);
    }
    int best = kmin;
    for (int k = kmin; k <= m; k++)
        if (r[k] < r[best]) best = k;
    *count = best;
    // The loop ends with v holding the kmin solution, so only a longer best length needs solving
    // again. Equal residuals keep the shorter list.
    int res = 1;
    if (best > kmin) {
        ZrPeSkfMeas tmp[12];
        memcpy(tmp, rr, sizeof(ZrPeSkfMeas) * size_t(best));
        *v = start;
        int io = 0;
        res = rr2Vel(tmp, best, false, 7, false, v, &io);
    }
    return res;
}

void ZrPeKF::AverageEarlySpdTrk() {
    // Cleared before the early return, because UpdateSpeed reads this flag to choose its
    // acceleration limit and must not see a stale one.
    m_startUp.fresh = 0;
    if (m_uFixCount > 12) return;
    // The start-up average takes the filter's velocity; the range-rate solution of the epoch
    // is tSFilter's.
    ZrPeLsVel& v = m_startUp.vel;
    v = ZrPeLsVel{};
    v.vn = m_x[1];
    v.ve = m_x[3];
    v.varN = fabs(m_P.E(2, 2));
    v.varE = fabs(m_P.E(4, 4));
    ZrPeSpdTrk sp;
    SpdTrkFromVel(&sp, v, false);
    if (sp.speedValid) {
        // Added each time so the gain does not fade to zero and the average can follow a changing
        // speed.
        m_startUp.speedVar += 1.0;
        const double P = m_startUp.speedVar;
        const double K = P / (P + sp.speedVar);
        m_startUp.speedVar = P - K * P;
        m_startUp.speed += double(float(K * (sp.speed - m_startUp.speed)));
        m_startUp.fresh = 1;
        m_startUp.count++;
    }
    if (sp.headingValid) {
        double i = AngleDiff(sp.heading, Wrap(m_startUp.heading));
        if (i < -3.124139361069847) i = kPi;
        const double P = m_startUp.headingVar;
        const double K = P / (P + sp.headingVar);
        m_startUp.heading = Wrap(m_startUp.heading + K * i);
        m_startUp.headingVar = P - K * P;
    }
}

void ZrPeKF::tSFilter() {
    if (m_epochFlags.IsMember(LS_VEL_RESET_FLAG)) {
        m_stLSVel = ZrPeLsVel{};
        m_stLSVel.vn = m_x[1];
        m_stLSVel.ve = m_x[3];
        m_stLSVel.drift = m_x[5];
        m_stLSVel.varN = m_stLSVel.varE = 400.0;
        m_stLSVel.post.m_sCount = 12;
        m_epochFlags.Remove(LS_VEL_RESET_FLAG);
    }
    m_cLsVelRr = 0;
    m_ucLsVelStrong = 0;
    int n = 0, strong = 0;
    int32_t zPostSum = 9900;
    AverageEarlySpdTrk();
    const uint32_t measLms = m_pMsmt->GetMeasLms();
    // Range rates half a second or more away from the solution time are not used. The signed
    // difference stays right when the millisecond counter wraps.
    if (int32_t(measLms - m_uCurLms) > -500 && int32_t(measLms - m_uCurLms) < 500) {
        for (int sv = 1; sv <= 70; sv++) {
            if (!m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv))) continue;
            const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
            if (!d.flags.IsMember(4) || !d.flags.IsMember(5)) continue;
            n++;
            const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
            if (m && m->m_fSs >= float(m_sStrongRrDbm)) strong++;
        }
    }
    bool lsOk = false, used = false;
    ZrPeLsVel v = m_stLSVel;
    if (n >= 2) {
        ZrPeSkfMeas rr[8];
        const int m = PackSkfMeas_RR(rr, 8, false, false, ZrUtlSet96());
        v.time = measLms;
        v.drift = m_x[5];
        ZrPeSkfMeas tmp[8];
        // The solve gets a copy, so rr is still as packed if Rr2VelDropWorst has to start over
        // from it.
        memcpy(tmp, rr, sizeof tmp);
        int io = 0;
        lsOk = m >= 2 && rr2Vel(tmp, m, false, 7, false, &v, &io) != 0;
        if (lsOk) n = io;
        // Entries are dropped only if the worst residual exceeds both two sigma and 1 m/s, the
        // factor 200 covering the 0.01 m/s unit.
        if (lsOk && MaxAbs(v.post) > fmax(200.0 * sqrt(v.varN + v.varE), 100.0))
            lsOk = Rr2VelDropWorst(rr, m, 1, &v, &n) != 0;
        if (!lsOk) {
            ZR_LOG(103, "<SKFNAV> tSFilter fail, in rr2Vel. numRr=%d\n", n);
        } else {
            bool test = m_bMultipath || strong < 4;
            // When braking, a new speed below the reported one is plausible, so the weak-signal
            // test is waived; in a tunnel the check still runs.
            if (test && m_ucDynClass != 0 && m_fAccel < -0.1 && hypot(v.vn, v.ve) < m_rt.speed) test = false;
            if (m_bTunnel || test) lsOk = CheckTSFilterVel(&v, n, &zPostSum);
            if (lsOk) {
                ZR_LOG(103, "<SKFNAV> m_stPersistents.m_stLSVel [%.4f %.4f %.4f],%.4f,%.4f,%.4f\n", v.vn,
                       v.ve, v.vd, v.drift, v.varN, v.varE);
                m_stLSVel = v;
                m_cLsVelRr = int8_t(n);
                m_ucLsVelStrong = uint8_t(strong);
                m_uLsVelLms = measLms;
                // Taken before this epoch's update and refreshed with each accepted solution, so
                // once solutions stop these fields keep the last speed from before the loss.
                m_rt.entranceSpeed = m_rt.speed;
                m_rt.entranceVar = m_rt.speedVar;
                m_rt.entranceLms = m_rt.hsLms;
                used = true;
            }
        }
    }
    const double R = MaxAbs(v.post);
    m_ucReportStrong = uint8_t(strong);
    // Up to a second without an accepted velocity, used stays false and only the variances grow.
    // After that the Kalman velocity steps in and is stamped with the current time, so the next
    // fallback is again over a second away.
    if (int32_t(m_uCurLms - m_stLSVel.time) > 1000) {
        m_stLSVel = ZrPeLsVel{};
        m_stLSVel.vn = m_x[1];
        m_stLSVel.ve = m_x[3];
        m_stLSVel.drift = m_x[5];
        m_stLSVel.varN = fabs(m_P.E(2, 2));
        m_stLSVel.varE = fabs(m_P.E(4, 4));
        m_stLSVel.time = m_uCurLms;
        ZR_LOG(103, "<SKFNAV> tSFilter velocity from CKF\n");
        used = true;
    }
    ZrPeSpdTrk sp;
    SpdTrkFromVel(&sp, m_stLSVel, m_bLatchedTrack);
    // Heading sigma floor.
    {
        const double dh = AngleDiff(sp.heading, Wrap(m_rt.heading));
        const int D = int(fabs(dh) / kD2R);
        const double sg = zrpe_heading_sigma_floor(dh, lsOk, n, R);
        if (sp.headingVar < sg * sg) {
            ZR_LOG(103,
                   "<SKFNAV> tSFilter delTr %d deg, %d Rr, scaled trk sigma up from %1.0f tp %1.0f deg.\n", D,
                   n, sqrt(sp.headingVar) / kD2R, sg / kD2R);
            sp.headingVar = sg * sg;
        }
    }
    // Zero-speed threshold.
    double z = 0.25;
    if (m_bExtOnly) {
        z = 0;
    } else if (m_ucDynClass != 0 && m_fAccel < 0.2f && sp.speedVar > 0.0625) {
        z = sqrt(sp.speedVar);
        ZR_LOG(103, "<SKFNAV> tSFilter zero speed threshold %3.1f km/h\n", z * 3.6);
    }
    double f = 1.0;
    if (lsOk) {
        // Spreads the worst residual, in m/s, over the surplus range rates. A residual of 120 with
        // six of them gives 1.2 / 4 = 0.3 m/s, which then replaces the 0.25 default, before any
        // scaling by the Doppler geometry.
        f = R * 0.01;
        if (n > 2) f /= (n - 2);
    }
    const bool recent = m_uPrevUpdateLms - m_rt.entranceLms < 120000u;
    if (!m_bTunnel && !(m_rt.entranceSpeed > 10.0 && recent)) {
        if (!m_bTightConvergeFlag) f *= double(m_fDopplerHdop);
    } else {
        f = 1.0;
    }
    if (!m_bExtOnly && z < f) {
        z = f;
        ZR_LOG(103, "<SKFNAV> tSFilter zero speed thresh floored at %3.1fkm/h\n", z * 3.6);
    }
    const double kfSpeed = hypot(m_x[1], m_x[3]);
    const bool tunnelExit = recent && m_bTunnel && m_sTunnelHold == 6 && !lsOk && m_ucDynClass != 0;
    const bool hold = InFlightMode() || tunnelExit;
    // Either speed being below the threshold is enough to report a stop, except in flight or on a
    // tunnel exit, where a low value must not zero the speed.
    if ((sp.speed < z || kfSpeed < z) && !hold) sp.speed = 0;
    if (tunnelExit) {
        if (!sp.speedValid) {
            sp.speed = m_rt.entranceSpeed;
            sp.speedValid = 1;
        } else {
            zrpe_blend_exit_speed(&sp.speed, &sp.speedVar, m_rt.entranceSpeed, m_rt.entranceVar);
        }
        ZR_LOG(103,
               "<SKFNAV> tSFilter tunnel exit speed averaged with entrance speed due to bRrPass failure - "
               "speed = "
               "%3.1fkm/h\n",
               sp.speed * 3.6);
    }
    if (m_bTunnel && sp.speed > 25.0 && !InFlightMode()) sp.speed = 25.0;
    if (!lsOk) {
        if (m_dr.calibrated && sp.headingVar < 0.00762129) {
            ZR_LOG(103, "<SKFNAV> scaled trk sigma up from %1.0f to %1.0fdeg\n", sqrt(sp.headingVar) / kD2R,
                   5.0);
            sp.headingVar = 0.00762129;
        }
        if (sp.speed > 8.0) {
            const double d = sp.speed - m_rt.speed;
            if (d > 0) {
                // A jump upwards without a fresh solution gets a sigma of half the jump, up to 10
                // m/s. Going from 12 to 20 m/s gives 4, a variance of 16, so the filter climbs
                // gradually.
                const double s = fmin(0.5 * d, 10.0);
                if (s * s > sp.speedVar) {
                    ZR_LOG(103, "<SKFNAV> tSFilter scaled spd sigma up from %3.1f to %3.1fppb\n",
                           sqrt(sp.speedVar) * 3.33564095198152, s * 3.33564095198152);
                    sp.speedVar = s * s;
                }
            }
        }
    }
    m_rt.headingValid = sp.headingValid;
    m_rt.speedValid = sp.speedValid;
    const double dt = double(int32_t(m_uPrevUpdateLms - m_rt.hsLms)) * 0.001;
    // After a long gap, a timeout or at first use, the old state is no basis for filtering, so the
    // new values are copied in and the aiding and smoothing below are skipped.
    if (fabs(dt) > 30.0 || (m_uLastStrongLms != 0 && m_uCurLms - m_uLastStrongLms > m_uTunnelTimeoutMs) ||
        (m_uFixCount < 10 && InFlightMode()) || m_rt.hsLms == 0) {
        m_rt.hsLms = m_uCurLms;
        m_rt.cosH = m_rt.sinH = 0;
        SetRtHeading(sp.heading);
        m_rt.speed = sp.speed;
        m_rt.vd = sp.vd;
        m_rt.rawSpeed = sp.rawSpeed;
        m_rt.headingVar = sp.headingVar;
        m_rt.speedVar = sp.speedVar;
        m_rt.smHeading = sp.heading;
        m_rt.hist[0] = sp.heading;
        for (int i = 1; i < 5; i++) m_rt.hist[i] = -500.0;
        m_rt.headingChange = 25.13274122871832;
        m_dIntervalSpeedVar = m_rt.speedVar;
        ZR_LOG(103, "<SKFNAV> kF.rt trk&spd rst.\n");
        return;
    }
    // The variances must grow to the present before the updates, since each gain is computed from
    // them.
    PropagateTrackSpeedVar(&m_rt, dt);
    m_dIntervalSpeedVar = m_rt.speedVar;
    m_rt.rawSpeed = sp.rawSpeed;
    // Kept because the update below moves the heading, while the turn-rate and no-turn branches
    // need the one before it.
    const double before = m_rt.heading;
    // With no correction at all, g stays at pi and fails the straightness limit, so missing data
    // is not reported as driving straight.
    double g = kPi, c = 0;
    if (sp.headingValid && used) g = c = UpdateTrack(sp.heading, sp.headingVar);
    // Only the first available heading aid is applied, in the order gyro, external heading, turn
    // rate, no-turn indication.
    if (m_dr.gyroCalibrated) {
        c += UpdateTrack(m_dr.headingDeg * kPi / 180.0, m_dr.headingErrVar);
    } else if (m_dr.headingUsable) {
        const double u = m_dr.headingUnc * kPi / 180.0;
        c += UpdateTrack(Wrap(m_dr.headingIn * kPi / 180.0), u * u);
    } else if (m_dr.turnRateNew) {
        // The turn rate over the interval, added to the heading it turned from.
        const double u = m_dr.turnRateUnc * dt * kPi / 180.0;
        c += UpdateTrack(Wrap(before + m_dr.turnRate * dt * kPi / 180.0), u * u);
    } else if (m_uFixCount - uint32_t(m_iReopenMark) > 3 && m_uSmallErrFixes > 90 && m_bLatchedTrack &&
               m_dr.turning == 1) {
        const double cc = UpdateTrack(before, 0.00275);
        ZR_LOG(103, "<SKFNAV> NoTurn indicated: Sigma (%9.4fdeg) Hdg (%5.1fdeg) HdgChange(%8.3f)\n",
               sqrt(m_rt.headingVar) / kD2R, m_rt.heading / kD2R, cc);
        c += cc;
    }
    if (c != 0) g = c;
    // Runs before the speed update, so its 4 m/s gate sees the speed of the previous step.
    UpdateHeadingHistory(sp, used, &m_rt, strong);
    if (sp.speedValid && used) UpdateSpeed(sp.speed, sp.speedVar, z, sp.vd, dt);
    if (m_dr.speedUsable) {
        UpdateSpeed(m_dr.speedIn, m_dr.speedUnc * m_dr.speedUnc, z, m_rt.vd, dt);
    } else if (!m_dr.calibrated && (m_dr.motionState == 1 || m_dr.motionState == 6)) {
        const bool one = m_dr.motionState == 1;
        const bool settled = m_uFixCount - uint32_t(m_iReopenMark) > 3 && (!one || m_uSmallErrFixes > 90);
        const double k = (one ? n < 4 : strong < 4) ? 9.0 : 1.0;
        int byGps = 0, applied = 0;
        if (sp.speedValid && used && sp.speed < 0.001) {
            // A zero speed is forced only when the measured one is compatible with it: below 2
            // m/s, or within three sigma, widened to nine when few range rates back the
            // measurement.
            byGps = 1;
        } else if (settled &&
                   (sp.speed * sp.speed < 9 * k * sp.speedVar || (sp.speedValid && sp.speed < 2.0))) {
            // The tiny variance makes the gain practically one, so speed and its variance both
            // drop to about zero.
            UpdateSpeed(0, 1e-12, z, 0, dt);
            applied = 1;
        }
        if (one)
            ZR_LOG(
                103,
                "<SKFNAV> NoMotion indicated: Sigma (%5.1fm/s) Spd (%5.1fm/s) Validity (%d) MotionState (%d) "
                "SpdZeroByGPS (%d) Settled (%d)\n",
                sqrt(sp.speedVar), sp.speed, int(sp.speedValid), applied, byGps, int(settled));
        else
            ZR_LOG(103,
                   "<SKFNAV> NoMotion indicated frozen: Sigma (%5.1fm/s) Spd (%5.1fm/s) Validity (%d) "
                   "MotionState "
                   "(%d) SpdZeroByGPS (%d) Settled (%d)\n",
                   sqrt(sp.speedVar), sp.speed, int(sp.speedValid), applied, byGps, int(settled));
    }
    UpdateStraightFlags(lsOk, g, n, strong);
    if (sp.speedValid && used) {
        // The residual sum is set only when the velocity check ran. Otherwise it is still 9900 and
        // the smoothing keeps half of the old value.
        const double b = (m_cLsVelRr >= 6 && zPostSum < 200 && m_rt.speed > 3.0) ? 1.0 : 0.5;
        // Averaging east and north parts instead of the angle avoids trouble where the heading
        // wraps at north.
        m_rt.smVe = (1 - b) * m_rt.smVe + b * m_rt.speed * sin(m_rt.heading);
        m_rt.smVn = (1 - b) * m_rt.smVn + b * m_rt.speed * cos(m_rt.heading);
    }
    m_rt.smHeading = Fold(m_rt.smHeading + 0.30000001192092896 * AngleDiff(m_rt.heading, m_rt.smHeading));
    DrAfterTrack(sp, used);
}
