/*
 * Bit-set operations run word by word over storage the caller binds, so two sets combine only when
 * their word counts match. The 96-bit operators build a fresh result and fill it through the
 * matching To method. Set iteration walks a private copy, while the keyed array's iterator reads
 * the live array. That array keeps free slots and present keys in one order table divided at
 * m_top, and a key map leads from key to slot. The rounding helpers convert through one saturating
 * function.
 */
#include "zrutl_set.h"

#include <math.h>

#include "zrutl_log.h"

void ZrUtlSet::Init(u32* words, u8 count) {
    ZR_ASSERT(words && count);
    m_words = words;
    m_count = count;
    Clear();
}

// No Clear is needed, as Assign overwrites each word. Assign also asserts that other has exactly
// count words, so this can't widen or narrow a set.
void ZrUtlSet::InitFrom(u32* words, u8 count, const ZrUtlSet& other) {
    ZR_ASSERT(words && count);
    m_words = words;
    m_count = count;
    Assign(other);
}

// The mask reaches members 0 to 31 only; Init has already zeroed the higher words.
void ZrUtlSet::InitMask(u32* words, u8 count, u32 mask) {
    Init(words, count);
    m_words[0] = mask;
}

void ZrUtlSet::Clear() {
    for (u8 i = 0; i < m_count; ++i) m_words[i] = 0;
}

void ZrUtlSet::Fill() {
    for (u8 i = 0; i < m_count; ++i) m_words[i] = 0xFFFFFFFFu;
}

void ZrUtlSet::Insert(u32 i) {
    ZR_ASSERT(i / 32 < m_count);
    m_words[i / 32] |= 1u << (i % 32);
}

void ZrUtlSet::Remove(u32 i) {
    ZR_ASSERT(i / 32 < m_count);
    m_words[i / 32] &= ~(1u << (i % 32));
}

bool ZrUtlSet::IsMember(u32 i) const {
    ZR_ASSERT(i / 32 < m_count);
    return (m_words[i / 32] >> (i % 32)) & 1;
}

bool ZrUtlSet::IsEmpty() const {
    for (u8 i = 0; i < m_count; ++i)
        if (m_words[i]) return false;
    return true;
}

bool ZrUtlSet::IsFull() const {
    for (u8 i = 0; i < m_count; ++i)
        if (m_words[i] != 0xFFFFFFFFu) return false;
    return true;
}

u8 ZrUtlSet::Count() const {
    u8 total = 0;
    for (u8 i = 0; i < m_count; ++i) {
        u32 w = m_words[i];
        // Counts within each 3-bit group: a group worth 4a + 2b + c loses 2a + b and then a,
        // leaving a + b + c. The mask drops bits shifted in from the next group. For w = 7, t is 3
        // and u is 7 - 3 - 1 = 3.
        u32 t = (w >> 1) & 0xDB6DB6DBu;
        u32 u = w - t - ((t >> 1) & 0xDB6DB6DBu);
        // Neighbouring groups are added into 6-bit fields. Since 64 % 63 is 1, the remainder sums
        // the fields, and a sum of at most 32 can't wrap at 63.
        total = (u8)(total + ((u + (u >> 3)) & 0xC71C71C7u) % 63);
    }
    return total;
}

bool ZrUtlSet::Equals(const ZrUtlSet& o) const {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i)
        if (m_words[i] != o.m_words[i]) return false;
    return true;
}

// True when o is a subset of this set, which an empty o is as well.
bool ZrUtlSet::Contains(const ZrUtlSet& o) const {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i)
        if ((m_words[i] & o.m_words[i]) != o.m_words[i]) return false;
    return true;
}

bool ZrUtlSet::Intersects(const ZrUtlSet& o) const {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i)
        if (m_words[i] & o.m_words[i]) return true;
    return false;
}

void ZrUtlSet::Assign(const ZrUtlSet& o) {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i) m_words[i] = o.m_words[i];
}

ZrUtlSet& ZrUtlSet::UnionWith(const ZrUtlSet& o) {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i) m_words[i] |= o.m_words[i];
    return *this;
}

void ZrUtlSet::IntersectWith(const ZrUtlSet& o) {
    ZR_ASSERT(m_count == o.m_count);
    for (u8 i = 0; i < m_count; ++i) m_words[i] &= o.m_words[i];
}

// Each word is read before the same word of out is written, so out may be either operand.
void ZrUtlSet::UnionTo(const ZrUtlSet& o, ZrUtlSet& out) const {
    ZR_ASSERT(m_count == o.m_count && m_count == out.m_count);
    for (u8 i = 0; i < m_count; ++i) out.m_words[i] = m_words[i] | o.m_words[i];
}

