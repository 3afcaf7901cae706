// Measurement model: measured and predicted values, variances and design-matrix rows for
// the filter, Doppler navigation and the velocity solution at a fixed position.
#include <math.h>
#include <string.h>

#include "timemgr/zrpe_gpstime.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

namespace {

// Turns measurements into the rows a Kalman-style update consumes: measured value Z, prediction,
// variance R and design-matrix row H. computeZRH first expands the state into one evaluation point
// whose layout depends on the calling mode, then hands each measurement to the row builder for its
// kind. H holds the derivative of predicted minus measured value with respect to the state, so
// signs in Z, the prediction and H have to change together. Pseudorange rows may first need their
// whole milliseconds resolved, which ties them to the rows built before them. Row numbers count
// from 0 in the vectors, while H.E counts rows and columns from 1.
const double kC = 299792458.0;
// Metres light travels in one millisecond, the step between two candidate whole-millisecond counts
// of a pseudorange.
const double kMsMeters = 299792.458;

// State length per mode, which is the width of H: 8 for the filter, 7 for Doppler navigation, 4
// for the velocity solution. The column numbers in the row builders rely on these layouts.
int ColumnsOf(int mode) {
    return mode == CALLING_FROMSKF ? 8 : mode == CALLING_FROMDN ? 7 : 4;
}

// The null test has to stand before the kind test, which reads meas[index]. The index itself is
// not range-checked, so it must lie inside the caller's array.
bool RowArgsBad(const ZrPeSkfMeas* meas, int row, int kind, int index) {
    return row < 0 || row >= 12 || meas == nullptr || meas[index].kind != kind;
}

// Both outputs are optional. The list stops growing at 28 entries, while outEl is overwritten on
// each call, so after several rows it holds the elevation of the last one built.
void AddAux(ZrPeZrhAux* aux, double* outEl, double el) {
    if (aux && aux->count < 28) aux->el[aux->count++] = el;
    if (outEl) *outEl = el;
}

}  // namespace

// Clearing the point first matters because the modes fill different fields: vd stays 0 in the
// filter and in Doppler navigation, whose states carry no down velocity. Returns 0 for an unknown
// mode.
int ZrPeKF::BuildZrhPoint(const double* st, int mode, ZrPeZrhPoint* pt) {
    memset(pt, 0, sizeof *pt);
    switch (mode) {
        case CALLING_FROMSKF: {
            // Filter state: 0, 2 and 6 are north, east and down offsets in metres from m_refLla, 1
            // and 3 the north and east velocity, 4 and 5 clock offset and drift, 7 a time offset
            // in seconds. Clock and time are corrections on top of m_dBc and m_dDtsMs.
            const ZrPeNed d = {st[0], st[2], st[6]};
            zrpe_lla_add_ned(&pt->lla, &m_refLla, &d);
            zrpe_lla_to_ecef(&pt->ecef, &pt->lla);
            pt->clock = m_dBc + st[4];
            pt->timeOffset = m_dDtsMs * 0.001 + st[7];
            pt->vn = st[1];
            pt->ve = st[3];
            pt->drift = st[5];
            return 1;
        }
        case CALLING_FROMDN:
            // st[0] to st[2] are not read here. The position is the linearisation point itself, so
            // a caller that wants the point moved has to move m_dn.refEcef and m_dn.refLla
            // together.
            pt->ecef = m_dn.refEcef;
            pt->lla = m_dn.refLla;
            pt->clock = st[3];
            pt->timeOffset = m_dDtsMs * 0.001;
            pt->vn = st[4];
            pt->ve = st[5];
            pt->drift = st[6];
            return 1;
        case CALLING_FROMTS:
            pt->lla = m_refLla;
            zrpe_lla_to_ecef(&pt->ecef, &pt->lla);
            pt->clock = m_dBc;
            pt->timeOffset = m_dDtsMs * 0.001;
            pt->vn = st[0];
            pt->ve = st[1];
            pt->vd = st[2];
            pt->drift = st[3];
            return 1;
        default:
            return 0;
    }
}

