// Address mapping and range walking for code images.
#include "qw_addrmap.h"

namespace {

bool inside(const ShiftRegion& r, uint32_t a, bool newSide) {
    uint32_t s = newSide ? r.newStart : r.oldStart;
    return a >= s && a - s < r.size;
}

// The compact number of a byte block that starts with a u16 (0xFFFF: a u32 follows).
uint32_t buf_read_u16count(ByteBuffer* b) {
    uint32_t v = buf_read_u16(b);
    return v == 0xFFFFu ? buf_read_u32(b) : v;
}

// Reads one pair table of n pairs after pair 0 into t[1 .. n]; keys are running sums and
// must not wrap, since the searches rely on the order.
bool read_pairs(ByteBuffer* b, MapPair* t, uint32_t n) {
    uint32_t key = 0;
    int32_t value = 0;
    for (uint32_t i = 1; i <= n; i++) {
        uint32_t step = buf_read_compact(b);
        int32_t dv = buf_read_compact_signed(b);
        if (tqsG.lastError) return false;
        if (step > 0xFFFFFFFEu - key) {
            qw_fail(QW_ERR_DELTA_CORRUPT);
            return false;
        }
        key += step;
        value = (int32_t)((uint32_t)value + (uint32_t)dv);
        t[i].key = key;
        t[i].value = value;
    }
    return true;
}

const MapPair* find_pair(const MapPair* table, uint32_t address, uint32_t count) {
    // First pair whose key is above the address, then the one before it.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].key > address)
            hi = mid;
        else
            lo = mid + 1;
    }
    return &table[lo ? lo - 1 : 0];
}

int32_t pair_value(const MapPair* table, uint32_t count, uint32_t address) {
    return table && count ? find_pair(table, address, count)->value : 0;
}

}  // namespace

uint32_t region_table_check(const ShiftRegion* regions, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const ShiftRegion& r = regions[i];
        if (r.size > 0xFFFFFFFFu - r.oldStart || r.size > 0xFFFFFFFFu - r.newStart)
            return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (i && regions[i - 1].oldStart + regions[i - 1].size > r.oldStart)
            return qw_fail(QW_ERR_DELTA_CORRUPT);
    }
    // New sides may come in another order; compare every pair (tables are short).
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t j = i + 1; j < count; j++) {
            const ShiftRegion& a = regions[i];
            const ShiftRegion& b = regions[j];
            if (a.size && b.size && a.newStart < b.newStart + b.size && b.newStart < a.newStart + a.size)
                return qw_fail(QW_ERR_DELTA_CORRUPT);
        }
    return 0;
}

int32_t region_shift(ImageRegions* image, uint32_t a) {
    if (!image || !image->count) return 0;
    const ShiftRegion* r = image->regions;
    if (image->cache < image->count && inside(r[image->cache], a, false))
        return (int32_t)(r[image->cache].newStart - r[image->cache].oldStart);
    uint32_t lo = 0, hi = image->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (r[mid].oldStart > a)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (!lo || !inside(r[lo - 1], a, false)) return 0;
    image->cache = lo - 1;
    return (int32_t)(r[lo - 1].newStart - r[lo - 1].oldStart);
}

int32_t region_shift_reverse(ImageRegions* image, uint32_t a) {
    if (!image || !image->count) return 0;
    const ShiftRegion* r = image->regions;
    if (image->reverseCache < image->count && inside(r[image->reverseCache], a, true))
        return (int32_t)(r[image->reverseCache].oldStart - r[image->reverseCache].newStart);
    for (uint32_t i = 0; i < image->count; i++)
        if (inside(r[i], a, true)) {
            image->reverseCache = i;
            return (int32_t)(r[i].oldStart - r[i].newStart);
        }
    return 0;
}

const MapPair* map_pair_find(const MapPair* table, uint32_t address, uint32_t count) {
    return find_pair(table, address, count);
}
const MapPair* map_pair_find2(const MapPair* table, uint32_t address, uint32_t count) {
    return find_pair(table, address, count);
}

void map_pairs_merge(MapPair* table, MapPair* scratch, uint32_t left, uint32_t total) {
    uint32_t i = 0, j = left, k = 0;
    while (i < left && j < total) scratch[k++] = table[i].key <= table[j].key ? table[i++] : table[j++];
    while (i < left) scratch[k++] = table[i++];
    while (j < total) scratch[k++] = table[j++];
    for (k = 0; k < total; k++) table[k] = scratch[k];
}

