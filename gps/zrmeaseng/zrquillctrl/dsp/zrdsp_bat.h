// Block bit alignment: weak-signal tracking of a satellite whose code and Doppler are
// known. The chip integrates 200-ms blocks; five blocks make one 1000-ms cycle, at the
// end of which the object builds a measurement and steers the channel. Mini correlation
// vectors tell whether the bit timing sits on the navigation-data bit edges.
#pragma once

#include "zrdsp_base.h"
#include "zrdsp_trk_utils.h"
#include "zrme_dspfilt.h"
#include "zrme_meas.h"

enum : u32 { ZRDSP_KEY_BAT_BLOCK = 0x210E };
enum {
    ZRDSP_BAT_ALGO = 24,
    ZRDSP_BAT_LOG = 143,
    ZRDSP_BAT_BLOCKS = 5,
    ZRDSP_BAT_STREAMS = 4,
    ZRDSP_BAT_STREAM_WORDS = 16,
    ZRDSP_BAT_MAGS = 7,
    ZRDSP_BAT_LSS = 5,
    ZRDSP_BAT_HYPS = 20,
};

// Block flag members.
enum {
    ZRDSP_BAT_BF_S1 = 1,
    ZRDSP_BAT_BF_S2 = 2,
    ZRDSP_BAT_BF_S3 = 3,
    ZRDSP_BAT_BF_S4 = 4,
    ZRDSP_BAT_BF_LSS = 5,
    ZRDSP_BAT_BF_B6 = 6,
    ZRDSP_BAT_BF_DISC = 7,
    ZRDSP_BAT_BF_SET2 = 8,
    ZRDSP_BAT_BF_NEW_CYCLE = 9,
};

struct ZrDspBatBlockRec {
    u8 m_ucMant1, m_ucMant2, m_ucExpA, m_ucExpB, m_bValid;
};

// The words of the block-power command.
struct ZrDspBatPowerWords {
    u32 m_ulWord1, m_ulWord2;
    u32 m_ulExp;
    u32 m_ulClass;
};

// Differential decoding of a bit stream in place, MSB first: a 1 toggles the state and
// every output bit is the state. The state carries over between calls.
void zrdsp_bat_diff_decode(u32* words, u32 nBits, u8& state);
// One cycle of a wild counter: true when it triggers (the counter then reads -1 and
// only counts back up to 0 in the next cycle).
bool zrdsp_bat_wild_step(s8& counter, bool wild, bool force, s32 limit);
// The block's offset frequency (Hz): the discriminator when it is present, unsaturated
// and within 30 Hz of the phase frequency, else the phase frequency.
double zrdsp_bat_offset_hz(bool discPresent, s16 discWord, double phaseHz, u32 cohMs);

class ZrDspBat : public ZrDspBase {
  public:
    ZrDspBat(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
             ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr);
    ~ZrDspBat() override;

    virtual void ReportEpochCntResetAlias() { ReportEpochCntReset(); }
    virtual void EmptyHook() {}
    virtual bool CheckNavQualityBitSync();
    virtual bool PacketBLK(const ZrMeRspPacket& p);
    virtual bool ProcessMeasurement(const ZrMeRspPacket& p);
    virtual void Init();
    virtual void ResetCycle();
    virtual void ProgramBatTrack(const ZrDspTrkParams& prm);
    virtual void SetupFromWindow(const ZrMeAcqWindow& win);
    virtual void ReportEpochCntReset();
    virtual void StartBat(double trigTime, double doppler, const ZrDspTrkParams& prm);
    virtual void SendProgramUpdate(float accMs, u8 mult);
    virtual void EndOfMeasHook() {}
    virtual void PostViterbiMetric(u8 v) { PostToSo(DSP2SO_VITERBI, v); }
    virtual u32 ClassifyMeas(float ss, float edge, float codeOffset);
    virtual u32 ShiftSat(u32 value, s8 n);
    virtual void ClearBlockRecords();
    virtual void SendBlockPower(float ssDbm);

    // The block-power command's words for the current block records; false when a record
    // is missing.
    // A block out of sequence or not of the program: the next block 1 opens a cycle.
    void RestartCycle();
    void ClearCorrVecValues();
    bool BlockPowerWords(float ssDbm, ZrDspBatPowerWords& out);
    double CarrierOfSv() const;
    u32 PrnForLog() const;

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    ZrDspTrkParams m_otParams;
    ZrUtlSet96 m_otBlockFlags;
    u8 m_ucBlockCnt;
    float m_fISum, m_fQSum;
    u32 m_aulBitCnt[ZRDSP_BAT_STREAMS];
    u32 m_aaulBits[ZRDSP_BAT_STREAMS][ZRDSP_BAT_STREAM_WORDS];
    u8 m_aucCountSum[2];
    u32 m_aulLssSum[ZRDSP_BAT_LSS];
    u32 m_aaulMagSum[2][ZRDSP_BAT_MAGS];
    u32 m_aaulLastMag[2][ZRDSP_BAT_MAGS];
    ZrDspBatBlockRec m_aotBlock[ZRDSP_BAT_BLOCKS];
    u8 m_bPhaseRolled;
    ZrMeMiniCv m_otMiniCv;
    float m_afTriangle[ZRDSP_BAT_HYPS];
    u32 m_ulTriBlockNum;
    u8 m_ucExpectedPeak;
    ZrMeDspFilt m_otDspFilt;
    ZrDspCorrVecRec m_otCorrVecRec;
    u8 m_ucLoopBit1, m_ucLoopBit2;
    // Discriminator of the cycle's last block (cycles per T x 2^16, scaled).
    s16 m_sLastDisc;
    s16 m_sLastDiscLo;
    u32 m_ulLastW4;
    u32 m_ulBadBlocks;
    u8 m_ucLssCoh;  // coherent count of the last LSS section

    // End-of-cycle state.
    double m_dCarrPhase;
    u16 m_usLastCarrWord;
    u16 m_usLastFllWord;
    double m_dCycleStartCode;
    double m_dLockStartCode, m_dLockStartPhase;
    double m_dPhaseCopy;
    u8 m_bPhaseValid, m_bNewLock, m_bLock;
    float m_fPhaseVar;
    s8 m_cWildA, m_cWildB;
    u8 m_ucDiffState;
    u16 m_usWeakLssCnt;
    u8 m_ucInvalidCnt;
    u8 m_bFirstMeas;
};
