// ASIC configuration: chip types, frequency plan, chip checks, groups, NVRAM, pools and
// binning slots.
#include "zrme_asic_cfg.h"

#include <math.h>
#include <string.h>

#include "zrme_cmd_pckts.h"
#include "zrme_crc8.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

// Derives the clock and carrier numbers of the receiver from its chip type and reference clock,
// and keeps the settings and small resource pools that go with them. For the table-driven radios
// the reference clock must be set before the chip type, since choosing the type looks up the plan
// row and then runs the frequency plan. That plan yields the sample rate, intermediate frequencies
// and carrier scales, and the binning code later turns frequency steps into NCO words with those
// scales. Configuration records, NVRAM words and group bits are decoded into the same object,
// which can be dumped as one log record.
const double kL1Hz = 1575420000.0;
const double kGlnBaseHz = 1602000000.0;
const double kGlnStepHz = 562500.0;

// One row per reference clock in kHz. The fields with 710 in their names serve chip types 7 and
// 10, the others the remaining table-driven types. A zero in word710 or r26710 marks a row those
// two types cannot use, as for 27456 kHz.
struct PlanRow {
    u32 kHz;
    u32 word;
    u32 word710;
    u8 r16, r23a, r23b, r26, r26710;
};

// Every row tunes the radio to the same two local oscillators (1569.22 MHz, and 1588.62 MHz
// for the GLONASS-capable radios of types 7 and 10); the words follow from the reference.
const PlanRow kPlan[] = {
    {10000, 0x4E760419, 0x4F6E5604, 0x4B, 0x31, 0x17, 0xAB, 0xC2},
    {12000, 0x416258BF, 0x423147AE, 0x49, 0x3B, 0x1C, 0xAB, 0xC2},
    {12655, 0x3E000000, 0x3EC4390C, 0x48, 0x3D, 0x1D, 0xAB, 0xC2},
    {13000, 0x3C5AC813, 0x3D19CC03, 0x48, 0x40, 0x1E, 0xAB, 0xC2},
    {14400, 0x367C9F4A, 0x37291111, 0x47, 0x47, 0x22, 0xAB, 0xC2},
    {15360, 0x3314D555, 0x33B68000, 0x46, 0x4C, 0x24, 0xB0, 0xC7},
    {16200, 0x306EC67B, 0x31080F2C, 0x46, 0x50, 0x26, 0xAB, 0xC2},
    {16369, 0x2FEEC3F5, 0x30867784, 0x46, 0x51, 0x26, 0xAD, 0xC6},
    {16800, 0x2EB3F63F, 0x2F47C57C, 0x46, 0x53, 0x27, 0xAB, 0xC2},
    {18260, 0x2AF8023E, 0x2B800000, 0x45, 0x5B, 0x2A, 0xAB, 0xC2},
    {19200, 0x28DD7777, 0x295ECCCD, 0x44, 0x5F, 0x2D, 0xAB, 0xC2},
    {19680, 0x27DE4F17, 0x285C7CE1, 0x44, 0x61, 0x2E, 0xA3, 0xBA},
    {19800, 0x27A073D9, 0x281DDDDE, 0x44, 0x62, 0x2F, 0xAB, 0xC2},
    {20000, 0x273B020C, 0x27B72B02, 0x44, 0x63, 0x2F, 0xAB, 0xC2},
    {25310, 0x1F000000, 0x1F621C86, 0x42, 0x80, 0x3B, 0xAB, 0xC2},
    {26000, 0x1E2D6409, 0x1E8CE602, 0x42, 0x81, 0x3D, 0xAB, 0xC2},
    {27456, 0x39276C02, 0, 0x47, 0x44, 0x20, 0xB4, 0},
    {33600, 0x2EB3F63F, 0x2F47C57C, 0x46, 0x53, 0x27, 0xAB, 0xC2},
    {38400, 0x28DD7777, 0x295ECCCD, 0x44, 0x5F, 0x2D, 0xAB, 0xC2},
    {52000, 0x1E2D6409, 0x1E8CE602, 0x42, 0x81, 0x3D, 0xAB, 0xC2},
};

struct Pll3 {
    u32 hz;
    u32 word;
};
// Bits 24 and 25 hold the divider less one. The 26 MHz word is therefore the 13 MHz word with bit
// 24 set: twice the reference divided by 2 gives the same oscillator.
const Pll3 kPll3[] = {
    {10000000, 0x947090}, {13000000, 0x701B82}, {16368000, 0x573080},  {16369000, 0x572E7E},
    {16800000, 0x54B6CF}, {19200000, 0x48FFF5}, {26000000, 0x1701B82}, {33600000, 0x154B6CF},
};

// Where the type-3 words sit in m_aulCoreRegs (word 0 is core register 4 word 0).
enum { CORE_T3_A = 1, CORE_T3_PLL = 2, CORE_T3_B = 5 };

const u32 kMarlinfin = 0x200D87F1, kT3vaA0 = 0x200E87F1, kT3vaB0 = 0x200E87F2, kR7m0 = 0x201087F1,
          kR9k2 = 0x2012B1F1, kT3vb = 0x2014B1F1, kR9k2t = 0x2016F1F1;

