/*
 * Delta stream layer: sequential readers over the six or seven streams of a section, plain
 * (8 KiB windows read from the delta), LZMA-alone (decoded window by window, or whole into
 * RAM) or block-compressed (4 KiB raw-deflate blocks with random access). All memory comes
 * from the engine pool; every delta read goes through the installed delta reader.
 */
#ifndef FOTA_ENGINE_QW_STREAM_H
#define FOTA_ENGINE_QW_STREAM_H

#include <stdint.h>

#include "qw_internal.h"

/* Records live in the engine pool, which aligns to 4 bytes (the target is 32-bit). */
#pragma pack(push, 4)
/* A whole stream held in RAM. */
struct ByteBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t position;
};

enum { QW_STREAM_PLAIN = 0, QW_STREAM_BLOCK = 1, QW_STREAM_LZMA = 2 };

struct DeltaStream {
    uint8_t kind;      /* QW_STREAM_* */
    uint8_t wholeLzma; /* decoded whole into a ByteBuffer when opened */
    uint8_t opened;
    uint32_t start;        /* offset of the stream's first byte in the delta */
    uint32_t storedLength; /* bytes the stream takes in the delta */
    uint32_t length;       /* decompressed length */
    uint32_t compressedLeft, initialLeft, readPos;
    uint32_t windowSize;
    uint32_t windowPos; /* stream position of the window's first byte */
    uint32_t fill;      /* valid bytes in the window */
    uint32_t cursor;    /* next byte, as an index into the window */
    uint8_t* window;
    uint8_t* inputBuf; /* LZMA input, or the compressed block in block mode */
    uint32_t inputLen;
    void* decoder;          /* LZMA decoder */
    uint32_t* blockOffsets; /* block mode: delta offsets of every block plus the end */
    uint32_t numBlocks;
    uint32_t dictSize;
    uint8_t props;
    ByteBuffer* whole;
};
#pragma pack(pop)

/* Stream i of a section whose table's mode byte is mode. */
void stream_init(DeltaStream* s, uint32_t index, uint8_t mode, uint32_t start, uint32_t storedLength);
/* 0, 1 for an empty LZMA stream, or a result code. */
uint32_t stream_open(DeltaStream* s);
/* The stream as one buffer in RAM (decoded on first use). Null with lastError set on failure. */
ByteBuffer* stream_whole(DeltaStream* s);
uint32_t stream_tell(const DeltaStream* s);
uint32_t stream_seek(DeltaStream* s, uint32_t position);

uint32_t read_u8(DeltaStream* s);
uint32_t read_u16(DeltaStream* s);
uint32_t read_u32(DeltaStream* s);
uint32_t read_compact(DeltaStream* s);
int32_t read_compact_signed(DeltaStream* s);
uint32_t read_bytes(DeltaStream* s, uint8_t* dst, uint32_t count);
uint32_t add_bytes(DeltaStream* s, uint8_t* dst, uint32_t count);
uint32_t subtract_bytes(DeltaStream* s, uint8_t* dst, uint32_t count);

/* The same readers over a buffer; reading past its end gives 0 and sets lastError. */
uint32_t buf_read_u8(ByteBuffer* b);
uint32_t buf_read_u16(ByteBuffer* b);
uint32_t buf_read_u32(ByteBuffer* b);
uint32_t buf_read_compact(ByteBuffer* b);
int32_t buf_read_compact_signed(ByteBuffer* b);

/* A literal stream decoded ahead: the whole LZMA stream decoded into the pool on a thread of
 * its own while the caller goes on with other work, and taken front to back. The thread
 * touches nothing but its own buffers (its input is read through the delta reader before it
 * starts, its decoder's memory is an area of its own), and it publishes its bytes in the
 * windows the plain reader would decode, so a stream that fails, fails at the same byte. */
struct LzmaAhead;
/* Starts it for a stream that stream_init set up and nothing opened yet, when more than one
 * processor is online and it takes at most room bytes of the pool. Null otherwise, with the
 * pool and lastError as they were: the stream is then opened and read as usual. */
LzmaAhead* stream_ahead_start(DeltaStream* s, uint32_t room);
/* What stream_open gives: waits for the first window; 0, or the plain reader's result code. */
uint32_t stream_ahead_opened(LzmaAhead* a);
/* The next n bytes, in place in the decoded stream, as read_bytes would give them: 0, or the
 * result code read_bytes would give (lastError set) with *data null. */
