// Frames, address rules, payload layouts and the stream decoder of the GPS chip link.
#include "gps_chip_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gpschip {

// ---- CRC-8 ---------------------------------------------------------------------------------------

namespace {
// Builds, recognises and prints the traffic of a serial link: long and short CRC frames, a sync
// pattern and byte-stuffed messages. The encoders turn fields into bytes; Decoder buffers incoming
// bytes, cuts them into items and reports damage as items too, and describe turns an item into
// text. Between them sit the address rules, which depend on the alt mode, and two static layout
// tables that say which bits of which payload word form a field. Encoding commands and printing
// items share these tables, so a table change affects both directions.
struct CrcTable {
    uint8_t t[256];
    CrcTable() {
        for (int i = 0; i < 256; i++) {
            uint8_t c = uint8_t(i);
            // Shifts out the top bit first and folds in 0x4D whenever a one falls out. For i = 1
            // seven shifts give 0x80, and the eighth drops that bit and leaves 0x4D, so t[1] is
            // 0x4D.
            for (int k = 0; k < 8; k++) c = (c & 0x80) ? uint8_t((c << 1) ^ 0x4D) : uint8_t(c << 1);
            t[i] = c;
        }
    }
};
const CrcTable kCrc;
}  // namespace

// One step of the same checksum as crc8, for callers that see the bytes singly. Feeding each
// result back in as the state gives the same value as one crc8 call over the block.
uint8_t crc8_update(uint8_t state, uint8_t byte) {
    return kCrc.t[state ^ byte];
}

// The state parameter lets a checksum continue across separate blocks. With n = 0 the state comes
// back unchanged.
uint8_t crc8(const uint8_t* p, size_t n, uint8_t state) {
    for (size_t i = 0; i < n; i++) state = kCrc.t[state ^ p[i]];
    return state;
}

// The pattern contains 0xFE, which is also the start byte of a long frame. The decoder therefore
// has to match it from its first 0x80, before it reaches that byte.
const uint8_t kSyncPattern[kSyncLen] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xFE, 0x00,
                                        0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// ---- encoders ------------------------------------------------------------------------------------