bool Is710(u32 type) {
    return type == 7 || type == 10;
}

char Tf(bool b) {
    return b ? 'T' : 'F';
}

// Halves go upward: 2.5 becomes 3 and -2.5 becomes -2. The cast has no range check, so the caller
// must pass a value that fits 32 signed bits.
s32 RoundToS32(double v) {
    return (s32)floor(v + 0.5);
}

}  // namespace

// Returns 0 for a reference that is not in the table; the frequency plan treats that as fatal.
u32 zrme_asic_type3_pll(u32 refHz) {
    for (const Pll3& p : kPll3) {
        if (p.hz == refHz) return p.word;
    }
    return 0;
}

ZrMeAsicCfg::ZrMeAsicCfg() {
    // Clearing comes first, so the assignments below need to name mainly the non-zero defaults.
    // Anything set before this line would be lost, including member initialisers.
    memset(static_cast<void*>(this), 0, sizeof *this);
    m_usCntInPpb = 0xFFFF;
    m_bCapB = true;
    m_bEcpuClkIsRefClk = true;
    m_ucCfgByte0 = 3;
    m_ausPmm[0] = 300;
    m_ausPmm[1] = 300;
    m_ausPmm[2] = 500;
    m_ausPmm[3] = 600;
    m_otDspFilt = m_otDspFiltStore;
    static const u32 kCore[9] = {0x73124, 0x282A00, 0, 0, 0, 7, 0x1000000, 0, 0};
    memcpy(m_aulCoreRegs, kCore, sizeof kCore);
    m_bPmmExitHyst = true;
    m_lIF = 1;
    m_lIDP = 1;
    m_bBinCtr = true;
    m_bBinDir = true;
    // Stored in an unsigned byte as 254; the log dump casts it back to signed and writes -2.
    m_ucMaxSnr = (u8)-2;
    m_bEcpuMode = true;
    m_usNumChannels = 12;
    m_otTimeRef.Clear();
    m_dHsClkPeriod = 1.0 / 16777216.0;
    m_dCorrClkHz = 16777216.0;
    m_dCorrFactor = 256.0;
    m_dClkFactor = 1.0;
    m_ulCarrierScale = 256;
    m_ulNcoScaleA = 256;
    m_ulNcoScaleB = 1;
    // One entry for L1 and one for each GLONASS frequency. The default word matches the default
    // clocks: 1048576 / 16777216 is 1/16, and 2^32 / 16 is 0x10000000.
    for (u32 i = 0; i < 1 + ZRME_GLN_FREQS; ++i) {
        m_adCodeClkHz[i] = 1048576.0;
        m_aulCodeClkWord[i] = 0x10000000u;
    }
    m_bChipFeatA = false;
    m_bChipFeatB = false;
    m_bGlnEpoch = false;
}

// The eCPU clock follows the reference only while the flag says they are the same clock. Types 1,
// 2 and 4 clear the flag, and their eCPU clock then keeps its own value.
void ZrMeAsicCfg::SetRefClock(u32 hz) {
    m_ulRefClkHz = hz;
    if (m_bEcpuClkIsRefClk) m_ulEcpuClkHz = hz;
}

// The match must be exact to the hertz. No row, or a row without values for types 7 and 10, ends
// in a fatal assertion, so callers can index the table with the result unchecked.
s32 ZrMeAsicCfg::FindPlanRow() const {
    for (u32 i = 0; i < sizeof kPlan / sizeof kPlan[0]; ++i) {
        if ((u64)kPlan[i].kHz * 1000u == m_ulRefClkHz) {
            if (Is710(m_eChipType) && (kPlan[i].word710 == 0 || kPlan[i].r26710 == 0)) break;
            return (s32)i;
        }
    }
    if (zrutl_log) {
        zrutl_log->AssertFailedFmt(__FILE_NAME__, __LINE__, "no frequency plan for %lu Hz, chip type %lu",
                                   (unsigned long)m_ulRefClkHz, (unsigned long)m_eChipType);
    }
    zrutl_assert_failed(__FILE_NAME__, __LINE__);
}

u32 ZrMeAsicCfg::GetClkPlanWord() const {
    const PlanRow& r = kPlan[FindPlanRow()];
    return Is710(m_eChipType) ? r.word710 : r.word;
}
u8 ZrMeAsicCfg::GetRadioReg16() const {
    return kPlan[FindPlanRow()].r16;
}
u8 ZrMeAsicCfg::GetRadioReg23a() const {
    return kPlan[FindPlanRow()].r23a;
}
u8 ZrMeAsicCfg::GetRadioReg23b() const {
    return kPlan[FindPlanRow()].r23b;
}
u8 ZrMeAsicCfg::GetRadioReg26() const {
    const PlanRow& r = kPlan[FindPlanRow()];
    return Is710(m_eChipType) ? r.r26710 : r.r26;
}