void map_pairs_sort(MapPair* table, MapPair* scratch, uint32_t count) {
    if (count < 2) return;
    uint32_t left = count / 2;
    if (count > 3) map_pairs_sort(table, scratch, left);
    if (count - left >= 2) map_pairs_sort(table + left, scratch, count - left);
    map_pairs_merge(table, scratch, left, count);
}

uint32_t addr_map_load(AddrMap* map, ImageRegions* image, DeltaStream* s, ByteBuffer* pairBytes,
                       MapSector* sectors, const uint32_t* order, uint32_t numSectors, uint32_t imageKind) {
    if (tqsG.lastError) return tqsG.lastError;
    map->stream = s;
    map->image = image;
    map->range_cursor = 0;
    map->range_end = 0x7FFFFFFFu;
    map->countdown = 0;
    map->pairs = map->pair_cache = map->reverse_pairs = map->extra_pairs = 0;
    map->pair_count = map->reverse_count = map->extra_count = 0;
    map->stream_end = 0;
    uint32_t r = stream_open(s);
    if (r > 1) return r;
    uint32_t count = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    bool ranged = (map->delta_flags & QW_MAP_RANGED) != 0;
    map->relocated = ranged;
    if (count == 1) return 0;
    // The table holds pair 0 and the closing pair at least.
    if (count < 2 || count > 0x0FFFFFFFu) return qw_fail(QW_ERR_DELTA_CORRUPT);
    MapPair* pairs = (MapPair*)mal_allocate(count * 8u);
    if (!pairs) return tqsG.lastError;
    uint32_t n = 0;
    MapPair* extra = 0;
    if (ranged) {
        n = read_u32(s);
        if (tqsG.lastError) return tqsG.lastError;
        if (n > 0x0FFFFFFEu) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (!(extra = (MapPair*)mal_allocate((n + 1) * 8u))) return tqsG.lastError;
    }
    if (!pairBytes) return qw_fail(QW_ERR_DELTA_CORRUPT);
    pairs[0].key = 0;
    pairs[0].value = 0;
    if (!read_pairs(pairBytes, pairs, count - 2)) return tqsG.lastError;
    pairs[count - 1].key = 0xFFFFFFFFu;
    pairs[count - 1].value = count > 2 ? pairs[count - 2].value : 0;
    if (ranged) {
        // The second table has no pair 0 of its own: its n pairs take slots 0 .. n - 1.
        if (!read_pairs(pairBytes, extra - 1, n)) return tqsG.lastError;
        extra[n].key = 0xFFFFFFFFu;
        extra[n].value = 0;
        map->extra_pairs = extra;
        map->extra_count = n;
    }

    // Correction schedules of the sectors.
    uint32_t k = read_compact(s);
    if (tqsG.lastError) return tqsG.lastError;
    if (k > numSectors) return qw_fail(QW_ERR_DELTA_CORRUPT);
    if (k) {
        uint32_t total = 0;
        for (uint32_t i = 1; i < k; i++) {
            uint32_t step = read_compact(s);
            if (step > 0xFFFFFFFFu - total) return qw_fail(QW_ERR_DELTA_CORRUPT);
            total += step;
            uint32_t sec = imageKind == 0 ? order[i] : i;
            if (sec >= numSectors) return qw_fail(QW_ERR_DELTA_CORRUPT);
            sectors[sec].w[QW_MS_WORD(6)] = total;
        }
        // One more increment: where the last sector's schedule ends.
        uint32_t last = read_compact(s);
        if (last > 0xFFFFFFFFu - total) return qw_fail(QW_ERR_DELTA_CORRUPT);
        total += last;
        for (uint32_t i = 1; i < k; i++) {
            uint32_t sec = imageKind == 0 ? order[i] : i;
            sectors[sec].w[QW_MS_WORD(7)] = read_compact(s);
        }
        if (tqsG.lastError) return tqsG.lastError;
        uint32_t base = stream_tell(s);
        for (uint32_t i = 1; i < k; i++) sectors[imageKind == 0 ? order[i] : i].w[QW_MS_WORD(6)] += base;
        uint32_t sec0 = imageKind == 0 ? order[0] : 0;
        if (sec0 >= numSectors) return qw_fail(QW_ERR_DELTA_CORRUPT);
        sectors[sec0].w[QW_MS_WORD(7)] = read_compact(s);
        if (tqsG.lastError) return tqsG.lastError;
        sectors[sec0].w[QW_MS_WORD(6)] = stream_tell(s);
        map->pairs = pairs;
        map->pair_count = count;
        if (imageKind == 0) {
            uint32_t end = base + total;
            uint32_t here = stream_tell(s);
            map->stream_end = end > here ? end : here;
        } else {
            uint32_t pair[2] = {sectors[0].w[QW_MS_WORD(6)], sectors[0].w[QW_MS_WORD(7)]};
            addr_map_seek(map, pair);
        }
    }
    map->pairs = pairs;
    map->pair_count = count;
    map->pair_cache = pairs;
    map->range_end = 0x7FFFFFFFu;
    map->relocated = ranged;
    if (ranged) return addr_map_build_reverse(map);
    return tqsG.lastError;
}

