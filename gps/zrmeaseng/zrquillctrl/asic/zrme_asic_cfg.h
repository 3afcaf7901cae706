// ASIC configuration: everything the engine knows about the chip it drives (chip type,
// ASIC id, clock and frequency plan, radio words, feature flags learned at bring-up,
// channel masks and groups, binning slots, NVRAM words, time reference, blanking ratio)
// and the two small pools the DSP objects share. The chip-control object configures it
// from the engine's settings, the bring-up completes it, the chip link reads it.
// Single-threaded; programming errors are fatal assertions.
#pragma once

#include "zr_types.h"

enum {
    ZRME_GLN_FREQS = 14,  // GLONASS frequency numbers -7 .. +6
    ZRME_BIN_SLOTS = 8,   // 0-3 GPS, 4-7 GLONASS
    ZRME_CHAN_MASKS = 8,
    ZRME_2D_BUFS = 3,
    ZRME_DSP_FILTS = 3,
    ZRME_2D_BUF_WORDS = 31 * 20,  // a 2-D bit-sync grid: 31 frequency rows x 20 bit phases
    ZRME_DSP_FILT_WORDS = 32,
};

enum ZrMeChipType : u32 {
    ZRME_CHIP_UNKNOWN = 0,
    ZRME_CHIP_QOVS7 = 1,
    ZRME_CHIP_QOVS7_R9K2 = 2,
    ZRME_CHIP_MARLINFIN = 3,
    ZRME_CHIP_T3VA_TQ48 = 4,
    ZRME_CHIP_T3VA = 5,
    ZRME_CHIP_R9K2 = 6,
    ZRME_CHIP_T3VB = 7,
    ZRME_CHIP_QOVS7_MR = 8,
    ZRME_CHIP_MARLINFIN_MR = 9,
    ZRME_CHIP_R9K2T = 10,
};

struct ZrMeAsicTimeRef {
    ZrMeAsicTimeRef() { Clear(); }
    void Clear() {
        m_ulCounter = 0;
        m_dTime = 0.0;
        m_dScale = 0.0;
    }
    void CopyFrom(const ZrMeAsicTimeRef& o) { *this = o; }
    u32 m_ulCounter;
    double m_dTime;
    double m_dScale;
};

struct ZrMe2dBitBuf {
    u32 m_aulWords[ZRME_2D_BUF_WORDS];
    bool m_bInUse;
};

struct ZrMeDspFiltSlot {
    u32 m_aulWords[ZRME_DSP_FILT_WORDS];
    bool m_bInUse;
};

// What the binning DSP gets back from ProgramBinSlot.
struct ZrMeBinSlotOut {
    u32 m_ulThreshold;
    u32 m_ulCohCount;  // D / C
    u32 m_ulBins;
    u32 m_ulCohMs;  // C
    u32 m_ulDone;
    s32 m_lStepWord;  // frequency step word of the slot (carrier increment per bin x 256)
};

struct ZrMeAsicLink;

struct ZrMeAsicCfg {
    ZrMeAsicCfg();

    // Configuration from the chip-control object.
    void SetChipType(u32 type, bool extLna);
    void SetRefClock(u32 hz);
    // One binary-log line of the configuration record; false when it is not one.
    bool SetConfigRecord(const char* text);
    void SetPmmSettings(u16 a, u16 b, u16 c, u16 d);
    void SetWideBinning(bool on);
    void ClearRfAux() { m_ulRfAux = 0; }
    u32 GetRfAux() const { return m_ulRfAux; }

    // Bring-up.
    void SetAsicId(u32 id);
    bool AsicIdFitsChipType() const;
    bool IsEcpu8051Type() const;
    void UpdateEcpuVer2();
    void UpdateT3VBEcpuVer();
    void DumpToLog() const;
    void ReadNvRam(u32 index, const u32* words, u32 n);
    bool NvRamValid() const;
    // The check byte a valid NVMEM record carries in word 2 bits 8-15 (an invalid one
    // carries it inverted): CRC-8 of the four words, that byte taken as 0, mixed with a
    // fixed constant the chip expects.
    static u8 NvRamSeal(const u32* words);
    double GetNvRamTime() const;
    u32 GetClkPlanWord() const;
    u8 GetRadioReg16() const;
    u8 GetRadioReg23a() const;
    u8 GetRadioReg23b() const;
    u8 GetRadioReg26() const;