// Types above 10 are only stored, with no plan run. Type 0 zeroes the clocks and stops. Types 1, 2
// and 4 overwrite the reference with 10 MHz, whereas type 3 and types 5 to 10 use the one already
// set.
void ZrMeAsicCfg::SetChipType(u32 type, bool extLna) {
    m_eChipType = type;
    if (type > 10) return;
    switch (type) {
        case 0:
            m_ulRefClkHz = 0;
            m_ulEcpuClkHz = 0;
            m_ulSampleHz = 0;
            m_dSampleHz = 0.0;
            m_dIfFreqHz = 0.0;
            m_bEcpuClkIsRefClk = true;
            return;
        case 1:
        case 2:
        case 4:
            m_ulRefClkHz = 10000000;
            m_ulEcpuClkHz = 15000000;
            m_ulSampleHz = 72000000;
            m_fEcpuFastClkHz = 40000000.0f;
            m_dIfFreqHz = -1020000.0;
            m_bEcpuClkIsRefClk = false;
            break;
        case 3:
            m_bEcpuClkIsRefClk = true;
            break;
        default:  // 5 to 10
            if (type == 6 || type == 10) m_bEcpuMode = false;
            // The word must be fetched before the frequency plan runs, because the plan reads the
            // stored copy and does not search the table. A reference clock changed later takes
            // effect in that word only when the chip type is set again.
            m_ulClkPlanWord = GetClkPlanWord();
            m_ucRadioDiv = Is710(type) ? 20 : 21;
            m_bEcpuClkIsRefClk = true;
            m_bRadioRegs = true;
            break;
    }
    if (type <= 4) m_bRadioRegs = false;
    m_bSSB = false;
    m_bIDP = false;
    RunFreqPlan(extLna);
}

