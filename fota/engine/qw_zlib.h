/*
 * The engine's own deflate and inflate (RFC 1951 with the RFC 1950 wrapper).
 *
 * Ground rules
 * - Deflate reproduces a fixed reference compressor bit for bit (its matching, lazy
 *   evaluation, Huffman trees, block choice and bit output), so that rebuilt compressed
 *   image regions come out byte-identical; three bits of the parameter word change it.
 * - Inflate can stop, save and resume inside a stream and take far back-references from an
 *   external byte stream; it computes no check values (the engine signs the rebuilt data).
 * - No heap: deflate takes its state and buffers through the stream's zalloc (one byte count
 *   in), released in reverse order through zfree; inflate uses caller storage for its state
 *   and takes only its window through zalloc, when the caller supplied none.
 * - Everything lives in namespace qwz, so that the program can also link the distribution's
 *   zlib (for its PNG reader) without the two meeting.
 */
#ifndef FOTA_ENGINE_QW_ZLIB_H
#define FOTA_ENGINE_QW_ZLIB_H

#include <stdint.h>

namespace qwz {

enum {
    Z_OK = 0,
    Z_STREAM_END = 1,
    Z_NEED_DICT = 2,
    Z_ERRNO = -1,
    Z_STREAM_ERROR = -2,
    Z_DATA_ERROR = -3,
    Z_MEM_ERROR = -4,
    Z_BUF_ERROR = -5,
    Z_VERSION_ERROR = -6,
};
enum { Z_NO_FLUSH = 0, Z_PARTIAL_FLUSH = 1, Z_SYNC_FLUSH = 2, Z_FULL_FLUSH = 3, Z_FINISH = 4, Z_BLOCK = 5 };
enum { Z_FILTERED = 1, Z_HUFFMAN_ONLY = 2, Z_RLE = 3, Z_FIXED = 4, Z_DEFAULT_STRATEGY = 0 };
enum { Z_BINARY = 0, Z_TEXT = 1, Z_UNKNOWN = 2 };
enum { Z_DEFLATED = 8, Z_DEFAULT_COMPRESSION = -1 };

/* The record size and version text every init call must be given. */
#define QWZ_STREAM_SIZE 604
#define QWZ_VERSION "1.2.3"

typedef void* (*alloc_func)(uint32_t size);
typedef void (*free_func)(void* address);

/* Parameter word bits (bits 8-11 level, bit 12 zlib wrapper). */
#define QWZ_P_NO_NICE_CLAMP 0x2000u
#define QWZ_P_TRUNCATE 0x4000u
#define QWZ_P_DOUBLE_LITBUF 0x8000u

/* Packed to 4 bytes: records come from the engine pool, which aligns to 4. */
#pragma pack(push, 4)
struct z_stream {
    const uint8_t* next_in;
    uint32_t avail_in;
    uint32_t total_in;
    uint8_t* next_out;
    uint32_t avail_out;
    uint32_t total_out;
    const char* msg;
    void* state;
    alloc_func zalloc;
    free_func zfree;
    uint32_t opaque;
    int32_t data_type;
    uint32_t reserved;
    int32_t last_result;
    uint8_t* out_start;
    uint32_t out_size;
    int32_t far_bound;         /* inflate: output position below which a match source is far */
    const uint8_t* far_source; /* inflate: next byte of the external far-byte stream */
    const uint8_t* in_start;
    uint32_t spare;
    uint8_t* far_record;      /* inflate: far match bytes are appended here when set */
    uint16_t hdr_len;         /* inflate: header bytes captured for the current dynamic block */
    uint16_t hdr_saved;       /* inflate: header bytes captured by an earlier call */
    uint8_t hdr_capture[512]; /* inflate: bit count, bit buffer, then the header bytes */
    uint32_t adler;
};
#pragma pack(pop)

/* The parameter word, read by deflateInit2_ and while compressing: one per thread, so that
 * the block packer's threads (qw_stream.h) each configure their own stream. */
extern thread_local uint16_t param_word;

int deflateInit2_(z_stream* strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size);
int deflateInit_(z_stream* strm, int level, const char* version, int stream_size);
int deflateReset(z_stream* strm);
int deflate(z_stream* strm, int flush);
int deflateEnd(z_stream* strm);
uint32_t deflateBound(z_stream* strm, uint32_t sourceLen);

/* Inflate decoding modes; callers keep them in their resume records, so the numbers are fixed. */
enum inflate_mode {
    HEAD = 0,
    FLAGS,
    TIME,
    OS,
    EXLEN,
    EXTRA,
    NAME,
    COMMENT,
    HCRC,
    DICTID,
    DICT,
    TYPE,
    TYPEDO,
    STORED,
    COPY,
    TABLE,
    LENLENS,
    CODELENS,
    LEN,
    LENEXT,
    DIST,
    DISTEXT,
    MATCH,
    LIT,
    CHECK,
    LENGTH,
    DONE,
    BAD,
    MEM,
    SYNC,
};

#pragma pack(push, 4)
struct code {
    uint8_t op; /* 0 literal, 16+extra length/distance, 32 end of block, 64 invalid, else sub-table bits */
    uint8_t bits;
    uint16_t val;
};

/* Inflate state, storage provided by the caller (9528 bytes on the 32-bit target). */
struct inflate_state {
    uint8_t mode;
    int32_t last, wrap, havedict, flags;
    uint32_t check, total;
    uint32_t wbits, wsize, whave, write;
    uint8_t* window;
    uint32_t hold, bits, length, offset, extra;
    const code* lencode;
    const code* distcode;
    uint32_t lenbits, distbits, ncode, nlen, ndist, have;
    code* next;
    uint16_t lens[320];
    uint16_t work[288];
    code codes[2048];
    uint32_t far_mode;   /* 1: far matches come from far_source, no too-far test */
    uint32_t hdr_replay; /* nonzero: empty the bit buffer once a dynamic header is rebuilt */
    uint8_t trailer_copy[4];
    uint32_t spare;
};
#pragma pack(pop)

int inflateInit2_(z_stream* strm, int windowBits, const char* version, int stream_size);
int inflateInit_(z_stream* strm, const char* version, int stream_size);
int inflateReset(z_stream* strm);
int inflate(z_stream* strm, int flush);
int inflateEnd(z_stream* strm);

uint32_t adler32(uint32_t adler, const uint8_t* buf, uint32_t len);
uint32_t crc32(uint32_t crc, const uint8_t* buf, uint32_t len);

}  // namespace qwz

#endif
