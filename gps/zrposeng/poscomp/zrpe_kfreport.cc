// The filter's one-time start-up reports: the analysis of what was known at the start,
// written at the first fix, and the start-up type at the first epoch with valid time.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_oscmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

namespace {
// Two independent classifications of the same start are made here. The first-fix analysis judges
// snapshots saved at start-up (recovered time, stored oscillator offset, position seed) against
// the present solution, while the start-up type is computed from what the assistance managers hold
// at the moment of the call. Their rules and names differ, so one start may be reported
// differently by the two: WarmWithOrbits comes only from the analysis and WarmWithAsst only from
// the other. Both need assistance data and fall back to Cold without it.
const double kC = 299792458.0;
const double kPpbPerMs = 3.33564095198152;  // 1e9 / c: ppb for one m/s of drift
// The order is fixed by the return values of ComputeStartupType, which index this table directly.
const char* const kTypeNames[4] = {"Cold", "WarmWithAsst", "Warm", "Hot"};

// One report row, one column per visible satellite.
struct Row {
    // Room for 36 cells of up to 7 characters and the terminator. A cell normally takes 6, and the
    // seventh allows for a wider value such as "+100.0 ".
    char text[36 * 7 + 1];
    size_t len;
    void Add(const char* cell) {
        const size_t n = strlen(cell);
        // A cell that does not fit whole is dropped, and the strict comparison keeps a byte for
        // the terminator, so the text stays a valid string.
        if (len + n < sizeof text) {
            memcpy(text + len, cell, n + 1);
            len += n;
        }
    }
};
}  // namespace

// Walks the satellite numbers rather than the entries, so the result is in ascending order. Both
// arrays must hold max elements. Returns 0 when there is no assistance or range-aid set.
int ZrPeKF::GetVisibleAidSvs(int* ids, int* elev, int max) const {
    const ZrPeRangeAidGen* ra = m_pAsst ? m_pAsst->m_pRangeAid : nullptr;
    int n = 0;
    if (!ra) return 0;
    for (int sv = 1; sv <= 70 && n < max; sv++) {
        const int i = ra->m_aIndex[sv];
        // The index is believed only if it is in range and the entry names the same satellite; an
        // unset or outdated index is skipped.
        if (i < 0 || i >= ZrPeRangeAidGen::kEntries || ra->m_aEntry[i].svId != sv) continue;
        if (ra->m_aEntry[i].elevation <= 0) continue;
        ids[n] = sv;
        elev[n] = ra->m_aEntry[i].elevation;
        ++n;
    }
    return n;
}