uint32_t addr_map_build_reverse(AddrMap* map) {
    uint32_t n = map->pair_count;
    if (!map->pairs || n == 0) return 0;
    MapPair* rev = (MapPair*)mal_allocate(n * 8u);
    if (!rev) return tqsG.lastError;
    rev[0].key = 0;
    rev[0].value = 0;
    for (uint32_t i = 1; i < n; i++) {
        const MapPair& p = map->pairs[i];
        if (p.key == 0xFFFFFFFFu) {
            rev[i].key = 0xFFFFFFFFu;
            rev[i].value = 0;
        } else {
            rev[i].key = p.key + (uint32_t)region_shift(map->image, p.key) + (uint32_t)p.value;
            rev[i].value = p.value;
        }
    }
    // The scratch is only needed while sorting.
    MapPair* scratch = (MapPair*)mal_allocate(n * 8u);
    if (!scratch) return tqsG.lastError;
    map_pairs_sort(rev, scratch, n);
    mal_free_start(scratch);
    map->reverse_pairs = rev;
    map->reverse_count = n;
    return 0;
}

namespace {
// Decreases the countdown; true when this translation takes the next scheduled correction.
bool scheduled(AddrMap* m) {
    if (!m->pairs || !m->countdown) return false;
    return --m->countdown == 0;
}
int32_t cached_value(AddrMap* m, uint32_t a) {
    MapPair* c = m->pair_cache;
    if (c && c >= m->pairs && c + 1 < m->pairs + m->pair_count && c->key <= a && a < c[1].key)
        return c->value;
    const MapPair* f = find_pair(m->pairs, a, m->pair_count);
    m->pair_cache = (MapPair*)f;
    return f->value;
}
}  // namespace

uint32_t addr_map_forward(AddrMap* m, uint32_t position, uint32_t a) {
    (void)position;
    uint32_t s = (uint32_t)region_shift(m->image, a);
    if (scheduled(m)) {
        int32_t d = read_compact_signed(m->stream);
        m->countdown = read_compact(m->stream);
        return a + s + (uint32_t)d;
    }
    if (!m->pairs) return a + s;
    return a + s + (uint32_t)cached_value(m, a);
}

uint32_t addr_map_forward_ranges(AddrMap* m, uint32_t p, uint32_t a) {
    uint32_t s = (uint32_t)region_shift(m->image, a);
    if (!scheduled(m)) return a + (uint32_t)pair_value(m->pairs, m->pair_count, a) + s;
    int32_t d = read_compact_signed(m->stream);
    while (p >= m->range_end) {
        const RelocRange* next = m->range_cursor ? m->range_cursor + 1 : m->reloc_ranges;
        if (!next || (m->range_cursor && m->range_cursor->end == 0xFFFFFFFFu)) break;
        m->range_cursor = next;
        m->relocated = next->relocated != 0;
        m->range_end = next->end;
        if (next->end == 0xFFFFFFFFu) break;
    }
    uint32_t out = m->relocated ? a + (uint32_t)d : a + s + (uint32_t)d;
    m->countdown = read_compact(m->stream);
    return out;
}

