/*
 * Delta engine internals shared by its units: the engine state tqsG, the pool allocator,
 * the byte-order, string and memory helpers, CRC-32, the package reader and the delta
 * header checks. Single-threaded; everything here is static engine state or works on
 * caller memory.
 */
#ifndef FOTA_ENGINE_QW_INTERNAL_H
#define FOTA_ENGINE_QW_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "qw_engine.h"

/* Delta flag bits (flags = header word 4, flags2 = header word 5). */
#define QW_F_COMPRESS_MASK 0x1Fu
#define QW_F_MULTI_SECTION 0x40u
#define QW_F_QWLT 0x80u
#define QW_F_NO_TARGET_WRITE 0x200u
#define QW_F_NO_BACKUP_WRITE 0x400u
#define QW_F_NO_PROGRESS 0x800u
#define QW_F_SKIP_SCOUT 0x1000u
#define QW_F_TRACE_PHASES 0x2000u
#define QW_F_TRACE_SIGS 0x4000u
#define QW_F_TRACE_SECTORS 0x8000u
#define QW_F_TRACE_DELTA 0x10000u
#define QW_F_TRACE_SOURCE 0x20000u
#define QW_F_TRACE_BACKUP_RD 0x40000u
#define QW_F_TRACE_TARGET 0x80000u
#define QW_F_TRACE_BACKUP_WR 0x100000u
#define QW_F_TRACE_FS 0x200000u
#define QW_F_TRACE_MAL 0x800000u
#define QW_F_READ_BACK 0x2000000u
#define QW_F_VERIFY_SAME 0x10000000u
#define QW_F_IFS 0x20000000u
#define QW_F_LITTLE_ENDIAN 0x80000000u

#define QW_F2_REVERSE 0x0001u
#define QW_F2_STREAMED 0x0040u
#define QW_F2_FS 0x0080u
#define QW_F2_FS_CHAIN_END 0x0100u
#define QW_F2_CHAIN 0x0200u
#define QW_F2_WATCHDOG1 0x0400u
#define QW_F2_WATCHDOG2 0x0800u
#define QW_F2_WATCHDOG3 0x1000u

#define QW_PREFIX_SIZE 24u
#define QW_IMAGE_HEADER_SIZE 104u

/* The 24 bytes every delta starts with. */
typedef struct DeltaPrefix {
    uint32_t deltaSig;
    uint32_t deltaSize;
    uint32_t version;
    uint32_t scoutVersion;
    uint32_t flags;
    uint32_t flags2;
} DeltaPrefix;

/* Image delta header: 22 words, then the size and signature record. */
typedef struct ImageHeader {
    uint32_t w[22];
} ImageHeader;
enum {
    IH_DELTA_SIG = 0,
    IH_DELTA_SIZE,
    IH_VERSION,
    IH_SCOUT_VERSION,
    IH_FLAGS,
    IH_FLAGS2,
    IH_NUM_IGNORE,
    IH_NUM_DELTAS,
    IH_NUM_BUFFERS,
    IH_NUM_INTERNAL,
    IH_OLD_OFFSET,
    IH_NEW_OFFSET,
    IH_OLD_SIZE,
    IH_NEW_SIZE,
    IH_SECTOR_SIZE,
    IH_WORD15,
    IH_WORD16,
};

/* Ignored range of a section, in memory closed by {0x7FFFFFFF, 0x7FFFFFFF, 0}. */
typedef struct IgnoreRange {
    uint32_t oldPos;
    uint32_t newPos;
    uint32_t length;
} IgnoreRange;

/* Progress block: twelve words, cleared per delta. */
typedef struct Progress {
    uint32_t verifyTotal;
    uint32_t verifyDone;
    uint32_t sourceBytes;
    uint32_t targetBytes;
    uint32_t finishedTarget;
    uint32_t sectionSteps;
    uint32_t lastReported;
    uint32_t deltaCount;
    uint32_t deltasDone;
    uint32_t scoutInRun;
    uint32_t currentSectionTarget;
    uint32_t spare;
} Progress;

typedef uint32_t (*qw_progress_fn)(uint32_t percent);

struct CompressedMap;

/* One slot of the cache of decompressed source blocks: the block's key (its block-table
 * entry; 0 = empty), its buffer and the buffer's size, and the use counter it was filled at. */
typedef struct BlockCacheSlot {
    uintptr_t key;
    uint8_t* buffer;
    uint32_t size;
    uint32_t counter;
} BlockCacheSlot;
#define QW_CACHE_SLOTS 5u