// Start is anything but Cold only if time, frequency and position were all good; the orbits then
// decide between the warmer types. The done flag is set before anything is written, so later calls
// return at once until it is cleared.
void ZrPeKF::LogInitialDataAnalysis() {
    if (m_bReportDone) return;
    m_bReportDone = 1;
    // The time to first fix has its own flag, so an analysis repeated after a filter reset reports
    // the first value again.
    if (!m_bTtffTaken) {
        m_uTtffMs = (zrutl_log ? zrutl_log->UpdateTimeMs() : 0) - m_uLogStartMs;
        m_bTtffTaken = 1;
    }
    ZR_LOG(6, "ZrPeManager::Initial data analysis  v1.0\n");
    ZR_LOG(6, "    TTFF: %lu\n", (unsigned long)m_uTtffMs);

    const uint32_t lms = m_pMsmt->GetMeasLms();
    ZrPeGpsTime g = {0, 0, 0, 0, ZrPeTimeManager::kNoTime};
    // The time manager's time at the epoch with its sub-millisecond parts: the fine
    // reference the filter has just handed it.
    if (m_pAsst) m_pAsst->m_pTime->GetCorrectedGpsTime(lms, &g, nullptr, nullptr);
    const double sow = g.msOfWeek * 0.001 + g.us * 1e-6 + g.ns * 1e-9;
    const double drift = m_x[5] / kC;  // s/s
    const double driftPpb = m_x[5] * kPpbPerMs;
    const double p66 = m_P.E(6, 6);
    ZR_LOG(6, "    Current:  LMS:%lu GPS:%d %.9f Unc:%.9f(s) Drift:%.3f(s/s) Unc: %.1f(ppb)\n",
           (unsigned long)lms, int(g.week), sow, drift, driftPpb, sqrt(p66 > 0 ? p66 : 0) * kPpbPerMs);

    // Time: what the time manager recovered at the start, against the time now carried back.
    bool timeGood = false;
    const ZrPeTimeManager* tm = m_pAsst ? m_pAsst->m_pTime : nullptr;
    if (tm && tm->m_sleepReport.valid) {
        // The signed 32-bit difference stays right when the millisecond counter wraps between the
        // two readings.
        const double elapsed = double(int32_t(lms - tm->m_sleepReport.lms)) * 0.001;
        // Carries the present time back to the moment the recovered time was recorded, correcting
        // the local interval for clock drift. With 20 s elapsed and a recorded time 0.25 s ahead,
        // the error comes out as 0.25 s.
        const double predicted = sow - elapsed * (1.0 - drift);
        // The difference is folded into half a week either way. A recorded 0.1 s against a
        // predicted 604799.9 s gives -604799.8, which becomes 0.2 s.
        double err = tm->m_sleepReport.towMs * 0.001 - predicted;
        while (err > 302400.0) err -= 604800.0;
        while (err <= -302400.0) err += 604800.0;
        ZR_LOG(6, "    Init Time:  Sleep Time:%d(s) Err:%.9f(s) Init Unc:%.6f(s)\n",
               int(tm->m_sleepReport.sleepSec), err, tm->m_sleepReport.unc * 1e-6);
        // The uncertainty is in microseconds, so the limit is 60 s, and exactly 60 s already
        // fails.
        timeGood = tm->m_sleepReport.unc < 60000000u;
    } else {
        ZR_LOG(6, "    Init Time:  was not available\n");
    }

    // Frequency: the oscillator offset read from the store.
    bool freqGood = false;
    const ZrPeOscMgr* osc = m_pAsst ? &m_pAsst->m_osc : nullptr;
    if (osc && osc->m_bFromNv) {
        // The week difference keeps the age right across a week boundary: stored at 604700 s and
        // read at 100 s of the next week gives 604800 - 604600 = 200 s.
        const double age =
            (double(g.week) - double(osc->m_read.week)) * 604800.0 + (sow - osc->m_read.ms * 0.001);
        ZR_LOG(6, "    Init Freq:  Age:%.1f(s) Err:%.3f(ppb) Init Unc:%d(ppb)\n", age,
               double(osc->m_read.offset) - driftPpb, int(osc->m_read.unc));
        freqGood = osc->m_read.unc < 1000;
    } else {
        ZR_LOG(6, "    Init Freq:  was not available\n");
    }

    // Position: the seed as the last assistance position left it, against this fix.
    bool posGood = false;
    if (m_bSeedHistStarted) {
        const ZrPeLla now = {m_rt.lat, m_rt.lon, m_rt.alt};
        const ZrPeLla seed = {m_initPosAtAsst.lat, m_initPosAtAsst.lon, m_initPosAtAsst.alt};
        const double horz = zrpe_horizontal_distance(&now, &seed);
        // A count of 3 reads entry 2, a count above ten reads entry 9, and an empty history gives
        // -1, for which the raw vertical accuracy is printed as 0.
        const int last = m_iSeedHistCount > 0 ? (m_iSeedHistCount < 10 ? m_iSeedHistCount : 10) - 1 : -1;
        const double rawVert = last >= 0 ? m_aSeedHist[last].pos.verAcc : 0.0;
        ZR_LOG(6, "    Init Position:  Age:%d(s)   NumAssists:%d\n", int(m_uInitPosAgeAtAsst),
               m_iSeedHistCount);
        ZR_LOG(6, "        HorzErr:%.1f(m) HorzUnc:%.0f(m) PosSrc:%d\n", horz, double(m_initPosAtAsst.unc),
               int(m_initPosAtAsst.source));
        ZR_LOG(6, "        VertErr:%.1f(m) VertUnc:%.0f(m) RawVertUnc:%.0f(m) Src:%d\n",
               m_rt.alt - m_altAsstAtAsst.alt, double(m_altAsstAtAsst.sigma), rawVert,
               int(m_altAsstAtAsst.source));
        // Only the horizontal error decides; the vertical error and the stated uncertainties are
        // just logged.
        posGood = horz < 100000.0;
    } else {
        ZR_LOG(6, "    Init Position:  was not available\n");
    }

    // Orbits of the satellites in view at the start.
    ZR_LOG(6, "    Init SV Orbital Data:\n");
    int ids[36], elev[36];
    const int n = GetVisibleAidSvs(ids, elev, 36);
    ZrUtlSet96 beSet, xevSet;
    int32_t beAges[32], xevAges[32];
    // This filler is never printed, since a row reads an age only after checking that the
    // satellite is in the matching set.
    for (int i = 0; i < 32; i++) beAges[i] = xevAges[i] = 0x7FFFFFFF;
    if (m_pAsst) {
        // The stored and long-term orbits of the GPS satellites (numbers are the SV ids).
        ZrUtlSet96 s;
        int32_t a[32], c[32];
        m_pAsst->m_gpsEph.GetBroadcastEphAges(&s, a);
        // Both sets receive only numbers 1 to 32. The rows below rely on this when they index the
        // 32-element age arrays with satellite numbers that can reach 70.
        for (int sv = 1; sv <= 32; sv++)
            if (s.IsMember(uint32_t(sv))) {
                beSet.Insert(uint32_t(sv));
                beAges[sv - 1] = a[sv - 1];
            }
        m_pAsst->m_gpsEph.GetXeoEphAges(&s, a, c);
        for (int sv = 1; sv <= 32; sv++)
            if (s.IsMember(uint32_t(sv))) {
                xevSet.Insert(uint32_t(sv));
                xevAges[sv - 1] = a[sv - 1];
            }
    }
    Row svRow = {{0}, 0}, elRow = {{0}, 0}, beRow = {{0}, 0}, xevRow = {{0}, 0}, cbeeRow = {{0}, 0};
    int nBe = 0, nXev = 0, nCbee = 0;
    for (int i = 0; i < n; i++) {
        char cell[16];
        snprintf(cell, sizeof cell, "%5d ", ids[i]);
        svRow.Add(cell);
        snprintf(cell, sizeof cell, "%5d ", elev[i]);
        elRow.Add(cell);
        const uint32_t sv = uint32_t(ids[i]);
        if (beSet.IsMember(sv)) {
            ++nBe;
            // The division flips the sign: 7200 s prints as -2.0 hours. The long-term row keeps
            // its sign, so 172800 s prints as +2.0 days.
            snprintf(cell, sizeof cell, "%+5.1f ", beAges[sv - 1] / -3600.0);
            beRow.Add(cell);
        } else {
            beRow.Add("   -- ");
        }
        if (xevSet.IsMember(sv)) {
            ++nXev;
            snprintf(cell, sizeof cell, "%+5.1f ", xevAges[sv - 1] / 86400.0);
            xevRow.Add(cell);
        } else {
            xevRow.Add("   -- ");
        }
        // No CBEE data is ever served in this build.
        if (m_cbeeSvs.IsMember(sv)) ++nCbee;
        cbeeRow.Add("   -- ");
    }
    ZR_LOG(6, "              Visible SvIds: %s\n", svRow.text);
    ZR_LOG(6, "                  Elev(deg): %s\n", elRow.text);
    ZR_LOG(6, "     Broadcast Eph Age(hrs): %s\n", beRow.text);
    ZR_LOG(6, "              XEV Age(days): %s\n", xevRow.text);
    ZR_LOG(6, "             CBEE Age(days): %s\n", cbeeRow.text);

    const char* type = "Cold";
    if (timeGood && freqGood && posGood) {
        if (nBe >= 4)
            type = "Hot";
        else if (nCbee > 3 || nXev > 3)
            type = "WarmWithOrbits";
        else
            type = "Warm";
    }
    ZR_LOG(6, "    Startup Type: %s\n", type);
    ZR_LOG(6, "ZrPeManager::End Initial data analysis\n");
    ZR_LOG(5, "---SMART_LOGGING---<%s>---|%d|\n", type, int(m_uTtffMs / 1000));
}

