/*
 * Turns typed records into printable text lines and back. A writer calls Init, appends values in
 * little-endian order and calls Encode, which cuts the bytes into chunks and emits each as base64
 * behind a short header. The decoder takes lines one at a time, collects their chunks in its
 * single record and hands that out when the closing line arrives. Values must be read in the order
 * they were written, because the bytes carry no types. The base64 routines also work alone, and
 * MD5 digests are computed separately.
 */
#include "zrutl_slog_codec.h"

#include <stdarg.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_str_format.h"

namespace {

struct TagEntry {
    u8 type;
    char tag[3];
};

// Searched in this stored order.
const TagEntry kTags[] = {
    {1, "dm"},  {56, "aw"}, {3, "db"},  {2, "cv"},  {4, "iq"},  {5, "rd"},  {6, "td"},  {7, "hb"},
    {8, "si"},  {9, "gp"},  {13, "me"}, {14, "ma"}, {15, "sf"}, {16, "bm"}, {17, "wm"}, {18, "gd"},
    {19, "sa"}, {20, "ra"}, {21, "cp"}, {22, "st"}, {23, "nv"}, {24, "rp"}, {25, "tr"}, {26, "gt"},
    {27, "ef"}, {28, "eb"}, {29, "ge"}, {30, "se"}, {31, "gi"}, {32, "am"}, {33, "io"}, {34, "sm"},
    {35, "ut"}, {36, "lt"}, {37, "ps"}, {38, "rb"}, {39, "es"}, {40, "ms"}, {41, "md"}, {54, "cm"},
    {10, "ds"}, {11, "df"}, {12, "dw"}, {53, "rs"}, {57, "ac"}, {58, "ha"}, {59, "ah"}, {60, "hs"},
    {61, "sh"}, {64, "as"}, {55, "oo"}, {42, "ee"}, {43, "ei"}, {44, "do"}, {45, "ff"}, {46, "mc"},
    {47, "rh"}, {48, "sp"}, {62, "sr"}, {63, "ep"}, {49, "cc"}, {50, "ik"}, {51, "rt"}, {52, "su"},
    {66, "pa"},
};

// The index is the 6-bit value. zrutl_base64_digit_value spells out the same order in ranges, so
// the two must agree.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put(ZrUtlSlogCodec* r, const u8* b, u32 n) {
    ZR_ASSERT((u32)r->length + n <= ZRUTL_SLOG_MAX);
    memcpy(r->data + r->length, b, n);
    r->length = (u16)(r->length + n);
}

// Reads at cursor, which can't pass length: asking for more than the record holds asserts.
void take(ZrUtlSlogCodec* r, u8* b, u32 n) {
    ZR_ASSERT((u32)r->cursor + n <= r->length);
    memcpy(b, r->data + r->cursor, n);
    r->cursor = (u16)(r->cursor + n);
}

// Shifting fixes the byte order whatever the host uses: 0x1234 in two bytes is stored as 34 12. n
// is at most 8.
void put_le(ZrUtlSlogCodec* r, u64 v, u32 n) {
    u8 b[8];
    for (u32 i = 0; i < n; ++i) b[i] = (u8)(v >> (8 * i));
    put(r, b, n);
}

u64 take_le(ZrUtlSlogCodec* r, u32 n) {
    u8 b[8];
    take(r, b, n);
    u64 v = 0;
    for (u32 i = 0; i < n; ++i) v |= (u64)b[i] << (8 * i);
    return v;
}

}  // namespace

const char* zrutl_slog_tag(u32 type) {
    for (const TagEntry& e : kTags)
        if (e.type == type) return e.tag;
    return "??";
}

// 0 means unknown; no table entry uses that type.
u32 zrutl_slog_type(char a, char b) {
    for (const TagEntry& e : kTags)
        if (e.tag[0] == a && e.tag[1] == b) return e.type;
    return 0;
}

// Old bytes stay in data, but with length 0 the read functions can't reach them.
void ZrUtlSlogCodec::Clear() {
    type = 0;
    version = 0;
    lineNumber = 0;
    cursor = 0;
    length = 0;
}

