/*
 * Builds the payloads of the command packets whose encoding is too long for the header.
 * Constructors take a parameter record, plain arguments or the configuration reached through the
 * link, and place each value with SetField or SetWord of the base class; the packet is complete
 * once the constructor and any setters have run, and Send then frames it. Commands 12 and 15 also
 * keep a cursor to a word that moves when others are put before it, so there the order of calls
 * matters. Rates and frequencies become 32-bit fractions of the sample rate, rounded by one shared
 * helper.
 */
#include "zrme_cmd_pckts.h"

#include <math.h>
#include <stddef.h>

#include "zrutl_log.h"
#include "zrutl_set.h"

// These checks pin the offsets noted beside the members in the header. Inserting, resizing or
// reordering a member stops the build instead of silently shifting everything behind it.
static_assert(offsetof(ZrMeCmdTrackParams, m_ulW3) == 24, "track record layout");
static_assert(offsetof(ZrMeCmdTrackParams, m_ucFlagB0To4) == 35, "track record layout");
static_assert(offsetof(ZrMeCmdTrackParams, m_usW2Hi) == 50, "track record layout");
static_assert(offsetof(ZrMeCmdBinningParams, m_ulWord0) == 16, "binning record layout");
static_assert(offsetof(ZrMeCmdBinningParams, m_ucB5) == 24, "binning record layout");
static_assert(offsetof(ZrMeCmdMsg5Params, m_ulE) == 8, "command 5 record layout");
static_assert(offsetof(ZrMeCmdMsg6Params, m_ulG) == 12, "command 6 record layout");
static_assert(offsetof(ZrMeCmdMsg14Params, m_aucB29) == 56, "command 14 record layout");
static_assert(offsetof(ZrMeCmdMsg14Params, m_ulW4Hi) == 64, "command 14 record layout");
static_assert(offsetof(ZrMeCmdMsg20Params, m_usE) == 10, "command 20 record layout");

// floor(x + 0.5) as a 32-bit word; negative results in two's complement.
static u32 zrme_round_word(double x) {
    // The detour through s64 gives negative values their two's complement form: -98304 becomes
    // 0xFFFE8000. Converting a negative double directly to u32 would be undefined.
    return (u32)(s64)floor(x + 0.5);
}

void ZrMeCmdRegWrite::SetBit(u32 i, u32 bit, u32 v) {
    // Only these single bits may be written through this setter; any other position is fatal.
    ZR_ASSERT(bit == 0 || bit == 2 || bit == 3 || bit == 6 || bit == 9 || bit == 11 || bit == 13);
    // The SetField arguments are value, word index, shift and the mask before shifting, so v has
    // to be 0 or 1 here.
    SetField(v, i, bit, 1);
}

void ZrMeCmdChanRegWrite::SetBit(u32 i, u32 bit, u32 v) {
    ZR_ASSERT(bit == 8 || bit == 10 || bit == 13 || bit == 14 || bit == 17 || bit == 21 || bit == 22 ||
              bit == 30 || bit == 31);
    SetField(v, i, bit, 1);
}

void ZrMeCmdChanRegWrite::SetCount16(u32 i, u32 n) {
    // Counts 1 to 65536 are stored minus one, so 1 is stored as 0 and zero needs bit 16 to tell it
    // apart. Neither branch clears what the other wrote, so set the count once per word.
    if (n > 0)
        SetField(n - 1, i, 0, 0xFFFF);
    else
        SetField(1, i, 16, 1);
}

void ZrMeCmdChanRegWrite::SetCount8Lo(u32 i, u32 n) {
    // Zero leaves the word untouched, and the missing bit 14 is then what says that there is no
    // count. Counts 1 to 256 are stored minus one.
    if (n == 0) return;
    SetField(n - 1, i, 0, 0xFF);
    SetField(1, i, 14, 1);
}

void ZrMeCmdChanRegWrite::SetCount8Hi(u32 i, u32 n) {
    // The same scheme in bits 16 to 23 with bit 15 as the marker, so one word can carry both 8-bit
    // counts.
    if (n == 0) return;
    SetField(n - 1, i, 16, 0xFF);
    SetField(1, i, 15, 1);
}

