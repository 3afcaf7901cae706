// Least-squares position: one linearised, unweighted step about the filter's position
// from the pseudoranges of one epoch, with a velocity from its range rates; the DOPs of a
// satellite set and speed and track from a velocity.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// The variances of 400 in each axis add up to 800 in SpdTrkFromVel, above its limit of 400, so a
// velocity left in this state gives no valid speed or track.
void ResetVel(ZrPeLsVel* v) {
    *v = ZrPeLsVel{};
    v->varN = v->varE = 400.0;
    v->prior.m_sCount = 12;
}

}  // namespace

void ZrPeKF::ResetLsSolution() {
    m_lsFix = ZrPeLsFix{};
    ResetVel(&m_lsFix.vel);
}

// Hands out a copy and leaves m_lsFix as it is. The track is kept in radians and leaves here in
// degrees, taken against a period of 360; the clock and the velocity are blanked in the copy, so a
// caller gets neither from it.
void ZrPeKF::GetLsFix(ZrPeLsFix* out) const {
    *out = m_lsFix;
    const double period = 360.0;
    const double deg = m_lsFix.track * ZRPE_RAD2DEG;
    out->track = float(zrpe_remainder(deg, period, 3));
    out->clock = 0;
    ResetVel(&out->vel);
}

// The speed and its variance are filled in even when speedValid stays 0, so callers must test the
// flags. The variance limit of 400 is on the sum of both axes, a sigma of 20 m/s.
void ZrPeKF::SpdTrkFromVel(ZrPeSpdTrk* out, const ZrPeLsVel& v, bool smallSpeed) {
    memset(out, 0, sizeof *out);
    out->headingVar = 1000000;
    out->speed = -1;
    out->speedVar = 1000000;
    const double s = sqrt(v.vn * v.vn + v.ve * v.ve);
    out->speed = out->rawSpeed = s;
    out->speedVar = v.varN + v.varE;
    out->vd = v.vd;
    if (out->speedVar >= 400) {
        ZR_LOG(103, "<SKFNAV> Spd sigma (%3.1fm/s) too high\n", sqrt(out->speedVar));
        return;
    }
    out->speedValid = 1;
    // Direction means little at a crawl, and the variance below divides by the fourth power of the
    // speed. Under the threshold the heading stays 0 with its variance of 1000000.
    if (s > (smallSpeed ? 0.0001 : 1.0)) {
        double h = atan2(v.ve, v.vn);
        if (h < 0) h += ZRPE_TWO_PI;
        out->heading = h;
        out->headingValid = 1;
        // First-order propagation through atan2, in radians squared. With vn = 10, ve = 0 and varE
        // = 1 it gives 100 / 10000 = 0.01, a sigma of 0.1 rad or about 5.7 degrees.
        out->headingVar = (v.ve * v.ve * v.varN + v.vn * v.vn * v.varE) / (s * s * s * s);
        ZR_LOG(103, "<SKFNAV> Spd (%3.1fm/s) Track(%6.2fdeg)\n", s, h * ZRPE_RAD2DEG);
    }
}

