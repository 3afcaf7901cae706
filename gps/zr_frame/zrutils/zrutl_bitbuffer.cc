/*
 * Moves bit fields between integers and a ring of 32-bit words. Positions are logical, counted
 * from m_start, and Physical folds them into the storage. A usual round is Write, Flip to make the
 * written bits the window, Read, then Compact to keep the unread rest and write on behind it. The
 * cursor stays within the window and the window within the capacity, which the checks in Read and
 * Write rely on.
 */
#include "zrutl_bitbuffer.h"

#include "zrutl_log.h"

void ZrUtlBitBuffer::Init(u32* words, u32 bytes) {
    // Positions are 16-bit bit counts, so 8188 bytes (65504 bits) is the largest size accepted.
    ZR_ASSERT(bytes * 8 <= 0xFFFF && bytes % 4 == 0);
    m_words = words;
    m_capacity = (u16)(bytes * 8);
    Reset();
}

void ZrUtlBitBuffer::Reset() {
    m_start = 0;
    m_cursor = 0;
    m_window = m_capacity;
}

void ZrUtlBitBuffer::Flip() {
    m_window = m_cursor;
    m_cursor = 0;
}

void ZrUtlBitBuffer::Compact() {
    // No bits move, only the origin does. With capacity 64, window 40 and cursor 30, the start
    // advances by 30 and the cursor becomes 10, just after the unread bits. The test avoids a
    // modulo by zero on a buffer without storage.
    if (m_capacity) m_start = (u16)((m_start + m_cursor) % m_capacity);
    m_cursor = (u16)(m_window - m_cursor);
    m_window = m_capacity;
}

u32 ZrUtlBitBuffer::Physical(u32 logical) const {
    u32 p = m_start + logical;
    // One subtraction is enough, because the start is below the capacity and the logical position
    // does not exceed it.
    if (p >= m_capacity) p -= m_capacity;
    return p;
}

void ZrUtlBitBuffer::Write(u32 value, u32 n) {
    ZR_ASSERT(n <= 32);
    if (n == 0) return;
    ZR_ASSERT((u32)m_cursor + n <= m_window);
    u32 p = Physical(m_cursor);
    m_cursor = (u16)(m_cursor + n);
    u32 left = n;
    while (left) {
        u32 bit = p % 32;
        // Each pass stops at a word's end. Writing 0xABCDEF in 24 bits at bit 20 puts 0xABC in the
        // low 12 bits of the first word, then 0xDEF at the top of the next.
        u32 take = 32 - bit < left ? 32 - bit : left;
        u32 field = (value >> (left - take)) & (take == 32 ? 0xFFFFFFFFu : ((1u << take) - 1));
        u32 shift = 32 - bit - take;
        u32 mask = (take == 32 ? 0xFFFFFFFFu : ((1u << take) - 1)) << shift;
        u32& w = m_words[p / 32];
        w = (w & ~mask) | (field << shift);
        left -= take;
        p += take;
        if (p >= m_capacity) p -= m_capacity;
    }
}

u32 ZrUtlBitBuffer::Read(u32 n) {
    ZR_ASSERT(n <= 32);
    if (n == 0) return 0;
    ZR_ASSERT((u32)m_cursor + n <= m_window);
    u32 p = Physical(m_cursor);
    m_cursor = (u16)(m_cursor + n);
    u32 left = n;
    u32 result = 0;
    while (left) {
        u32 bit = p % 32;
        u32 take = 32 - bit < left ? 32 - bit : left;
        u32 shift = 32 - bit - take;
        u32 mask = take == 32 ? 0xFFFFFFFFu : ((1u << take) - 1);
        u32 field = (m_words[p / 32] >> shift) & mask;
        // A full word is taken as it is, since shifting a 32-bit value by 32 is undefined.
        result = take == 32 ? field : (result << take) | field;
        left -= take;
        p += take;
        if (p >= m_capacity) p -= m_capacity;
    }
    return result;
}

