// Delta stream layer: windows over plain, LZMA-alone and block-compressed streams.
#include "qw_stream.h"

#include <lzma.h>
#include <pthread.h>
#include <unistd.h>

#include "qw_zlib.h"

namespace {

// kInput and kBlockMax are the sizes of the compressed input buffers, kWindow and kBlock those of
// the decoded windows. The 13 header bytes are one properties byte, a 4-byte dictionary size and
// an 8-byte length, all little-endian.
const uint32_t kWindow = 8192, kBlock = 4096, kBlockMax = 4608, kInput = 8192, kLzmaHeader = 13;

// Records the error and hands it back, so callers can write return fail(...). The recorded code is
// sticky: opening, refilling, seeking and reading check tqsG.lastError on entry, so after one
// failure the later calls stop early.
uint32_t fail(uint32_t code) {
    tqsG.lastError = code;
    return code;
}

// liblzma takes its memory from the pool (16-byte aligned); blocks go back with the
// section's pool marks, so its frees do nothing.
void* lz_alloc(void*, size_t nmemb, size_t size) {
    // The 16 extra bytes leave room to round the pointer up: 0x1004 becomes 0x1010. The limit
    // below keeps the cast to 32 bits from cutting the size down to a small one.
    uint64_t n = (uint64_t)nmemb * size + 16;
    if (n > 0xFFFFFFF0ull) return nullptr;
    uint8_t* p = (uint8_t*)mal_allocate((uint32_t)n);
    if (!p) return nullptr;
    return (void*)(((uintptr_t)p + 15) & ~(uintptr_t)15);
}
void lz_free(void*, void*) {}
const lzma_allocator kLzAlloc = {lz_alloc, lz_free, nullptr};

// The decoder lives in the pool for as long as its stream is read, since each refill goes on from
// the state the previous window left.
struct LzmaDecoder {
    lzma_stream strm;
    lzma_options_lzma opt;
};

// Replaces the decoder's input wholesale, so it may be called just when avail_in is 0; otherwise
// unread bytes would be lost. The position and the remaining count move after a successful read,
// never on a failed one.
uint32_t fetch_input(DeltaStream* s) {
    uint32_t n = s->compressedLeft < kInput ? s->compressedLeft : kInput;
    uint32_t r = n ? delta_read(s->inputBuf, s->readPos, n) : 0;
    if (r) return r;
    s->readPos += n;
    s->compressedLeft -= n;
    s->inputLen = n;
    LzmaDecoder* d = (LzmaDecoder*)s->decoder;
    d->strm.next_in = s->inputBuf;
    d->strm.avail_in = n;
    return 0;
}

// Decodes exactly n bytes into out; 0xFFFFFFFF when the decoder fails or runs dry.
uint32_t lzma_decode(DeltaStream* s, uint8_t* out, uint32_t n) {
    LzmaDecoder* d = (LzmaDecoder*)s->decoder;
    d->strm.next_out = out;
    d->strm.avail_out = n;
    // Stops as soon as the output is full and leaves unread input in the decoder, where the next
    // window picks it up.
    while (d->strm.avail_out) {
        if (d->strm.avail_in == 0) {
            if (s->compressedLeft == 0) return fail(QW_ERR_LENGTH_MISMATCH);
            uint32_t r = fetch_input(s);
            if (r) return r;
        }
        lzma_ret ret = lzma_code(&d->strm, LZMA_RUN);
        // A stream end that coincides with the last wanted byte is fine. One that comes with
        // output still missing means the data is shorter than the header's length promised.
        if (ret == LZMA_STREAM_END && d->strm.avail_out) return fail(QW_ERR_LENGTH_MISMATCH);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) return fail(QW_ERR_LENGTH_MISMATCH);
    }
    return 0;
}

// initLzma: reads the header and sets up the decoder (allocating unless it is a restart).
uint32_t init_lzma(DeltaStream* s, bool whole, bool allocate) {
    if (!tqsG.readDelta) return fail(QW_ERR_NO_DELTA_READER);
    if (tqsG.lastError) return tqsG.lastError;
    // Both counters go back to the stream's beginning, which is what lets stream_seek use this
    // function to restart a stream.
    s->readPos = s->start;
    s->compressedLeft = s->initialLeft;
    uint8_t h[kLzmaHeader];
    uint32_t r = delta_read(h, s->readPos, kLzmaHeader);
    if (r) return r;
    s->readPos += kLzmaHeader;
    s->length = get_u32_le(h + 5);
    s->windowPos = 0;
    s->cursor = s->fill = 0;
    if (s->length == 0) {
        s->window = nullptr;
        s->opened = 1;
        return 1;
    }
    // The properties byte packs (pb * 5 + lp) * 9 + lc, so valid values are below 9 * 5 * 5 = 225.
    // The high half of the length must be zero because lengths are 32-bit here, and 0xFFFFFFFF is
    // refused as it is the low half of the "unknown length" mark.
    if (s->length == 0xFFFFFFFFu || get_u32_le(h + 9) != 0 || h[0] >= 225) return fail(QW_ERR_LZMA_HEADER);
    s->props = h[0];
    s->dictSize = get_u32_le(h + 1);
    // No match can reach back further than the stream is long, so a larger dictionary would just
    // waste pool memory. A stream of 10000 bytes with an 8 MiB dictionary gets 10000; one of 100
    // bytes is raised to liblzma's minimum of 4096.
    if (s->dictSize > s->length) s->dictSize = s->length;
    if (s->dictSize < LZMA_DICT_SIZE_MIN) s->dictSize = LZMA_DICT_SIZE_MIN;
    if (allocate) {
        s->windowSize = whole ? s->length : kWindow;
        // The window has to be allocated before everything else: stream_whole later releases all
        // that follows it. Each step is skipped when the one before failed, so the single test of
        // inputBuf covers all three.
        s->window = (uint8_t*)mal_allocate(s->windowSize);
        s->decoder = s->window ? lz_alloc(nullptr, 1, sizeof(LzmaDecoder)) : nullptr;
        s->inputBuf = s->decoder ? (uint8_t*)mal_allocate(kInput) : nullptr;
        if (!s->inputBuf) {
            QW_TRACE("Tollway: Not enough RAM for initLzma\n");
            return fail(QW_ERR_NO_MEMORY);
        }
        mem_set(s->decoder, 0, sizeof(LzmaDecoder));
    }
    LzmaDecoder* d = (LzmaDecoder*)s->decoder;
    lzma_stream init = LZMA_STREAM_INIT;
    // A restart keeps the old lzma_stream, so that liblzma can reuse the memory it already holds.
    // Since lz_free gives nothing back, starting from a blank stream would use up more of the pool
    // with every backward seek.
    if (allocate) d->strm = init;
    d->strm.allocator = &kLzAlloc;
    // Drops input left over from before a restart; the first lzma_decode then fetches from
    // readPos.
    d->strm.next_in = nullptr;
    d->strm.avail_in = 0;
    mem_set(&d->opt, 0, sizeof d->opt);
    d->opt.dict_size = s->dictSize;
    // Undoes the packing: a properties byte of 93 gives lc = 93 % 9 = 3, lp = 3 / 9 = 0 and pb =
    // 93 / 45 = 2.
    d->opt.lc = s->props % 9;
    d->opt.lp = (s->props % 45) / 9;
    d->opt.pb = s->props / 45;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &d->opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&d->strm, filters) != LZMA_OK) {
        QW_TRACE("Tollway: Not enough RAM for initLzma\n");
        return fail(tqsG.lastError ? tqsG.lastError : QW_ERR_NO_MEMORY);
    }
    s->opened = 1;
    if (whole) {
        if ((r = lzma_decode(s, s->window, s->length))) return r;
        s->fill = s->length;
        return 0;
    }
    s->fill = s->length < kWindow ? s->length : kWindow;
    return lzma_decode(s, s->window, s->fill);
}

// Inflates block k into the window. k must be below numBlocks, because the entry after it gives
// the block's end. The size limit protects inputBuf, which holds kBlockMax bytes.
uint32_t load_block(DeltaStream* s, uint32_t k) {
    uint32_t csize = s->blockOffsets[k + 1] - s->blockOffsets[k];
    if (s->blockOffsets[k + 1] < s->blockOffsets[k] || csize > kBlockMax) return fail(QW_ERR_DELTA_CORRUPT);
    uint32_t r = delta_read(s->inputBuf, s->blockOffsets[k], csize);
    if (r) return r;
    // All blocks but the last hold kBlock bytes: a length of 10000 gives 4096, 4096 and 1808. A
    // block that inflates to another size is an error, as later stream positions would no longer
    // match.
    uint32_t want = s->length - k * kBlock < kBlock ? s->length - k * kBlock : kBlock;
    int32_t got = inflate_block(s->inputBuf, csize, s->window, kBlock, 0);
    if (got < 0 || (uint32_t)got != want) return fail(QW_ERR_LENGTH_MISMATCH);
    s->fill = want;
    return 0;
}