ZrMeCmdProgramBinning::ZrMeCmdProgramBinning(const ZrMeCmdBinningParams& p, ZrMeAsicLink& link)
    : ZrMeCmdReplyPckt(3, 0x21, 2, link) {
    SetField(p.m_ucB22, 1, 22, 1);
    u32 id = p.m_usSvId;
    // Ids 52 to 65 are sent as a signed byte from -7 to 6 with bit 2 as marker. The 6-bit code and
    // bit 23 then stay 0.
    if (id >= 52 && id <= 65) {
        SetField(1, 1, 2, 1);
        SetField((u32)(s32)(s8)(id - 59), 1, 8, 0xFF);
    } else {
        if ((id >= 33 && id <= 51) || (id >= 66 && id <= 70)) SetField(1, 1, 23, 1);
        // Ids 33 to 51 become 1 to 19 and ids 66 to 70 continue with 20 to 24, so both ranges form
        // one sequence under bit 23. Other ids go out unchanged and must fit in 6 bits.
        u32 code = (id >= 33 && id <= 51) ? id - 32 : (id >= 66 && id <= 70) ? id - 46 : id;
        SetField(code, 1, 16, 0x3F);
    }
    SetField(p.m_ulB28To31, 1, 28, 0xF);
    SetField(p.m_ulB24To27, 1, 24, 0xF);
    SetWord(0, p.m_ulWord0);
    SetField(p.m_ucB0, 1, 0, 1);
    SetField(p.m_ucB1, 1, 1, 1);
    SetField(p.m_ucB3, 1, 3, 1);
    SetField(p.m_ucB4, 1, 4, 1);
    SetField(p.m_ucB5, 1, 5, 1);
}

ZrMeCmdBinSlotCfg::ZrMeCmdBinSlotCfg(const ZrMeCmdBinSlotParams& p, ZrMeAsicLink& link)
    : ZrMeCmdPckt(4, 0x2F, 6, link) {
    const u32* v = p.m_aulV;  // index = record offset / 4
    // Entries 12, 8 and 9 are stored minus one and must be at least 1, because 0 would wrap to
    // 0xFFFFFFFF. No two fields of this packet overlap, so the order of the writes is free.
    SetField(v[12] - 1, 4, 25, 0x7);
    SetField(v[1], 1, 28, 0x3);
    SetField(v[13], 4, 0, 0xFFFFFF);
    SetField(v[14], 5, 24, 0x1F);
    SetField(v[6], 1, 0, 0x7);
    SetField(v[8] - 1, 2, 16, 0xFF);
    SetField(v[2], 1, 22, 0x3F);
    SetField(v[11], 4, 28, 0xF);
    SetField(v[15], 5, 16, 0x7);
    SetField(v[16], 5, 0, 0xFF);
    SetField(v[0], 0, 28, 0xF);
    SetField(v[3], 1, 16, 0x3F);
    SetField(v[7], 2, 24, 0xFF);
    SetField(v[9] - 1, 2, 0, 0xFFFF);
    SetField(v[5], 1, 3, 0x1F);
    SetField(v[4], 1, 8, 0xFF);
    SetWord(3, v[10]);
}

ZrMeCmdMsg5::ZrMeCmdMsg5(const ZrMeCmdMsg5Params& p, ZrMeAsicLink& link) : ZrMeCmdPckt(5, 0x21, 2, link) {
    SetField((u32)p.m_ucA - 1, 0, 0, 0xFF);
    SetField(p.m_usB, 0, 4, 0xFFF);  // written after, so it replaces bits 4-7 of the first field
    SetField(p.m_ucC, 0, 16, 0x3);
    // Values 1 to 4096 are sent as 0 to 4095.
    SetField((u32)p.m_usD - 1, 0, 18, 0xFFF);
    SetWord(1, p.m_ulE);
}

