// Doppler navigation: a position from range rates and whatever full pseudoranges there
// are, without prior knowledge, and the velocity and drift from range rates at the
// filter's position.
#include <math.h>
#include <string.h>

#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

namespace {

// DNav uses this as the largest altitude magnitude a solution may reach. The test runs after a
// step has been applied, so the start altitude of -6378037 m does not trip it.
const double kEarthR = 6367426.734;
// One part per billion of the speed of light in m/s. Oscillator offsets are fractions, so they are
// multiplied by 1e9 first: 5e-7 is 500 ppb, or about 149.9 m/s.
const double kPpbToMs = 0.299792458;

// The measurement workspace of one solve: H, R, z and the prediction.
struct Work {
    // H is addressed from 1 through E(), the vectors from 0 through m_adElem, so row i of H
    // belongs to element i - 1. R, z and zh keep equal counts, and Rows() reads only that of R.
    ZrPeMatrix12 H;
    ZrPeVector12 R, z, zh;
    int cols;

    int Rows() const { return R.m_sCount; }
    int Append(double zv, double zhv, double r) {
        const int i = R.m_sCount;
        ZR_ASSERT(i <= 11);
        R.m_adElem[i] = r;
        z.m_adElem[i] = zv;
        zh.m_adElem[i] = zhv;
        R.m_sCount = z.m_sCount = zh.m_sCount = int16_t(i + 1);
        H.SetSize(i + 1, cols);
        // The new row starts at zero, so the caller sets only the column it constrains. Such a row
        // says that state element c should move by zv - zhv, with variance r.
        for (int c = 1; c <= cols; c++) H.E(i + 1, c) = 0;
        return i + 1;  // the new row, 1-based
    }
    // Keeps the rows for which keep[i] holds, in their order.
    void Compact(const bool* keep) {
        // Compacting in place works because o never passes i: a row is read before anything can
        // overwrite it.
        int o = 0;
        const int n = Rows();
        for (int i = 0; i < n; i++) {
            if (!keep[i]) continue;
            R.m_adElem[o] = R.m_adElem[i];
            z.m_adElem[o] = z.m_adElem[i];
            zh.m_adElem[o] = zh.m_adElem[i];
            for (int c = 1; c <= cols; c++) H.E(o + 1, c) = H.E(i + 1, c);
            o++;
        }
        for (int i = o; i < 12; i++) R.m_adElem[i] = z.m_adElem[i] = zh.m_adElem[i] = 0;
        R.m_sCount = z.m_sCount = zh.m_sCount = int16_t(o);
        // The matrix keeps at least one row even when nothing is kept. Rows() then still gives 0,
        // so loops over the rows do not touch it.
        H.SetSize(o < 1 ? 1 : o, cols);
    }
};

// W = diag(1 / R): P = H'WH, b = H'W(z - zh), P x = b. A variance that is not a positive
// finite number cannot weigh its row: the solve fails rather than divide by it.
int WeightedSolve(const Work& w, int q, double* x, ZrPeMatrix12* normal) {
    normal->InitZero(q, q);
    double b[12] = {};
    for (int i = 1; i <= w.Rows(); i++) {
        const double r = w.R.m_adElem[i - 1];
        // Written as !(r > 0) so that a NaN fails too; r <= 0 would let it through.
        if (!(r > 0) || !isfinite(r)) return 0;
        const double wt = 1.0 / r, res = w.z.m_adElem[i - 1] - w.zh.m_adElem[i - 1];
        if (!isfinite(res)) return 0;
        for (int p = 1; p <= q; p++) {
            const double hp = w.H.E(i, p) * wt;
            b[p - 1] += hp * res;
            // Only the upper triangle is accumulated, and the lower one stays at the zeros set
            // above. Read the result with row <= column.
            for (int c = p; c <= q; c++) normal->E(p, c) += hp * w.H.E(i, c);
        }
    }
    // The solve runs on a copy so that *normal stays intact: rr2Vel and DNavSolveSigma later solve
    // against it again to get elements of its inverse.
    ZrPeMatrix12 a;
    a.Copy(*normal);
    if (!ZrPeMatrix12::CholeskySolve(a, b, x)) return 0;
    for (int i = 0; i < q; i++)
        if (!isfinite(x[i])) return 0;
    return 1;
}

}  // namespace

