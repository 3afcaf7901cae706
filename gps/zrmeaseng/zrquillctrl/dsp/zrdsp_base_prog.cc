// Signal-processing base: the four channel programs and the carrier-increment and
// code-rate words they share.
#include <math.h>

#include "zrdsp_base.h"
#include "zrutl_log.h"

// Builds the register commands that start a channel in one of four ways. Each program opens a
// ZrMeCmdChanRegWrite, lets ProgramCommon set the shared bits, fills in its own words, then
// computes the carrier increment and scale, stores them from word 5 on and sends the command to
// m_cChan. Both values also stay in members, with m_bHaveCarrier marking them as set. GetCohWordA
// and GetCohWordB are separate lookups keyed by bit length, a flag and a length.
static void zrdsp_base_prog_hook() {}

namespace {

// Ids 52 to 65 are Glonass frequency channels -7 to +6, spaced 562.5 kHz around 1602 MHz, so id 52
// gives 1598.0625 MHz. Other ids use the common 1575.42 MHz carrier.
double CarrierOf(u8 svId) {
    if (svId >= 52 && svId <= 65) return 1602000000.0 + (double)((s32)svId - 59) * 562500.0;
    return 1575420000.0;
}

}  // namespace

// doppler is a fraction of the carrier, not hertz: 1e-6 on 1575.42 MHz becomes 1575 Hz after
// rounding.
u32 zrdsp_carrier_inc_for(const ZrMeAsicLink& ctx, u8 svId, double doppler) {
    const ZrMeAsicCfg& cfg = ctx.m_rCfg;
    bool gln = svId >= 52 && svId <= 65;
    // 99 lies outside the Glonass channel range and stands for satellites without a frequency
    // channel.
    u32 idx = ZrMeAsicCfg::CodeClkIndex(gln ? (s32)svId - 59 : 99);
    s64 hz = (s64)llround(doppler * CarrierOf(svId));
    // The product is formed in 64 bits because it can outgrow 32. The cast below keeps the low 32
    // bits, so a negative result wraps modulo 2^32.
    s64 inc = (s64)cfg.m_aulCodeClkWord[idx] - (s64)cfg.m_ulNcoScaleA * (s64)cfg.m_ulNcoScaleB * hz;
    return (u32)inc;
}

// Scales a fixed rate by 1 + doppler and the clock correction factor, rounded to nearest. The fine
// rate is 2.5 times the coarse one in both modes.
u32 zrdsp_carrier_scale(const ZrMeAsicLink& ctx, bool fine, double doppler, bool glonassMode) {
    double K = glonassMode ? (fine ? 2555000.0 : 1022000.0) : (fine ? 5115000.0 : 2046000.0);
    double v = floor((doppler + 1.0) * K * ctx.m_rCfg.m_dCorrFactor + 0.5);
    // Clamped before the cast, since converting a double outside the u32 range is undefined in
    // C++.
    if (v < 0.0) v = 0.0;
    if (v > 4294967295.0) v = 4294967295.0;
    return (u32)v;
}

// Maps the two special PRN ranges onto one run of code numbers: 120 to 138 become 1 to 19, and 193
// to 197 become 20 to 24, as (193 + 83) & 0xFF = 20. The flag tells them apart from ordinary PRNs
// with the same number. In CW mode the PRN passes unchanged.
u8 ZrDspBase::CodeNumber(bool cw, bool* sbasOrQzss) const {
    // The aid filter offers no per-satellite code override: the PRN is the code number.
    u32 n = m_ucPrn;
    *sbasOrQzss = false;
    if (!cw) {
        if (n >= 120 && n <= 138) {
            n -= 119;
            *sbasOrQzss = true;
        } else if (n >= 193 && n <= 197) {
            n = (n + 83) & 0xFF;
            *sbasOrQzss = true;
        }
    }
    return (u8)n;
}

void ZrDspBase::ProgramCommon(ZrMeCmdChanRegWrite& c, bool cw) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    if (!cfg.m_bChipFeatA) c.SetBit(0, 21, 1);
    c.SetBit(0, 17, 1);
    c.SetBit(0, 22, 1);
    if (cfg.m_bChipFeatB && !cw) c.SetBit(0, 31, 1);
    bool special = false;
    u8 code = CodeNumber(cw, &special);
    if (special) c.SetBit(0, 14, 1);
    bool family = cfg.IsT3VB() || cfg.IsR9K2T();
    // The chip family decides where the six-bit code number goes: word 0 or word 2. In the word 0
    // family it is left out for Glonass unless this is a CW program.
    if (family) {
        if (cw || !GlonassMode()) c.SetBits24To29(0, code & 0x3Fu);
    } else {
        c.SetBits18To23(2, code & 0x3Fu);
    }
}