// The version is the first payload byte, so it travels inside the encoded text and DecodeLine can
// recover it from data[0].
void ZrUtlSlogCodec::Init(u32 t, u8 v) {
    type = t;
    version = v;
    data[0] = v;
    length = 1;
    cursor = 0;
}

void zrutl_slog_write_u8(ZrUtlSlogCodec* r, u8 v) {
    put_le(r, v, 1);
}
void zrutl_slog_write_s8(ZrUtlSlogCodec* r, s8 v) {
    put_le(r, (u8)v, 1);
}
void zrutl_slog_write_u16(ZrUtlSlogCodec* r, u16 v) {
    put_le(r, v, 2);
}
void zrutl_slog_write_s16(ZrUtlSlogCodec* r, s16 v) {
    put_le(r, (u16)v, 2);
}
void zrutl_slog_write_u32(ZrUtlSlogCodec* r, u32 v) {
    put_le(r, v, 4);
}
void zrutl_slog_write_s32(ZrUtlSlogCodec* r, s32 v) {
    put_le(r, (u32)v, 4);
}
void zrutl_slog_write_f32(ZrUtlSlogCodec* r, f32 v) {
    u32 bits;
    // Copies the bit pattern instead of converting the value: 1.0 is stored as 00 00 80 3F.
    memcpy(&bits, &v, 4);
    put_le(r, bits, 4);
}
void zrutl_slog_write_f64(ZrUtlSlogCodec* r, f64 v) {
    u64 bits;
    memcpy(&bits, &v, 8);
    put_le(r, bits, 8);
}

void zrutl_slog_write_bytes(ZrUtlSlogCodec* r, const u8* bytes, u32 n) {
    // Checks prefix and bytes together, so a write that doesn't fit leaves no lone prefix behind.
    ZR_ASSERT(n + r->length + 2 <= ZRUTL_SLOG_MAX);
    put_le(r, n, 2);
    put(r, bytes, n);
}

// A one-byte size in bytes comes first, then the words: a three-word set gives 0C and 12 more
// bytes.
void zrutl_slog_write_set(ZrUtlSlogCodec* r, const ZrUtlSet& set) {
    u32 c = set.ByteSize();
    ZR_ASSERT(c <= 0xFF && r->length + c + 1 <= ZRUTL_SLOG_MAX);
    put_le(r, c, 1);
    for (u32 i = 0; i < set.WordCount(); ++i) put_le(r, set.GetWord(i), 4);
}

u8 zrutl_slog_read_u8(ZrUtlSlogCodec* r) {
    return (u8)take_le(r, 1);
}
s8 zrutl_slog_read_s8(ZrUtlSlogCodec* r) {
    return (s8)take_le(r, 1);
}
u16 zrutl_slog_read_u16(ZrUtlSlogCodec* r) {
    return (u16)take_le(r, 2);
}
s16 zrutl_slog_read_s16(ZrUtlSlogCodec* r) {
    return (s16)take_le(r, 2);
}
u32 zrutl_slog_read_u32(ZrUtlSlogCodec* r) {
    return (u32)take_le(r, 4);
}
s32 zrutl_slog_read_s32(ZrUtlSlogCodec* r) {
    return (s32)take_le(r, 4);
}
f32 zrutl_slog_read_f32(ZrUtlSlogCodec* r) {
    u32 bits = (u32)take_le(r, 4);
    f32 v;
    memcpy(&v, &bits, 4);
    return v;
}
f64 zrutl_slog_read_f64(ZrUtlSlogCodec* r) {
    u64 bits = take_le(r, 8);
    f64 v;
    memcpy(&v, &bits, 8);
    return v;
}

u32 zrutl_slog_read_bytes(ZrUtlSlogCodec* r, u8* destination, u32 capacity) {
    u32 n = zrutl_slog_read_u16(r);
    ZR_ASSERT(n <= capacity && (u32)r->cursor + n <= r->length);
    take(r, destination, n);
    return n;
}