// Loads the window that starts at windowPos.
uint32_t refill(DeltaStream* s) {
    if (tqsG.lastError) return tqsG.lastError;
    // Emptied before loading, so a failed load leaves a window without bytes and not stale ones.
    // At the end of the stream this returns 0 with fill 0, which next_window takes as nothing more
    // to read.
    s->cursor = 0;
    s->fill = 0;
    if (s->windowPos >= s->length) return 0;
    uint32_t n = s->length - s->windowPos < s->windowSize ? s->length - s->windowPos : s->windowSize;
    switch (s->kind) {
        case QW_STREAM_PLAIN: {
            uint32_t r = delta_read(s->window, s->start + s->windowPos, n);
            if (r) return r;
            s->fill = n;
            return 0;
        }
        case QW_STREAM_BLOCK:
            // windowPos must be a multiple of kBlock here. stream_seek rounds down to one, and
            // next_window keeps to it because every block before the last is full.
            return load_block(s, s->windowPos / kBlock);
        default: {
            // The decoder can just go forward and gives the bytes that follow those already
            // decoded, so windowPos must match what it has produced so far.
            uint32_t r = lzma_decode(s, s->window, n);
            if (r) return r;
            s->fill = n;
            return 0;
        }
    }
}

// Opening needs no header, since stream_init already took the stored length as the stream's
// length. A window that is already there is used again.
uint32_t open_plain(DeltaStream* s) {
    s->windowSize = kWindow;
    s->readPos = s->start;
    if (!s->window) s->window = (uint8_t*)mal_allocate(kWindow);
    if (!s->window) return QW_ERR_NO_MEMORY;
    s->windowPos = 0;
    s->opened = 1;
    return refill(s);
}

// The stream starts with its plain length in 4 bytes, then has one 16-bit compressed size per
// block, then the blocks. The sizes are turned into absolute offsets with one closing entry, so
// any block can be loaded without reading those before it.
uint32_t open_block(DeltaStream* s) {
    s->windowSize = kBlock;
    s->inputBuf = (uint8_t*)mal_allocate(kBlockMax);
    s->window = s->inputBuf ? (uint8_t*)mal_allocate(kBlock) : nullptr;
    if (!s->window) return QW_ERR_NO_MEMORY;
    uint8_t head[4];
    uint32_t r = delta_read(head, s->start, 4);
    if (r) return r;
    s->length = get_u32_le(head);
    // Rounds up in 64 bits so that a length near 4 GiB does not wrap. For 10000 bytes this gives 3
    // blocks, a list of 6 bytes and the first block at start + 10.
    s->numBlocks = (uint32_t)(((uint64_t)s->length + kBlock - 1) / kBlock);
    uint64_t listLen = 2ull * s->numBlocks;
    // Checked before the offset table is allocated, so the stored length bounds the number of
    // blocks and a false length cannot ask for a huge table.
    if (4 + listLen > s->storedLength) return fail(QW_ERR_DELTA_CORRUPT);
    s->blockOffsets = (uint32_t*)mal_allocate_from_end((s->numBlocks + 1) * 4);
    if (!s->blockOffsets) return QW_ERR_NO_MEMORY;
    uint64_t at = (uint64_t)s->start + 4 + listLen;
    // The size list is read in 512-byte pieces through the block buffer.
    for (uint32_t k = 0; k < s->numBlocks;) {
        uint32_t take = s->numBlocks - k < 256 ? s->numBlocks - k : 256;
        if ((r = delta_read(s->inputBuf, s->start + 4 + 2 * k, 2 * take))) return r;
        for (uint32_t j = 0; j < take; ++j, ++k) {
            // Stores the block's start before adding its size, so entry k is where block k begins
            // and the final at is where the last one ends.
            s->blockOffsets[k] = (uint32_t)at;
            at += (uint16_t)get_u16_le(s->inputBuf + 2 * j);
        }
    }
    // The offsets never decrease, so checking the final one covers them all. It is the 64-bit sum
    // that is compared, before any offset is used.
    if (at > (uint64_t)s->start + s->storedLength) return fail(QW_ERR_DELTA_CORRUPT);
    s->blockOffsets[s->numBlocks] = (uint32_t)at;
    s->windowPos = 0;
    s->opened = 1;
    return refill(s);
}

// Moves to the next window; false at the end of the stream.
bool next_window(DeltaStream* s) {
    if (s->cursor < s->fill) return true;
    if (s->windowPos + s->fill >= s->length || s->fill == 0) {
        // Reading past the stream's end: the delta's structure is broken.
        if (!tqsG.lastError) tqsG.lastError = QW_ERR_DELTA_CORRUPT;
        return false;
    }
    s->windowPos += s->fill;
    return refill(s) == 0 && s->fill > 0;
}

}  // namespace

// Just records where the stream lies and how it is stored; reading and allocating wait until it is
// opened. Mode 0 is plain and 0xFF is block-compressed for streams 0 and 1. All else is LZMA, with
// bit 0x80 asking for the whole stream at once, so 0xFF on stream 2 means whole LZMA.
void stream_init(DeltaStream* s, uint32_t index, uint8_t mode, uint32_t start, uint32_t storedLength) {
    mem_set(s, 0, sizeof *s);
    s->start = start;
    s->storedLength = storedLength;
    // The header bytes are taken off the compressed count here. initialLeft keeps this value
    // unchanged for restarts, while compressedLeft counts down.
    s->initialLeft = s->compressedLeft = storedLength >= kLzmaHeader ? storedLength - kLzmaHeader : 0;
    if (mode == 0) {
        s->kind = QW_STREAM_PLAIN;
        s->length = storedLength;
    } else if (mode == 0xFF && index < 2) {
        s->kind = QW_STREAM_BLOCK;
    } else {
        s->kind = QW_STREAM_LZMA;
        s->wholeLzma = (mode & 0x80) != 0;
    }
}

// May be called again on an open stream. Streams marked as whole go to stream_whole, which
// remembers its buffer, and the others return through the opened flag.
uint32_t stream_open(DeltaStream* s) {
    if (s->kind == QW_STREAM_LZMA && s->wholeLzma) return stream_whole(s) ? 0 : tqsG.lastError;
    if (s->opened) return 0;
    if (tqsG.lastError) return tqsG.lastError;
    switch (s->kind) {
        case QW_STREAM_PLAIN:
            return open_plain(s);
        case QW_STREAM_BLOCK:
            return open_block(s);
        default:
            return init_lzma(s, false, true);
    }
}

// Gives the entire decoded stream as one buffer in the pool. The result is remembered, so later
// calls get the same ByteBuffer with its read position where the last reader left it. A null
// return means failure.
ByteBuffer* stream_whole(DeltaStream* s) {
    if (s->whole) return s->whole;
    ByteBuffer* b = (ByteBuffer*)mal_allocate(sizeof(ByteBuffer));
    if (!b) return nullptr;
    if (s->kind == QW_STREAM_LZMA) {
        if (!s->opened) {
            uint32_t r = init_lzma(s, true, true);
            // The value 1 is an empty stream, which gets a valid buffer of size 0 and not a null
            // result.
            if (r == 1) {
                b->data = nullptr;
                b->size = b->position = 0;
                return s->whole = b;
            }
            if (r) return nullptr;
            // The decoder's memory goes back; the data stays.
            mal_set_free_start(s->window + s->length);
            // The decoder's memory was released just above, so the pointer must not be used again.
            s->decoder = nullptr;
        }
        b->data = s->window;
        b->size = s->length;
        b->position = 0;
        return s->whole = b;
    }
    uint8_t* data = (uint8_t*)mal_allocate(s->kind == QW_STREAM_PLAIN ? s->length : 0);
    if (s->kind == QW_STREAM_PLAIN) {
        if (!data && s->length) {
            QW_TRACE("Tollway: Not enough RAM for decompressZ\n");
            tqsG.lastError = QW_ERR_NO_MEMORY;
            return nullptr;
        }
        if (s->length && delta_read(data, s->start, s->length)) return nullptr;
    } else {
        // A block stream learns its length when it is opened, and opening allocates its own
        // buffers, so the room for the data can be taken just after that.
        if (stream_open(s)) return nullptr;
        data = (uint8_t*)mal_allocate(s->length);
        if (!data && s->length) {
            QW_TRACE("Tollway: Not enough RAM for decompressZ\n");
            tqsG.lastError = QW_ERR_NO_MEMORY;
            return nullptr;
        }
        // Goes back to the beginning, as the stream may have been read before, then copies window
        // by window through the ordinary reader.
        if (stream_seek(s, 0) || read_bytes(s, data, s->length)) return nullptr;
    }
    b->data = data;
    b->size = s->length;
    b->position = 0;
    return s->whole = b;
}

/* ---- literal streams decoded ahead ---- */