ZrMeCmdMsg6::ZrMeCmdMsg6(const ZrMeCmdMsg6Params& p, ZrMeAsicLink& link)
    : ZrMeCmdReplyPckt(6, 0x21, 3, link) {
    SetField(p.m_ucA, 0, 5, 0x7);
    SetField(p.m_ucB, 0, 0, 0x1F);
    SetField(p.m_ucD, 0, 8, 0xFF);
    SetField(p.m_usC, 0, 16, 0x7FF);
    SetWord(2, p.m_ulG);
    SetField(p.m_usE, 1, 0, 0xFFFF);
    SetField(p.m_usF, 1, 16, 0xFFFF);
}

ZrMeCmdMsg8::ZrMeCmdMsg8(ZrMeAsicLink& link) : ZrMeCmdPckt(8, 0x2F, 5, link) {
    const ZrMeAsicCfg& c = link.m_rCfg;
    double f = c.m_dSampleHz;
    ZR_ASSERT(f > 0.0);
    // A frequency is sent as the fraction of the sample rate it makes up, scaled to 2^32: 4092000
    // / 32736000 is 1/8, or 0x20000000. It must be below the sample rate for the fraction to fit
    // the word.
    SetWord(0, zrme_round_word(c.m_dIfFreqHz / f * 4294967296.0));
    SetWord(1, zrme_round_word(2046000.0 / f * 4294967296.0));
    SetWord(2, zrme_round_word(5115000.0 / f * 4294967296.0));
    // Picks the power of two for the multiplier below. Rounding the logarithm up keeps that
    // multiplier between about 26214 and 52429 whatever the carrier and sample rate, so it fits
    // its 16 bits. At 32736000 Hz n is 5 and the multiplier 26597.
    s32 n = (s32)ceil(log2(1575420000.0 * 0.000005 * 4294967296.0 / f)) - 15;
    SetField((u32)n, 3, 8, 0xF);
    SetField(zrme_round_word(f * 10000.0 * ldexp(1.0, n + 2) / 1575420000.0), 3, 16, 0xFFFF);
    SetField(c.m_bIDP ? 1 : 0, 3, 0, 1);
    // The sign of m_lIDP decides the sign of the word: -1 gives a positive value, +1 its two's
    // complement.
    SetWord(4, zrme_round_word(c.m_dNcoPerHz * 250.0 * (double)(-c.m_lIDP)));
}

void ZrMeCmdMsg9::AddChannel(u32 n) {
    if (n <= 15) {
        SetField(1, 0, 16 + n, 1);
    } else {
        // Channels from 16 on need the packet to be built with twoWords; a one-word packet has no
        // place for them.
        ZR_ASSERT(GetNumWords() == 2);
        SetField(1, 1, n, 1);
    }
}

static u32 zrme_fixed_16_16(float v) {
    return zrme_round_word((double)v * 65536.0);
}

ZrMeCmdMsg10::ZrMeCmdMsg10(u32 a, float v, ZrMeAsicLink& link) : ZrMeCmdPckt(10, 0x21, 1, link) {
    // Limits the value to plus or minus 7.99 before it is scaled. 9.0 therefore goes out as
    // 523633, not 589824.
    if (v >= 7.99f) v = 7.99f;
    if (v <= -7.99f) v = -7.99f;
    SetField(a, 0, 24, 0xFF);
    // A negative number arrives sign-extended to 32 bits and its low 24 bits are what the field
    // holds: -1.5 becomes 0xFE8000.
    SetField(zrme_fixed_16_16(v), 0, 0, 0xFFFFFF);
}

ZrMeCmdMsg51::ZrMeCmdMsg51(u32 a, float v, ZrMeAsicLink& link) : ZrMeCmdPckt(51, 0x21, 1, link) {
    SetField(a, 0, 24, 0xFF);
    // Same layout as command 10 but without its limit, so the caller has to keep v within the
    // signed 24-bit range of -128 up to just below 128.
    SetField(zrme_fixed_16_16(v), 0, 0, 0xFFFFFF);
}

