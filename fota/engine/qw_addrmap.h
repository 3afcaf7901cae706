/*
 * Address mapping and range walking for code images: the old-to-new region shifts, the pair
 * tables and correction schedule read from streams 4 and 5, the three mapping functions, and
 * the walker that cuts a span of the image into typed ranges for the code transforms.
 * Everything lives in the engine pool.
 */
#ifndef FOTA_ENGINE_QW_ADDRMAP_H
#define FOTA_ENGINE_QW_ADDRMAP_H

#include <stdint.h>

#include "qw_stream.h"

/* One region of the image: old bytes [oldStart, oldStart + size) land at newStart. */
typedef struct ShiftRegion {
    uint32_t oldStart, newStart, size;
} ShiftRegion;

/* The image's region tables, sorted by old start; the caches hold the region found last. */
typedef struct ImageRegions {
    const ShiftRegion* regions;
    uint32_t count;
    uint32_t cache, reverseCache;
} ImageRegions;

typedef struct MapPair {
    uint32_t key;
    int32_t value;
} MapPair;

/* Relocation range of the ranged mode: runs up to end; the list ends with end 0xFFFFFFFF. */
typedef struct RelocRange {
    uint32_t end;
    uint32_t relocated;
} RelocRange;

/* The mapping words of a sector record (its words 6 to 13): the correction schedule's
 * position and first count, two selector checkpoints, the literal-pool window. */
typedef struct MapSector {
    uint32_t w[8];
} MapSector;
#define QW_MS_WORD(n) ((n)-6)

typedef struct AddrMap {
    ImageRegions* image;
    uint32_t relocated;
    const RelocRange* range_cursor;
    uint32_t range_end;
    uint32_t countdown;
    MapPair* pairs;
    MapPair* pair_cache;
    uint32_t pair_count;
    MapPair* reverse_pairs;
    uint32_t reverse_count;
    MapPair* extra_pairs;
    uint32_t extra_count;
    DeltaStream* stream;
    uint32_t stream_end;
    /* where the map gets its inputs */
    const RelocRange* reloc_ranges;
    uint32_t delta_flags; /* bit 0, bit 2 ranged mapping, bit 10 watchdog */
    uint32_t options;     /* engine option word (bit 29) */
} AddrMap;

enum { QW_RANGE_WORDS = 0, QW_RANGE_THUMB = 1, QW_RANGE_ARM = 2, QW_RANGE_REL32 = 3, QW_RANGE_NONE = 4 };
typedef struct RangeEntry {
    uint32_t start;
    uint8_t type;
} RangeEntry;

/* Range list of an image: count entries and the closing entry, and the per-sector data. */
typedef struct RangeList {
    RangeEntry* entries;
    uint32_t count;
    const uint8_t* sectorData[2];
    uint32_t sectorDataLen[2];
} RangeList;

/* The transforms of the four range types, over [start, end) of the image being rebuilt. */
typedef uint32_t (*qw_range_fn)(void* ctx, uint32_t start, uint32_t end);
typedef struct RangeTransforms {
    qw_range_fn words, thumb, arm, rel32;
    void (*setup)(void* ctx, const uint8_t* data, uint32_t start, uint32_t size, const MapSector* schedule);
    void* ctx;
} RangeTransforms;

typedef struct RangeWalker {
    const RangeList* list;
    uint32_t current; /* index of the range holding the position; count = before the first */
    const RangeTransforms* xf;
    const MapSector* sector;
    uint32_t wordSwitch;
    uint32_t delta_flags;
} RangeWalker;

#define QW_MAP_RANGED 0x0004u
#define QW_MAP_FLAG0 0x0001u
#define QW_MAP_WATCHDOG 0x0400u
#define QW_OPT_BIT29 0x20000000u

/* 0 when the regions are sorted by old start and overlap on neither side, else
 * QW_ERR_DELTA_CORRUPT (stored in lastError). */
uint32_t region_table_check(const ShiftRegion* regions, uint32_t count);
/* New start minus old start of the region holding the old address; 0 outside every region. */
int32_t region_shift(ImageRegions* image, uint32_t oldAddress);
/* Old start minus new start of the region holding the new address; 0 outside every region. */
int32_t region_shift_reverse(ImageRegions* image, uint32_t newAddress);

const MapPair* map_pair_find(const MapPair* table, uint32_t address, uint32_t count);
const MapPair* map_pair_find2(const MapPair* table, uint32_t address, uint32_t count);
void map_pairs_merge(MapPair* table, MapPair* scratch, uint32_t left, uint32_t total);
void map_pairs_sort(MapPair* table, MapPair* scratch, uint32_t count);

/* Reads the mapping section: count and schedule layout from stream 5, the pairs from the
 * byte block of stream 4. sectors is indexed by sector number; order lists the numSectors
 * sectors in the delta's order. imageKind 0 is the plain image. */
uint32_t addr_map_load(AddrMap* map, ImageRegions* image, DeltaStream* stream5, ByteBuffer* stream4,
                       MapSector* sectors, const uint32_t* order, uint32_t numSectors, uint32_t imageKind);
uint32_t addr_map_build_reverse(AddrMap* map);
uint32_t addr_map_forward(AddrMap* map, uint32_t position, uint32_t address);
uint32_t addr_map_forward_ranges(AddrMap* map, uint32_t position, uint32_t address);
uint32_t addr_map_reverse(AddrMap* map, uint32_t position, uint32_t address);
void addr_map_tell(const AddrMap* map, uint32_t pair[2]);
void addr_map_seek(AddrMap* map, const uint32_t pair[2]);
void addr_map_finish(AddrMap* map);

/* Reads the three lengths and blocks of the range information from the stream. */
uint32_t range_types_load(DeltaStream* stream, RangeList* out, MapSector* sectors, uint32_t numSectors,
                          uint32_t deltaFlags);
/* Fills words index and index + 1 of every sector from the block; the address of the L bytes
 * that follow, or null with lastError set. */
const uint8_t* sector_table_load(ByteBuffer* block, uint32_t index, MapSector* sectors, uint32_t numSectors,
                                 uint32_t* length);
/* Index of the first entry whose start is above the address (count + 1 when none is). */
uint32_t range_find(const RangeEntry* ranges, uint32_t count, uint32_t address);
void range_walk_start(const RangeTransforms* xf, RangeWalker* w, const RangeList* list,
                      const MapSector* schedule, const uint8_t* data, uint32_t start, uint32_t size,
                      uint32_t deltaFlags);
uint32_t range_walk(RangeWalker* w, const MapSector* sector, uint32_t start, uint32_t end, int transform,
                    uint32_t wordSwitch);
void range_walk_skip(RangeWalker* w, uint32_t address);

#endif