// Can also be run apart from the chip type setup, for instance after the reference or sample rate
// of a type 1, 2 or 4 chip has been changed.
void ZrMeAsicCfg::RunFreqPlan(bool extLna) {
    const u32 type = m_eChipType;
    if (type == 0 || type > 10) return;
    double lo = 0.0;
    if (type == 1 || type == 2 || type == 4) {
        const bool r10 = m_ulRefClkHz == 10000000, r26 = m_ulRefClkHz == 26000000;
        const bool s72 = m_ulSampleHz == 72000000, s80 = m_ulSampleHz == 80000000;
        // These types know only 10 or 26 MHz references with 72 or 80 MHz sampling. Another pair
        // returns here and leaves the previously derived values in place.
        if (!(r10 || r26) || !(s72 || s80)) return;
        if (r10 && s72) m_aulCoreRegs[0] = type == 4 ? 0x7062E : 0x10688;
        if (r10 && s80) m_aulCoreRegs[0] = 0x10258;
        if (r26 && s72) m_aulCoreRegs[0] = 0x11688;
        if (r26 && s80) m_aulCoreRegs[0] = 0x11698;
        m_dSampleHz = s72 ? 72000000.0 : 80000000.0;
    } else if (type == 3) {
        // The word is looked up only when none is stored; one from an earlier run or set from
        // outside is kept.
        if (m_aulCoreRegs[CORE_T3_PLL] == 0) {
            u32 p = zrme_asic_type3_pll(m_ulRefClkHz);
            if (p == 0 && zrutl_log) {
                zrutl_log->AssertFailedFmt(__FILE_NAME__, __LINE__, "no PLL word for %lu Hz",
                                           (unsigned long)m_ulRefClkHz);
            }
            ZR_ASSERT(p != 0);
            m_aulCoreRegs[CORE_T3_PLL] = p;
        }
        m_aulCoreRegs[CORE_T3_A] = extLna ? 0x286A00 : 0x282A00;
        m_aulCoreRegs[CORE_T3_B] = extLna ? 0x141 : 7;
        const u32 p = m_aulCoreRegs[CORE_T3_PLL];
        // The low 16 bits are a fraction and the byte above them, plus 9, the whole part. For 13
        // MHz, 0x701B82 gives 112 + 9 + 0.1075 = 121.1075, an oscillator of about 1574.397 MHz and
        // an intermediate frequency near -1.023 MHz.
        lo = (double)m_ulRefClkHz * (((p >> 16) & 0xFF) + 9 + (p & 0xFFFF) * ldexp(1.0, -16)) /
             (((p >> 24) & 3) + 1);
        const u32 w = m_aulCoreRegs[0];
        u32 d = (w >> 24) & 3;
        if (d == 0) d = 1;
        // With the default core word 0x73124 the divisor is 6 * 8 + 2 + 0.5 - 7.5 = 43, so twice
        // the oscillator over 43 gives about 73.23 MHz. A zero in the top divider field counts as
        // 1, which also avoids dividing by zero.
        m_dSampleHz = 2.0 * lo / (((w & 7) + 2) * 8.0 + ((w >> 4) & 7) + ((w >> 8) & 1) * 0.5 - 7.5) / d;
        m_fEcpuFastClkHz =
            (float)(2.0 * lo /
                    (2.0 * ((((w >> 12) & 7) + 2) * 8.0 + ((w >> 16) & 7) + ((w >> 20) & 1) * 0.5 - 7.5)));
        m_dIfFreqHz = lo - kL1Hz;
    } else {
        m_aulCoreRegs[0] = 0x3177177;
        if (extLna) m_bExtLna = true;
        const u32 w = m_ulClkPlanWord;
        double r = m_ulRefClkHz;
        // References above 26 MHz are halved first, which is why the 38400 kHz row carries the
        // same words as the 19200 kHz row.
        if (m_ulRefClkHz > 26000000) r /= 2.0;
        // The word is a fixed-point multiplier with 24 fraction bits, or 15 when its top byte is
        // zero. At 19.2 MHz, 0x28DD7777 is about 40.865, and 2 * 40.865 * 19.2 MHz gives 1569.22
        // MHz.
        lo = 2.0 * w * r / ((w >> 24) == 0 ? ldexp(1.0, 15) : ldexp(1.0, 24));
        m_dSampleHz = lo / m_ucRadioDiv;
        m_ulSampleHz = (u32)m_dSampleHz;
        m_fEcpuFastClkHz = (float)(m_dSampleHz / 2.0);
        m_dIfFreqHz = lo - kL1Hz;
        if (Is710(type)) {
            for (s32 k = -7; k <= 6; ++k) m_adGlnIfHz[k + 7] = lo - (kGlnBaseHz + kGlnStepHz * k);
        }
    }

    m_dNcoPerHz = ldexp(1.0, 32) / m_dSampleHz;
    // The NCO word for 10 MHz at this sample rate, rounded to a whole number. At 72 MHz the exact
    // value is 596523235.56 and the word becomes 596523236.
    m_ulClkWord = (u32)floor(1e7 * m_dNcoPerHz + 0.5);
    m_dClkWordScale = m_ulClkWord * ldexp(1.0, -32) / 1e7;
    // The relative error made by that rounding. In the 72 MHz example it is about 7.5e-10, which
    // moves the L1 intermediate frequency by about -1.2 Hz; the GLONASS ones are shifted in the
    // same way, each by its own carrier.
    const double c = m_ulClkWord / (1e7 * m_dNcoPerHz) - 1.0;
    m_dIfFreqHz += -kL1Hz * c;
    for (s32 k = -7; k <= 6; ++k) m_adGlnIfHz[k + 7] -= (kGlnBaseHz + kGlnStepHz * k) * c;
    // The carrier words the channels are given (binning, steering, tracking) drive the
    // correlators' carrier NCO, which runs on the correlator clock and puts zero Doppler at
    // the clock base of each frequency, as the channel programs' increments do: one NCO,
    // one scale, whatever the radio's sample clock and IF.
    const double carrierNcoPerHz = ldexp(1.0, 32) / m_dCorrClkHz;
    // The argument -8 lies just below the GLONASS range of -7 to 6 and picks the L1 entry. The
    // code clock words must therefore be final before the plan runs, or the zero-Doppler words
    // copied here will be stale.
    m_lCarrierNco4ZeroDoppler = (s32)m_aulCodeClkWord[CodeClkIndex(-8)];
    // Far larger than a 32-bit word on purpose: this is a scale to be multiplied by a relative
    // offset. At the default correlator clock it is 1575420000 * 256, and 1e-9 of it is about 403
    // NCO units.
    m_dL1Nco = kL1Hz * carrierNcoPerHz;
    for (s32 k = -7; k <= 6; ++k) {
        m_alGlnNco4ZeroDoppler[k + 7] = (s32)m_aulCodeClkWord[CodeClkIndex(k)];
        m_adGlnNco[k + 7] = (kGlnBaseHz + kGlnStepHz * k) * carrierNcoPerHz;
    }

    // The sign turns negative only when the intermediate frequency is below zero and m_bIDP is
    // set. Setting the chip type clears m_bIDP first, so both signs are 1 on that path.
    m_lIF = (m_dIfFreqHz < 0.0 && m_bIDP) ? -1 : 1;
    m_lIDP = m_bIDP ? -1 : 1;
    ZR_LOG(79,
           "<DbgRfCfg><m_lIF=%li> <m_lIDP=%li> <m_bSSB=%c> <m_bIDP=%c> <m_dIfFreqHz=%lf> "
           "<m_lCarrierNco4ZeroDoppler=%li>\n",
           (long)m_lIF, (long)m_lIDP, Tf(m_bSSB), Tf(m_bIDP), m_dIfFreqHz, (long)m_lCarrierNco4ZeroDoppler);
}

// Takes one text line holding a record of type 21 and returns false, with nothing changed, when
// the text is null, undecodable, of another type or too short.
bool ZrMeAsicCfg::SetConfigRecord(const char* text) {
    if (!text) return false;
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = d.DecodeLine(text, 1);
    if (!r || r->type != 21) return false;
    const u8 v = r->version;
    // Length first: a short record is refused whole rather than read past its end.
    const u32 need = 1 + (v >= 1 ? 7u : 0u) + (v >= 2 ? 8u : 0u);
    if (r->length < need) return false;
    if (v >= 1) {
        m_ulCfgWord = zrutl_slog_read_u32(r);
        m_ucCfgByte1 = zrutl_slog_read_u8(r);
        m_bHahmMode = zrutl_slog_read_u8(r) == 1;
        m_bLowPowerExt = zrutl_slog_read_u8(r) == 1;
    }
    if (v >= 2) {
        for (u32 i = 0; i < 4; ++i) m_ausPmm[i] = zrutl_slog_read_u16(r);
    }
    if ((v == 1 || v == 2) && zrutl_log_enabled(22)) zrutl_log->Printf(22, "%s\n", text);
    return true;
}