// With a count of 1, index picks the measurement and the result goes to row 0; with a larger
// count, index is ignored and measurement r fills row r. At most 12 rows are built. The first
// builder that fails ends the loop and its code is returned, leaving the later rows zero.
int ZrPeKF::computeZRH(const double* state, ZrPeSkfMeas* meas, int count, int index,
                       const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                       ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl) {
    if (aux) aux->count = 0;
    ZrPeZrhPoint pt;
    const int known = BuildZrhPoint(state, flags.callingMode, &pt);
    ZR_ASSERT(known);
    const int n = count < 12 ? count : 12;
    ZrPeVector12* const outs[3] = {&Z, &pred, &R};
    // Clearing all 12 elements, not just the first n, lets a skipped or unreached row read as zero
    // instead of keeping values from an earlier call.
    for (ZrPeVector12* v : outs) {
        memset(v->m_adElem, 0, sizeof v->m_adElem);
        v->m_sCount = int16_t(n < 0 ? 0 : n);
    }
    // H keeps at least one row even when count is 0 or negative, while the vectors then report a
    // count of 0.
    H.InitZero(n < 1 ? 1 : n, ColumnsOf(flags.callingMode));
    if (n < 1) return 0;
    for (int r = 0; r < n; r++) {
        const int i = count == 1 ? index : r;
        ZrhRowFn fn = nullptr;
        // A null array is treated as a pseudorange so that the builder's argument check reports it
        // as error 2.
        switch (meas ? meas[i].kind : SKF_MEAS_PR) {
            case SKF_MEAS_PR:
                fn = &ZrPeKF::ComputeZrhPr;
                break;
            case SKF_MEAS_TIME:
                fn = &ZrPeKF::ComputeZrhTime;
                break;
            case SKF_MEAS_RANGE_RATE:
                fn = &ZrPeKF::ComputeZrhRangeRate;
                break;
            case SKF_MEAS_ALTITUDE:
                fn = &ZrPeKF::ComputeZrhAltitude;
                break;
            case SKF_MEAS_LATITUDE:
                fn = &ZrPeKF::ComputeZrhLatitude;
                break;
            case SKF_MEAS_LONGITUDE:
                fn = &ZrPeKF::ComputeZrhLongitude;
                break;
            default:
                continue;  // a kind the model does not know leaves its row zero
        }
        // A range-only call serves pseudoranges alone; rows of other kinds stay zero and are no
        // error.
        if (flags.rangeOnly && fn != &ZrPeKF::ComputeZrhPr) continue;
        const int rc = (this->*fn)(pt, meas, count, i, r, flags, H, R, Z, pred, aux, outEl);
        if (rc != 0) return rc;
    }
    return 0;
}