// Builds the normal matrix of the unit-weight satellite rows and reads the DOPs from the diagonal
// of its inverse. m_dop is only read here; keeping the result is up to the caller.
void ZrPeKF::cmptHDop(ZrPeDopRec* out, const ZrUtlSet96& svs, bool reuse, bool altRow, bool fixedAlt) {
    ZrPeDopRec r = m_dop;
    ZrPeSkfMeas meas[12];
    int k = 0;
    for (int sv = 1; sv <= 70 && k < 12; sv++)
        if (svs.IsMember(uint32_t(sv)) && PackSkfMeas_PR_SvId(&meas[k], sv, false)) k++;
    float altSigma = 0;
    if (fixedAlt)
        altSigma = 10;
    else if (altRow && k < 12)
        altSigma = m_bAltMeasValid ? (m_fAltMeasSigma > 10 ? m_fAltMeasSigma : 10) : 100;
    const bool dtCol = m_dDtsSigmaUs > 12000;
    if (reuse && altRow && fabsf(r.altSigma - altSigma) < 1.0f && r.dtsCol == uint8_t(dtCol)) {
        *out = r;
        return;
    }
    // The record goes out with DOPs of 99 before anything can fail, so each early return below
    // leaves the caller with 99 and not with values of another set.
    r.time = m_pMsmt->GetMeasLms();
    r.svs = svs;
    r.hdop = r.vdop = r.hdop09 = 99;
    r.altSigma = altSigma;
    r.dtsCol = uint8_t(dtCol);
    *out = r;
    if (k <= 2) return;
    // The partials at the filter's point: north, east, up, clock, time offset.
    const double zero[8] = {};
    ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
    ZrPeMatrix12 H;
    ZrPeVector12 R, Z, P;
    // Only H is taken from this call. A negative millisecond count is raised to 0 here, whereas
    // SelectLsSvs drops a satellite whose count is -1.
    for (int i = 0; i < k; i++) meas[i].lPrIntMs = meas[i].lPrIntMs < 0 ? 0 : meas[i].lPrIntMs;
    if (computeZRH(zero, meas, k, 0, f, H, R, Z, P, nullptr, nullptr) != 0) return;
    const int cols = dtCol ? 5 : 4;
    // A 3-satellite set with its altitude row still needs one row per unknown: the
    // altitude row goes after the satellites.
    const bool withAlt = altRow && k < 12;
    const int rows = k + (withAlt ? 1 : 0);
    ZrPeMatrix12 G;
    G.InitZero(cols, cols);
    double a[12][5] = {};
    for (int i = 0; i < k; i++) {
        a[i][0] = H.E(i + 1, 1);
        a[i][1] = H.E(i + 1, 3);
        // Turning down into up flips the sign of one column, which changes off-diagonal terms only
        // and leaves the DOPs the same.
        a[i][2] = -H.E(i + 1, 7);
        a[i][3] = H.E(i + 1, 5);
        a[i][4] = H.E(i + 1, 8);
    }
    // altSigma is at least 10 whenever withAlt holds, so the division is defined. A sigma of 10
    // gives the row weight 1, a sigma of 100 gives 0.1.
    if (withAlt) a[k][2] = 10.0 / altSigma;
    for (int i = 0; i < rows; i++)
        for (int p = 0; p < cols; p++)
            for (int q = p; q < cols; q++) G.E(p + 1, q + 1) += a[i][p] * a[i][q];
    double d[3];
    // Solving against the unit vector j yields column j of the inverse, of which only element j is
    // needed. Each pass solves on a fresh copy, which keeps G intact for the next.
    for (int j = 0; j < 3; j++) {
        double e[5] = {}, x[5];
        e[j] = 1;
        ZrPeMatrix12 g;
        g.Copy(G);
        if (!ZrPeMatrix12::CholeskySolve(g, e, x)) {
            ZR_LOG(103, "<SKFNAV> cmptHDop cholsl fails, %d sats\n", k);
            return;
        }
        d[j] = x[j];
        if (d[j] < 0) {
            ZR_LOG(103, "<SKFNAV> ComputeDops produced negative dop^2, set to zero\n");
            d[j] = 0;
        }
    }
    const double h = sqrt(d[0] + d[1]);
    r.hdop = h > 99 ? 99.0f : float(h);
    if (h <= 99) r.hdop09 = float(0.9 * h);
    const double v = sqrt(d[2]);
    r.vdop = v > 99 ? 99.0f : float(v);
    *out = r;
}

// Mode 1 admits only satellites the filter has just used with a residual under 1000; the negated
// comparison also drops a NaN. n advances only on acceptance, so a rejected candidate's slot is
// overwritten by the next one.
int ZrPeKF::SelectLsSvs(int mode, const ZrUtlSet96& cand, ZrPeSkfMeas* meas, ZrUtlSet96* chosen) {
    int n = 0;
    ZR_LOG(103, "<LSQNAV> Use SvIds [ ");
    for (int sv = 1; sv <= 70 && n < 12; sv++) {
        if (!cand.IsMember(uint32_t(sv))) continue;
        if (mode == 1) {
            int first = -1;
            for (int i = 0; i < m_cNbSKFMeas && i < 24 && first < 0; i++)
                if (m_aSkfMeas[i].svId == sv) first = i;
            if (first < 0 || !(fabs(m_adPostRes[first]) < 1000.0)) continue;
        }
        if (!PackSkfMeas_PR_SvId(&meas[n], sv, false) || meas[n].lPrIntMs == -1) continue;
        // A pseudorange from the chip without a usable sigma cannot be weighed later.
        if (!(meas[n].sigma > 0) || !isfinite(meas[n].sigma) || !isfinite(meas[n].value)) continue;
        chosen->Insert(uint32_t(sv));
        ZR_LOG(103, "%d ", sv);
        n++;
    }
    ZR_LOG(103, "]\n");
    return n;
}

