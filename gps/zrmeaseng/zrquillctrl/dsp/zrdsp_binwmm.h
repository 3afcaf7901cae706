// Binning acquisition: the chip searches frequency bins around the aided Doppler and reports
// each bin's SNR ("coarse"); the best bin is refined in two mode-1 ranges around a
// sub-coherent step, whose second-peak tests reject cross-correlation peaks, and mode 3
// measures frequency and bit alignment (SBAS: two HSS steps).
//
// Built by the search object in its storage with a binning mode 1-10; it holds no resource
// of its own. Measurements go out through DeliverDspMeas, decisions as events to the
// search object.
#pragma once

#include "zrdsp_base.h"

enum : u32 {
    ZRDSP_KEY_FREQ_WORD = 0x2103,
    ZRDSP_KEY_BIT_HIST = 0x2104,
    ZRDSP_KEY_COARSE = 0x2110,
    ZRDSP_KEY_SUBCOH = 0x2114,
    ZRDSP_KEY_COARSE_SMART = 0x211E,
    ZRDSP_KEY_VECTOR70 = 0x2120,
    ZRDSP_KEY_SECOND_PEAK = 0x2121,
    ZRDSP_KEY_NO_ENERGY = 0x2204,
    ZRDSP_KEY_BIN_ABORT = 0x220A,
    ZRDSP_KEY_BIN_END = 0x220B,
};

enum { ZRDSP_VEC70 = 70, ZRDSP_BIN_SECOND_PEAK_THR = 7 };

class ZrDspBinwmm : public ZrDspBase {
  public:
    ZrDspBinwmm(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svSet, u32 mode, bool toAcqMgr,
                double* result = nullptr);
    ~ZrDspBinwmm() override;

    virtual void ProcessBitHist(const ZrMeRspPacket& p);
    virtual void ReportSrchEob(u8 bin, u8 snr);
    virtual u32 GetBinType(u32 mode);
    virtual u16 ProgramBinning();
    virtual void RptCoarse();
    virtual void RptCoarseN();
    virtual void ReportFullBinning(bool multipath);
    virtual void EarlyCoarseM1NormalReport(ZrMeDspMeas& m);
    virtual void ReportHssMeas();
    virtual void ProcessFreqWord(const ZrMeRspPacket& p);
    virtual u8 SecondPeakTestPacket(const ZrMeRspPacket& p);
    virtual u8 SecondPeakTestVector(const ZrMeRspPacket& p);
    virtual void OnHook12() {}
    virtual u8 CalculateMode1Snr(u32 i, u32 magSum, u32 pwrSum, bool* success);
    virtual u32 ArgMax(const u16* v, u32 n);
    virtual void ClearWindow(u16* v, u32 i, u32 w);
    virtual void WindowSums(u32 i, u32 a, u32 b, u32* sum, u64* sumSq, u32* count);
    virtual bool WindowBounds(u32 i, u32 a, u32 b, u32* lo, u32* hi);
    virtual u32 PeakIndex();
    virtual u32 SecondPeakIndex(u32 i);

    // The residual (Hz) mode 3 measured at the best bin, or its alias 1 kHz away where the
    // coarse bins put the signal there.
    double ResolveM3Alias(double residualHz);
    // Both the residual and its 1 kHz alias lie within a bin spacing of the best bin.
    bool M3AliasOpen(double residualHz);
    // Signed offset of bin b: 0, +1, -1, +2, -2 ...
    static s32 BinOffset(u32 b) { return (b & 1) ? (s32)((b + 1) / 2) : -(s32)(b / 2); }
    // The smart-binning memory of the configuration holds a usable result.
    bool SmartMemoryValid() const { return (s8)m_pAsicCtx->m_rCfg.m_ucMaxSnr >= -1; }
    // The chip reports smart-binning coarse results (0x211E).
    bool SmartBinning() const { return false; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState RunningTop(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Coarse(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Mode1Range1(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Mode1Range2(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Subcoherent(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Mode3(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WassHss1(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WassHss2(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    u32 m_ulMode;
    ZrMeMiniCv m_otMiniCv;
    ZrMePeak m_otPeak;
    s32 m_lFreqWord;
    u16 m_usBinTime;
    u8 m_ucContinueFrom;
    u8 m_ucSecondBin;
    u8 m_bEarlyReport;
    u8 m_bTriggered;
    u8 m_ucBestSnr, m_ucSecondSnr;
    float m_fFreqStep;
    u16 m_usBins;
    s32 m_lStepWord;
    u16 m_usNonCoh;
    u8 m_bDone;
    u32 m_ulSecondPeakThr;
    u8 m_bMultiPeak;
    u8 m_bRetry;
    u16 m_usRetryCount;
    u8 m_ucLastBin;
    ZrMeHssFreq m_otFirstHss;
    float m_fFirstHssPeak;
    double* m_pResult;
    u16 m_ausVec[ZRDSP_VEC70];
    u16 m_usVecCount;
    u32 m_ulBadPackets;  // chip reports that did not fit their layout

  private:
    void EndNoEnergy(bool kill);
    bool Mode1Packet(const ZrMeRspPacket& p, bool range2);
    void Mode1CycleEnd();
    void OnCoarse(const ZrMeRspPacket& p);
    void Mode3Entry();
    void Mode3Packet(const ZrMeRspPacket& p);
    void HssEntry(bool second);
    void FillCommon(ZrMeDspMeas& m);
    float FullSnr(float mag, u16 samples, float* ss);
};