void ZrUtlSet::IntersectionTo(const ZrUtlSet& o, ZrUtlSet& out) const {
    ZR_ASSERT(m_count == o.m_count && m_count == out.m_count);
    for (u8 i = 0; i < m_count; ++i) out.m_words[i] = m_words[i] & o.m_words[i];
}

void ZrUtlSet::XorTo(const ZrUtlSet& o, ZrUtlSet& out) const {
    ZR_ASSERT(m_count == o.m_count && m_count == out.m_count);
    for (u8 i = 0; i < m_count; ++i) out.m_words[i] = m_words[i] ^ o.m_words[i];
}

void ZrUtlSet::ComplementTo(ZrUtlSet& out) const {
    ZR_ASSERT(m_count == out.m_count);
    for (u8 i = 0; i < m_count; ++i) out.m_words[i] = ~m_words[i];
}

// Bits pushed past this set's top word are dropped even when out has more words; those extra words
// become zero.
void ZrUtlSet::ShiftLeftTo(ZrUtlSet& out, u32 n) const {
    ZR_ASSERT(n < 32 && out.m_count >= m_count);
    // From the top down, so that out may be this set.
    for (int i = m_count - 1; i >= 0; --i) {
        u32 w = m_words[i] << n;
        // Carries the top n bits of the word below: member 31 shifted by 1 becomes member 32.
        // Testing n avoids shifting a u32 by 32, which is undefined.
        if (n && i > 0) w |= m_words[i - 1] >> (32 - n);
        out.m_words[i] = w;
    }
    for (u8 i = m_count; i < out.m_count; ++i) out.m_words[i] = 0;
}

u32 ZrUtlSet::GetWord(u32 i) const {
    ZR_ASSERT(i < m_count);
    return m_words[i];
}

void ZrUtlSet::SetWord(u32 i, u32 value) {
    ZR_ASSERT(i < m_count);
    m_words[i] = value;
}

u8 ZrUtlSet::FirstByte() const {
    return (u8)m_words[0];
}