// The stored set may be narrower or wider than set. Missing upper words stay zero from Clear;
// surplus words must be zero, since a member there would be lost.
void zrutl_slog_read_set(ZrUtlSlogCodec* r, ZrUtlSet& set) {
    u32 c = zrutl_slog_read_u8(r);
    ZR_ASSERT(c != 0 && c % 4 == 0 && (u32)r->cursor + c <= r->length);
    set.Clear();
    for (u32 i = 0; i < c / 4; ++i) {
        u32 w = zrutl_slog_read_u32(r);
        if (i < set.WordCount())
            set.SetWord(i, w);
        else
            ZR_ASSERT(w == 0);
    }
}

// Reads eight bare bytes with no size prefix, so it doesn't match the layout of
// zrutl_slog_write_set. Members 64 to 95 end up absent.
void zrutl_slog_read_set64(ZrUtlSlogCodec* r, ZrUtlSet96& set) {
    set.Clear();
    set.SetWord(0, zrutl_slog_read_u32(r));
    set.SetWord(1, zrutl_slog_read_u32(r));
}

void zrutl_slog_read_set96(ZrUtlSlogCodec* r, ZrUtlSet96& set) {
    for (u32 i = 0; i < 3; ++i) set.SetWord(i, zrutl_slog_read_u32(r));
}

bool zrutl_slog_is_enabled(ZrUtlNvSink* sink) {
    return sink || zrutl_log_enabled(23) || zrutl_log_enabled(22) || zrutl_log_enabled(21);
}

void ZrUtlSlogCodec::Encode(ZrUtlNvSink* sink) {
    const char* tag = zrutl_slog_tag(type);
    u32 lines = (length + ZRUTL_SLOG_LINE_BYTES - 1) / ZRUTL_SLOG_LINE_BYTES;
    // An empty record still gets one line, with size 00.
    if (lines == 0) lines = 1;
    u32 offset = 0;
    for (u32 k = 1; k <= lines; ++k) {
        u32 n = length - offset;
        if (n > ZRUTL_SLOG_LINE_BYTES) n = ZRUTL_SLOG_LINE_BYTES;
        char b64[80];
        // Each chunk is encoded by itself with its own padding, so a line can be decoded without
        // its neighbours.
        u32 nc = zrutl_base64_encode_simple(data + offset, n, b64, sizeof b64);
        b64[nc] = '\0';
        offset += n;
        char line[100];
        // The header is nine chars: marker, tag, two hex digits for the base64 length, then one
        // base64 digit each for line total and line number. A 4-byte record of type 1 on one line
        // has 8 base64 chars and starts with @^@dm08BB. One digit expresses at most 63 lines.
        int len = zrutl_snprintf(line, sizeof line, "%s%s%02X%c%c", "@^@", tag, (unsigned)nc,
                                 zrutl_base64_digit(lines), zrutl_base64_digit(k));
        len += zrutl_snprintf(line + len, (u32)(sizeof line - len), "%s", b64);
        if (sink) {
            line[len++] = '\n';
            line[len] = '\0';
            sink->WriteNv(1, line, (u32)len);
        } else if (zrutl_log_enabled(22)) {
            zrutl_log->Printf(22, "%s\n", line);
        }
    }
}

void ZrUtlSlogDecoder::Init() {
    m_expectedTotal = 0;
    m_nextExpected = 0;
    m_bad = 0;
    m_error = 0;
    m_errorText[0] = '\0';
    m_record.Clear();
    m_inProgress = false;
}

// Keeps the latest error only, as m_errorText is rewritten each time. It just reports: the caller
// must still mark the record bad or give up the line.
void ZrUtlSlogDecoder::Error(u32 number, const char* format, ...) {
    char message[200];
    va_list ap;
    va_start(ap, format);
    zrutl_vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    message[sizeof message - 1] = '\0';
    m_error = 1;
    int n =
        zrutl_snprintf(m_errorText, sizeof m_errorText, "SLOG entry corrupt on Line Number:%d", (int)number);
    // Appends only if the head fitted; otherwise n can't serve as an offset into the buffer.
    if (n >= 0 && n < (int)sizeof m_errorText)
        zrutl_snprintf(m_errorText + n, (u32)(sizeof m_errorText - n), "  Error:%s", message);
    m_errorText[sizeof m_errorText - 1] = '\0';
    if (zrutl_log_enabled(3)) {
        char head[64];
        zrutl_snprintf(head, sizeof head, "SLOG entry corrupt on Line Number:%d", (int)number);
        zrutl_log->Printf(3, "%s\n", head);
        zrutl_log->Printf(3, "%s\n", message);
    }
}