// Makes one weighted least-squares step from the velocity and drift passed in vel. A return of 0
// does not mean vel is unchanged: its residual vectors are reset at once, and if only the
// a-posteriori evaluation fails, the new velocity, variances and time are already stored.
int ZrPeKF::rr2Vel(ZrPeSkfMeas* meas, int count, bool resetDrift, int8_t keep, bool noDrift, ZrPeLsVel* vel,
                   int* io) {
    ZR_ASSERT(meas != nullptr);
    memset(vel->prior.m_adElem, 0, sizeof vel->prior.m_adElem);
    vel->prior.m_sCount = keep;
    memset(vel->post.m_adElem, 0, sizeof vel->post.m_adElem);
    vel->post.m_sCount = int16_t(count);
    *io = count;
    if (count < 2) {
        ZR_LOG(99, "<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n");
        return 0;
    }
    // This changes the filter's own state, not just the solve, and it stays changed if the solve
    // fails further down. The same condition adds the vertical velocity row below.
    if (count < 5 || resetDrift) m_x[6] = 0;
    const double st[4] = {vel->vn, vel->ve, vel->vd, noDrift ? 0.0 : vel->drift};
    const ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMTS};
    Work w;
    w.cols = 4;
    if (computeZRH(st, meas, count, 0, f, w.H, w.R, w.z, w.zh, nullptr, nullptr) != 0) {
        ZR_LOG(103, "<SKFNAV> ComputeZRHFailure @ rr2vel.\n");
        return 0;
    }
    const int nz = w.zh.m_sCount < count ? w.zh.m_sCount : count;
    double res[12] = {};
    for (int i = 0; i < nz; i++) res[i] = w.z.m_adElem[i] - w.zh.m_adElem[i];
    int rows = nz;
    int order[12];
    for (int i = 0; i < 12; i++) order[i] = i;
    if (keep > 0 && keep < count) {
        // Smallest a-priori residuals first; a bubble sort keeps equal keys in order.
        uint32_t key[12];
        for (int i = 0; i < nz; i++) {
            // Residuals are compared in steps of 0.0001: 0.12341 and 0.12348 both give 1234 and
            // keep their list order. The limit avoids an undefined conversion of a huge value, and
            // a NaN also gets the largest key and so sorts last.
            const double k = fabs(res[i]) * 10000.0;
            key[i] = k < 4294967295.0 ? uint32_t(k) : 0xFFFFFFFFu;
        }
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int i = 0; i + 1 < nz; i++)
                if (key[order[i + 1]] < key[order[i]]) {
                    const int t = order[i];
                    order[i] = order[i + 1];
                    order[i + 1] = t;
                    swapped = true;
                }
        }
        // The chosen rows are gathered in a second workspace because the order is arbitrary:
        // writing into w could destroy a row that is still to be picked.
        Work s = w;
        double r2[12] = {};
        for (int i = 0; i < keep; i++) {
            const int j = order[i];
            s.R.m_adElem[i] = w.R.m_adElem[j];
            s.z.m_adElem[i] = w.z.m_adElem[j];
            s.zh.m_adElem[i] = w.zh.m_adElem[j];
            r2[i] = res[j];
            for (int c = 1; c <= 4; c++) s.H.E(i + 1, c) = w.H.E(j + 1, c);
        }
        s.R.m_sCount = s.z.m_sCount = s.zh.m_sCount = keep;
        s.H.SetSize(keep, 4);
        w = s;
        memcpy(res, r2, sizeof res);
        rows = keep;
    }
    if (!noDrift) {
        // A zero residual with variance 0.0225 (sigma 0.15) holds the vertical velocity near its
        // incoming value. With two range rates, this row and the drift row below bring the count
        // to four, just enough for four unknowns.
        if (count < 5 || resetDrift) {
            const int r = w.Append(0, 0, 0.0225);
            w.H.E(r, 3) = 1.0;
        }
        if (w.Rows() < 12) {
            // Holds the drift near its incoming value, as loosely as the filter's own drift
            // variance allows. A variance of zero here makes WeightedSolve fail.
            const int r = w.Append(0, 0, m_P.E(6, 6));
            w.H.E(r, 4) = 1.0;
        }
    }
    double x[12] = {};
    ZrPeMatrix12 normal;
    if (!WeightedSolve(w, 4, x, &normal)) return 0;
    vel->vn += x[0];
    vel->ve += x[1];
    vel->vd += x[2];
    if (!noDrift) vel->drift += x[3];
    // After a selection these residuals are in sorted order and number keep, while the
    // a-posteriori ones cover the whole list in its own order. The two cannot be paired by index
    // then.
    for (int i = 0; i < rows; i++) vel->prior.m_adElem[i] = res[i];
    vel->prior.m_sCount = int16_t(rows);
    vel->time = uint32_t(meas[0].time);
    // Solving against unit vector j gives column j of the inverse normal matrix, whose element j
    // is the variance of that velocity component. If the solve fails, 400 stands in, a sigma of 20
    // m/s.
    for (int j = 0; j < 2; j++) {
        double e[4] = {}, y[4];
        e[j] = 1;
        ZrPeMatrix12 a;
        a.Copy(normal);
        const double v = ZrPeMatrix12::CholeskySolve(a, e, y) ? y[j] : 400.0;
        (j == 0 ? vel->varN : vel->varE) = v;
    }
    const double st2[4] = {vel->vn, vel->ve, vel->vd, noDrift ? 0.0 : vel->drift};
    Work p;
    p.cols = 4;
    if (computeZRH(st2, meas, count, 0, f, p.H, p.R, p.z, p.zh, nullptr, nullptr) != 0) {
        ZR_LOG(103, "<SKFNAV> ComputeZRHFailure a-posteriori @ rr2vel.\n");
        return 0;
    }
    for (int i = 0; i < vel->post.m_sCount && i < 12; i++)
        vel->post.m_adElem[i] = (p.z.m_adElem[i] - p.zh.m_adElem[i]) * 100.0;
    return 1;
}