struct LzmaAhead {
    const uint8_t* in;  // the compressed bytes after the header
    uint32_t inLen;
    uint8_t* out;  // the whole decoded stream
    uint32_t length;
    uint8_t* arena;  // the decoder's memory
    uint32_t arenaLeft;
    lzma_stream strm;
    lzma_options_lzma opt;
    uint32_t taken;  // the reader's position
    pthread_t thread;
    pthread_mutex_t lock;
    // Broadcast after each window and on failure, so a waiting reader wakes in both cases.
    pthread_cond_t more;
    // Kept in the record because the lzma_stream holds a pointer to it for as long as the decoder
    // lives.
    lzma_allocator alloc;
    // Under the lock (decoded and failed also read without it, atomically).
    uint32_t decoded;  // bytes ready, a whole number of windows or the stream's length
    int failed;        // the window after the decoded bytes cannot be decoded
    // Looked at between windows, so a request to stop takes effect after the window in work.
    int stop;
};

namespace {
uint32_t g_aheadStarted;

// Hands out pieces of the record's arena from front to back. Sizes are rounded up to 16, so 20
// bytes take 32 and the next piece stays aligned. The decoder thus has memory of its own and does
// not touch the pool from its thread.
void* ahead_alloc(void* opaque, size_t nmemb, size_t size) {
    LzmaAhead* a = (LzmaAhead*)opaque;
    uint64_t n = ((uint64_t)nmemb * size + 15) & ~(uint64_t)15;
    if (n > a->arenaLeft) return nullptr;
    void* p = a->arena;
    a->arena += n;
    a->arenaLeft -= (uint32_t)n;
    return p;
}

// The values are stored atomically although the lock is held, because ahead_wait first reads
// decoded without the lock. The release order makes the decoded bytes visible before the count
// that announces them.
void ahead_publish(LzmaAhead* a, uint32_t decoded, int failed) {
    pthread_mutex_lock(&a->lock);
    __atomic_store_n(&a->decoded, decoded, __ATOMIC_RELEASE);
    __atomic_store_n(&a->failed, failed, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&a->more);
    pthread_mutex_unlock(&a->lock);
}

// The decoder's thread: window by window, as refill would ask for them.
void* ahead_run(void* arg) {
    LzmaAhead* a = (LzmaAhead*)arg;
    a->strm.next_in = a->in;
    a->strm.avail_in = a->inLen;
    uint32_t done = 0;
    int failed = 0;
    while (done < a->length && !failed && !__atomic_load_n(&a->stop, __ATOMIC_ACQUIRE)) {
        uint32_t n = a->length - done < kWindow ? a->length - done : kWindow;
        a->strm.next_out = a->out + done;
        a->strm.avail_out = n;
        while (a->strm.avail_out && !failed) {
            // The thread was given the whole compressed stream at the start, so running out of
            // input with output missing is a failure and not a reason to fetch more.
            if (a->strm.avail_in == 0) {
                failed = 1;
                break;
            }
            lzma_ret ret = lzma_code(&a->strm, LZMA_RUN);
            if ((ret == LZMA_STREAM_END && a->strm.avail_out) || (ret != LZMA_OK && ret != LZMA_STREAM_END))
                failed = 1;
        }
        // Counts complete windows alone, so decoded never covers a window that failed halfway. A
        // length of 20000 is published as 8192, 16384 and 20000.
        if (!failed) done += n;
        ahead_publish(a, done, failed);
    }
    return nullptr;
}

// Waits until the stream's first want bytes are decoded or cannot be; true when they are.
bool ahead_wait(LzmaAhead* a, uint32_t want) {
    // The common case, where the reader is behind the decoder, takes no lock. want must not exceed
    // the stream's length: decoded stops there, and a larger want could wait without end.
    if (__atomic_load_n(&a->decoded, __ATOMIC_ACQUIRE) >= want) return true;
    pthread_mutex_lock(&a->lock);
    while (a->decoded < want && !a->failed) pthread_cond_wait(&a->more, &a->lock);
    bool ok = a->decoded >= want;
    pthread_mutex_unlock(&a->lock);
    return ok;
}
}  // namespace