    // Readers.
    double GetBlankingRatio() const { return m_dBlankingRatio; }
    void SetBlankingRatio(double r);
    void GetTimeRef(ZrMeAsicTimeRef& out) const { out.CopyFrom(m_otTimeRef); }
    void SetTimeRef(const ZrMeAsicTimeRef& ref, bool log);
    bool Has2dBitBuf() const;
    ZrMe2dBitBuf* Alloc2dBitBuf();
    void Free2dBitBuf(ZrMe2dBitBuf* b);
    ZrMeDspFiltSlot* AllocDspFilt();
    void FreeDspFilt(ZrMeDspFiltSlot* f);
    u32 GetBinCtr() const { return m_aulNvRam[2] & 1u; }
    u32 GetBinDir() const { return (m_aulNvRam[2] >> 1) & 1u; }
    bool IsT3VB() const { return m_ulAsicId == 0x2014B1F1u || m_ulAsicId == 0x2015B1F1u; }
    bool IsR9K2T() const { return m_ulAsicId == 0x2016F1F1u || m_ulAsicId == 0x2017F1F1u; }
    u32 GetAcqChanPowerUw() const { return m_eChipType == 3 ? 5200 : 4160; }
    u32 GetTrkChanPowerUw() const { return m_eChipType == 3 ? 1000 : 800; }
    u32 GetAsicPowerPart1Uw() const { return m_eChipType == 3 ? 22000 : 20000; }
    u32 GetAsicPowerPart2Uw() const { return m_eChipType == 3 ? 5800 : 3800; }
    u32 GetAsicPowerPart3Uw() const { return m_eChipType == 3 ? 8300 : 6640; }
    // The new group word, or -1 when the channel already has the group.
    s64 SetGroup(u32 channel, u32 group);
    // The slot's duration in ms (D + 10) as a float, 0 when nothing was programmed.
    float ProgramBinSlot(u32 slot, u32 binType, ZrMeAsicLink& link, u32 svId, ZrMeBinSlotOut& out);

