// The command table shared by the unit test and the cross check against the chip
// simulator: each case sends one packet and says what must be on the wire.
#pragma once

#include <functional>
#include <math.h>
#include <vector>

#include "zrme_cmd_pckts.h"

// A case holds no packet of its own. The send function builds one on its stack for whatever link
// it is handed, so the same table can run against different links. The remaining members are the
// expectation for that single Send.
struct CmdCase {
    const char* name;
    std::function<void(ZrMeAsicLink&)> send;
    // The address byte as sent: the packet class's base plus the channel given to Send, with 0x40
    // added for the address flag. Kill channel on channel 9 gives 0x21 + 9 = 0x2A, and 0x6A with
    // the flag.
    u8 address;
    u8 id;
    // The whole payload in order, so its length is part of the expectation: command 9 appears once
    // with one word and once with two.
    std::vector<u32> words;
    // For the reply classes this is the channel number plus one, the index that
    // ZrMeCmdReplyPckt::Send marks as pending.
    int replyIndex;  // -1: none expected
};

// Must round exactly as zrme_round_word in the .cc does, halves upward, or the expected words of
// commands 8 and 54 drift by one. The step through s64 keeps a negative value defined, since
// converting a negative double straight to u32 is not.
inline u32 zrme_round_test(double x) {
    return (u32)(s64)floor(x + 0.5);
}

// The frequency plan the computed payloads of the table are written for.
inline void zrme_cmd_cases_cfg(ZrMeAsicCfg& cfg) {
    // Only the fields below are written; the caller supplies the rest of the configuration. The
    // table also needs the alternate address base to be off, because the unit 0x30 case expects
    // address 0x70.
    cfg.m_dSampleHz = 32736000.0;
    // Exactly one eighth of the sample rate, so the first word of command 8 comes out as 2^32 / 8
    // = 0x20000000.
    cfg.m_dIfFreqHz = 4092000.0;
    cfg.m_dNcoPerHz = 4294967296.0 / 32736000.0;
    cfg.m_dL1Nco = 1575420000.0 * cfg.m_dNcoPerHz;
    // The packets multiply by the negated value, so -1 gives the positive word 32800 in commands 8
    // and 54.
    cfg.m_lIDP = -1;
    cfg.m_bIDP = true;
    // Together with the fast clock below this gives a ratio of 0.25, which command 26 sends as
    // 0.25 * 65536 = 16384.
    cfg.m_ulEcpuClkHz = 26000000;
    cfg.m_fEcpuFastClkHz = 104000000.0f;
    // Fourteen entries, for frequency channels -7 to 6, stored at index k + 7. Channel 0 is at
    // index 7 with 5000000 Hz, the value that the command 54 case expects.
    for (int k = -7; k <= 6; ++k) cfg.m_adGlnIfHz[k + 7] = 5000000.0 + 562500.0 * k;
}

