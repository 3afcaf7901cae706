// The receiver clock model: oscillator offset and the receiver time offsets against GPS
// and GLONASS time, each with an uncertainty and a level of resolution (millisecond or
// 20-ms bit). Inputs from the position engine, the measurement Kalman filter, a reset and
// epochs without measurements are merged; the model is propagated to any chip ms time.
// Changes that matter to the searches go to the aid listener as clock events.
//
// Ground rules: main thread only; no allocation.
#pragma once

#include "zr_types.h"
#include "zrme_aidlistener.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

// Flags of a clock record.
enum {
    ZRME_CLK_GPS_BIT = 1,
    ZRME_CLK_GPS_MS = 2,
    ZRME_CLK_OSC = 3,
    ZRME_CLK_GLNS_BIT = 4,
    ZRME_CLK_GLNS_MS = 5,
};

// Clock events.
enum {
    ZRME_CEV_COR_CTR = 1,
    ZRME_CEV_COR_DESYNC = 2,
    ZRME_CEV_COR_SYNC = 3,
    ZRME_CEV_OSC_CTR = 4,
    ZRME_CEV_OSC_UNC = 5,
    ZRME_CEV_BIT_SYNC = 6,
    ZRME_CEV_BIT_DESYNC = 7,
    ZRME_CEV_GLNS_COR_CTR = 8,
    ZRME_CEV_GLNS_COR_SYNC = 10,
    ZRME_CEV_GLNS_OSC_CTR = 11,
    ZRME_CEV_GLNS_OSC_UNC = 12,
    ZRME_CEV_GLNS_BIT_SYNC = 13,
};

// Code-level limits: 110 GPS chips, 182 GLONASS chips; re-centring at half of them.
const double kZrMeGpsCodeLimitSec = 0.00010752688172043011;
const double kZrMeGlnsCodeLimitSec = 0.00035616438356164383;
const double kZrMeGpsRecentreSec = 5.3763440860215054e-05;
const double kZrMeGlnsRecentreSec = 0.00017808219178082192;

struct ZrMeClkModel {
    ZrMeClkModel();
    ZrMeClkModel(const ZrMeClkModel& o) = default;
    ZrMeClkModel& operator=(const ZrMeClkModel& o) = default;
    void Log(const char* name, double cap) const;

    ZrUtlSet96 m_otFlags;
    u32 m_ulLms;
    double m_dOscOff;
    double m_dOscUnc;
    double m_dGpsBiasSec;
    double m_dGpsBiasUncSec;
    double m_dGlnsBiasSec;
    double m_dGlnsBiasUncSec;
    double m_dFull;
};

// Whether the factory test signal is in use (the window manager answers).
class ZrMeTestSignalIf {
  public:
    virtual bool IsTestSignalMode() = 0;

  protected:
    ~ZrMeTestSignalIf() {}
};

class ZrMeClkModMgr : public ZrUtlPatchBase {
  public:
    ZrMeClkModMgr(void* context, ZrMeTestSignalIf* testSignal);

    virtual void Update(const ZrMeClkModel& in, bool force);
    virtual void SetClkModFromReset(ZrMeClkModel in);
    virtual void SetMkfTime(u32 lms) { m_ulLastMkfLms = lms; }
    virtual void SetClkModFromMkf(ZrMeClkModel in);
    virtual void GetClockAid(ZrMeClkModel& out, u32 lms);
    virtual void SetClkModFromPe(s32 time, ZrMeClkModel in);
    virtual void SetClkModFromNoMsmt(ZrMeClkModel in);
    virtual void SendDeferredEvent(u32 x);
    virtual void SendEvents(const ZrUtlSet96& events);

    void SetListener(ZrMeAidListener* listener) { m_pListener = listener; }
    // Whole ppb values from the engine's settings.
    void SetOscUncLimits(s32 ppbLimit, s32 ppbThresh);
    void SetOscUncThresh(s32 ppb) { m_dOscUncThresh = ppb * 1e-9; }
    const ZrMeClkModel& State() const { return m_otState; }
    u32 LastMkfLms() const { return m_ulLastMkfLms; }
    void* Context() const { return m_pContext; }

    double m_dMaxOscOffUnc;
    double m_dOscUncThresh;
    double m_dOscUncCap;

  private:
    void Propagate(ZrMeClkModel& m, u32 lms, bool testMode);
    bool TestMode() { return m_pTestSignal && m_pTestSignal->IsTestSignalMode(); }
    void WriteSlog() const;

    ZrMeClkModel m_otState;
    u16 m_usLastUncStep;
    u8 m_bTrustPe;
    s32 m_lTrustPeTime;
    u32 m_ulLastMkfLms;
    u32 m_ulGpsBitSyncSec;
    u32 m_ulGlnsBitSyncSec;
    void* m_pContext;
    ZrMeAidListener* m_pListener;
    ZrMeTestSignalIf* m_pTestSignal;
};
