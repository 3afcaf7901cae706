/*
 * GPS time manager: the position engine's single keeper of time.
 *
 * One reference pair ties the chip's millisecond counter (LMS) to GPS time (week and
 * ms of week) and, independently, to GLONASS time (N4, NT, ms of day); an uncertainty
 * in microseconds (0xFFFFFFFF = no time) goes with it. Every other manager asks it for
 * time; nothing else in the engine keeps a clock.
 */
#ifndef ZRPE_TIMEMGR_H
#define ZRPE_TIMEMGR_H

#include <stdint.h>

#include "zrpe_gnsstime.h"
#include "zrpe_gpstime.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

// Week-qualified GPS time: the modulus is a power of two (1024 for a 10-bit week,
// 8192 or more for full weeks).
struct ZrPeGpsTimeMod {
    uint32_t towMs;
    uint32_t week;
    uint32_t modulus;
};

struct ZrPeUtcTime {
    uint16_t year, month, day, hour, minute, second, ms;
    uint16_t us;
    uint32_t unc;
};

struct ZrPeGlnsTimeOfDay {
    int16_t n4;
    int16_t nt;
    uint32_t todMs;
    int16_t us;
    int16_t ns;
    uint32_t unc;
};

// The time state; also the NVRAM time record (type 25).
struct ZrPeTimeState {
    uint32_t unc;
    int32_t legacy;
    uint32_t refLms;
    uint32_t towMs;
    uint16_t week;
    uint32_t extLow;
    uint16_t extHigh;
    uint32_t glnsTodMs;
    double tauGps;
    uint16_t n4;
    uint16_t nt;
    uint8_t tauGpsValid;
    uint8_t gpsValid;
    uint8_t glnsValid;
    uint8_t utcOffsetValid;
    int32_t utcOffsetMs;
    uint32_t sleepSec;

    void Clear();
    bool operator==(const ZrPeTimeState& o) const;
};

// A decoded subframe as the time manager screens it: the first five words, each with
// its 30 data bits and the error flags in bits 31 (bad) and 30 (uncertain).
struct ZrPeSubFrmTime {
    int16_t svId;
    uint8_t subframe;
    uint32_t lms;
    uint32_t words[5];
};

struct ZrAsstTime;
class ZrPeMsmtMgr;
class ZrQuillCtrl;
class ZrPeRangeAidGen;
class ZrPeOscMgr;
class ZrPeUtcMgr;
class ZrUtlNvSink;
class ZrUtlSlogCodec;

// Measurement facts the time manager needs from the measurement manager: whether the
// satellite is in the current set and, when it carries decoded time, that time (s)
// and the measurement LMS.
class ZrPeTimeMsmtIf {
  public:
    virtual ~ZrPeTimeMsmtIf() {}
    virtual bool InCurrentSet(int svId) const = 0;
    virtual bool DecodedTime(int svId, double* seconds, uint32_t* lms) const = 0;
    virtual void SetShortSleep(uint8_t on) = 0;
};

// What the chip is told about time (SetNvmem of the chip control).
struct ZrPeNvmemSnapshot {
    uint32_t calls;
    uint32_t refLms, extLow;
    uint16_t extHigh;
    uint8_t unitId, invalid;
};

class ZrPeTimeManager : public ZrUtlPatchBase {
  public:
    static const uint32_t kWeekMs = 604800000u;
    static const uint32_t kDayMs = 86400000u;
    static const uint32_t kNoTime = 0xFFFFFFFFu;
    // No week before this one is ever taken for a 10-bit week (October 2008): the era of
    // such a week is the one from here on, unless a known time says otherwise.
    static const uint16_t kFloorWeek = 1500;

    ZrPeTimeManager();

    bool HasTime() const { return m_state.unc != kNoTime; }

    // Conversions.
    uint32_t LmsToGps(uint32_t lms, ZrPeGpsTime* out, bool allowNegative = false) const;
    uint32_t LmsToGlns(uint32_t lms, ZrPeGlnsTimeOfDay* out, bool allowNegative = false) const;
    uint32_t LmsToCorrectedGps(double lms, ZrPeGpsTime* out, double* correctionOut, double* uncOut) const;
    uint32_t GetCorrectedGpsTime(uint32_t lms, ZrPeGpsTime* out, double* correctionOut,
                                 double* uncOut) const {
        return LmsToCorrectedGps(double(lms), out, correctionOut, uncOut);
    }
    void LmsToUtc(uint32_t lms, ZrPeUtcTime* out) const;
    void GlnsToGps(uint32_t todMs, uint16_t nt, uint32_t year, uint16_t* week, uint32_t* towMs) const;
    uint32_t GetLmsFromGpsTime(uint32_t* lms, const ZrPeGpsTimeMod& t) const;
    uint32_t GetSecondsSince(int32_t* seconds, uint32_t lms, const ZrPeGpsTimeMod& t, int32_t* msRem) const;
    void ShiftGpsTime(int32_t seconds, ZrPeGpsTimeMod* t) const;
    double GpsToGlnsTod(double gpsTodMs) const;
    uint32_t GetSatTransitTime(int svId, uint32_t* window) const;

