// Bisections over the engine's sorted tables, the gap walker over a plan's move chunks, the
// source block cache and the carry-record list.
#include "qw_prims.h"

namespace {

// The last of n entries whose key is not above v, or -1. The tables hold far fewer than 2^31
// entries; a count beyond that is taken as its first 2^31 - 1.
template <class E, class Key>
int32_t last_not_above(const E* a, uint32_t n, uint32_t v, Key key) {
    if (!a) return -1;
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    // Entries before lo have keys not above v, entries from hi on have keys above it. lo ends as
    // the number of entries not above v, hence the - 1 below. With keys 0, 10, 20 and v = 15, lo
    // goes 0, 2 and the result is 1. Of equal keys the last one wins.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (key(a[mid]) <= v)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (int32_t)lo - 1;
}

// Keeps an error that is already set, so the first cause is what gets reported.
uint32_t corrupt() {
    if (!tqsG.lastError) tqsG.lastError = QW_ERR_DELTA_CORRUPT;
    return tqsG.lastError;
}

}  // namespace

int32_t find_region(const MapRegion* regions, uint32_t n, uint32_t v) {
    return last_not_above(regions, n, v, [](const MapRegion& r) { return r.uncompStart; });
}

int32_t find_region_expanded(const MapRegion* regions, uint32_t n, const uint32_t* blockTable, uint32_t v) {
    uintptr_t base = (uintptr_t)blockTable;
    return last_not_above(regions, n, v, [base](const MapRegion& r) {
        uintptr_t at = (uintptr_t)r.blocks;
        // The index is the distance in words from the start of the table. A region starting at
        // 0x100 whose first block is entry 2 gets the key 0x100 + 24 = 0x118.
        uint32_t index = r.blocks && at >= base ? (uint32_t)((at - base) / sizeof(uint32_t)) : 0;
        return r.uncompStart + 12 * index;
    });
}

int32_t find_piece(const MovePiece* pieces, uint32_t n, const PlanMove* moves, uint32_t numMoves,
                   uint32_t v) {
    if (!pieces || !moves) return -1;
    bool bad = false;
    int32_t r = last_not_above(pieces, n, v, [&](const MovePiece& p) {
        // The closing move (index numMoves) is the last one a piece may name.
        if (p.move > numMoves) {
            // The key function cannot stop the bisection, so it raises a flag and returns a key
            // without touching the moves table. The search result is then thrown away.
            bad = true;
            return 0xFFFFFFFFu;
        }
        return moves[p.move].dst + p.skip;
    });
    if (bad) return corrupt(), -1;
    return r;
}

const RangeEntry* find_range_by_start(const RangeEntry* list, uint32_t n, uint32_t v) {
    if (!list) return nullptr;
    return list + last_not_above(list, n, v, [](const RangeEntry& e) { return e.start; });
}

// Needs the list in ascending key order, as find_range_by_start needs it in ascending start order.
const RangeEntry* find_range_by_key(const RangeEntry* list, uint32_t n, uint32_t v) {
    if (!list) return nullptr;
    return list + last_not_above(list, n, v, [](const RangeEntry& e) { return e.key; });
}

/* ---- gap walker ---- */

void gap_measure(uintptr_t, uintptr_t, uint32_t) {}

void gap_copy(uintptr_t from, uintptr_t to, uint32_t length) {
    if (length) mem_move((void*)to, (const void*)from, length);
}

