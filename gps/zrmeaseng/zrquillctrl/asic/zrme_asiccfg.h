// ASIC configuration: what the engine knows about the chip it drives. The chip-control
// object configures it and the bring-up completes it; the chip link reads the address
// and packet-layout flags and the clock plan from it. This holds the fields the link
// and its packets read; the rest of the record comes with the chip configuration.
#pragma once

#include "zr_types.h"

struct ZrMeAsicCfg {
    ZrMeAsicCfg()
        : m_ulRefClkHz(0),
          m_ulEcpuClkHz(0),
          m_fEcpuFastClkHz(0.0f),
          m_dSampleHz(0.0),
          m_dIfFreqHz(0.0),
          m_dNcoPerHz(0.0),
          m_dL1Nco(0.0),
          m_lIDP(1),
          m_bIDP(false),
          m_bAltAddrBase(false),
          m_bCapD(false),
          m_bT3VBEcpuVer(false),
          m_bPacketMode(true),
          m_eChipType(0),
          m_bHahmMode(false),
          m_bSSB(false),
          m_bLowPowerExt(false),
          m_bLowPowerExtOk(false),
          m_bExtLna(false),
          m_bCntIn(false),
          m_ulBlankType(0),
          m_bBlankMon(false),
          m_ulBlankMode(0),
          m_bBlankFlag(false) {
        m_aulBlankExtra[0] = m_aulBlankExtra[1] = 0;
        m_lCarrierNco4ZeroDoppler = 0;
        m_lIF = 1;
        for (u32 i = 0; i < 14; ++i) {
            m_adGlnIfHz[i] = 0.0;
            m_adGlnNco[i] = 0.0;
            m_alGlnNco4ZeroDoppler[i] = 0;
        }
    }

    u32 m_ulRefClkHz;
    u32 m_ulEcpuClkHz;
    float m_fEcpuFastClkHz;
    double m_dSampleHz;
    double m_dIfFreqHz;
    double m_dNcoPerHz;
    double m_dL1Nco;
    s32 m_lCarrierNco4ZeroDoppler;
    double m_adGlnIfHz[14];  // per GLONASS frequency number -7 .. +6
    double m_adGlnNco[14];
    s32 m_alGlnNco4ZeroDoppler[14];
    s32 m_lIF;   // sign of the GPS IF
    s32 m_lIDP;  // spectrum sense, +1 or -1
    bool m_bIDP;
    bool m_bAltAddrBase;  // ECPU at 0x3F, unit 0x30 at 0x3E, command space up to channel 22
    bool m_bCapD;
    bool m_bT3VBEcpuVer;
    bool m_bPacketMode;  // the chip speaks the packet protocol (else the message interface)
    u32 m_eChipType;
    bool m_bHahmMode;
    bool m_bSSB;
    bool m_bLowPowerExt;
    bool m_bLowPowerExtOk;
    bool m_bExtLna;
    bool m_bCntIn;
    u32 m_ulBlankType;
    bool m_bBlankMon;
    u32 m_ulBlankMode;
    bool m_bBlankFlag;
    u32 m_aulBlankExtra[2];
};
