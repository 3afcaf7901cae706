// Byte order, string, memory and CRC-32 helpers of the delta engine. The engine carries its
// own so that its behaviour at the edges (byte order, overlap, the watchdog inside the CRC)
// is fixed by this file and not by a C library.
#include "qw_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

typedef uint32_t __attribute__((may_alias)) u32_alias;

void put_u16_le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put_u32_le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

int32_t get_u16_le(const uint8_t* p) {
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

uint32_t get_u32_le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint32_t get_u32_be(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

uint32_t get_u32_image(const uint8_t* p) {
    return tqsG.littleEndian ? get_u32_le(p) : get_u32_be(p);
}

int32_t get_u16_image(const uint8_t* p) {
    if (tqsG.littleEndian) return get_u16_le(p);
    return (int16_t)(uint16_t)((p[0] << 8) | p[1]);
}

void put_u32_image(uint8_t* p, uint32_t v) {
    if (tqsG.littleEndian) {
        put_u32_le(p, v);
        return;
    }
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void put_u16_image(uint8_t* p, uint32_t v) {
    if (tqsG.littleEndian) {
        put_u16_le(p, v);
        return;
    }
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

uint32_t str_len(const char* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint32_t wstr_len(const qw_wchar* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

int32_t wstr_cmp(const qw_wchar* a, const qw_wchar* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return (int32_t)*a - (int32_t)*b;
}

static uint32_t fold(uint32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

int32_t wstr_icmp(const qw_wchar* a, const qw_wchar* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t x = fold(a[i]), y = fold(b[i]);
        if (x != y || x == 0) return (int32_t)x - (int32_t)y;
    }
    return 0;
}

int32_t str_icmp(const char* a, const char* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    for (uint32_t i = 0; i < 999999; ++i) {
        uint32_t x = fold((uint8_t)a[i]), y = fold((uint8_t)b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

qw_wchar* wstr_cpy(qw_wchar* dst, const qw_wchar* src) {
    qw_wchar* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

qw_wchar* wstr_cat(qw_wchar* dst, const qw_wchar* src) {
    wstr_cpy(dst + wstr_len(dst), src);
    return dst;
}

qw_wchar* wstr_copy_noterm(qw_wchar* dst, const qw_wchar* src) {
    while (*src) *dst++ = *src++;
    return dst;
}

char* wstr_to_str(char* dst, const qw_wchar* src) {
    char* d = dst;
    for (;; ++src) {
        if (*src > 255) return nullptr;
        *d++ = (char)*src;
        if (*src == 0) return dst;
    }
}

qw_wchar* str_to_wstr(qw_wchar* dst, const char* src) {
    qw_wchar* d = dst;
    while ((*d++ = (uint8_t)*src++) != 0) {
    }
    return dst;
}

const qw_wchar* wstr_str(const qw_wchar* haystack, const qw_wchar* needle) {
    uint32_t hn = wstr_len(haystack), nn = wstr_len(needle);
    if (nn > hn) return nullptr;
    for (uint32_t i = 0; i + nn <= hn; ++i) {
        uint32_t k = 0;
        while (k < nn && haystack[i + k] == needle[k]) ++k;
        if (k == nn) return haystack + i;
    }
    return nullptr;
}

int wstr_is_prefix(const qw_wchar* a, const qw_wchar* b) {
    while (*a && *b && *a == *b) {
        ++a;
        ++b;
    }
    return *a == 0;
}

char* wide_to_ascii_path(char* dst, const qw_wchar* src, uint32_t count) {
    uint32_t i = 0;
    for (; i < 255 && i < count && src[i]; ++i) {
        char c = (char)(uint8_t)src[i];
        dst[i] = c == '\\' ? '/' : c;
    }
    dst[i] = 0;
    return dst;
}

// Moves of whole sectors and pieces are the hot path of an image update; the compiler's move
// has exactly these semantics (any overlap, either direction) and copies far wider words.
void mem_move(void* dst, const void* src, uint32_t count) {
    if (dst == src || count == 0) return;
    __builtin_memmove(dst, src, count);
}

void mem_move_bytes(void* dst, const void* src, uint32_t count) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    if (d < s) {
        for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
    } else if (d > s) {
        for (uint32_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
    }
}

void mem_set(void* buf, uint8_t value, uint32_t count) {
    uint8_t* b = (uint8_t*)buf;
    for (uint32_t i = 0; i < count; ++i) b[i] = value;
}

// Zeroes count bytes, writing only the 4 KiB runs that hold a non-zero byte: work RAM handed
// over zeroed, or left mostly untouched by an earlier run, costs a read of it, and pages the
// system has not mapped yet stay unmapped.
void mem_clear(void* buf, uint32_t count) {
    uint8_t* b = (uint8_t*)buf;
    const uint32_t kRun = 4096;
    while (count) {
        uint32_t n = count < kRun ? count : kRun;
        uint64_t any = 0;
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            __builtin_memcpy(&w, b + i, 8);
            any |= w;
        }
        for (; i < n; ++i) any |= b[i];
        if (any) mem_set(b, 0, n);
        b += n;
        count -= n;
    }
}

int32_t mem_cmp(const void* a, const void* b, uint32_t count) {
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (uint32_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return (int32_t)x[i] - (int32_t)y[i];
    return 0;
}

uint32_t udiv(uint32_t a, uint32_t b) {
    return b ? a / b : 0;
}
uint32_t umod(uint32_t a, uint32_t b) {
    return b ? a % b : a;
}

uint32_t sum_of_quotients(uint32_t count, const uint32_t* a, const uint32_t* b) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (a[i] && b[i]) sum += a[i] / b[i];
    return sum;
}

namespace {

// Slicing-by-8 tables: t[0] is the classic byte table, t[k][n] the CRC of byte n followed by
// k zero bytes, so that eight bytes are folded per step with eight lookups.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};
constexpr CrcTables kCrc;

// r is the running register (already inverted).
uint32_t crc_tables(const uint8_t* p, uint32_t size, uint32_t r) {
    for (; size && ((uintptr_t)p & 7); --size) r = (r >> 8) ^ kCrc.t[0][(r ^ *p++) & 0xFF];
    for (; size >= 8; size -= 8, p += 8) {
        uint32_t lo =
            r ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        uint32_t hi = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
        r = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
            kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
            kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    }
    for (; size; --size) r = (r >> 8) ^ kCrc.t[0][(r ^ *p++) & 0xFF];
    return r;
}

#if defined(__x86_64__)
// One 128-bit fold of acc onto next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i clmul_fold(__m128i acc, __m128i next, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t clmul_finish(__m128i x1, const uint8_t* p, uint32_t* left);

// Carry-less multiplication folding (PCLMULQDQ): four 128-bit lanes folded 64 bytes at a time,
// then folded to one lane and reduced (Barrett) to the 32-bit register. The constants are
// x^k mod P for the bit-reflected polynomial: 512 +- 32 and 128 +- 32 bit folds, the 64-bit
// fold, and the Barrett pair (floor(x^64 / P), P). Needs at least 64 bytes; a multiple of 16
// is consumed and the rest is left to the tables.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc_clmul(const uint8_t* p, uint32_t size, uint32_t r,
                                                            uint32_t* used) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596ll, 0x0154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    uint32_t left = size;
    __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 0x00));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 0x10));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 0x20));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)r));
    p += 64;
    left -= 64;
    while (left >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00), x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00), x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128((const __m128i*)(p + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128((const __m128i*)(p + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128((const __m128i*)(p + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128((const __m128i*)(p + 0x30)));
        p += 64;
        left -= 64;
    }
    x1 = clmul_fold(x1, x2, k3k4);
    x1 = clmul_fold(x1, x3, k3k4);
    x1 = clmul_fold(x1, x4, k3k4);
    uint32_t crc = clmul_finish(x1, p, &left);
    *used = size - left;
    return crc;
}

// Folds the 16-byte blocks that are left onto x1 and reduces it to the 32-bit register; *left
// keeps the bytes below 16 that are left to the tables.
__attribute__((target("pclmul,sse4.1"))) uint32_t clmul_finish(__m128i x1, const uint8_t* p, uint32_t* left) {
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124ll);
    const __m128i poly = _mm_set_epi64x(0x01f7011641ll, 0x01db710641ll);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    for (; *left >= 16; p += 16, *left -= 16) x1 = clmul_fold(x1, _mm_loadu_si128((const __m128i*)p), k3k4);
    // 128 -> 64 bits.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    // 64 -> 32 bits.
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return (uint32_t)_mm_extract_epi32(x, 1);
}

// The same folding eight lanes wide with 256-bit carry-less multiplication (VPCLMULQDQ):
// 128 bytes per step at a fold distance of 1024 bits, then the eight lanes folded in order
// onto one. Needs at least 128 bytes.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t crc_vclmul(const uint8_t* p, uint32_t size,
                                                                             uint32_t r, uint32_t* used) {
    const __m256i k = _mm256_set_epi64x(0x014a7fe880ll, 0x01e88ef372ll, 0x014a7fe880ll, 0x01e88ef372ll);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    uint32_t left = size;
    __m256i y[4];
    for (int j = 0; j < 4; ++j) y[j] = _mm256_loadu_si256((const __m256i*)(p + 32 * j));
    y[0] = _mm256_xor_si256(y[0], _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, (int)r));
    p += 128;
    left -= 128;
    for (; left >= 128; p += 128, left -= 128) {
        for (int j = 0; j < 4; ++j) {
            __m256i lo = _mm256_clmulepi64_epi128(y[j], k, 0x00);
            __m256i hi = _mm256_clmulepi64_epi128(y[j], k, 0x11);
            y[j] =
                _mm256_xor_si256(_mm256_xor_si256(lo, hi), _mm256_loadu_si256((const __m256i*)(p + 32 * j)));
        }
    }
    __m128i x1 = _mm256_castsi256_si128(y[0]);
    x1 = clmul_fold(x1, _mm256_extracti128_si256(y[0], 1), k3k4);
    for (int j = 1; j < 4; ++j) {
        x1 = clmul_fold(x1, _mm256_castsi256_si128(y[j]), k3k4);
        x1 = clmul_fold(x1, _mm256_extracti128_si256(y[j], 1), k3k4);
    }
    uint32_t crc = clmul_finish(x1, p, &left);
    *used = size - left;
    return crc;
}