// p is the first source byte not yet accounted for: gaps are handed out up to the next move, then
// p jumps behind that move. For [0, 100) with moves at 10 (20 bytes) and 50 (10 bytes), the gaps
// are 0-10, 30-50 and 60-100. With gap_measure and buffer 0 the result is their total, 70, which
// is the room gap_copy needs.
uintptr_t walk_gaps(const UpdatePlan* et, uint32_t a, uint32_t b, uintptr_t offset, uintptr_t buffer,
                    uint32_t chunk, uint32_t* count, qw_gap_fn routine) {
    *count = 0;
    if (!et || !et->chunks || !et->moves || chunk >= et->numChunks2) return corrupt(), buffer;
    // Positions are kept in 64 bits because a move's start plus its length can exceed 32 bits.
    uint64_t p = a;
    auto gap = [&](uint64_t end) {
        if (end > b) end = b;
        if (end <= p) return;
        uint32_t n = (uint32_t)(end - p);
        routine((uintptr_t)p + offset, buffer, n);
        buffer += n;
        p = end;
    };
    *count = 1;
    for (uint32_t c = chunk; p < b; ++c) {
        if (c > chunk) {
            // The walk goes on only into chunks that begin before the range ends.
            if (c >= et->numChunks2 || et->chunks[c].srcStart >= b) break;
            ++*count;
        }
        const PlanChunk& ch = et->chunks[c];
        // On this error the gaps found so far have already gone to the routine, and the return
        // value tells how far the buffer got.
        if ((uint64_t)ch.firstMove + ch.count > et->numMoves) return corrupt(), buffer;
        const PlanMove* mv = et->moves + ch.firstMove;
        // Moves of a chunk are in source order: start at the last one not beyond a.
        int32_t k = c == chunk ? last_not_above(mv, ch.count, a, [](const PlanMove& m) { return m.src; }) : 0;
        for (uint32_t i = k < 0 ? 0 : (uint32_t)k; i < ch.count && p < b; ++i) {
            uint64_t s = mv[i].src, e = s + mv[i].len;
            if (e <= p) continue;
            gap(s);
            // p only moves forward, so a move that lies within an earlier one cannot make bytes
            // count as unused again.
            if (e > p) p = e;
        }
    }
    // The bytes behind the last move visited, up to b, are a gap too.
    gap(b);
    return buffer;
}

/* ---- source block cache ---- */

namespace {

// A block size of this value selects two-buffer mode: only slots 0 and 2 are used, and their
// buffers are taken from the pool's end when a block is asked for.
const uint32_t kSingleBlock = 0x7FFFFFFFu;
// As a block size, 1 turns away larger requests by the size test in cache_lookup; smaller ones
// stop at the slots' null buffers.
const uint32_t kCacheOff = 1;

// Only forgets the buffers. Giving their memory back to the pool is up to the caller.
void clear_slots(TqsG& g) {
    mem_set(g.cache, 0, sizeof g.cache);
    g.cacheEndMark = nullptr;
}

uint32_t free_space() {
    MalState m = mal_state();
    return (uint32_t)(m.curr_finish - m.curr_start);
}

}  // namespace

void cache_init(int32_t section) {
    TqsG* g = &tqsG;
    const CompressedMap* map = live_source_map();
    if (section >= 0) {
        g = (TqsG*)section_context((uint32_t)section);
        map = section_source_map((uint32_t)section);
        if (!g || !map) return;
    }
    clear_slots(*g);
    g->cacheBlockSize = map->blockSize;
    if (g->cacheBlockSize != kSingleBlock) {
        if (g->cacheBlockSize == 0) {
            g->cacheBlockSize = kCacheOff;
        } else {
            // The slots are an optimisation: a pool that cannot hold them leaves the cache off
            // and the reader decodes every block anew.
            void* mark = mal_allocate(0);
            // A failed slot allocation must not count as an engine error, so lastError is put back
            // afterwards. It is all or nothing: slots already taken return to the pool through
            // mark.
            uint32_t keep = tqsG.lastError;
            for (uint32_t i = 0; i < QW_CACHE_SLOTS; ++i) {
                g->cache[i].buffer = (uint8_t*)mal_allocate(g->cacheBlockSize);
                g->cache[i].size = g->cacheBlockSize;
                if (!g->cache[i].buffer) {
                    clear_slots(*g);
                    mal_set_free_start(mark);
                    tqsG.lastError = keep;
                    g->cacheBlockSize = kCacheOff;
                    break;
                }
            }
        }
    }
    // Room for two sectors with 24 bytes extra each, or for a single sector plus 48 bytes when
    // sectors exceed 1 MiB. A 0x1000-byte sector gives 2 * 4120 = 8240.
    uint64_t in = g->sectorSz > 0x100000u ? (uint64_t)g->sectorSz + 48 : 2 * ((uint64_t)g->sectorSz + 24);
    g->cacheInput = in <= 0xFFFFFFF0ull ? (uint8_t*)region_allocate((uint32_t)in) : nullptr;
    if (!g->cacheInput && in > 0xFFFFFFF0ull) qw_fail(QW_ERR_NO_MEMORY);
    g->cacheInputSize = g->cacheInput ? (uint32_t)in : 0;
    // Starts at 1 because 0 marks a free slot, which must look older than any slot in use.
    g->cacheCounter = 1;
}