uint32_t addr_map_reverse(AddrMap* m, uint32_t position, uint32_t a) {
    (void)position;
    if (scheduled(m)) {
        int32_t d = read_compact_signed(m->stream);
        m->countdown = read_compact(m->stream);
        if (m->delta_flags & QW_MAP_RANGED) return a - (uint32_t)d;
        // Without ranged mapping the forward correction was added to the region shift too.
        uint32_t b = a - (uint32_t)d;
        return b + (uint32_t)region_shift_reverse(m->image, b);
    }
    int32_t p = pair_value(m->reverse_pairs, m->reverse_count, a);
    int32_t q = pair_value(m->extra_pairs, m->extra_count + 1, a);
    uint32_t r = (uint32_t)region_shift_reverse(m->image, a - (uint32_t)p);
    return a + r - (uint32_t)p - (uint32_t)q;
}

void addr_map_tell(const AddrMap* m, uint32_t pair[2]) {
    pair[0] = m->stream ? stream_tell(m->stream) : 0;
    pair[1] = m->countdown - 1;
}

void addr_map_seek(AddrMap* m, const uint32_t pair[2]) {
    if ((m->options & QW_OPT_BIT29) && !(m->delta_flags & QW_MAP_FLAG0)) m->range_end = 0;
    if (!m->pairs) return;
    stream_seek(m->stream, pair[0]);
    m->countdown = pair[1] + 1;
}

void addr_map_finish(AddrMap* m) {
    if (m->pairs && stream_tell(m->stream) < m->stream_end) stream_seek(m->stream, m->stream_end);
}

/* ---- ranges ---- */

const uint8_t* sector_table_load(ByteBuffer* b, uint32_t index, MapSector* sectors, uint32_t numSectors,
                                 uint32_t* length) {
    if (index < 6 || index + 1 > 13) {
        qw_fail(QW_ERR_DELTA_CORRUPT);
        return 0;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < numSectors; i++) {
        sum += buf_read_u16count(b);
        sectors[i].w[QW_MS_WORD(index)] = sum;
    }
    for (uint32_t i = 0; i < numSectors; i++)
        sectors[i].w[QW_MS_WORD(index + 1)] = (uint32_t)buf_read_compact_signed(b);
    uint32_t len = buf_read_compact(b);
    if (tqsG.lastError) return 0;
    if (b->position > b->size || len > b->size - b->position) {
        qw_fail(QW_ERR_DELTA_CORRUPT);
        return 0;
    }
    const uint8_t* at = b->data + b->position;
    b->position += len;
    if (length) *length = len;
    return at;
}

uint32_t range_types_load(DeltaStream* s, RangeList* out, MapSector* sectors, uint32_t numSectors,
                          uint32_t deltaFlags) {
    if (tqsG.lastError) return tqsG.lastError;
    out->sectorData[0] = out->sectorData[1] = 0;
    out->sectorDataLen[0] = out->sectorDataLen[1] = 0;
    uint32_t opened = stream_open(s);
    if (opened > 1) return opened;
    uint32_t a = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    if (a == 0xFFFFFFFFu) {
        RangeEntry* e = (RangeEntry*)mal_allocate(2 * sizeof(RangeEntry));
        if (!e) return tqsG.lastError;
        e[0].start = 0;
        e[0].type = QW_RANGE_NONE;
        e[1].start = 0xFFFFFFFFu;
        e[1].type = QW_RANGE_NONE;
        out->entries = e;
        out->count = 1;
        return 0;
    }
    uint32_t b = read_u32(s), c = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    if (b > 0xFFFFFFFFu - a || c > 0xFFFFFFFFu - a - b) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint8_t* area = (uint8_t*)mal_allocate_from_end(a + b + c);
    if (!area) return tqsG.lastError;
    if (read_bytes(s, area, a + b + c) || tqsG.lastError)
        return tqsG.lastError ? tqsG.lastError : qw_fail(QW_ERR_DELTA_CORRUPT);
    ByteBuffer starts = {area, a, 0};
    uint32_t m = buf_read_u16count(&starts);
    if (tqsG.lastError) return tqsG.lastError;
    if (m > b || m > 0x0FFFFFFEu) return qw_fail(QW_ERR_DELTA_CORRUPT);
    RangeEntry* e = (RangeEntry*)mal_allocate((m + 1) * (uint32_t)sizeof(RangeEntry));
    if (!e) return tqsG.lastError;
    uint32_t at = 0;
    for (uint32_t i = 0; i < m; i++) {
        uint32_t step = buf_read_compact(&starts);
        if (tqsG.lastError) return tqsG.lastError;
        // Starts must rise and stay below the closing entry.
        if ((i && step == 0) || step >= 0x7FFFFFFFu - at) return qw_fail(QW_ERR_DELTA_CORRUPT);
        at += step;
        e[i].start = at;
        e[i].type = area[a + i];
    }
    e[m].start = 0x7FFFFFFFu;
    e[m].type = QW_RANGE_NONE;
    out->entries = e;
    out->count = m;
    for (uint32_t i = 0; i < numSectors; i++) {
        sectors[i].w[QW_MS_WORD(12)] = 0xFFFFFFFFu;
        sectors[i].w[QW_MS_WORD(13)] = 0xFFFFu;
    }
    ByteBuffer data = {area + a + b, c, 0};
    out->sectorData[0] = sector_table_load(&data, 8, sectors, numSectors, &out->sectorDataLen[0]);
    if (tqsG.lastError) return tqsG.lastError;
    if (deltaFlags & QW_MAP_RANGED) {
        out->sectorData[1] = sector_table_load(&data, 10, sectors, numSectors, &out->sectorDataLen[1]);
        if (tqsG.lastError) return tqsG.lastError;
    }
    return 0;
}

