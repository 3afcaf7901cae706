// Signal-processing object base: what every per-channel DSP object shares (channel
// identity, response bookkeeping, the response handlers, SNR and signal-strength
// estimators, correlation-vector fits, block timing, the measurement report, channel
// programs, grouping and kill).
//
// Ground rules
// - Main thread only. A DSP object lives in its search object's storage; it never
//   allocates and is destroyed by its search object.
// - Response packets are dispatched into the object while the packet router's current
//   packet is valid: handlers take what they need from the packet during the call.
// - Every read of a packet goes through ZrMeRspPacket's bounded getters; a short packet
//   reads as zeros and never faults. Programming errors are fatal assertions.
// - Events go through the event router: to the search object and the acquisition
//   manager by post.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_asic_cfg.h"
#include "zrme_cmd_pckts.h"
#include "zrme_evt_router.h"
#include "zrme_measaidfilter.h"
#include "zrme_pkt_rtr.h"
#include "zrme_rsp_packet.h"
#include "zrutl_set.h"

class ZrMeSrchObj;

enum {
    ZRDSP_LOG_CODE = 119,
    ZRDSP_ZOOM_VALUES = 14,
    ZRDSP_NORM_VALUES = 6,
    ZRDSP_QUEUE_EVENTS = 4,
    ZRDSP_SLOG_CHAN_START = 10,
    ZRDSP_SLOG_CHAN_STOP = 11,
    ZRDSP_SLOG_CORR_VEC = 2,
};

// Pending-response bits of m_usPendingRsp.
enum : u16 {
    ZRDSP_RSP_OPEN = 0x1,
    ZRDSP_RSP_MINI_CV = 0x2,
    ZRDSP_RSP_HSS = 0x4,
    ZRDSP_RSP_M3_CV = 0x8,
    ZRDSP_RSP_M3_CV_FLOAT = 0x10,
    ZRDSP_RSP_SUB_20 = 0x20,
    ZRDSP_RSP_MINI_CV_REC = 0x40,
    ZRDSP_RSP_SUB_80 = 0x80,
    ZRDSP_RSP_SUB_100 = 0x100,
    ZRDSP_RSP_SUB_200 = 0x200,
    ZRDSP_RSP_SNR = 0x400,
    ZRDSP_RSP_CHAN_STATE = 0x800,
};

// Routing keys of the packets the base handlers serve.
enum : u32 {
    ZRDSP_KEY_M3_CV = 0x2100,
    ZRDSP_KEY_M3_CV_FLOAT = 0x2101,
    ZRDSP_KEY_MINI_CV = 0x2102,
    ZRDSP_KEY_HSS_FREQ = 0x2105,
    ZRDSP_KEY_TRIGGER = 0x2106,
    ZRDSP_KEY_CHAN_TIME = 0x210C,
    ZRDSP_KEY_SNR = 0x210D,
    ZRDSP_KEY_NORM_CV = 0x8323,
    ZRDSP_KEY_ZOOM_CV = 0x8723,
    ZRDSP_KEY_CHAN_STATE = 0x890D,
};

// Signal-strength thresholds (dBm) and two fractions, per system.
struct ZrDspThresholds {
    float m_afDbm[6];
    float m_afFrac[2];
};

// Tested and failed members of a flag set, kept side by side.
struct ZrDspSetPair {
    ZrUtlSet96 m_otTested;
    ZrUtlSet96 m_otFailed;
};
void zrdsp_set_pair_update(ZrDspSetPair& pair, u32 member, bool failed);
void zrdsp_set_pair_clear(ZrDspSetPair& pair);
const char* zrdsp_flag_letters(const ZrDspSetPair& pair);

// Fixed-point helpers (Q8 = value x 256).
s32 zrdsp_fix_log2(u32 x);
s32 zrdsp_db_q8(u32 x);  // Q8 decibels of x / 256
float zrdsp_ratio_to_db(float a, float b);
s32 zrdsp_ratio_to_db_q8(u32 a, u32 b);
double zrdsp_ratio_to_db_exact(float a, float b);
float zrdsp_ratio_to_db_exact(float a, u32 b);
u16 zrdsp_compress16(u32 x);
float zrdsp_isqrt_q8(float x);
float zrdsp_fraction32(double x);
u32 zrdsp_fraction32_u32(double x);