ZrMeCmdProgramTrack::ZrMeCmdProgramTrack(const ZrMeCmdTrackParams& p, ZrMeAsicLink& link, bool variant)
    : ZrMeCmdReplyPckt(12, 0x21, 9, link), m_usCursor(6) {
    // The variant id is used only if the caller asks for it and both configuration flags are set;
    // otherwise the packet silently stays command 12. The payload is the same either way.
    if (variant && link.m_rCfg.m_bCapD && link.m_rCfg.m_bT3VBEcpuVer) m_ucMsgId = 57;
    // Nine words are reserved, but the packet starts with seven: words 0 to 5 and the flag word at
    // index 6. Words 6 and 7 are inserted before the flags at the end.
    SetNumWords(7);
    SetField(p.m_ucW0B5To7, 0, 5, 0x7);
    SetField(p.m_ucW0B30To31, 0, 30, 0x3);
    SetField(p.m_ucW0B28To29, 0, 28, 0x3);
    SetField(p.m_ucW0B0To4, 0, 0, 0x1F);
    SetField(p.m_ucW1B25, 1, 25, 1);
    SetField(p.m_ucW1B26, 1, 26, 1);
    SetField(p.m_usW0B16To27, 0, 16, 0xFFF);
    SetField(p.m_ucW0B8To15, 0, 8, 0xFF);
    SetField(p.m_usW4Lo, 4, 0, 0xFFFF);
    SetField(p.m_usW4Hi, 4, 16, 0xFFFF);
    SetFlagField(p.m_usFlagHi, 16, 0xFFFF);
    SetField(p.m_usW5Lo, 5, 0, 0xFFFF);
    SetField(p.m_usW5Hi, 5, 16, 0xFFFF);
    // 1 to 32 is sent as 0 to 31; 0 would wrap.
    SetField((u32)p.m_ucW1B27To31 - 1, 1, 27, 0x1F);
    SetWord(3, p.m_ulW3);
    SetFlagField(p.m_ucFlagB15, 15, 1);
    SetFlagField(p.m_ucFlagB7, 7, 1);
    SetFlagField(p.m_ucFlagB14, 14, 1);
    SetFlagField(p.m_ucFlagB6, 6, 1);
    SetFlagField(p.m_ucFlagB13, 13, 1);
    SetFlagField(p.m_ucFlagB5, 5, 1);
    SetFlagField(p.m_ucFlagB8To12, 8, 0x1F);
    SetFlagField(p.m_ucFlagB0To4, 0, 0x1F);
    SetField(p.m_ulW1B0To24, 1, 0, 0x1FFFFFF);
    // Must come before the store of word 7. This call moves the flags from 6 to 7 and the next
    // from 7 to 8. In the reverse order, moving the flags out of word 6 would overwrite the value
    // just stored in word 7.
    StoreMovingFlags(6, p.m_ulW6);
    StoreMovingFlags(7, p.m_ulW7);
    SetField(p.m_usW2Lo, 2, 0, 0xFFFF);
    SetField(p.m_usW2Hi, 2, 16, 0xFFFF);
}

// Storing the word under the flag cursor moves the flag word up by one.
void ZrMeCmdProgramTrack::StoreMovingFlags(u32 word, u32 v) {
    if (word == m_usCursor) {
        SetNumWords((u16)(m_usCursor + 2));
        // The flags are copied up before SetWord below overwrites their old place, and the length
        // is raised first so that the new place exists.
        SetWord(m_usCursor + 1, GetPayloadWord(m_usCursor));
        ++m_usCursor;
    }
    SetWord(word, v);
}

void ZrMeCmdProgramTrack::Send(u8 channel) {
    // The flag word is the last one sent, so the length follows from the cursor: 9 words once it
    // has moved to 8.
    SetNumWords((u16)(m_usCursor + 1));
    ZrMeCmdReplyPckt::Send(channel);
}

ZrMeCmdMsg14::ZrMeCmdMsg14(const ZrMeCmdMsg14Params& p, ZrMeAsicLink& link) : ZrMeCmdPckt(14, 0x2F, 5, link) {
    SetField(p.m_aulW[0], 0, 8, 0xFF);
    SetField(p.m_aulW[1], 0, 0, 0x7);
    SetField(p.m_ulW4Lo, 4, 0, 0xFFFF);
    SetField(p.m_ulW4Hi, 4, 16, 0xFFFF);
    for (u32 i = 1; i <= 3; ++i) {
        SetField(p.m_aucB29[i - 1], i, 29, 1);
        // The index is a byte offset divided by 4. For i = 1 to 3 this line reads entries 5 to 7,
        // the next 8 to 10, then 11 to 13, and the last 2 to 4, so with entries 0 and 1 above each
        // of the fourteen is used once.
        SetField(p.m_aulW[(16 + 4 * i) / 4], i, 16, 0xFF);
        SetField(p.m_aulW[(28 + 4 * i) / 4], i, 0, 0xFF);
        SetField(p.m_aulW[(40 + 4 * i) / 4], i, 8, 0xFF);
        SetField(p.m_aulW[(4 + 4 * i) / 4], i, 24, 0x1F);
    }
}

