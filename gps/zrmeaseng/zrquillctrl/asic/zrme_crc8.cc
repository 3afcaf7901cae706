/*
 * Builds the CRC lookup table at compile time and runs whole words through it, continuing from the
 * state left by earlier calls.
 */
#include "zrme_crc8.h"

namespace {
struct Crc8Table {
    u8 t[256];
    constexpr Crc8Table() : t() {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            // Bits shifted above bit 7 stay in the wide c until the cast drops them. Entry 1
            // becomes 0x80 after seven shifts; the eighth gives 0x14D, stored as 0x4D.
            for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x4D) : (c << 1);
            t[i] = (u8)c;
        }
    }
};
constexpr Crc8Table kTable;
}  // namespace

const u8 zrme_crc8_table[256] = {
#define R(i) kTable.t[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

u8 ZrMeCrc8::UpdateWords(const u32* words, u32 n) {
    u8 s = m_ucState;
    for (u32 i = 0; i < n; ++i) {
        u32 w = words[i];
        s = zrme_crc8_table[s ^ (u8)w];
        s = zrme_crc8_table[s ^ (u8)(w >> 8)];
        s = zrme_crc8_table[s ^ (u8)(w >> 16)];
        s = zrme_crc8_table[s ^ (u8)(w >> 24)];
    }
    m_ucState = s;
    return s;
}