/* The engine's one state record. */
typedef struct TqsG {
    void* et;            /* in-place plan (image update) */
    uint32_t numOrdered; /* the plan's ordered-sector count, for progress */
    uint32_t oldLen, newLen;
    uint32_t imageStart;
    uint32_t newSig, oldSig;
    uint32_t sectorSz, sectorSz2;
    uint32_t lastError;
    void* userCtx;
    uint32_t sectionOffset;
    uint32_t deltaOffset;
    uint8_t* sectorBuf;
    uint32_t numBuffers, numInternalBuffers, totalBuffers;
    uint32_t* bufferAddrs;
    uint8_t op;
    uint32_t flags, flags2;
    uint32_t numSections;
    uint16_t curSection;
    uint8_t compressType;
    IgnoreRange* ignoreRanges;
    uint32_t numIgnoreRanges;
    uint32_t resumePoint;
    uint32_t littleEndian;
    uint32_t sectorVerifyCount;
    /* call-out slots (filled by the image, streamed and file-system updates) */
    uint32_t (*readSource)(uint32_t address, void* buf, uint32_t size);
    uint32_t (*readSource2)(uint32_t address, void* buf, uint32_t size);
    uint32_t (*writeTarget)(uint32_t position, const uint8_t* sector);
    uint32_t (*writeBackup)(uint32_t buffer, uint8_t* data, uint32_t length);
    uint32_t (*readBackup)(uint32_t buffer, uint32_t offset, void* buf, uint32_t size);
    uint32_t (*readDelta)(void* buf, uint32_t offset, uint32_t size);
    void* altWriter[3]; /* target-writer override */
    qw_progress_fn progress;
    Progress prog;
    /* compressed sections: the target map (its other is the source map) and this record */
    struct CompressedMap* targetMap;
    struct TqsG* self;
    /* source block cache: five slots of one block each, or slots 0 and 2 as the two buffers
     * taken from the pool's end for single-block regions (block size 0x7FFFFFFF) */
    BlockCacheSlot cache[QW_CACHE_SLOTS];
    uint8_t* cacheInput; /* decompression input scratch */
    uint32_t cacheInputSize;
    uint32_t cacheCounter;   /* running use counter */
    uint32_t cacheBlockSize; /* the source map's block size; 1 once switched off */
    void* cacheEndMark;      /* two-buffer mode: the pool's end before the first buffer */
    /* compressed sections: the lengths of the two uncompressed views the moves work in */
    uint32_t viewOldLen, viewNewLen;
    /* and, per target sector, where the part of the target view that it produces begins
     * (viewSectorCount + 1 entries; the plan's sector records start there) */
    const uint32_t* viewSectorStarts;
    uint32_t viewSectorCount;
    /* the same for the source sectors and the source view (viewSourceCount + 1 entries) */
    const uint32_t* viewSourceStarts;
    uint32_t viewSourceCount;
} TqsG;

extern TqsG tqsG;

/* ---- trace ---- */
#define QW_TRACE(...) QW_Trace(tqsG.userCtx, __VA_ARGS__)
#define QW_TRACE_IF(bit, ...)                                        \
    do {                                                             \
        if (tqsG.flags & (bit)) QW_Trace(tqsG.userCtx, __VA_ARGS__); \
    } while (0)
/* Stores a result in lastError and gives it back. */
static inline uint32_t qw_fail(uint32_t code) {
    tqsG.lastError = code;
    return code;
}

/* ---- pool allocator ---- */
void mal_create(void* address, uint32_t size);
void* mal_allocate(uint32_t size);
void* mal_allocate_from_end(uint32_t size);
void mal_free_all(void);
void mal_free_to_start(void);
void mal_free_to_finish(void);
void mal_free_start(void* position);
int mal_set_free_start(void* position);
void mal_set_free_finish(void* position);
void region_create(void* address, uint32_t size);
void* region_allocate(uint32_t size);
void* mal_allocate_fwd(uint32_t size);
int mal_set_free_start_fwd(void* position);
/* Pool view for tests and the RAM self-test. */
typedef struct MalState {
    uintptr_t start, finish, curr_start, curr_finish;
    uintptr_t region_start, region_finish, region_curr;
} MalState;
MalState mal_state(void);

/* ---- utilities ---- */
void put_u16_le(uint8_t* p, uint32_t v);
void put_u32_le(uint8_t* p, uint32_t v);
int32_t get_u16_le(const uint8_t* p);
uint32_t get_u32_le(const uint8_t* p);
uint32_t get_u32_image(const uint8_t* p);
int32_t get_u16_image(const uint8_t* p);
void put_u32_image(uint8_t* p, uint32_t v);
void put_u16_image(uint8_t* p, uint32_t v);