ZrMeCmdMsg15::ZrMeCmdMsg15(ZrMeAsicLink& link)
    : ZrMeCmdReplyPckt(15, 0x21, 2, link), m_usCursor(0), m_bPushed(false) {
    // Two words are reserved, but a packet without a pushed value sends only the flag word.
    SetNumWords(1);
}

void ZrMeCmdMsg15::PushValue(u32 v) {
    // Only the first push moves the flags to word 1. Later pushes just replace the value in word
    // 0, so the packet never grows past two words.
    if (!m_bPushed) {
        m_bPushed = true;
        m_usCursor = 1;
        SetNumWords(2);
        SetWord(1, GetPayloadWord(0));
    }
    SetWord(0, v);
}

void ZrMeCmdMsg16::SetSigned25(s32 v) {
    // Accepts -16777216 to 16777215. The full 32-bit pattern is sent, so -2 goes out as
    // 0xFFFFFFFE.
    ZR_ASSERT(v >= -(1 << 24) && v < (1 << 24));
    SetWord(1, (u32)v);
}

ZrMeCmdMsg20::ZrMeCmdMsg20(const ZrMeCmdMsg20Params& p, ZrMeAsicLink& link)
    : ZrMeCmdReplyPckt(20, 0x21, 3, link) {
    SetField(p.m_usA, 0, 0, 0xFFFF);
    SetField(p.m_ucB, 0, 16, 0x1F);
    SetField(p.m_usE, 1, 16, 0xFFFF);
    SetField(p.m_usD, 1, 0, 0xFFFF);
    SetWord(2, p.m_ulC);
}

ZrMeCmdMsg23::ZrMeCmdMsg23(u32 arg, const u8* data, u32 n, ZrMeAsicLink& link)
    : ZrMeCmdPckt(23, 0x2F, (u16)(1 + (n + 3) / 4), link) {
    SetField(arg, 0, 0, 0xFFFF);
    SetField(ZRME_CMD_GUARD16, 0, 16, 0xFFFF);
    // Byte i goes to word 1 + i / 4, lowest byte first: byte 4 starts word 2. Bytes of the last
    // word that are not supplied stay 0.
    for (u32 i = 0; i < n; ++i) SetField(data[i], 1 + i / 4, 8 * (i % 4), 0xFF);
}

ZrMeCmdMsg25::ZrMeCmdMsg25(u32 flag, double t, u16 svId, ZrMeAsicLink& link)
    : ZrMeCmdPckt(25, 0x21, 3, link) {
    SetField(flag, 0, 6, 1);
    double ms = t * 1000.0;
    // Whole milliseconds go to word 1 and the rest to word 0 in units of 1/262144 ms. t must not
    // be negative, since the conversion to u32 would be undefined.
    u32 whole = (u32)floor(ms);
    SetWord(1, whole);
    SetField((u32)floor((ms - whole) * 262144.0), 0, 8, 0x3FFFF);
    // Only GPS satellites have a code that fits the 6-bit field.
    if (svId >= 1 && svId <= 32) SetField(svId, 0, 0, 0x3F);
    SetNumWords(2);
}