// Predicts range plus receiver clock minus satellite clock, resolves whole milliseconds if asked,
// then adds atmospheric delays, the H row and the variance. The order matters: Z uses lPrIntMs, so
// the resolution has to come before it. A failure from GetSatState is passed on with the row still
// zero.
int ZrPeKF::ComputeZrhPr(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                         const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                         ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl) {
    if (RowArgsBad(meas, row, SKF_MEAS_PR, index)) return 2;
    ZrPeSkfMeas& m = meas[index];
    const int sv = m.svId;
    // The satellite is evaluated at the measurement time less the time offset, rounded to whole
    // milliseconds. An offset of 0.0004 s therefore changes nothing, while 0.001 s moves the
    // satellite by one millisecond of its orbit.
    const uint32_t t = m_pMsmt->GetMeasLms() - uint32_t(zrutl_round(1000.0 * pt.timeOffset));
    ZrPeSatState s;
    const int rc = GetSatState(sv, t, pt, &s, false);
    if (rc != 0) return rc;

    double rho, az = 0, el = 0, tcol = 0;
    ZrPeMatrix losE, losN;
    // The plain range is enough when a call just wants milliseconds resolved. The line-of-sight
    // matrices then stay unfilled, which holds because the range-only return below comes before
    // they are read.
    const bool geometry = !(flags.intMsUnresolved && flags.rangeOnly);
    if (geometry) {
        rho = m_pSatPos->ComputeAzElRange(s, pt.ecef, pt.lla.lat, pt.lla.lon, pt.lla.alt, &losE, &losN, &az,
                                          &el, nullptr);
        // A larger time offset means an earlier satellite position, so the prediction changes by
        // minus the satellite's velocity along the line of sight.
        tcol = -(s.vx * *losE.AtFlat(1) + s.vy * *losE.AtFlat(2) + s.vz * *losE.AtFlat(3));
    } else {
        rho = m_pSatPos->ComputeRange(s, pt.ecef, nullptr);
    }
    double gln = 0;
    // GLONASS satellites 52 to 65 index the 14 bias entries from 0; satellite 55 uses entry 3.
    if (sv >= 52 && sv <= 65) gln = m_adDhw[sv - 52] - 9.58;
    pred.m_adElem[row] = rho + pt.clock - kC * s.clkBias + gln;

    if (flags.intMsUnresolved) {
        const ZrMeSigMeas* cur = m_pMsmt->GetMeas(uint16_t(sv), true);
        ResolvePrIntMs(meas, count, index, row, flags, pred, cur && cur->m_otFlags.IsMember(3));
    }
    // The caller gets the prediction without atmospheric delays, and Z, R and H stay zero.
    if (flags.rangeOnly) {
        if (outEl) *outEl = 0;
        return 0;
    }
    if (flags.callingMode != CALLING_FROMDN) {
        const ZrPeIonoModel* model = m_pAsst->m_iono.valid ? &m_pAsst->m_iono : &m_defIono;
        ZrPeAtmosCorr c;
        GetAtmosCorrections(t, pt.lla, az, el, &c, model);
        // The WAAS correction wins over the model when both are present, and with neither the
        // delay is 0. The per-satellite scale applies to the ionospheric part and not to the
        // tropospheric one.
        double iono = c.kinds.IsMember(ZrPeAtmosCorr::kIonoWaas)    ? c.ionoWaas
                      : c.kinds.IsMember(ZrPeAtmosCorr::kIonoModel) ? c.ionoModel
                                                                    : 0.0;
        iono *= ZrPeGlnIonoScale(sv);
        const double tropo = c.kinds.IsMember(ZrPeAtmosCorr::kTropo) ? c.tropo : 0.0;
        pred.m_adElem[row] += iono + tropo;
    }
    Z.m_adElem[row] = m.value + m.lPrIntMs * kMsMeters;

    const double eN = *losN.At(1, 1), eE = *losN.At(2, 1), eD = *losN.At(3, 1);
    switch (flags.callingMode) {
        case CALLING_FROMSKF:
            // Moving the receiver toward the satellite shortens the range, hence the minus signs
            // on the line-of-sight components. The clock is in metres, so its coefficient is 1.
            H.E(row + 1, 1) = -eN;
            H.E(row + 1, 3) = -eE;
            H.E(row + 1, 5) = 1.0;
            H.E(row + 1, 7) = -eD;
            H.E(row + 1, 8) = tcol;
            break;
        case CALLING_FROMDN:
            H.E(row + 1, 1) = -*losE.AtFlat(1);
            H.E(row + 1, 2) = -*losE.AtFlat(2);
            H.E(row + 1, 3) = -*losE.AtFlat(3);
            H.E(row + 1, 4) = 1.0;
            break;
        default:
            break;  // the velocity solution at a fixed position takes nothing from a pseudorange
    }
    R.m_adElem[row] = m.sigma * m.sigma;
    if (flags.callingMode != CALLING_FROMDN) R.m_adElem[row] += PrExtraVariance(sv, el, t);
    AddAux(aux, outEl, el);
    return 0;
}