// Correlation-peak fits over vectors of correlator energies.
u32 zrdsp_peak_fit(const u32* v, u32 n, u32 edge, float* position, float* height, float* slope);
u32 zrdsp_peak_interp(const u32* v, u32 n, u32 edge, float* position);
float zrdsp_edge_error(const u32* v, u32 n, float position, float height, float slope);
float zrdsp_triangle_fit(const float* v, u32 n, float* position);
float zrdsp_corr_model_error(const float* v, u32 n, float position, float top, float slope);

// Carrier increment and code rate of a channel program.
u32 zrdsp_carrier_inc_for(const ZrMeAsicLink& ctx, u8 svId, double doppler);
u32 zrdsp_carrier_scale(const ZrMeAsicLink& ctx, bool fine, double doppler, bool glonassMode);

// Split of a time in seconds into whole milliseconds and the rest.
struct ZrDspTimeSplit {
    double m_dMsPart;
    double m_dFrac;
};

// Correlation vectors a tracking object collects for the binary log.
struct ZrDspCorrVecRec {
    enum { SLOTS = 12, KINDS = 6, VALUES = 14 };
    void Init(u8 svId, u8 chan);
    void StoreVector(const u32* values, u32 n, u32 half, u32 kind);
    void StoreKind0(const u32* values, u32 n, u32 half) { StoreVector(values, n, half, 0); }
    void StoreSlotValues(u32 half, u32 kind, float a, float b, float c, float d);
    void WriteSlog() const;
    static u32 SlotBit(u32 half, u32 kind) { return 1u << (half + 2 * kind - 1); }

    u8 m_ucSvId;
    u8 m_ucChan;
    u32 m_ulUser;
    u32 m_ulMask;
    u16 m_usLen;
    u8 m_ucUser;
    float m_afA[SLOTS];
    float m_afB[SLOTS];
    float m_afC[SLOTS];
    float m_afD[SLOTS];
    u16 m_aausVec[SLOTS][VALUES];
};

class ZrDspBase : public ZrHsmActive {
  public:
    ZrDspBase(s32 traceIndex, u32 traceCode, u8 svId, s8 chan, bool bat, u8 group, bool toAcqMgr, s8 soIdx,
              ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx,
              const ZrUtlSet96& options, u8 cfgA, u8 cfgB, u8 cfgC);
    ~ZrDspBase() override;

