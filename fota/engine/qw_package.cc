// Deployment package reader and delta header checks. Every number is read byte by byte,
// little-endian; every read goes through QW_GetDelta and every offset taken from the file is
// checked against the package before it is used.
#include "qw_internal.h"

namespace {
const uint8_t kMagic[20] = {'T', 'o', 'l', 'l', 'w', 'a', 'y', 'E', 'F', 'D',
                            'P', 'a', 'c', 'k', 'a', 'g', 'e', 0,   0,   0};
const uint32_t kEntriesStart = 80;

// Package numbers are little-endian whatever the image's byte order.
struct PackageByteOrder {
    uint32_t saved;
    PackageByteOrder() : saved(tqsG.littleEndian) { tqsG.littleEndian = 1; }
    ~PackageByteOrder() { tqsG.littleEndian = saved; }
};

uint32_t callout(uint32_t r) {
    if (r) tqsG.lastError = r;
    return r;
}

uint32_t dp_read(void* buf, uint64_t offset, uint32_t size) {
    if (offset + size > 0xFFFFFFFFull) return callout(QW_ERR_NO_DELTA_READER);
    return callout(QW_GetDelta(tqsG.userCtx, buf, (uint32_t)offset, size));
}

uint32_t dp_read_u32(uint64_t offset, uint32_t* v) {
    uint8_t b[4];
    uint32_t r = dp_read(b, offset, 4);
    if (r == 0) *v = get_u32_le(b);
    return r;
}

uint32_t header_error(const char* what) {
    (void)what;
    return qw_fail(QW_ERR_DP_HEADER);
}

bool matches(const DpIterator* it) {
    bool id = false;
    for (uint32_t k = 0; k < it->numComponentIds && !id; ++k) id = it->componentIds[k] == it->identifier;
    if (!id) return false;
    return it->componentMask == 0xFFFFFFFFu || (it->attribute & it->componentMask) == it->componentMask;
}

// Reads entry fields at the iterator's entry offset; the entry must lie inside the package.
uint32_t read_entry(DpIterator* it) {
    if ((uint64_t)it->entryOffset + 28 > (uint64_t)it->packageSize - 4) {
        QW_TRACE(
            "QW Error - %x - Invalid deployment package header. Component entry at 0x%x lies outside the "
            "package\n",
            QW_ERR_DP_HEADER, it->entryOffset);
        return header_error("entry");
    }
    uint8_t b[12];
    uint32_t r = dp_read(b, (uint64_t)it->entryOffset + 16, 12);
    if (r) return r;
    it->attribute = get_u32_le(b);
    it->identifier = get_u32_le(b + 4);
    it->itemCount = get_u32_le(b + 8);
    return 0;
}

uint32_t next_entry(DpIterator* it) {
    uint64_t next = (uint64_t)it->entryOffset + 28 + 12ull * it->itemCount;
    if (next > 0xFFFFFFFFull) return header_error("next");
    it->entryOffset = (uint32_t)next;
    return 0;
}

// From the iterator's current entry on, the first matching one (current == numDeltas: none).
uint32_t seek_match(DpIterator* it) {
    while (it->current < it->numDeltas) {
        uint32_t r = read_entry(it);
        if (r) return r;
        if (matches(it)) return 0;
        if ((r = next_entry(it))) return r;
        ++it->current;
    }
    return 0;
}

uint32_t mapped_offset(DpIterator* it, uint32_t i, uint32_t* offset) {
    uint32_t size = 0;
    return dp_component_delta(it, i, offset, &size, 0);
}
}  // namespace

uint32_t dp_is_package(int* yes) {
    PackageByteOrder order;
    uint8_t head[20];
    *yes = 0;
    uint32_t r = dp_read(head, 0, 20);
    if (r) return r;
    *yes = mem_cmp(head, kMagic, 20) == 0;
    return 0;
}

uint32_t dp_check_version(const uint8_t* head) {
    uint32_t v = get_u32_le(head + 20);
    if (v == 4) return 0;
    QW_TRACE("QW Error - %x - Mismatch in DP version support. Received 0x%x, and supporting 0x%x\n",
             QW_ERR_DP_VERSION, v, 4);
    return qw_fail(QW_ERR_DP_VERSION);
}

