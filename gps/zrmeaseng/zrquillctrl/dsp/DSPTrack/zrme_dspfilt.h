// DSP filter aggregate of a tracking channel: turns each one-second report into code,
// Doppler and strength estimates, from the chip's loops (HSS mode) or from the
// least-squares tracker (LSS mode), and says what the channel should be told next.
#pragma once

#include "zrdsp_lsstrk.h"
#include "zrme_dspfilt_parts.h"
#include "zrme_meas.h"
#include "zrme_winmgr.h"

// Flags of ZrMeDspFiltIn::m_otFlags.
enum {
    ZRME_DFI_LSS = 1,
    ZRME_DFI_WINDOW = 2,
    ZRME_DFI_FLL_LOCK = 3,
    ZRME_DFI_PEAK_FIT = 5,
};
// Flags of ZrMeDspFiltOut::m_otFlags.
enum {
    ZRME_DFO_CODE_ERR = 1,
    ZRME_DFO_RATE_CORR = 2,
    ZRME_DFO_END_AIDING = 3,
    ZRME_DFO_PROG_UPDATE = 4,
};
// Fail-flag member for the end of track aiding.
enum { ZRDSP_FF_END_AIDING = 8 };

struct ZrMeDspFiltIn {
    ZrMeDspFiltIn();
    ZrUtlSet96 m_otFlags;
    ZrMeAcqWindow m_otWin;
    u8 m_bHalfLong;
    float m_fSnr;
    float m_fAmp;
    float m_fChanFreqHz;
    float m_fHssFreqHz;
    u32 m_ulPrompt;
    u8 m_ucCoh;
    s32 m_lLowMinusHigh;
    s32 m_lLateMinusEarly;
    double m_dTime;
    u8 m_bReacqNotLimited;
    u8 m_bDataWipe;
    double m_dRefCarrCycles;
    double m_dCarrAcc;
    u8 m_bPllLock;
    float m_fSqCvModErr;
};

struct ZrMeDspFiltOut {
    ZrMeDspFiltOut();
    ZrUtlSet96 m_otFlags;
    u8 m_ucAccMult;
    float m_fCodeErr;  // correlator delays
    float m_fAccMs;
    float m_fRngRateCorr;  // m/s
    ZrDspSetPair* m_pFailFlags;
    u8 m_bLssPeakFitGood;
};

class ZrMeDspFilt : public ZrUtlPatchBase {
  public:
    ZrMeDspFilt(ZrDspBase* owner, ZrMeasAidFilter* aid, u8 svId, s8 chan);
    virtual void ApplyParams();
    virtual void SetLssMeas(u32 flag, double rng, double rngRate);
    virtual void ResetLss(u32 rngFrac32, double rngRate, double time);
    virtual void LssParams();
    virtual void Init(double doppler, u8 svId, s8 chan);
    virtual void SetParams(bool fineCode, u8 cohMs, u8 secondStageMs, u16 rptPeriodMs, u32 codeUnitsPerSec,
                           u32 rptFrac32);
    virtual ZrMeDspMeas& Run(ZrMeDspMeas& meas, const ZrMeDspFiltIn& in, ZrMeDspFiltOut& out, bool glnsWipe);

    // What the aggregate asks of its owner.
    virtual bool OwnerIsFirstFix();
    virtual float Threshold(u32 i);
    virtual bool GroupFlag();
    virtual float StrengthOfSnr(float snr);

    bool IsGlonass() const { return m_ucSvId >= 52 && m_ucSvId <= 65; }
    double Wavelength() const;
    double CarrierHz() const;

    ZrDspLssTrk m_otLssTrk;
    ZrMeCodeCarrTrk m_otCodeCarrTrk;
    ZrMeDetMultpth m_otDetMultpth;
    ZrDspBase* m_pOwner;
    ZrMeasAidFilter* m_pAidFilter;
    u8 m_bStarted;
    u8 m_bCcResetPending;
    u32 m_ulLastFrac;
    u8 m_ucCohMs;
    u16 m_usRptPeriodMs;
    u32 m_ulCodeUnitsPerSec;
    u8 m_ucSecondStageMs;
    u8 m_bFineCode;
    u8 m_ucSvId;
    s8 m_cChan;
    double m_dAccRng;
    double m_dCarrRngRef;
    float m_fLastRngRate;
};
