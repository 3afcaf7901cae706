// Bit sets over caller-supplied words, and keyed slot arrays. Nothing allocates.
// Member i lives in word i / 32 at bit i % 32. Misuse (unequal word counts, members beyond
// the words, keys outside the range) is a fatal assertion.
#pragma once

#include "zr_types.h"

// A set is a view of words owned elsewhere, which must outlive it. Copying this base class copies
// the pointer, so both objects then share the same bits; the fixed-size classes below copy the
// words instead.
class ZrUtlSet {
  public:
    // Holds no words until an Init call binds some; Insert, Remove and IsMember assert until then.
    ZrUtlSet() : m_words(nullptr), m_count(0) {}

    void Init(u32* words, u8 count);
    void InitFrom(u32* words, u8 count, const ZrUtlSet& other);
    void InitCopy(u32* words, u8 count, const ZrUtlSet& other) { InitFrom(words, count, other); }
    void InitMask(u32* words, u8 count, u32 mask);

    void Clear();
    void Fill();
    void Insert(u32 i);
    void Remove(u32 i);
    bool IsMember(u32 i) const;
    bool IsNotMember(u32 i) const { return !IsMember(i); }
    bool IsEmpty() const;
    bool IsNotEmpty() const { return !IsEmpty(); }
    bool IsFull() const;
    // The total is a u8, so it is exact for up to 255 members.
    u8 Count() const;
    bool Equals(const ZrUtlSet& other) const;
    bool Contains(const ZrUtlSet& other) const;
    bool Intersects(const ZrUtlSet& other) const;
    bool IsDisjoint(const ZrUtlSet& other) const { return !Intersects(other); }
    void Assign(const ZrUtlSet& other);
    ZrUtlSet& UnionWith(const ZrUtlSet& other);
    void AddAll(const ZrUtlSet& other) { UnionWith(other); }
    void IntersectWith(const ZrUtlSet& other);
    void UnionTo(const ZrUtlSet& other, ZrUtlSet& out) const;
    void IntersectionTo(const ZrUtlSet& other, ZrUtlSet& out) const;
    void XorTo(const ZrUtlSet& other, ZrUtlSet& out) const;
    void ComplementTo(ZrUtlSet& out) const;
    void ShiftLeftTo(ZrUtlSet& out, u32 n) const;
    u32 GetWord(u32 i) const;
    void SetWord(u32 i, u32 value);
    u8 FirstByte() const;
    u32 ByteSize() const { return (u32)m_count * 4; }
    u8 WordCount() const { return m_count; }
    // Points at the live words, so later changes to the set show through it.
    const u32* Words() const { return m_words; }
    // Members in ascending order, separated; always NUL-terminated; stops when the next
    // number does not fit.
    void ToString(char* buffer, u32 size, char separator) const;

  protected:
    u32* m_words;
    u8 m_count;
};

// Carries its own three words for members 0 to 95. Base methods reach them through m_words, so
// each constructor must bind m_own.
class ZrUtlSet96 : public ZrUtlSet {
  public:
    ZrUtlSet96() { Init(m_own, 3); }
    explicit ZrUtlSet96(u32 mask) { InitMask(m_own, 3, mask); }
    // A generated copy would leave m_words pointing into other; this binds the new object's own
    // words.
    ZrUtlSet96(const ZrUtlSet96& other) { InitFrom(m_own, 3, other); }
    // Takes a set of exactly three words; another size asserts.
    explicit ZrUtlSet96(const ZrUtlSet& other) { InitFrom(m_own, 3, other); }
    // Copies the bits and leaves m_words bound to this object's own storage.
    ZrUtlSet96& operator=(const ZrUtlSet96& other) {
        Assign(other);
        return *this;
    }
    ZrUtlSet96 operator~() const;
    ZrUtlSet96 operator^(const ZrUtlSet96& o) const;
    ZrUtlSet96 operator|(const ZrUtlSet96& o) const;
    ZrUtlSet96 operator&(const ZrUtlSet96& o) const;
    ZrUtlSet96 operator<<(u32 n) const;

  private:
    u32 m_own[3];
};

class ZrUtlSet32 : public ZrUtlSet {
  public:
    // The mask gives the members directly: 5 holds 0 and 2.
    explicit ZrUtlSet32(u32 mask = 0) { InitMask(m_own, 1, mask); }
    ZrUtlSet32(const ZrUtlSet32& other) { InitFrom(m_own, 1, other); }
    ZrUtlSet32& operator=(const ZrUtlSet32& other) {
        Assign(other);
        return *this;
    }

  private:
    u32 m_own[1];
};