uint32_t dp_crc(uint32_t size, uint32_t* crc) {
    uint8_t* buf = (uint8_t*)mal_allocate(4096);
    if (!buf) {
        QW_TRACE("QW Error - %x - Cannot allocateRAM - size: 0x%x\n", QW_ERR_NO_MEMORY, 4096);
        return qw_fail(QW_ERR_NO_MEMORY);
    }
    uint32_t c = 0, r = 0;
    for (uint32_t off = 0; off < size;) {
        uint32_t n = size - off < 4096 ? size - off : 4096;
        if ((r = dp_read(buf, off, n))) break;
        c = crc32_update(buf, n, c);
        QW_TRACE_IF(QW_F_TRACE_SIGS, "Tollway: delta intermediate signature value 0x%08x\n", c);
        off += n;
    }
    mal_set_free_start(buf);
    *crc = c;
    return r;
}

static uint32_t dp_size(uint32_t* size) {
    uint32_t r = dp_read_u32(28, size);
    if (r) return r;
    // Below the fixed header the signature position and the entry table make no sense.
    if (*size < kEntriesStart + 4) {
        QW_TRACE(
            "QW Error - %x - Invalid DP header. DP size is smaller than expected header size. DP size - "
            "0x%x\n",
            QW_ERR_DP_HEADER, *size);
        return qw_fail(QW_ERR_DP_HEADER);
    }
    return 0;
}

uint32_t dp_verify(void) {
    PackageByteOrder order;
    uint8_t head[32];
    uint32_t r = dp_read(head, 0, 32);
    if (r) return r;
    if (mem_cmp(head, kMagic, 20) != 0) return 0;
    if ((r = dp_check_version(head))) return r;
    uint32_t size, sig, crc;
    if ((r = dp_size(&size))) return r;
    if ((r = dp_read_u32(size - 4, &sig))) return r;
    if ((r = dp_crc(size - 4, &crc))) return r;
    if (crc != sig) {
        QW_TRACE("QW Error - %x - Invalid DP signature. Expected 0x%8x, computed 0x%8x\n",
                 QW_ERR_DP_SIGNATURE, sig, crc);
        return qw_fail(QW_ERR_DP_SIGNATURE);
    }
    return 0;
}

uint32_t dp_open(DpIterator* it, const uint32_t* ids, uint32_t numIds, uint32_t mask) {
    PackageByteOrder order;
    mem_set(it, 0, sizeof *it);
    it->componentIds = ids;
    it->numComponentIds = ids ? numIds : 0;
    it->componentMask = mask;
    uint32_t r = dp_size(&it->packageSize);
    if (r) return r;
    if ((r = dp_read_u32(32, &it->indexOffset))) return r;
    uint8_t idx[20];
    if ((r = dp_read(idx, it->indexOffset, 20))) return r;
    it->indexWord0 = get_u32_le(idx);
    uint64_t deltas = (uint64_t)get_u32_le(idx + 8) + get_u32_le(idx + 12) + get_u32_le(idx + 16);
    uint32_t entries;
    if ((r = dp_read_u32(24, &entries))) return r;
    if (deltas != entries) {
        QW_TRACE(
            "QW Error - %x - Invalid deployment package header. Number of deltas 0x%x, and number of found "
            "entries is 0x%x\n",
            QW_ERR_DP_HEADER, (uint32_t)deltas, entries);
        return qw_fail(QW_ERR_DP_HEADER);
    }
    it->numDeltas = entries;
    // The index with its offset and size pairs must lie inside the package.
    if ((uint64_t)it->indexOffset + 20 + 8ull * entries > (uint64_t)it->packageSize - 4) {
        QW_TRACE(
            "QW Error - %x - Invalid deployment package header. Delta index at 0x%x does not fit the "
            "package\n",
            QW_ERR_DP_HEADER, it->indexOffset);
        return qw_fail(QW_ERR_DP_HEADER);
    }
    it->entryOffset = kEntriesStart;
    for (uint32_t i = 0; i < entries; ++i) {
        if ((r = read_entry(it))) return r;
        if (matches(it)) ++it->numMatching;
        if ((r = next_entry(it))) return r;
    }
    it->current = 0;
    it->entryOffset = kEntriesStart;
    return 0;
}

uint32_t dp_first_component(DpIterator* it, uint32_t* offset) {
    PackageByteOrder order;
    it->current = 0;
    it->entryOffset = kEntriesStart;
    uint32_t r = seek_match(it);
    if (r) return r;
    if (it->current >= it->numDeltas) {
        QW_TRACE("QW Error - %x - No component delta was found in DP.\n", QW_ERR_DP_NO_COMPONENT);
        return qw_fail(QW_ERR_DP_NO_COMPONENT);
    }
    return mapped_offset(it, it->current, offset);
}

uint32_t dp_next_component(DpIterator* it, uint32_t* offset) {
    PackageByteOrder order;
    if (it->current >= it->numDeltas) return 0;
    uint32_t r = read_entry(it);
    if (!r) r = next_entry(it);
    if (r) return r;
    ++it->current;
    if ((r = seek_match(it))) return r;
    if (it->current >= it->numDeltas) return 0;
    return mapped_offset(it, it->current, offset);
}

