/*
 * Compressed sections: the map that relates compressed flash positions to uncompressed ones.
 * Every compressed section has two, the source map and the target map, both read from the
 * section's stream 0; the engine keeps a live pair for the section in work and, in one-pass
 * mode, a saved pair per section beside its saved state.
 */
#ifndef FOTA_ENGINE_QW_COMPRESS_H
#define FOTA_ENGINE_QW_COMPRESS_H

#include <stdint.h>

#include "qw_stream.h"

#pragma pack(push, 4)
struct CompressedMap {
    const MapRegion** sectorRegion; /* per flash sector, the region that covers its start (numSectors + 1) */
    uint32_t leadPrefix;            /* ignored prefix of the image (target map only) */
    uint32_t curSector;             /* sector in work */
    uint32_t numSectors;
    uint32_t numBlocks; /* entries of blockTable */
    uint32_t numRegions;
    uint8_t** boundary;   /* per sector, its boundary record (null when none) */
    uint8_t* sectorState; /* a byte per sector: 1 at the start, 0 once its boundary record is present */
    uint8_t* window;      /* scratch of the largest codec scratch size */
    uint8_t* recordBuf;   /* next free byte of the boundary-record area */
    uint8_t isSource;
    uint8_t** blockCache;     /* decompressed-block pointers of the source side */
    uint32_t* blockTable;     /* a word per compressed block: bits 0-29 end, bit 30 raw, bit 31 stored */
    const uint8_t* extraData; /* fix-up table or parameter words */
    uint32_t extraLength;
    CompressedMap* other; /* target map: the source map; saved maps: each other */
    TqsG* engine;         /* the engine state the map belongs to */
    uint32_t blockSize;   /* uncompressed block size of the map as read (0x7FFFFFFF: single blocks) */
};
#pragma pack(pop)

/* The live pair, used by the section in work. */
CompressedMap* live_target_map(void);
CompressedMap* live_source_map(void);
/* The saved pair of slot i, and entry i of the source-map pointer array (null when nothing is
 * kept or i is out of range). */
CompressedMap* saved_target_map(uint32_t i);
CompressedMap* saved_source_map(uint32_t i);
CompressedMap* section_source_map(uint32_t i);

/* One side of a compressed section as its map in stream 0 gives it: regions in compressed
 * order (positions as the map places them), a word per block, the extra data, and the length
 * of the uncompressed view the regions make of the image. */
#pragma pack(push, 4)
/* A sector's boundary record ({u16 a, a bytes, u16 b, b bytes}), or null. */
struct BoundaryRef {
    const uint8_t* rec;
};
struct ImageMap {
    MapRegion* regions;
    uint32_t numRegions;
    uint32_t* blocks;
    uint32_t numBlocks;
    uint32_t blockSize;
    const uint8_t* extra;
    uint32_t extraLength;
    uint32_t imageLength;
    uint32_t viewLength;
    BoundaryRef* boundary; /* per sector */
    uint32_t numSectors;
};
#pragma pack(pop)

/* Installs the codecs and the block fixer of a compression type; the fix-up table of map
 * (null: none). 0 or 0x8000012E. */
uint32_t select_compression(uint8_t type, const ImageMap* map);
/* Reads one map from stream s for an image of imageLength bytes, every region checked to lie
 * inside it; tables from the pool. 0 or the engine's error. */
uint32_t read_compressed_map(ImageMap* m, uint32_t imageLength, DeltaStream* s);
/* Reads one map's boundary records from stream s: u32 total size, then records {u16 sector,
 * u16 n, n bytes of resume data} to the sector 0xFFFF. The resume data is {u16 a, a bytes: an
 * inflate checkpoint, up to three carry bytes and their count in the last byte; u16 b, b
 * bytes given back to the inflater with it}. Every record is checked before it is kept (a
 * sector of the map's numSectors, each at most once, lengths that add up, a checkpoint the
 * inflater can resume from); anything else is 0x8000013C. The records come from the pool. */
uint32_t read_boundary_records(ImageMap* m, uint32_t numSectors, DeltaStream* s);
/* Checks one record's resume data (n bytes at d) as read_boundary_records does: 1 or 0. */
int boundary_record_valid(const uint8_t* d, uint32_t n);
/* The uncompressed view (m->viewLength bytes) of a compressed image, and back. Codec errors
 * give 0xFFFFFFFF; a view that the map does not fit, 0x8000013C. */
uint32_t decompress_image(const ImageMap* m, const uint8_t* image, uint8_t* view);
uint32_t compress_image(const ImageMap* m, const uint8_t* view, uint8_t* image);

/* Block geometry of a region: its number of blocks, the compressed start of block j, and the
 * uncompressed offset (from the region's start) and length of block j. */
static inline uint32_t map_block_count(const MapRegion* r) {
    if (r->uncompLength == 0) return 0;
    if (r->blockSize == 0x7FFFFFFFu) return 1;
    return r->uncompLength / r->blockSize + (r->uncompLength % r->blockSize != 0);
}
static inline uint32_t map_block_start(const MapRegion* r, uint32_t j) {
    return j ? (r->blocks[j - 1] & 0x3FFFFFFFu) : r->compStart;
}
static inline uint32_t map_block_offset(const MapRegion* r, uint32_t j) {
    return r->blockSize == 0x7FFFFFFFu ? 0 : j * r->blockSize;
}
static inline uint32_t map_block_length(const MapRegion* r, uint32_t j) {
    uint32_t o = map_block_offset(r, j);
    return r->uncompLength - o < r->blockSize ? r->uncompLength - o : r->blockSize;
}
/* The block fixer of the type selected last, over the plain bytes [start, end) that precede
 * region next (null: the image's tail, which no fixer touches). */
void fix_plain_bytes(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* next, uint32_t mode);
/* Per target sector s (0 to count - 1), the uncompressed position of the first byte or block
 * whose compressed start lies at or after s x sectorSz: the part of the view that sector
 * produces begins there; starts[count] is the view's length. */
void map_sector_starts(const ImageMap* m, uint32_t sectorSz, uint32_t count, uint32_t* starts);

#endif