ZrUtlSlogCodec* ZrUtlSlogDecoder::DecodeLine(const char* line, u32 number) {
    return DecodeLine(line, line ? (u32)strlen(line) : 0, number);
}

// Null can mean no marker, a record not yet complete, or an error. The returned record is the
// decoder's own and later lines overwrite it, so read it before the next call.
ZrUtlSlogCodec* ZrUtlSlogDecoder::DecodeLine(const char* line, u32 length, u32 number) {
    if (!line) return nullptr;
    while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    // length serves as the not-found value, since a marker starts at length - 3 at the latest.
    // Text before the marker is skipped.
    u32 at = length;
    for (u32 i = 0; i + 3 <= length; ++i) {
        if (line[i] == '@' && line[i + 1] == '^' && line[i + 2] == '@') {
            at = i;
            break;
        }
    }
    if (at == length) return nullptr;
    const char* rest = line + at + 3;
    u32 restLen = length - at - 3;
    if (restLen < 2) {
        Error(number, "Error decoding SLOG entry. Line missing entry tag and body.");
        return nullptr;
    }
    u32 type = zrutl_slog_type(rest[0], rest[1]);
    if (type == 0) {
        // The tag al has no table entry but is passed over without an error.
        if (rest[0] == 'a' && rest[1] == 'l') return nullptr;
        Error(number, "Error decoding SLOG entry. Unrecognized tag \"%c%c\".", rest[0], rest[1]);
        return nullptr;
    }
    if (!Assemble(rest + 2, restLen - 2, number)) return nullptr;
    m_record.type = type;
    // Assemble returns true only after decoding at least one byte, so data[0] is set. The cursor
    // starts behind it, at the first written value.
    m_record.version = m_record.data[0];
    m_record.cursor = 1;
    m_record.lineNumber = number;
    return &m_record;
}

// Handles one line from its size digits on, and returns true only when that line closes an intact
// record. Progress between lines is kept in m_inProgress, m_bad, m_nextExpected and the bytes
// collected so far.
bool ZrUtlSlogDecoder::Assemble(const char* text, u32 length, u32 number) {
    if (length < 4) {
        m_inProgress = false;
        m_record.length = 0;
        Error(number, "Error decoding SLOG entry. Line missing header.");
        return false;
    }
    int h1 = zrutl_hex_digit_value(text[0]), h2 = zrutl_hex_digit_value(text[1]);
    int total = zrutl_base64_digit_value(text[2]), lineNo = zrutl_base64_digit_value(text[3]);
    if (h1 < 0 || h2 < 0 || total < 0 || lineNo < 0) {
        // Without a usable line number the place in the record is unknown, so the collected bytes
        // are dropped.
        m_inProgress = false;
        m_record.length = 0;
        Error(number, "Error decoding SLOG entry. Line missing header.");
        return false;
    }
    u32 size = (u32)(h1 * 16 + h2);
    u32 avail = length - 4;
    bool lineBad = false;
    // Only a shortage is an error; text beyond size is ignored.
    if (avail < size) {
        lineBad = true;
        Error(number, "Line missing bytes. Expected %d bytes but only %d were found.", (int)size, (int)avail);
    }
    if (lineNo == 1) {
        if (m_inProgress)
            Error(number, "Error decoding SLOG entry. Missing line %d of %d lines", m_expectedTotal - 1,
                  m_expectedTotal);
        m_record.length = 0;
        m_bad = lineBad;
        m_expectedTotal = (u8)total;
        m_inProgress = true;
    } else if (!m_inProgress) {
        Error(number, "Error decoding SLOG entry. Missing line 1 of %d lines.", total);
        m_record.length = 0;
        // Opening a record already marked bad lets its remaining lines pass without repeating this
        // error.
        m_bad = 1;
        m_expectedTotal = (u8)total;
        m_inProgress = true;
    } else if (lineNo != m_nextExpected) {
        Error(number, "Error decoding SLOG entry. Expected line %d but found line %d of %d lines.",
              m_nextExpected, lineNo, total);
        m_bad = 1;
    } else if (lineBad) {
        m_bad = 1;
    }
    m_nextExpected = (u8)(lineNo + 1);
    // An upper bound, since padding is counted as data: size 8 gives 6 even if only 4 bytes come
    // out.
    if ((u32)m_record.length + size * 3 / 4 > ZRUTL_SLOG_MAX) {
        Error(number, "Error decoding SLOG entry. Entry size is %d.  Max supported size is %lu.",
              (int)(m_record.length + size * 3 / 4), (unsigned long)ZRUTL_SLOG_MAX);
        m_bad = 1;
    } else if (!m_bad) {
        u32 n = zrutl_base64_decode_simple(text + 4, size, m_record.data + m_record.length,
                                           (u32)(ZRUTL_SLOG_MAX - m_record.length), 0);
        // The decoder returns 0 for bad and for empty input; both spoil the record.
        if (n == 0) {
            Error(number, "Error decoding SLOG entry. Error in b64 decode.");
            m_bad = 1;
        } else {
            m_record.length = (u16)(m_record.length + n);
        }
    }
    // Closing resets the progress state but keeps data and length for DecodeLine to hand out.
    if (lineNo == total) {
        bool good = !m_bad;
        m_inProgress = false;
        m_bad = 0;
        return good;
    }
    return false;
}