uint32_t dp_read_component(DpIterator* it, uint32_t* offset) {
    PackageByteOrder order;
    if (it->current >= it->numDeltas) return qw_fail(QW_ERR_DP_NO_COMPONENT);
    uint32_t r = read_entry(it);
    if (!r) r = mapped_offset(it, it->current, offset);
    if (!r) r = next_entry(it);
    if (r) return r;
    ++it->current;
    return 0;
}

uint32_t dp_component_delta(DpIterator* it, uint32_t i, uint32_t* offset, uint32_t* size, int raw) {
    PackageByteOrder order;
    if (i >= it->numDeltas) return qw_fail(QW_ERR_DP_NO_COMPONENT);
    uint8_t b[8];
    uint32_t r = dp_read(b, (uint64_t)it->indexOffset + 20 + 8ull * i, 8);
    if (r) return r;
    uint32_t off = get_u32_le(b), sz = get_u32_le(b + 4);
    // A component delta lies inside the package, before its signature.
    if ((uint64_t)off + sz > (uint64_t)it->packageSize - 4) {
        QW_TRACE(
            "QW Error - %x - Invalid deployment package header. Delta %d at 0x%x size 0x%x lies outside the "
            "package\n",
            QW_ERR_DP_HEADER, i, off, sz);
        return qw_fail(QW_ERR_DP_HEADER);
    }
    if (raw) {
        *offset = off;
        *size = sz;
        return 0;
    }
    uint32_t mapped = off;
    if ((r = callout(QW_MapComponentOffset(tqsG.userCtx, off, &mapped)))) return r;
    *offset = mapped;
    *size = sz + (off - mapped);
    return 0;
}

uint32_t dp_find_component(DpIterator* it, uint32_t n, uint32_t* i) {
    PackageByteOrder order;
    DpIterator w = *it;
    uint32_t r = 0, seen = 0;
    while (w.current < w.numDeltas) {
        if ((r = read_entry(&w))) return r;
        if (matches(&w)) {
            if (seen == n) {
                *i = w.current;
                return 0;
            }
            ++seen;
        }
        if ((r = next_entry(&w))) return r;
        ++w.current;
    }
    return qw_fail(QW_ERR_DP_NO_NTH_COMPONENT);
}

uint32_t dp_package_crc(uint32_t* crc) {
    PackageByteOrder order;
    uint32_t size, r = dp_size(&size);
    if (r) return r;
    return dp_crc(size - 4, crc);
}

uint32_t dp_matching_count(DpIterator* it, uint32_t* count) {
    *count = it->numMatching;
    return 0;
}

uint32_t dp_nth_delta(DpIterator* it, uint32_t n, uint32_t* offset, uint32_t* size, int raw) {
    DpIterator w = *it;
    w.current = 0;
    w.entryOffset = kEntriesStart;
    uint32_t i, r = dp_find_component(&w, n, &i);
    if (r) return r;
    return dp_component_delta(&w, i, offset, size, raw);
}

// End of the n-th matching component's delta chain, stepped as the chain validation does.
static uint32_t chain_end(DpIterator* it, uint32_t n, uint32_t* end) {
    uint32_t off, size, r = dp_nth_delta(it, n, &off, &size, 1);
    if (r) return r == QW_ERR_DP_NO_NTH_COMPONENT ? qw_fail(QW_ERR_DP_COMPONENT_RANGE) : r;
    uint64_t pos = off;
    for (uint32_t guard = 0; guard < 0x10000; ++guard) {
        uint8_t b[QW_PREFIX_SIZE];
        if ((r = dp_read(b, pos, QW_PREFIX_SIZE))) return r;
        uint32_t dsize = get_u32_le(b + 4), f2 = get_u32_le(b + 20);
        if (dsize == 0) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (!(f2 & QW_F2_CHAIN) || (f2 & QW_F2_FS_CHAIN_END)) {
            pos += dsize;
            if (pos + 4 > (uint64_t)it->packageSize - 4) return qw_fail(QW_ERR_DP_DATA_POSITION);
            *end = (uint32_t)pos;
            return 0;
        }
        pos += dsize;
        if (!(f2 & (QW_F2_FS | QW_F2_FS_CHAIN_END))) pos = (pos + 3) & ~3ull;
        if (pos >= it->packageSize) return qw_fail(QW_ERR_DP_DATA_POSITION);
    }
    return qw_fail(QW_ERR_DP_DATA_POSITION);
}