void ZrMeAsicCfg::SetPmmSettings(u16 a, u16 b, u16 c, u16 d) {
    m_ausPmm[0] = a;
    m_ausPmm[1] = b;
    m_ausPmm[2] = c;
    m_ausPmm[3] = d;
}

void ZrMeAsicCfg::SetWideBinning(bool on) {
    m_bWideBinning = on;
    UpdateEcpuVer2();
}

void ZrMeAsicCfg::SetAsicId(u32 id) {
    m_ulAsicId = id;
}

// The tables list ids that do not belong to the type, so a hit means a mismatch. Type 6 leaves out
// 0x2012B1F1, and that id therefore fits it. Unknown ids, and types without a table, are accepted.
bool ZrMeAsicCfg::AsicIdFitsChipType() const {
    static const u32 k3[] = {kT3vaA0, kT3vaB0, kR7m0, kR9k2, kT3vb, kR9k2t};
    static const u32 k45[] = {kMarlinfin, kR9k2, kR7m0, kT3vb, kR9k2t};
    static const u32 k6[] = {kMarlinfin, kT3vaA0, kT3vaB0, kR7m0, kT3vb, kR9k2t};
    static const u32 k7[] = {kMarlinfin, kT3vaA0, kT3vaB0, kR9k2, kR7m0, kR9k2t};
    static const u32 k9[] = {kMarlinfin, kT3vaA0, kT3vaB0, kR9k2, kT3vb, kR9k2t};
    static const u32 k10[] = {kMarlinfin, kT3vaA0, kT3vaB0, kR9k2, kR7m0, kT3vb};
    const u32* set = nullptr;
    u32 n = 0;
#define ZRME_SET(a) (set = (a), n = sizeof(a) / sizeof((a)[0]))
    switch (m_eChipType) {
        case 3:
            ZRME_SET(k3);
            break;
        case 4:
        case 5:
            ZRME_SET(k45);
            break;
        case 6:
            ZRME_SET(k6);
            break;
        case 7:
            ZRME_SET(k7);
            break;
        case 9:
            ZRME_SET(k9);
            break;
        case 10:
            ZRME_SET(k10);
            break;
        default:
            return true;
    }
#undef ZRME_SET
    for (u32 i = 0; i < n; ++i) {
        if (set[i] == m_ulAsicId) return false;
    }
    return true;
}

bool ZrMeAsicCfg::IsEcpu8051Type() const {
    const u32 t = m_eChipType;
    return t == 1 || t == 2 || t == 3 || t == 8 || t == 9;
}

// For the four listed ids a version of 2 or more sets the flag, while a lower one leaves it as it
// was. The 0x200D87F1 chip also keeps its flag; other ids clear it. The id and eCPU version must
// be known before the call.
void ZrMeAsicCfg::UpdateEcpuVer2() {
    const u32 id = m_ulAsicId;
    if (id == 0x2012B1F1 || id == 0x2013B1F2 || id == 0x2014B1F1 || id == 0x2015B1F1) {
        if (m_ulEcpuVersion >= 2) m_bEcpuVer2 = true;
    } else if (id != kMarlinfin) {
        m_bEcpuVer2 = false;
    }
}

void ZrMeAsicCfg::UpdateT3VBEcpuVer() {
    if (!IsT3VB()) return;
    // The version must have been read before this call; on a T3VB chip a zero here is fatal.
    ZR_ASSERT(m_ulEcpuVersion != 0);
    m_bT3VBEcpuVer = true;
}

void ZrMeAsicCfg::SetBlankingRatio(double r) {
    // NaN fails both comparisons and so stops here too.
    ZR_ASSERT(r >= 0.0 && r <= 1.0);
    m_dBlankingRatio = r;
}

// The reference is copied whether or not it is logged; the flag and log channel 22 govern only the
// record.
void ZrMeAsicCfg::SetTimeRef(const ZrMeAsicTimeRef& ref, bool log) {
    m_otTimeRef.CopyFrom(ref);
    if (!log || !zrutl_log_enabled(22)) return;
    ZrUtlSlogCodec rec;
    rec.Init(7, 2);
    zrutl_slog_write_u32(&rec, ref.m_ulCounter);
    zrutl_slog_write_f64(&rec, ref.m_dTime);
    zrutl_slog_write_f64(&rec, ref.m_dScale);
    rec.Emit(nullptr);
}

bool ZrMeAsicCfg::Has2dBitBuf() const {
    for (const ZrMe2dBitBuf& b : m_ot2dBitBuf) {
        if (!b.m_bInUse) return true;
    }
    return false;
}

// Returns null when all the buffers are taken. The caller owns the buffer until it hands the same
// pointer back to Free2dBitBuf.
ZrMe2dBitBuf* ZrMeAsicCfg::Alloc2dBitBuf() {
    for (ZrMe2dBitBuf& b : m_ot2dBitBuf) {
        if (!b.m_bInUse) {
            b.m_bInUse = true;
            return &b;
        }
    }
    return nullptr;
}

