// SLOG decoder on arbitrary text: lines are decoded, every completed record is read
// back field by field as the input chooses (reads past the record must be refused), and
// the input itself is encoded and decoded again, which must give the same bytes.
#include <string.h>

#include "zrutl_fuzz_common.h"
#include "zrutl_slog_codec.h"

namespace {
struct Collect : ZrUtlNvSink {
    void WriteNv(u32, const char* text, u32 length) override {
        if (n + length <= sizeof buf) {
            memcpy(buf + n, text, length);
            n += length;
        }
    }
    char buf[4096];
    u32 n = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrFuzzSink sink;
    static ZrUtlLog record(&sink);
    record.SetPriMask(0xFF);
    record.SetFacMask(0xFFFFFFFF);
    zrutl_log = &record;
    static ZrUtlSlogDecoder decoder;
    decoder.Init();
    static char line[512];
    size_t pos = 0;
    u32 number = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && data[end] != '\n') ++end;
        volatile size_t len = end - pos < sizeof line ? end - pos : sizeof line;  // read after longjmp
        memcpy(line, data + pos, len);
        pos = end + 1;
        ZrUtlSlogCodec* r = decoder.DecodeLine(line, (u32)len, ++number);
        if (!r) continue;
        if (r->length > ZRUTL_SLOG_MAX || r->cursor != 1) __builtin_trap();
        if (setjmp(sink.jump) == 0) {
            for (size_t i = 0; i < len && i < 64; ++i) {
                switch (line[i] % 6) {
                    case 0:
                        zrutl_slog_read_u8(r);
                        break;
                    case 1:
                        zrutl_slog_read_u32(r);
                        break;
                    case 2:
                        zrutl_slog_read_f64(r);
                        break;
                    case 3: {
                        u8 b[64];
                        zrutl_slog_read_bytes(r, b, sizeof b);
                        break;
                    }
                    case 4: {
                        ZrUtlSet96 s;
                        zrutl_slog_read_set(r, s);
                        break;
                    }
                    default:
                        zrutl_slog_read_u16(r);
                        break;
                }
                if (r->cursor > r->length) __builtin_trap();
            }
        }
    }
    // Round trip of the raw input as a record body.
    ZrUtlSlogCodec w;
    w.Init(40, size ? data[0] : 0);
    size_t n = size < ZRUTL_SLOG_MAX - 1 ? size : ZRUTL_SLOG_MAX - 1;
    for (size_t i = 1; i < n; ++i) zrutl_slog_write_u8(&w, data[i]);
    static Collect out;
    out.n = 0;
    w.Emit(&out);
    ZrUtlSlogDecoder d2;
    ZrUtlSlogCodec* got = nullptr;
    u32 start = 0;
    for (u32 i = 0; i < out.n; ++i) {
        if (out.buf[i] == '\n') {
            got = d2.DecodeLine(out.buf + start, i - start, 1);
            start = i + 1;
        }
    }
    if (out.n == sizeof out.buf) return 0;  // too long for the collector
    if (!got || got->length != w.length || memcmp(got->data, w.data, w.length) != 0) __builtin_trap();
    zrutl_log = nullptr;
    return 0;
}