// Sums the independent error sources, in square metres, that come on top of the measurement's own
// sigma. Doppler navigation does not use it.
double ZrPeKF::PrExtraVariance(int sv, double el, uint32_t t) {
    double r = 0;
    const uint32_t now = m_pMsmt->GetMeasLms();
    // Low satellites are penalised once more than 60000 ms have passed since the filter start and
    // three fixes exist. The unsigned difference stays right when the millisecond counter wraps.
    if (now - m_uFilterStartLms >= 60001u && m_uFixCount >= 3 && !m_bLowElOff && el < 10.0) {
        if (el < 5.0) {
            r += 2500.0;
        } else {
            // The sigma falls linearly from 50 m at 5 degrees to 0 at 10 degrees, so there is no
            // jump at either end. At 7 degrees it is 50 - 20 = 30 m, adding 900.
            const double d = 50.0 - 10.0 * (el - 5.0);
            r += d * d;
        }
    }
    if ((sv >= 1 && sv <= 32) || (sv >= 66 && sv <= 70)) {
        const double ura = zrpe_ura_meters(GetSvUraIndex(sv, t, false));
        r += ura * ura;
    }
    if (m_uReqElapsedMs >= 60001u) {
        const ZrMeSigMeas* cur = m_pMsmt->GetMeas(uint16_t(sv), true);
        if (cur && cur->m_ucQuality == 3) r += 3600.0;
        if (cur && cur->m_ucQuality == 2) r += 900.0;
    }
    if (sv >= 33 && sv <= 51) {
        // The 1000 m sigma stands when time is unknown or the satellite has no stored state, which
        // makes the measurement nearly weightless without dropping it.
        double f = 1000.0;
        ZrPeGpsTime g;
        const ZrPeSbasGeoState* st = m_pAsst->m_waas.GetSbasSat(sv);
        if (m_pAsst->m_pTime->LmsToGps(t, &g) != ZrPeTimeManager::kNoTime && st && st->week != 0) {
            // The week difference is included so that data from before a week rollover still gets
            // its true age. An age of 719 s gives factor 1, 720 s gives 2 and 2160 s gives 1000.
            const double age = (double(g.week) - st->week) * 604800.0 + g.msOfWeek * 0.001 - st->t0;
            f = age < 720 ? 1 : age < 1440 ? 2 : age < 2160 ? 6 : 1000;
        }
        r += f * f;
    }
    if (sv >= 52 && sv <= 65) {
        float acc = 0;
        if (m_pAsst->m_glnEph.GetEphAccuracy(sv, t, &acc)) r += double(acc) * acc;
        r += m_adPhw[sv - 52];
    }
    return r;
}

// Predicts the satellite's speed along the line of sight, less the receiver's, plus receiver clock
// drift and minus satellite clock drift. Geometry and satellite time come from the same point as
// for a pseudorange.
int ZrPeKF::ComputeZrhRangeRate(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int, int index, int row,
                                const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                                ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl) {
    if (RowArgsBad(meas, row, SKF_MEAS_RANGE_RATE, index)) return 2;
    const ZrPeSkfMeas& m = meas[index];
    const uint32_t t = m_pMsmt->GetMeasLms() - uint32_t(zrutl_round(1000.0 * pt.timeOffset));
    ZrPeSatState s;
    const int rc = GetSatState(m.svId, t, pt, &s, false);
    if (rc != 0) return rc;
    ZrPeMatrix losE, losN;
    double el = 0;
    const double rho = m_pSatPos->ComputeAzElRange(s, pt.ecef, pt.lla.lat, pt.lla.lon, pt.lla.alt, &losE,
                                                   &losN, nullptr, &el, nullptr);
    const double ex = *losE.AtFlat(1), ey = *losE.AtFlat(2), ez = *losE.AtFlat(3);
    const double eN = *losN.At(1, 1), eE = *losN.At(2, 1), eD = *losN.At(3, 1);
    const double vse = s.vx * ex + s.vy * ey + s.vz * ez;
    Z.m_adElem[row] = m.value;
    pred.m_adElem[row] = vse - (pt.vn * eN + pt.ve * eE + pt.vd * eD) + pt.drift - kC * s.clkDrift;
    R.m_adElem[row] = m.sigma * m.sigma;
    // Adds a margin for very precise Doppler in this dynamics class: a sigma of 0.4 gives 0.16,
    // which becomes 0.41.
    if (m_ucDynClass == 2 && R.m_adElem[row] < 0.25) R.m_adElem[row] += 0.25;
    switch (flags.callingMode) {
        case CALLING_FROMSKF:
            H.E(row + 1, 2) = -eN;
            H.E(row + 1, 4) = -eE;
            H.E(row + 1, 6) = 1.0;
            break;
        case CALLING_FROMTS:
            H.E(row + 1, 1) = -eN;
            H.E(row + 1, 2) = -eE;
            H.E(row + 1, 3) = -eD;
            H.E(row + 1, 4) = 1.0;
            break;
        default:
            // Doppler navigation finds position from range rates, so it needs how the line of
            // sight turns as the receiver moves: the part of the satellite velocity across the
            // line of sight, negated, over the range. Column 4, the clock offset, stays zero
            // because a range rate does not depend on it.
            H.E(row + 1, 1) = (vse * ex - s.vx) / rho;
            H.E(row + 1, 2) = (vse * ey - s.vy) / rho;
            H.E(row + 1, 3) = (vse * ez - s.vz) / rho;
            H.E(row + 1, 5) = -eN;
            H.E(row + 1, 6) = -eE;
            H.E(row + 1, 7) = 1.0;
            break;
    }
    AddAux(aux, outEl, el);
    return 0;
}