// Logs every member as "%02d " under the code (no line feed).
void zrutl_log_set(const ZrUtlSet& set, u32 code);

// Iterates over a copy of a set of at most four words.
class ZrUtlSetIter {
  public:
    // Must run before the other methods, since no constructor sets the count or the cursor.
    void Init(const ZrUtlSet& set);
    void First();
    void Next();
    // The end position is the bit count, 96 for three words. The cursor rests there after the last
    // member, and from the start for an empty set.
    bool AtEnd() const { return m_cursor >= (s16)(m_count * 32); }
    s16 Current() const { return m_cursor; }

  private:
    bool Has(s16 i) const { return (m_words[i / 32] >> (i % 32)) & 1; }
    u32 m_words[4];
    u8 m_count;
    s16 m_cursor;
};

// Maps a small key (key base .. key base + range - 1) to one of capacity element slots.
class ZrUtlArray {
  public:
    // The caller supplies the storage, which must outlive the array: capacity * elementSize bytes
    // of elements, keyRange bytes of keyMap and capacity bytes of order.
    void Init(void* elements, u32 elementSize, u32 keyBase, u8* keyMap, u32 keyRange, u8* order,
              u32 capacity);
    void Reset();
    // Returns the present element unchanged, a new zeroed one, or null when no slot is free.
    void* Insert(u32 key);
    void* Find(u32 key) const;
    void Remove(u32 key);

  private:
    friend class ZrUtlArrayIter;
    u8 Offset(u32 key) const;
    u8* m_elements;
    // Key offset to slot number; 0xFF means the key is absent.
    u8* m_keyMap;
    // Entries 0 to m_top are a stack of free slots; the entries above are offsets of present keys.
    u8* m_order;
    u32 m_elementSize;
    u8 m_keyBase;
    u8 m_keyRange;
    u8 m_capacity;
    // Index of the next free slot's entry, or 0xFF when none is left.
    u8 m_top;
};

// Keys, most recently inserted first.
class ZrUtlArrayIter {
  public:
    // Call again after the array changes, as the start position is taken here and not updated.
    void Init(const ZrUtlArray& array);
    bool HasNext() const { return m_pos < m_array->m_capacity; }
    u32 Next();

  private:
    const ZrUtlArray* m_array;
    u8 m_pos;
};

// Arithmetic helpers.
static inline s8 zrutl_min_s8(s8 a, s8 b) {
    return a < b ? a : b;
}
static inline u8 zrutl_min_u8(u8 a, u8 b) {
    return a < b ? a : b;
}
static inline s16 zrutl_min_s16(s16 a, s16 b) {
    return a < b ? a : b;
}
static inline u16 zrutl_min_u16(u16 a, u16 b) {
    return a < b ? a : b;
}
static inline int zrutl_min_int(int a, int b) {
    return a < b ? a : b;
}
static inline long zrutl_min_long(long a, long b) {
    return a < b ? a : b;
}
static inline u32 zrutl_min_u32(u32 a, u32 b) {
    return a < b ? a : b;
}
// A compare with NaN is false and returns b, so the result then depends on argument order.
static inline float zrutl_min_float(float a, float b) {
    return a < b ? a : b;
}
static inline double zrutl_min_double(double a, double b) {
    return a < b ? a : b;
}
static inline s8 zrutl_max_s8(s8 a, s8 b) {
    return a > b ? a : b;
}
static inline u16 zrutl_max_u16(u16 a, u16 b) {
    return a > b ? a : b;
}
static inline int zrutl_max_int(int a, int b) {
    return a > b ? a : b;
}
static inline long zrutl_max_long(long a, long b) {
    return a > b ? a : b;
}
static inline u32 zrutl_max_u32(u32 a, u32 b) {
    return a > b ? a : b;
}
static inline float zrutl_max_float(float a, float b) {
    return a > b ? a : b;
}
static inline double zrutl_max_double(double a, double b) {
    return a > b ? a : b;
}
static inline int zrutl_abs_int(int x) {
    return x < 0 ? -x : x;
}
// Promotion makes -x an int, hence the cast back.
static inline s16 zrutl_abs_s16(s16 x) {
    return (s16)(x < 0 ? -x : x);
}
static inline long zrutl_abs_long(long x) {
    return x < 0 ? -x : x;
}
static inline float zrutl_fabs_float(float x) {
    return x < 0 ? -x : x;
}
static inline double zrutl_fabs_double(double x) {
    return x < 0 ? -x : x;
}
static inline double zrutl_square(double x) {
    return x * x;
}
int zrutl_round(double x);
int zrutl_floor(double x);
int zrutl_ceil(double x);
