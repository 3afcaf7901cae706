/*
 * Building blocks of the apply engine and of compressed sections: the pieces a target sector
 * is made of, the bisection searches over the engine's sorted tables, the walk over the source
 * bytes that no move of a chunk uses, the cache of decompressed source blocks and the list of
 * carried compressed bytes. Nothing here allocates but from the engine pool.
 */
#ifndef FOTA_ENGINE_QW_PRIMS_H
#define FOTA_ENGINE_QW_PRIMS_H

#include <stdint.h>

#include "qw_compress.h"
#include "qw_plan.h"

/* The bytes of one target sector that come from one source sector: from (move, skip) on,
 * move after move, `bytes` in all. */
struct MovePiece {
    uint32_t move;   // first move the piece covers
    uint32_t skip;   // bytes of that move before the piece
    uint32_t bytes;  // bytes the piece covers, move after move
    int32_t offset;  // byte offset in the buffer space, or -1: read from the source image
    uint16_t srcRank, dstRank;
    uint32_t sector;  // target sector
};

/* Address range of the code-aware transforms: {start, end, displacement, key}. Lists in
 * memory are framed by a leading and a closing entry. */
struct RangeEntry {
    uint32_t start, end, displacement, key;
};

/* Bisections: the last of the n entries whose key is not above v (keys unsigned), or the entry
 * before the first when there is none (index -1). */
/* Regions by uncompressed start. */
int32_t find_region(const MapRegion* regions, uint32_t n, uint32_t v);
/* Regions in the block-expanded view: uncompressed start + 12 x the index of the region's
 * first block in blockTable (a region without blocks counts as index 0). */
int32_t find_region_expanded(const MapRegion* regions, uint32_t n, const uint32_t* blockTable, uint32_t v);
/* Pieces by target position (their move's target position + their skip). A piece whose move
 * lies beyond the closing move (index numMoves) is refused: -1 with lastError set. */
int32_t find_piece(const MovePiece* pieces, uint32_t n, const PlanMove* moves, uint32_t numMoves, uint32_t v);
/* Range entries by start and by key. list points just after the leading frame entry, which is
 * what "before the first" gives; a null list gives null. */
const RangeEntry* find_range_by_start(const RangeEntry* list, uint32_t n, uint32_t v);
const RangeEntry* find_range_by_key(const RangeEntry* list, uint32_t n, uint32_t v);

/* Gap walker: for the source range [a, b), calls routine(position + offset, buffer, length)
 * for every part that no move uses, starting with the moves of chunk `chunk` of the plan and
 * going on into the following chunks while they begin before b, and advances buffer by each
 * part. *count becomes the number of chunks the range touched (1 when it stayed in the first).
 * Returns the buffer position reached. A chunk or move index outside the plan's tables ends
 * the walk with lastError set to the corrupt-delta code. */
typedef void (*qw_gap_fn)(uintptr_t from, uintptr_t to, uint32_t length);
uintptr_t walk_gaps(const UpdatePlan* et, uint32_t a, uint32_t b, uintptr_t offset, uintptr_t buffer,
                    uint32_t chunk, uint32_t* count, qw_gap_fn routine);
void gap_measure(uintptr_t from, uintptr_t to, uint32_t length);  // does nothing
void gap_copy(uintptr_t from, uintptr_t to, uint32_t length);     // moves the bytes

/* Block cache of decompressed source blocks, in tqsG. cache_init sets up the live state's
 * cache (section -1) or that of the saved state of a section, with the block size of that
 * section's source map. cache_lookup gives the slot that holds or now takes the block of
 * `key` (*hit 1 when it already held it), or -1 when the request is not cached; the slot's
 * buffer is tqsG.cache[slot].buffer. cache_release frees slot `from` and the following slots
 * that hold the same key (in two-buffer mode: both buffers). */
void cache_init(int32_t section);
int32_t cache_lookup(uintptr_t key, uint32_t size, int* hit);
void cache_release(uint32_t from);

/* Carry-record list: records {i16 identifier, u32 length (little-endian), bytes}; identifier
 * -1 (0xFFFF) ends the list, -2 (0xFFFE) marks free space. The list lies in capacity bytes. */
#define QW_RECORD_END ((int16_t)-1)
#define QW_RECORD_FREE ((int16_t)-2)
/* Frees the first record of the identifier and returns its data (its length stays in the four
 * bytes before); null when there is none or the list is broken. */
uint8_t* take_record(uint8_t* list, uint32_t capacity, int16_t id);
/* Stores length bytes of data as records of at most sectorSz bytes, identifiers first, first
 * + 1 ... (with endPart, a first record of length % sectorSz bytes as -first - 3; when length
 * is a multiple of sectorSz the end part is dropped and the identifiers start at first - 1).
 * Free runs are reused first; the rest is appended. Returns the bytes added at the end, or -1
 * with lastError set when the list is broken, has no room or an identifier would collide
 * with the end or free marks. */
int32_t put_records(uint8_t* list, uint32_t capacity, int16_t first, const uint8_t* data, uint32_t length,
                    int endPart);

#endif