// Tries to decode a windowed LZMA stream on a second thread, into memory for the whole stream. A
// null return is no error: the stream has not been opened and can still be read in the ordinary
// way. It needs an unopened stream, a second processor and enough room in the pool within the
// caller's limit.
LzmaAhead* stream_ahead_start(DeltaStream* s, uint32_t room) {
    if (s->kind != QW_STREAM_LZMA || s->wholeLzma || s->opened || s->storedLength <= kLzmaHeader)
        return nullptr;
    if (!tqsG.readDelta || tqsG.lastError || sysconf(_SC_NPROCESSORS_ONLN) < 2) return nullptr;
    MalState m = mal_state();
    uint32_t free = (uint32_t)(m.curr_finish - m.curr_start);
    if (room > free) room = free;
    uint8_t h[kLzmaHeader];
    if (tqsG.readDelta(h, s->start, kLzmaHeader)) return nullptr;
    uint32_t length = get_u32_le(h + 5), dictSize = get_u32_le(h + 1);
    // What init_lzma refuses or takes as an empty stream is left to it.
    if (length == 0 || length == 0xFFFFFFFFu || get_u32_le(h + 9) != 0 || h[0] >= 225) return nullptr;
    // The same limits as in init_lzma, so that both ways decode with equal settings.
    if (dictSize > length) dictSize = length;
    if (dictSize < LZMA_DICT_SIZE_MIN) dictSize = LZMA_DICT_SIZE_MIN;
    lzma_options_lzma opt;
    mem_set(&opt, 0, sizeof opt);
    opt.dict_size = dictSize;
    opt.lc = h[0] % 9;
    opt.lp = (h[0] % 45) / 9;
    opt.pb = h[0] / 45;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint64_t usage = lzma_raw_decoder_memusage(filters);
    // liblzma answers UINT64_MAX for options it does not support, for example when lc + lp is
    // above 4.
    if (usage == UINT64_MAX) return nullptr;
    // The decoder's own estimate leaves out a few small records: an ample margin for them.
    uint64_t arena = 2 * usage + 0x10000, inLen = s->storedLength - kLzmaHeader;
    uint64_t need = sizeof(LzmaAhead) + 16 + arena + inLen + length + 12;
    // Summed in 64 bits and compared before anything is allocated, which also keeps the casts to
    // 32 bits below from losing high bits.
    if (need > room) return nullptr;
    // A request for 0 bytes gives the present position in the pool. Each later failure returns to
    // it and so releases all four areas together.
    void* mark = mal_allocate(0);
    // The record holds pthread objects: aligned beyond the pool's 4 bytes.
    uint8_t* rec = (uint8_t*)mal_allocate((uint32_t)sizeof(LzmaAhead) + 16);
    LzmaAhead* a = rec ? (LzmaAhead*)(((uintptr_t)rec + 15) & ~(uintptr_t)15) : nullptr;
    uint8_t* in = (uint8_t*)mal_allocate((uint32_t)inLen);
    uint8_t* out = (uint8_t*)mal_allocate(length);
    uint8_t* area = (uint8_t*)mal_allocate((uint32_t)arena + 16);
    uint32_t kept = tqsG.lastError;
    // The compressed bytes are read completely before the thread exists, so the delta reader is
    // called from the caller's thread alone.
    if (!a || !in || !out || !area || tqsG.readDelta(in, s->start + kLzmaHeader, (uint32_t)inLen)) {
        mal_set_free_start(mark);
        tqsG.lastError = kept;
        return nullptr;
    }
    mem_set(a, 0, sizeof *a);
    a->in = in;
    a->inLen = (uint32_t)inLen;
    a->out = out;
    a->length = length;
    a->arena = (uint8_t*)(((uintptr_t)area + 15) & ~(uintptr_t)15);
    a->arenaLeft = (uint32_t)arena;
    a->opt = opt;
    // Points at the options in the record and not at the local copy, since the record outlives
    // this call.
    lzma_filter mine[2] = {{LZMA_FILTER_LZMA1, &a->opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    a->alloc.alloc = ahead_alloc;
    a->alloc.free = lz_free;
    a->alloc.opaque = a;
    lzma_stream init = LZMA_STREAM_INIT;
    a->strm = init;
    a->strm.allocator = &a->alloc;
    bool ok = lzma_raw_decoder(&a->strm, mine) == LZMA_OK;
    ok = ok && pthread_mutex_init(&a->lock, nullptr) == 0;
    if (ok && pthread_cond_init(&a->more, nullptr) != 0) {
        pthread_mutex_destroy(&a->lock);
        ok = false;
    }
    // Started last, when the record, the decoder and the lock are all set up, because the thread
    // uses them at once. If it cannot be started, they are undone in reverse order.
    if (ok && pthread_create(&a->thread, nullptr, ahead_run, a) != 0) {
        pthread_cond_destroy(&a->more);
        pthread_mutex_destroy(&a->lock);
        ok = false;
    }
    if (!ok) {
        mal_set_free_start(mark);
        return nullptr;
    }
    // Gives the caller the decoded length, though the stream itself is not marked as opened.
    s->length = length;
    __atomic_add_fetch(&g_aheadStarted, 1u, __ATOMIC_RELAXED);
    return a;
}

uint32_t stream_ahead_started(void) {
    return __atomic_load_n(&g_aheadStarted, __ATOMIC_RELAXED);
}

// Waits for the first window, just as the ordinary open decodes it, so a stream broken at its
// beginning is reported at the same point in both ways.
uint32_t stream_ahead_opened(LzmaAhead* a) {
    return ahead_wait(a, a->length < kWindow ? a->length : kWindow) ? 0 : fail(QW_ERR_LENGTH_MISMATCH);
}

// Returns a pointer into the decoded data instead of copying, and moves the reader on by n. The
// pointer is null on failure and the position then stays where it was.
uint32_t stream_ahead_take(LzmaAhead* a, uint32_t n, const uint8_t** data) {
    *data = nullptr;
    if (tqsG.lastError) return tqsG.lastError;
    uint64_t end = (uint64_t)a->taken + n;
    // The windows before the stream's end come first, as the plain reader meets them.
    if (!ahead_wait(a, end < a->length ? (uint32_t)end : a->length)) return fail(QW_ERR_LENGTH_MISMATCH);
    if (end > a->length) {
        // Reading past the stream's end: the delta's structure is broken.
        tqsG.lastError = QW_ERR_DELTA_CORRUPT;
        return tqsG.lastError;
    }
    *data = a->out + a->taken;
    a->taken = (uint32_t)end;
    return 0;
}

// Ends the thread early if it is still decoding. The join has to come before the lock and
// condition are destroyed, since the thread uses both until its last window is published. The pool
// memory is not released here and stays the caller's matter.
void stream_ahead_stop(LzmaAhead* a) {
    __atomic_store_n(&a->stop, 1, __ATOMIC_RELEASE);
    pthread_join(a->thread, nullptr);
    pthread_cond_destroy(&a->more);
    pthread_mutex_destroy(&a->lock);
}

uint32_t stream_tell(const DeltaStream* s) {
    return s->windowPos + s->cursor;
}

// Moves the read position to q; q equal to the length is allowed and stands at the end. Plain and
// block streams jump straight to the right window, while LZMA has to decode everything in between.
// Plain and block streams must be open, since windowSize is set there.
uint32_t stream_seek(DeltaStream* s, uint32_t q) {
    if (tqsG.lastError) return tqsG.lastError;
    if (q > s->length) return fail(QW_ERR_DELTA_CORRUPT);
    // A position inside the loaded window, or right behind its last byte, just moves the cursor.
    // In the latter case the next read loads the following window.
    if (q >= s->windowPos && q - s->windowPos <= s->fill && (s->fill || q == s->windowPos)) {
        s->cursor = q - s->windowPos;
        return 0;
    }
    if (s->kind != QW_STREAM_LZMA) {
        // Window starts are multiples of the window size. For q = 10000 in a block stream, the
        // window starts at 8192 and the cursor becomes 1808.
        s->windowPos = q - q % s->windowSize;
        uint32_t r = refill(s);
        s->cursor = q - s->windowPos;
        return r;
    }
    if (q < s->windowPos) {
        // LZMA cannot step back, so the stream starts over in the memory it already has and is
        // decoded forward again. A seek far back is therefore costly. The result 1 is an empty
        // stream and not an error.
        uint32_t r = init_lzma(s, false, false);
        if (r > 1) return r;
    }
    // Decodes and drops whole windows until q falls inside one or right at its end. The
    // subtraction cannot wrap, as windowPos is not above q at this point.
    while (q - s->windowPos > s->fill) {
        s->windowPos += s->fill;
        uint32_t r = refill(s);
        if (r) return r;
        if (s->fill == 0) break;
    }
    s->cursor = q - s->windowPos;
    return 0;
}

namespace {
// Copies, adds or subtracts count stream bytes into dst.
uint32_t take(DeltaStream* s, uint8_t* dst, uint32_t count, int op) {
    if (tqsG.lastError) return tqsG.lastError;
    while (count) {
        if (!next_window(s)) {
            // A failed read fills the rest with zeros so the caller gets defined bytes. When
            // adding or subtracting, the rest of dst is left as it is. Bytes handled before the
            // failure keep their new values.
            mem_set(dst, 0, op == 0 ? count : 0);
            return tqsG.lastError;
        }
        // Takes what the window still has or what is wanted, whichever is less, so a request may
        // span several windows.
        uint32_t n = s->fill - s->cursor < count ? s->fill - s->cursor : count;
        const uint8_t* src = s->window + s->cursor;
        if (op == 0)
            mem_move(dst, src, n);
        else if (op > 0)
            for (uint32_t i = 0; i < n; ++i) dst[i] = (uint8_t)(dst[i] + src[i]);
        else
            for (uint32_t i = 0; i < n; ++i) dst[i] = (uint8_t)(dst[i] - src[i]);
        s->cursor += n;
        dst += n;
        count -= n;
    }
    return 0;
}
}  // namespace

uint32_t read_bytes(DeltaStream* s, uint8_t* dst, uint32_t count) {
    return take(s, dst, count, 0);
}
uint32_t add_bytes(DeltaStream* s, uint8_t* dst, uint32_t count) {
    return take(s, dst, count, 1);
}
uint32_t subtract_bytes(DeltaStream* s, uint8_t* dst, uint32_t count) {
    return take(s, dst, count, -1);
}

// Returns 0 when the read fails, which looks like a real 0. Callers must look at tqsG.lastError to
// tell them apart, and the same goes for the wider readers below.
uint32_t read_u8(DeltaStream* s) {
    uint8_t b[1] = {0};
    read_bytes(s, b, 1);
    return b[0];
}
uint32_t read_u16(DeltaStream* s) {
    uint8_t b[2] = {0, 0};
    read_bytes(s, b, 2);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8);
}
uint32_t read_u32(DeltaStream* s) {
    uint8_t b[4] = {0, 0, 0, 0};
    read_bytes(s, b, 4);
    return get_u32_le(b);
}
namespace {
// The compact number: one byte; 0xFF means a u16 follows, whose 0xFFFF means a u32 follows.
template <class S, uint32_t (*U8)(S*), uint32_t (*U16)(S*), uint32_t (*U32)(S*)>
uint32_t compact(S* s) {
    // The value 300 is stored as FF 2C 01, and 5 as the single byte 05. Since 0xFF and 0xFFFF are
    // escapes, a value of exactly 255 has to use the longer form. A failed read gives 0 and so
    // ends the chain.
    uint32_t v = U8(s);
    if (v != 0xFF) return v;
    v = U16(s);
    if (v != 0xFFFF) return v;
    return U32(s);
}
// Signed: 0xFFFFFFFF means a raw u32 follows; odd n is -(n + 1) / 2, even n is n / 2.
template <class S, uint32_t (*U8)(S*), uint32_t (*U16)(S*), uint32_t (*U32)(S*)>
int32_t compact_signed(S* s) {
    // The number 5 decodes to -3 and 4 to 2. The halves cover -0x7FFFFFFF to 0x7FFFFFFF, so the
    // raw form is needed for the lowest 32-bit value.
    uint32_t n = compact<S, U8, U16, U32>(s);
    if (n == 0xFFFFFFFFu) return (int32_t)U32(s);
    return (n & 1) ? -(int32_t)((n + 1) / 2) : (int32_t)(n / 2);
}
}  // namespace

uint32_t read_compact(DeltaStream* s) {
    return compact<DeltaStream, read_u8, read_u16, read_u32>(s);
}
int32_t read_compact_signed(DeltaStream* s) {
    return compact_signed<DeltaStream, read_u8, read_u16, read_u32>(s);
}

namespace {
bool buf_take(ByteBuffer* b, uint8_t* dst, uint32_t n) {
    // All or nothing: a request that does not fit gives zeros and no partial bytes. The first test
    // keeps the subtraction in the second from wrapping. Moving the position to the end makes
    // later reads of one byte or more fail as well, and an earlier error code is kept.
    if (b->position > b->size || n > b->size - b->position) {
        mem_set(dst, 0, n);
        b->position = b->size;
        if (!tqsG.lastError) tqsG.lastError = QW_ERR_DELTA_CORRUPT;
        return false;
    }
    mem_move(dst, b->data + b->position, n);
    b->position += n;
    return true;
}
}  // namespace

uint32_t buf_read_u8(ByteBuffer* b) {
    // Needs no starting value, because buf_take fills it in every case, with zeros when it fails.
    uint8_t v[1];
    buf_take(b, v, 1);
    return v[0];
}
uint32_t buf_read_u16(ByteBuffer* b) {
    uint8_t v[2];
    buf_take(b, v, 2);
    return (uint32_t)v[0] | ((uint32_t)v[1] << 8);
}
uint32_t buf_read_u32(ByteBuffer* b) {
    uint8_t v[4];
    buf_take(b, v, 4);
    return get_u32_le(v);
}
uint32_t buf_read_compact(ByteBuffer* b) {
    return compact<ByteBuffer, buf_read_u8, buf_read_u16, buf_read_u32>(b);
}
int32_t buf_read_compact_signed(ByteBuffer* b) {
    return compact_signed<ByteBuffer, buf_read_u8, buf_read_u16, buf_read_u32>(b);
}

/* ---- block codecs ---- */

namespace {
// The one state shared by inflate_block and zlib_inflate_open, so no two inflate streams can be
// open at a time.
qwz::inflate_state g_inflateState;
void* zalloc_end(uint32_t n) {
    return mal_allocate_from_end(n);
}
// The release sets a mark at p and is not a free of a single block, so blocks taken from the
// pool's end have to go back in the reverse order of their allocation.
void zfree_end(void* p) {
    mal_set_free_finish(p);
}
}  // namespace

// Returns the number of bytes produced, or -1 on an error. Filling outCap before the stream has
// ended is not an error here, so a caller that knows the expected size must compare it, as
// load_block does.
int32_t inflate_block(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outCap, int zlibHeader) {
    qwz::z_stream z;
    mem_set(&z, 0, sizeof z);
    z.state = &g_inflateState;
    z.zalloc = zalloc_end;
    z.zfree = zfree_end;
    // Window bits of 15 expect a zlib header and trailer; a negative value means a raw deflate
    // stream.
    if (qwz::inflateInit2_(&z, zlibHeader ? 15 : -15, QWZ_VERSION, QWZ_STREAM_SIZE) != qwz::Z_OK) return -1;
    z.next_in = in;
    z.avail_in = inLen;
    z.next_out = out;
    z.avail_out = outCap;
    int r = qwz::Z_OK;
    while (r == qwz::Z_OK && z.avail_in && z.avail_out) r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
    // One more call after the input is used up lets the decoder hand out what it still holds or
    // report the stream's end.
    if (r == qwz::Z_OK && z.avail_in == 0) r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
    uint32_t produced = z.total_out;
    qwz::inflateEnd(&z);
    if (r < 0) return -1;
    return (int32_t)produced;
}

namespace {
const uint8_t* g_fixups;
uint32_t g_fixupLen;
}  // namespace

// Keeps the pointer and makes no copy, so the table must outlive the blocks packed with it. A null
// table or a length of 0 switches the fix-ups off.
void install_fixups(const uint8_t* table, uint32_t length) {
    g_fixups = table;
    g_fixupLen = length;
}

// Bits 8 to 11 of param give the compression level, cut to 9, and bit 0x1000 asks for a zlib
// header. So 0x1606 means level 6 with the header. The record and the deflate memory come from the
// pool's end and go back through zlib_deflate_close.
qwz::z_stream* zlib_deflate_open(uint16_t param) {
    qwz::z_stream* z = (qwz::z_stream*)mal_allocate_from_end(sizeof(qwz::z_stream));
    if (!z) return nullptr;
    mem_set(z, 0, sizeof *z);
    // Set before deflateInit2_, so that the setup already runs under this block's parameter.
    qwz::param_word = param;
    z->avail_out = 0;
    z->zalloc = zalloc_end;
    z->zfree = zfree_end;
    int level = (param >> 8) & 0xF;
    if (level > 9) level = 9;
    int r = qwz::deflateInit2_(z, level, qwz::Z_DEFLATED, (param & 0x1000) ? 15 : -15, 8,
                               qwz::Z_DEFAULT_STRATEGY, QWZ_VERSION, QWZ_STREAM_SIZE);
    if (r != qwz::Z_OK) {
        zfree_end(z);
        return nullptr;
    }
    return z;
}

int zlib_deflate_run(qwz::z_stream* z, const uint8_t* input, uint8_t* output, uint32_t outSize,
                     uint32_t inSize, uint32_t* produced, uint32_t* consumed, int finish) {
    z->next_in = input;
    z->avail_in = inSize;
    z->next_out = output;
    z->avail_out = outSize;
    int r = qwz::Z_OK;
    // Ends when either side runs out. If the output fills up first, the finishing call below is
    // skipped, and the caller sees from consumed that input was left.
    while (z->avail_out && z->avail_in) {
        r = qwz::deflate(z, qwz::Z_NO_FLUSH);
        if (r < 0) return -1;
    }
    if (finish && z->avail_in == 0 && z->avail_out) {
        r = qwz::deflate(z, qwz::Z_FINISH);
        if (r < 0) return -1;
    }
    if (g_fixups && g_fixupLen > 7) {
        // Entries {key, n, bytes}: the first whose key is this block's compressed size.
        for (uint32_t at = 0; at + 6 <= g_fixupLen;) {
            uint32_t key = get_u32_le(g_fixups + at), n = (uint16_t)get_u16_le(g_fixups + at + 4);
            if (at + 6 + n > g_fixupLen) break;
            // The entry's bytes replace the end of the output area: with outSize 100 and n = 4,
            // bytes 96 to 99. The input then counts as used up, but produced still tells what
            // deflate itself wrote.
            if (key == outSize && n <= outSize) {
                mem_move(output + outSize - n, g_fixups + at + 6, n);
                z->avail_in = 0;
                break;
            }
            at += 6 + n;
        }
    }
    *produced = outSize - z->avail_out;
    *consumed = inSize - z->avail_in;
    return r;
}

void zlib_deflate_close(qwz::z_stream* z) {
    if (!z) return;
    // The stream's own memory goes first and its record after it, since both lie at the pool's end
    // and the record was taken first.
    qwz::deflateEnd(z);
    zfree_end(z);
}

/* ---- blocks deflated side by side ---- */

namespace {
const uint32_t kPackThreads = 4;
// One deflate stream's memory (record, state, window, hash chains, pending buffer of a
// doubled literal buffer), with room to spare.
const uint32_t kPackArena = 0x60000;

struct PackArena {
    uint8_t* base;
    uint32_t used;
};
// The allocation hook is given a size and no context, so each thread finds the arena of its
// present job through this pointer. pack_one sets and clears it.
thread_local PackArena* t_arena;

void* zalloc_arena(uint32_t n) {
    PackArena* a = t_arena;
    // Rounds the start of the piece up to 16: with 100 bytes used, a request for 50 begins at 112
    // and leaves used at 162. Frees do nothing, as pack_one empties the whole arena at the start
    // of each job.
    uint64_t at = ((uint64_t)a->used + 15) & ~(uint64_t)15;
    if (at + n > kPackArena) return nullptr;
    a->used = (uint32_t)(at + n);
    return a->base + at;
}
void zfree_arena(void*) {}

// deflate_into on the arena.
int32_t pack_one(PackJob* j, PackArena* a) {
    a->used = 0;
    t_arena = a;
    qwz::z_stream* z = (qwz::z_stream*)zalloc_arena(sizeof(qwz::z_stream));
    // -2 means the job could not be set up, while -1 means that deflate itself failed.
    int32_t got = -2;
    if (z) {
        mem_set(z, 0, sizeof *z);
        qwz::param_word = j->param;
        z->zalloc = zalloc_arena;
        z->zfree = zfree_arena;
        int level = (j->param >> 8) & 0xF;
        if (level > 9) level = 9;
        if (qwz::deflateInit2_(z, level, qwz::Z_DEFLATED, (j->param & 0x1000) ? 15 : -15, 8,
                               qwz::Z_DEFAULT_STRATEGY, QWZ_VERSION, QWZ_STREAM_SIZE) == qwz::Z_OK) {
            uint32_t produced = 0, consumed = 0;
            // This reads the installed fix-up table, which all workers share. It must therefore
            // not be changed while a batch is running.
            int r = zlib_deflate_run(z, j->in, j->out, j->outSize, j->inLen, &produced, &consumed, 1);
            qwz::deflateEnd(z);
            got = r < 0 ? -1 : (int32_t)produced;
        }
    }
    t_arena = nullptr;
    return got;
}

// Lives on the stack of pack_blocks, which may not return before every worker has let go of it.
struct PackRun {
    PackJob* jobs;
    uint32_t count;
    uint32_t next;     // the next job to take, taken atomically
    uint32_t threads;  // the arenas set up: workers of a higher index take no job
    PackArena arenas[kPackThreads];
};

void pack_take(PackRun* run, PackArena* a) {
    for (;;) {
        // The atomic step gives each index to a single thread, so a thread with short jobs simply
        // takes more of them. Relaxed order is enough because the jobs themselves are handed over
        // under the pool's lock.
        uint32_t i = __atomic_fetch_add(&run->next, 1u, __ATOMIC_RELAXED);
        if (i >= run->count) return;
        run->jobs[i].got = pack_one(&run->jobs[i], a);
    }
}

// The workers, started at the first batch and kept idle between the batches of one apply (a
// thread started and joined per sector cost more than a sector's share of the work left to
// hide); pack_blocks_stop ends them. Worker t packs with arena t of the batch.
struct PackPool {
    pthread_t ids[kPackThreads];
    uint32_t started;  // workers 1 .. started run
    bool ready;        // the lock and conditions are set up
    pthread_mutex_t lock;
    pthread_cond_t work, done;
    // Under the lock.
    PackRun* run;         // the batch in work
    uint32_t generation;  // one more per batch
    uint32_t busy;        // workers not yet through the batch
    int stop;
};
PackPool g_pack;

void* pack_thread(void* arg) {
    uint32_t t = (uint32_t)(uintptr_t)arg;
    pthread_mutex_lock(&g_pack.lock);
    // The pool starts at generation 0 and gives no batch before its workers are started: a
    // worker that comes up late still sees the first one as new.
    uint32_t seen = 0;
    for (;;) {
        while (!g_pack.stop && g_pack.generation == seen) pthread_cond_wait(&g_pack.work, &g_pack.lock);
        if (g_pack.stop) break;
        seen = g_pack.generation;
        // Copied while the lock is held; the packing itself runs without it, so the workers do not
        // hold each other up.
        PackRun* run = g_pack.run;
        pthread_mutex_unlock(&g_pack.lock);
        // A worker without an arena in this batch skips the work but still counts itself off
        // below, because busy was set to the number of all started workers.
        if (t < run->threads) pack_take(run, &run->arenas[t]);
        pthread_mutex_lock(&g_pack.lock);
        if (--g_pack.busy == 0) pthread_cond_signal(&g_pack.done);
    }
    pthread_mutex_unlock(&g_pack.lock);
    return nullptr;
}

// Sets up the lock and starts up to workers threads; false when not even the lock can be had.
bool pack_pool_start(uint32_t workers) {
    if (!g_pack.ready) {
        if (pthread_mutex_init(&g_pack.lock, nullptr) != 0) return false;
        if (pthread_cond_init(&g_pack.work, nullptr) != 0) {
            pthread_mutex_destroy(&g_pack.lock);
            return false;
        }
        if (pthread_cond_init(&g_pack.done, nullptr) != 0) {
            pthread_cond_destroy(&g_pack.work);
            pthread_mutex_destroy(&g_pack.lock);
            return false;
        }
        g_pack.ready = true;
        g_pack.generation = 0;
        g_pack.stop = 0;
        g_pack.started = 0;
        for (uint32_t t = 1; t <= workers && t < kPackThreads; ++t) {
            // Stops at the first thread that cannot be started, so the running workers are
            // numbered 1 to started without gaps, which the joins in pack_blocks_stop rely on.
            if (pthread_create(&g_pack.ids[t], nullptr, pack_thread, (void*)(uintptr_t)t) != 0) break;
            g_pack.started = t;
        }
    }
    return true;
}
}  // namespace

// Room for the arenas of all threads, each with 16 bytes for alignment: 4 * (393216 + 16) =
// 1572928 bytes.
uint32_t pack_blocks_room(void) {
    return kPackThreads * (kPackArena + 16);
}

void pack_blocks(PackJob* jobs, uint32_t count) {
    // Jobs that still show -2 on return were not packed. The early returns below leave the whole
    // batch like that, so the caller has to handle such jobs itself.
    for (uint32_t i = 0; i < count; ++i) jobs[i].got = -2;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // With 8 processors and 3 jobs, most is 4 and threads is 3. A failed processor query counts as
    // a single processor, which leaves the batch unpacked.
    uint32_t most = cpus < (long)kPackThreads ? (uint32_t)(cpus > 0 ? cpus : 1) : kPackThreads;
    uint32_t threads = most > count ? count : most;
    MalState m = mal_state();
    // Asks for the room of all four arenas even when fewer are used, so the allocations below need
    // no check of their own.
    if (threads < 2 || m.curr_finish - m.curr_start < pack_blocks_room()) return;
    // Starts workers for the processors and not for this batch's size, because the pool is started
    // once and a later batch may be larger.
    if (!pack_pool_start(most - 1)) return;
    void* mark = mal_allocate_from_end(0);
    PackRun run;
    mem_set(&run, 0, sizeof run);
    run.jobs = jobs;
    run.count = count;
    // A worker that could not start leaves its share to the others.
    run.threads = threads < g_pack.started + 1 ? threads : g_pack.started + 1;
    for (uint32_t t = 0; t < run.threads; ++t) {
        // The arenas are taken here, on the calling thread, so the workers themselves do not
        // allocate from the pool.
        uint8_t* b = (uint8_t*)mal_allocate_from_end(kPackArena + 16);
        run.arenas[t].base = (uint8_t*)(((uintptr_t)b + 15) & ~(uintptr_t)15);
    }
    pthread_mutex_lock(&g_pack.lock);
    g_pack.run = &run;
    // Counts every started worker, including those without an arena this time: all of them wake up
    // for the new generation and count themselves off.
    g_pack.busy = g_pack.started;
    ++g_pack.generation;
    pthread_cond_broadcast(&g_pack.work);
    pthread_mutex_unlock(&g_pack.lock);
    // The caller's thread takes its share too.
    pack_take(&run, &run.arenas[0]);
    // The caller may run out of jobs while others are still packing. It has to wait for all
    // workers before run goes out of scope and the arenas go back to the pool.
    pthread_mutex_lock(&g_pack.lock);
    while (g_pack.busy) pthread_cond_wait(&g_pack.done, &g_pack.lock);
    g_pack.run = nullptr;
    pthread_mutex_unlock(&g_pack.lock);
    mal_set_free_finish(mark);
}

// Must be called from the thread that hands out the batches, with no batch running. It does
// nothing when the pool was not started. Afterwards the next pack_blocks sets up a new pool from
// generation 0.
void pack_blocks_stop(void) {
    if (!g_pack.ready) return;
    pthread_mutex_lock(&g_pack.lock);
    g_pack.stop = 1;
    pthread_cond_broadcast(&g_pack.work);
    pthread_mutex_unlock(&g_pack.lock);
    // All workers have to be joined before the conditions and the lock are destroyed, as they take
    // the lock once more on their way out.
    for (uint32_t t = 1; t <= g_pack.started; ++t) pthread_join(g_pack.ids[t], nullptr);
    pthread_cond_destroy(&g_pack.done);
    pthread_cond_destroy(&g_pack.work);
    pthread_mutex_destroy(&g_pack.lock);
    g_pack.ready = false;
    g_pack.started = 0;
}

// Writes the decoder's position as a record and returns its size; area must have room for the
// fixed part plus hdr_len bytes. It keeps the present bit state and also the captured block
// header, so that a later run can rebuild the code tables by decoding that header again.
uint32_t zlib_checkpoint_save(const qwz::z_stream* z, uint8_t* area) {
    const qwz::inflate_state* st = (const qwz::inflate_state*)z->state;
    uint32_t m = 8u + z->hdr_len;
    // The first field counts the bytes that follow it, hence the 2 taken off.
    put_u16_le(area, QW_CHECKPOINT_FIXED - 2 + (m - 8));
    area[2] = st->mode;
    area[3] = (uint8_t)st->extra;
    area[4] = (uint8_t)st->wrap;
    put_u32_le(area + 5, st->hold);
    put_u32_le(area + 9, st->bits);
    put_u32_le(area + 13, st->length);
    put_u32_le(area + 17, st->offset);
    put_u32_le(area + 21, (uint32_t)st->last);
    mem_move(area + 25, st->trailer_copy, 4);
    // Unused, but written: a record made twice must come out the same.
    mem_set(area + 29, 0, 4);
    put_u16_le(area + 33, m);
    // The replay's bit state goes bit buffer first, the other way round from the capture.
    mem_move(area + 35, z->hdr_capture + 4, 4);
    mem_move(area + 39, z->hdr_capture, 4);
    mem_move(area + 43, z->hdr_capture + 8, m - 8);
    return QW_CHECKPOINT_FIXED + (m - 8);
}

// Checks a record before its values are put into the decoder, where they would be used as lengths
// and distances. Returns 1 if it can be used. len is the number of bytes that may be read and can
// be larger than the record.
int zlib_checkpoint_valid(const uint8_t* cp, uint32_t len) {
    if (!cp || len < QW_CHECKPOINT_FIXED) return 0;
    uint32_t rest = (uint16_t)get_u16_le(cp), m = (uint16_t)get_u16_le(cp + 33);
    // m covers the replay's bit state and the saved input, which must fit the capture area.
    if (m < 8 || m - 8 > sizeof(((qwz::z_stream*)nullptr)->hdr_capture) - 8) return 0;
    // The size field must agree with m, and the record must fit into len, so both ways of finding
    // its end give the same answer.
    if (rest != QW_CHECKPOINT_FIXED - 2 + (m - 8) || 2u + rest > len) return 0;
    // A position inside a stream: any mode up to its end, never an error state.
    uint8_t mode = cp[2];
    if (mode > qwz::DONE) return 0;
    // The bit buffers are 32 bits wide, so neither count may be larger.
    if (get_u32_le(cp + 9) > 32 || get_u32_le(cp + 39) > 32 || cp[3] > 15) return 0;
    // The length and distance a mode goes on with stay inside what deflate can give.
    uint32_t length = get_u32_le(cp + 13), offset = get_u32_le(cp + 17);
    if (mode == qwz::COPY && length > 0xFFFF) return 0;
    // These tests use ranges of modes and so depend on the order of the mode values. Deflate
    // matches are 3 to 258 bytes long and reach back at most 32768 bytes, while a stored block
    // holds at most 65535 bytes.
    if (mode >= qwz::LENEXT && mode <= qwz::MATCH && length > 258) return 0;
    if ((mode == qwz::DISTEXT || mode == qwz::MATCH) && offset > 32768) return 0;
    if (mode == qwz::MATCH && (length == 0 || offset == 0)) return 0;
    if (mode >= qwz::LENEXT && mode <= qwz::DISTEXT && length < 3) return 0;
    if (mode == qwz::LIT && length > 255) return 0;
    return 1;
}

// Tells whether decoding would go on in the same way from both records. No lengths are passed, so
// both must have been found valid before. Fields that do not matter in the present mode may
// differ, and the trailer copy is not compared at all.
int zlib_checkpoints_agree(const uint8_t* x, const uint8_t* y) {
    // Both records must have the same m before the saved input is compared, since m sets how many
    // bytes are read from each.
    uint32_t m = (uint16_t)get_u16_le(x + 33);
    if (get_u16_le(x) != get_u16_le(y) || x[2] != y[2] || x[4] != y[4] || m != (uint16_t)get_u16_le(y + 33))
        return 0;
    // Bit state, last-block flag, the replay's bit state and the saved input.
    if (mem_cmp(x + 5, y + 5, 8) != 0 || mem_cmp(x + 21, y + 21, 4) != 0 ||
        mem_cmp(x + 35, y + 35, 8 + (m - 8)) != 0)
        return 0;
    // Length, distance and extra bits only count in the modes that go on with them.
    uint8_t mode = x[2];
    bool length = mode == qwz::COPY || (mode >= qwz::LENEXT && mode <= qwz::LIT);
    bool offset = mode == qwz::DISTEXT || mode == qwz::MATCH;
    bool extra = mode == qwz::LENEXT || mode == qwz::DISTEXT;
    return (!length || mem_cmp(x + 13, y + 13, 4) == 0) && (!offset || mem_cmp(x + 17, y + 17, 4) == 0) &&
           (!extra || x[3] == y[3]);
}

// Uses the shared inflate state, so the stream must be ended with inflateEnd before another one is
// opened or inflate_block is called.
int zlib_inflate_open(qwz::z_stream* z, int wbits) {
    mem_set(z, 0, sizeof *z);
    z->state = &g_inflateState;
    z->zalloc = zalloc_end;
    z->zfree = zfree_end;
    return qwz::inflateInit2_(z, wbits, QWZ_VERSION, QWZ_STREAM_SIZE);
}

// Decodes one piece of a stream, either going on from where z stands or, with a checkpoint, from
// the saved position. Returns -1 on an error, otherwise the decoder's last result.
int zlib_inflate_run(qwz::z_stream* z, const uint8_t* input, uint32_t inSize, uint8_t* output,
                     uint32_t outCap, const uint8_t* checkpoint, const uint8_t* farBytes, uint8_t* farRecord,
                     uint8_t* window) {
    qwz::inflate_state* st = (qwz::inflate_state*)z->state;
    if (!st) return -1;
    if (checkpoint) {
        uint32_t m = (uint16_t)get_u16_le(checkpoint + 33);
        // The caller gives no length, so the record's own m is used to work it out. The caller has
        // to make sure that many bytes are really there.
        if (!zlib_checkpoint_valid(checkpoint, QW_CHECKPOINT_FIXED + (m < 8 ? 0 : m - 8))) return -1;
        // Puts the bit count before the bit buffer again, undoing the swap made by
        // zlib_checkpoint_save.
        mem_move(z->hdr_capture, checkpoint + 39, 4);
        mem_move(z->hdr_capture + 4, checkpoint + 35, 4);
        mem_move(z->hdr_capture + 8, checkpoint + 43, m - 8);
        // Replay the block header from its bit state to rebuild the code tables.
        st->mode = qwz::HEAD;
        st->wrap = 0;
        st->last = 0;
        st->bits = get_u32_le(z->hdr_capture);
        st->hold = get_u32_le(z->hdr_capture + 4);
        st->hdr_replay = 1;
        st->far_mode = 0;
        z->hdr_saved = 0;
        uint8_t scratch[1];
        // The input is just the saved header bytes and there is no room for output, so the replay
        // reads the code tables without producing data. scratch merely gives the decoder a valid
        // address.
        z->next_in = z->hdr_capture + 8;
        z->avail_in = m - 8;
        z->next_out = scratch;
        z->avail_out = 0;
        if (qwz::inflate(z, qwz::Z_NO_FLUSH) < 0) return -1;
        // The saved fields go in after the replay, because decoding the header changes the same
        // fields.
        st->hdr_replay = 0;
        st->mode = checkpoint[2];
        st->extra = checkpoint[3];
        st->wrap = checkpoint[4];
        st->hold = get_u32_le(checkpoint + 5);
        st->bits = get_u32_le(checkpoint + 9);
        st->length = get_u32_le(checkpoint + 13);
        st->offset = get_u32_le(checkpoint + 17);
        st->last = (int32_t)get_u32_le(checkpoint + 21);
        mem_move(st->trailer_copy, checkpoint + 25, 4);
    }
    if (window) {
        st->window = window;
        // The given window counts as completely filled. With write at 0 the oldest byte is at the
        // front and the newest at the end, so the caller must place the latest output right at the
        // window's end.
        st->wsize = st->whave = 1u << st->wbits;
        st->write = 0;
    }
    st->far_mode = farBytes ? 1 : 0;
    z->far_source = farBytes;
    z->far_record = farRecord;
    // Counts from zero in each call, so a caller that decodes in several pieces has to add up the
    // parts.
    z->total_out = 0;
    z->next_in = input;
    z->avail_in = inSize;
    z->next_out = output;
    z->avail_out = outCap;
    int r = qwz::Z_OK;
    // Runs at least once even without input, as bits already held may still give output or the
    // stream's end.
    do {
        r = qwz::inflate(z, qwz::Z_NO_FLUSH);
    } while (r == qwz::Z_OK && z->avail_in && z->avail_out);
    return r < 0 ? -1 : r;
}

/* ---- codecs 6 and 9 ---- */

namespace {
int g_zlibHeader;
// Points at the next unread entry: codec9_compress takes 2 bytes from the front for each block, so
// blocks have to be packed in the order of the list.
const uint8_t* g_paramList;
uint32_t g_paramLeft;

int32_t deflate_into(uint16_t param, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outSize) {
    qwz::z_stream* z = zlib_deflate_open(param);
    if (!z) return -1;
    uint32_t produced = 0, consumed = 0;
    int r = zlib_deflate_run(z, in, out, outSize, inLen, &produced, &consumed, 1);
    zlib_deflate_close(z);
    return r < 0 ? -1 : (int32_t)produced;
}

// Whether a header is expected comes from block_codec_select here, whereas packing takes it from
// bit 0x1000 of the block's parameter.
int32_t codec6_decompress(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outCap) {
    return inflate_block(in, inLen, out, outCap, g_zlibHeader);
}

int32_t codec6_compress(uint16_t param, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outSize) {
    return deflate_into(param, in, inLen, out, outSize);
}

// Two layers: a deflate stream holding 8 header bytes and then a zlib stream of the payload.
int32_t codec9_decompress(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outCap) {
    // The middle layer gets one and a half times the input size: 4000 bytes allow 6000. If it does
    // not fit the block fails.
    uint64_t cap = (uint64_t)inLen + inLen / 2;
    if (outCap < 8 || cap > 0xFFFFFFF0ull) return -1;
    void* mark = mal_allocate(0);
    uint8_t* scratch = (uint8_t*)mal_allocate((uint32_t)cap);
    if (!scratch) return -1;
    int32_t n = inflate_block(in, inLen, scratch, (uint32_t)cap, g_zlibHeader);
    // The inner stream begins after the 8 plain bytes and always has a zlib header, whatever the
    // outer layer uses. Those 8 bytes are copied to the output just when the inner layer
    // succeeded.
    int32_t m = n >= 8 ? inflate_block(scratch + 8, (uint32_t)n - 8, out + 8, outCap - 8, 1) : -1;
    if (m >= 0) mem_move(out, scratch, 8);
    mal_set_free_start(mark);
    // The header flag is used up by this block, so it has to be selected again for a following
    // block that needs it.
    g_zlibHeader = 0;
    return m < 0 ? -1 : m + 8;
}

int32_t codec9_compress(uint16_t param, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outSize) {
    if (inLen < 8 || g_paramLeft < 2) return -1;
    // The list supplies the inner layer's parameter, and param itself is for the outer one. The
    // entry is consumed even if packing fails later.
    uint16_t inner = (uint16_t)get_u16_le(g_paramList);
    g_paramList += 2;
    g_paramLeft -= 2;
    // From here on the extra data is a parameter list, never a fix-up table.
    install_fixups(nullptr, 0);
    uint64_t cap = (uint64_t)outSize + outSize / 2;
    if (cap < 8 || cap > 0xFFFFFFF0ull) return -1;
    void* mark = mal_allocate(0);
    uint8_t* scratch = (uint8_t*)mal_allocate((uint32_t)cap);
    if (!scratch) return -1;
    // Packs the payload first, behind 8 bytes left free for the header, and then deflates header
    // and inner stream together. This is the reverse of codec9_decompress.
    int32_t n = deflate_into(inner, in + 8, inLen - 8, scratch + 8, (uint32_t)cap - 8);
    int32_t r = -1;
    if (n >= 0) {
        mem_move(scratch, in, 8);
        r = deflate_into(param, scratch, (uint32_t)n + 8, out, outSize);
    }
    mal_set_free_start(mark);
    return r;
}

const BlockCodec kCodecs[3] = {{nullptr, nullptr, 0, nullptr},
                               {codec6_decompress, codec6_compress, 0x8000, nullptr},
                               {codec9_decompress, codec9_compress, 0x8000, codec9_end}};
}  // namespace

// Inflates a block in two parts and saves the decoder's position between them, so that
// inflate_block_resume can later start at the cut. split is an offset in the compressed input, and
// cut receives the matching offset in the output. Returns the full output size, or -1.
int32_t inflate_block_cut(const uint8_t* in, uint32_t split, uint32_t inLen, uint8_t* out, uint32_t outCap,
                          uint8_t* cp, uint32_t* cpLen, uint32_t* cut) {
    if (split > inLen) return -1;
    void* mark = mal_allocate_from_end(0);
    qwz::z_stream z;
    if (zlib_inflate_open(&z, g_zlibHeader ? 15 : -15) != qwz::Z_OK) return -1;
    int r = zlib_inflate_run(&z, in, split, out, outCap, nullptr, nullptr, nullptr, nullptr);
    // Read now, because the second run sets total_out back to zero.
    uint32_t head = z.total_out;
    // The position is only worth keeping when every byte before the cut was taken in.
    if (r == qwz::Z_OK && z.avail_in == 0) {
        *cpLen = zlib_checkpoint_save(&z, cp);
        *cut = head;
        // Goes on with the same decoder and without a checkpoint, so its state simply carries
        // over, and the output continues right behind the first part.
        r = zlib_inflate_run(&z, in + split, inLen - split, out + head, outCap - head, nullptr, nullptr,
                             nullptr, nullptr);
    } else {
        r = -1;
    }
    uint32_t tail = z.total_out;
    qwz::inflateEnd(&z);
    mal_set_free_finish(mark);
    return r < 0 ? -1 : (int32_t)(head + tail);
}

// Decodes the rest of a block from a saved position. in must begin at the cut, and head must be
// the output just before it, at most 32 KiB, because later matches may copy from there.
int32_t inflate_block_resume(const uint8_t* cp, const uint8_t* head, uint32_t headLen, const uint8_t* in,
                             uint32_t inLen, uint8_t* out, uint32_t outCap) {
    const uint32_t wsize = 0x8000;
    if (headLen > wsize) return -1;
    void* mark = mal_allocate_from_end(0);
    uint8_t* window = (uint8_t*)mal_allocate_from_end(wsize);
    qwz::z_stream z;
    if (!window || zlib_inflate_open(&z, g_zlibHeader ? 15 : -15) != qwz::Z_OK) {
        mal_set_free_finish(mark);
        return -1;
    }
    // The output before the checkpoint ends the window; a valid stream never reaches further.
    mem_set(window, 0, wsize - headLen);
    // With 1000 bytes of earlier output they go to offset 31768, so that the newest byte is the
    // window's last, as zlib_inflate_run expects.
    mem_move(window + wsize - headLen, head, headLen);
    int r = zlib_inflate_run(&z, in, inLen, out, outCap, cp, nullptr, nullptr, window);
    uint32_t produced = z.total_out;
    ((qwz::inflate_state*)z.state)->window = nullptr;
    // The window was allocated here and not by the decoder, so its pointer was cleared first; the
    // pool mark below releases it.
    qwz::inflateEnd(&z);
    mal_set_free_finish(mark);
    return r < 0 ? -1 : (int32_t)produced;
}

int32_t codec9_end(int32_t produced) {
    return produced;
}

const BlockCodec* block_codec(uint16_t param) {
    // The low five bits choose the codec: 0x1606 & 0x1F is 6. Other numbers get an entry whose
    // functions are null, so callers must test them before a call.
    switch (param & 0x1F) {
        case 6:
            return &kCodecs[1];
        case 9:
            return &kCodecs[2];
        default:
            return &kCodecs[0];
    }
}

void block_codec_select(int zlibHeader) {
    g_zlibHeader = zlibHeader;
}

void install_param_list(const uint8_t* list, uint32_t length) {
    g_paramList = list;
    // A null list counts as empty, which makes codec9_compress fail instead of reading from it.
    // The list is not copied and must stay valid while blocks are packed.
    g_paramLeft = list ? length : 0;
}

/* ---- block fixers ---- */

namespace {
uint32_t g_cramfsPrefix;
const uint32_t kCramfsPage = 4096;
}  // namespace

// The value stays in force for all later cramfs_block_fix calls until another one is installed.
void install_cramfs_prefix(uint32_t leadPrefix) {
    g_cramfsPrefix = leadPrefix;
}

uint32_t block_fix_none(uint32_t start, uint32_t, uint8_t*, const MapRegion*, uint32_t) {
    return start;
}

// Rewrites the part of a block pointer table that falls into [start, end), where out holds the
// bytes of that range. In source mode the part is zeroed; in target mode the pointers are worked
// out from the region's block table. Every path returns start unchanged.
uint32_t cramfs_block_fix(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* region,
                          uint32_t mode) {
    if (!out || !region || end <= start || (mode != QW_FIX_TARGET && mode != QW_FIX_SOURCE)) return start;
    // The pointer table sits right before the region's compressed data; in 64 bits, so that
    // a table that would begin before the image cannot wrap.
    int64_t tableEnd = region->compStart;
    // One 4-byte pointer per started page: an uncompressed length of 10000 gives 3 pages, so with
    // compStart 0x2000 the table begins at 0x1FF4.
    int64_t tableStart = tableEnd - 4 * (((int64_t)region->uncompLength + kCramfsPage - 1) / kCramfsPage);
    // The overlap of range and table may begin or end in the middle of a pointer, which is why the
    // loop below goes byte by byte.
    int64_t lo = start > tableStart ? (int64_t)start : tableStart;
    int64_t hi = end < tableEnd ? (int64_t)end : tableEnd;
    if (lo >= hi) return start;
    // Words of the block table that belong to this region; none means there is no first word.
    uint32_t words = 0;
    if (region->blocks && region->blockSize)
        words = region->uncompLength / region->blockSize + (region->uncompLength % region->blockSize != 0);
    // Regions without words, or whose first word has its top bit set, are left as they are in both
    // modes.
    if (words == 0 || (region->blocks[0] & 0x80000000u)) return start;
    uint8_t* p = out + (lo - start);
    if (mode == QW_FIX_SOURCE) {
        mem_set(p, 0, (uint32_t)(hi - lo));
        return start;
    }
    // Each pointer is the compressed end of its block counted from the end of the ignored
    // prefix; only the bytes inside the range are written. A page the block table has no word
    // for keeps its bytes.
    for (int64_t at = lo; at < hi; ++at, ++p) {
        // With the table at 0x1FF4, the byte at 0x1FF9 is 5 bytes in, so it belongs to pointer 1
        // and is its second-lowest byte, the pointers being little-endian.
        uint64_t j = (uint64_t)(at - tableStart) / 4;
        if (j >= words) continue;
        // Takes off the ignored prefix and keeps the low 30 bits, so the two top bits of the table
        // word do not reach the pointer.
        uint32_t v = (region->blocks[j] - g_cramfsPrefix) & 0x3FFFFFFFu;
        *p = (uint8_t)(v >> (8 * ((at - tableStart) % 4)));
    }
    return start;
}