// Puts the solver back to its start near the Earth's centre. posManagerDN also calls this after a
// failure: the new start time and the large uncertainty then make it return 0 without another
// solve for the next 2000 ms.
void ZrPeKF::InitDNav() {
    m_dn = ZrPeDNavState{};
    m_dn.refEcef = {100.0, 0, 0};
    // Matches the ECEF start: 100 m along the x axis is 100 - 6378137 = -6378037 m from the
    // ellipsoid at the equator.
    m_dn.refLla = {0, 0, -6378037.0};
    m_dn.uncertainty = 6000000;
    m_dn.x.m_sCount = 7;
    double off = 0, unc = 0;
    if (m_pAsst) m_pAsst->m_osc.GetOscOff(&off, &unc);
    m_dn.x.m_adElem[6] = off * 1e9 * kPpbToMs;
    m_dn.driftVar = (unc * 1e9 * kPpbToMs) * (unc * 1e9 * kPpbToMs);
    m_dn.startTime = m_pMsmt->GetMeasLms();
    m_dDnSolveSigma = 0;
}

// Records when and from how many measurements the solution came, which posManagerDN compares
// before reusing it, and sets the uncertainty the seed will carry. DNav calls it after each
// converged stage, so the last stage's values remain.
void ZrPeKF::SetDNavUncertainty(const ZrPeSkfMeas* meas, int n, double step2) {
    int fpr = 0, rr = 0;
    const ZrPeSkfMeas* alt = nullptr;
    for (int i = 0; i < n; i++) {
        if (meas[i].kind == SKF_MEAS_PR) fpr++;
        if (meas[i].kind == SKF_MEAS_RANGE_RATE) rr++;
        if (meas[i].kind == SKF_MEAS_ALTITUDE) alt = &meas[i];
    }
    m_dn.solTime = m_pMsmt->GetMeasLms();
    m_dn.lastFpr = uint8_t(fpr);
    m_dn.lastRr = uint8_t(rr);
    uint32_t u;
    if (fpr >= 4)
        u = 100;
    else if (fpr == 3)
        u = alt ? uint32_t(alt->sigma) : 3000;
    else
        u = n < 8 ? 100000 : 10000;
    // The last step's length is a lower bound: four pseudoranges with a final step of 2500 m give
    // 2500, not 100.
    const double s = sqrt(step2);
    if (s > u) u = uint32_t(s);
    // The altitude's sigma bounds only the height: three pseudoranges beside it can leave the
    // horizontal a hundred times weaker than their ranges, so with three the solve's own
    // error estimate is the least the seed can claim.
    if (fpr == 3 && m_dDnSolveSigma > u)
        u = m_dDnSolveSigma < 4294967295.0 ? uint32_t(m_dDnSolveSigma) : 0xFFFFFFFFu;
    m_dn.uncertainty = u;
}

