// The fix status's satellite and time part: what an epoch measured, what the aiding
// expects, the orbit data of each satellite, and the least-squares block.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "instance/zrpe_msmtmgr.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_fixstatus.h"
#include "zrsettings.h"
#include "zrutl_log.h"

namespace {

struct Candidate {
    u16 key;  // first: the sort compares the leading u16
    u16 svId;
    u8 measured;
    u8 levelValid;
    s8 constell;
    u8 number;
    f32 measLevel;
};

bool classify(ZrPeAsstMgr* asst, u16 id, int* c, int* n) {
    if (asst) {
        if (asst->ClassifySvId(id, c, n)) return true;
        // A GLONASS id without a slot: the almanac's slot for its frequency channel.
        if (id >= 52 && id <= 65) {
            int slots[2] = {0, 0};
            if (asst->m_alm.FindGlnsSlotsByChannel(id - 59, slots) > 0 && slots[0] > 0) {
                *c = ZRPE_CONST_GLONASS;
                *n = slots[0];
                return true;
            }
        }
        return false;
    }
    if (id >= 1 && id <= 32) {
        *c = ZRPE_CONST_GPS;
        *n = id;
    } else if (id >= 33 && id <= 51) {
        *c = ZRPE_CONST_SBAS;
        *n = id - 32;
    } else if (id >= 66 && id <= 70) {
        *c = ZRPE_CONST_QZSS;
        *n = id - 65;
    } else {
        return false;
    }
    return true;
}

void set_bit(u32* mask, int constell, int number) {
    ZR_ASSERT(constell >= 0 && constell <= 3);
    if (number >= 1 && number <= 32) mask[constell] |= 1u << (number - 1);
}

}  // namespace

u32 ZrPe_FixStatus::GetEphSource(u16 id, u32 t) const {
    ZrPeAsstMgr* a = m_links.asst;
    int c = 5, n = 0;
    if (!a || !a->ClassifySvId(id, &c, &n)) return 0;
    u32 src = 0;
    switch (c) {
        case ZRPE_CONST_SBAS:
            // The WAAS manager holds a satellite record only while its data is usable.
            return a->m_waas.GetSbasSat(id) ? 1 : 0;
        case ZRPE_CONST_GPS:
        case ZRPE_CONST_QZSS: {
            ZrPeEphMgr& m = c == ZRPE_CONST_GPS ? a->m_gpsEph : a->m_qzssEph;
            if (m.HasValidEph(n, &src, t)) return (src == 1 || src == 2) ? 1 : (src == 3 ? 3 : 0);
            return a->m_ee.GetSatStartTime(id) ? 2 : 0;
        }
        case ZRPE_CONST_GLONASS: {
            ZrPeGlnEph e;
            s32 dt = 0;
            if (a->m_glnEph.GetEph(id, &e, t, &dt)) return 1;
            ZrPeEph x;
            return a->m_glnEph.GetXeoEph(n, &x) ? 3 : 0;
        }
        default:
            return 0;
    }
}