uint32_t range_find(const RangeEntry* ranges, uint32_t count, uint32_t address) {
    uint32_t lo = 0, hi = count + 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (ranges[mid].start > address)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

namespace {
void place(RangeWalker* w, uint32_t address) {
    const RangeList* l = w->list;
    uint32_t f = range_find(l->entries, l->count, address);
    w->current = f ? f - 1 : l->count;
    if (w->current > l->count) w->current = l->count;
}
// End of the range the walker stands in (nothing ends past the closing entry).
uint32_t range_end_of(const RangeWalker* w) {
    const RangeList* l = w->list;
    return w->current >= l->count ? 0xFFFFFFFFu : l->entries[w->current + 1].start;
}
}  // namespace

void range_walk_start(const RangeTransforms* xf, RangeWalker* w, const RangeList* list,
                      const MapSector* schedule, const uint8_t* data, uint32_t start, uint32_t size,
                      uint32_t deltaFlags) {
    w->list = list;
    w->xf = xf;
    w->sector = 0;
    w->wordSwitch = 0;
    w->delta_flags = deltaFlags;
    if (xf && xf->setup) xf->setup(xf->ctx, data, start, size, schedule);
    place(w, start);
}

uint32_t range_walk(RangeWalker* w, const MapSector* sector, uint32_t a, uint32_t b, int transform,
                    uint32_t wordSwitch) {
    if (w->delta_flags & QW_MAP_WATCHDOG) {
        uint32_t r = engine_watchdog_callout();
        if (r) return qw_fail(r);
    }
    if (transform) w->sector = sector;
    w->wordSwitch = wordSwitch;
    const RangeList* l = w->list;
    const RangeTransforms* xf = w->xf;
    while (a < b) {
        uint32_t before = w->current == l->count && l->count && a < l->entries[0].start;
        uint32_t end = before ? l->entries[0].start : range_end_of(w);
        uint32_t c = b < end ? b : end;
        uint32_t type =
            before || w->current >= l->count ? (uint32_t)QW_RANGE_NONE : l->entries[w->current].type;
        uint32_t r = 0;
        qw_range_fn fn = 0;
        uint32_t from = a, to = c;
        switch (type) {
            case QW_RANGE_WORDS:
                if (transform && wordSwitch) {
                    fn = xf ? xf->words : 0;
                    from = (a + 3u) & ~3u;
                    to = c & ~3u;
                }
                break;
            case QW_RANGE_THUMB:
                fn = xf ? xf->thumb : 0;
                break;
            case QW_RANGE_ARM:
                fn = xf ? xf->arm : 0;
                break;
            case QW_RANGE_REL32:
                if (transform) fn = xf ? xf->rel32 : 0;
                break;
            default:
                break;
        }
        if (fn && from < to && (r = fn(xf->ctx, from, to))) return qw_fail(r);
        if (c == end) {
            if (before)
                w->current = 0;
            else if (w->current < l->count)
                w->current++;
            else
                break;
        }
        a = c;
    }
    return 0;
}

void range_walk_skip(RangeWalker* w, uint32_t address) {
    place(w, address);
}