void ZrPeKF::AddDNavAltMeas(ZrPeSkfMeas* meas, int* count, bool terrain) {
    // An altitude entry already in the list is overwritten, so the second call in posManagerDN
    // replaces the first one's value and the list grows by one entry at most.
    int i = 0;
    while (i < *count && meas[i].kind != SKF_MEAS_ALTITUDE) i++;
    if (i == *count) (*count)++;
    ZrPeSkfMeas& a = meas[i];
    a.Clear();
    a.value = 0.0;
    a.sigma = 2000.0;
    a.kind = SKF_MEAS_ALTITUDE;
    a.time = int32_t(m_pMsmt->GetMeasLms());
    a.used = 1;
    ZrPeAltAsst t;
    // The lookup needs a usable horizontal position, so it is asked for only after an earlier
    // stage has converged. Without an answer, the 0 m with sigma 2000 m set above stays.
    if (terrain && GetTerrainAltitude(&t, m_dn.refLla.lat, m_dn.refLla.lon, 160000)) {
        a.value = t.alt;
        a.sigma = t.sigma;
    }
}

void ZrPeKF::SaveDNavSeed() {
    m_seedLla = m_dn.refLla;
    // The ECEF seed is computed from the geodetic position because DNav limits the altitude only
    // there; m_dn.refEcef still holds the unlimited one.
    zrpe_lla_to_ecef(&m_seed, &m_seedLla);
    m_fSeedUnc = float(m_dn.uncertainty);
    // The solution's own time, not the current one: a reused solution can be up to 60 s old.
    m_uSeedTime = m_dn.solTime;
    m_uSeedSource = 4;
    m_bSeedValid = 1;
}