    // 4
    virtual void RegroupChannel();
    // Response handlers.
    virtual void ProcessEgy0MiniCvZoom(const ZrMeRspPacket& p);
    virtual void ProcessEgy0MiniCvNormal(const ZrMeRspPacket& p);
    virtual void ProcessChanState(const ZrMeRspPacket& p);
    virtual u8 ProcessSNR(const ZrMeRspPacket& p);
    virtual void ProcessMiniCv(ZrMeMiniCv& out, const ZrMeRspPacket& p);
    virtual void ProcessEgy0MiniCv(const ZrMeRspPacket& p);
    virtual u32 ProcessEgy0MiniCvFloat(const ZrMeRspPacket& p, float* error);
    virtual void ProcessHssFreq(const ZrMeRspPacket& p);
    virtual void ProcessIqDump(const ZrMeRspPacket&, u16) {}
    virtual void OnHook13() {}
    virtual void OnHook14() {}
    virtual bool ProcessMemoryDump(const ZrMeRspPacket& p);
    virtual void CheckAlignment(double target, bool aligned, bool known, u16 blocks);
    virtual float InterpolateTable(float x, const float* knots, const float* values, u32 n, bool shape);
    // How sharply a bit-phase profile of n values (2, 10 or 20) peaks at one edge.
    virtual float ComputeBitContrast(const float* p, u32 n);
    virtual void ReportChanStart(const ZrMeAcqWindow& win);
    virtual void ReportChanStop();
    virtual bool IsFineCodeRes() { return m_bFineCodeRes; }
    virtual void SplitTimeMs(ZrDspTimeSplit& out, double seconds);
    virtual double GetAidTime(ZrMeAcqWindow win) { return win.m_dTrigTimeSec; }
    virtual double CarrierIncToFreq(u32 inc);
    virtual u32 DecodeMarkedField(u32 word);
    // Coherent program word of a bit period (m_ucMsPerBit) for a coherent length in ms.
    virtual u32 GetCohWordB(u32 flag, u32 length);
    virtual u8 CalculateMode1SnrZoom(u8* flag, u32* mean, u32* meanSq);
    virtual u8 CalculateMode1SnrNorm(u8* flag, u32* mean, u32* meanSq);
    virtual u32 GetChanPowerUw() { return m_pAsicCtx->m_rCfg.GetAcqChanPowerUw(); }
    virtual bool IsFirstFix();
    virtual u8 GetMsecStatus();
    virtual void SetStopRequest() { m_bStopRequest = 1; }
    virtual bool IsCycleComplete();
    virtual void StartCycle() { m_usPendingRsp = ZRDSP_RSP_OPEN; }
    virtual void ExpectResponse(u16 bit, bool on);
    virtual void ArmChanTimeout5s() { ArmChanTimeout(5000); }
    virtual void ArmChanTimeout(u32 ms);
    virtual void KillChannel();
    virtual void ReportNoEnergy();
    virtual void ReportEnergyFound(u8 code);
    virtual void PostToSo(u8 signal, u8 parameter);
    virtual void ReportSeqError() { PostToSo(DSP2SO_SEQ_ERROR, 0); }
    virtual void ReportBadBitAlign();
    virtual void ReportM1Snf(u8 v) { PostToSo(DSP2SO_M1SNF, v); }
    virtual void ReportEndOfBin(u8 v) { PostToSo(DSP2SO_END_OF_BIN, v); }
    virtual void ReportM1Normal(bool flag);
    virtual void ReportM1Zoom(bool flag, bool multipath);
    virtual void ProcessFullZoomCv(const ZrMeRspPacket& p);
    virtual void ProgramZoomTrack(u8 cohMs, u16 nonCoh, double doppler);
    virtual void ProgramNormalTrack(u8 cohMs, u16 nonCoh, double doppler, bool narrow);
    virtual void ProgramM3Track(u8 cohMs, u16 nonCoh, u8 word9, double doppler);
    virtual void ProgramCw(u8 cohMs, u16 cohLen93, u16 nonCoh, double doppler, bool bit30);
    virtual float CorrVecModelError(const float* v, u32 n, float position, float c, float e);
    virtual float SnrToSigStrDbm(u32 cohMs, u32 nonCoh, float snr);
    virtual float DbmToPower(float dbm, float scale);
    virtual float GetNoisePower(u32 cohMs, u32 column);
    virtual float CompensateNoisePwrForBlanking(float noise);
    virtual float GetM3Snr(float mag, u32 cohMs, u16 eramSamples, u8 copCoh, u32 column, bool compensate);
    virtual float GetSignalPower(float scale, u32 cohMs, u32 count, u32 column);
    virtual float M3MagToSigStr(float a, u32 row, float sum, float count, bool column);
    virtual double ProcessChanTime(const ZrMeRspPacket& p);
    virtual void ProcessTrigger(const ZrMeRspPacket& p);
    virtual s64 WrapHsClockDelta(s64 d);
    virtual double BitPhaseCorrectionSec(s32 msOffset, double ratio);
    virtual u32 ClampU16(u32 v) { return v > 0xFFFF ? 0xFFFF : v; }
    virtual float GetRefPowerA() { return m_fRefPwr[0]; }
    virtual float GetRefPowerB() { return m_fRefPwr[1]; }
    virtual float GetRefPowerC() { return m_fRefPwr[2]; }
    virtual float GetRefPowerD() { return m_fRefPwr[3]; }
    virtual u32 GetCodeUnitsPerSec();
    virtual double GetCodeUnitsPerChip();
    virtual void DeliverDspMeas(ZrMeDspMeas& m);
    virtual bool IsStopRequested() { return m_bStopRequest; }
    virtual void InitRefPowers();
    virtual float GetNoiseTableA(u32 c, u32 col);
    virtual float GetNoiseTableB(u32 c, u32 col);
    virtual float GetNoiseTableC(u32 c, u32 col);
    virtual float GetNoiseTableD(u32 c, u32 col);
    virtual float GetNoiseTableE(u32 c, u32 col);
    virtual float GetNoiseTableF(u32 c, u32 col);
    virtual float GetNoiseTableG(u32 c, u32 col);
    virtual float GetNoiseTableH(u32 c, u32 col);
    virtual float GetNoiseTableI(u32 c, u32 col);