// Compares a measured time offset with the one in the point. Just the filter state has a
// time-offset column; in the other modes the H row stays zero.
int ZrPeKF::ComputeZrhTime(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int, int index, int row,
                           const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                           ZrPeVector12& pred, ZrPeZrhAux*, double*) {
    if (RowArgsBad(meas, row, SKF_MEAS_TIME, index)) return 2;
    Z.m_adElem[row] = meas[index].value;
    pred.m_adElem[row] = pt.timeOffset;
    R.m_adElem[row] = meas[index].sigma * meas[index].sigma;
    if (ColumnsOf(flags.callingMode) == 8) H.E(row + 1, 8) = 1.0;
    return 0;
}

int ZrPeKF::ComputeZrhAltitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int, int index, int row,
                               const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                               ZrPeVector12& pred, ZrPeZrhAux*, double*) {
    if (RowArgsBad(meas, row, SKF_MEAS_ALTITUDE, index)) return 2;
    // The difference is formed here and the prediction left at 0. It is point minus measurement
    // because the state counts down: at 446 m against a measured 430 m, Z is 16, and moving 1 m
    // down makes it 15, which matches the coefficient of +1.
    Z.m_adElem[row] = pt.lla.alt - meas[index].value;
    pred.m_adElem[row] = 0;
    R.m_adElem[row] = meas[index].sigma * meas[index].sigma;
    if (flags.callingMode == CALLING_FROMSKF) {
        H.E(row + 1, 7) = 1.0;
    } else if (flags.callingMode == CALLING_FROMDN) {
        ZrPeMatrix rot;
        zrpe_ecef_to_ned_rotation(&rot, pt.lla.lat, pt.lla.lon);
        // The third row of the rotation is the down axis in earth-fixed coordinates, the same
        // derivative expressed for a state in x, y and z.
        for (int c = 1; c <= 3; c++) H.E(row + 1, c) = *rot.At(3, c);
    }
    return 0;
}

int ZrPeKF::ComputeZrhLatitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int, int index, int row,
                               const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                               ZrPeVector12& pred, ZrPeZrhAux*, double*) {
    if (RowArgsBad(meas, row, SKF_MEAS_LATITUDE, index)) return 2;
    // Borrowing the point's own longitude and height leaves a pure north difference in metres
    // between the measured latitude and the point.
    const ZrPeLla a = {meas[index].value, pt.lla.lon, pt.lla.alt};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &a, &pt.lla, 0);
    Z.m_adElem[row] = d.n;
    pred.m_adElem[row] = 0;
    R.m_adElem[row] = meas[index].sigma * meas[index].sigma;
    if (flags.callingMode == CALLING_FROMSKF)
        H.E(row + 1, 1) = 1.0;
    else if (flags.callingMode == CALLING_FROMDN)
        ZR_LOG(99,
               "Assert: computeZRH was called with latitude measurement and callingFunction == "
               "CALLING_FROMDN\n");
    else
        ZR_LOG(99,
               "Assert: computeZRH was called with latitude measurement and callingFunction == "
               "CALLING_FROMTS\n");
    return 0;
}