// Turns times of week into whole-millisecond pseudoranges without knowing the receiver's time. The
// first usable satellite is given a typical travel time, which fixes the receive time for the
// rest; an error in that guess is common to them all and acts as clock bias. The entries with the
// smallest sigma are packed, up to capacity.
int ZrPeKF::PackSkfMeas_FPR(ZrPeSkfMeas* list, int capacity) {
    ZR_ASSERT(list != nullptr);
    bool gln = false;
    for (int sv = 52; sv <= 65; sv++) gln = gln || m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv));
    const ZrPeTimeState& ts = m_pAsst->m_pTime->m_state;
    const uint32_t lms = m_pMsmt->GetMeasLms();
    struct Rem {
        int sv;
        double key;  // the pseudorange sigma, m
    } rem[70];
    int n = 0;
    bool haveOffset = false;
    int64_t offset = 0;
    for (int sv = 1; sv <= 70; sv++) {
        if (!m_pMsmt->m_otMeasSvs.IsMember(uint32_t(sv)) || (sv >= 33 && sv <= 51)) continue;
        const ZrMeSigMeas* m = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (!m) continue;
        const ZrUtlSet96& f = m->m_otFlags;
        if (!f.IsMember(1) || !f.IsMember(4) || !f.IsMember(5) || !(f.IsMember(3) || f.IsMember(2))) continue;
        const double tow = m->m_dRstBiasSec;
        if (!isfinite(tow) || fabs(tow) > 1e7) continue;  // not a time of week
        const bool isGln = sv >= 52 && sv <= 65;
        double wrapped, guess;
        if (isGln) {
            wrapped = fmod(tow * 1000.0 - 10800000.0, 86400000.0);
            // fmod keeps the sign of its first argument, so a time just before the wrap comes out
            // negative and is moved up by one period.
            if (wrapped < 0) wrapped += 86400000.0;
            guess = 73;
        } else {
            // GLONASS times are brought to UTC by taking off three hours, so GPS times can join
            // them only with a known UTC offset. Without GLONASS a missing offset shifts all the
            // times alike and drops out.
            if (gln && !ts.utcOffsetValid) continue;
            wrapped = fmod(tow * 1000.0 - (ts.utcOffsetValid ? ts.utcOffsetMs : 0), 604800000.0);
            if (wrapped < 0) wrapped += 604800000.0;
            guess = sv >= 66 ? 129 : 77;
        }
        if (!haveOffset) {
            // With a first time of 1000000.4 ms and a guess of 77, the receive time becomes
            // 1000077. That satellite gets 76 ms, and one with time 999995.9 gets 81 ms. lms
            // cancels out of the difference.
            offset = int64_t(guess + wrapped) - int64_t(lms);
            haveOffset = true;
        }
        int64_t ipr = int64_t(double(int64_t(lms) + offset) - wrapped);
        if (ipr > 43200000 || ipr < -43200000) {
            // Example at a GLONASS day change: a receive time of 78 ms and a transmit time of
            // 86399995 ms differ by -86399917, and adding a day gives 83 ms.
            ipr += ipr > 0 ? -86400000 : 86400000;
            ZR_LOG(103, "<SKFNAV> Week rollover adjustment for SvId %02d in PackSkfMeas_FPR\n", sv);
        }
        ZR_LOG(159, "<SKFNAV> PackSkfMeas_FPR: SvId:%02d  lPrIntMs=%d  UTCSysTimeMs:%.6f\n", sv, int(ipr),
               wrapped);
        // Values outside 52 to 102 are only logged; the refusal below starts outside 0 to 199.
        if (ipr < 52 || ipr > 102)
            ZR_LOG(
                103,
                "<SKFNAV> WARNING in PackSkfMeas_FPR, lPrIntMs=%d, SvId%02d, ss%1.0f lmsOffset %ld.  This is "
                "outside the expected range.\n",
                int(ipr), sv, double(m->m_fSs), long(offset));
        if (ipr < 0 || ipr >= 200) {
            m_uRefusedMeas++;  // no signal travels that long: not a pseudorange
            continue;
        }
        m_pMsmt->GetSvDoppler(sv).wholeMs = int32_t(ipr);
        rem[n].sv = sv;
        rem[n].key = m->m_dRstUncSec * 299792458.0;
        n++;
    }
    zrpe_sort_by_key_asc(rem, n);
    int packed = 0;
    // A satellite that cannot be packed leaves packed as it is, so the next candidate takes its
    // slot.
    for (int i = 0; i < n && packed < capacity; i++)
        if (PackSkfMeas_PR_SvId(&list[packed], rem[i].sv, false)) packed++;
    return packed;
}

// Takes up to five pseudoranges and, if there are fewer, fills up with range rates.
int ZrPeKF::PackDNavMeas(ZrPeSkfMeas* meas, int capacity, int* nFpr, int* nRr) {
    const int cap = capacity < 5 ? capacity : 5;
    const int fpr = PackSkfMeas_FPR(meas, cap);
    int rr = 0;
    if (fpr < 5) {
        const int f1 = fpr > 1 ? fpr : 1;
        // These limits leave room for the altitude entry that posManagerDN adds below four
        // pseudoranges, as DNav accepts at most 8. Three pseudoranges allow 7 - 3 = 4 range rates,
        // so 7 entries and 8 with the altitude; four allow 4 range rates, which is already 8.
        int limit = fpr == 4 ? 8 - f1 : fpr == 2 ? 6 - f1 : 7 - f1;
        if (limit > capacity - fpr) limit = capacity - fpr;
        rr = PackSkfMeas_RR(meas + fpr, limit, false, false, ZrUtlSet96());
    }
    *nFpr = fpr;
    *nRr = rr;
    return fpr + rr;
}