    // Starts the active object and registers it for its channel (concrete constructors).
    void StartAndRegister(ZrHsmState initial);
    // Fetches the acquisition window of the SV at the search object's target time.
    bool FetchAcqWindow(ZrMeAcqWindow& out);

    u8 m_ucCfgA, m_ucCfgB;
    u8 m_ucCfgMode;
    u8 m_bCfgFlag;
    u32 m_ucAlgo;
    s8 m_cChan;
    u8 m_ucSvId;
    u8 m_ucGroup;
    s8 m_cSoIdx;
    ZrHsmTimer m_otTimer;
    const ZrDspThresholds* m_pThresholds;
    ZrMeEvtRouter* m_pEvtRtr;
    ZrHsmEvent m_aotQueue[ZRDSP_QUEUE_EVENTS];
    ZrHsmEvent* m_pQueue;
    ZrMeasAidFilter* m_pAidFilter;
    ZrMeSrchObj* m_pSrchObj;
    ZrMeAsicLink* m_pAsicCtx;
    u8 m_bAlive;
    u8 m_bProgrammed;
    u8 m_bTrigBitA, m_bTrigBitB;
    u8 m_bFirstBlock;
    u8 m_bNcoCheck;
    u8 m_bFineCodeRes;
    u8 m_bTrackMode;
    u8 m_bIsSbas, m_bIsGlonass;
    u8 m_bBitsKnown;
    u8 m_bBat;
    u8 m_bHaveCarrier, m_bHaveCodePhase, m_bHaveNcCount;
    u8 m_bReported;
    u8 m_bAltTrackWord;
    u8 TimeTagBitAligned;
    u8 DecodeQual;
    u8 NavQual;
    u8 GoodAidBit;
    u8 m_bTrigSeen;
    u8 m_bToAcqMgr;
    u8 m_bRegistered;
    u8 m_bZoom;
    u8 m_bNoSo;
    double m_dTrigTimeSecs;
    double m_dTimeStampSecs;
    double m_fHsDf;
    double m_dCodePhaseAcc;
    double m_dHsTime;
    float m_fPeakPos;
    float m_fFitErr;
    u32 m_ucFitStatus;
    u16 m_ausZoom[ZRDSP_ZOOM_VALUES];
    u16 m_usZoomLen;
    u16 m_usZoomMax;
    u8 m_ucZoomPeakIdx;
    u16 m_ausNorm[ZRDSP_NORM_VALUES];
    u16 m_usNormMax;
    u8 m_ucNormPeakIdx;
    u8 m_ucCohMs;
    u8 m_ucSnr;
    u8 m_ucTrigOpt;
    u8 m_ucM3Dlys;
    u8 m_ucMsPerBit;
    u16 m_usCodePhase, m_usCodePhaseHi;
    u16 m_usNcStat;
    u16 m_usMsmtCount;
    u16 m_usPendingRsp;
    u16 m_usBlockMs;
    u16 m_usBlockMsPrev;
    s32 m_lLastMsmt;
    u32 m_ulEpCnt, m_ulSysCnt;
    u32 m_ulCarrierInc;
    u32 m_ulCarrierScale;
    u32 m_ulHsClk;
    u32 m_ulPwrSum, m_ulMagSum;
    u16 m_usAgc;
    u8 m_bMultipath;
    ZrUtlSet96 m_otOptions;
    ZrMeHssFreq m_otHss;
    float m_fRefPwr[4];
    s8 m_cGlnFreqChan;
    u8 m_bStopRequest;
    u8 m_ucPrn;

  protected:
    const char* Tag() const { return "ZrDspBase::"; }
    // The carrier frequency of this object's signal, Hz.
    double CarrierHz() const;
    u32 CodeClkIndex() const { return ZrMeAsicCfg::CodeClkIndex(m_bIsGlonass ? m_cGlnFreqChan : 99); }
    bool GlonassMode() const { return m_pAsicCtx->m_rCfg.m_bGlonassCapable && m_bIsGlonass; }
    void FlatnessTest();
    void ReportM1(bool zoom, bool flag, bool multipath);
    u8 CodeNumber(bool cw, bool* sbasOrQzss) const;
    void ProgramCommon(ZrMeCmdChanRegWrite& c, bool cw);
};