uint32_t dp_trailer_word(DpIterator* it, uint32_t n, uint32_t* word) {
    PackageByteOrder order;
    uint32_t end, r = chain_end(it, n, &end);
    if (r) return r;
    if ((r = dp_read_u32(end, word))) return r;
    QW_TRACE("Tollway: component %d data word 0x%08x (%d)\n", n, *word, 100);
    return 0;
}

uint32_t dp_trailer_data(DpIterator* it, uint32_t n, void* buf, uint32_t capacity, uint32_t* length) {
    PackageByteOrder order;
    uint32_t end, len, r = chain_end(it, n, &end);
    if (r) return r;
    if ((r = dp_read_u32(end, &len))) return r;
    if ((uint64_t)end + 4 + len > (uint64_t)it->packageSize - 4) return qw_fail(QW_ERR_DP_DATA_POSITION);
    if (len > capacity) return qw_fail(QW_ERR_DP_BUFFER_SMALL);
    if ((r = dp_read(buf, (uint64_t)end + 4, len))) return r;
    *length = len;
    return 0;
}

uint32_t dp_versions(uint32_t* version, uint32_t* scoutVersion) {
    PackageByteOrder order;
    int pkg = 0;
    uint32_t r = dp_is_package(&pkg), off = 0;
    if (r) return r;
    if (pkg) {
        DpIterator it;
        if ((r = dp_open(&it, nullptr, 0, 0xFFFFFFFFu))) return r;
        uint32_t size;
        if (it.numDeltas == 0) return qw_fail(QW_ERR_DP_NO_COMPONENT);
        if ((r = dp_component_delta(&it, 0, &off, &size, 0))) return r;
    }
    uint8_t b[QW_PREFIX_SIZE];
    if ((r = dp_read(b, off, QW_PREFIX_SIZE))) return r;
    *version = get_u32_le(b + 8);
    *scoutVersion = get_u32_le(b + 12);
    return 0;
}

uint32_t dp_verify_own_pool(void* ram, uint32_t size) {
    mal_create(ram, size < 0x10000 ? size : 0x10000);
    uint32_t r = dp_verify();
    mal_free_all();
    return r;
}

/* ---- delta headers ---------------------------------------------------------------------------- */

void parse_prefix(const uint8_t* b, DeltaPrefix* p) {
    p->deltaSig = get_u32_le(b);
    p->deltaSize = get_u32_le(b + 4);
    p->version = get_u32_le(b + 8);
    p->scoutVersion = get_u32_le(b + 12);
    p->flags = get_u32_le(b + 16);
    p->flags2 = get_u32_le(b + 20);
    tqsG.littleEndian = (p->flags & QW_F_LITTLE_ENDIAN) ? 1 : 0;
}

ImageHeader* parse_image_header(const uint8_t* b, uint32_t* length) {
    ImageHeader* h = (ImageHeader*)mal_allocate(sizeof(ImageHeader));
    if (!h) return nullptr;
    if (get_u32_le(b + 8) == 0) {
        mem_set(h, 0, sizeof *h);
        h->w[IH_VERSION] = h->w[IH_SCOUT_VERSION] = QW_PROTOCOL_VERSION;
        h->w[IH_FLAGS2] = 1;
        h->w[IH_NUM_IGNORE] = 1;
        h->w[IH_SECTOR_SIZE] = 0x10000;
        h->w[IH_WORD16] = 0x20000;
        h->w[IH_DELTA_SIG] = get_u32_le(b);
        h->w[IH_DELTA_SIZE] = 0u - get_u32_le(b + 4);
        *length = 28;
        return h;
    }
    for (int i = 0; i < 22; ++i) h->w[i] = get_u32_le(b + 4 * i);
    *length = QW_IMAGE_HEADER_SIZE;
    if (h->w[IH_NUM_BUFFERS] > 10000) {
        tqsG.lastError = QW_ERR_TOO_MANY_BUFFERS;
        return h;
    }
    tqsG.flags = (tqsG.flags & 0x07FFFF00u) | h->w[IH_FLAGS];
    tqsG.flags2 = (tqsG.flags2 & 0x07FFFF00u) | h->w[IH_FLAGS2];
    tqsG.littleEndian = (tqsG.flags & QW_F_LITTLE_ENDIAN) ? 1 : 0;
    return h;
}

void parse_size_record(const uint8_t* b) {
    tqsG.oldLen = get_u32_le(b + 88);
    tqsG.newLen = get_u32_le(b + 92);
    tqsG.oldSig = get_u32_le(b + 96);
    tqsG.newSig = get_u32_le(b + 100);
}