void ZrUtlSet::ToString(char* buffer, u32 size, char separator) const {
    if (!buffer || size == 0) return;
    u32 pos = 0;
    bool first = true;
    for (u32 i = 0; i < (u32)m_count * 32; ++i) {
        if (!IsMember(i)) continue;
        char digits[12];
        int nd = 0;
        u32 v = i;
        do {
            digits[nd++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        // Separator, digits and final NUL. With size 5 and members 3, 12 and 68, the 3 takes one
        // char, 12 needs 4 more and just fits, and 68 ends the loop with pos at 4.
        u32 need = (first ? 0 : 1) + (u32)nd + 1;
        if (pos + need > size) break;
        if (!first) buffer[pos++] = separator;
        while (nd) buffer[pos++] = digits[--nd];
        first = false;
    }
    buffer[pos] = '\0';
}

ZrUtlSet96 ZrUtlSet96::operator~() const {
    ZrUtlSet96 r;
    ComplementTo(r);
    return r;
}
ZrUtlSet96 ZrUtlSet96::operator^(const ZrUtlSet96& o) const {
    ZrUtlSet96 r;
    XorTo(o, r);
    return r;
}
ZrUtlSet96 ZrUtlSet96::operator|(const ZrUtlSet96& o) const {
    ZrUtlSet96 r;
    UnionTo(o, r);
    return r;
}
ZrUtlSet96 ZrUtlSet96::operator&(const ZrUtlSet96& o) const {
    ZrUtlSet96 r;
    IntersectionTo(o, r);
    return r;
}
ZrUtlSet96 ZrUtlSet96::operator<<(u32 n) const {
    ZrUtlSet96 r;
    ShiftLeftTo(r, n);
    return r;
}

void zrutl_log_set(const ZrUtlSet& set, u32 code) {
    if (!zrutl_log_enabled(code)) return;
    for (u32 i = 0; i < (u32)set.WordCount() * 32; ++i)
        if (set.IsMember(i)) zrutl_log->Printf(code, "%02d ", (int)i);
}

void ZrUtlSetIter::Init(const ZrUtlSet& set) {
    ZR_ASSERT(set.WordCount() <= 4);
    m_count = set.WordCount();
    for (u8 i = 0; i < m_count; ++i) m_words[i] = set.Words()[i];
    First();
}

void ZrUtlSetIter::First() {
    // AtEnd is tested before Has, because with four words the end position 128 would index a fifth
    // word.
    m_cursor = 0;
    while (!AtEnd() && !Has(m_cursor)) ++m_cursor;
}

void ZrUtlSetIter::Next() {
    if (AtEnd()) return;
    ++m_cursor;
    while (!AtEnd() && !Has(m_cursor)) ++m_cursor;
}

void ZrUtlArray::Init(void* elements, u32 elementSize, u32 keyBase, u8* keyMap, u32 keyRange, u8* order,
                      u32 capacity) {
    // These values are stored as u8. A capacity of 255 gives slots 0 to 254, which leaves 0xFF
    // free to mean no slot.
    ZR_ASSERT(keyBase <= 0xFF && keyRange <= 0xFF && capacity <= 0xFF);
    m_elements = (u8*)elements;
    m_elementSize = elementSize;
    m_keyBase = (u8)keyBase;
    m_keyMap = keyMap;
    m_keyRange = (u8)keyRange;
    m_order = order;
    m_capacity = (u8)capacity;
    Reset();
}

// Elements keep their old bytes, because Insert zeroes a slot when it hands it out. Slots go out
// from capacity - 1 downwards.
void ZrUtlArray::Reset() {
    for (u32 i = 0; i < m_keyRange; ++i) m_keyMap[i] = 0xFF;
    for (u32 i = 0; i < m_capacity; ++i) m_order[i] = (u8)i;
    m_top = (u8)(m_capacity - 1);
}

u8 ZrUtlArray::Offset(u32 key) const {
    // A key below the base wraps to a huge offset, so one compare rejects both sides: key 9 with
    // base 10 gives 0xFFFFFFFF.
    u32 off = key - m_keyBase;
    ZR_ASSERT(off < m_keyRange);
    return (u8)off;
}

void* ZrUtlArray::Insert(u32 key) {
    u8 off = Offset(key);
    u8 slot = m_keyMap[off];
    if (slot != 0xFF) {
        ZR_ASSERT(slot < m_capacity);
        return m_elements + (u32)slot * m_elementSize;
    }
    // m_top wraps from 0 to 0xFF when the last free slot goes. The key map was searched first, so
    // a full array still returns keys it holds.
    if (m_top == 0xFF) return nullptr;
    slot = m_order[m_top];
    ZR_ASSERT(slot < m_capacity);
    // The entry that held the free slot now holds the key's offset, and lowering m_top moves it to
    // the key side.
    m_order[m_top] = off;
    m_top = (u8)(m_top - 1);
    m_keyMap[off] = slot;
    u8* e = m_elements + (u32)slot * m_elementSize;
    for (u32 i = 0; i < m_elementSize; ++i) e[i] = 0;
    return e;
}

void* ZrUtlArray::Find(u32 key) const {
    u8 slot = m_keyMap[Offset(key)];
    if (slot == 0xFF) return nullptr;
    ZR_ASSERT(slot < m_capacity);
    return m_elements + (u32)slot * m_elementSize;
}

void ZrUtlArray::Remove(u32 key) {
    u8 off = Offset(key);
    u8 slot = m_keyMap[off];
    if (slot == 0xFF) return;
    m_top = (u8)(m_top + 1);
    ZR_ASSERT(m_top < m_capacity);
    // The newest key fills the gap, which frees its own entry for the slot. Keys inserted as 5, 1,
    // 7 iterate as 1, 7 once 5 is removed, so removing an older key disturbs the newest-first
    // order.
    for (u32 j = m_top; j < m_capacity; ++j) {
        if (m_order[j] == off) {
            m_order[j] = m_order[m_top];
            break;
        }
    }
    // The freed slot goes on top of the stack, so the next new key gets it.
    m_order[m_top] = slot;
    m_keyMap[off] = 0xFF;
}

void ZrUtlArrayIter::Init(const ZrUtlArray& array) {
    m_array = &array;
    // Wraps to 0 for a full array and equals the capacity for an empty one.
    m_pos = (u8)(array.m_top + 1);
}

u32 ZrUtlArrayIter::Next() {
    ZR_ASSERT(m_pos < m_array->m_capacity);
    u32 key = (u32)m_array->m_keyBase + m_array->m_order[m_pos];
    ++m_pos;
    ZR_ASSERT(m_array->Find(key) != nullptr);
    return key;
}

// Values from the chip can be anything: a result outside int saturates (NaN gives 0) rather
// than being an undefined conversion.
static int zrutl_to_int(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return (int)-2147483647 - 1;
    return (int)x;
}

// Halves go away from zero: 2.5 becomes 3.0 and -2.5 becomes -3.0 before truncation. NaN fails
// both tests and gives 0.
int zrutl_round(double x) {
    if (x > 0) return zrutl_to_int(x + 0.5);
    if (x < 0) return zrutl_to_int(x - 0.5);
    return 0;
}

int zrutl_floor(double x) {
    return zrutl_to_int(floor(x));
}

int zrutl_ceil(double x) {
    // The cast to long long below is undefined outside its range, so NaN and huge values go
    // straight to the saturating conversion.
    if (!(x > -9.2e18 && x < 9.2e18)) return zrutl_to_int(x);
    if (x == (double)(long long)x) return zrutl_to_int(x);
    return zrutl_to_int(x + 1);
}