// Returns 0 for cold, 1 for warm with assisted or long-term orbits, 2 for plain warm and 3 for
// hot. Unless time is known to better than 60 s, position to better than 1000 m and the seed
// history has started, the orbits are not looked at.
int ZrPeKF::ComputeStartupType() {
    if (!m_pAsst) return 0;
    const uint32_t lms = m_pMsmt->GetMeasLms();
    ZrPeGpsTime g;
    const bool timeKnown =
        m_pAsst->m_pTime->LmsToGps(lms, &g) != ZrPeTimeManager::kNoTime && double(g.unc) < 60000000.0;
    ZrAsstPos p;
    const bool posKnown = m_pAsst->m_asstPos.GetPosition(&p) && p.horAcc < 1000.0;
    if (!(timeKnown && posKnown && m_bSeedHistStarted)) return 0;
    // The satellites the range-aid set holds an aid for.
    ZrUtlSet96 aided;
    if (const ZrPeRangeAidGen* ra = m_pAsst->m_pRangeAid)
        for (int i = 0; i < ZrPeRangeAidGen::kEntries; i++) {
            // Any nonzero flag makes a satellite aided. Its elevation does not matter here, unlike
            // in GetVisibleAidSvs.
            const ZrPeRangeAid& e = ra->m_aEntry[i];
            if (e.svId >= 1 && e.svId <= 70 && e.flags != 0) aided.Insert(uint32_t(e.svId));
        }
    // Each manager's class of every satellite with usable data: 1 broadcast, 2 assisted,
    // 3 long-term orbit.
    ZrUtlSet96 c1, c2, c3;
    // The same three sets go through all four managers, so the counts rely on each call adding to
    // them rather than starting afresh.
    m_pAsst->m_gpsEph.GetValidSvSet(&c1, &c2, &c3);
    m_pAsst->m_qzssEph.GetValidSvSet(&c1, &c2, &c3);
    m_pAsst->m_glnEph.GetValidSvSet(&c1, &c2, &c3);
    m_pAsst->m_waas.GetSatSetsByState(&c1, &c2, &c3);
    ZrUtlSet96 cbee;
    m_pAsst->m_ee.GetValidSatSet(&cbee);
    const int nA = (aided & c1).Count(), nB = (aided & c2).Count(), nC = (aided & c3).Count(),
              nD = (aided & cbee).Count();
    if (nA >= 4) return 3;
    // Each class must reach four by itself. Three broadcast and four assisted satellites give 1,
    // but three of each give 2, because the classes are not summed.
    if (nD > 3 || nC > 3 || nB > 3) return 1;
    return 2;
}

void ZrPeKF::ReportStartupType() {
    m_iStartupType = ComputeStartupType();
    ZR_LOG(6, "    ZRL_Startup Type: %s\n", kTypeNames[m_iStartupType]);
}