    // Setters.
    void SetCurrentAsicLms(uint32_t lms);
    void SetMeStartupTimeInfo(uint32_t lms, uint32_t extLow, uint16_t extHigh, uint8_t valid);
    void SetTimeCorrection(double correctionMs, double uncUs);
    void SetUnitId(uint8_t id);
    void PublishUnitId(uint8_t id, uint8_t force);
    void SetLeapSeconds(int32_t s) { SetUtcOffsetMs(s * 1000); }
    int SetUtcOffsetMs(int32_t ms);
    void SetTauGps(double tau);
    void ClearGlnsTime();
    void SetRtcError(int32_t ms) { m_iRtcErrorMs = ms; }
    void NoteValidFix(uint8_t fixStatus) {
        if (fixStatus) m_bValidFix = 1;
    }
    void UpdateIniInfo(uint32_t lms, uint32_t tow, uint16_t week);
    void InitializeWithGpsTime(uint32_t lms, uint16_t week, uint32_t tow, uint32_t unc);
    void InitializeWithGlnsTime(uint32_t lms, uint32_t tod, uint16_t nt, uint32_t year, uint32_t unc,
                                double tau, uint8_t* accepted);
    int SetAsstTime(const ZrAsstTime& t, uint32_t uncMs, uint32_t source);
    void SetDataSubFrmMeas(const ZrPeSubFrmTime& m);
    void UpdateLeapSecFromSigMeas(const int* svIds, int count);
    void UpdateLeapSecFromUtcModel();
    void ReinitFromCorrectedTime();
    void RecoverFromSleep(const ZrPeTimeState& stored);
    void Reset();
    void ResetAndPublish();
    // A 10-bit week (below 1024, from assistance or the navigation message) in the 1024-week
    // era nearest the reference: the time held, else the last full week seen (the NVRAM's
    // time, the host's), never before kFloorWeek. A full week comes back as it is.
    uint16_t ResolveWeek(uint32_t week) const;

    // NVRAM record 25.
    void Serialize(ZrUtlNvSink* sink) const;
    static bool Deserialize(ZrUtlSlogCodec* record, ZrPeTimeState* out);

    void SetUtcMgr(ZrPeUtcMgr* utc) { m_pUtcMgr = utc; }
    void SetMsmt(ZrPeTimeMsmtIf* m) { m_pMsmt = m; }
    // Called when the binary log should get the state (the change bracket).
    void SetLogSink(ZrUtlNvSink* sink) { m_pLogSink = sink; }

    // Fields, in the order the engine keeps them.
    ZrPeTimeMsmtIf* m_pMsmt;
    ZrQuillCtrl* m_pChip;
    ZrPeRangeAidGen* m_pRangeAid;
    ZrPeOscMgr* m_pOsc;
    ZrPeUtcMgr* m_pUtcMgr;
    ZrPeTimeState m_state;
    uint8_t m_uUnitId;
    uint32_t m_uCurrentLms;
    double m_dFineCorrMs;
    double m_dFineUncUs;
    uint32_t m_uFineLms;
    uint32_t m_uSf1Lms;
    uint32_t m_uSf1Word3;
    uint16_t m_uSf1SvId;
    uint8_t m_bWeekCompared;
    int32_t m_iRtcErrorMs;
    ZrUtlSet96 m_otSources;
    uint8_t m_bWeekMask;
    uint8_t m_uStrikes;
    uint8_t m_bNeedReset;  // time-bad flag: reported to the chip as time invalid
    uint8_t m_bSleepHandled;
    uint8_t m_bStartupValid;
    uint32_t m_uStartupLms;
    uint32_t m_uStartupExtLow;
    uint16_t m_uStartupExtHigh;
    struct SleepReport {
        uint8_t valid;
        uint32_t sleepSec, lms;
        uint16_t week;
        uint32_t towMs, unc;
    } m_sleepReport;
    ZrPeLeapConverter m_conv;
    int32_t m_iChangeDepth;
    ZrPeTimeState m_snapshot;
    uint32_t m_uSettings;  // bit 14: a large assisted-time error does not mark the time bad
    uint8_t m_bValidFix;
    // The last confirmed decoded time, kept for a restart: valid flag, week, ms of week
    // and the log-clock ms at which it held.
    struct SavedTime {
        uint8_t valid;
        uint16_t week;
        uint32_t towMs;
        uint32_t stampMs;
    } m_saved;
    uint32_t m_uSavedLms;
    // The last full week the manager held or was handed (0: none), the era reference of
    // ResolveWeek; a reset keeps it.
    uint16_t m_uEraWeek;
    ZrUtlNvSink* m_pLogSink;
    ZrPeNvmemSnapshot m_lastNvmem;

  private:
    void BeginChange();
    void EndChange();
    void SetNvmem(uint8_t invalid);
    void DeriveGlnsFromGps();
    bool CheckWeekNumber(uint16_t week, uint32_t tow, uint32_t lms);
    void LargeErr(uint32_t tow, uint32_t lms);
    ZrPeTimeSpan GpsSpan(uint16_t week, uint32_t tow) const;
};

// GPS to UTC and back with the process-wide GPS-UTC offset.
void zrpe_gps_to_utc(const ZrPeGpsTime* g, ZrPeUtcTime* out);
void zrpe_utc_to_gps(const ZrPeUtcTime* u, ZrPeGpsTime* out);
int32_t zrpe_utc_offset_ms();

#endif