inline std::vector<CmdCase> zrme_cmd_cases() {
// The short name exists only inside this function and is undefined again after the table, so that
// it cannot leak into files that include this header.
#define R zrme_round_test
    const double F = 32736000.0, T32 = 4294967296.0;
    // The exponent for command 8: 1575420000 * 0.000005 * T32 / F is about 1033477, just below
    // 2^20, so the logarithm rounds up to 20 and n8 is 5.
    u32 n8 = (u32)((s32)ceil(log2(1575420000.0 * 0.000005 * T32 / F)) - 15);
    // With n8 = 5 the multiplier is F * 10000 * 2^7 / 1575420000, which rounds to 26597. The final
    // 1 is m_bIDP from the configuration above.
    u32 w3 = (R(F * 10000.0 * ldexp(1.0, (int)n8 + 2) / 1575420000.0) << 16) | (n8 << 8) | 1;
    u32 w4 = R(T32 / F * 250.0);
    // The carrier of frequency channel 0, six steps below that of channel 6: 1602000000 Hz.
    double carrier0 = 1605375000.0 - 562500.0 * 6;
    // The slightly higher carrier gives about 1050913, just above 2^20, so n54 is 6 where n8 is 5.
    // The two commands thus check both sides of a power of two.
    u32 n54 = (u32)((s32)ceil(log2(carrier0 * 0.000005 * T32 / F)) - 15);
    // This array and the next must be static: the lambdas capture nothing, and they run after this
    // function has returned.
    static const u8 data5[5] = {1, 2, 3, 4, 5};
    static const u32 four[4] = {0x10, 0x20, 0x30, 0x40};
    return {
        {"chip register write",
         [](ZrMeAsicLink& l) {
             ZrMeCmdRegWrite p(7, 2, l);
             p.StoreWord(0, 9);
             // Bit 13 was set just before and lies inside this range, where 0xABCDE has a 0. The
             // expected 0x0ABCDE00 shows that a field write replaces the old bits and does not OR
             // into them.
             p.SetBit(1, 13, 1);
             p.SetBits8To27(1, 0xABCDE);
             p.Send(0);
         },
         0x40,
         7,
         {9, 0x0ABCDE00},
         -1},
        {"channel register write",
         [](ZrMeAsicLink& l) {
             ZrMeCmdChanRegWrite p(20, 3, l);
             // Zero has its own encoding: bit 16 alone, with the low half left at 0.
             p.SetCount16(0, 0);
             // Both 8-bit counts share word 1. The 5 becomes 4 with bit 14, and the 2 below
             // becomes 1 in bits 16 to 23 with bit 15.
             p.SetCount8Lo(1, 5);
             p.SetCount8Hi(1, 2);
             p.SetBits24To29(2, 0x3F);
             p.SetBit(2, 31, 1);
             p.Send(6);
         },
         0x47,
         20,
         {1u << 16, (1u << 14) | 4 | (1u << 15) | (1u << 16), 0xBF000000},
         -1},
        {"channel register 35 without flag",
         [](ZrMeAsicLink& l) {
             // Register 35 goes out without the flag, so the address is plain 0x01 + 2 = 0x03 and
             // not 0x43.
             ZrMeCmdChanRegWrite p(35, 1, l);
             p.StoreWord(0, 1);
             p.Send(2);
         },
         0x03,
         35,
         {1},
         -1},
        {"unit 0x30 forms",
         [](ZrMeAsicLink& l) {
             ZrMeCmdUnit30Write p(4, 2, l);
             // Form A drops bits 6 and 9 of 0x2FF and forces bit 5, which leaves 0xBF.
             p.StoreFormA(0, 0x2FF);
             p.StoreFormB(1, 0xFF);
             p.Send(0);
         },
         0x70,
         4,
         {0xBF, 0x60},
         -1},
        {"unit 0x38 is 8 bits",
         [](ZrMeAsicLink& l) {
             ZrMeCmdUnit38Write p(1, 2, l);
             // Values wider than the register are cut and not rejected: 0x1FF is sent as 0xFF, and
             // 0x100 with bit 1 forced as 0x02.
             p.StoreWord(0, 0x1FF);
             p.StoreWithBit1(1, 0x100);
             p.Send(0);
         },
         0x78,
         1,
         {0xFF, 0x02},
         -1},
        {"0 kill channel",
         [](ZrMeAsicLink& l) {
             ZrMeCmdKillChan p(l);
             p.Send(9);
         },
         0x6A,
         0,
         {0},
         10},
        {"1",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg1 p(0xDEADBEEF, l);
             p.Send(0);
         },
         0x6F,
         1,
         {0xDEADBEEF},
         -1},
        {"2 one argument",
         [](ZrMeAsicLink& l) {
             // The short constructor fills the middle field with 0xFFFF and the last with 0.
             ZrMeCmdMsg2 p(3, l);
             p.Send(0);
         },
         0x6F,
         2,
         {3 | (0xFFFFu << 8)},
         -1},
        {"2 three arguments",
         [](ZrMeAsicLink& l) {
             // 31 and 63 are the largest values that the 5-bit and 6-bit fields can hold.
             ZrMeCmdMsg2 p(31, 0x1234, 63, l);
             p.Send(0);
         },
         0x6F,
         2,
         {31 | (0x1234u << 8) | (63u << 24)},
         -1},
        {"3 binning GPS",
         [](ZrMeAsicLink& l) {
             ZrMeCmdBinningParams b{};
             b.m_usSvId = 12;
             b.m_ucB22 = 1;
             b.m_ulB28To31 = 9;
             b.m_ulB24To27 = 3;
             b.m_ulWord0 = 77;
             b.m_ucB0 = 1;
             b.m_ucB5 = 1;
             ZrMeCmdProgramBinning p(b, l);
             p.Send(1);
         },
         0x62,
         3,
         {77, (1u << 22) | (12u << 16) | (9u << 28) | (3u << 24) | 1 | (1u << 5)},
         2},
        {"3 binning GLONASS",
         [](ZrMeAsicLink& l) {
             ZrMeCmdBinningParams b{};
             // Id 55 is in the range 52 to 65, so it is sent as 55 - 59 = -4, the byte 0xFC, with
             // marker bit 2.
             b.m_usSvId = 55;
             ZrMeCmdProgramBinning p(b, l);
             p.Send(1);
         },
         0x62,
         3,
         {0, 4 | (0xFCu << 8)},
         2},
        {"3 binning SBAS",
         [](ZrMeAsicLink& l) {
             ZrMeCmdBinningParams b{};
             // Id 40 is in the range 33 to 51, so it is sent as 40 - 32 = 8 with marker bit 23.
             b.m_usSvId = 40;
             ZrMeCmdProgramBinning p(b, l);
             p.Send(1);
         },
         0x62,
         3,
         {0, (1u << 23) | (8u << 16)},
         2},
        {"4 bin slot",
         [](ZrMeAsicLink& l) {
             ZrMeCmdBinSlotParams b{};
             // With every entry at 1, the three that are sent minus one (8, 9 and 12) vanish from
             // the expected words, while each of the others shows the lowest bit of its field.
             for (u32 i = 0; i < 17; ++i) b.m_aulV[i] = 1;
             b.m_aulV[10] = 0xCAFE;
             ZrMeCmdBinSlotCfg p(b, l);
             p.Send(0);
         },
         0x6F,
         4,
         {1u << 28, (1u << 28) | 1 | (1u << 22) | (1u << 16) | (1u << 3) | (1u << 8), (1u << 24), 0xCAFE,
          1 | (1u << 28), (1u << 24) | (1u << 16) | 1},
         -1},
        {"5",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg5Params m{};
             // Sent as 0xF, which stays within bits 0 to 3 and so survives the 12-bit field that
             // is written from bit 4 upward.
             m.m_ucA = 0x10;
             m.m_usB = 0xAB;
             m.m_ucC = 2;
             // Sent minus one, as 0x100.
             m.m_usD = 0x101;
             m.m_ulE = 5;
             ZrMeCmdMsg5 p(m, l);
             p.Send(4);
         },
         0x65,
         5,
         {0xF | (0xABu << 4) | (2u << 16) | (0x100u << 18), 5},
         -1},
        {"6",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg6Params m{};
             m.m_ucA = 5;
             m.m_ucB = 17;
             m.m_usC = 0x7FF;
             m.m_ucD = 0x44;
             m.m_usE = 1;
             m.m_usF = 2;
             m.m_ulG = 3;
             ZrMeCmdMsg6 p(m, l);
             p.Send(0);
         },
         0x61,
         6,
         {(5u << 5) | 17 | (0x44u << 8) | (0x7FFu << 16), 1 | (2u << 16), 3},
         1},
        {"8 clock set-up",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg8 p(l);
             p.Send(0);
         },
         0x6F,
         8,
         {R(4092000.0 / F * T32), R(2046000.0 / F * T32), R(5115000.0 / F * T32), w3, w4},
         -1},
        {"9 one word",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg9 p(l);
             p.AddChannel(0);
             // Channels 0 to 15 use the upper half of word 0, so channel 15 lands in bit 31.
             p.AddChannel(15);
             p.Send(0);
         },
         0x6F,
         9,
         {(1u << 16) | (1u << 31)},
         -1},
        {"9 two words",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg9 p(l, true);
             // From channel 16 on the bit number in word 1 is the channel number itself. Word 0 is
             // still sent, as 0.
             p.AddChannel(17);
             p.Send(0);
         },
         0x6F,
         9,
         {0, 1u << 17},
         -1},
        {"10 clamped",
         [](ZrMeAsicLink& l) {
             // 9.0 is limited to 7.99, and 7.99 * 65536 rounds to 523633.
             ZrMeCmdMsg10 p(0xA5, 9.0f, l);
             p.Send(3);
         },
         0x64,
         10,
         {(0xA5u << 24) | 523633},
         -1},
        {"10 negative",
         [](ZrMeAsicLink& l) {
             // -1.5 * 65536 is -98304, expected as 24-bit two's complement below the first
             // argument's byte.
             ZrMeCmdMsg10 p(1, -1.5f, l);
             p.Send(3);
         },
         0x64,
         10,
         {(1u << 24) | (0x1000000u - 98304)},
         -1},
        {"11",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg11 p(1, 0x55, 0x12345678, l);
             p.Send(3);
         },
         0x64,
         11,
         {0x12345678, 0x80 | 0x55},
         -1},
        {"13",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg13 p(1, 1, l);
             p.Send(3);
         },
         0x64,
         13,
         {3},
         -1},
        {"15 pushed",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg15 p(l);
             // Written while the flags are still in word 0. The first PushValue carries them to
             // word 1, SetBit27 then follows them there, and the second PushValue only replaces
             // 0xAAAA in word 0.
             p.SetBits16To23(0x12);
             p.PushValue(0xAAAA);
             p.SetBit27(1);
             p.PushValue(0xBBBB);
             p.Send(2);
         },
         0x63,
         15,
         {0xBBBB, 0x120000 | (1u << 27)},
         3},
        {"15 bare",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg15 p(l);
             // Without a push the packet stays one word long and the flags stay in word 0.
             p.SetBits0To15(7);
             p.Send(2);
         },
         0x63,
         15,
         {7},
         3},
        {"16",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg16 p(l);
             p.SetBits0To15(1);
             p.SetBits24To30(0x7F);
             p.SetBit31(1);
             p.SetSigned25(-2);
             p.Send(5);
         },
         0x66,
         16,
         {1 | 0xFF000000, 0xFFFFFFFE},
         -1},
        {"17",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg17 p(42, l);
             p.Send(5);
         },
         0x66,
         17,
         {42},
         -1},
        {"18 groups",
         [](ZrMeAsicLink& l) {
             ZrMeCmdSetGroups p(0x1B, l);
             p.Send(0);
         },
         0x6F,
         18,
         {0x1B},
         -1},
        {"19",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg19 p(0xFFFF, l);
             p.Send(5);
         },
         0x66,
         19,
         {0xFFFF},
         -1},
        {"20",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg20Params m{};
             // Set to its largest 3-bit value on purpose, since no expected word contains it.
             m.m_ucMode = 7;
             m.m_ucB = 31;
             m.m_usA = 2;
             m.m_ulC = 9;
             m.m_usD = 4;
             m.m_usE = 5;
             ZrMeCmdMsg20 p(m, l);
             p.Send(7);
         },
         0x68,
         20,
         {2 | (31u << 16), 4 | (5u << 16), 9},
         8},
        {"22 guard",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg22 p(true, l);
             p.Send(0);
         },
         0x6F,
         22,
         {ZRME_CMD_GUARD_WORD},
         -1},
        {"22 clear",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg22 p(false, l);
             p.Send(0);
         },
         0x6F,
         22,
         {0},
         -1},
        {"23 five bytes",
         [](ZrMeAsicLink& l) {
             // Five bytes need two data words after the header. The fifth sits alone in the low
             // byte of the last word, with zeros above it.
             ZrMeCmdMsg23 p(0x0102, data5, 5, l);
             p.Send(0);
         },
         0x6F,
         23,
         {0x0102 | (ZRME_CMD_GUARD16 << 16), 0x04030201, 0x05},
         -1},
        {"24",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg24 p(1, 2, l);
             p.Send(0);
         },
         0x6F,
         24,
         {1 | (2u << 16)},
         -1},
        {"24 bare",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg24 p(l);
             p.Send(0);
         },
         0x6F,
         24,
         {0},
         -1},
        {"25",
         [](ZrMeAsicLink& l) {
             // 12345.5 ms splits into 12345 whole and a half, and the half is 131072 in units of
             // 1/262144 ms.
             ZrMeCmdMsg25 p(1, 12.3455, 7, l);
             p.Send(8);
         },
         0x69,
         25,
         {(1u << 6) | 7 | ((u32)floor((12345.5 - 12345) * 262144.0) << 8), 12345},
         -1},
        {"26",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg26 p(true, l);
             p.Send(0);
         },
         0x6F,
         26,
         {1 | (16384u << 16)},
         -1},
        {"27 stop",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg27 p(l);
             p.Send(0);
         },
         0x6F,
         27,
         {ZRME_CMD_GUARD_WORD},
         -1},
        {"28",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg28 p(3, l);
             p.Send(0);
         },
         0x61,
         28,
         {3},
         -1},
        {"29 form A window",
         [](ZrMeAsicLink& l) {
             // Mode 2 is the one that also sends the window. Its code is 5, and the half
             // millisecond becomes 131071 because form A scales by 262143.
             ZrMeCmdMsg29 p(1.0005, 9, 2, l);
             p.Send(1);
         },
         0x62,
         29,
         {1000, (u32)floor(0.5 * 262143.0) | (9u << 18) | (5u << 29)},
         -1},
        {"29 form B",
         [](ZrMeAsicLink& l) {
             // Mode 4 maps to code 2, and exactly 250 ms leaves the fraction at 0.
             ZrMeCmdMsg29 p(0.25, 4, l);
             p.Send(1);
         },
         0x62,
         29,
         {250, 2u << 29},
         -1},
        {"31 two words",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg31 p(1, 2, l);
             p.Send(0);
         },
         0x61,
         31,
         {1, 2},
         -1},
        {"32",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg32 p(1, l);
             p.Send(0);
         },
         0x61,
         32,
         {1 | (14u << 8) | (14u << 12)},
         -1},
        {"38-41",
         [](ZrMeAsicLink& l) {
             // Only the low two bits of 7 count, so the id is 38 + 3 = 41. The fourth word was not
             // supplied and is still sent, as 0.
             ZrMeCmdMsg38 p(7, four, 3, l);
             p.Send(0);
         },
         0x6F,
         41,
         {0x10, 0x20, 0x30, 0},
         -1},
        {"42",
         [](ZrMeAsicLink& l) {
             // 6 is reduced to its low two bits, 2, and the 1 is sent minus one, as 0.
             ZrMeCmdMsg42 p(6, 1, l);
             p.Send(0);
         },
         0x6F,
         42,
         {2},
         -1},
        {"43",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg43 p(0x99, l);
             p.Send(0);
         },
         0x6F,
         43,
         {0x99},
         -1},
        {"45",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg45 p(0x98, l);
             p.Send(0);
         },
         0x6F,
         45,
         {0x98},
         -1},
        {"46",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg46 p(20, 1, 0, 0x1FFFFFF, l);
             p.Send(2);
         },
         0x63,
         46,
         {(19u << 27) | (1u << 26) | 0x1FFFFFF},
         -1},
        {"49",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg49 p(1, 2, 3, l);
             p.Send(0);
         },
         0x61,
         49,
         {0x030201},
         -1},
        {"51 unclamped",
         [](ZrMeAsicLink& l) {
             // The same input as the clamped command 10 case, here sent in full as 9 * 65536 =
             // 589824.
             ZrMeCmdMsg51 p(2, 9.0f, l);
             p.Send(2);
         },
         0x63,
         51,
         {(2u << 24) | 589824},
         -1},
        {"52 given",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg52 p(1, 3, 77, l);
             p.Send(2);
         },
         0x63,
         52,
         {77, 0x83},
         -1},
        {"53",
         [](ZrMeAsicLink& l) {
             // The arguments do not follow the word order: the third goes to word 0, the second to
             // word 1, and the other three share word 2.
             ZrMeCmdMsg53 p(0xAB, 2, 3, 5, 17, l);
             p.Send(2);
         },
         0x63,
         53,
         {3, 2, 0xAB | (5u << 8) | (17u << 16)},
         -1},
        {"54 channel 0",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg54 p(0, l);
             p.Send(0);
         },
         0x6F,
         54,
         {(R(T32 / F * 250.0) & 0xFFFF), R(5000000.0 / F * T32), R(1022000.0 / F * T32),
          R(2555000.0 / F * T32),
          (R(F * 10000.0 * ldexp(1.0, (int)n54 + 2) / carrier0) << 16) | (n54 << 8) | 1, 1602000000u},
         -1},
        {"55 no GLONASS",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg55 p(-8, 1, 3, l);
             p.Send(2);
         },
         0x63,
         55,
         {0xF8 | (3u << 8) | (1u << 16)},
         -1},
        {"56",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg56 p(four, l);
             // Bit 0 is set in all four words, not just the first.
             p.SetBit0(true);
             p.Send(0);
         },
         0x6F,
         56,
         {0x11, 0x21, 0x31, 0x41},
         -1},
        {"58",
         [](ZrMeAsicLink& l) {
             ZrMeCmdMsg58 p(l);
             p.Send(0);
         },
         0x6F,
         58,
         {0},
         -1},
    };
#undef R
}
