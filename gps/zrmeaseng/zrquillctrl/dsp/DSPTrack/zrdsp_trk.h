// Continuous tracking of one chip channel: programs the chip's loops, turns each
// one-second tracking report into a DSP measurement and data-bit reports, and sends the
// code and frequency corrections of the next period.
#pragma once

#include "zrdsp_base.h"
#include "zrdsp_trk_report.h"
#include "zrdsp_trk_utils.h"
#include "zrme_dspfilt.h"
#include "zrme_meas.h"
#include "zrme_viterbi.h"

enum : u32 { ZRDSP_KEY_TRK_REPORT = 0x210E };
enum { ZRDSP_TRK_ALGO = 3, ZRDSP_TRK_AID_KINDS = 12 };

// Fail-flag members of the tracking object.
enum {
    ZRDSP_TRK_FF_NEG_TRIG = 0,
    ZRDSP_TRK_FF_TIMEOUT = 2,
    ZRDSP_TRK_FF_CHAN = 3,
    ZRDSP_TRK_FF_SBAS_WEAK = 4,
};

// Creator flags of the tracking object.
enum {
    ZRDSP_TRK_CF_ALT_TABLE = 0,
    ZRDSP_TRK_CF_FORCE_WIN = 1,
    ZRDSP_TRK_CF_WIPEOFF = 2,
    ZRDSP_TRK_CF_MSG32 = 3,
    ZRDSP_TRK_CF_TEST = 5,
    ZRDSP_TRK_CF_HIGH = 7,
};

// Corrections pending for the next period: kinds 0-6 code (delays), 8-11 frequency.
struct ZrDspTrkAiding {
    void Clear() {
        m_otKinds.Clear();
        for (double& v : m_adValue) v = 0.0;
    }
    void Set(u32 kind, double v);
    ZrUtlSet96 m_otKinds;
    double m_adValue[ZRDSP_TRK_AID_KINDS];
};

struct ZrDspTrkAidUnc {
    u8 m_bGood;
    u8 m_bUsable;
    double m_dDoppler;
    float m_fCodeErrChips;
    float m_fCodeErrDelays;
    ZrMeAcqWindow m_otWin;
};

// What one report yields besides the parsed fields.
struct ZrDspTrkRptRec {
    ZrDspTrkReport r;
    u8 m_bSkewed;
    u8 m_bRenewed;
    u8 m_bIgnored;
    float m_fSs;
    float m_fSnr;
    float m_fTarrick;
    float m_fDorvanse;
    float m_fFitPos;
    u32 m_ulValidity;
    ZrDspTrkLockOut m_otLock;
};

class ZrDspTrk : public ZrDspBase {
  public:
    ZrDspTrk(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeSrchObj* srchObj,
             ZrMeasAidFilter* aidFilter, ZrMeAsicLink* ctx, const ZrUtlSet96& creatorFlags, u32 overrideValue,
             u8 msOffset, bool realign);
    ~ZrDspTrk() override;

    virtual void ReportEmptyMeasAlias() { ReportEmptyMeas(); }
    virtual void Empty1() {}
    virtual void ProcessTrackReport(const ZrMeRspPacket& p);
    virtual void ProcessTrack(const ZrMeRspPacket& p, ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out,
                              ZrMeDspMeas& m);
    virtual void Init();
    virtual void ProgramTrack(const ZrDspTrkParams& prm);
    virtual void ParameterInitialization(const ZrMeAcqWindow& win);
    virtual void ReportEmptyMeas();
    virtual void StartTrack(const ZrDspTrkParams& prm, double trigTime, double doppler);
    virtual void SendProgramUpdate(float accMs, u8 mult);
    virtual void Empty2() {}
    virtual u32 FeedGlnsWipeoff(u8* known, u8* aligned);
    virtual void ReportViterbi(u8 parameter) { PostToSo(DSP2SO_VITERBI, parameter); }
    virtual void SendAiding();
    virtual void UpdateAidingMode(const ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out);
    u32 GetChanPowerUw() override { return m_pAsicCtx->m_rCfg.GetTrkChanPowerUw(); }

    void CheckAidingUnc(double t, double doppler);
    // Decodes the SBAS symbols of a report and hands the message bits on; a is the first report.
    void ProcessSbasBits(const ZrDspTrkRptRec& rec, const ZrMeChanMeasRpt& a);
    void ApplySlaveAiding();
    void FillFilterInput(const ZrDspTrkRptRec& rec, ZrMeDspFiltIn& in);
    void BuildDspMeas(const ZrDspTrkRptRec& rec, ZrMeDspMeas& m);
    u32 DopplerToNcoWord(double doppler) const;
    // The report period in blocks of one data bit.
    u16 BlocksPerReport() const { return (u16)(m_usRptPeriodMs / (m_ucBitPeriodMs ? m_ucBitPeriodMs : 1)); }
    bool IsSlave() const { return m_otCreator.IsMember(ZRDSP_TRK_CF_TEST); }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    ZrDspSetPair m_otFailFlags;
    ZrDspTrkAiding m_otTrkAiding;
    ZrDspTrkAidUnc m_otAidUnc;
    ZrMeDspFilt m_otDspFilt;
    ZrMeDspFiltSlot* m_pSbasFilt;
    ZrDspCorrVecRec m_otCorrVecRec;
    ZrDspCorrvec m_otCv2;
    ZrDspCorrvec m_otCv32;
    ZrDspTrkParams m_otTrkParams;
    u8 m_ucBitPeriodMs;
    u16 m_usRptPeriodMs, m_usRptPeriodMs2;
    float m_fLastCodeCorr, m_fPrevCodeCorr;
    u16 m_usNoMeasCnt;
    u8 m_bWaitToDie;
    u8 m_bRestart;
    u8 m_bAidedMode;
    u8 m_bForcePeAiding;
    u8 m_ucLoopBit1, m_ucLoopBit2;
    u8 m_ucWipeoffLevel;
    u8 m_bWinFlag4, m_bWinFlag1, m_bWinFlag3;
    ZrUtlSet96 m_otCreator;
    u32 m_ulOverride;
    u8 m_ucMsOffset;
    u8 m_bRealign;
    u8 m_bWipeoff;
    u8 m_bAidRenewed;
    u32 m_ulPeakFitValidResult;
    ZrDspTrkPhase m_otPhase;
    ZrDspTrkLock m_otLock;
    ZrDspTrkCarrHist m_otCarrHist;
    u16 m_usLssCnt;
    u16 m_usAidedBlocks;
    float m_fAidTotalAdj;
    u8 m_ucWaasLowCnt;
    u32 m_ulBlockCnt;
    ZrMeViterbiState m_otViterbi;
    u8 m_ucSbasBlockCnt;
    u8 m_bGotSbasBitTiming;
    double m_dWaasEphDecSecs;  // report time of the last new SBAS message
};