// On a miss the key is entered before the block is there. The caller has to fill the buffer or
// release the slot, as the next lookup of the key reports a hit.
int32_t cache_lookup(uintptr_t key, uint32_t size, int* hit) {
    *hit = 0;
    TqsG& g = tqsG;
    // Free slots hold key 0, so it cannot name a block.
    if (key == 0) return -1;
    if (g.cacheBlockSize == kSingleBlock) {
        for (uint32_t j = 0; j <= 2; j += 2)
            if (g.cache[j].buffer && g.cache[j].key == key && size <= g.cache[j].size) {
                *hit = 1;
                return (int32_t)j;
            }
        uint64_t need = ((uint64_t)size + 3) & ~3ull;
        // Both buffers go together, since the pool's end can only be moved back to the one mark.
        // If even that leaves too little room, the cache stays off from here on.
        if (free_space() < need || (g.cache[0].buffer && g.cache[2].buffer)) cache_release(0);
        if (free_space() < need) {
            g.cacheBlockSize = kCacheOff;
            return -1;
        }
        uint32_t j = g.cache[0].buffer ? 2 : 0;
        // Must be taken before the first buffer, so that moving the pool's end back to it frees
        // both.
        if (!g.cacheEndMark) g.cacheEndMark = mal_allocate_from_end(0);
        uint8_t* buf = (uint8_t*)mal_allocate_from_end(size);
        if (!buf) return -1;
        g.cache[j] = {key, buf, size, 0};
        return (int32_t)j;
    }
    if (size > g.cacheBlockSize) return -1;
    int32_t oldest = -1;
    for (uint32_t j = 0; j < QW_CACHE_SLOTS; ++j) {
        // Slots without a buffer: the cache is off (or was never set up).
        if (!g.cache[j].buffer) return -1;
        if (g.cache[j].key == key) {
            *hit = 1;
            return (int32_t)j;
        }
        // A hit leaves the counter alone, so the slot filled longest ago is replaced, not the one
        // least recently used. Counters 5, 0, 0 give slot 1.
        if (oldest < 0 || g.cache[j].counter < g.cache[oldest].counter) oldest = (int32_t)j;
    }
    g.cache[oldest].key = key;
    g.cache[oldest].counter = g.cacheCounter++;
    return oldest;
}

void cache_release(uint32_t from) {
    TqsG& g = tqsG;
    if (g.cacheBlockSize == kSingleBlock) {
        if (g.cacheEndMark) mal_set_free_finish(g.cacheEndMark);
        clear_slots(g);
        return;
    }
    if (from >= QW_CACHE_SLOTS) return;
    // Read before the loop, which clears the key it compares the following slots with.
    uintptr_t key = g.cache[from].key;
    for (uint32_t j = from; j < QW_CACHE_SLOTS && (j == from || g.cache[j].key == key); ++j) {
        g.cache[j].key = 0;
        // The buffer stays with the slot; counter 0 puts it first in line for the next miss.
        g.cache[j].counter = 0;
    }
}

/* ---- carry-record list ---- */

namespace {

// Two identifier bytes and four length bytes. The end mark is an identifier alone, without a
// length.
const uint32_t kHeader = 6;

int16_t record_id(const uint8_t* p) {
    return (int16_t)(uint16_t)get_u16_le(p);
}

// Walks the list to its end mark: the end mark's offset, or -1 when a record or the end
// mark would lie outside the list.
int64_t list_end(const uint8_t* list, uint32_t capacity) {
    // 64 bits keep a huge length read from the list from wrapping round and passing the capacity
    // test.
    uint64_t at = 0;
    while (at + 2 <= capacity) {
        if (record_id(list + at) == QW_RECORD_END) return (int64_t)at;
        if (at + kHeader > capacity) return -1;
        uint64_t next = at + kHeader + get_u32_le(list + at + 2);
        if (next > capacity) return -1;
        at = next;
    }
    return -1;
}

void put_header(uint8_t* p, int16_t id, uint32_t length) {
    put_u16_le(p, (uint16_t)id);
    put_u32_le(p + 2, length);
}

// Places one record: into the first run of adjacent free records whose total size reaches
// length + 12 (the rest stays free), else after the last record. False when it cannot go
// anywhere inside the list.
bool place_record(uint8_t* list, uint32_t capacity, uint32_t* end, int16_t id, const uint8_t* data,
                  uint32_t length) {
    // Room for the record and for the header of the free record behind it. A run that would fit
    // the record exactly is passed over.
    uint64_t need = (uint64_t)length + 2 * kHeader;
    uint64_t at = 0, runStart = 0, runSize = 0;
    bool inRun = false;
    while (at < *end) {
        uint64_t size = kHeader + (uint64_t)get_u32_le(list + at + 2);
        if (record_id(list + at) != QW_RECORD_FREE) {
            inRun = false;
        } else {
            if (!inRun) {
                inRun = true;
                runStart = at;
                runSize = 0;
            }
            runSize += size;
            if (runSize >= need) {
                uint8_t* p = list + runStart;
                put_header(p, id, length);
                mem_move(p + kHeader, data, length);
                // At least 6 bytes are left here, enough for a header. With length 10, free
                // records of 10 and 16 bytes make 26; the new record takes 16 and a free one with
                // 4 data bytes remains.
                uint64_t left = runSize - kHeader - length;
                if (left > 5) put_header(p + kHeader + length, QW_RECORD_FREE, (uint32_t)(left - kHeader));
                return true;
            }
        }
        at += size;
    }
    // The 2 bytes are for the new end mark, as the record overwrites the old one.
    if ((uint64_t)*end + kHeader + length + 2 > capacity) return false;
    uint8_t* p = list + *end;
    put_header(p, id, length);
    mem_move(p + kHeader, data, length);
    *end += kHeader + length;
    put_u16_le(list + *end, 0xFFFF);
    return true;
}

}  // namespace

