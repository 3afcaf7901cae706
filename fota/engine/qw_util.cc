// Byte order, string, memory and CRC-32 helpers of the delta engine. The engine carries its
// own so that its behaviour at the edges (byte order, overlap, the watchdog inside the CRC)
// is fixed by this file and not by a C library.
#include "qw_internal.h"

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

int32_t get_u16_le(const uint8_t* p) { return (int16_t)(uint16_t)(p[0] | (p[1] << 8)); }

uint32_t get_u32_le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint32_t get_u32_be(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

uint32_t get_u32_image(const uint8_t* p) { return tqsG.littleEndian ? get_u32_le(p) : get_u32_be(p); }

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

static uint32_t fold(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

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

void mem_move(void* dst, const void* src, uint32_t count) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    if (d == s || count == 0) return;
    bool words = (((uintptr_t)d | (uintptr_t)s) & 3) == 0;
    uint32_t bulk = words ? (count & ~3u) : 0;
    if (d < s) {
        for (uint32_t i = 0; i < bulk; i += 4) *(u32_alias*)(d + i) = *(const u32_alias*)(s + i);
        for (uint32_t i = bulk; i < count; ++i) d[i] = s[i];
    } else {
        for (uint32_t i = count; i > bulk; --i) d[i - 1] = s[i - 1];
        for (uint32_t i = bulk; i > 0; i -= 4) *(u32_alias*)(d + i - 4) = *(const u32_alias*)(s + i - 4);
    }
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

int32_t mem_cmp(const void* a, const void* b, uint32_t count) {
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (uint32_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return (int32_t)x[i] - (int32_t)y[i];
    return 0;
}

uint32_t udiv(uint32_t a, uint32_t b) { return b ? a / b : 0; }
uint32_t umod(uint32_t a, uint32_t b) { return b ? a % b : a; }

uint32_t sum_of_quotients(uint32_t count, const uint32_t* a, const uint32_t* b) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (a[i] && b[i]) sum += a[i] / b[i];
    return sum;
}

namespace {
struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
constexpr CrcTable kCrc;
}  // namespace

uint32_t crc32_update(const void* data, uint32_t size, uint32_t crc) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t r = ~crc;
    bool dog = (tqsG.flags2 & QW_F2_WATCHDOG1) != 0;
    uint16_t counter = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Long CRC runs would starve the watchdog; its answer does not stop a CRC.
        if (dog && (counter & 0x1FFF) == 0) (void)engine_watchdog_callout();
        ++counter;
        r = (r >> 8) ^ kCrc.t[(r ^ p[i]) & 0xFF];
    }
    return ~r;
}

uint32_t crc32(const void* data, uint32_t size) { return crc32_update(data, size, 0); }