char zrutl_base64_digit(u32 value) {
    return kAlphabet[value & 63];
}

int zrutl_base64_digit_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Accepts upper case only, which matches the %02X in Encode.
int zrutl_hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A null output returns just the needed size. The text gets no NUL, so Encode adds its own.
u32 zrutl_base64_encode(const u8* bytes, u32 n, char* output, u32 outputSize, u32 perLine, u8* error) {
    if (error) *error = 0;
    u32 chars = (n + 2) / 3 * 4;
    // Breaks go between lines, none after the last: 100 bytes give 136 chars, which at 76 per line
    // need one CR LF, so 138. Testing chars keeps 0 - 1 from wrapping.
    u32 needed = chars + (perLine ? (chars ? (chars - 1) / perLine * 2 : 0) : 0);
    if (!output) return needed;
    if (outputSize < needed) {
        if (error) *error = 1;
        return 0;
    }
    u32 w = 0, col = 0;
    auto emit = [&](char c) {
        // Writing the break just before the char that needs it leaves none after a full last line,
        // in step with needed.
        if (perLine && col == perLine) {
            output[w++] = '\r';
            output[w++] = '\n';
            col = 0;
        }
        output[w++] = c;
        ++col;
    };
    for (u32 i = 0; i < n; i += 3) {
        // Missing bytes count as zero and their places in the text become =. The single byte 4D
        // gives 0x4D0000, digits 19 and 16, hence TQ==.
        u32 v = (u32)bytes[i] << 16;
        if (i + 1 < n) v |= (u32)bytes[i + 1] << 8;
        if (i + 2 < n) v |= bytes[i + 2];
        emit(kAlphabet[(v >> 18) & 63]);
        emit(kAlphabet[(v >> 12) & 63]);
        emit(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
        emit(i + 2 < n ? kAlphabet[v & 63] : '=');
    }
    return w;
}

// Returns 0 on failure but also for empty input; error tells them apart, with 1 for a bad char at
// badPosition and 2 for too little room. After a failure, output may already hold bytes of earlier
// groups.
u32 zrutl_base64_decode(const char* text, u32 n, u8* output, u32 outputSize, u32 flags, u32* badPosition,
                        u32* error) {
    (void)flags;
    if (badPosition) *badPosition = 0;
    if (error) *error = 0;
    u32 out = 0;
    u32 group = 0;
    int have = 0, pads = 0;
    auto flush = [&](int chars) -> bool {
        // chars alphabet characters carry chars * 6 bits: 2 -> 1 byte, 3 -> 2, 4 -> 3.
        int bytes = chars - 1;
        if (bytes <= 0) return true;
        if (out + (u32)bytes > outputSize) return false;
        // Moves a short group up to its place in 24 bits: TQ leaves 0x4D0, which shifted by 12 is
        // 0x4D0000 with top byte 4D.
        u32 v = group << (6 * (4 - chars));
        for (int b = 0; b < bytes; ++b) output[out++] = (u8)(v >> (16 - 8 * b));
        return true;
    };
    for (u32 i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++pads;
            // Padding that completes the group ends the decode; what follows isn't looked at.
            if (have + pads == 4) {
                if (!flush(have)) {
                    if (error) *error = 2;
                    return 0;
                }
                return out;
            }
            continue;
        }
        int d = zrutl_base64_digit_value(c);
        if (d < 0 || pads) {
            if (badPosition) *badPosition = i;
            if (error) *error = 1;
            return 0;
        }
        group = (group << 6) | (u32)d;
        if (++have == 4) {
            if (!flush(4)) {
                if (error) *error = 2;
                return 0;
            }
            have = 0;
            group = 0;
        }
    }
    // Text may end without padding: two or three leftover chars still give one or two bytes.
    if (have && !flush(have)) {
        if (error) *error = 2;
        return 0;
    }
    return out;
}