uint8_t* take_record(uint8_t* list, uint32_t capacity, int16_t id) {
    // list_end has checked every record up to the end mark, which lets the loop below follow the
    // lengths without tests of its own.
    if (!list || id == QW_RECORD_END || id == QW_RECORD_FREE || list_end(list, capacity) < 0) return nullptr;
    for (uint32_t at = 0;;) {
        int16_t r = record_id(list + at);
        if (r == QW_RECORD_END) return nullptr;
        if (r == id) {
            // Only the identifier changes, so the returned bytes last until put_records reuses the
            // space. Use them before storing new records.
            put_u16_le(list + at, (uint16_t)QW_RECORD_FREE);
            return list + at + kHeader;
        }
        at += kHeader + get_u32_le(list + at + 2);
    }
}

// With sectors of 4096, first = 5 and 10000 bytes, the records are 5, 6 (4096 each) and 7 (1808).
// With endPart they are -8 (the first 1808 bytes), 5 and 6. 8192 bytes with endPart give 4 and 5.
int32_t put_records(uint8_t* list, uint32_t capacity, int16_t first, const uint8_t* data, uint32_t length,
                    int endPart) {
    uint32_t sz = tqsG.sectorSz;
    int64_t e = list ? list_end(list, capacity) : -1;
    if (e < 0 || sz == 0 || capacity > 0x7FFFFFFFu || (length && !data))
        return qw_fail(QW_ERR_DELTA_CORRUPT), -1;
    uint32_t end = (uint32_t)e, start = end;
    uint32_t lead = 0;
    int32_t id = first;
    if (endPart) {
        lead = length % sz;
        if (lead == 0) --id;
    }
    // Identifiers are 16-bit on the list; one that reads as the end or free mark would break it.
    uint32_t records = lead ? 1 : 0;
    records += (length - lead) / sz + ((length - lead) % sz != 0);
    for (uint32_t r = 0; r < records; ++r) {
        int16_t v = (lead && r == 0) ? (int16_t)(-first - 3) : (int16_t)(id + (int32_t)(r - (lead ? 1 : 0)));
        // All identifiers are tested before anything is written, so a collision leaves the list as
        // it was. For example, first = 0 with endPart and a whole number of sectors would start at
        // -1, the end mark.
        if (v == QW_RECORD_END || v == QW_RECORD_FREE) return qw_fail(QW_ERR_DELTA_CORRUPT), -1;
    }
    uint32_t done = 0;
    for (uint32_t r = 0; r < records; ++r) {
        uint32_t n = (lead && r == 0) ? lead : (length - done < sz ? length - done : sz);
        int16_t v = (lead && r == 0) ? (int16_t)(-first - 3) : (int16_t)(id + (int32_t)(r - (lead ? 1 : 0)));
        // Records placed before the room ran out stay in the list.
        if (!place_record(list, capacity, &end, v, data + done, n)) return qw_fail(QW_ERR_NO_MEMORY), -1;
        done += n;
    }
    // Records that went into free runs add nothing, so 0 is a normal result.
    return (int32_t)(end - start);
}