// Null is ignored, but a pointer from outside the pool or a buffer that is already free is a fatal
// assertion.
void ZrMeAsicCfg::Free2dBitBuf(ZrMe2dBitBuf* b) {
    if (!b) return;
    for (ZrMe2dBitBuf& own : m_ot2dBitBuf) {
        if (&own == b) {
            ZR_ASSERT(own.m_bInUse);
            own.m_bInUse = false;
            return;
        }
    }
    ZR_ASSERT(false);
}

ZrMeDspFiltSlot* ZrMeAsicCfg::AllocDspFilt() {
    for (u32 i = 0; i < ZRME_DSP_FILTS; ++i) {
        if (!m_otDspFilt[i].m_bInUse) {
            m_otDspFilt[i].m_bInUse = true;
            return &m_otDspFilt[i];
        }
    }
    return nullptr;
}

// More lenient than the bit buffer release: an unknown pointer matches no slot and is ignored, and
// freeing twice has no further effect.
void ZrMeAsicCfg::FreeDspFilt(ZrMeDspFiltSlot* f) {
    for (u32 i = 0; i < ZRME_DSP_FILTS; ++i) {
        if (&m_otDspFilt[i] == f) m_otDspFilt[i].m_bInUse = false;
    }
}

// Each channel has two bits in the word: channel 3 with group 2 clears 0xC0 and sets 0x80. The
// result is the new word, or -1 when nothing changed. It is 64 bits wide so that a word of
// 0xFFFFFFFF cannot be mistaken for -1.
s64 ZrMeAsicCfg::SetGroup(u32 channel, u32 group) {
    ZR_ASSERT(channel <= 17);
    ZR_LOG(95, "<ZrMeAsicCfg::SetGroup><CHN%d> <GRP%d> m_ulGroups=0x%08lx\n", (int)channel, (int)group,
           (unsigned long)m_ulGroups);
    // Channels 16 and 17 have no bits in the group word: nothing to change.
    if (channel >= 16) return -1;
    const u32 shift = 2 * channel;
    if (((m_ulGroups >> shift) & 3u) == (group & 3u)) return -1;
    m_ulGroups = (m_ulGroups & ~(3u << shift)) | ((group & 3u) << shift);
    return m_ulGroups;
}

// The index wraps at four words: two words read at index 3 land in words 3 and 0. The two binning
// flags are then taken from word 2 as it stands, even if this read did not touch it. The seal is
// not checked here; NvRamValid does that.
void ZrMeAsicCfg::ReadNvRam(u32 index, const u32* words, u32 n) {
    if (n > 4) n = 4;
    for (u32 j = 0; j < n; ++j) m_aulNvRam[(index + j) % 4] = words[j];
    m_bBinCtr = (m_aulNvRam[2] & 1u) != 0;
    m_bBinDir = (m_aulNvRam[2] & 2u) != 0;
    ZR_LOG(79, "<ZrMeAsicCfg::NvRamRd><BinCtr=%c><BinDir=%c>\n", Tf(m_bBinCtr), m_bBinDir ? '+' : '-');
}

u8 ZrMeAsicCfg::NvRamSeal(const u32* words) {
    enum : u8 { NVRAM_SEAL_MIX = 0xED };
    u8 bytes[16];
    for (u32 i = 0; i < 4; ++i) {
        u32 w = words[i];
        // The seal lives in bits 8 to 15 of word 2, so those bits are masked out of its own
        // calculation. The result is then the same before and after the seal is stored.
        if (i == 2) w &= ~0xFF00u;
        zr_put_le32(&bytes[4 * i], w);
    }
    ZrMeCrc8 crc;
    return (u8)(crc.UpdateBytes(bytes, 16) ^ NVRAM_SEAL_MIX);
}

bool ZrMeAsicCfg::NvRamValid() const {
    return ((m_aulNvRam[2] >> 8) & 0xFFu) == NvRamSeal(m_aulNvRam);
}

double ZrMeAsicCfg::GetNvRamTime() const {
    // Word 3 and the top byte of word 2 form a 40-bit count in steps of 1/4096. A word 3 of 16
    // with a zero top byte gives 16 * 256 / 4096 = 1.0.
    return ((double)m_aulNvRam[3] * 256.0 + (m_aulNvRam[2] >> 24)) * ldexp(1.0, -12);
}

