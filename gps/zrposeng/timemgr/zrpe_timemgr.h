/*
 * GPS time manager: the part the position engine uses.
 *
 * Holds one reference: the GPS week and millisecond of week at a chip millisecond
 * tag (LMS). Everything else derives from it; without a reference no GPS time is
 * known. The managers that feed the reference live with the assistance data.
 */
#ifndef ZRPE_TIMEMGR_H
#define ZRPE_TIMEMGR_H

#include <stdint.h>

#include "zrpe_gpstime.h"
#include "zrutl_patch_base.h"

// Week-qualified GPS time: the modulus is a power of two (1024 for a 10-bit week);
// modulus 1 leaves the week open (nearest occurrence of that time of week), 0
// takes the week as a full week number.
struct ZrPeGpsTimeMod {
  uint32_t towMs;
  uint32_t week;
  uint32_t modulus;
};

struct ZrPeUtcTime {
  int32_t year, month, day, hour, minute, second, ms;
};

class ZrPeUtcMgr;

class ZrPeTimeManager : public ZrUtlPatchBase {
 public:
  static const uint32_t kWeekMs = 604800000u;

  ZrPeTimeManager();

  // Sets the reference: GPS time {week, ms of week} at lms, with its uncertainty.
  void SetReference(uint32_t lms, int16_t week, uint32_t towMs, uint32_t uncUs);
  void ClearTime();
  bool HasTime() const { return m_iTimeState != -1; }

  // -1 without GPS time (out: week 1421, lms + 14000 ms); else 0 and the time at lms.
  int LmsToGps(uint32_t lms, ZrPeGpsTime* out) const;
  // The LMS of a GPS time; returns the uncertainty (us); writes nothing without time.
  uint32_t GetLmsFromGpsTime(uint32_t* lms, const ZrPeGpsTimeMod& t) const;
  // Whole seconds from t to the GPS time at lms; returns the uncertainty.
  uint32_t GetSecondsSince(int32_t* seconds, uint32_t lms, const ZrPeGpsTimeMod& t, int32_t* msRem) const;
  ZrPeUtcTime LmsToUtc(uint32_t lms) const;

  // The GPS-UTC offset: stored and marked valid when new or different (returns 1),
  // else 0. UpdateLeapSecFromUtcModel takes it from the UTC model when it is not yet
  // known and GPS time is.
  int SetUtcOffsetMs(int32_t ms);
  void SetLeapSeconds(int32_t s) { SetUtcOffsetMs(s * 1000); }
  void UpdateLeapSecFromUtcModel();
  void SetUtcMgr(ZrPeUtcMgr* utc) { m_pUtcMgr = utc; }

  // Members read by the position engine.
  int32_t m_iTimeState;      // -1 when no GPS time is known
  uint32_t m_uTimeUncUs;     // 0xFFFFFFFF when no time is known
  uint32_t m_uRefLms;
  int16_t m_sRefWeek;
  uint32_t m_uRefTowMs;
  uint8_t m_bGlnsTimeKnown;
  uint8_t m_bTauGpsKnown;
  double m_dTauGps;          // s: GPS - GLONASS offset
  uint8_t m_bUtcOffsetKnown;
  int32_t m_iUtcOffsetMs;
  uint32_t m_uCurrentLms;
  ZrPeUtcMgr* m_pUtcMgr;
  // Set when the time in use was found bad; the engine then restarts its components.
  uint8_t m_bNeedReset;
  // The last good GPS time, kept for a restart: valid flag, week, ms of week and the
  // log-clock ms at which it held.
  struct SavedTime {
    uint8_t valid;
    uint16_t week;
    uint32_t towMs;
    uint32_t stampMs;
  } m_saved;
};

#endif