// One register of four lanes folded by the distance k is for onto the next 64 bytes.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold512(__m512i acc, __m512i next, __m512i k) {
    __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);
}

// The same folding with 512-bit carry-less multiplication (AVX-512): eight registers, 512
// bytes per step at a fold distance of 4096 bits (enough independent multiplies to keep the
// unit busy), folded onto four at 2048 bits; four registers for 256 bytes per step, folded
// onto one at 512 bits; the 64-byte blocks that are left likewise, and its four lanes folded
// in order. Needs at least 256 bytes.
__attribute__((target("avx512f,avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t crc_vclmul512(const uint8_t* p,
                                                                                        uint32_t size,
                                                                                        uint32_t r,
                                                                                        uint32_t* used) {
    const __m512i k2048 = _mm512_set_epi64(0x01322d1430ll, 0x011542778all, 0x01322d1430ll, 0x011542778all,
                                           0x01322d1430ll, 0x011542778all, 0x01322d1430ll, 0x011542778all);
    const __m512i k512 = _mm512_set_epi64(0x01c6e41596ll, 0x0154442bd4ll, 0x01c6e41596ll, 0x0154442bd4ll,
                                          0x01c6e41596ll, 0x0154442bd4ll, 0x01c6e41596ll, 0x0154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009ell, 0x01751997d0ll);
    uint32_t left = size;
    __m512i z[4];
    if (left >= 512) {
        const __m512i k4096 =
            _mm512_set_epi64(0x01d741f35cll, 0x001072db28ll, 0x01d741f35cll, 0x001072db28ll, 0x01d741f35cll,
                             0x001072db28ll, 0x01d741f35cll, 0x001072db28ll);
        __m512i w[8];
        for (int j = 0; j < 8; ++j) w[j] = _mm512_loadu_si512((const void*)(p + 64 * j));
        w[0] = _mm512_xor_si512(w[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)r)));
        p += 512;
        left -= 512;
        for (; left >= 512; p += 512, left -= 512) {
            for (int j = 0; j < 8; ++j)
                w[j] = fold512(w[j], _mm512_loadu_si512((const void*)(p + 64 * j)), k4096);
        }
        for (int j = 0; j < 4; ++j) z[j] = fold512(w[j], w[j + 4], k2048);
    } else {
        for (int j = 0; j < 4; ++j) z[j] = _mm512_loadu_si512((const void*)(p + 64 * j));
        z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)r)));
        p += 256;
        left -= 256;
    }
    for (; left >= 256; p += 256, left -= 256) {
        for (int j = 0; j < 4; ++j)
            z[j] = fold512(z[j], _mm512_loadu_si512((const void*)(p + 64 * j)), k2048);
    }
    __m512i acc = fold512(fold512(fold512(z[0], z[1], k512), z[2], k512), z[3], k512);
    for (; left >= 64; p += 64, left -= 64) acc = fold512(acc, _mm512_loadu_si512((const void*)p), k512);
    __m128i x1 = _mm512_maskz_extracti32x4_epi32(0xF, acc, 0);
    x1 = clmul_fold(x1, _mm512_maskz_extracti32x4_epi32(0xF, acc, 1), k3k4);
    x1 = clmul_fold(x1, _mm512_maskz_extracti32x4_epi32(0xF, acc, 2), k3k4);
    x1 = clmul_fold(x1, _mm512_maskz_extracti32x4_epi32(0xF, acc, 3), k3k4);
    uint32_t crc = clmul_finish(x1, p, &left);
    *used = size - left;
    return crc;
}