    u32 m_ulCntInHz;
    u16 m_usCntInWinMs;
    u16 m_usCntInPpb;
    bool m_bCapB;
    u32 m_ulRefClkHz;
    u32 m_ulEcpuClkHz;
    float m_fEcpuFastClkHz;
    u32 m_ulSampleHz;
    double m_dSampleHz;
    double m_dIfFreqHz;
    double m_dNcoPerHz;
    double m_dL1Nco;  // carrier NCO words per unit of Doppler on L1 (the correlator clock's)
    bool m_bEcpuClkIsRefClk;
    s32 m_lCarrierNco4ZeroDoppler;  // the GPS clock base word of the code-clock table
    u32 m_ulRfAux;
    double m_adGlnIfHz[ZRME_GLN_FREQS];
    double m_adGlnNco[ZRME_GLN_FREQS];
    s32 m_alGlnNco4ZeroDoppler[ZRME_GLN_FREQS];
    u32 m_eChipType;
    u32 m_eRfType;
    u32 m_ulAsicId;
    u32 m_ulCfgWord;
    u32 m_etBinType[ZRME_BIN_SLOTS];
    u16 m_ausBinSlotMs[ZRME_BIN_SLOTS];
    double m_dClkWordScale;
    u32 m_ulClkWord;
    u32 m_ulGroups;
    u32 m_aulNvRam[4];  // ms count, 16-bit high part, flag word, fraction word
    u8 m_ucCfgByte0;
    u8 m_ucCfgByte1;
    u16 m_ausPmm[4];
    ZrMe2dBitBuf m_ot2dBitBuf[ZRME_2D_BUFS];
    ZrMeDspFiltSlot m_otDspFiltStore[ZRME_DSP_FILTS];
    ZrMeDspFiltSlot* m_otDspFilt;
    u32 m_ulClkPlanWord;
    u8 m_ucRadioDiv;
    u32 m_aulCoreRegs[9];  // core register 4 word 0, then the type-3 words
    bool m_bFpga;
    bool m_bRadioRegs;
    u32 m_ulEcpuVersion;
    bool m_bPmmExitHyst;
    s32 m_lIF;   // sign of the GPS IF
    s32 m_lIDP;  // spectrum sense, +1 or -1
    bool m_bSSB;
    bool m_bIDP;
    bool m_bBinCtr;
    bool m_bBinDir;
    u8 m_ucMaxSnr;  // read as a signed byte
    bool m_bCapD;
    bool m_bT3VBEcpuVer;
    bool m_bGlonassCapable;
    bool m_bCapH;
    bool m_bHahmMode;
    bool m_bEcpuMode;  // the chip starts in ECPU packet mode (else its message interface)
    bool m_bCapQ;
    bool m_bLowPowerExt;
    bool m_bLowPowerExtOk;
    bool m_bEcpuVer2;
    bool m_bIntRadio;
    bool m_bAltAddrBase;  // ECPU at 0x3F, unit 0x30 at 0x3E, command space up to channel 22
    bool m_bChanSetsFromMasks;
    bool m_bCapY;
    bool m_bExtLna;
    bool m_bCntIn;
    bool m_bLowerAcqThr;
    bool m_bWideBinning;
    bool m_bBat;       // weak-signal tracking by block bit alignment instead of the chip's loops; false
    u32 m_ulAnalogIf;  // 0 off, 1 GPS, 2 GLONASS
    u16 m_usNumChannels;
    // Correlator clocks and NCO scales the DSP objects compute with: the chip's own
    // values, not derived from the frequency plan above.
    double m_dHsClkPeriod;  // seconds per high-speed count
    double m_dCorrClkHz;    // correlator clock rate
    double m_dCorrFactor;   // code-rate word per code unit per second
    double m_dClkFactor;    // carrier-increment conversion to Hz
    u32 m_ulCarrierScale;   // carrier increment LSBs per Hz of the conversion
    u32 m_ulNcoScaleA;
    u32 m_ulNcoScaleB;
    double m_adCodeClkHz[1 + ZRME_GLN_FREQS];  // GPS entry, then GLONASS -7 .. +6
    u32 m_aulCodeClkWord[1 + ZRME_GLN_FREQS];  // carrier increment of zero Doppler
    bool m_bChipFeatA;                         // channel programs leave word 0 bit 21 clear
    bool m_bChipFeatB;                         // channel programs set word 0 bit 31
    bool m_bGlnEpoch;                          // GLONASS epoch count rebuilt at each trigger
    // Entry of the per-frequency tables: 0 GPS, 1 + (k + 7) for GLONASS channel k.
    static u32 CodeClkIndex(s32 glnFreqChan) {
        return (glnFreqChan >= -7 && glnFreqChan <= 6) ? (u32)(glnFreqChan + 8) : 0u;
    }
    u32 m_aulChanMask[ZRME_CHAN_MASKS];  // GPS, SBAS, QZSS, GLONASS; A and B each
    u32 m_ulBlankType;
    bool m_bBlankMon;
    u32 m_ulBlankMode;
    bool m_bBlankFlag;
    u32 m_aulBlankExtra[2];
    double m_dBlankingRatio;
    ZrMeAsicTimeRef m_otTimeRef;
    u32 m_ulRfAtt = 0;  // from the chip-control object
    u8 m_ucPadNum = 0;

    // Plans clocks, IF and NCO words for the stored chip type, reference and sample clock.
    void RunFreqPlan(bool extLna);

  private:
    s32 FindPlanRow() const;
};

// The PLL word type 3 uses for a reference clock; 0 for a clock it cannot plan.
u32 zrme_asic_type3_pll(u32 refHz);
