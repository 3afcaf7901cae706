// Where to look for a satellite: acquisition windows from the satellite's own
// measurement, its aid and the clock model, whichever is better for the code time and for
// the Doppler; whether the aid alone is good enough to track; the raw aid parameters.
// Owns the user dynamics, the measurement Kalman filter, the oscillator-rate detector,
// the clock model and the satellite aid.
//
// Ground rules: main thread only; no allocation; every member built in place.
#pragma once

#include "zr_types.h"
#include "zrme_clkmodmgr.h"
#include "zrme_mkf.h"
#include "zrme_msmtsource.h"
#include "zrme_sataidmgr.h"
#include "zrme_userdynamic.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

// Flags of an acquisition window.
enum {
    ZRME_WIN_BIT_PHASE = 1,  // bit phase from the measurement
    ZRME_WIN_SS = 2,
    ZRME_WIN_NAV = 3,       // bit sync with the navigation data
    ZRME_WIN_BIT_TIME = 4,  // code time known modulo 20 ms
    ZRME_WIN_AID_DOP = 5,   // Doppler from the aid
    ZRME_WIN_DOP_RATE = 6,
};

// Options of GetMeAcqWindow.
enum {
    ZRME_WINOPT_FORCE_AID = 0,
    ZRME_WINOPT_RATE_DET = 2,
    ZRME_WINOPT_DUP = 3,
};

struct ZrMeAcqWindow {
    ZrMeAcqWindow();
    ZrUtlSet96 m_otFlags;
    u32 m_ulSpare;
    float m_fSs;
    double m_dDoppler;
    double m_dDopplerUnc;
    double m_dDopplerRate;
    double m_dAidDopplerUnc;
    double m_dTrigTimeSec;
    double m_dCodeUncSec;
    u8 m_ucSpare;
    u8 m_bFromAid;
};

struct ZrMeTestSignalRec {
    u16 m_usMode;
    s8 m_cSvId;
    u16 m_usValue;
};

// Oscillator rate from the clock offsets the position engine reports, and an oscillator
// estimate from measured against aided Doppler.
class ZrMeOscRateDet {
  public:
    explicit ZrMeOscRateDet(ZrMeSatAidMgr* satAid);
    void UpdateClkDynamics(u32 lms, double offset, u16 value);
    bool SetFreqMeas(u16 sv, double doppler, double unc, double targetLms);

    u32 m_ulCount;
    u32 m_ulHighCount;
    double m_dRate;
    double m_dOscEst;
    double m_dOscW;
    u8 m_bOscValid;
    u32 m_ulPrevLms;
    double m_dPrevOffset;

  private:
    ZrMeSatAidMgr* m_pSatAid;
};

class ZrMeWinMgr : public ZrUtlPatchBase, public ZrMeTestSignalIf {
  public:
    ZrMeWinMgr(ZrMeMsmtSource* msmt, u32 settings);

    virtual bool GetMeAcqWindow(u16 sv, ZrMeAcqWindow& out, double targetLms, const ZrUtlSet96& options);
    virtual bool GetMeAidParams(u16 sv, ZrMeAcqWindow& out, double targetLms);
    virtual void GetClockAid(ZrMeClkModel& out, u32 lms) { m_otClkMod.GetClockAid(out, lms); }

    bool IsAidingGoodForTrack(u16 sv, double targetLms, float maxChips, float maxPpb);
    void SetSatAiding(const ZrSatAidSet& set);
    void SetOscOffsetMeas(u32 lms, double offset, double unc);

    void SetTestSignal(const ZrMeTestSignalRec& rec);
    bool IsTestSignalMode() override;
    u8 GetTestSvId() const { return m_bTestLatched ? m_ucTestSv : 0; }
    u8 GetTestSv2() const { return m_bTestLatched ? m_ucTestSv2 : 0; }
    u8 GetTestValue() const { return m_bTestLatched ? m_ucTestValue : 0; }
    void SetTestSvId(u8 sv) { m_ucTestSv = sv; }

    ZrMeUserDynamic& UserDynamic() { return m_otUserDyn; }
    ZrMeMkf& Mkf() { return m_otMkf; }
    ZrMeOscRateDet& RateDet() { return m_otRateDet; }
    ZrMeClkModMgr& ClkMod() { return m_otClkMod; }
    ZrMeSatAidMgr& SatAid() { return m_otSatAid; }

  private:
    // The SV's aid and clock at the target: code uncertainty (s) and the clock offset of
    // its system; false (logged) without usable aid or millisecond clock.
    bool AidCode(u16 sv, double targetLms, ZrSatAidEntry*& a, ZrMeClkModel& c, double& codeUnc, double& bias);

    ZrMeMsmtSource* m_pMsmt;
    ZrMeUserDynamic m_otUserDyn;
    ZrMeMkf m_otMkf;
    ZrMeOscRateDet m_otRateDet;
    ZrMeClkModMgr m_otClkMod;
    ZrMeSatAidMgr m_otSatAid;
    u16 m_usTestMode;
    u8 m_ucNumAided;
    u8 m_bTestLatched;
    u8 m_ucTestSv;
    u8 m_ucTestSv2;
    u8 m_ucTestValue;
    u32 m_ulSettings;
};