double ZrPeKF::DNavModelDelay(int sv, uint32_t t, const ZrPeLla& user, double az, double el) {
    double d = zrpe_tropo_delay(el, float(user.alt));
    const ZrPeIonoModel* model = m_pAsst->m_iono.valid ? &m_pAsst->m_iono : &m_defIono;
    ZrPeGpsTime g;
    // Without an ionosphere model or a GPS time, the result is the tropospheric delay alone.
    if (!model->valid || m_pAsst->m_pTime->LmsToGps(t, &g) == ZrPeTimeManager::kNoTime) return d;
    ZrPeKlobCoef k;
    for (int i = 0; i < 4; i++) {
        k.alpha[i] = float(model->alpha[i]);
        k.beta[i] = float(model->beta[i]);
    }
    double iono = zrpe_klobuchar_delay(&g, &user, az, el, &k);
    iono *= ZrPeGlnIonoScale(sv);
    return d + iono;
}

// The 3-D position error (one sigma) of a converged solve. The solve weighs a pseudorange by
// its own sigma alone and corrects no delay (it starts from the Earth's centre), so each
// pseudorange's error is its sigma and the delay the models give it at the solution;
// the gain the solve applies to each row (P^-1 H'W) carries them into the position.
double ZrPeKF::DNavSolveSigma(const ZrPeSkfMeas* meas, const ZrPeMatrix12& H, const ZrPeVector12& R,
                              const int* rowMeas, const ZrPeMatrix12& normal) {
    // The inverse is built column by column from unit vectors. If a solve fails, the function
    // returns 0, which SetDNavUncertainty treats as no estimate, since it only ever raises the
    // value.
    double inv[7][7];
    for (int j = 0; j < 7; j++) {
        double e[7] = {}, y[7] = {};
        e[j] = 1;
        ZrPeMatrix12 a;
        a.Copy(normal);
        if (!ZrPeMatrix12::CholeskySolve(a, e, y)) return 0;
        for (int i = 0; i < 7; i++) inv[i][j] = y[i];
    }
    ZrPeZrhPoint pt;
    BuildZrhPoint(m_dn.x.m_adElem, CALLING_FROMDN, &pt);
    const uint32_t t = m_pMsmt->GetMeasLms() - uint32_t(zrutl_round(1000.0 * pt.timeOffset));
    double var = 0;
    for (int i = 0; i < R.m_sCount; i++) {
        const double r = R.m_adElem[i];
        // Starts as the variance the solve assumed. A sigma of 10 m and a modelled delay of 5 m
        // give 100 + 25 = 125. If no satellite state or direction is available, the delay is left
        // out.
        double err = r;  // the row's error variance
        const int k = rowMeas[i];
        if (k >= 0 && meas[k].kind == SKF_MEAS_PR) {
            ZrPeSatState s;
            if (GetSatState(meas[k].svId, t, pt, &s, false) == 0) {
                double az = 0, el = 0;
                m_pSatPos->ComputeAzElRange(s, pt.ecef, pt.lla.lat, pt.lla.lon, pt.lla.alt, nullptr, nullptr,
                                            &az, &el, nullptr);
                if (isfinite(az) && isfinite(el)) {
                    const double d = DNavModelDelay(meas[k].svId, t, pt.lla, az, el);
                    if (isfinite(d)) err += d * d;
                }
            }
        }
        for (int j = 0; j < 3; j++) {
            double g = 0;  // the gain of row i on position element j
            for (int c = 0; c < 7; c++) g += inv[j][c] * H.E(i + 1, c + 1);
            g /= r;
            var += g * g * err;
        }
    }
    return isfinite(var) ? sqrt(var) : 0;
}

