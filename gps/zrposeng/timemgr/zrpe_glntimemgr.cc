/*
 * Learns GLONASS time from decoded navigation strings and offers it to the time manager.
 * ProcessString saves strings 1, 4 and 5, tracks satellite health and feeds the GPS offset to
 * FilterTauGps; LearnTime then dates the string and gathers evidence for time of day, day and
 * year. OfferToTimeManager passes the result on once the first three kinds of evidence and a valid
 * offset exist. The held time is a pair, m_uLms and m_uTodMs, which must change together, and
 * GetTimeAt extrapolates from it. A restored record brings back values but no evidence.
 */
#include "zrpe_glntimemgr.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrpe_timemgr.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrpe_glntimemgr_hook(void) {}

// A field of a string counted from its first transmitted bit (bit 31 of word 0).
static uint32_t GlnBits(const uint32_t* w, uint32_t offset, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = offset + i;
        // A string has three 32-bit words. A field running past bit 95 is cut there, and the
        // result holds only the bits read so far.
        if (b >= 96) break;
        // Bits are taken from the top of each word: offset 59 is word 1, shifted right by 31 - 27
        // = 4.
        v = (v << 1) | ((w[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

// GLONASS signed fields carry a sign bit above the magnitude.
static int32_t GlnSigned(const uint32_t* w, uint32_t offset, uint32_t n) {
    const uint32_t v = GlnBits(w, offset, n);
    // The magnitude is not in two's complement: with n = 4 the bits 1011 give -3, not -5.
    const uint32_t mag = v & ((1u << (n - 1)) - 1u);
    return (v >> (n - 1)) ? -int32_t(mag) : int32_t(mag);
}

// With no evidence set, nothing can be offered yet. The measurement and assistance managers start
// as null, and LearnTime gives up early while either is null.
ZrPeGlnTimeMgr::ZrPeGlnTimeMgr(ZrPeTimeManager* time)
    : m_bInconsistent(0),
      m_bSpare(0),
      m_aEvidence(),
      m_uLms(0),
      m_uTodMs(0),
      m_uDay(0),
      m_uYear(0),
      m_uUnc(0xFFFFFFFFu),
      m_uNa(0),
      m_uUtcYear(0),
      m_dTauC(0),
      m_dTauGps(0),
      m_bAccepted(0),
      m_pMsmt(nullptr),
      m_pAsst(nullptr),
      m_pTime(time),
      m_iKp(-2),
      m_bTauValid(0),
      m_bTauFirst(1),
      m_dTauAvg(0),
      m_uTauCount(0),
      m_aSlot() {
    CheckPatch(zrpe_glntimemgr_hook);
}

// Smooths the broadcast offset, in seconds, with a confidence count from 0 to 3. Values within 30
// ns of the average raise the count and outliers lower it; the offset is valid while the count is
// not 0.
void ZrPeGlnTimeMgr::FilterTauGps(double b) {
    const bool wasValid = m_bTauValid != 0;
    const double tmTau = m_pTime ? m_pTime->m_state.tauGps : 0.0;
    const bool tmHas = m_pTime && m_pTime->m_state.tauGpsValid;
    if (m_bTauFirst) {
        m_bTauFirst = 0;
        if (!tmHas) {
            m_dTauAvg = b;
            m_uTauCount = 0;
            ZR_LOG(6, "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:<n/a>  delta:<n/a>  avgTG:%.1fns\n",
                   (int)m_uTauCount, b * 1e9, m_dTauAvg * 1e9);
        } else {
            const double d = fabs(tmTau - b) * 1e9;
            // A first value that agrees with the time manager's own counts as confirmed at once.
            // Otherwise the count stays 0 and a second agreeing broadcast is needed.
            if (d <= 30.0) {
                m_dTauAvg = (b + tmTau) / 2;
                m_uTauCount = 1;
            } else {
                m_dTauAvg = b;
                m_uTauCount = 0;
            }
            ZR_LOG(6, "TauGps: Init: cTGv:%d  brdcstTG:%.1fns  tmTG:%.1fns  delta:%.1fns  avgTG:%.1fns\n",
                   (int)m_uTauCount, b * 1e9, tmTau * 1e9, d, m_dTauAvg * 1e9);
        }
    } else if (fabs(b - m_dTauAvg) * 1e9 <= 30.0) {
        m_dTauAvg = 0.7 * m_dTauAvg + 0.3 * b;
        if (m_uTauCount < 3) ++m_uTauCount;
    } else {
        // The average is given up only when the count runs out. From count 3 at 100 ns, two values
        // of 200 ns leave the average alone, the third replaces it and makes it invalid, and a
        // fourth makes it valid again.
        if (m_uTauCount > 0) --m_uTauCount;
        if (m_uTauCount == 0) m_dTauAvg = b;
    }
    m_bTauValid = m_uTauCount != 0;
    // Publishes when the offset becomes valid or has moved by at least 5 ns, so small filter steps
    // do not reach the time manager.
    if (m_bTauValid && (!wasValid || fabs(m_dTauGps - m_dTauAvg) * 1e9 >= 5.0)) {
        m_dTauGps = m_dTauAvg;
        if (m_pTime) m_pTime->SetTauGps(m_dTauAvg);
        ZR_LOG(6, "TauGps Updated to:%.1fns\n", m_dTauAvg * 1e9);
    }
    ZR_LOG(6, "TauGps: Set:  cTGv:%d  brdcstTG:%.1fns  avgTG:%.1fns  delta:%.1fns  tmTG:%.1fns\n",
           (int)m_uTauCount, b * 1e9, m_dTauAvg * 1e9, (b - m_dTauAvg) * 1e9, tmTau * 1e9);
}

void ZrPeGlnTimeMgr::ProcessString(const ZrMeGlnsString& s, uint32_t n, uint32_t curLms) {
    ZR_ASSERT(n >= 1 && (n <= 5 || n == 14));
    // Channels -7 to 6 map to slots 0 to 13; anything else would index outside that range.
    if (s.m_cFcn < -7 || s.m_cFcn > 6) return;
    Slot& slot = m_aSlot[s.m_cFcn + 7];
    const uint32_t sv = s.m_usSvId;
    if (n == 1 || n == 4 || n == 5) {
        uint32_t* dst = n == 1 ? slot.str1 : n == 4 ? slot.str4 : slot.str5;
        // The size of str1 is used for all three destinations, so the three arrays must stay
        // equally long.
        memcpy(dst, s.m_aulWords, sizeof slot.str1);
        (n == 1 ? slot.lms1 : n == 4 ? slot.lms4 : slot.lms5) = curLms;
        if (sv < 96) (n == 1 ? m_have1 : n == 4 ? m_have4 : m_have5).Insert(sv);
        ZR_LOG(6,
               n == 1   ? "Save string1 SvId %d,CurLms %lu\n"
               : n == 4 ? "Save string4 SvId %d,CurLms %lu\n"
                        : "Save string5 SvId %d,CurLms %lu\n",
               (int)sv, (unsigned long)curLms);
    }
    if (sv >= 96) return;
    bool tryTau = false;
    if (n == 2 || n == 3) {
        // Health is the top bit of a three-bit field in string 2 and a single bit in string 3.
        // Whichever came last decides membership in m_healthy.
        const bool bad = n == 2 ? (GlnBits(s.m_aulWords, 5, 3) & 4u) != 0 : GlnBits(s.m_aulWords, 20, 1) == 1;
        if (bad)
            m_healthy.Remove(sv);
        else
            m_healthy.Insert(sv);
        // Health may become known only after string 5 was saved, so strings 2 and 3 can use the
        // saved copy. tauTaken keeps them from feeding the same value repeatedly, while a new
        // string 5 from a healthy satellite is always used.
        tryTau = m_healthy.IsMember(sv) && m_have5.IsMember(sv) && !slot.tauTaken;
    } else if (n == 5) {
        tryTau = m_healthy.IsMember(sv);
    }
    if (tryTau) {
        // One unit is 2^-30 s, about 0.93 ns.
        FilterTauGps(GlnSigned(slot.str5, 54, 22) * ldexp(1.0, -30));
        slot.tauTaken = 1;
    }
    LearnTime(s, n, curLms, slot);
}

// Bits of one evidence entry, where zero means nothing is known. A second agreeing value turns on
// kTwoSat, after which LearnTime stops learning that kind.
enum { kHaveAsst = 2, kOneSat = 4, kTwoSat = 8 };

// Does nothing until everything needed is present, so it can be called after any string.
// m_bAccepted receives the answer, which TakeValue consults when a contradiction appears.
void ZrPeGlnTimeMgr::OfferToTimeManager() {
    if (!m_pTime || !m_bTauValid) return;
    for (int k = 0; k < 3; ++k)
        if (m_aEvidence[k] == 0) return;
    m_pTime->InitializeWithGlnsTime(m_uLms, m_uTodMs, uint16_t(m_uDay), m_uYear, m_uUnc, m_dTauGps,
                                    &m_bAccepted);
}

// A time of day seen at LMS m: taken from one satellite, confirmed by a later one whose
// elapsed time agrees within 100 s.
bool ZrPeGlnTimeMgr::TakeTod(uint32_t m, uint32_t tod, uint32_t sv) {
    uint8_t& ev = m_aEvidence[ZRPE_GLN_TIME_OF_DAY];
    if (ev == 0) {
        // Sets the anchor pair: m_uTodMs belongs to m_uLms. PassMidnight uses the same 73 and
        // 12000, so the two places must change together.
        m_uLms = m - 73;
        m_uTodMs = tod;
        m_uUnc = 12000;
        ev |= kOneSat;
        ZR_LOG(6, "added ZRPE_GLN_TIME_OF_DAY from 1sat\n");
        return true;
    }
    // The signed difference survives a counter wrap. Strings at most 2000 ms after the anchor, or
    // before it, cannot confirm it.
    if (int32_t(m - m_uLms) <= 2000) return false;
    const int64_t lmsElapsed = int64_t(uint32_t(m - m_uLms));
    int64_t todElapsed = int64_t(tod) - int64_t(m_uTodMs);
    // A smaller time of day means midnight passed. Held 86390000 and new 20000 give -86370000 +
    // 86400000 = 30000 ms elapsed.
    if (tod < m_uTodMs) todElapsed += 86400000;
    const int64_t d = lmsElapsed - todElapsed;
    if (d > 100000 || d < -100000) {
        m_bInconsistent = 1;
        return false;
    }
    // If only assistance was present, this value counts as the first from a satellite. The anchor
    // pair is not moved by a confirmation.
    ev |= (ev & kOneSat) ? kTwoSat : kOneSat;
    ZR_LOG(6, "added ZRPE_GLN_TIME_OF_DAY from 2sat\n");
    (void)sv;
    return true;
}

// A day or year value: taken, confirmed, or (different) marked inconsistent.
void ZrPeGlnTimeMgr::TakeValue(int kind, uint32_t value, uint32_t* held, const char* first,
                               const char* second) {
    uint8_t& ev = m_aEvidence[kind];
    if (ev == 0) {
        *held = value;
        ev |= kOneSat;
        ZR_LOG(6, "%s", first);
    } else if (value != *held) {
        m_bInconsistent = 1;
        // A contradiction keeps the held value, but if the time manager already accepted this time
        // it is told to reset.
        if (m_bAccepted && m_pTime) m_pTime->m_bNeedReset = 1;
    } else {
        ev |= (ev & kOneSat) ? kTwoSat : kOneSat;
        ZR_LOG(6, "%s", second);
    }
}

// A string's time of day below the held one: a GLONASS midnight passed since.
void ZrPeGlnTimeMgr::PassMidnight(uint32_t m, uint32_t tod) {
    // Moves the anchor to the new string and advances the day if one is known. The caller must
    // already hold a time of day.
    m_uLms = m - 73;
    m_uTodMs = tod;
    m_uUnc = 12000;
    if (m_aEvidence[ZRPE_GLN_DAY_OF_4YEAR]) {
        // Four years have 4 * 365 + 1 = 1461 days, and m_uYear is the first year of that period,
        // hence the step of 4.
        if (++m_uDay > 1461) {
            m_uDay = 1;
            if (m_aEvidence[ZRPE_GLN_YEAR]) m_uYear += 4;
        }
    }
}

void ZrPeGlnTimeMgr::LearnTime(const ZrMeGlnsString& s, uint32_t n, uint32_t curLms, Slot& slot) {
    const uint32_t sv = s.m_usSvId;
    // Only a healthy channel's strings, tagged with a decoded time, set the time.
    ZrPeGlnStringStatus st = {0, -1, -1};
    if (m_pAsst) m_pAsst->m_glnSvStatus.GetStringStatus(s.m_cFcn, &st);
    const ZrPeSvTimeMeas* meas = m_pMsmt ? m_pMsmt->GetTimeMeas(int(sv)) : nullptr;
    // The status starts as unhealthy, so a missing assistance manager also ends here. String and
    // measurement must both carry a decoded time, because their difference gives the string's age.
    if (st.healthy != 1 || meas == nullptr || !(meas->flags & (1u << 5)) || !(s.m_usTimeValid & 1)) {
        ZR_LOG(7, "glntime %d\n", __LINE__);
        return;
    }
    // The string's age by the decoded time and by the chip's counter must agree.
    const int64_t measTod = int64_t(meas->todSec * 1000.0 + 0.5);
    int64_t ageTod = measTod - int64_t(s.m_ulTodMs);
    if (ageTod < 0) ageTod += 86400000;
    // The 16-bit difference handles a counter wrap: 100 - 65000 becomes 636 ms. It cannot express
    // ages above 65535 ms, so the equality test below rejects older strings.
    const int64_t ageLms = uint16_t(meas->lms16 - s.m_usStartSysMs);
    if (ageTod != ageLms) {
        ZR_LOG(7, "glntime %d\n", __LINE__);
        return;
    }
    // The local counter value at which the string's own time of day held; later steps compare it
    // with m_uLms.
    const uint32_t m = m_pMsmt->GetMeasLms() - uint32_t(ageLms);
    // Offers what was known before this string, since ProcessString may just have made the offset
    // valid.
    OfferToTimeManager();
    const uint32_t* w = s.m_aulWords;
    uint8_t* ev = m_aEvidence;
    if (n == 1 && !(ev[ZRPE_GLN_TIME_OF_DAY] & kTwoSat)) {
        // Hours, minutes and a half-minute bit: 10 h, 20 min and a set bit give 36000000 + 1200000
        // + 30000 = 37230000 ms. The result must equal the string's time tag to be used.
        const uint32_t tod =
            GlnBits(w, 9, 5) * 3600000u + GlnBits(w, 14, 6) * 60000u + GlnBits(w, 20, 1) * 30000u;
        if (tod == s.m_ulTodMs) {
            ZR_LOG(6, "Get Glns tod from current string1 SvId %d,CurLms %lu,StrLms %lu\n", int(sv),
                   (unsigned long)curLms, (unsigned long)slot.lms1);
            TakeTod(m, tod, sv);
        }
    } else if (n >= 2 && n <= 5 && ev[ZRPE_GLN_TIME_OF_DAY] == 0 && m_healthy.IsMember(sv) &&
               m_have1.IsMember(sv)) {
        // A saved string 1 from the same satellite lets a later string supply the first time of
        // day through its own tag. It cannot serve as confirmation, as this branch needs empty
        // evidence.
        ZR_LOG(6, "Get Glns tod from saved string1 SvId %d,StrLms %lu\n", int(sv), (unsigned long)slot.lms1);
        TakeTod(m, s.m_ulTodMs, sv);
        m_have1.Remove(sv);
    }
    // ProcessString has just added this entry. It survives only when an earlier check returned, so
    // a saved string 1 is one that could not be dated on arrival.
    if (n == 1) m_have1.Remove(sv);
    // Saved strings 4 and 5 count when they were received after the last midnight.
    const bool todKnown = ev[ZRPE_GLN_TIME_OF_DAY] != 0;
    if (n != 4 && m_have4.IsMember(sv)) {
        // The time since midnight must cover the string's age. At 60000 ms after midnight, a
        // string saved 90000 ms ago belongs to the previous day and is dropped unused.
        if (s.m_ulTodMs >= curLms - slot.lms4 && todKnown && !(ev[ZRPE_GLN_DAY_OF_4YEAR] & kTwoSat)) {
            const uint32_t nt = GlnBits(slot.str4, 59, 11);
            ZR_LOG(6, "Get Glns day of 4 year from saved string4 SvId %d,StrLms %lu\n", int(sv),
                   (unsigned long)slot.lms4);
            if (nt >= 1 && nt <= 1461) {
                if (ev[ZRPE_GLN_DAY_OF_4YEAR] == 0) m_uDay = nt;
                ev[ZRPE_GLN_DAY_OF_4YEAR] |= (ev[ZRPE_GLN_DAY_OF_4YEAR] & kOneSat) ? kTwoSat : kOneSat;
            }
        }
        m_have4.Remove(sv);
    }
    if (n != 5 && m_have5.IsMember(sv)) {
        if (s.m_ulTodMs >= curLms - slot.lms5 && todKnown && !(ev[ZRPE_GLN_YEAR] & kTwoSat)) {
            const uint32_t n4 = GlnBits(slot.str5, 49, 5);
            ZR_LOG(6, "Get Glns 4 year period from saved string5 SvId %d,StrLms %lu\n", int(sv),
                   (unsigned long)slot.lms5);
            if (n4 >= 1 && n4 <= 31) {
                // Four-year periods count from 1996: n4 = 1 gives 1996 and n4 = 8 gives 2024.
                if (ev[ZRPE_GLN_YEAR] == 0) m_uYear = n4 * 4 + 1992;
                ev[ZRPE_GLN_YEAR] |= (ev[ZRPE_GLN_YEAR] & kOneSat) ? kTwoSat : kOneSat;
            }
        }
        m_have5.Remove(sv);
    }
    if (n == 4 && todKnown && !(ev[ZRPE_GLN_DAY_OF_4YEAR] & kTwoSat) && int32_t(m - m_uLms) > 0) {
        const uint32_t nt = GlnBits(w, 59, 11);
        // Only one midnight can be recognised from a smaller time of day, so the held time must be
        // less than a day old.
        if (nt < 1 || nt > 1461 || uint32_t(m - m_uLms) > 86399999u) {
            ZR_LOG(7, "glntime %d\n", __LINE__);
            return;
        }
        if (s.m_ulTodMs < m_uTodMs) {
            const bool dayKnown = ev[ZRPE_GLN_DAY_OF_4YEAR] != 0;
            PassMidnight(m, s.m_ulTodMs);
            // PassMidnight moves the year only when the day is known. With the day unknown, day 1
            // after a midnight shows that a new four-year period began, so the year is advanced
            // here.
            if (!dayKnown && ev[ZRPE_GLN_YEAR] && nt == 1) m_uYear += 4;
        }
        TakeValue(ZRPE_GLN_DAY_OF_4YEAR, nt, &m_uDay, "added ZRPE_GLN_DAY_OF_4YEAR from 1sat\n",
                  "added ZRPE_GLN_DAY_OF_4YEAR from 2sat\n");
        m_have4.Remove(sv);
    }
    if (n == 5 && todKnown && ev[ZRPE_GLN_DAY_OF_4YEAR] && !(ev[ZRPE_GLN_YEAR] & kTwoSat) &&
        int32_t(m - m_uLms) >= 0) {
        const uint32_t n4 = GlnBits(w, 49, 5);
        if (n4 < 1 || n4 > 31 || uint32_t(m - m_uLms) > 86399999u) {
            ZR_LOG(7, "glntime %d\n", __LINE__);
            return;
        }
        // Rolls day and year over first, so that the broadcast year is compared with the value for
        // the new day.
        if (s.m_ulTodMs < m_uTodMs) PassMidnight(m, s.m_ulTodMs);
        TakeValue(ZRPE_GLN_YEAR, n4 * 4 + 1992, &m_uYear, "added ZRPE_GLN_YEAR from 1sat\n",
                  "added ZRPE_GLN_YEAR from 2sat\n");
        m_have5.Remove(sv);
    }
    if (n == 5 && ev[ZRPE_GLN_YEAR] && !(ev[ZRPE_GLN_UTC_MODEL] & kTwoSat)) {
        const uint32_t na = GlnBits(w, 5, 11);
        if (na < 1 || na > 1461) {
            ZR_LOG(7, "glntime %d\n", __LINE__);
            return;
        }
    }
    // Frames last 30 s and five form a 150 s superframe; only the fifth is used. A time of 130000
    // ms gives 130000 / 30000 = 4 and passes.
    if (n == 14 && (s.m_ulTodMs % 150000) / 30000 == 4) {
        if (!(ev[ZRPE_GLN_LEAP_NOTICE] & kOneSat)) {
            m_iKp = int32_t(GlnBits(w, 26, 2));
            ev[ZRPE_GLN_LEAP_NOTICE] |= kOneSat;
            ZR_LOG(6, "string 14, correction=%d\n", int(m_iKp));
        } else {
            ev[ZRPE_GLN_LEAP_NOTICE] |= kTwoSat;
        }
    }
    // Offers again with whatever this string added.
    OfferToTimeManager();
    ZR_LOG(7, "glntime %d [%x %x %x] [%lu %lu %lu %lu (%lu)] [%g %g %lu %lu]\n", __LINE__, ev[0], ev[1],
           ev[2], (unsigned long)m_uLms, (unsigned long)m_uTodMs, (unsigned long)m_uDay,
           (unsigned long)m_uYear, (unsigned long)m_uUnc, m_dTauGps, m_dTauAvg, (unsigned long)m_uNa,
           (unsigned long)m_uUtcYear);
}

void ZrPeGlnTimeMgr::SetUtcModel(uint8_t n4, uint16_t na, int32_t tauC, int32_t tauGps, int8_t kp) {
    m_uNa = na;
    m_uUtcYear = uint32_t(n4) * 4 + 1992;
    m_dTauC = ldexp(double(tauC), -31);
    // A zero offset counts as not supplied and leaves the learned one in place. A supplied value
    // bypasses the filter, whose next run decides validity again from its own count.
    if (tauGps != 0) {
        m_dTauGps = ldexp(double(tauGps), -30);
        m_bTauValid = 1;
        if (m_pTime) m_pTime->SetTauGps(m_dTauGps);
    }
    m_aEvidence[ZRPE_GLN_UTC_MODEL] |= 2;
    m_aEvidence[ZRPE_GLN_LEAP_NOTICE] |= 2;
    m_iKp = kp;
}

// Returns a mask with one bit for each of the first four evidence kinds that is missing, so 0
// means all are present. The time and remainder are written only if the conversion succeeds, the
// uncertainty regardless.
uint32_t ZrPeGlnTimeMgr::GetTimeAt(uint32_t lms, ZrPeGnssTime* out, int32_t* remMs, uint32_t* unc) const {
    uint32_t missing = 0;
    for (int k = 0; k < 4; ++k)
        if (m_aEvidence[k] == 0) missing |= 1u << k;
    ZrPeGlnsTime g;
    g.year = int32_t(m_uYear);
    g.day = int16_t(m_uDay);
    g.hour = int8_t(m_uTodMs / 3600000);
    g.minute = int8_t(m_uTodMs / 60000 % 60);
    g.second = int8_t(m_uTodMs / 1000 % 60);
    ZrPeGnssTime t(ZrPeTimeSpan(), &m_conv);
    if (t.FromGlns(g)) {
        // The signed difference also allows times before the anchor. The milliseconds dropped from
        // g are added back here.
        int64_t ms = int64_t(int32_t(lms - m_uLms)) + m_uTodMs % 1000;
        // Rounds to the nearest second and leaves a remainder from -500 to 499: 1600 ms gives 2 s
        // and -400 ms, and -501 ms gives -1 s and 499 ms.
        int64_t s = ms >= 0 ? (ms + 500) / 1000 : -((-ms + 499) / 1000);
        int64_t r = ms - s * 1000;
        if (r > 500) {
            ++s;
            r -= 1000;
        }
        *out = t + ZrPeTimeSpan::FromSeconds(s);
        if (remMs) *remMs = int32_t(r);
    }
    if (unc) *unc = m_uUnc;
    return missing;
}

void ZrPeGlnTimeMgr::Serialize(ZrUtlNvSink* sink) const {
    ZrUtlSlogCodec r;
    // Type 26, version 1. Deserialize repeats this order and checks the exact length, so a changed
    // field needs a matching change there.
    r.Init(26, 1);
    for (uint8_t e : m_aEvidence) zrutl_slog_write_u8(&r, e);
    zrutl_slog_write_u8(&r, uint8_t(m_uLms));
    zrutl_slog_write_u32(&r, m_uLms);
    zrutl_slog_write_u32(&r, m_uTodMs);
    zrutl_slog_write_u32(&r, m_uDay);
    zrutl_slog_write_u32(&r, m_uYear);
    zrutl_slog_write_u32(&r, m_uUnc);
    zrutl_slog_write_f64(&r, m_dTauGps);
    zrutl_slog_write_s16(&r, int16_t(m_iKp));
    r.Emit(sink);
}

bool ZrPeGlnTimeMgr::Deserialize(ZrUtlSlogCodec* r) {
    // 7 bytes, five u32, an f64 and an s16; anything else is refused untouched.
    if (r->type != 26 || r->version != 1 || r->length != 1 + 7 + 20 + 8 + 2 || r->cursor != 1) return false;
    for (int i = 0; i < 7; ++i) zrutl_slog_read_u8(r);
    // Saved evidence is read past and dropped, so restored values count as unconfirmed: nothing is
    // offered from them, and the first new string of each kind overwrites them. The saved offset
    // is skipped too and must be learned again.
    memset(m_aEvidence, 0, sizeof m_aEvidence);
    m_uLms = zrutl_slog_read_u32(r);
    m_uTodMs = zrutl_slog_read_u32(r);
    m_uDay = zrutl_slog_read_u32(r);
    m_uYear = zrutl_slog_read_u32(r);
    m_uUnc = zrutl_slog_read_u32(r);
    (void)zrutl_slog_read_f64(r);
    m_iKp = zrutl_slog_read_s16(r);
    return true;
}
