// SLOG records: typed binary records of at most 2048 bytes, written as Base64 text lines
//   "@^@" tag(2) count(2 hex) total-lines(b64 digit) line-number(b64 digit) base64...
// one line per 54 data bytes. Writers append fields in their own order and readers read
// them back in the same order; going past a record's bounds is a fatal assertion. The
// decoder refuses malformed lines with a message and never stops the engine.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

enum { ZRUTL_SLOG_MAX = 2048, ZRUTL_SLOG_LINE_BYTES = 54 };

// Where encoded lines go when a writer names a sink (the engine's NVRAM store).
class ZrUtlNvSink : public ZrUtlPatchBase {
  public:
    // kind 1: one record line, line feed included.
    virtual void WriteNv(u32 kind, const char* text, u32 length) = 0;
};

class ZrUtlSlogCodec {
  public:
    ZrUtlSlogCodec() { Clear(); }
    void Clear();
    void Init(u32 type, u8 version);
    void Emit(ZrUtlNvSink* sink) { Encode(sink); }
    void Encode(ZrUtlNvSink* sink);

    u32 type;
    u8 version;
    u32 lineNumber;
    u16 cursor;
    u16 length;
    u8 data[ZRUTL_SLOG_MAX];
};

void zrutl_slog_write_u8(ZrUtlSlogCodec* r, u8 v);
void zrutl_slog_write_s8(ZrUtlSlogCodec* r, s8 v);
void zrutl_slog_write_u16(ZrUtlSlogCodec* r, u16 v);
void zrutl_slog_write_s16(ZrUtlSlogCodec* r, s16 v);
void zrutl_slog_write_u32(ZrUtlSlogCodec* r, u32 v);
void zrutl_slog_write_s32(ZrUtlSlogCodec* r, s32 v);
void zrutl_slog_write_f32(ZrUtlSlogCodec* r, f32 v);
void zrutl_slog_write_f64(ZrUtlSlogCodec* r, f64 v);
void zrutl_slog_write_bytes(ZrUtlSlogCodec* r, const u8* bytes, u32 n);
void zrutl_slog_write_set(ZrUtlSlogCodec* r, const ZrUtlSet& set);

u8 zrutl_slog_read_u8(ZrUtlSlogCodec* r);
s8 zrutl_slog_read_s8(ZrUtlSlogCodec* r);
u16 zrutl_slog_read_u16(ZrUtlSlogCodec* r);
s16 zrutl_slog_read_s16(ZrUtlSlogCodec* r);
u32 zrutl_slog_read_u32(ZrUtlSlogCodec* r);
s32 zrutl_slog_read_s32(ZrUtlSlogCodec* r);
f32 zrutl_slog_read_f32(ZrUtlSlogCodec* r);
f64 zrutl_slog_read_f64(ZrUtlSlogCodec* r);
u32 zrutl_slog_read_bytes(ZrUtlSlogCodec* r, u8* destination, u32 capacity);
void zrutl_slog_read_set(ZrUtlSlogCodec* r, ZrUtlSet& set);
void zrutl_slog_read_set64(ZrUtlSlogCodec* r, ZrUtlSet96& set);
void zrutl_slog_read_set96(ZrUtlSlogCodec* r, ZrUtlSet96& set);

bool zrutl_slog_is_enabled(ZrUtlNvSink* sink);
// The two-letter tag of a type ("??" when unknown); type 0 when the tag is unknown.
const char* zrutl_slog_tag(u32 type);
u32 zrutl_slog_type(char a, char b);

class ZrUtlSlogDecoder {
  public:
    ZrUtlSlogDecoder() { Init(); }
    void Init();
    // A completed good record, or null (not a SLOG line, an entry still in progress, or
    // an error: then ErrorFlag() is set and ErrorText() says why).
    ZrUtlSlogCodec* DecodeLine(const char* line, u32 number);
    ZrUtlSlogCodec* DecodeLine(const char* line, u32 length, u32 number);
    bool ErrorFlag() const { return m_error; }
    const char* ErrorText() const { return m_errorText; }

  private:
    bool Assemble(const char* text, u32 length, u32 number);
    void Error(u32 number, const char* format, ...) __attribute__((format(printf, 3, 4)));
    u8 m_expectedTotal;
    u8 m_nextExpected;
    u8 m_bad;
    u8 m_error;
    char m_errorText[260];
    ZrUtlSlogCodec m_record;
    bool m_inProgress;
};

// Base64 (RFC 4648). The encoder returns the characters needed (output null) or written,
// 0 with the error flag when the output is too small; perLine > 0 inserts CR LF after
// every perLine characters. The decoder stops after the first group with '=' padding,
// skips CR and LF and fails on any other character outside the alphabet.
u32 zrutl_base64_encode(const u8* bytes, u32 n, char* output, u32 outputSize, u32 perLine, u8* error);
u32 zrutl_base64_decode(const char* text, u32 n, u8* output, u32 outputSize, u32 flags, u32* badPosition,
                        u32* error);
u32 zrutl_base64_encode_simple(const u8* bytes, u32 n, char* output, u32 outputSize);
u32 zrutl_base64_decode_simple(const char* text, u32 n, u8* output, u32 outputSize, u32 flags);
char zrutl_base64_digit(u32 value);
// The alphabet index, or -1 for a character outside it.
int zrutl_base64_digit_value(char c);
// 0 to 15 for '0'-'9' and 'A'-'F', -1 otherwise.
int zrutl_hex_digit_value(char c);

// MD5 (RFC 1321) of a stored record stream.
struct ZrUtlMd5 {
    u32 state[4];
    u64 bits;
    u8 block[64];
    u32 fill;
    u8 digest[16];
};
void zrutl_md5_init(ZrUtlMd5* ctx);
void zrutl_md5_update(ZrUtlMd5* ctx, const u8* bytes, u32 n);
void zrutl_md5_finish(ZrUtlMd5* ctx, const u8* last, u32 n);