// The fine carrier scale is requested directly here, while the other programs take it from
// m_bFineCodeRes. narrow changes just the low count in word 4.
void ZrDspBase::ProgramNormalTrack(u8 cohMs, u16 nonCoh, double doppler, bool narrow) {
    CheckPatch(&zrdsp_base_prog_hook);
    m_ucCohMs = cohMs;
    ZrMeCmdChanRegWrite c(0, 8, *m_pAsicCtx);
    m_bTrackMode = 1;
    bool gln = GlonassMode();
    ProgramCommon(c, false);
    if (gln) c.SetBit(0, 30, 1);
    c.StoreWord(1, 44);
    c.SetBits24To31(2, cohMs);
    c.SetCount16(2, nonCoh);
    c.StoreWord(3, gln ? 0xC03C481Au : 0xC0585C0Au);
    c.SetCount8Lo(4, narrow ? 125 : 7);
    c.SetBits24To31(4, 13);
    c.SetCount8Hi(4, 9);
    c.SetBit(4, 13, 1);
    if (gln) c.SetBit(4, 10, 1);
    m_bProgrammed = 1;
    m_bHaveCarrier = 1;
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, doppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, true, doppler, gln);
    c.StoreWords(5, m_ulCarrierInc, m_ulCarrierScale);
    c.StoreWord(7, 0x4000000Du);
    c.Send((u8)m_cChan);
}

void ZrDspBase::ProgramZoomTrack(u8 cohMs, u16 nonCoh, double doppler) {
    CheckPatch(&zrdsp_base_prog_hook);
    m_ucCohMs = cohMs;
    ZrMeCmdChanRegWrite c(0, 8, *m_pAsicCtx);
    // Has to be set before the scale is computed below, which reads it to choose the coarse rate.
    m_bFineCodeRes = 0;
    m_bTrackMode = 1;
    bool gln = GlonassMode();
    ProgramCommon(c, false);
    if (gln) c.SetBit(0, 30, 1);
    c.StoreWord(1, 0x4000002Cu);
    c.SetBits24To31(2, cohMs);
    c.SetCount16(2, nonCoh);
    c.StoreWord(3, gln ? 0x4000484Au : 0x40001E20u);
    c.SetCount8Lo(4, 3);
    c.SetBits24To31(4, 13);
    c.SetCount8Hi(4, 9);
    c.SetBit(4, 8, 1);
    if (gln) c.SetBit(4, 10, 1);
    m_bProgrammed = 1;
    m_bHaveCarrier = 1;
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, doppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, m_bFineCodeRes, doppler, gln);
    c.StoreWords(5, m_ulCarrierInc, m_ulCarrierScale);
    c.StoreWord(7, 0x4000000Du);
    c.Send((u8)m_cChan);
}

// Uses ten words, two more than the normal and zoom programs. Only the low four bits of word9 are
// kept.
void ZrDspBase::ProgramM3Track(u8 cohMs, u16 nonCoh, u8 word9, double doppler) {
    CheckPatch(&zrdsp_base_prog_hook);
    m_ucCohMs = cohMs;
    ZrMeCmdChanRegWrite c(0, 10, *m_pAsicCtx);
    m_bFineCodeRes = 1;
    m_bTrackMode = 0;
    bool gln = GlonassMode();
    ProgramCommon(c, false);
    if (gln) c.SetBit(0, 30, 1);
    c.StoreWord(1, 44);
    c.SetBits24To31(2, cohMs);
    c.SetCount16(2, nonCoh);
    c.StoreWord(3, gln ? 0xA0004802u : 0xA0005C02u);
    // With no non-coherent sums word 4 is not filled in here, and word 9 below gets 5 instead of
    // 6.
    if (nonCoh) {
        c.SetBit(4, 13, 1);
        c.SetBits24To31(4, 13);
        c.SetCount8Hi(4, 9);
        if (gln) c.SetBit(4, 10, 1);
    }
    m_bProgrammed = 1;
    m_bHaveCarrier = 1;
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, doppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, m_bFineCodeRes, doppler, gln);
    c.StoreWords(5, m_ulCarrierInc, m_ulCarrierScale);
    if (m_bAltTrackWord) {
        c.StoreWord(7, 13);
        if (m_pAsicCtx->m_rCfg.m_bChipFeatB) c.SetBit(0, 31, 1);
    } else {
        c.StoreWord(7, 28);
    }
    c.SetBits24To31(8, 0);
    c.SetBits24To26(9, nonCoh ? 6 : 5);
    c.SetBits8To11(9, word9 & 0xFu);
    c.Send((u8)m_cChan);
}

