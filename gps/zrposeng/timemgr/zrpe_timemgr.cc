#include "zrpe_timemgr.h"

#include "asstmgr/zrpe_utcmgr.h"
#include "zrutl_log.h"

// A week difference taken modulo a power of two, into (-modulus/2, modulus/2];
// modulus 0 compares full weeks.
static void ReduceWeeks(int64_t* dweek, uint32_t modulus) {
  if (modulus == 0) return;
  const int64_t mod = modulus;
  *dweek &= (mod - 1);
  if (*dweek > mod / 2) *dweek -= mod;
}

static void zrpe_timemgr_hook(void) {}

ZrPeTimeManager::ZrPeTimeManager()
    : m_iTimeState(-1), m_uTimeUncUs(0xFFFFFFFFu), m_uRefLms(0), m_sRefWeek(0), m_uRefTowMs(0),
      m_bGlnsTimeKnown(0), m_bTauGpsKnown(0), m_dTauGps(0.0), m_bUtcOffsetKnown(0), m_iUtcOffsetMs(0),
      m_uCurrentLms(0), m_pUtcMgr(nullptr), m_bNeedReset(0), m_saved{0, 0, 0, 0} {
  CheckPatch(zrpe_timemgr_hook);
}

void ZrPeTimeManager::SetReference(uint32_t lms, int16_t week, uint32_t towMs, uint32_t uncUs) {
  m_uRefLms = lms;
  m_sRefWeek = week;
  m_uRefTowMs = towMs % kWeekMs;
  m_uTimeUncUs = uncUs;
  m_iTimeState = 0;
}

void ZrPeTimeManager::ClearTime() {
  m_iTimeState = -1;
  m_uTimeUncUs = 0xFFFFFFFFu;
}

int ZrPeTimeManager::LmsToGps(uint32_t lms, ZrPeGpsTime* out) const {
  if (!HasTime()) {
    out->week = 1421;
    out->msOfWeek = lms + 14000;
    return -1;
  }
  const int64_t ms = int64_t(m_uRefTowMs) + int32_t(lms - m_uRefLms);
  int64_t week = m_sRefWeek + ms / kWeekMs;
  int64_t tow = ms % kWeekMs;
  if (tow < 0) {
    tow += kWeekMs;
    week--;
  }
  out->week = static_cast<int16_t>(week);
  out->msOfWeek = static_cast<uint32_t>(tow);
  return 0;
}

uint32_t ZrPeTimeManager::GetLmsFromGpsTime(uint32_t* lms, const ZrPeGpsTimeMod& t) const {
  if (!HasTime()) return m_uTimeUncUs;
  const uint32_t now = m_uCurrentLms;
  const uint32_t elapsed = (now - m_uRefLms) < 0x80000000u ? now - m_uRefLms : 0;
  const uint32_t elapsedWeeks = elapsed / kWeekMs;
  const uint64_t sum = uint64_t(elapsed % kWeekMs) + m_uRefTowMs;
  const uint32_t carry = sum >= kWeekMs ? 1 : 0;
  const int64_t curTow = int64_t(sum % kWeekMs);
  int64_t dms = int64_t(t.towMs) - curTow;
  int64_t dweek = int64_t(t.week) - m_sRefWeek - elapsedWeeks - carry;
  if (dms > 302400000) {
    dweek += 1;
    dms -= kWeekMs;
  } else if (dms < -302400000) {
    dweek -= 1;
    dms += kWeekMs;
  }
  ReduceWeeks(&dweek, t.modulus);
  // The elapsed time counts from the reference to the current LMS; the result is
  // relative to the current LMS.
  const uint32_t base = elapsed ? now : m_uRefLms;
  *lms = static_cast<uint32_t>(int64_t(base) + dms + dweek * int64_t(kWeekMs));
  return m_uTimeUncUs;
}

uint32_t ZrPeTimeManager::GetSecondsSince(int32_t* seconds, uint32_t lms, const ZrPeGpsTimeMod& t,
                                          int32_t* msRem) const {
  if (!HasTime()) return m_uTimeUncUs;
  ZrPeGpsTime g;
  LmsToGps(lms, &g);
  int64_t dms = int64_t(g.msOfWeek) - t.towMs;
  int64_t dweek = int64_t(g.week) - t.week;
  if (dms > 302400000) {
    dweek += 1;
    dms -= kWeekMs;
  } else if (dms < -302400000) {
    dweek -= 1;
    dms += kWeekMs;
  }
  ReduceWeeks(&dweek, t.modulus);
  const int64_t s = (dms >= 0 ? dms + 500 : dms - 500) / 1000;
  *seconds = static_cast<int32_t>(s + dweek * 604800);
  if (msRem) *msRem = static_cast<int32_t>(dms - s * 1000);
  return m_uTimeUncUs;
}

ZrPeUtcTime ZrPeTimeManager::LmsToUtc(uint32_t lms) const {
  ZrPeUtcTime u = {1980, 1, 6, 0, 0, 0, 0};
  ZrPeGpsTime g;
  if (LmsToGps(lms, &g) != 0) return u;
  // Days since 1980-01-06, less the UTC offset when known.
  int64_t ms = int64_t(g.week) * kWeekMs + g.msOfWeek - (m_bUtcOffsetKnown ? m_iUtcOffsetMs : 0);
  int64_t days = ms / 86400000;
  int64_t rem = ms % 86400000;
  u.hour = int32_t(rem / 3600000);
  u.minute = int32_t(rem / 60000 % 60);
  u.second = int32_t(rem / 1000 % 60);
  u.ms = int32_t(rem % 1000);
  // Civil date from days since 1970-01-01 (1980-01-06 is day 3657).
  int64_t z = days + 3657 + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  u.day = int32_t(doy - (153 * mp + 2) / 5 + 1);
  u.month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  u.year = int32_t(yoe + era * 400 + (u.month <= 2 ? 1 : 0));
  return u;
}

int ZrPeTimeManager::SetUtcOffsetMs(int32_t ms) {
  if (!m_bUtcOffsetKnown || m_iUtcOffsetMs != ms) {
    m_iUtcOffsetMs = ms;
    m_bUtcOffsetKnown = 1;
    ZR_LOG(6, "UTC Offset updated with new value:%ld ms\n", (long)ms);
    return 1;
  }
  ZR_LOG(6, "UTC Offset updated with current value:%ld ms\n", (long)ms);
  return 0;
}

void ZrPeTimeManager::UpdateLeapSecFromUtcModel() {
  if (m_bUtcOffsetKnown || !m_pUtcMgr || !HasTime()) return;
  ZrPeGpsTime g;
  LmsToGps(m_uRefLms, &g);
  const ZrPeUtcGpsTime t = {uint8_t(g.week & 0xFF), g.msOfWeek, 0};
  int32_t s;
  if (!m_pUtcMgr->GetUtcOffset(&t, &s)) return;
  SetUtcOffsetMs(s * 1000);
  ZR_LOG(6, "Set timemgr UtcOffset %ldms in UpdateLeapSecFromUtcModel if Gpstime set\n", (long)m_iUtcOffsetMs);
}