// What the CPU offers: 0 tables only, 1 PCLMULQDQ with SSE4.1 (CPUID 1, ECX bits 1 and 19),
// 2 also VPCLMULQDQ with AVX2 (CPUID 7, ECX bit 10, EBX bit 5) and the YMM state enabled by the
// system (OSXSAVE, XCR0 bits 1 and 2), 3 also AVX-512 Foundation (CPUID 7, EBX bit 16) with the
// ZMM state enabled (XCR0 bits 5 to 7). Asked once; the engine is single-threaded.
int clmul_level() {
    static int8_t level = -1;
    if (level < 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        level = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) && (c & (1u << 19))) {
            level = 1;
            bool osxsave = (c & (1u << 27)) != 0;
            if (osxsave && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5)) && (c & (1u << 10))) {
                unsigned lo, hi;
                __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
                if ((lo & 6u) == 6u) level = 2;
                if (level == 2 && (b & (1u << 16)) && (lo & 0xE6u) == 0xE6u) level = 3;
            }
        }
    }
    return level;
}
#endif

// The widest kernel the CPU has, or a narrower one forced by crc32_force_level.
int8_t g_forceLevel = -1;

uint32_t crc_run(const uint8_t* p, uint32_t size, uint32_t r) {
#if defined(__x86_64__)
    int level = clmul_level();
    if (g_forceLevel >= 0 && g_forceLevel < level) level = g_forceLevel;
    uint32_t used = 0;
    if (level >= 3 && size >= 256)
        r = crc_vclmul512(p, size, r, &used);
    else if (level >= 2 && size >= 128)
        r = crc_vclmul(p, size, r, &used);
    else if (level >= 1 && size >= 64)
        r = crc_clmul(p, size, r, &used);
    p += used;
    size -= used;
#endif
    return crc_tables(p, size, r);
}

}  // namespace