std::vector<uint8_t> encode_long(uint8_t addr, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words) {
    // The length byte holds the word count minus one, so words must have 1 to 256 entries. An
    // empty list would wrap to 0xFF and announce 256 words.
    std::vector<uint8_t> f = {0xFE, uint8_t(words.size() - 1), 0xFD, addr, id, seq};
    for (uint32_t w : words)
        for (int k = 0; k < 4; k++) f.push_back(uint8_t(w >> (8 * k)));
    // The checksum covers everything from the start byte to the last payload byte, which is the
    // range the decoder checks. With the end byte, n words make 4n + 8 bytes: one word gives 12.
    f.push_back(crc8(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

// Carries a word count but no words, so it is 8 bytes long whatever count says. The count is
// stored minus one and must lie in 1 to 256.
std::vector<uint8_t> encode_short(uint8_t addr, uint8_t id, uint8_t seq, int count) {
    std::vector<uint8_t> f = {0xFF, uint8_t(count - 1), 0xFD, addr, id, seq};
    f.push_back(crc8(f.data(), f.size()));
    f.push_back(0xFC);
    return f;
}

std::vector<uint8_t> encode_sync() {
    return std::vector<uint8_t>(kSyncPattern, kSyncPattern + kSyncLen);
}

// ---- address spaces ------------------------------------------------------------------------------

const char* space_name(Space s) {
    switch (s) {
        case Space::Global:
            return "global";
        case Space::ChanReg:
            return "chreg";
        case Space::Cmd0:
            return "cmd20";
        case Space::ChanCmd:
            return "chcmd";
        case Space::Ecpu:
            return "ecpu";
        case Space::Unit30:
            return "unit30";
        case Space::Unit38:
            return "unit38";
        case Space::Other:
            return "other";
    }
    return "other";
}

// Compares against space_name, so the two directions cannot drift apart. A new Space value must be
// added to this list as well as to the switch. On failure *s is left alone.
bool space_from_name(const std::string& n, Space* s) {
    static const Space all[] = {Space::Global, Space::ChanReg, Space::Cmd0,   Space::ChanCmd,
                                Space::Ecpu,   Space::Unit30,  Space::Unit38, Space::Other};
    for (Space x : all)
        if (n == space_name(x)) {
            *s = x;
            return true;
        }
    return false;
}

// Only the low six bits select the space; the 0x40 flag that encode_command may set is ignored.
// Address 0x41 is thus channel 0 of the channel registers. ch is -1 for spaces without channels.
Space cmd_space(uint8_t addr, bool alt, int* ch) {
    int a = addr & 0x3F;
    *ch = -1;
    if (a == 0) return Space::Global;
    if (a < 0x20) {
        *ch = a - 1;
        return Space::ChanReg;
    }
    if (a == 0x20) return Space::Cmd0;
    // Channel commands cover 0x21 to 0x2E (channels 0 to 13), and with alt they run on to 0x37
    // (channel 22). This test must come before the fixed addresses below, because with alt 0x30 is
    // channel 15 and not Unit30.
    if (a <= 0x2E || (alt && a <= 0x37)) {
        *ch = a - 0x21;
        return Space::ChanCmd;
    }
    if (a == 0x2F) return Space::Ecpu;  // not alt: with alt it was channel 14 above
    if (a == 0x30) return Space::Unit30;
    if (a == 0x38) return Space::Unit38;
    // With alt the two units displaced by the longer channel range answer at the top of the
    // address space instead.
    if (alt && a == 0x3E) return Space::Unit30;
    if (alt && a == 0x3F) return Space::Ecpu;
    return Space::Other;
}

// Reverse of cmd_space, without the 0x40 flag. Returns -1 for a channel outside the range of its
// space and for Other, which has no single address. Spaces without channels ignore ch.
int space_addr(Space s, int ch, bool alt) {
    switch (s) {
        case Space::Global:
            return 0;
        case Space::ChanReg:
            return ch >= 0 && ch <= 30 ? 1 + ch : -1;
        case Space::Cmd0:
            return 0x20;
        case Space::ChanCmd:
            return ch >= 0 && ch <= (alt ? 22 : 13) ? 0x21 + ch : -1;
        case Space::Ecpu:
            return alt ? 0x3F : 0x2F;
        case Space::Unit30:
            return alt ? 0x3E : 0x30;
        case Space::Unit38:
            return 0x38;
        case Space::Other:
            return -1;
    }
    return -1;
}

// Maps an address to a sequence slot from 0 to 31. Addresses that differ only above the low five
// bits share a slot: 0x01 and 0x21 both give 1. Without alt, 0x30 and 0x3E use slot 0, as 0x38
// does in both modes.
int tx_seq_index(uint8_t addr, bool alt) {
    int a = addr & 0x3F;
    if (a == 0x38) return 0;
    if ((a == 0x30 || a == 0x3E) && !alt) return 0;
    return addr & 0x1F;
}

// Not interchangeable with tx_seq_index: at 0x3E the effect of alt is reversed. Here 0x3E gives 0
// with alt and 30 without, while the transmit side gives 30 with alt and 0 without.
int rx_seq_index(uint8_t addr, bool alt) {
    int a = addr & 0x3F;
    if (a == 0x38) return 0;
    if (a == 0x30) return alt ? (a & 0x1F) : 0;
    if (a == 0x3E) return alt ? 0 : (a & 0x1F);
    return a & 0x1F;
}

// Folds address, id and word count into the 16-bit key that rsp_table is indexed by. For register
// responses the count is part of the key: 40 words of id 0x23 from a channel register address give
// 0x28 | 0x80 = 0xA8, so the key is 0xA823.
bool routing_key(uint8_t addr, uint8_t id, int count, uint32_t w0, bool alt, uint16_t* key) {
    int a = addr & 0x3F;
    int hi;
    // Id 0xFF takes precedence over the address: the low byte of the first payload word becomes
    // the low half of the key. The caller passes w0 as 0 when there are no words.
    if (id == 0xFF) {
        *key = uint16_t(0x2200 | (w0 & 0xFF));
        return true;
    }
    if ((a == 0x2F && !alt) || (a == 0x3F && alt))
        hi = 0x2F;
    else if ((a == 0x30 && !alt) || (a == 0x3E && alt))
        hi = (count | 0x30) & 0xFF;
    else if (a == 0x38)
        hi = (count | 0x50) & 0xFF;
    else if (a & 0x20)
        hi = (a & 0x1F) ? 0x21 : 0x20;
    else if (count > 63)
        return false;
    else if (a != 0)
        hi = count | 0x80;
    else
        hi = count | 0x40;
    *key = uint16_t(hi << 8 | id);
    return true;
}

// Tells whether a response goes to the global receiver or to a channel. The two literal keys come
// from channel register addresses but still count as global, which is why the key is needed beside
// the address.
bool rsp_is_global(uint8_t addr, uint16_t key, bool alt, bool* dropped) {
    int a = addr & 0x3F;
    *dropped = false;
    if (a == 0 || ((a & 0x30) == 0x30 && !alt) || (a & 0x38) == 0x38 || ((a & 0x3E) == 0x3E && alt) ||
        (a == 0x2F && !alt) || (a == 0x3F && alt) || key == 0xA823 || key == 0x9023)
        return true;
    // Reached only when none of the global rules matched. The result is false here as well, so a
    // caller must look at dropped before it reads false as "channel".
    if (a == 0x20) *dropped = true;
    return false;
}

// Works back from a key to an address for a given channel. Key 0x890D with channel 0 gives address
// 1, id 13 and count 9. Count stays 0 for keys that do not carry one. On failure id and count have
// already been overwritten, but addr has not.
bool key_to_addr(uint16_t key, int ch, bool alt, uint8_t* addr, uint8_t* id, int* count) {
    int hi = key >> 8, lo = key & 0xFF, a;
    *count = 0;
    *id = uint8_t(lo);
    // The low byte of such a key came from the payload, not from the frame's id, so the id is
    // restored to 0xFF.
    if (hi == 0x22) {
        *id = 0xFF;
        a = space_addr(Space::ChanCmd, ch, alt);
    } else if (hi == 0x2F) {
        a = space_addr(Space::Ecpu, 0, alt);
    } else if (hi == 0x21) {
        a = space_addr(Space::ChanCmd, ch, alt);
    } else if (hi == 0x20) {
        a = 0x20;
    } else if (hi > 0x80 && hi <= 0xBF) {
        // The six low bits of the high byte are the word count. The range starts above 0x80, so a
        // count of zero is refused; the branch for address 0 does the same above 0x40.
        a = space_addr(Space::ChanReg, ch, alt);
        *count = hi & 0x3F;
    } else if (hi > 0x40 && hi <= 0x7F) {
        a = 0;
        *count = hi & 0x3F;
    } else {
        return false;
    }
    // space_addr gave -1: the channel does not exist in that space under this alt setting.
    if (a < 0) return false;
    *addr = uint8_t(a);
    return true;
}

// ---- payload layouts -----------------------------------------------------------------------------

namespace {

// Field shorthands: word, first bit, width.
FieldDef F(const char* n, int w, int s, int wd) {
    // An unsigned field that needs no minimum payload length. Word -1 stands for the last word of
    // the payload, whatever its length.
    return FieldDef{n, int8_t(w), uint8_t(s), uint8_t(wd), 0, false};
}
// The same as F, but read back as two's complement over its own width.
FieldDef S(const char* n, int w, int s, int wd) {
    return FieldDef{n, int8_t(w), uint8_t(s), uint8_t(wd), 0, true};
}
// A field that exists only when the payload has at least min_words words. Otherwise field_get
// gives 0, field_set fails and format_fields leaves it out.
FieldDef M(const char* n, int w, int s, int wd, int min_words) {
    return FieldDef{n, int8_t(w), uint8_t(s), uint8_t(wd), uint8_t(min_words), false};
}

// Space and id together identify a command. cmd_layout returns the first match, so a second entry
// with the same pair would never be found.
struct CmdEntry {
    Space space;
    uint8_t id;
    LayoutDef l;
};

// Shared by the entries for ids 12 and 57, so both keep the same layout. The order of the list is
// the order of printing, not of the bits: word 0 is filled by o3 (bits 0-4), o0 (5-7), o8 (8-15),
// o6 (16-27), o2 (28-29) and o1 (30-31) without gaps.
std::vector<FieldDef> program_track_fields() {
    return {F("o0", 0, 5, 3),    F("o1", 0, 30, 2),     F("o2", 0, 28, 2),   F("o3", 0, 0, 5),
            F("o4", 1, 25, 1),   F("o5", 1, 26, 1),     F("o6", 0, 16, 12),  F("o8", 0, 8, 8),
            F("o10", 4, 0, 16),  F("o12", 4, 16, 16),   F("o14", 8, 16, 16), F("o16", 5, 0, 16),
            F("o18", 5, 16, 16), F("o20_m1", 1, 27, 5), F("o24", 3, 0, 32),  F("o28", 8, 15, 1),
            F("o29", 8, 7, 1),   F("o30", 8, 14, 1),    F("o31", 8, 6, 1),   F("o32", 8, 13, 1),
            F("o33", 8, 5, 1),   F("o34", 8, 8, 5),     F("o35", 8, 0, 5),   F("o36", 1, 0, 25),
            F("o40", 6, 0, 32),  F("o44", 7, 0, 32),    F("o48", 2, 0, 16),  F("o50", 2, 16, 16)};
}

// Built on the first call and kept until the program ends, so pointers handed out by cmd_layout
// stay valid. The four register spaces have one entry each, under id 0, which serves all their
// ids. Order matters where a name occurs twice: encode_command takes the first, so
// ZrMeCmdProgramTrack alone means id 12, not 57.
const std::vector<CmdEntry>& cmd_table() {
    static const std::vector<CmdEntry> t = {
        {Space::Global, 0, {"ZrMeCmdRegWrite", 1, kMaxCmdWords, false, false, {}}},
        {Space::ChanReg, 0, {"ZrMeCmdChanRegWrite", 1, kMaxCmdWords, false, false, {}}},
        {Space::Unit30, 0, {"ZrMeCmdUnit30Write", 1, kMaxCmdWords, false, false, {}}},
        {Space::Unit38, 0, {"ZrMeCmdUnit38Write", 1, kMaxCmdWords, false, false, {}}},
        {Space::ChanCmd, 0, {"ZrMeCmdKillChan", 1, 1, true, false, {F("w0", 0, 0, 32)}}},
        {Space::Ecpu, 1, {"ZrMeCmdMsg1", 1, 1, false, false, {F("value", 0, 0, 32)}}},
        {Space::Ecpu,
         2,
         {"ZrMeCmdMsg2", 1, 1, false, false, {F("a", 0, 0, 5), F("b", 0, 8, 16), F("c", 0, 24, 6)}}},
        {Space::ChanCmd,
         3,
         {"ZrMeCmdProgramBinning",
          2,
          2,
          true,
          false,
          {F("o16", 0, 0, 32), F("o20", 1, 0, 1), F("o21", 1, 1, 1), F("glo", 1, 2, 1), F("o22", 1, 3, 1),
           F("o23", 1, 4, 1), F("o24", 1, 5, 1), S("k", 1, 8, 8), F("sv", 1, 16, 6), F("o4", 1, 22, 1),
           F("sbqz", 1, 23, 1), F("o12", 1, 24, 4), F("o8", 1, 28, 4)}}},
        {Space::Ecpu,
         4,
         {"ZrMeCmdBinSlotCfg",
          6,
          6,
          false,
          false,
          {F("o0", 0, 28, 4), F("o4", 1, 28, 2), F("o8", 1, 22, 6), F("o12", 1, 16, 6), F("o16", 1, 8, 8),
           F("o20", 1, 3, 5), F("o24", 1, 0, 3), F("o28", 2, 24, 8), F("o32_m1", 2, 16, 8),
           F("o36_m1", 2, 0, 16), F("o40", 3, 0, 32), F("o44", 4, 28, 4), F("o48_m1", 4, 25, 3),
           F("o52", 4, 0, 24), F("o56", 5, 24, 5), F("o60", 5, 16, 3), F("o64", 5, 0, 8)}}},
        {Space::ChanCmd,
         5,
         {"ZrMeCmdMsg5",
          2,
          2,
          false,
          false,
          {F("o0_m1_lo", 0, 0, 4), F("o2", 0, 4, 12), F("o4", 0, 16, 2), F("o6_m1", 0, 18, 12),
           F("o8", 1, 0, 32)}}},
        {Space::ChanCmd,
         6,
         {"ZrMeCmdMsg6",
          3,
          3,
          true,
          false,
          {F("o1", 0, 0, 5), F("o0", 0, 5, 3), F("o4", 0, 8, 8), F("o2", 0, 16, 11), F("o6", 1, 0, 16),
           F("o8", 1, 16, 16), F("o12", 2, 0, 32)}}},
        {Space::Ecpu,
         8,
         {"ZrMeCmdMsg8",
          5,
          5,
          false,
          false,
          {F("if_step", 0, 0, 32), F("code_step", 1, 0, 32), F("w2", 2, 0, 32), F("idp", 3, 0, 1),
           F("n", 3, 8, 4), F("scale", 3, 16, 16), S("nco", 4, 0, 32)}}},
        {Space::Ecpu,
         9,
         {"ZrMeCmdMsg9", 1, 2, false, false, {F("mask_lo", 0, 16, 16), M("mask_hi", 1, 0, 32, 2)}}},
        {Space::ChanCmd, 10, {"ZrMeCmdMsg10", 1, 1, false, false, {S("v", 0, 0, 24), F("a", 0, 24, 8)}}},
        {Space::ChanCmd,
         11,
         {"ZrMeCmdMsg11", 2, 2, false, false, {F("c", 0, 0, 32), F("b", 1, 0, 7), F("a", 1, 7, 1)}}},
        {Space::ChanCmd, 12, {"ZrMeCmdProgramTrack", 9, 9, true, false, program_track_fields()}},
        {Space::ChanCmd, 13, {"ZrMeCmdMsg13", 1, 1, false, false, {F("a", 0, 0, 1), F("b", 0, 1, 1)}}},
        {Space::Ecpu,
         14,
         {"ZrMeCmdMsg14", 5, 5, false, false, {F("o4", 0, 0, 3),   F("o0", 0, 8, 8),   F("f31", 0, 31, 1),
                                               F("o32", 1, 0, 8),  F("o44", 1, 8, 8),  F("o20", 1, 16, 8),
                                               F("o8", 1, 24, 5),  F("o56", 1, 29, 1), F("o36", 2, 0, 8),
                                               F("o48", 2, 8, 8),  F("o24", 2, 16, 8), F("o12", 2, 24, 5),
                                               F("o57", 2, 29, 1), F("o40", 3, 0, 8),  F("o52", 3, 8, 8),
                                               F("o28", 3, 16, 8), F("o16", 3, 24, 5), F("o58", 3, 29, 1),
                                               F("o60", 4, 0, 16), F("o64", 4, 16, 16)}}},
        {Space::ChanCmd,
         15,
         {"ZrMeCmdMsg15",
          1,
          2,
          true,
          false,
          {M("value", 0, 0, 32, 2), F("f0", -1, 0, 16), F("f16", -1, 16, 8), F("f23", -1, 23, 1),
           F("f24", -1, 24, 3), F("f27", -1, 27, 1)}}},
        {Space::ChanCmd,
         16,
         {"ZrMeCmdMsg16",
          2,
          2,
          false,
          false,
          {F("f0", 0, 0, 16), F("f16", 0, 16, 5), F("f21", 0, 21, 3), F("f24", 0, 24, 7), F("f31", 0, 31, 1),
           S("v", 1, 0, 32)}}},
        {Space::ChanCmd, 17, {"ZrMeCmdMsg17", 1, 1, false, false, {F("value", 0, 0, 32)}}},
        {Space::Ecpu, 18, {"ZrMeCmdSetGroups", 1, 1, false, false, {F("groups", 0, 0, 32)}}},
        {Space::ChanCmd, 19, {"ZrMeCmdMsg19", 1, 1, false, false, {F("a", 0, 0, 16)}}},
        {Space::ChanCmd,
         20,
         {"ZrMeCmdMsg20",
          3,
          3,
          true,
          false,
          {F("o2", 0, 0, 16), F("o1", 0, 16, 5), F("o8", 1, 0, 16), F("o10", 1, 16, 16), F("o4", 2, 0, 32)}}},
        {Space::Ecpu, 22, {"ZrMeCmdMsg22", 1, 1, false, false, {F("guard", 0, 0, 32)}}},
        {Space::Ecpu,
         23,
         {"ZrMeCmdMsg23", 1, kMaxCmdWords, false, false, {F("arg", 0, 0, 16), F("guard", 0, 16, 16)}}},
        {Space::Ecpu, 24, {"ZrMeCmdMsg24", 1, 1, false, false, {F("a", 0, 0, 16), F("b", 0, 16, 16)}}},
        {Space::ChanCmd,
         25,
         {"ZrMeCmdMsg25",
          2,
          2,
          false,
          false,
          {F("sv", 0, 0, 6), F("flag", 0, 6, 1), F("frac", 0, 8, 18), F("ms", 1, 0, 32)}}},
        {Space::Ecpu, 26, {"ZrMeCmdMsg26", 1, 1, false, false, {F("enable", 0, 0, 1), F("q", 0, 16, 16)}}},
        {Space::Ecpu, 27, {"ZrMeCmdMsg27", 1, 1, false, false, {F("guard", 0, 0, 32)}}},
        {Space::ChanCmd, 28, {"ZrMeCmdMsg28", 1, 1, false, false, {F("value", 0, 0, 32)}}},
        {Space::ChanCmd,
         29,
         {"ZrMeCmdMsg29",
          2,
          2,
          false,
          true,
          {F("ms", 0, 0, 32), F("frac", 1, 0, 18), F("window", 1, 18, 5), F("mode", 1, 29, 3)}}},
        {Space::ChanCmd, 31, {"ZrMeCmdMsg31", 1, 2, false, false, {F("a", 0, 0, 32), M("b", 1, 0, 32, 2)}}},
        {Space::ChanCmd,
         32,
         {"ZrMeCmdMsg32", 1, 1, false, false, {F("a", 0, 0, 1), F("f8", 0, 8, 4), F("f12", 0, 12, 4)}}},
        {Space::Ecpu,
         38,
         {"ZrMeCmdMsg38",
          4,
          4,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1", 1, 0, 32), F("w2", 2, 0, 32), F("w3", 3, 0, 32)}}},
        {Space::Ecpu,
         39,
         {"ZrMeCmdMsg38",
          4,
          4,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1", 1, 0, 32), F("w2", 2, 0, 32), F("w3", 3, 0, 32)}}},
        {Space::Ecpu,
         40,
         {"ZrMeCmdMsg38",
          4,
          4,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1", 1, 0, 32), F("w2", 2, 0, 32), F("w3", 3, 0, 32)}}},
        {Space::Ecpu,
         41,
         {"ZrMeCmdMsg38",
          4,
          4,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1", 1, 0, 32), F("w2", 2, 0, 32), F("w3", 3, 0, 32)}}},
        {Space::Ecpu, 42, {"ZrMeCmdMsg42", 1, 1, false, false, {F("a", 0, 0, 2), F("b_m1", 0, 8, 2)}}},
        {Space::Ecpu, 43, {"ZrMeCmdMsg43", 1, 1, false, false, {F("value", 0, 0, 32)}}},
        {Space::Ecpu, 45, {"ZrMeCmdMsg45", 1, 1, false, false, {F("value", 0, 0, 32)}}},
        {Space::ChanCmd,
         46,
         {"ZrMeCmdMsg46",
          1,
          1,
          false,
          false,
          {F("d", 0, 0, 25), F("c", 0, 25, 1), F("b", 0, 26, 1), F("a_m1", 0, 27, 5)}}},
        {Space::ChanCmd,
         49,
         {"ZrMeCmdMsg49", 1, 1, false, false, {F("a", 0, 0, 8), F("b", 0, 8, 8), F("c", 0, 16, 16)}}},
        {Space::Ecpu,
         50,
         {"ZrMeEcpuFeaturesCtrl",
          1,
          1,
          false,
          false,
          {F("hahm", 0, 0, 1), F("ssb", 0, 1, 1), F("low_power_ext", 0, 2, 1), F("blank_type", 0, 3, 2),
           F("blank_mon_type", 0, 5, 2), F("blank_mon", 0, 7, 1), F("blank_pol", 0, 8, 1),
           F("blank_x10", 0, 10, 1), F("blank_x11", 0, 11, 1), F("ext_lna", 0, 12, 1),
           F("cnt_in", 0, 14, 1)}}},
        {Space::ChanCmd, 51, {"ZrMeCmdMsg51", 1, 1, false, false, {S("v", 0, 0, 24), F("a", 0, 24, 8)}}},
        {Space::ChanCmd,
         52,
         {"ZrMeCmdMsg52", 2, 2, false, false, {S("c", 0, 0, 32), F("b", 1, 0, 7), F("a", 1, 7, 1)}}},
        {Space::ChanCmd,
         53,
         {"ZrMeCmdMsg53",
          3,
          3,
          false,
          false,
          {F("c", 0, 0, 32), F("b", 1, 0, 32), F("a", 2, 0, 8), F("d", 2, 8, 3), F("e", 2, 16, 5)}}},
        {Space::Ecpu,
         54,
         {"ZrMeCmdMsg54",
          6,
          6,
          false,
          false,
          {F("nco", 0, 0, 16), S("k", 0, 16, 8), F("if_step", 1, 0, 32), F("code_step", 2, 0, 32),
           F("w3", 3, 0, 32), F("idp", 4, 0, 1), F("n", 4, 8, 4), F("scale", 4, 16, 16),
           F("carrier", 5, 0, 32)}}},
        {Space::ChanCmd,
         55,
         {"ZrMeCmdMsg55", 1, 1, false, false, {S("a", 0, 0, 8), F("c", 0, 8, 8), F("b", 0, 16, 1)}}},
        {Space::Ecpu,
         56,
         {"ZrMeCmdMsg56",
          4,
          4,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1", 1, 0, 32), F("w2", 2, 0, 32), F("w3", 3, 0, 32)}}},
        {Space::ChanCmd, 57, {"ZrMeCmdProgramTrack", 9, 9, true, false, program_track_fields()}},
        {Space::Ecpu, 58, {"ZrMeCmdMsg58", 1, 1, false, false, {F("w0", 0, 0, 32)}}},
    };
    return t;
}

// One response layout, found by the key that routing_key computes.
struct RspEntry {
    uint16_t key;
    LayoutDef l;
};

// Keys made from a register response already fix the number of words, so their minimum and maximum
// agree: 0x8723 has 0x87 & 0x3F = 7 words and 0x6500 has 0x65 & 0x3F = 37. Fields may overlap: in
// the heartbeat w0 is the whole first word and rate_div is bits 26 and 27 of it. Extra words
// beyond the listed fields are allowed where the maximum is kMaxRspWords.
const std::vector<RspEntry>& rsp_table() {
    static const std::vector<RspEntry> t = {
        {0x4100, {"start", 1, 1, false, false, {F("asic_id", 0, 0, 32)}}},
        {0x2F0B,
         {"heartbeat",
          5,
          kMaxRspWords,
          false,
          false,
          {F("w0", 0, 0, 32), F("rate_div", 0, 26, 2), F("w0b28", 0, 28, 1), F("w1", 1, 0, 32),
           F("ms", 2, 0, 32), F("sub", 3, 0, 16), F("w3b16", 3, 16, 1), F("w3b17", 3, 17, 1),
           F("w3b18", 3, 18, 1), F("w3b31", 3, 31, 1), F("w4", 4, 0, 32), F("w4b16", 4, 16, 8),
           F("w4byte3", 4, 24, 8), M("w5", 5, 0, 32, 6), M("w6", 6, 0, 32, 7)}}},
        {0x2F13, {"group", 1, kMaxRspWords, false, false, {F("group", 0, 0, 2)}}},
        {0x6500, {"global_dump", 37, 37, false, false, {}}},
        {0x2205, {"chan_killed", 1, kMaxRspWords, false, false, {F("code", 0, 0, 8)}}},
        {0x2206, {"tx_seq_error", 1, kMaxRspWords, false, false, {F("code", 0, 0, 8)}}},
        {0x220B, {"chan_event11", 1, kMaxRspWords, false, false, {F("code", 0, 0, 8)}}},
        {0x20FD, {"tx_crc_error", 1, kMaxRspWords, false, false, {}}},
        {0x21FD, {"tx_crc_error", 1, kMaxRspWords, false, false, {}}},
        {0x2100, {"mini_cv_int", 1, kMaxRspWords, false, false, {}}},
        {0x2101, {"mini_cv_float", 1, kMaxRspWords, false, false, {}}},
        {0x2102, {"mini_cv", 1, 20, false, false, {}}},
        {0x2105,
         {"hss_freq",
          4,
          kMaxRspWords,
          false,
          false,
          {S("scaled", 0, 0, 32), F("sum1", 1, 0, 32), F("sum2", 2, 0, 32), F("exp", 3, 0, 3),
           F("flag", 3, 8, 1)}}},
        {0x2106,
         {"trigger",
          4,
          kMaxRspWords,
          false,
          false,
          {F("w0", 0, 0, 32), F("w1b18", 1, 18, 1), F("w1b19", 1, 19, 1), F("w1b20", 1, 20, 1),
           F("w1b24", 1, 24, 4), F("w1b28", 1, 28, 1), F("w3byte3", 3, 24, 8)}}},
        {0x210C,
         {"chan_time",
          2,
          kMaxRspWords,
          false,
          false,
          {F("hsclk", 0, 0, 32), F("w1b0", 1, 0, 8), F("w1b8", 1, 8, 8), F("w1b16", 1, 16, 16)}}},
        {0x210D,
         {"snr",
          3,
          kMaxRspWords,
          false,
          false,
          {F("value", 0, 0, 8), F("status", 0, 8, 8), F("agc", 0, 16, 16), F("magsum", 1, 0, 32),
           F("pwrsum", 2, 0, 32)}}},
        {0x210E, {"block", 1, kMaxRspWords, false, false, {}}},
        {0x210F, {"iq_dump", 1, kMaxRspWords, false, false, {}}},
        {0x2110, {"coarse", 1, kMaxRspWords, false, false, {F("snr", 0, 0, 8), F("w0b8", 0, 8, 8)}}},
        {0x211B, {"eram_dump", 1, kMaxRspWords, false, false, {}}},
        {0x211E,
         {"coarse30",
          3,
          kMaxRspWords,
          false,
          false,
          {F("snr", 0, 0, 8), F("w0b8", 0, 8, 8), F("w1", 1, 0, 32), F("w2b0", 2, 0, 12)}}},
        {0x2116, {"latency", 1, kMaxRspWords, false, false, {}}},
        {0x21FC, {"ecpu_debug", 1, kMaxRspWords, false, false, {F("kind", 0, 0, 32)}}},
        {0x2FFC, {"ecpu_debug", 1, kMaxRspWords, false, false, {F("kind", 0, 0, 32)}}},
        {0x8323,
         {"mini_vector",
          3,
          3,
          false,
          false,
          {F("s0", 0, 0, 12), F("s1", 0, 12, 12), F("s2", 1, 0, 12), F("s3", 1, 12, 12), F("s4", 2, 0, 12),
           F("s5", 2, 12, 12)}}},
        {0x8723,
         {"zoom_vector",
          7,
          7,
          false,
          false,
          {F("s0", 0, 0, 12), F("s1", 0, 12, 12), F("s2", 1, 0, 12), F("s3", 1, 12, 12), F("s4", 2, 0, 12),
           F("s5", 2, 12, 12), F("s6", 3, 0, 12), F("s7", 3, 12, 12), F("s8", 4, 0, 12), F("s9", 4, 12, 12),
           F("s10", 5, 0, 12), F("s11", 5, 12, 12), F("s12", 6, 0, 12), F("s13", 6, 12, 12)}}},
        {0x890D,
         {"chan_state",
          9,
          9,
          false,
          false,
          {F("r13", 0, 0, 32), F("r14", 1, 0, 32), F("r15", 2, 0, 32), F("r16", 3, 0, 32), F("r17", 4, 0, 32),
           F("r18", 5, 0, 32), F("r19", 6, 0, 32), F("r20", 7, 0, 32), F("r21", 8, 0, 32)}}},
        {0xA823, {"reg35_readback", 40, 40, false, false, {}}},
        {0x9023, {"reg35_readback", 16, 16, false, false, {}}},
    };
    return t;
}

}  // namespace

// Returns nullptr for an unknown pair; otherwise the pointer refers to the static table and must
// not be freed.
const LayoutDef* cmd_layout(Space s, uint8_t id) {
    // In these spaces the id is a register number, not a command number, so every id is folded
    // onto the single entry stored under 0.
    if (s == Space::Global || s == Space::ChanReg || s == Space::Unit30 || s == Space::Unit38) id = 0;
    for (const CmdEntry& e : cmd_table())
        if (e.space == s && e.id == id) return &e.l;
    return nullptr;
}

// A key without an entry gives nullptr, and describe then prints the key with no name or fields.
const LayoutDef* rsp_layout(uint16_t key) {
    for (const RspEntry& e : rsp_table())
        if (e.key == key) return &e.l;
    return nullptr;
}

// Keeps the table order, which encode_command relies on to resolve a name that occurs more than
// once. A register space appears once, with id 0, and not once per register.
std::vector<std::pair<Space, uint8_t>> all_commands() {
    std::vector<std::pair<Space, uint8_t>> v;
    for (const CmdEntry& e : cmd_table()) v.push_back({e.space, e.id});
    return v;
}

std::vector<uint16_t> all_response_keys() {
    std::vector<uint16_t> v;
    for (const RspEntry& e : rsp_table()) v.push_back(e.key);
    return v;
}

// Resolves the "last word" marker: word -1 of a two-word payload is word 1. An empty payload gives
// -1, which the callers must reject before indexing.
static int field_word(const FieldDef& f, size_t n) {
    return f.word < 0 ? int(n) - 1 : f.word;
}

// The mask is not yet shifted into place; a width of 5 gives 0x1F. It is 64 bits wide so that
// shifting and sign arithmetic on a full 32-bit field do not overflow.
static uint64_t field_mask(const FieldDef& f) {
    return f.width >= 32 ? 0xFFFFFFFFull : ((1ull << f.width) - 1);
}

// Returns 0 when the payload is too short for the field, which looks the same as a stored zero. A
// caller that must tell them apart repeats the length test, as format_fields does.
int64_t field_get(const FieldDef& f, const std::vector<uint32_t>& words) {
    int w = field_word(f, words.size());
    if (w < 0 || size_t(w) >= words.size() || words.size() < f.min_words) return 0;
    uint64_t v = (uint64_t(words[w]) >> f.shift) & field_mask(f);
    // Sign extension by subtraction: an 8-bit 0xF0 is 240, its top bit is set, and 240 - 255 - 1
    // gives -16.
    if (f.is_signed && (v >> (f.width - 1)) & 1) return int64_t(v) - int64_t(field_mask(f)) - 1;
    return int64_t(v);
}

// Changes only the field's own bits, so fields sharing a word can be set one after another.
// Returns false and leaves the words untouched when the word is absent or the value is too large.
bool field_set(const FieldDef& f, std::vector<uint32_t>* words, int64_t v) {
    int w = field_word(f, words->size());
    if (w < 0 || size_t(w) >= words->size() || words->size() < f.min_words) return false;
    uint64_t m = field_mask(f);
    // A negative value is accepted when it is the sign extension of the field.
    if (v < 0) {
        // For 8 bits m is 255 and the limit is 128, so -128 passes and -129 fails. Positive values
        // are accepted up to the full mask even in a signed field, so 240 is stored and later
        // reads as -16.
        if (-v > int64_t(m / 2 + 1)) return false;
    } else if (uint64_t(v) > m) {
        return false;
    }
    uint64_t u = uint64_t(v) & m;
    uint32_t cur = (*words)[w];
    // Clears the field's old bits before setting the new ones. A value of 3 in a 5-bit field at
    // bit 16 clears bits 16 to 20 and then sets 0x30000.
    cur = uint32_t((cur & ~(m << f.shift)) | (u << f.shift));
    (*words)[w] = cur;
    return true;
}

// The pointer refers into l.fields and lives no longer than that layout. Names must match exactly.
const FieldDef* find_field(const LayoutDef& l, const std::string& name) {
    for (const FieldDef& f : l.fields)
        if (name == f.name) return &f;
    return nullptr;
}

std::string format_fields(const LayoutDef& l, const std::vector<uint32_t>& words) {
    std::string s;
    char b[64];
    for (const FieldDef& f : l.fields) {
        int w = field_word(f, words.size());
        // Absent fields are left out altogether, so that the 0 from field_get is not printed as if
        // it had been received.
        if (w < 0 || size_t(w) >= words.size() || words.size() < f.min_words) continue;
        int64_t v = field_get(f, words);
        // Signed fields and those under 8 bits are printed in decimal, the rest in hex: a 6-bit
        // field reads "sv=12", a 16-bit one "agc=0x1f4".
        if (f.is_signed || f.width < 8)
            snprintf(b, sizeof b, "%s=%lld", f.name, (long long)v);
        else
            snprintf(b, sizeof b, "%s=0x%llx", f.name, (unsigned long long)v);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

// ---- message interface -----------------------------------------------------------------------------

uint16_t meif_sum(const uint8_t* p, size_t n) {
    // A plain byte sum that wraps at 16 bits. Because it is additive, the sums of two parts can be
    // added to get the sum of the whole.
    uint16_t s = 0;
    for (size_t i = 0; i < n; i++) s = uint16_t(s + p[i]);
    return s;
}

// 0xA5 introduces the start and end marks, so a data byte of that value is sent twice. Otherwise
// data such as A5 68 would read as the end of the message.
static void put_stuffed(std::vector<uint8_t>* f, uint8_t b) {
    f->push_back(b);
    if (b == 0xA5) f->push_back(0xA5);
}

std::vector<uint8_t> encode_meif_host(uint16_t type, uint8_t serial, const std::vector<uint8_t>& payload) {
    // Counts the six header bytes and the payload, but neither the checksum nor the doubled bytes.
    // A 2-byte payload gives 8. The decoder accepts at most 2048 here, which means payloads of up
    // to 2042 bytes.
    const uint16_t len = uint16_t(payload.size() + 6);
    std::vector<uint8_t> hdr = {
        uint8_t(type), uint8_t(type >> 8), uint8_t(len), uint8_t(len >> 8), serial, 0};
    // The sum is taken before stuffing, since the receiver checks it on the unstuffed bytes.
    uint16_t sum = uint16_t(meif_sum(hdr.data(), hdr.size()) + meif_sum(payload.data(), payload.size()));
    std::vector<uint8_t> f(2 + hdr.size());
    f[0] = 0xA5;
    f[1] = 0x93;
    // The header goes out as it is, without doubling, and the receiver reads it by position. Only
    // the payload and the checksum bytes pass through put_stuffed.
    std::copy(hdr.begin(), hdr.end(), f.begin() + 2);
    for (uint8_t b : payload) put_stuffed(&f, b);
    put_stuffed(&f, uint8_t(sum));
    put_stuffed(&f, uint8_t(sum >> 8));
    f.push_back(0xA5);
    f.push_back(0x68);
    return f;
}

std::vector<uint8_t> encode_meif_chip(uint16_t cls, uint8_t serial, uint8_t ack,
                                      const std::vector<uint8_t>& payload, int sum) {
    const uint16_t len = uint16_t(payload.size() + 6);
    std::vector<uint8_t> body = {uint8_t(cls), uint8_t(cls >> 8), uint8_t(len), uint8_t(len >> 8), serial,
                                 ack};
    body.insert(body.end(), payload.begin(), payload.end());
    // A sum of 0 or more is sent in place of the computed one, which allows a message with a
    // chosen checksum. A negative value asks for the real sum over header and payload.
    uint16_t s = sum >= 0 ? uint16_t(sum) : meif_sum(body.data(), body.size());
    body.push_back(uint8_t(s));
    body.push_back(uint8_t(s >> 8));
    std::vector<uint8_t> f = {0xA5, 0x93};
    // Unlike the host direction, the header is stuffed too, because the receiver finds the end by
    // its mark and not by the length field.
    for (uint8_t b : body) put_stuffed(&f, b);
    f.push_back(0xA5);
    f.push_back(0x68);
    return f;
}

const char* meif_class_name(uint16_t cls) {
    switch (cls) {
        case 0:
            return "MEIF_ACK_MSG";
        case 1:
            return "MEIF_NACK_MSG";
        case 2:
            return "MEIF_ERROR_MSG";
        case 4:
            return "MEIF_STATE_REPORT_MSG";
        case 8:
            return "MEIF_CONFIG_VALUES_MSG";
    }
    return "Unknown";
}

const char* meif_nack_name(uint8_t r) {
    switch (r) {
        case 0:
            return "MEIF_NACK_UNEXPECTED_SERIAL";
        case 1:
            return "MEIF_NACK_ILLEGAL_LENGTH";
        case 2:
            return "MEIF_NACK_CHECKSUM_ERROR";
        case 3:
            return "MEIF_NACK_GARBAGE_RECEIVED";
    }
    return "Unknown";
}

// One message starting at p (A5 93). Returns 0 when more bytes are needed, else 1 with the
// item (Meif or BadMeif) and the bytes it used. Host messages are framed by their length
// field (their header is not stuffed); chip messages by the end bytes A5 68.
static int meif_message(const uint8_t* p, size_t n, bool from_host, Item* it, size_t* used) {
    const size_t kMax = 4096;
    std::vector<uint8_t> d;  // unstuffed bytes after A5 93
    size_t j = 2;
    // Reports a damaged message but uses up only its first upto bytes. The caller continues
    // scanning after them, so whatever follows can still be recognised.
    auto bad = [&](size_t upto, const std::string& why) {
        it->kind = Item::BadMeif;
        it->raw.assign(p, p + upto);
        it->why = why;
        *used = upto;
        return 1;
    };
    size_t need = 0;
    if (from_host) {
        if (n < 8) return 0;
        // The header is copied by position, so an 0xA5 inside it is not taken as half of a pair.
        d.assign(p + 2, p + 8);
        j = 8;
        size_t len = size_t(p[4] | p[5] << 8);
        // A length under 6 would not even cover the header, and the subtraction below would wrap
        // around.
        if (len < 6 || len > 2048) return bad(8, "length field " + std::to_string(len));
        // Unstuffed bytes expected after the start mark: header, payload and two checksum bytes. A
        // length field of 8 gives 10.
        need = 6 + (len - 6) + 2;
    }
    for (;;) {
        if (from_host && d.size() == need) break;
        if (j >= n) return 0;
        if (p[j] != 0xA5) {
            d.push_back(p[j++]);
        } else {
            // The second half of the pair has not arrived, so the meaning of this 0xA5 is not yet
            // known.
            if (j + 1 >= n) return 0;
            uint8_t nx = p[j + 1];
            if (nx == 0xA5) {
                d.push_back(0xA5);
                j += 2;
            } else if (!from_host && nx == 0x68) {
                j += 2;
                break;
            } else if (nx == 0x93) {
                // Stops just before the new start mark, so that the next message is decoded from
                // its beginning.
                return bad(j, "a new message starts inside this one");
            } else {
                char w[64];
                snprintf(w, sizeof w, "a5 %02x inside the message", nx);
                // From the host this also covers A5 68 arriving before the announced length is
                // reached. There the pair is left for the scanner; from the chip it is dropped
                // with the message.
                return bad(from_host ? j : j + 2, w);
            }
        }
        // Bounds how long a chip message without an end mark can keep the decoder waiting.
        if (d.size() > kMax) return bad(j, "longer than 4096 bytes");
    }
    if (from_host) {
        if (j + 2 > n) return 0;
        // The bytes that stand where the end mark should be are not consumed; they may belong to
        // something else.
        if (p[j] != 0xA5 || p[j + 1] != 0x68) return bad(j, "no end bytes a5 68 after the length");
        j += 2;
    }
    // Six header bytes and two checksum bytes are the least that can be taken apart below. Only
    // chip messages can fail here, since need is at least 8 for the host.
    if (d.size() <= 7) return bad(j, "too short");
    it->kind = Item::Meif;
    it->raw.assign(p, p + j);
    *used = j;
    it->mtype = uint16_t(d[0] | d[1] << 8);
    it->mlen = uint16_t(d[2] | d[3] << 8);
    it->mserial = d[4];
    it->mack = d[5];
    it->payload.assign(d.begin() + 6, d.end() - 2);
    it->msum = uint16_t(d[d.size() - 2] | d[d.size() - 1] << 8);
    // The sum covers header and payload but not the two checksum bytes. On a mismatch the fields
    // stay filled in, so describe can still show what was received.
    it->msum_want = meif_sum(d.data(), d.size() - 2);
    if (it->msum != it->msum_want) {
        char w[64];
        snprintf(w, sizeof w, "checksum 0x%04x, want 0x%04x", it->msum, it->msum_want);
        it->kind = Item::BadMeif;
        it->why = w;
    }
    return 1;
}

// ---- stream decoder ------------------------------------------------------------------------------

const char* item_kind_name(Item::Kind k) {
    switch (k) {
        case Item::Long:
            return "long";
        case Item::Short:
            return "short";
        case Item::Sync:
            return "sync";
        case Item::Zeros:
            return "zeros";
        case Item::Garbage:
            return "garbage";
        case Item::BadCrc:
            return "bad-crc";
        case Item::BadMarker:
            return "bad-marker";
        case Item::TooLong:
            return "too-long";
        case Item::Meif:
            return "meif";
        case Item::BadMeif:
            return "bad-meif";
    }
    return "?";
}

// Throws away a partial frame and pending garbage or zeros without reporting them. Call flush
// first if they should still appear as items.
void Decoder::reset() {
    buf_.clear();
    garbage_.clear();
    zeros_ = 0;
    quiet_ = 0;
}

void Decoder::emit_garbage(std::vector<Item>* out) {
    if (garbage_.empty()) return;
    Item it;
    it.kind = Item::Garbage;
    // Swapping with the new item's empty buffer hands over the bytes and empties garbage_ in one
    // step.
    it.raw.swap(garbage_);
    out->push_back(std::move(it));
}

// Zeros are kept as a count and turned into bytes only here. At most one of zeros_ and garbage_ is
// pending at a time, because run emits the one before adding to the other, so the order of these
// two calls does not disturb the stream order.
void Decoder::emit_zeros(std::vector<Item>* out) {
    if (!zeros_) return;
    Item it;
    it.kind = Item::Zeros;
    it.raw.assign(zeros_, 0);
    zeros_ = 0;
    out->push_back(std::move(it));
}

// Chunks may be cut anywhere; an unfinished frame stays in buf_ for the next call. A run of zeros
// or garbage is not reported until something else ends it, the garbage reaches 4096 bytes, or
// flush is called.
void Decoder::feed(const uint8_t* p, size_t n, std::vector<Item>* out) {
    buf_.insert(buf_.end(), p, p + n);
    run(out, false);
}

// Ends pending runs and stops waiting for messages and sync patterns that are not complete: their
// bytes are scanned as garbage. A partial frame that begins with a frame start byte remains in
// buf_ even now.
void Decoder::flush(std::vector<Item>* out) {
    run(out, true);
    emit_zeros(out);
    emit_garbage(out);
}

void Decoder::run(std::vector<Item>* out, bool at_end) {
    const bool to_chip = dir_ == Dir::ToChip;
    const int max_words = to_chip ? kMaxCmdWords : kMaxRspWords;
    size_t i = 0;
    // len is how many bytes the item records, span how many the damage is taken to cover. Pending
    // runs go out first so that items stay in stream order. The header fields are filled only when
    // enough bytes were captured.
    auto fail = [&](Item::Kind k, size_t len, size_t span, const std::string& why) {
        emit_zeros(out);
        emit_garbage(out);
        Item it;
        it.kind = k;
        it.raw.assign(buf_.begin() + i, buf_.begin() + i + len);
        it.why = why;
        if (len >= 2) it.len_byte = buf_[i + 1];
        if (len >= 6) it.addr = buf_[i + 3], it.id = buf_[i + 4], it.seq = buf_[i + 5];
        out->push_back(std::move(it));
        // The damaged frame costs its start byte; its other bytes are skipped quietly,
        // but a start byte among them is tried again.
        if (span - 1 > quiet_) quiet_ = span - 1;
        i += 1;
    };
    while (i < buf_.size()) {
        const uint8_t b = buf_[i];
        const size_t avail = buf_.size() - i;
        // 0xFF starts a short frame, which exists only toward the chip. In the other direction it
        // is an ordinary byte.
        const bool start = b == 0xFE || (to_chip && b == 0xFF);
        // Bytes inside a damaged frame are dropped here instead of being counted as garbage as
        // well. This comes before the checks for messages, sync and zeros, so none of those is
        // recognised inside such a span.
        if (!start && quiet_ > 0) {
            quiet_--;
            i++;
            continue;
        }
        if (start) {
            // Each break in this block leaves the bytes from i onward in buf_, to be looked at
            // again when more have arrived.
            if (avail < 2) break;
            const bool is_long = b == 0xFE;
            const int nw = buf_[i + 1] + 1;
            // Tested as soon as the length byte is there. Waiting for the announced bytes first
            // would hold back the stream for a length that is not allowed anyway.
            if (is_long && nw > max_words) {
                char w[64];
                snprintf(w, sizeof w, "length byte 0x%02x", buf_[i + 1]);
                fail(Item::TooLong, 2, 2, w);
                continue;
            }
            if (avail < 3) break;
            // The fixed third byte exposes most false starts after three bytes, before the decoder
            // waits for a whole frame.
            if (buf_[i + 2] != 0xFD) {
                char w[64];
                snprintf(w, sizeof w, "byte 2 is 0x%02x, not 0xfd", buf_[i + 2]);
                fail(Item::BadMarker, 3, 3, w);
                continue;
            }
            // Three words make 20 bytes. A short frame stays at 8, because its length byte is a
            // count and no payload follows.
            const size_t flen = is_long ? size_t(4 * nw + 8) : 8;
            if (avail < flen) break;
            const uint8_t* f = buf_.data() + i;
            const uint8_t want = crc8(f, flen - 2);
            if (want != f[flen - 2]) {
                // fail advances i, but f still points at the old start and remains valid, since
                // buf_ is not changed until the loop is over.
                fail(Item::BadCrc, flen, flen, "");
                // This is the item fail has just appended. The payload is attached although it is
                // damaged, so that it can be printed.
                Item& it = out->back();
                it.crc = f[flen - 2];
                it.crc_want = want;
                if (is_long)
                    for (int k = 0; k < nw; k++)
                        it.words.push_back(uint32_t(f[6 + 4 * k]) | uint32_t(f[7 + 4 * k]) << 8 |
                                           uint32_t(f[8 + 4 * k]) << 16 | uint32_t(f[9 + 4 * k]) << 24);
                continue;
            }
            // Checked after the CRC, so a frame with both faults is reported as BadCrc.
            if (f[flen - 1] != 0xFC) {
                char w[64];
                snprintf(w, sizeof w, "end byte 0x%02x, not 0xfc", f[flen - 1]);
                fail(Item::BadMarker, flen, flen, w);
                continue;
            }
            emit_zeros(out);
            emit_garbage(out);
            Item it;
            it.kind = is_long ? Item::Long : Item::Short;
            it.raw.assign(f, f + flen);
            it.len_byte = f[1], it.addr = f[3], it.id = f[4], it.seq = f[5], it.crc = f[flen - 2],
            it.crc_want = want;
            if (is_long)
                for (int k = 0; k < nw; k++)
                    it.words.push_back(uint32_t(f[6 + 4 * k]) | uint32_t(f[7 + 4 * k]) << 8 |
                                       uint32_t(f[8 + 4 * k]) << 16 | uint32_t(f[9 + 4 * k]) << 24);
            out->push_back(std::move(it));
            // A good frame found inside a damaged one: the damaged frame's rest stays quiet.
            quiet_ = quiet_ > flen ? quiet_ - flen : 0;
            i += flen;
            continue;
        }
        if (b == 0xA5) {
            if (avail < 2) {
                if (!at_end) break;
            } else if (buf_[i + 1] == 0x93) {
                size_t used = 0;
                Item it;
                // Traffic toward the chip comes from the host, so the direction also selects the
                // framing rule.
                int r = meif_message(buf_.data() + i, avail, to_chip, &it, &used);
                // At the end of the stream an incomplete message is not kept: the code goes on,
                // and this 0xA5 becomes garbage.
                if (r == 0 && !at_end) break;  // incomplete: wait for more
                if (r != 0) {
                    emit_zeros(out);
                    emit_garbage(out);
                    out->push_back(std::move(it));
                    quiet_ = 0;
                    i += used;
                    continue;
                }
            }
        }
        if (to_chip && b == 0x80) {
            size_t k = 0;
            while (k < avail && k < size_t(kSyncLen) && buf_[i + k] == kSyncPattern[k]) k++;
            // A match is tried at each 0x80 separately. If one extra 0x80 comes before the
            // pattern, the first try fails, that byte becomes garbage, and the try one byte later
            // succeeds.
            if (k == size_t(kSyncLen)) {
                emit_zeros(out);
                emit_garbage(out);
                Item it;
                it.kind = Item::Sync;
                it.raw = encode_sync();
                out->push_back(std::move(it));
                i += kSyncLen;
                continue;
            }
            if (k == avail && !at_end) break;  // may still become the pattern
            // Not the pattern: this 0x80 is garbage.
        }
        // Toward the chip, runs of zeros are reported as their own kind. Toward the host a zero
        // byte is garbage like any other.
        if (b == 0x00 && to_chip) {
            emit_garbage(out);
            zeros_++;
        } else {
            emit_zeros(out);
            garbage_.push_back(b);
            // Limits the memory held during long noise; a longer run comes out as several items.
            if (garbage_.size() >= 4096) emit_garbage(out);
        }
        i++;
    }
    // Everything before i has been reported or skipped. What is left is an unfinished item, which
    // the next call will start with.
    buf_.erase(buf_.begin(), buf_.begin() + i);
}

// alt must be the mode the link was in, since the space, channel and routing printed here all
// depend on it.
std::string describe(const Item& it, Dir dir, bool alt) {
    char b[160];
    std::string s = item_kind_name(it.kind);
    switch (it.kind) {
        case Item::Sync:
            return s;
        case Item::Zeros:
        case Item::Garbage:
            snprintf(b, sizeof b, " n=%zu", it.raw.size());
            return s + b;
        case Item::Meif:
        case Item::BadMeif:
            // A message given up partway has only its raw bytes and a reason. One that failed its
            // checksum has its header fields too and is printed in full, with the reason at the
            // end.
            if (it.payload.empty() && it.kind == Item::BadMeif && it.mlen == 0)
                return s + " why=\"" + it.why + "\"";
            if (dir == Dir::ToChip)
                snprintf(b, sizeof b, " type=0x%04x", it.mtype);
            else
                snprintf(b, sizeof b, " class=0x%04x name=%s", it.mtype, meif_class_name(it.mtype));
            s += b;
            snprintf(b, sizeof b, " len=%u serial=%u ack=%u n=%zu", it.mlen, it.mserial, it.mack,
                     it.payload.size());
            s += b;
            // Class 1 is the negative acknowledgement: its first payload byte is the reason and
            // the second a value that goes with it.
            if (dir == Dir::ToHost && it.mtype == 1 && it.payload.size() >= 2) {
                snprintf(b, sizeof b, " reason=%s value=%u", meif_nack_name(it.payload[0]), it.payload[1]);
                s += b;
            }
            if (!it.payload.empty()) s += " payload=" + to_hex(it.payload);
            if (it.kind == Item::BadMeif) s += " why=\"" + it.why + "\"";
            return s;
        case Item::TooLong:
        case Item::BadMarker:
            // BadMarker has two sources. A wrong third byte records 3 bytes and no header; a wrong
            // end byte records the whole frame, which is at least 8 bytes, so the header can be
            // printed.
            if (it.kind == Item::BadMarker && it.raw.size() >= 8) break;  // end marker: fields are known
            return s + " why=\"" + it.why + "\"";
        default:
            break;
    }
    const bool is_short = it.raw.size() == 8 && !it.raw.empty() && it.raw[0] == 0xFF;
    // For a short frame this is the count in its length byte, while words stays empty.
    const int n = it.len_byte + 1;
    int ch = -1;
    Space sp = cmd_space(it.addr, alt, &ch);
    snprintf(b, sizeof b, " addr=0x%02x space=%s ch=%d id=0x%02x seq=%u n=%d", it.addr, space_name(sp), ch,
             it.id, it.seq, n);
    s += b;
    if (it.kind == Item::BadCrc) {
        snprintf(b, sizeof b, " crc=0x%02x want=0x%02x", it.crc, it.crc_want);
        s += b;
    }
    if (it.kind == Item::BadMarker) s += " why=\"" + it.why + "\"";
    if (dir == Dir::ToChip) {
        const LayoutDef* l = cmd_layout(sp, it.id);
        if (is_short) {
            s += " name=read";
        } else if (l) {
            s += std::string(" name=") + l->name;
            // The id is the register number here, so it is printed as such; the table has no
            // fields for these spaces.
            if (sp == Space::Global || sp == Space::ChanReg || sp == Space::Unit30 || sp == Space::Unit38) {
                snprintf(b, sizeof b, " reg=%u", it.id);
                s += b;
            } else if (it.kind == Item::Long) {
                // Only an intact long frame has its fields decoded. After a CRC error the name and
                // the raw words are still printed.
                std::string f = format_fields(*l, it.words);
                if (!f.empty()) s += " " + f;
            }
        } else {
            s += " name=unknown";
        }
    } else {
        uint16_t key = 0;
        uint32_t w0 = it.words.empty() ? 0 : it.words[0];
        // Fails only for register responses of more than 63 words, whose count does not fit the
        // key.
        if (routing_key(it.addr, it.id, n, w0, alt, &key)) {
            bool dropped = false;
            bool global = rsp_is_global(it.addr, key, alt, &dropped);
            // dropped has to be tested first, because global is false in that case too.
            snprintf(b, sizeof b, " key=0x%04x to=%s", key, dropped ? "dropped" : global ? "global" : "chan");
            s += b;
            const LayoutDef* l = rsp_layout(key);
            if (l) {
                s += std::string(" name=") + l->name;
                std::string f = format_fields(*l, it.words);
                if (!f.empty()) s += " " + f;
            }
        } else {
            s += " key=none";
        }
    }
    if (!it.words.empty()) {
        s += " words=";
        for (size_t k = 0; k < it.words.size(); k++) {
            snprintf(b, sizeof b, k ? ",%08x" : "%08x", it.words[k]);
            s += b;
        }
    }
    return s;
}

// ---- command encoder -----------------------------------------------------------------------------

bool encode_command(const std::vector<std::string>& args, bool alt, std::vector<uint8_t>* out,
                    std::string* err) {
    // Arguments are first collected and applied afterwards, since the layout that fields are
    // checked against is known only when space, id and word count are settled.
    Space sp = Space::Other;
    bool have_space = false;
    int64_t id = -1, ch = 0, seq = 0, n = -1, flag = -1, v;
    const LayoutDef* l = nullptr;
    std::vector<uint32_t> words;
    bool have_w = false;
    std::vector<std::pair<std::string, int64_t>> fields;
    for (const std::string& t : args) {
        std::string k, s;
        size_t eq = t.find('=');
        if (eq != std::string::npos && eq > 0)
            k = t.substr(0, eq), s = t.substr(eq + 1);
        else {
            // A class name: the first (space, id) that carries it.
            for (auto& c : all_commands()) {
                const LayoutDef* d = cmd_layout(c.first, c.second);
                if (d && t == d->name) {
                    sp = c.first, have_space = true, l = d;
                    // An id given earlier is kept, and a later id= replaces the one set here.
                    // "ZrMeCmdProgramTrack id=57" therefore selects the second entry of that name,
                    // and "ZrMeCmdRegWrite id=35" selects register 35.
                    if (id < 0) id = c.second;
                    break;
                }
            }
            if (!l) {
                *err = "no command class '" + t + "'";
                return false;
            }
            continue;
        }
        if (k == "space") {
            if (!space_from_name(s, &sp)) {
                *err = "unknown space '" + s + "'";
                return false;
            }
            have_space = true;
            continue;
        }
        if (k == "w") {
            have_w = true;
            // Repeated w= arguments append. Values are cut to 32 bits, so -1 becomes 0xFFFFFFFF.
            // An empty list is an error, because split_list then yields one empty string.
            for (const std::string& x : split_list(s)) {
                if (!parse_num(x, &v)) {
                    *err = "bad number in w=";
                    return false;
                }
                words.push_back(uint32_t(v));
            }
            continue;
        }
        if (!parse_num(s, &v)) {
            *err = "bad number '" + s + "'";
            return false;
        }
        if (k == "id")
            id = v;
        else if (k == "ch")
            ch = v;
        else if (k == "seq")
            seq = v;
        else if (k == "n")
            n = v;
        else if (k == "flag")
            flag = v;
        else
            fields.push_back({k, v});
    }
    if (!have_space || id < 0 || id > 255) {
        *err = "a command needs a class name, or space= and id=";
        return false;
    }
    // Looked up again, since space= or id= may have changed what the class name selected.
    l = cmd_layout(sp, uint8_t(id));
    if (!l) {
        *err = "no command with that id in that space";
        return false;
    }
    int a = space_addr(sp, int(ch), alt);
    if (a < 0) {
        *err = "no such channel in that space";
        return false;
    }
    if (have_w) {
        if (n >= 0 && size_t(n) != words.size()) {
            *err = "n= and w= disagree";
            return false;
        }
    } else {
        // Without w= the payload starts as zeros, with the smallest length the command allows
        // unless n= asks for more.
        words.assign(size_t(n >= 0 ? n : l->min_words), 0u);
    }
    // Each layout requires at least one word, so this also keeps an empty payload away from
    // encode_long.
    if (int(words.size()) < l->min_words || int(words.size()) > l->max_words) {
        *err = std::string(l->name) + " has " + std::to_string(l->min_words) + ".." +
               std::to_string(l->max_words) + " words";
        return false;
    }
    // Applied last, so a named field overrides the same bits given through w=.
    for (const auto& f : fields) {
        const FieldDef* fd = find_field(*l, f.first);
        if (!fd) {
            *err = "no field '" + f.first + "' in " + l->name;
            return false;
        }
        // This also fails when the payload is too short for the field. "ZrMeCmdMsg9 mask_hi=1" is
        // refused because the default is one word and mask_hi needs two; adding n=2 makes it fit.
        if (!field_set(*fd, &words, f.second)) {
            *err = "value does not fit field '" + f.first + "'";
            return false;
        }
    }
    // Channel registers 35 and 36 are written without the address flag.
    if (flag < 0) flag = (sp == Space::ChanReg && (id == 35 || id == 36)) ? 0 : 1;
    *out = encode_long(uint8_t(a | (flag ? 0x40 : 0)), uint8_t(id), uint8_t(seq), words);
    return true;
}

// ---- small helpers -------------------------------------------------------------------------------

std::vector<std::string> split_list(const std::string& s) {
    std::vector<std::string> v;
    size_t p = 0;
    // The test includes p == size so that a trailing comma yields an empty last element: "1,"
    // gives "1" and "". An empty string gives one empty element, never an empty list.
    while (p <= s.size()) {
        size_t c = s.find(',', p);
        if (c == std::string::npos) c = s.size();
        v.push_back(s.substr(p, c - p));
        p = c + 1;
    }
    return v;
}

// Accepts decimal or 0x hex with an optional leading minus, and leaves *v alone on failure. A
// leading zero does not mean octal: "010" is 10.
bool parse_num(const std::string& s, int64_t* v) {
    if (s.empty() || s.size() > 40) return false;
    const char* p = s.c_str();
    bool neg = false;
    if (*p == '-') neg = true, p++;
    if (!*p) return false;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const char* digits = hex ? p + 2 : p;
    // strtoull would itself skip blanks and take a sign, so the first character must be a digit.
    // That refuses "--5", "+5" and "- 5".
    if (!(*digits >= '0' && *digits <= '9') &&
        !(hex && ((*digits >= 'a' && *digits <= 'f') || (*digits >= 'A' && *digits <= 'F'))))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long u =
        (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? strtoull(p + 2, &end, 16) : strtoull(p, &end, 10);
    if (errno || !end || *end || end == p || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && end == p + 2))
        return false;
    // Forty bits hold any 32-bit word and stay far inside int64_t, so the negation below cannot
    // overflow.
    if (u > 0xFFFFFFFFFFull) return false;
    *v = neg ? -int64_t(u) : int64_t(u);
    return true;
}

}  // namespace gpschip