const uint8_t* parse_ignore_ranges(const uint8_t* b, uint32_t n) {
    uint64_t bytes = ((uint64_t)n + 1) * sizeof(IgnoreRange);
    if (bytes > 0xFFFFFFFFull) {
        tqsG.lastError = QW_ERR_NO_MEMORY;
        QW_TRACE("Tollway: Not enough memory\n");
        return nullptr;
    }
    IgnoreRange* r = (IgnoreRange*)region_allocate((uint32_t)bytes);
    if (!r) return nullptr;
    for (uint32_t i = 0; i < n; ++i, b += 12) {
        r[i].oldPos = get_u32_le(b);
        r[i].newPos = get_u32_le(b + 4);
        r[i].length = get_u32_le(b + 8);
    }
    r[n].oldPos = r[n].newPos = 0x7FFFFFFFu;
    r[n].length = 0;
    tqsG.ignoreRanges = r;
    tqsG.numIgnoreRanges = n;
    return b;
}

static uint32_t read_delta_slot(void* buf, uint32_t offset, uint32_t size) {
    uint64_t at = (uint64_t)tqsG.deltaOffset + offset;
    if (at + size > 0xFFFFFFFFull) return QW_ERR_NO_DELTA_READER;
    return QW_GetDelta(tqsG.userCtx, buf, (uint32_t)at, size);
}

void install_delta_reader(void) {
    tqsG.readDelta = read_delta_slot;
}

uint32_t delta_read(void* buf, uint32_t offset, uint32_t size) {
    if (!tqsG.readDelta) return qw_fail(QW_ERR_NO_DELTA_READER);
    uint32_t r = tqsG.readDelta(buf, offset, size);
    if (r) return qw_fail(r);
    QW_TRACE_IF(QW_F_TRACE_DELTA, "Tollway: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", offset,
                size, crc32(buf, size));
    return 0;
}

uint32_t _dalta_calc_sig(const DeltaPrefix* p) {
    uint8_t* buf = (uint8_t*)mal_allocate(0x10000);
    if (!buf) return tqsG.lastError;
    QW_TRACE("Tollway: %s", "Beginning of _dalta_calc_sig\n");
    uint32_t crc = 0;
    bool ok = tqsG.lastError == 0;
    for (uint32_t off = 4; ok && off < p->deltaSize;) {
        uint32_t n = p->deltaSize - off < 0x10000 ? p->deltaSize - off : 0x10000;
        if (delta_read(buf, off, n)) {
            ok = false;
            break;
        }
        crc = crc32_update(buf, n, crc);
        QW_TRACE_IF(QW_F_TRACE_SIGS, "Tollway: delta intermediate signature value 0x%08x\n", crc);
        off += n;
    }
    mal_set_free_start(buf);
    if (ok && crc == p->deltaSig) {
        QW_TRACE("Tollway: %s", "End of _dalta_calc_sig\n");
        return 0;
    }
    QW_TRACE("Tollway: Error in delta signature!!! found 0x%08x expected 0x%08x\n", crc, p->deltaSig);
    if (tqsG.lastError) return tqsG.lastError;
    QW_TRACE("Tollway: delta is corrupt (signature failure) [0x%08x]\n", QW_ERR_DELTA_CORRUPT);
    return qw_fail(QW_ERR_DELTA_CORRUPT);
}

uint32_t check_delta_header(const DeltaPrefix* p, uint32_t limit) {
    tqsG.flags = (tqsG.flags & 0x07FFFF00u) | p->flags;
    tqsG.flags2 = (tqsG.flags2 & 0x06001F00u) | p->flags2;
    if (tqsG.flags2 & QW_F2_REVERSE) {
        QW_TRACE("TollWay: The KVD was not compiled to support reverse delta.\n");
        return qw_fail(QW_ERR_REVERSE);
    }
    if (p->deltaSize > limit) {
        QW_TRACE("TollWay: delta size is too big [0x%08x]\n", p->deltaSize);
        return qw_fail(QW_ERR_DELTA_TOO_BIG);
    }
    if (tqsG.op != QW_OP_VERIFY && p->version != QW_PROTOCOL_VERSION) {
        QW_TRACE("Tollway: KVD version %d does not match delta version %d and not scout mode\n",
                 QW_PROTOCOL_VERSION, p->version);
        return qw_fail(QW_ERR_VERSION);
    }
    if (p->scoutVersion != QW_PROTOCOL_VERSION) {
        QW_TRACE("Tollway: delta scout version %d and KVD scout version %d does not match\n", p->scoutVersion,
                 QW_PROTOCOL_VERSION);
        return qw_fail(QW_ERR_SCOUT_VERSION);
    }
    return _dalta_calc_sig(p);
}