int crc32_force_level(int level) {
    g_forceLevel = (int8_t)level;
#if defined(__x86_64__)
    return clmul_level();
#else
    return 0;
#endif
}

uint32_t crc32_update(const void* data, uint32_t size, uint32_t crc) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t r = ~crc;
    if (!(tqsG.flags2 & QW_F2_WATCHDOG1)) return ~crc_run(p, size, r);
    // Long CRC runs would starve the watchdog: it is called before every 0x2000 bytes (its
    // answer does not stop a CRC).
    for (uint32_t at = 0; at < size; at += 0x2000) {
        (void)engine_watchdog_callout();
        uint32_t n = size - at < 0x2000 ? size - at : 0x2000;
        r = crc_run(p + at, n, r);
    }
    return ~r;
}

uint32_t crc32(const void* data, uint32_t size) {
    return crc32_update(data, size, 0);
}

namespace {

// Swap of two elements: bytes, one word or words (qs_mode 0, 1, 2).
inline void qs_swap(uint8_t* a, uint8_t* b, uint32_t size, int mode) {
    if (a == b) return;
    if (mode == 1) {
        u32_alias t = *(u32_alias*)a;
        *(u32_alias*)a = *(u32_alias*)b;
        *(u32_alias*)b = t;
    } else if (mode == 2) {
        u32_alias* x = (u32_alias*)a;
        u32_alias* y = (u32_alias*)b;
        for (uint32_t n = size / 4; n; --n, ++x, ++y) {
            u32_alias t = *x;
            *x = *y;
            *y = t;
        }
    } else {
        for (uint32_t n = size; n; --n, ++a, ++b) {
            uint8_t t = *a;
            *a = *b;
            *b = t;
        }
    }
}

inline void qs_vecswap(uint8_t* a, uint8_t* b, uint32_t bytes, uint32_t size, int mode) {
    for (; bytes >= size && bytes; bytes -= size, a += size, b += size) qs_swap(a, b, size, mode);
}

inline uint8_t* qs_med3(uint8_t* a, uint8_t* b, uint8_t* c, int32_t (*cmp)(const void*, const void*)) {
    return cmp(a, b) < 0 ? (cmp(b, c) < 0 ? b : (cmp(a, c) < 0 ? c : a))
                         : (cmp(b, c) > 0 ? b : (cmp(a, c) < 0 ? a : c));
}

inline void qs_insertion(uint8_t* a, uint32_t count, uint32_t size, int mode,
                         int32_t (*cmp)(const void*, const void*)) {
    for (uint8_t* pm = a + size; pm < a + (uint64_t)count * size; pm += size)
        for (uint8_t* pl = pm; pl > a && cmp(pl - size, pl) > 0; pl -= size)
            qs_swap(pl, pl - size, size, mode);
}

}  // namespace