// Works out the bins, spacing and durations for one binning type, sends the slot command when the
// type has changed, and returns the slot's duration plus 10. It returns 0 for a slot above 3 or
// type 0, and then leaves the output structure untouched. The frequency plan must have run, since
// the step word uses its carrier scales.
float ZrMeAsicCfg::ProgramBinSlot(u32 slot, u32 binType, ZrMeAsicLink& link, u32 svId, ZrMeBinSlotOut& out) {
    if (slot >= 4) return 0.0f;
    const bool gln = svId >= 52 && svId <= 65;
    // GLONASS satellites use a second bank: slot 2 becomes 6. The per-slot arrays are indexed with
    // this number, not with the caller's.
    const u32 s = gln ? 4 + slot : slot;
    if (binType == 0) {
        // Only the duration is cleared. The remembered type stays, so asking for that same type
        // next sends no command.
        m_ausBinSlotMs[s] = 0;
        return 0.0f;
    }
    struct Row {
        u32 thr, span, dur, coh;
    };
    static const Row kRows[11] = {{0, 0, 0, 1},      {9, 500, 2000, 2},  {7, 2000, 2000, 2},
                                  {7, 0, 3000, 3},   {9, 4700, 250, 2},  {9, 4700, 2000, 2},
                                  {9, 3500, 300, 1}, {6, 2500, 1000, 3}, {6, 3500, 1000, 3},
                                  {9, 1000, 300, 1}, {9, 2000, 250, 1}};
    ZR_ASSERT(binType <= 10);
    const Row& row = kRows[binType];
    u32 thr = row.thr;
    if (binType == 3) {
        if (m_bLowerAcqThr) thr = 6;
        ZR_LOG(167, "LSSBinThreshold: %s\n", m_bLowerAcqThr ? "lower" : "normal");
    }
    out.m_ulThreshold = thr;
    out.m_ulCohCount = row.dur / row.coh;
    u32 bins;
    double spacing;
    if (binType == 3) {
        bins = 5;
        // The sign sets the direction in which the bins are stepped. Both flags true gives -100,
        // and exactly one of them true gives +100.
        spacing = (GetBinDir() ? 1.0 : -1.0) * (GetBinCtr() ? -1.0 : 1.0) * 100.0;
    } else if (binType == 9) {
        bins = 3;
        spacing = 600.0;
    } else {
        double m;
        if (binType == 10) {
            m = 3;
        } else {
            const double u = 500.0 / row.coh;
            // Picks enough bins either side of the centre for a spacing of at most 500 / coh. Type
            // 1 has span 500 and coh 2: the limit is 250, (500 - 125) / 250 = 1.5 rounds up to 2,
            // giving 5 bins spaced 200 apart. The outer half bins then end exactly at the span.
            m = ceil((row.span - u / 2.0) / u);
        }
        bins = (u32)(2 * m + 1);
        spacing = row.span / (m + 0.5);
    }
    out.m_ulBins = bins;
    // Satellite 59 has frequency number 0, so 52 to 65 map to -7 to 6, and svId - 52 below indexes
    // the same order in the scale table.
    const double f = gln ? kGlnBaseHz + kGlnStepHz * ((double)svId - 59.0) : kL1Hz;
    const u32 rateIdx = binType == 5 ? 2 : 0;
    static const double kRate[4] = {18, 24, 27, 45};
    const double k = gln ? f * 4e-8 * ldexp(1.0, 25) * 0.001 : 2114493.030890625;
    ZrMeCmdBinSlotParams p;
    p.m_aulV[0] = s;
    p.m_aulV[1] = rateIdx;
    p.m_aulV[2] = 30;
    p.m_aulV[3] = rateIdx == 1 ? 23 : rateIdx == 2 ? 20 : 30;
    p.m_aulV[4] = p.m_aulV[5] = p.m_aulV[6] = 0;
    p.m_aulV[7] = bins;
    p.m_aulV[8] = row.coh;
    p.m_aulV[9] = row.dur / row.coh;
    // The step is in the carrier NCO's words, as the binning carrier word is.
    const double ncoPerDoppler = gln ? m_adGlnNco[svId - 52] : m_dL1Nco;
    // Spacing is in parts per billion of the carrier and the word has 8 fraction bits. A spacing
    // of 200 on L1 at the default correlator clock gives 20649345. A negative step keeps its bit
    // pattern in the unsigned field and is cast back for the output.
    p.m_aulV[10] = (u32)RoundToS32(spacing * 1e-9 * ncoPerDoppler * 256.0);
    p.m_aulV[11] = thr;
    p.m_aulV[12] = 4;
    p.m_aulV[13] = (u32)RoundToS32(kRate[rateIdx] / 93.0 * k);
    p.m_aulV[14] = gln ? 7 : 9;
    p.m_aulV[15] = 5;
    p.m_aulV[16] = gln ? 42 : 21;
    const u32 old = m_etBinType[s];
    // Only the type is compared, so a different threshold or carrier scale under the same type
    // does not by itself send a new command.
    if (old != binType) {
        ZrMeCmdBinSlotCfg cmd(p, link);
        cmd.Send(0);
    }
    ZR_LOG(79, "<iDbgBinSlot%i,coh=%i> <m_etBinType=%i/%i>\n", (int)s, (int)row.coh, (int)binType, (int)old);
    m_etBinType[s] = binType;
    m_ausBinSlotMs[s] = (u16)(row.dur + 10);
    out.m_ulCohMs = row.coh;
    out.m_ulDone = 1;
    out.m_lStepWord = (s32)p.m_aulV[10];
    return (float)(row.dur + 10);
}