// Sorting by Doppler error first means the limit keeps the smallest errors. A candidate that fails
// to pack does not count against the limit.
int ZrPeKF::SelectLsRangeRates(ZrPeSkfMeas* meas, const ZrUtlSet96& chosen, int limit) {
    struct Pair {
        double key;
        int sv;
    } p[70];
    int n = 0;
    for (int sv = 1; sv <= 70; sv++) {
        if (!chosen.IsMember(uint32_t(sv))) continue;
        const ZrPeSvDoppler& d = m_pMsmt->GetSvDoppler(sv);
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (d.flags.IsNotMember(RR_PRESENT) || !m) continue;
        p[n].key = m->m_dDopplerErr * 1e9;
        p[n].sv = sv;
        n++;
    }
    zrpe_sort_by_key_asc(p, n);
    int k = 0;
    for (int i = 0; i < n && k < limit; i++) {
        if (!PackSkfMeas_RR_SvId(&meas[k], p[i].sv)) continue;
        if (!(meas[k].sigma > 0) || !isfinite(meas[k].sigma) || !isfinite(meas[k].value)) continue;
        k++;
    }
    return k;
}

// Returns 1 once a position is solved, even if it is marked invalid or no velocity follows, and 0
// otherwise. The reset comes first so that a failed call leaves no earlier fix behind.
int ZrPeKF::LsPos(const ZrUtlSet96& cand, int mode) {
    ResetLsSolution();
    m_lsFix.vel.time = m_uEpochMeasLms;
    ZrUtlSet96 chosen;
    ZrPeSkfMeas meas[24];
    for (ZrPeSkfMeas& m : meas) m.Clear();

    const int n = SelectLsSvs(mode, cand, meas, &chosen);
    const bool dtSolved = mode == 0 && m_dDtsSigmaUs >= 12000;
    const int minN = mode == 1 ? 3 : dtSolved ? 5 : 4;
    if (n < minN) return 0;
    if (n > 12) {
        ZR_LOG(99, "Warning: LsPos cannot operate with more than %d measurements\n", 12);
        return 0;
    }
    ZrPeDopRec dop;
    cmptHDop(&dop, chosen, false, mode == 1 && n <= 3 && !InFlightMode(), false);

    // The zero state puts the linearisation at the filter's own point, so the solution x is a
    // correction to m_refLla and m_dBc.
    const double zero[8] = {};
    ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMSKF};
    ZrPeMatrix12 H;
    ZrPeVector12 R, Z, P;
    if (computeZRH(zero, meas, n, 0, f, H, R, Z, P, nullptr, nullptr) != 0) {
        ZR_LOG(103, "<SKFNAV> ComputeZRHFailure at LsPos.\n");
        return 0;
    }
    const int q = dtSolved ? 5 : 4;
    // Columns of H in the order north, east, down, clock, time offset; the last is used only when
    // dtSolved.
    static const int kCols[5] = {1, 3, 7, 5, 8};
    ZrPeMatrix12 N;
    N.InitZero(q, q);
    double c[5] = {}, x[5] = {};
    for (int k = 1; k <= n; k++) {
        const double b = Z.m_adElem[k - 1] - P.m_adElem[k - 1];
        for (int i = 0; i < q; i++) {
            const double ai = H.E(k, kCols[i]);
            c[i] += ai * b;
            for (int j = i; j < q; j++) N.E(i + 1, j + 1) += ai * H.E(k, kCols[j]);
        }
    }
    // Three pseudoranges cannot give four unknowns: the height is held where the filter
    // has it, as the DOPs of such a set assume.
    if (n < 4) N.E(3, 3) += 1.0;
    if (!ZrPeMatrix12::CholeskySolve(N, c, x)) {
        ZR_LOG(103, "<SKFNAV> Failure to solve Px = b in LsPos.\n");
        return 0;
    }
    const ZrPeNed d = {x[0], x[1], x[2]};
    ZrPeLla pos;
    zrpe_lla_add_ned(&pos, &m_refLla, &d);
    m_lsFix.lat = pos.lat;
    m_lsFix.lon = pos.lon;
    m_lsFix.alt = float(pos.alt);
    m_lsFix.clock = m_dBc + x[3];
    m_lsFix.hdop = dop.hdop;
    m_lsFix.hErr = 10.0f * dop.hdop;
    m_lsFix.vdop = dop.vdop;
    m_lsFix.vErr = 10.0f * dop.vdop;
    m_lsFix.nSats = int16_t(n);
    m_lsFix.valid = m_lsFix.altValid = 1;
    // The limit corresponds to an HDOP of 40. A set whose DOPs could not be computed has 99, hence
    // an error of 990, and is marked invalid.
    if (m_lsFix.hErr > 400.0f) m_lsFix.valid = m_lsFix.altValid = 0;
    const char* v = m_lsFix.valid ? "valid" : "invalid";
    if (dtSolved)
        ZR_LOG(103, "<LSQNAV> lla = %.6f, %.6f, %.1f, dts %.6f err %.1f numSats %d %s [", pos.lat, pos.lon,
               pos.alt, x[4], double(m_lsFix.hErr), n, v);
    else
        ZR_LOG(103, "<LSQNAV> lla = %.6f, %.6f, %.1f  err %.1f numSats %d %s [", pos.lat, pos.lon, pos.alt,
               double(m_lsFix.hErr), n, v);
    for (int i = 0; i < m_cNbSKFMeas && i < 24; i++) ZR_LOG(103, " %f,", m_adPostRes[i]);
    ZR_LOG(103, "]\n");
    if (mode == 0) return 1;

    ZrPeSkfMeas rr[12];
    const int nr = SelectLsRangeRates(rr, chosen, 8);
    if (nr <= 2) return 1;
    ZrPeLsVel& vel = m_lsFix.vel;
    // The copy from the filter overwrites the whole record, so the time, drift, variances and
    // prior must be set after it.
    vel = m_stVel;
    vel.time = m_pMsmt->GetMeasLms();
    vel.drift = 0;
    vel.varN = vel.varE = 400.0;
    memset(vel.prior.m_adElem, 0, sizeof vel.prior.m_adElem);
    vel.prior.m_sCount = 12;
    m_lsFix.trackValid = m_lsFix.speedValid = m_lsFix.vvValid = 0;
    int cnt = nr;
    if (!rr2Vel(rr, nr, false, 12, true, &vel, &cnt)) return 1;

    ZrPeSpdTrk sp;
    SpdTrkFromVel(&sp, vel, false);
    if (sp.headingValid) {
        m_lsFix.trackValid = 1;
        m_lsFix.track = float(sp.heading);
        m_lsFix.trackSigma = sp.headingVar <= 1e-4 ? 0.5f : float(sqrt(sp.headingVar) * ZRPE_RAD2DEG);
    }
    if (sp.speedValid) {
        m_lsFix.speedValid = 1;
        m_lsFix.speed = float(sp.speed);
        m_lsFix.speedSigma = sp.speedVar <= 0.1 ? 0.1f : float(sqrt(sp.speedVar));
        m_lsFix.vv = float(-vel.vd);
        m_lsFix.vvSigma = 1.8f * m_lsFix.speedSigma;
        m_lsFix.vvValid = 1;
        // A climb rate beyond 3 sigma is refused if it reverses sign within 2 s or exceeds the
        // horizontal speed. With a speed sigma of 0.5 the vertical sigma is 0.9 and the threshold
        // 2.7 m/s.
        const double a = fabs(m_lsFix.vv);
        const bool big = a > 3.0 * m_lsFix.vvSigma;
        const bool recent = uint32_t(vel.time - m_uLastVvLms) < 2000u;
        const bool flipped = (m_lsFix.vv > 0 && m_dLastVv < 0) || (m_lsFix.vv < 0 && m_dLastVv > 0);
        const double fresh = m_lsFix.vv;
        if (big && ((recent && flipped) || a > fabs(m_lsFix.speed)))
            m_lsFix.vvValid = 0;
        else if (recent)
            m_lsFix.vv = float(0.5 * (m_dLastVv + fresh));
        // The unaveraged value is stored, so smoothing never reaches back more than one fix: after
        // 1.0, a fresh 2.0 is reported as 1.5 but kept as 2.0. A refused value leaves the stored
        // one alone.
        if (m_lsFix.vvValid) {
            m_dLastVv = fresh;
            m_uLastVvLms = vel.time;
        }
    }
    return 1;
}