uint32_t stream_ahead_take(LzmaAhead* a, uint32_t n, const uint8_t** data);
/* Ends the thread and waits for it; its buffers stay in the pool until the caller frees them. */
void stream_ahead_stop(LzmaAhead* a);
/* Decoders started ahead since the process began (the tests tell the two readers apart by it). */
uint32_t stream_ahead_started(void);

/* Block codecs. */
namespace qwz {
struct z_stream;
}
/* Fix-up table {u32 key, u16 n, n bytes}... of the compressed map; used while above 7 bytes. */
void install_fixups(const uint8_t* table, uint32_t length);
/* A deflate stream for one region's parameter word (bits 8-11 level, bit 12 zlib header,
 * bit 15 doubled literal buffer); the record comes from the pool's end. Null on failure. */
qwz::z_stream* zlib_deflate_open(uint16_t param);
/* Deflates input into an output of exactly outSize bytes, finishing when asked; then the
 * fix-up entry keyed by outSize replaces the output's tail. The last deflate result, or -1. */
int zlib_deflate_run(qwz::z_stream* z, const uint8_t* input, uint8_t* output, uint32_t outSize,
                     uint32_t inSize, uint32_t* produced, uint32_t* consumed, int finish);
void zlib_deflate_close(qwz::z_stream* z);
/* Independent codec-6 blocks deflated side by side: each job's input deflated into exactly
 * outSize bytes with its parameter word and the fix-up table installed when pack_blocks is
 * called, as the codec's compress would do it. */
struct PackJob {
    const uint8_t* in;
    uint32_t inLen;
    uint8_t* out;
    uint32_t outSize;
    uint16_t param;
    int32_t got; /* the bytes produced, or -1 as the codec gives them; -2: left to the caller */
};
/* Pool bytes pack_blocks takes from the pool's end (and gives back) besides the outputs. */
uint32_t pack_blocks_room(void);
/* Runs the jobs on the caller's thread and up to three more when more than one processor is
 * online and the pool has room; every job it could not do keeps got -2. The threads are kept
 * from one call to the next until pack_blocks_stop. */
void pack_blocks(PackJob* jobs, uint32_t count);
/* Ends the threads pack_blocks started; nothing when there are none. */
void pack_blocks_stop(void);

/* Block codecs by bits 0-4 of a region's parameter word: 6 deflate with fix-ups, 9 two-layer
 * deflate; the others have none. Decompress gives the bytes produced or -1; compress deflates
 * into exactly outSize bytes and gives the bytes produced or -1. */
typedef int32_t (*qw_decompress_fn)(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outCap);
typedef int32_t (*qw_compress_fn)(uint16_t param, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                  uint32_t outSize);
/* End of a block's compression: gets the bytes produced (or -1) and gives the block's result. */
typedef int32_t (*qw_codec_end_fn)(int32_t produced);
struct BlockCodec {
    qw_decompress_fn decompress;
    qw_compress_fn compress;
    uint32_t scratch;
    qw_codec_end_fn end; /* null: the compression's result stands */
};
/* Codec 9's end: both layers are finished inside its compression, so it hands the result on. */
int32_t codec9_end(int32_t produced);
const BlockCodec* block_codec(uint16_t param);
/* Compression types 3, 4 and 16 inflate with a zlib header; decoding a two-layer block turns
 * it off until the codecs are selected again. */
void block_codec_select(int zlibHeader);
/* The parameter-word list of the two-layer codec (u16 per block, consumed in order). */
void install_param_list(const uint8_t* list, uint32_t length);

/* A region of a compressed map: the codec parameter word, the uncompressed block size
 * (0x7FFFFFFF for a region that is one block), compressed and uncompressed start and length
 * (bit 31 of the uncompressed length already taken off), and the region's first word of the
 * map's block table (bits 0-29 compressed end of the block, bit 30 raw block, bit 31 stored
 * size equals uncompressed size); one word per block. */
#pragma pack(push, 4)
struct MapRegion {
    uint16_t param;
    uint32_t blockSize;
    uint32_t compStart, uncompStart;
    uint32_t compLength, uncompLength;
    const uint32_t* blocks;
};
#pragma pack(pop)