ZrMeCmdMsg26::ZrMeCmdMsg26(bool enable, ZrMeAsicLink& link) : ZrMeCmdPckt(26, 0x2F, 1, link) {
    const ZrMeAsicCfg& c = link.m_rCfg;
    if (enable) {
        ZR_ASSERT(c.m_ulEcpuClkHz != 0);
        ZR_ASSERT(c.m_fEcpuFastClkHz > 0.0f);
        u32 q = zrme_round_word((double)c.m_ulEcpuClkHz * 65536.0 / (double)c.m_fEcpuFastClkHz);
        // The ratio must stay below 1 to fit 16 fraction bits. If it does not, the feature is sent
        // as disabled with the ratio field left at 0, and the caller is not told.
        if (q <= 0xFFFF)
            SetField(q, 0, 16, 0xFFFF);
        else
            enable = false;
    }
    SetField(enable ? 1 : 0, 0, 0, 1);
}

ZrMeCmdMsg29::ZrMeCmdMsg29(double t, u32 window, u32 mode, ZrMeAsicLink& link)
    : ZrMeCmdPckt(29, 0x21, 2, link) {
    // Indexed by mode. These numbers agree with form B for modes 0, 1 and 3, but mode 2 exists
    // only here.
    static const u32 kCode[4] = {1, 3, 5, 0};
    ZR_ASSERT(mode <= 3);
    Fill(t, 262143.0, kCode[mode]);
    // In the other modes the window argument is ignored and its bits stay 0.
    if (mode == 2) SetField(window, 1, 18, 0x1F);
}

ZrMeCmdMsg29::ZrMeCmdMsg29(double t, u32 mode, ZrMeAsicLink& link) : ZrMeCmdPckt(29, 0x21, 2, link) {
    u32 code = 0;
    switch (mode) {
        case 0:
            code = 1;
            break;
        case 1:
            code = 3;
            break;
        case 4:
            code = 2;
            break;
        case 3:
            code = 0;
            break;
        // Mode 2 ends here as well: this form has no window to send with it.
        default:
            ZR_ASSERT(0);
    }
    Fill(t, 262144.0, code);
}

void ZrMeCmdMsg29::Fill(double t, double scale, u32 code) {
    double ms = t * 1000.0;
    u32 whole = (u32)floor(ms);
    SetWord(0, whole);
    // The scale sets the meaning of the fraction: half a millisecond is 131071 with form A's
    // 262143 and 131072 with form B's 262144.
    u32 frac = (u32)floor((ms - whole) * scale);
    if (frac > 0x3FFFF) frac = 0x3FFFF;
    SetField(frac, 1, 0, 0x3FFFF);
    SetField(code, 1, 29, 0x7);
}

ZrMeCmdMsg38::ZrMeCmdMsg38(u32 k, const u32* words, u32 n, ZrMeAsicLink& link)
    : ZrMeCmdPckt((u8)(38 + (k & 3)), 0x2F, 4, link) {
    ZR_ASSERT(n <= 4);
    // All four words are sent whatever n is; those beyond n keep their initial 0.
    for (u32 i = 0; i < n; ++i) SetWord(i, words[i]);
}

ZrMeEcpuFeaturesCtrl::ZrMeEcpuFeaturesCtrl(ZrMeAsicLink& link) : ZrMeCmdPckt(50, 0x2F, 1, link) {
    const ZrMeAsicCfg& c = link.m_rCfg;
    SetField(c.m_bHahmMode ? 1 : 0, 0, 0, 1);
    SetField(c.m_bSSB ? 1 : 0, 0, 1, 1);
    SetField((c.m_bLowPowerExtOk && c.m_bLowPowerExt) ? 1 : 0, 0, 2, 1);
    u32 t = c.m_eChipType;
    // Bits 12 and 14 are filled for these chip types only. On others both settings are ignored and
    // the bits stay 0.
    if (t == 5 || t == 6 || t == 7 || t == 10) {
        SetField(c.m_bExtLna ? 1 : 0, 0, 12, 1);
        SetField(c.m_bCntIn ? 1 : 0, 0, 14, 1);
    }
    static const char* const kType[4] = {"disabled", "internal", "conditional", "external"};
    static const char* const kMode[4] = {"any", "internal", "conditional", "external"};
    // Both values index the four-entry name tables in the log call and then fill 2-bit fields, so
    // they are checked before either use.
    ZR_ASSERT(c.m_ulBlankType <= 3);
    ZR_ASSERT(c.m_ulBlankMode <= 3);
    ZR_LOG(
        143,
        "ZrMeEcpuFeaturesCtrl: BlankingType=%s BlankingMonEnabled=%s BlankingMonType=%s BlankingExtPol=%s\n",
        kType[c.m_ulBlankType], c.m_bBlankMon ? "true" : "false", kMode[c.m_ulBlankMode],
        c.m_bBlankFlag ? "highToBlank" : "lowToBlank");
    SetField(c.m_ulBlankType, 0, 3, 0x3);
    SetField(c.m_bBlankMon ? 1 : 0, 0, 7, 1);
    SetField(c.m_ulBlankMode, 0, 5, 0x3);
    SetField(c.m_bBlankFlag ? 1 : 0, 0, 8, 1);
    if (t == 6 || t == 7) {
        SetField(c.m_aulBlankExtra[0], 0, 10, 1);
        SetField(c.m_aulBlankExtra[1], 0, 11, 1);
    }
}