// cohLen93 gives the coherent length in 93rds of a millisecond, as the log line shows. bit30 works
// inverted: true leaves bit 30 of word 0 clear.
void ZrDspBase::ProgramCw(u8 cohMs, u16 cohLen93, u16 nonCoh, double doppler, bool bit30) {
    CheckPatch(&zrdsp_base_prog_hook);
    m_ucCohMs = cohMs;
    ZrMeCmdChanRegWrite c(0, 10, *m_pAsicCtx);
    m_bFineCodeRes = 1;
    m_bTrackMode = 0;
    ProgramCommon(c, true);
    if (!bit30) c.SetBit(0, 30, 1);
    c.StoreWord(1, 0x30002Cu);
    c.SetBits24To31(2, cohMs);
    c.SetCount16(2, nonCoh);
    // The length is stored minus one, so 0 would wrap. 93 gives 92 << 8 = 0x5C00 and the word
    // 0xA0005C02, the same one ProgramM3Track writes outside Glonass mode.
    ZR_ASSERT(cohLen93 >= 1);
    c.StoreWord(3, ((u32)(cohLen93 - 1) << 8) + 0xA0000002u);
    if (nonCoh) {
        c.SetBit(4, 13, 1);
        c.SetBits24To31(4, 13);
        c.SetCount8Hi(4, 9);
    }
    m_bProgrammed = 1;
    m_bHaveCarrier = 1;
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, doppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, m_bFineCodeRes, doppler, false);
    c.StoreWords(5, m_ulCarrierInc, m_ulCarrierScale);
    c.StoreWord(7, 0x30000Du);
    c.SetBits24To31(8, 0);
    c.SetBits24To26(9, 6);
    c.SetBits8To11(9, 1);
    ZR_LOG(143, "%sProgramCw prn %u coh %f noncoh %u dopPpu %.9f\n", Tag(), (unsigned)m_ucPrn,
           cohLen93 == 93 ? (double)cohMs : (double)cohLen93 / 93.0, (unsigned)nonCoh, doppler);
    c.Send((u8)m_cChan);
}

// Differs from GetCohWordA only when the flag is set and the bit length is 10 or 20, at lengths 1
// and 5. For 20 and length 1 it returns 0xA85, where the other returns 0xA040281.
u32 ZrDspBase::GetCohWordB(u32 flag, u32 len) {
    u32 bits = m_ucMsPerBit;
    if (bits == 10 || bits == 20) {
        bool twenty = bits == 20;
        if (flag) {
            switch (len) {
                case 1:
                    return twenty ? 0xA85u : 0x85u;
                case 2:
                    return twenty ? 0x50281u : 0x281u;
                case 4:
                case 5:
                case 10:
                case 20:
                case 40:
                case 80:
                    return 0x81u;
                default:
                    break;
            }
        } else {
            // Without the flag, bit lengths 10 and 20 share one table, which accepts 5 and 6 but
            // not 4.
            switch (len) {
                case 1:
                    return 0x30281u;
                case 2:
                    return 0x281u;
                case 5:
                case 6:
                    return 0x81u;
                default:
                    break;
            }
        }
    } else if (bits == 2) {
        // With a bit length of 2 and no flag the length is not checked at all.
        if (!flag) return 0x81u;
        if (len == 1) return 0x281u;
        if (len == 2) return 0x81u;
    }
    // Reached by any combination the tables lack. The return after it gives the word most entries
    // share, should the assertion let execution continue.
    ZR_ASSERT(!"coherent word of an unknown bit period and length");
    return 0x81u;
}

u32 ZrDspBase::GetCohWordA(u32 flag, u32 len) {
    u32 bits = m_ucMsPerBit;
    if (bits == 10 || bits == 20) {
        bool twenty = bits == 20;
        if (flag) {
            switch (len) {
                case 1:
                    return twenty ? 0xA040281u : 0x40281u;
                case 2:
                    return twenty ? 0x50281u : 0x281u;
                case 5:
                    // At bit length 20 a length of 5 has its own word here, whereas GetCohWordB
                    // treats 5 like the longer lengths.
                    return twenty ? 0x281u : 0x81u;
                case 4:
                case 10:
                case 20:
                case 40:
                case 80:
                    return 0x81u;
                default:
                    break;
            }
        } else {
            switch (len) {
                case 1:
                    return 0x30281u;
                case 2:
                    return 0x281u;
                case 5:
                case 6:
                    return 0x81u;
                default:
                    break;
            }
        }
    } else if (bits == 2) {
        if (!flag) return 0x81u;
        if (len == 1) return 0x281u;
        if (len == 2) return 0x81u;
    }
    ZR_ASSERT(!"coherent word of an unknown bit period and length");
    return 0x81u;
}
