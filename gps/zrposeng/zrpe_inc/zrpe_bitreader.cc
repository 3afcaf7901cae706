/*
 * Fields come from a cached word whose low m_uBitsLeft bits are still unread; a read loads the
 * next word once that count is zero.
 */
#include "zrpe_bitreader.h"

#include "zrutl_log.h"
#include "zrutl_set.h"

static inline uint32_t zrpe_low_mask(uint32_t n) {
    // Shifting a 32-bit value by 32 is undefined.
    return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

void ZrPeBitReader::LoadWord() {
    const uint8_t* b = m_pNext;
    if (m_iByteOrder == 0) {
        m_uWord = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    } else if (m_iByteOrder == 1) {
        m_uWord = (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
    } else {
        ZR_ASSERT(0);
        m_uWord = 0;
    }
    m_pNext += 4;
    m_uBitsLeft = 32;
}

uint32_t ZrPeBitReader::ReadBits(int n) {
    ZR_ASSERT(n >= 1 && n <= 32);
    uint32_t high = 0;
    uint32_t r = static_cast<uint32_t>(n);
    if (m_uBitsLeft != 0 && m_uBitsLeft < r) {
        // With 20 bits left and n = 24, those 20 move up 4 places and the next word fills the gap.
        high = (m_uWord & zrpe_low_mask(m_uBitsLeft)) << (r - m_uBitsLeft);
        r -= m_uBitsLeft;
        m_uBitsLeft = 0;
    }
    if (m_uBitsLeft == 0) LoadWord();
    const uint32_t low = (m_uWord >> (m_uBitsLeft - r)) & zrpe_low_mask(r);
    m_uBitsLeft -= r;
    return high | low;
}

int32_t ZrPeBitReader::ReadSignedBits(int n) {
    const uint32_t v = ReadBits(n);
    const int sh = 32 - n;
    // Sign-extends through bit 31: 4-bit 1111 becomes 0xF0000000, then -1.
    return static_cast<int32_t>(v << sh) >> sh;
}

void ZrPeBitReader::SkipToNextWord() {
    // m_pNext is already past this word, so zeroing the count suffices.
    if (m_uBitsLeft != 32) m_uBitsLeft = 0;
}