void quicksort(void* base, uint32_t count, uint32_t size, int32_t (*cmp)(const void*, const void*)) {
    uint8_t* a = (uint8_t*)base;
    if (!a || size == 0) return;
    int mode = ((uintptr_t)a % 4 || size % 4) ? 0 : (size == 4 ? 1 : 2);
    for (;;) {
        if (count < 7) {
            qs_insertion(a, count, size, mode, cmp);
            return;
        }
        uint8_t* pm = a + (uint64_t)(count / 2) * size;
        if (count > 7) {
            uint8_t* pl = a;
            uint8_t* pn = a + (uint64_t)(count - 1) * size;
            if (count > 40) {
                uint64_t d = (uint64_t)(count / 8) * size;
                pl = qs_med3(pl, pl + d, pl + 2 * d, cmp);
                pm = qs_med3(pm - d, pm, pm + d, cmp);
                pn = qs_med3(pn - 2 * d, pn - d, pn, cmp);
            }
            pm = qs_med3(pl, pm, pn, cmp);
        }
        qs_swap(a, pm, size, mode);
        // Elements equal to the pivot (now at a) gather at both ends; only an exchange across
        // the two scans counts as a swap.
        uint8_t* pa = a + size;
        uint8_t* pb = pa;
        uint8_t* pc = a + (uint64_t)(count - 1) * size;
        uint8_t* pd = pc;
        bool swapped = false;
        for (;;) {
            int32_t r;
            while (pb <= pc && (r = cmp(pb, a)) <= 0) {
                if (r == 0) {
                    qs_swap(pa, pb, size, mode);
                    pa += size;
                }
                pb += size;
            }
            while (pb <= pc && (r = cmp(pc, a)) >= 0) {
                if (r == 0) {
                    qs_swap(pc, pd, size, mode);
                    pd -= size;
                }
                pc -= size;
            }
            if (pb > pc) break;
            qs_swap(pb, pc, size, mode);
            swapped = true;
            pb += size;
            pc -= size;
        }
        if (!swapped) {
            qs_insertion(a, count, size, mode, cmp);
            return;
        }
        uint8_t* pn = a + (uint64_t)count * size;
        uint64_t r = (uint64_t)(pa - a) < (uint64_t)(pb - pa) ? (uint64_t)(pa - a) : (uint64_t)(pb - pa);
        qs_vecswap(a, pb - r, (uint32_t)r, size, mode);
        r = (uint64_t)(pd - pc) < (uint64_t)(pn - pd - size) ? (uint64_t)(pd - pc)
                                                             : (uint64_t)(pn - pd - size);
        qs_vecswap(pb, pn - r, (uint32_t)r, size, mode);
        if ((r = (uint64_t)(pb - pa)) > size) quicksort(a, (uint32_t)(r / size), size, cmp);
        if ((r = (uint64_t)(pd - pc)) > size) {
            a = pn - r;
            count = (uint32_t)(r / size);
            continue;
        }
        return;
    }
}