uint32_t str_len(const char* s);
uint32_t wstr_len(const qw_wchar* s);
int32_t wstr_cmp(const qw_wchar* a, const qw_wchar* b);
int32_t wstr_icmp(const qw_wchar* a, const qw_wchar* b, uint32_t count);
int32_t str_icmp(const char* a, const char* b);
qw_wchar* wstr_cpy(qw_wchar* dst, const qw_wchar* src);
qw_wchar* wstr_cat(qw_wchar* dst, const qw_wchar* src);
qw_wchar* wstr_copy_noterm(qw_wchar* dst, const qw_wchar* src);
char* wstr_to_str(char* dst, const qw_wchar* src);
qw_wchar* str_to_wstr(qw_wchar* dst, const char* src);
const qw_wchar* wstr_str(const qw_wchar* haystack, const qw_wchar* needle);
int wstr_is_prefix(const qw_wchar* a, const qw_wchar* b);
/* UTF-16 to 8-bit for traces, at most 255 characters (and at most count units). */
char* wide_to_ascii_path(char* dst, const qw_wchar* src, uint32_t count);

void mem_move(void* dst, const void* src, uint32_t count);
void mem_move_bytes(void* dst, const void* src, uint32_t count);
void mem_set(void* buf, uint8_t value, uint32_t count);
void mem_clear(void* buf, uint32_t count);
int32_t mem_cmp(const void* a, const void* b, uint32_t count);
uint32_t udiv(uint32_t a, uint32_t b);
uint32_t umod(uint32_t a, uint32_t b);
uint32_t sum_of_quotients(uint32_t count, const uint32_t* a, const uint32_t* b);

/* Bentley-McIlroy quicksort of count elements of size bytes (not stable). */
void quicksort(void* base, uint32_t count, uint32_t size, int32_t (*cmp)(const void*, const void*));

uint32_t crc32_update(const void* data, uint32_t size, uint32_t crc);
uint32_t crc32(const void* data, uint32_t size);
// Caps the CRC kernels at a level (0 tables, 1 128-bit, 2 256-bit and 3 512-bit carry-less
// multiplication; -1 no cap), so that the tests reach each one; returns the widest level this CPU has.
int crc32_force_level(int level);

/* ---- package reader ---- */
typedef struct DpIterator {
    uint32_t indexOffset;
    uint32_t indexWord0;
    uint32_t numMatching;
    uint32_t numDeltas;
    uint32_t current;
    uint32_t entryOffset;
    uint32_t attribute, identifier, itemCount;
    const uint32_t* componentIds;
    uint32_t numComponentIds;
    uint32_t componentMask;
    uint32_t packageSize;
} DpIterator;

uint32_t dp_is_package(int* yes);
uint32_t dp_check_version(const uint8_t* head);
uint32_t dp_crc(uint32_t size, uint32_t* crc);
uint32_t dp_verify(void);
uint32_t dp_open(DpIterator* it, const uint32_t* ids, uint32_t numIds, uint32_t mask);
uint32_t dp_first_component(DpIterator* it, uint32_t* offset);
uint32_t dp_next_component(DpIterator* it, uint32_t* offset);
uint32_t dp_read_component(DpIterator* it, uint32_t* offset);
uint32_t dp_component_delta(DpIterator* it, uint32_t i, uint32_t* offset, uint32_t* size, int raw);
uint32_t dp_find_component(DpIterator* it, uint32_t n, uint32_t* i);
/* Host queries. */
uint32_t dp_package_crc(uint32_t* crc);
uint32_t dp_matching_count(DpIterator* it, uint32_t* count);
uint32_t dp_nth_delta(DpIterator* it, uint32_t n, uint32_t* offset, uint32_t* size, int raw);
uint32_t dp_trailer_word(DpIterator* it, uint32_t n, uint32_t* word);
uint32_t dp_trailer_data(DpIterator* it, uint32_t n, void* buf, uint32_t capacity, uint32_t* length);
uint32_t dp_versions(uint32_t* version, uint32_t* scoutVersion);
uint32_t dp_verify_own_pool(void* ram, uint32_t size);

/* ---- delta headers ---- */
void parse_prefix(const uint8_t* bytes, DeltaPrefix* p);
ImageHeader* parse_image_header(const uint8_t* bytes, uint32_t* length);
void parse_size_record(const uint8_t* bytes);
const uint8_t* parse_ignore_ranges(const uint8_t* bytes, uint32_t n);
uint32_t check_delta_header(const DeltaPrefix* prefix, uint32_t limit);
uint32_t _dalta_calc_sig(const DeltaPrefix* prefix);
/* Reads through the installed delta reader (deltaOffset + offset). */
uint32_t delta_read(void* buf, uint32_t offset, uint32_t size);
void install_delta_reader(void);