// Iterates from whatever m_dn holds, so InitDNav must come before the first stage, and each later
// stage refines the one before. The seven unknowns are the ECEF position, clock bias, north and
// east velocity, and drift. It has converged once a step's squared length is below limit, within
// ten iterations.
int ZrPeKF::DNav(ZrPeSkfMeas* meas, int n, double limit) {
    ZR_ASSERT(n >= 1 && n <= 8);
    int fpr = 0, rr = 0;
    for (int i = 0; i < n; i++) {
        if (meas[i].kind == SKF_MEAS_PR) fpr++;
        if (meas[i].kind == SKF_MEAS_RANGE_RATE) rr++;
    }
    if (fpr < 5 && n < 6) {
        ZR_LOG(100, "<SKFNAV>WARNING! too few measurements!\n");
        return 0;
    }
    const ZrPeZrhFlags f = {0, 0, 0, CALLING_FROMDN};
    double step2 = 0;
    bool converged = false;
    double off = 0, unc = 0;
    if (m_pAsst) m_pAsst->m_osc.GetOscOff(&off, &unc);
    m_dDnSolveSigma = 0;
    Work w;
    ZrPeMatrix12 normal;
    int rowMeas[12];  // the measurement behind each row; -1 for a pseudo-measurement
    for (int& r : rowMeas) r = -1;
    for (int it = 0; it < 10 && !converged; it++) {
        w = Work();
        w.cols = 7;
        if (computeZRH(m_dn.x.m_adElem, meas, n, 0, f, w.H, w.R, w.z, w.zh, nullptr, nullptr) != 0) break;
        bool keep[12];
        for (int i = 0; i < 12; i++) keep[i] = true;
        bool drop = false;
        // A single pseudorange would only determine the clock bias and say nothing about position,
        // so it is dropped. The indexing relies on row i coming from measurement i, which holds
        // only until Compact runs.
        if (fpr == 1)
            for (int i = 0; i < n; i++)
                if (meas[i].kind == SKF_MEAS_PR) keep[i] = !(drop = true);
        if (rr <= 2)
            for (int i = 0; i < n; i++)
                if (meas[i].kind == SKF_MEAS_RANGE_RATE) keep[i] = !(drop = true);
        // The map from rows to measurements must be made before Compact, which loses the original
        // indices. Rows appended later keep -1.
        int rows = 0;
        for (int i = 0; i < w.Rows(); i++)
            if (keep[i]) rowMeas[rows++] = i;
        for (int i = rows; i < 12; i++) rowMeas[i] = -1;
        if (drop) w.Compact(keep);
        if (fpr <= 2 && w.Rows() < 12) {
            // A very weak hold on the clock bias, with a sigma of about 3597.5 km, the distance
            // light covers in 12 ms. Six range rates alone need it to reach seven rows for the
            // seven unknowns.
            const int r = w.Append(0, 0, 1.2942074573810176e13);
            w.H.E(r, 4) = 1.0;
        }
        auto driftRow = [&]() {
            // Unlike the rows with a zero residual, which only damp the current step, this one
            // pulls the drift itself toward the oscillator's offset in each iteration.
            const int r = w.Append(off * 1e9 * kPpbToMs, m_dn.x.m_adElem[6], m_dn.driftVar);
            w.H.E(r, 7) = 1.0;
        };
        // The range rates were dropped above, so nothing else ties down velocity and drift;
        // without these three rows the normal matrix would be singular.
        if (rr <= 2) {
            int r = w.Append(0, 0, 1.0);
            w.H.E(r, 5) = 1.0;
            r = w.Append(0, 0, 1.0);
            w.H.E(r, 6) = 1.0;
            driftRow();
        } else if (rr == 3 && w.Rows() < 12) {
            driftRow();
        }
        double x[12] = {};
        if (!WeightedSolve(w, 7, x, &normal)) {
            ZR_LOG(103, "<SKFNAV> Doppler nav failed, H''H not invertible.\n");
            return 0;
        }
        // The position step goes into the reference, so elements 0 to 2 of the state stay zero,
        // while elements 3 to 6 accumulate below.
        m_dn.refEcef.x += x[0];
        m_dn.refEcef.y += x[1];
        m_dn.refEcef.z += x[2];
        zrpe_ecef_to_lla(&m_dn.refEcef, &m_dn.refLla);
        if (fabs(m_dn.refLla.alt) > kEarthR) {
            ZR_LOG(103, "<SKFNAV> Doppler nav failed, solution diverged\n");
            return 0;
        }
        for (int i = 3; i < 7; i++) m_dn.x.m_adElem[i] += x[i];
        step2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        converged = step2 < limit;
        const double vn = m_dn.x.m_adElem[4], ve = m_dn.x.m_adElem[5];
        ZR_LOG(103, "<SKFNAV> DN.lla = [%7.4f, %8.4f, %1.0f], speed %3.0fm/s, dxyz %5.0fkm\n",
               m_dn.refLla.lat, m_dn.refLla.lon, m_dn.refLla.alt, sqrt(vn * vn + ve * ve),
               sqrt(step2) * 0.001);
    }
    if (!converged) {
        ZR_LOG(103, "<SKFNAV> D-nav did not converge. DN.lla = [%9.5f, %10.5f, %3.0f]\n", m_dn.refLla.lat,
               m_dn.refLla.lon, m_dn.refLla.alt);
        return 0;
    }
    // Must precede SetDNavUncertainty, which reads the result. H, R, the row map and the normal
    // matrix all still belong to the last iteration.
    if (fpr == 3) m_dDnSolveSigma = DNavSolveSigma(meas, w.H, w.R, rowMeas, normal);
    if (m_dn.refLla.alt > 18288.0) m_dn.refLla.alt = 18288.0;
    if (m_dn.refLla.alt < -1000.0) m_dn.refLla.alt = -1000.0;
    SetDNavUncertainty(meas, n, step2);
    return 1;
}

