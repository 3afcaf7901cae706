// CRC-8 of the chip link: polynomial 0x4D (x^8 + x^6 + x^3 + x^2 + 1), initial value 0,
// most significant bit first, no final XOR; check value over "123456789" is 0xC3.
// Table driven; the state is one byte.
#pragma once

#include "zr_types.h"

extern const u8 zrme_crc8_table[256];

class ZrMeCrc8 {
  public:
    ZrMeCrc8() : m_ucState(0) {}
    void Reset() { m_ucState = 0; }
    void Update(u8 b) { m_ucState = zrme_crc8_table[m_ucState ^ b]; }
    u8 UpdateBytes(const u8* bytes, u32 n) {
        u8 s = m_ucState;
        for (u32 i = 0; i < n; ++i) s = zrme_crc8_table[s ^ bytes[i]];
        m_ucState = s;
        return s;
    }
    // Each word as four bytes, least significant first.
    u8 UpdateWords(const u32* words, u32 n);
    u8 Get() const { return m_ucState; }

  private:
    u8 m_ucState;
};