void ZrPe_FixStatus::SetSIGMeasuement(const ZrPeMsmtMgr& m) {
    memset(measMask, 0, sizeof measMask);
    memset(dopMask, 0, sizeof dopMask);
    gnssA[2] = gnssA[3] = gnssB[2] = gnssB[3] = 0;
    memset(ephSource, 0, sizeof ephSource);
    const u32 t = m.GetMeasLms();
    ZrPeRangeAidGen* aid = m_links.rangeAid;

    Candidate cand[ZRPE_FIX_MAX_SATS];
    int count = 0;
    // Measured satellites first, in ascending id order.
    for (u16 id = 1; id <= ZRPE_FIX_NUM_SV && count < ZRPE_FIX_MAX_SATS; ++id) {
        if (!m.m_otCurrSvs.IsMember(id)) continue;
        const ZrMeSigMeas* s = nullptr;
        for (int i = 0; i < ZRME_MEAS_SLOTS && !s; ++i)
            if (m.m_otCurrMeas.m_pSigMeas[i].m_usSvId == id) s = &m.m_otCurrMeas.m_pSigMeas[i];
        if (!s) continue;
        int c = 0, n = 0;
        if (!classify(m_links.asst, id, &c, &n)) continue;
        bool used = s->m_otFlags.IsMember(1);
        if (used) {
            set_bit(measMask, c, n);
            if (s->m_dDopplerErr < 1.59e-8) set_bit(dopMask, c, n);
            ephSource[id - 1] = GetEphSource(id, t);
        }
        bool passed = FilterLevel(id, s->m_fSs, t, used);
        u16 key = passed ? 0x800 : 0;
        const ZrPeRangeAid* e = aid ? aid->Find(id) : nullptr;
        if (e) key = (u16)(key + 0x200 + (e->source != 4 ? 0x400 : 0) + (u8)e->elevation);
        cand[count++] = {key, id, 1, 1, (s8)c, (u8)n, s->m_fSs};
    }
    // Then the satellites the aiding expects but did not measure.
    for (int k = 0; aid && k < ZrPeRangeAidGen::kEntries && count < ZRPE_FIX_MAX_SATS; ++k) {
        const ZrPeRangeAid& e = aid->m_aEntry[k];
        if (e.svId < 1 || e.svId > ZRPE_FIX_NUM_SV || m.m_otCurrSvs.IsMember((u32)e.svId)) continue;
        u16 id = (u16)e.svId;
        if (m_highestElev && !(m_selected[id / 32] & (1u << (id % 32)))) continue;
        int c = 0, n = 0;
        if (!classify(m_links.asst, id, &c, &n)) continue;
        bool passed = FilterLevel(id, -170.0f, t, false);
        u16 key = (u16)((u8)e.elevation + 0x200 + (passed ? 0x800 : 0));
        const Level& l = m_levels[id - 1];
        if (passed && e.source != 4 && t - l.lms < 2001) key = (u16)(key + 0x400);
        cand[count++] = {key, id, 0, (u8)passed, (s8)c, (u8)n, 0};
    }
    if (count > 1) qsort(cand, (size_t)count, sizeof cand[0], CompareSat);

    lms = t;
    solFlags16 = 0;
    if (m_links.time) {
        ZrPeGpsTime g;
        f64 corr = 0, unc = 0;
        gps.state = (s32)m_links.time->GetCorrectedGpsTime(lms, &g, &corr, &unc);
        if (!m_links.time->HasTime()) gps.state = -1;
        gps.week = (s16)g.week;
        gps.towMs = g.msOfWeek;
        gps.subMsUs = g.us;
        gps.ns = g.ns;
        ZrPeUtcTime u;
        zrpe_gps_to_utc(&g, &u);
        utc = {(s16)u.year,   (s16)u.month, (s16)u.day, (s16)u.hour, (s16)u.minute,
               (s16)u.second, (s16)u.ms,    (s16)u.us,  u.unc};
        const ZrUtlSet96& src = m_links.time->m_otSources;
        timeSource = src.IsMember(4)   ? 5
                     : src.IsMember(3) ? 4
                     : src.IsMember(2) ? 2
                     : src.IsMember(1) ? 1
                                       : 0;
    }
    ZR_LOG(
        6,
        "--ZrPe_FixStatus::SetSIGMeasuement Setting utc time to %d (yr) %d (mo) %d (dt) %d (hr) %d (mn) %d "
        "(sec) %d (ms) %d (us) %d (prec)\n",
        utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, utc.ms, utc.us, (int)utc.uncUs);
    ZR_LOG(6, "FixStatus: TimeSource %d\n", (int)timeSource);

    numSats = (s16)count;
    for (int i = 0; i < count; ++i) {
        const Candidate& c = cand[i];
        ZrPeFixSat& x = sats[i];
        memset(&x, 0, sizeof x);
        x.levelValid = c.levelValid;
        x.svId = c.svId;
        x.constell = c.constell;
        x.number = c.number;
        if (c.levelValid) {
            x.filtLevel = (s16)((f32)lroundf(m_levels[c.svId - 1].level) - 4.5f);
            x.filtCn0 = (s16)(x.filtLevel + 174);
        }
        x.measLevel = -200;
        if (c.measured) {
            x.measLevel = (s16)lroundf(c.measLevel - 4.0f);
            x.measLevelx10 = (s16)lroundf((c.measLevel - 4.0f) * 10.0f);
            x.measCn0x10 = (s16)(x.measLevelx10 + 1740);
        }
        const ZrPeRangeAid* e = aid ? aid->Find(c.svId) : nullptr;
        x.elevation = e ? e->elevation : 1;
        x.azimuth = e ? e->azimuth : 0;
    }
}

void ZrPe_FixStatus::SetLsq(const ZrPeFixLsq* part) {
    if (!part || !m_links.settings || !m_links.settings->IsLeastSquaresEnabled()) {
        lsq.valid = (s8)0xFF;
        lsq.valid2 = 0xFF;
        return;
    }
    lsq = *part;
    if (part->acc > 400.0) lsq.valid = lsq.valid2 = 0;
}