// Returns 1 when a seed has been saved. A new solve is made only if none was started within 2 s
// and no solution of the last 60 s came from the same measurement counts.
int ZrPeKF::posManagerDN() {
    if (m_dDtsSigmaUs > 12000) return 0;
    CountMeasurements(m_pMsmt->m_curSet, false);
    int fpr = m_counts.cTow, rr = m_counts.cRr;
    if (rr < 5 && rr + fpr < 6) {
        ZR_LOG(103, "<SKFNAV> DNAV return! NumFPR:%d NumRr:%d\n", fpr, rr);
        return 0;
    }
    if (!m_pMsmt->m_bTimeValid) {
        ZR_LOG(100, "<SKFNAV>WARNING! time not valid in posManagerDN!\n");
        return 0;
    }
    m_dVertSlope = double(0.067f);
    const uint32_t now = m_pMsmt->GetMeasLms();
    // The unsigned difference read as signed stays correct when the millisecond counter wraps: 5
    // minus 0xFFFFFFFB gives 10.
    const int32_t sinceStart = int32_t(now - m_dn.startTime), sinceSol = int32_t(now - m_dn.solTime);
    const bool fresh = m_dn.startTime != 0 && sinceStart <= 2000 && sinceStart >= -2000;
    const bool reuse = sinceSol <= 60000 && sinceSol >= -60000 && m_dn.solTime != 0 && m_dn.lastFpr == fpr &&
                       m_dn.lastRr == rr;
    if (!fresh && !reuse) {
        m_bRequireBitTiming = 1;
        m_bFirstPass = 1;
        int good = 0, npr = 0;
        ApplyBitSyncRequirement(&good, &npr);
        if (good <= 2 && npr <= 4) {
            ZR_LOG(100, "<SKFNAV>WARNING! posManagerDN numFpr=%d numGoodBits=%d\n", fpr, good);
            return 0;
        }
        ZrPeSkfMeas meas[9];
        for (ZrPeSkfMeas& m : meas) m.Clear();
        int n = PackDNavMeas(meas, 8, &fpr, &rr);
        m_counts.cTow = int8_t(fpr);
        m_counts.cRr = int8_t(rr);
        ZR_LOG(103, "<SKFNAV> Calling DNav with %d Fpr and %d RR\n", fpr, rr);
        InitDNav();
        // Three stages tighten the step limit: about 12735 km (twice kEarthR), then 30 km, then 3
        // km. The altitude joins after the first stage, and terrain height replaces the default
        // once the second has given a position.
        bool ok = n >= 1 && DNav(meas, n, 1.6217649285143162e14);
        if (ok) {
            if (fpr < 4) AddDNavAltMeas(meas, &n, false);
            ok = DNav(meas, n, 9.0e8);
        }
        if (ok) {
            if (fpr < 4) AddDNavAltMeas(meas, &n, true);
            ok = DNav(meas, n, 9.0e6);
        }
        if (!ok) {
            InitDNav();
            return 0;
        }
    }
    if (m_dn.uncertainty > 100000) return 0;
    const double vn = m_dn.x.m_adElem[4], ve = m_dn.x.m_adElem[5];
    // A horizontal speed of 500 m/s or more marks the solution as implausible, and no seed is
    // saved from it.
    if (vn * vn + ve * ve < 250000.0) {
        SaveDNavSeed();
        return 1;
    }
    return 0;
}
