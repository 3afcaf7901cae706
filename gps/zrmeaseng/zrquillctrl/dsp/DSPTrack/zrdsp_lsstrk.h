// Least-squares tracker: range, range rate and signal level of a weak channel from the
// chip's early/prompt/late and frequency-offset energies, with a fixed-gain three-state
// filter and the validity and kill decisions that go with it.
#pragma once

#include "zr_types.h"
#include "zrdsp_base.h"
#include "zrutl_patch_base.h"

struct ZrDspLssAcqRec {
    u32 m_ulFlag;
    float m_fRng;      // m
    float m_fRngRate;  // m/s
};

// One least-squares report as the filter aggregate hands it over.
struct ZrDspLssMeas {
    ZrDspLssAcqRec m_otAcq;
    u32 m_ulPrompt;
    s32 m_lLateMinusEarly;
    s32 m_lLowMinusHigh;
    float m_fRngAccel;  // m/s^2
    u8 m_ucCoh;         // 2, 4 or 8 blocks summed coherently
    float m_fSs;        // dBm
    u8 m_bDataWipe;
    u8 m_ucSvId;
    double m_dTime;
    s8 m_cChan;
    double m_dWinDopUnc;
    double m_dWinDop;
    double m_dAccRng;
    u8 m_bWinObtained;
    u8 m_bGroupFlag;
    u8 m_bGlnsWipe;
};

struct ZrDspLssOut {
    double m_dRng;
    float m_fRngRate;
    float m_fSs;
    float m_fRngRmse;
    float m_fRngRateRmse;
    u8 m_bValid;
    u8 m_bCorrPresent;
    u32 m_ulStatus;       // 2, 3, 4: next stage; 5, 6: end track aiding
    float m_fCodeAdj;     // correlator delays
    float m_fRngRateAdj;  // m/s
    u32 m_ulValidCode;
    u32 m_ulKillCode;
};

// Fail-flag members the tracker writes.
enum {
    ZRDSP_FF_ATTEN = 9,
    ZRDSP_FF_INVALID_RUN = 10,
    ZRDSP_FF_RMSE = 12,
    ZRDSP_FF_NEED_AID = 13,
    ZRDSP_FF_ATTEN_P = 14,
    ZRDSP_FF_ATTEN_F0 = 17,
};

class ZrDspLssTrk : public ZrUtlPatchBase {
  public:
    enum { RING = 10, TABLE = 51 };
    struct Stage {
        const char* m_pcName;
        float m_fSideOffset;  // a, m/s
        float m_fTapSpacing;  // b, m
        u16 m_usN;
        const s16* m_pTable;
        u8 m_ucM;
        double m_dNoiseA;
        double m_dNoiseB;
    };

    explicit ZrDspLssTrk(ZrDspBase* owner);
    virtual void SetParams(float sideOffsetLss, float metresPerDelay, u8 cohMs, u16 blocks);
    virtual void SetMeas(u32 flag, double rng, double rngRate);
    virtual void Reset(double rng, double rngRate);
    virtual void Run(const ZrDspLssMeas& in, ZrDspLssOut& out, ZrDspSetPair* ff);
    virtual void SetAtten(float ss, u32 flag);

    // What the tracker asks of its owner (none in the unit tests).
    virtual bool OwnerIsFirstFix();
    virtual bool AidedSvsPresent();
    virtual float NoisePower(u32 column);
    virtual bool IsGlonass();

    // Coherent gain (x1000) of m blocks of 5 ms at a frequency error of 2k Hz.
    static const s16* AttenTable(u32 m);
    // Frequency factor of a stage's table for a range-rate error (m/s).
    static float FreqAtten(const s16* q, double u);
    // The gain row (K11, K12, K21, K22, K33) of a stage at a predicted strength.
    static void Gains(u32 stage, float ss, double* k);
    // 10^(x/5) as the tracker computes it.
    static double LevelToEnergy(double x3);

    u32 m_ulNoAidYet;
    float m_fNoiseRatio;
    ZrDspBase* m_pOwner;
    float m_fNa, m_fNb;
    float m_fSa, m_fSb;
    float m_afFloor[4];
    float m_fLevelShift;
    u32 m_aulRing[RING];
    u32 m_ulEgyLimit;
    u8 m_ucRingIdx;
    double m_dPromptMin;
    u32 m_ulPrevStage;
    u32 m_ulBadCohCnt = 0;  // reports refused for their coherent count
    u8 m_ucCohMs;
    u16 m_usInvalidCnt;
    double m_dEgyScale;
    double m_dDuration;
    Stage m_aotStage[3];
    u32 m_ulAcqFlag;
    double m_dRng;
    double m_dRngRate;
    double m_dX3;
    u32 m_ulRunCnt;
    u8 m_bReset;
    u8 m_bGlonass;
    char m_acValidText[128];
    char m_acKillText[128];
};