// The fields carry no names, so their order and widths are the format: a field moved, added or
// resized changes how all that follow are read. Booleans are gathered in small arrays just to be
// written as one byte each, in array order.
void ZrMeAsicCfg::DumpToLog() const {
    if (!zrutl_log_enabled(22)) return;
    ZrUtlSlogCodec r;
    r.Init(57, 2);
    zrutl_slog_write_u32(&r, m_ulCntInHz);
    zrutl_slog_write_u16(&r, m_usCntInWinMs);
    zrutl_slog_write_u16(&r, m_usCntInPpb);
    zrutl_slog_write_u8(&r, m_bCapB);
    zrutl_slog_write_u32(&r, m_ulRefClkHz);
    zrutl_slog_write_u32(&r, m_ulEcpuClkHz);
    zrutl_slog_write_f32(&r, m_fEcpuFastClkHz);
    zrutl_slog_write_u32(&r, m_ulSampleHz);
    zrutl_slog_write_f64(&r, m_dSampleHz);
    zrutl_slog_write_f64(&r, m_dIfFreqHz);
    zrutl_slog_write_f64(&r, m_dNcoPerHz);
    zrutl_slog_write_f64(&r, m_dL1Nco);
    zrutl_slog_write_u8(&r, m_bEcpuClkIsRefClk);
    zrutl_slog_write_s32(&r, m_lCarrierNco4ZeroDoppler);
    zrutl_slog_write_u32(&r, m_ulRfAux);
    for (double v : m_adGlnIfHz) zrutl_slog_write_f64(&r, v);
    for (double v : m_adGlnNco) zrutl_slog_write_f64(&r, v);
    for (s32 v : m_alGlnNco4ZeroDoppler) zrutl_slog_write_s32(&r, v);
    zrutl_slog_write_u32(&r, m_eChipType);
    zrutl_slog_write_u32(&r, m_eRfType);
    zrutl_slog_write_u32(&r, m_ulAsicId);
    zrutl_slog_write_u32(&r, m_ulCfgWord);
    for (u32 v : m_etBinType) zrutl_slog_write_u32(&r, v);
    for (u16 v : m_ausBinSlotMs) zrutl_slog_write_u16(&r, v);
    zrutl_slog_write_f64(&r, m_dClkWordScale);
    zrutl_slog_write_u32(&r, m_ulClkWord);
    zrutl_slog_write_u32(&r, m_ulGroups);
    for (u32 v : m_aulNvRam) zrutl_slog_write_u32(&r, v);
    zrutl_slog_write_u8(&r, m_ucCfgByte0);
    zrutl_slog_write_u8(&r, m_ucCfgByte1);
    for (u16 v : m_ausPmm) zrutl_slog_write_u16(&r, v);
    zrutl_slog_write_u32(&r, m_ulClkPlanWord);
    zrutl_slog_write_u8(&r, m_ucRadioDiv);
    for (u32 v : m_aulCoreRegs) zrutl_slog_write_u32(&r, v);
    const bool flags1[] = {m_bFpga, m_bRadioRegs};
    for (bool b : flags1) zrutl_slog_write_u8(&r, b);
    zrutl_slog_write_u32(&r, m_ulEcpuVersion);
    zrutl_slog_write_u8(&r, m_bPmmExitHyst);
    zrutl_slog_write_s32(&r, m_lIF);
    zrutl_slog_write_s32(&r, m_lIDP);
    const bool flags2[] = {m_bSSB, m_bIDP, m_bBinCtr, m_bBinDir};
    for (bool b : flags2) zrutl_slog_write_u8(&r, b);
    zrutl_slog_write_s8(&r, (s8)m_ucMaxSnr);
    const bool flags3[] = {m_bCapD,     m_bT3VBEcpuVer, m_bGlonassCapable,    m_bCapH,          m_bHahmMode,
                           m_bEcpuMode, m_bCapQ,        m_bLowPowerExt,       m_bLowPowerExtOk, m_bEcpuVer2,
                           m_bIntRadio, m_bAltAddrBase, m_bChanSetsFromMasks, m_bCapY,          m_bExtLna,
                           m_bCntIn,    m_bLowerAcqThr, m_bWideBinning};
    for (bool b : flags3) zrutl_slog_write_u8(&r, b);
    zrutl_slog_write_u32(&r, m_ulAnalogIf);
    zrutl_slog_write_u16(&r, m_usNumChannels);
    for (u32 v : m_aulChanMask) zrutl_slog_write_u32(&r, v);
    zrutl_slog_write_u32(&r, m_ulBlankType);
    zrutl_slog_write_u8(&r, m_bBlankMon);
    zrutl_slog_write_u32(&r, m_ulBlankMode);
    zrutl_slog_write_u8(&r, m_bBlankFlag);
    for (u32 v : m_aulBlankExtra) zrutl_slog_write_u32(&r, v);
    zrutl_slog_write_f64(&r, m_dBlankingRatio);
    zrutl_slog_write_u32(&r, m_otTimeRef.m_ulCounter);
    zrutl_slog_write_f64(&r, m_otTimeRef.m_dTime);
    zrutl_slog_write_f64(&r, m_otTimeRef.m_dScale);
    r.Emit(nullptr);
}

void ZrMeAsicLink::SendCntInCount() {
    // Expected count in the window, rounded to nearest: 10 MHz over 100 ms gives 1000000. The
    // product is formed in double because 10 MHz times 1000 ms would already overflow 32 bits.
    ZrMeCmdMsg45 cmd((u32)floor((double)m_rCfg.m_ulCntInHz * m_rCfg.m_usCntInWinMs / 1000.0 + 0.5), *this);
    cmd.Send(0);
}