u32 zrutl_base64_encode_simple(const u8* bytes, u32 n, char* output, u32 outputSize) {
    return zrutl_base64_encode(bytes, n, output, outputSize, 0, nullptr);
}

u32 zrutl_base64_decode_simple(const char* text, u32 n, u8* output, u32 outputSize, u32 flags) {
    return zrutl_base64_decode(text, n, output, outputSize, flags, nullptr, nullptr);
}

// ---- MD5 ----------------------------------------------------------------------------------------

namespace {
const u32 kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Left rotation per step. The values lie between 4 and 23, so neither shift in the rotation
// reaches 32.
const u8 kMd5R[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                      14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                      4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

void md5_block(u32* s, const u8* p) {
    u32 m[16];
    for (int i = 0; i < 16; ++i) m[i] = zr_get_le32(p + 4 * i);
    u32 a = s[0], b = s[1], c = s[2], d = s[3];
    // Four rounds of 16 steps, each with its own function and word order: the index starts at 0,
    // 1, 5 and 0 and advances by 1, 5, 3 and 7 modulo 16.
    for (int i = 0; i < 64; ++i) {
        u32 f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d is saved for a, and x must read a before that replaces it.
        u32 t = d;
        d = c;
        c = b;
        u32 x = a + f + kMd5K[i] + m[g];
        b = b + ((x << kMd5R[i]) | (x >> (32 - kMd5R[i])));
        a = t;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
}
}  // namespace

void zrutl_md5_init(ZrUtlMd5* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bits = 0;
    ctx->fill = 0;
    memset(ctx->digest, 0, sizeof ctx->digest);
}

// fill lies between 0 and 63 between calls, so a message can arrive in pieces of any size.
void zrutl_md5_update(ZrUtlMd5* ctx, const u8* bytes, u32 n) {
    ctx->bits += (u64)n * 8;
    for (u32 i = 0; i < n; ++i) {
        ctx->block[ctx->fill++] = bytes[i];
        if (ctx->fill == 64) {
            md5_block(ctx->state, ctx->block);
            ctx->fill = 0;
        }
    }
}

void zrutl_md5_finish(ZrUtlMd5* ctx, const u8* last, u32 n) {
    if (n) zrutl_md5_update(ctx, last, n);
    // Saved first, because the padding also goes through zrutl_md5_update and adds to ctx->bits.
    u64 bits = ctx->bits;
    u8 pad = 0x80;
    zrutl_md5_update(ctx, &pad, 1);
    // Zeros up to 56 leave eight bytes for the length. A 60-byte message has fill 61 after the
    // 0x80, so it runs to 64, completes that block and goes on to 56 in another.
    u8 zero = 0;
    while (ctx->fill != 56) zrutl_md5_update(ctx, &zero, 1);
    u8 len[8];
    for (int i = 0; i < 8; ++i) len[i] = (u8)(bits >> (8 * i));
    zrutl_md5_update(ctx, len, 8);
    // The state now includes the padding, so another message needs zrutl_md5_init first.
    for (int i = 0; i < 4; ++i) zr_put_le32(ctx->digest + 4 * i, ctx->state[i]);
}