ZrMeCmdMsg52::ZrMeCmdMsg52(float r, ZrMeAsicLink& link, s32 k) : ZrMeCmdPckt(52, 0x21, 2, link) {
    const ZrMeAsicCfg& c = link.m_rCfg;
    s32 t;
    double d;
    // -8 selects the values that are not tied to a GLONASS channel; -7 to 6 select table entries 0
    // to 13.
    if (k == -8) {
        t = c.m_lCarrierNco4ZeroDoppler;
        d = c.m_dL1Nco;
    } else {
        ZR_ASSERT(k >= -7 && k <= 6);
        t = c.m_alGlnNco4ZeroDoppler[k + 7];
        d = c.m_adGlnNco[k + 7];
    }
    SetField(1, 1, 7, 1);
    SetField(50, 1, 0, 0x7F);
    // The range rate as a fraction of the speed of light, times the carrier's NCO value, is the
    // Doppler offset. At 299.79 m/s and an m_dL1Nco of 206695301120 it is about 206695. The
    // product m_lIDP * m_lIF sets its direction, and the u32 arithmetic wraps modulo 2^32.
    SetWord(0, (u32)t - (u32)(c.m_lIDP * c.m_lIF) * (u32)zrutl_round((double)r / 299792458.0 * d));
}

ZrMeCmdMsg54::ZrMeCmdMsg54(s32 k, ZrMeAsicLink& link) : ZrMeCmdPckt(54, 0x2F, 6, link) {
    const ZrMeAsicCfg& c = link.m_rCfg;
    double f = c.m_dSampleHz;
    ZR_ASSERT(f > 0.0);
    double ifHz;
    if (k == -8) {
        ifHz = c.m_dIfFreqHz;
    } else {
        ZR_ASSERT(k >= -7 && k <= 6);
        ifHz = c.m_adGlnIfHz[k + 7];
    }
    // Channel 6 is 1605375000 Hz and each channel below it is 562500 Hz less. The formula also
    // runs for k = -8, giving 1597500000, although the intermediate frequency then comes from
    // m_dIfFreqHz.
    double carrier = 1605375000.0 - 562500.0 * (double)(6 - k);
    SetField(zrme_round_word(c.m_dNcoPerHz * 250.0 * (double)(-c.m_lIDP)), 0, 0, 0xFFFF);
    // Negative channels are sent as a two's complement byte, -8 as 0xF8.
    SetField((u32)k, 0, 16, 0xFF);
    SetWord(1, zrme_round_word(ifHz / f * 4294967296.0));
    SetWord(2, zrme_round_word(1022000.0 / f * 4294967296.0));
    SetWord(3, zrme_round_word(2555000.0 / f * 4294967296.0));
    // The same scaling as in command 8, but on this channel's carrier. For channel 0 at 32736000
    // Hz n is 6 and the multiplier 52312.
    s32 n = (s32)ceil(log2(carrier * 0.000005 * 4294967296.0 / f)) - 15;
    SetField((u32)n, 4, 8, 0xF);
    SetField(zrme_round_word(f * 10000.0 * ldexp(1.0, n + 2) / carrier), 4, 16, 0xFFFF);
    SetField(c.m_bIDP ? 1 : 0, 4, 0, 1);
    SetWord(5, (u32)carrier);
}
