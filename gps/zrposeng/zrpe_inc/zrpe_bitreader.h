/*
 * Bit-field reader over packed long-term-orbit records.
 *
 * Reads fields of 1 to 32 bits, most significant bit first, from a buffer consumed
 * in 32-bit words whose byte order is given at construction. It keeps no length:
 * the caller knows how many fields the buffer holds and that it is readable in
 * whole 4-byte words.
 */
#ifndef ZRPE_BITREADER_H
#define ZRPE_BITREADER_H

#include <stdint.h>

class ZrPeBitReader {
  public:
    // byte order 0: most significant byte first in each word; 1: least significant first.
    ZrPeBitReader(const uint8_t* data, int32_t byteOrder)
        : m_iByteOrder(byteOrder), m_pNext(data), m_uWord(0), m_uBitsLeft(0) {}

    uint32_t ReadBits(int n);
    int32_t ReadSignedBits(int n);
    // Discards the rest of the current word unless none of its bits has been read.
    void SkipToNextWord();

    uint32_t BitsLeft() const { return m_uBitsLeft; }
    const uint8_t* NextWord() const { return m_pNext; }

  private:
    void LoadWord();

    int32_t m_iByteOrder;
    const uint8_t* m_pNext;
    uint32_t m_uWord;
    uint32_t m_uBitsLeft;
};

#endif