/* ---- sequencing ---- */
/* Clears the whole engine state record, as the entry does at every call. */
void engine_state_clear(void);
/* Clears the engine state for one image update and keeps what the sequencing owns: the
 * flag bits that carry over from delta to delta, the delta offset and the progress block. */
void engine_state_clear_for_image(void);
/* Clears the progress block's counts of the image in work (verify steps, byte totals,
 * finished target, steps in the section); the last value reported, the delta counts and
 * the scout-in-run flag stay. */
void progress_clear_counts(Progress* pr);
uint32_t engine_init(void);
uint32_t report_progress(void);
/* Kicks the watchdog when option 1 is on; a nonzero answer is stored and returned. */
uint32_t qw_watchdog(void);

/* CRC-32 of [position, position + size) of data (which holds that window) outside every
 * ignored range, by the ranges' old or new positions; chained from crc. */
uint32_t crc_old_side(const IgnoreRange* ranges, uint32_t n, const uint8_t* data, uint32_t position,
                      uint32_t size, uint32_t crc);
uint32_t crc_new_side(const IgnoreRange* ranges, uint32_t n, const uint8_t* data, uint32_t position,
                      uint32_t size, uint32_t crc);
/* Bytes of [position, position + size) outside every ignored range, by the new positions:
 * what crc_new_side counts. */
uint32_t counted_new_side(const IgnoreRange* ranges, uint32_t n, uint32_t position, uint32_t size);
/* zlib's crc32_combine: the CRC-32 of A followed by B from those of A and B (B len2 bytes). */
uint32_t crc32_combine_len(uint32_t crcA, uint32_t crcB, uint32_t len2);

/* Apply engine: runs one uncompressed section in mode 0 (scout: find the resume point),
 * 1 (apply from the resume point) or 2 (find and apply). */
uint32_t apply_section(uint32_t mode, const uint8_t* streamTable, uint32_t streamTableLen);
/* The boundary records a compressed section keeps in a backup buffer that holds no pieces,
 * read back at a resume: {u16 source sector, resume data (u16 a, a bytes: an inflate
 * checkpoint, carry bytes and their count; u16 b, the block's last b output bytes, at most
 * 32768, ending with the carry bytes)} to the sector 0xFFFF, in room + 2 bytes. The bytes
 * before the end mark, or 0xFFFFFFFF when a record runs past the room, names no sector below
 * sectors or does not hold together. */
uint32_t kept_records_length(const uint8_t* list, uint32_t room, uint32_t sectors);

/* Saved section states (one-pass mode, operation 100). Slot i is section i's. */
uint32_t alloc_section_contexts(uint32_t n);
void forget_section_contexts(void);
uint32_t section_context_count(void);
const TqsG* section_context(uint32_t slot);
uint32_t save_section(uint32_t i);
uint32_t load_section(uint32_t slot);
uint32_t store_section_resume(void);
int32_t find_section_slot(uint32_t section);
void sort_sections(void);
uint32_t apply_kept_sections(void* userCtx);
/* Flash extent of each kept section, in slot order: a section starts where the previous one's
 * sector-rounded end leaves off when that reaches beyond its own start. */
typedef struct SectionExtent {
    uint32_t start, end, size;
} SectionExtent;
uint32_t section_extents(SectionExtent* list, uint32_t capacity);
/* Fixed points where a build can hook in; these return 0. */
uint32_t hook_one_pass_start(void* userCtx);
uint32_t hook_apply_saved_start(void* userCtx);
uint32_t hook_section_before(void* userCtx, uint32_t section);
uint32_t hook_section_after(void* userCtx, uint32_t section);

/* Image driver and file-system update, called by the dispatcher. */
uint32_t update_image(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram,
                      uint32_t ramSize, void* internalRam, uint32_t internalRamSize,
                      const uint32_t* backupBuffers, uint32_t numBackupBuffers, uint32_t op,
                      uint32_t* resume);
/* Streamed image delta (flags2 0x40): the target assembled sector by sector in increasing order. */
uint32_t update_image_streamed(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram,
                               uint32_t ramSize, uint32_t op);
uint32_t fs_update(void* userCtx, const qw_wchar* sourcePath, const qw_wchar* targetPath,
                   const qw_wchar* tempPath, const qw_wchar* partitionName, void* ram, uint32_t ramSize,
                   uint32_t op);

#endif