/* Block fixers, called for every range [start, end) of plain bytes between regions (out
 * holds its end - start bytes) with the region that follows and a mode: 0 target bytes
 * going to the compressed image, 1 source bytes read into the uncompressed view, 3 and 4
 * leave the bytes alone. They return start. */
enum { QW_FIX_TARGET = 0, QW_FIX_SOURCE = 1 };
typedef uint32_t (*qw_block_fixer_fn)(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* region,
                                      uint32_t mode);
/* Every type but cramfs: the bytes stay as they are. */
uint32_t block_fix_none(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* region, uint32_t mode);
/* cramfs: the region's block-pointer table (a u32 per 4096 uncompressed bytes, just before
 * its compressed data) is rewritten from the block table in mode 0 and cleared in mode 1,
 * unless the region's first block-table word has bit 31 set. */
uint32_t cramfs_block_fix(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* region, uint32_t mode);
/* The target map's ignored prefix, which cramfs block pointers are counted from. */
void install_cramfs_prefix(uint32_t leadPrefix);

/* Inflate checkpoint (little-endian): [0] u16 length of the rest (33 + m), [2] mode (the
 * inflater's fixed numbering), [3] extra, [4] wrap, [5] u32 bit buffer, [9] u32 bit count,
 * [13] u32 length, [17] u32 distance, [21] u32 last-block flag, [25] 4 trailer bytes, [29] 4
 * bytes unused, [33] u16 m, [35] u32 bit buffer and [39] u32 bit count for the replay, then
 * m - 8 bytes of saved input (the current block's header, replayed to rebuild its tables). */
#define QW_CHECKPOINT_FIXED 43u
/* Writes the stream's position into area (room for QW_CHECKPOINT_FIXED + 504 bytes); returns
 * the bytes written. */
uint32_t zlib_checkpoint_save(const qwz::z_stream* z, uint8_t* area);
/* 1 when the len bytes at cp hold a checkpoint the inflater can resume from: lengths that
 * agree and fit, saved input no longer than the capture area, a mode of a stream position
 * (not an error state), bit counts of at most 32, and the length and distance of the mode
 * within what deflate can give. */
int zlib_checkpoint_valid(const uint8_t* cp, uint32_t len);
/* 1 when two valid checkpoints hold the same stream position: the same fields, but length,
 * distance and extra bits only where the mode goes on with them (elsewhere they are what the
 * last symbol left), and the trailer bytes not at all (the engine never checks a trailer). */
int zlib_checkpoints_agree(const uint8_t* x, const uint8_t* y);
/* Opens the engine's inflate state on z (window bits 15 or -15), with the pool as allocator. */
int zlib_inflate_open(qwz::z_stream* z, int wbits);
/* Inflates one piece: with a checkpoint, first replays its block header and takes its fields
 * back; with a window (1 << window bits bytes holding the output before the piece) the
 * decoder may reach into it; with far bytes, matches below z->far_bound are served from them;
 * with a record area, far match bytes are appended there. The last inflate result, or -1. */
int zlib_inflate_run(qwz::z_stream* z, const uint8_t* input, uint32_t inSize, uint8_t* output,
                     uint32_t outCap, const uint8_t* checkpoint, const uint8_t* farBytes, uint8_t* farRecord,
                     uint8_t* window);
/* Inflates one block (raw deflate, or with a zlib header) into out; the bytes produced or -1. */
int32_t inflate_block(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outCap, int zlibHeader);

/* A codec-6 block inflated in two parts, its compressed bytes [0, split) and [split, inLen), with
 * the zlib-header setting in force: at the cut the inflater's position goes into cp (room for
 * QW_CHECKPOINT_FIXED + 504 bytes, *cpLen written) and *cut gets the output bytes made before
 * it. The bytes produced in all, or -1 (also when the first part leaves input untaken). */
int32_t inflate_block_cut(const uint8_t* in, uint32_t split, uint32_t inLen, uint8_t* out, uint32_t outCap,
                          uint8_t* cp, uint32_t* cpLen, uint32_t* cut);
/* Goes on with a codec-6 block from checkpoint cp, head holding the block's last headLen (at
 * most 32768) output bytes before it: the bytes the rest of the block (in) makes, or -1. */
int32_t inflate_block_resume(const uint8_t* cp, const uint8_t* head, uint32_t headLen, const uint8_t* in,
                             uint32_t inLen, uint8_t* out, uint32_t outCap);

#endif
