// Circular bit buffer over caller-owned 32-bit words: fields of 1 to 32 bits, most
// significant bit first. Reads and writes never pass the window; every bound violation is
// a fatal assertion.
#pragma once

#include "zr_types.h"

class ZrUtlBitBuffer {
  public:
    ZrUtlBitBuffer() { Init(nullptr, 0); }
    void Init(u32* words, u32 bytes);
    void Copy(const ZrUtlBitBuffer& source) { *this = source; }
    void Reset();
    void Flip();
    void Rewind() { m_cursor = 0; }
    void Compact();
    void Write(u32 value, u32 n);
    void WriteSigned(s32 value, u32 n) { Write((u32)value, n); }
    u32 Read(u32 n);
    s32 ReadSignMagnitude(u32 n);
    s32 ReadTwosComplement(u32 n);
    void Seek(u32 position);
    void SetWindow(u32 length);
    static void CopyFields(ZrUtlBitBuffer& dst, ZrUtlBitBuffer& src, const u16* dstPos, const u16* srcPos,
                           const u16* lengths, u32 count);
    static bool CompareFields(ZrUtlBitBuffer& a, ZrUtlBitBuffer& b, const u16* aPos, const u16* bPos,
                              const u16* lengths, u32 count);
    void Dump(u32 code, const char* title, u32 bitOffset, bool writtenPart, u32 wordsPerLine,
              const char* separator, const char* lineSeparator);

    u16 Capacity() const { return m_capacity; }
    u16 Window() const { return m_window; }
    u16 Cursor() const { return m_cursor; }
    u16 Start() const { return m_start; }

  private:
    u32 Physical(u32 logical) const;
    u32* m_words;
    u16 m_capacity;
    u16 m_window;
    u16 m_cursor;
    u16 m_start;
};