s32 ZrUtlBitBuffer::ReadSignMagnitude(u32 n) {
    u32 v = Read(n);
    if (n == 0) return 0;
    // The top bit is only a sign: 1011 in 4 bits gives magnitude 3 and so -3.
    u32 top = 1u << (n - 1);
    s32 mag = (s32)(v & (top - 1));
    return (v & top) ? -mag : mag;
}

s32 ZrUtlBitBuffer::ReadTwosComplement(u32 n) {
    u32 v = Read(n);
    if (n == 0 || n == 32) return (s32)v;
    // The same 1011 is 11 - 16 = -5 here. The 64-bit subtraction keeps the intermediate value from
    // overflowing.
    if (v & (1u << (n - 1))) return (s32)((s64)v - ((s64)1 << n));
    return (s32)v;
}

void ZrUtlBitBuffer::Seek(u32 position) {
    ZR_ASSERT(position <= m_window);
    m_cursor = (u16)position;
}

void ZrUtlBitBuffer::SetWindow(u32 length) {
    ZR_ASSERT(length <= m_capacity);
    m_window = (u16)length;
    if (m_cursor > m_window) m_cursor = m_window;
}

void ZrUtlBitBuffer::CopyFields(ZrUtlBitBuffer& dst, ZrUtlBitBuffer& src, const u16* dstPos,
                                const u16* srcPos, const u16* lengths, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        dst.Seek(dstPos[i]);
        src.Seek(srcPos[i]);
        // Fields longer than 32 bits go in pieces, 40 as 32 and 8. Both cursors are left after the
        // last piece.
        u32 left = lengths[i];
        while (left) {
            u32 n = left > 32 ? 32 : left;
            dst.Write(src.Read(n), n);
            left -= n;
        }
    }
}

bool ZrUtlBitBuffer::CompareFields(ZrUtlBitBuffer& a, ZrUtlBitBuffer& b, const u16* aPos, const u16* bPos,
                                   const u16* lengths, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        a.Seek(aPos[i]);
        b.Seek(bPos[i]);
        u32 left = lengths[i];
        while (left) {
            u32 n = left > 32 ? 32 : left;
            // A mismatch returns at once and leaves both cursors inside the field.
            if (a.Read(n) != b.Read(n)) return false;
            left -= n;
        }
    }
    return true;
}

void ZrUtlBitBuffer::Dump(u32 code, const char* title, u32 bitOffset, bool writtenPart, u32 wordsPerLine,
                          const char* separator, const char* lineSeparator) {
    if (!zrutl_log_enabled(code)) return;
    u16 savedCursor = m_cursor, savedWindow = m_window;
    zrutl_log->Printf(code, "%s", title);
    if (writtenPart) {
        m_window = m_cursor;
        m_cursor = 0;
    }
    // The first piece is shortened so that later ones start on word boundaries of the outer
    // stream: an offset of 16 gives 16 bits first, then 32 each.
    u32 first = 32 - (bitOffset % 32);
    u32 piece = 0;
    while (m_cursor < m_window) {
        u32 room = (u32)(m_window - m_cursor);
        u32 n = piece == 0 ? first : 32;
        // At least one bit remains inside the loop, so n is not 0 and the shift below stays under
        // 32.
        if (n > room) n = room;
        // Left-aligned in 32 bits.
        u32 v = Read(n) << (32 - n);
        if (piece == 0) {
            zrutl_log->Printf(code, "%08lx", (unsigned long)v);
        } else {
            const char* sep = (wordsPerLine && piece % wordsPerLine == 0) ? lineSeparator : separator;
            zrutl_log->Printf(code, "%s%08lx", sep ? sep : "", (unsigned long)v);
        }
        ++piece;
    }
    zrutl_log->Printf(code, "\n");
    m_cursor = savedCursor;
    m_window = savedWindow;
}