int ZrPeKF::ComputeZrhLongitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int, int index, int row,
                                const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                                ZrPeVector12& pred, ZrPeZrhAux*, double*) {
    if (RowArgsBad(meas, row, SKF_MEAS_LONGITUDE, index)) return 2;
    // Here latitude and height are borrowed, so the difference is purely east.
    const ZrPeLla a = {pt.lla.lat, meas[index].value, pt.lla.alt};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &a, &pt.lla, 0);
    Z.m_adElem[row] = d.e;
    pred.m_adElem[row] = 0;
    R.m_adElem[row] = meas[index].sigma * meas[index].sigma;
    if (flags.callingMode == CALLING_FROMSKF)
        H.E(row + 1, 3) = 1.0;
    else if (flags.callingMode == CALLING_FROMDN)
        ZR_LOG(99,
               "Assert: computeZRH was called with longitude measurement and callingFunction == "
               "CALLING_FROMDN\n");
    else
        ZR_LOG(99,
               "Assert: computeZRH was called with longitude measurement and callingFunction == "
               "CALLING_FROMTS\n");
    return 0;
}

// Finds the whole milliseconds that bring the measured fraction closest to the prediction, and
// stores them in the measurement and in the satellite's Doppler record. With several measurements,
// the first pseudorange is the reference and the others are resolved relative to it, so a receiver
// clock error enters once and is shared by all. This needs the reference row to be built first, as
// the ascending loop in computeZRH does.
void ZrPeKF::ResolvePrIntMs(ZrPeSkfMeas* meas, int count, int i, int row, const ZrPeZrhFlags& flags,
                            const ZrPeVector12& pred, bool bitSync) {
    if (meas[i].kind != SKF_MEAS_PR) return;
    int ref = i, refRow = row;
    if (count > 1) {
        for (ref = 0; ref < count && meas[ref].kind != SKF_MEAS_PR; ref++) {
        }
        // With more than one measurement, row and measurement index are the same number.
        refRow = ref;
    }
    double m;
    if (ref == i || count == 1)
        m = (pred.m_adElem[row] - meas[i].value) / kMsMeters;
    else
        m = meas[ref].lPrIntMs +
            ((pred.m_adElem[row] - pred.m_adElem[refRow]) + (meas[ref].value - meas[i].value)) / kMsMeters;
    double n = round(m);  // halves away from zero
    if (flags.bitAmbiguity) {
        const int sv = meas[i].svId;
        const double len = (sv >= 52 && sv <= 65 && !bitSync) ? 10.0 : 20.0;
        const double off = meas[i].bitOffset;
        // The count is known modulo the bit length, so the nearest value of that form is taken.
        // With offset 13, length 20 and m = 80.2, (80.2 - 13) / 20 rounds to 3 and gives 73. A
        // prediction error under half the length is absorbed; a larger one lands a whole length
        // off.
        n = round((m - off) / len) * len + off;
    }
    meas[i].lPrIntMs = int32_t(n);
    if (meas[i].svId >= 1 && meas[i].svId <= 70) m_pMsmt->GetSvDoppler(meas[i].svId).wholeMs = int32_t(n);
}

// Index 0 is also the answer when no ephemeris can be decoded, so a caller cannot tell that apart
// from a real index of 0.
uint8_t ZrPeKF::GetSvUraIndex(int sv, uint32_t, bool cbee) {
    if (m_cbeeSvs.IsMember(sv)) return 0;  // the CBEE manager holds no points in this build
    if (cbee) return 0;
    ZrPeEph e;
    if (sv >= 1 && sv <= 32 && m_pAsst->m_gpsEph.DecodeEph(sv, &e, 0, nullptr)) return uint8_t(e.ura);
    // The QZSS store numbers its satellites from 1, so 66 becomes 1.
    if (sv >= 66 && sv <= 70 && m_pAsst->m_qzssEph.DecodeEph(sv - 65, &e, 0, nullptr)) return uint8_t(e.ura);
    return 0;
}
