// Compressed sections: the two maps of stream 0, the codecs of each compression type, and the
// conversion of a whole image between its compressed form and its uncompressed view.
#include "qw_compress.h"
#include "qw_stream.h"

namespace {

// Converts a compressed image to its uncompressed view and back, steered by a map read from a
// delta stream. read_compressed_map builds the regions and block table that the sector and
// conversion functions walk; read_boundary_records adds resume data per sector. select_compression
// has to run before either conversion, because it sets the codecs and this fixer, which both
// conversions use as shared state. In both directions the plain bytes before a region are copied
// and fixed first, then its blocks are converted, and the tail after the last region is copied as
// it is.
qw_block_fixer_fn g_fixer = block_fix_none;

// Names for the trace only. Types 14, 16 and 17 are accepted by select_compression but give null
// here, so the caller must supply a fallback text.
const char* type_name(uint8_t type) {
    switch (type) {
        case 1:
            return "core";
        case 3:
            return "cramfs";
        case 4:
            return "squashfs";
        case 6:
            return "zImage";
        case 11:
            return "pkzip";
        default:
            return nullptr;
    }
}

uint32_t corrupt() {
    return qw_fail(QW_ERR_DELTA_CORRUPT);
}

// A partial last block counts: 9000 bytes in blocks of 4096 make 3 blocks, the last of 808 bytes.
uint32_t block_count(const MapRegion& r) {
    if (r.uncompLength == 0) return 0;
    if (r.blockSize == 0x7FFFFFFFu) return 1;
    return r.uncompLength / r.blockSize + (r.uncompLength % r.blockSize != 0);
}

// Blocks lie back to back, so a block starts where the one before it ends. The mask drops the two
// flag bits from the table word.
uint32_t block_start(const MapRegion& r, uint32_t j) {
    return j ? (r.blocks[j - 1] & 0x3FFFFFFFu) : r.compStart;
}

}  // namespace

uint32_t select_compression(uint8_t type, const ImageMap* map) {
    const uint8_t* extra = map && map->extraLength ? map->extra : nullptr;
    uint32_t extraLen = extra ? map->extraLength : 0;
    // Everything a former type installed is cleared before the switch, so a type that installs
    // less, or an unsupported one, does not run with old tables. A cramfs prefix set before this
    // call is lost too and has to be installed after it.
    g_fixer = block_fix_none;
    install_fixups(nullptr, 0);
    install_param_list(nullptr, 0);
    install_cramfs_prefix(0);
    switch (type) {
        case 1:
        case 6:
        case 14:
            block_codec_select(0);
            install_fixups(extra, extraLen);
            break;
        case 3:
        case 4:
        case 11:
        case 16:
            // Type 11 selects codec set 0 like the first group, but takes the parameter list like
            // types 3, 4 and 16; the extra data serves as both fix-ups and parameters here.
            block_codec_select(type != 11);
            install_fixups(extra, extraLen);
            install_param_list(extra, extraLen);
            if (type == 3) g_fixer = cramfs_block_fix;
            break;
        case 17:
            block_codec_select(0);
            break;
        default:
            QW_TRACE("Tollway: unsupported compression type\n");
            return qw_fail(QW_ERR_UNSUPPORTED_COMPRESSION);
    }
    // The trace appears only for a call without a map.
    if (!map) {
        const char* name = type_name(type);
        QW_TRACE_IF(0x2000u, "Tollway: Starting compress update. comp_type is %s\n",
                    name ? name : "valid but not updated!");
    }
    return 0;
}

void fix_plain_bytes(uint32_t start, uint32_t end, uint8_t* out, const MapRegion* next, uint32_t mode) {
    if (next && end > start) g_fixer(start, end, out, next, mode);
}

// Sector positions only grow, so the region index moves forward and is not reset for each sector.
// pc and pu are the ends of the last region passed, in the compressed image and in the view. The
// array starts needs count + 1 entries.
void map_sector_starts(const ImageMap* m, uint32_t sectorSz, uint32_t count, uint32_t* starts) {
    uint32_t i = 0, pc = 0, pu = 0;
    for (uint32_t s = 0; s < count; ++s) {
        uint64_t p = (uint64_t)s * sectorSz;
        while (i < m->numRegions && (uint64_t)m->regions[i].compStart + m->regions[i].compLength <= p) {
            pc = m->regions[i].compStart + m->regions[i].compLength;
            pu = m->regions[i].uncompStart + m->regions[i].uncompLength;
            ++i;
        }
        // Between regions the two views advance byte for byte, so the distance from pc carries
        // over to pu. A sector that begins exactly at a region's start gets the position before
        // the alignment padding, so the padding falls to that sector.
        if (i == m->numRegions || p <= m->regions[i].compStart) {
            starts[s] = (uint32_t)(pu + (p - pc));
            continue;
        }
        // Inside a region: the first block that begins at or after p, or the region's end.
        const MapRegion& r = m->regions[i];
        // Binary search for the first block start not below p. With starts 0x1010, 0x1400 and
        // 0x1900, p = 0x1400 gives block 1 and p = 0x1500 gives block 2.
        uint32_t lo = 0, hi = map_block_count(&r);
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (map_block_start(&r, mid) < p)
                lo = mid + 1;
            else
                hi = mid;
        }
        starts[s] = lo < map_block_count(&r) ? r.uncompStart + map_block_offset(&r, lo)
                                             : r.uncompStart + r.uncompLength;
    }
    starts[count] = m->viewLength;
}

uint32_t read_compressed_map(ImageMap* m, uint32_t imageLength, DeltaStream* s) {
    mem_set(m, 0, sizeof *m);
    m->imageLength = imageLength;
    uint32_t R = read_u16(s);
    uint32_t B = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    // The block size is a divisor in block_count, so zero has to be refused before any region is
    // counted.
    if (B == 0) return corrupt();
    m->blockSize = B;
    m->numRegions = R;
    // An empty table still asks for one byte, so that a null pointer can only mean a failed
    // allocation.
    m->regions = (MapRegion*)mal_allocate(R ? R * (uint32_t)sizeof(MapRegion) : 1);
    if (!m->regions) return tqsG.lastError;
    uint64_t pc = 0, pu = 0, blocks = 0;
    for (uint32_t i = 0; i < R; ++i) {
        MapRegion& r = m->regions[i];
        r.param = (uint16_t)read_u16(s);
        uint32_t gap = read_u32(s), ulen = read_u32(s), clen = read_u32(s);
        if (tqsG.lastError) return tqsG.lastError;
        // The top bit of the length marks a region held as one single block; the lower 31 bits are
        // the length itself.
        r.blockSize = (ulen & 0x80000000u) ? 0x7FFFFFFFu : B;
        r.uncompLength = ulen & 0x7FFFFFFFu;
        r.compLength = clen;
        // The gap is the plain bytes since the last region. Only the view position is rounded up
        // to a multiple of 4: pu = 0x101 and a gap of 2 give 0x103, rounded to 0x104. The 64-bit
        // sums keep large stream values from wrapping past the check below.
        uint64_t c = pc + gap, u = (pu + gap + 3) & ~3ull;
        // Both views must stay inside the image and below the block table's 30 bits.
        if (c + clen > imageLength || u + r.uncompLength > 0x3FFFFFFFull) return corrupt();
        r.compStart = (uint32_t)c;
        r.uncompStart = (uint32_t)u;
        pc = c + clen;
        pu = u + r.uncompLength;
        blocks += block_count(r);
    }
    // This limit also keeps the table's byte size, 4 per block, within 32 bits.
    if (blocks > 0x3FFFFFFFull) return corrupt();
    m->numBlocks = (uint32_t)blocks;
    m->blocks = (uint32_t*)mal_allocate(blocks ? 4 * (uint32_t)blocks : 4);
    if (!m->blocks) return tqsG.lastError;
    uint32_t k = 0;
    // A second pass is needed because the block sizes follow the headers of all regions in the
    // stream, and the shared table could not be sized before those were read.
    for (uint32_t i = 0; i < R; ++i) {
        MapRegion& r = m->regions[i];
        uint32_t n = block_count(r), end = r.compStart + r.compLength;
        r.blocks = m->blocks + k;
        uint32_t at = r.compStart;
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t e = end;
            // The stream holds no size for a region's last block, which takes whatever remains up
            // to the region's end. The others have a 16-bit size, with 0xFFFF announcing a 32-bit
            // one.
            if (j + 1 < n) {
                uint32_t size = read_u16(s);
                if (size == 0xFFFF) size = read_u32(s);
                if (tqsG.lastError) return tqsG.lastError;
                if ((uint64_t)at + size > end) return corrupt();
                e = at + size;
            }
            uint32_t ustart = j * (r.blockSize == 0x7FFFFFFFu ? 0 : r.blockSize);
            uint32_t ulen = r.uncompLength - ustart < r.blockSize ? r.uncompLength - ustart : r.blockSize;
            // A block as long compressed as uncompressed is marked stored, and the conversions
            // then copy it without a codec.
            m->blocks[k + j] = e | (e - at == ulen ? 0x80000000u : 0);
            at = e;
        }
        k += n;
    }
    // Alternating runs over the block table, compressed blocks first.
    bool raw = false;
    // The flag flips after each run, even an empty one, so a table that begins with raw blocks
    // starts with a run of 0: runs 0, 2, 1 make blocks 0 and 1 raw and block 2 compressed. A run
    // longer than the table is cut at its end.
    for (uint32_t j = 0; j < m->numBlocks;) {
        uint32_t run = read_compact(s);
        if (tqsG.lastError) return tqsG.lastError;
        for (uint32_t e = 0; e < run && j < m->numBlocks; ++e, ++j)
            if (raw) m->blocks[j] |= 0x40000000u;
        raw = !raw;
    }
    m->extraLength = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    if (m->extraLength) {
        uint8_t* extra = (uint8_t*)mal_allocate(m->extraLength);
        if (!extra) return tqsG.lastError;
        uint32_t r = read_bytes(s, extra, m->extraLength);
        if (r) return r;
        m->extra = extra;
    }
    // The tail after the last region has the same length in both views; compress_image relies on
    // this at its end.
    m->viewLength = (uint32_t)(pu + (imageLength - pc));
    if (pu + (imageLength - pc) > 0x7FFFFFFFull) return corrupt();
    return tqsG.lastError;
}

int boundary_record_valid(const uint8_t* d, uint32_t n) {
    if (n < 4) return 0;
    uint32_t a = (uint16_t)get_u16_le(d);
    // Leaves room for the second length field, so reading it at 2 + a stays inside the record.
    if (a > n - 4) return 0;
    uint32_t b = (uint16_t)get_u16_le(d + 2 + a);
    if (4u + a + b != n) return 0;
    if (a == 0) return 1;  // no checkpoint: the sector begins a block
    // The a bytes are checkpoint, carry bytes, count. With a = 15 and a count of 2 the checkpoint
    // has 12 bytes, so its own length field must say 10. The test on carry + 1 keeps the
    // subtraction from going below zero.
    uint32_t carry = d[2 + a - 1];
    if (carry > 3 || carry + 1 > a) return 0;
    uint32_t cp = a - 1 - carry;
    // The checkpoint fills what is left before the carry bytes, as its own length says.
    if (cp < 2 || 2u + (uint16_t)get_u16_le(d + 2) != cp) return 0;
    return zlib_checkpoint_valid(d + 2, cp);
}

uint32_t read_boundary_records(ImageMap* m, uint32_t numSectors, DeltaStream* s) {
    m->numSectors = numSectors;
    m->boundary = (BoundaryRef*)mal_allocate((uint32_t)sizeof(BoundaryRef) * (numSectors ? numSectors : 1));
    if (!m->boundary) return tqsG.lastError;
    for (uint32_t i = 0; i < numSectors; ++i) m->boundary[i].rec = nullptr;
    uint32_t size = read_u32(s);
    if (tqsG.lastError) return tqsG.lastError;
    uint64_t used = 0;
    for (;;) {
        // used is compared with the announced size before each field is read, so the records
        // cannot run into the data that follows them. The end mark counts as well: a single record
        // of 4 bytes needs a size of 2 + 2 + 4 + 2 = 10.
        if (used + 2 > size) return corrupt();
        uint32_t sector = read_u16(s);
        used += 2;
        if (tqsG.lastError) return tqsG.lastError;
        if (sector == 0xFFFF) break;
        if (used + 2 > size) return corrupt();
        uint32_t n = read_u16(s);
        used += 2 + (uint64_t)n;
        if (tqsG.lastError) return tqsG.lastError;
        // A pointer already set means the sector came before. The test stands ahead of the
        // allocation, so an oversized length takes nothing from the pool.
        if (used > size || sector >= numSectors || m->boundary[sector].rec) return corrupt();
        uint8_t* rec = (uint8_t*)mal_allocate(n ? n : 1);
        if (!rec) return tqsG.lastError;
        uint32_t r = read_bytes(s, rec, n);
        if (r) return r;
        if (!boundary_record_valid(rec, n)) {
            QW_TRACE("Tollway: damaged boundary record of sector %d\n", sector);
            return corrupt();
        }
        m->boundary[sector].rec = rec;
    }
    return used == size ? 0 : corrupt();
}

uint32_t decompress_image(const ImageMap* m, const uint8_t* image, uint8_t* view) {
    uint32_t pc = 0, pu = 0;
    for (uint32_t i = 0; i < m->numRegions; ++i) {
        const MapRegion& r = m->regions[i];
        uint32_t gap = r.compStart - pc;
        mem_move(view + pu, image + pc, gap);
        // The fixer works on the copy in the view, so it must follow the move; the source image
        // stays unchanged.
        g_fixer(pc, r.compStart, view + pu, &r, QW_FIX_SOURCE);
        // Clears the 0 to 3 padding bytes that aligning the region's start leaves in the view.
        mem_set(view + pu + gap, 0, r.uncompStart - (pu + gap));
        const BlockCodec* codec = block_codec(r.param);
        for (uint32_t j = 0, n = block_count(r); j < n; ++j) {
            uint32_t cs = block_start(r, j), ce = r.blocks[j] & 0x3FFFFFFFu;
            uint32_t uo = r.blockSize == 0x7FFFFFFFu ? 0 : j * r.blockSize;
            uint32_t ul = r.uncompLength - uo < r.blockSize ? r.uncompLength - uo : r.blockSize;
            uint8_t* out = view + r.uncompStart + uo;
            // Raw and stored blocks are both copied. If the lengths differ, the shorter one is
            // copied and the rest of the view block stays 0xFF: 4000 compressed bytes for a block
            // of 4096 leave 96 such bytes.
            if (r.blocks[j] & 0xC0000000u) {
                mem_set(out, 0xFF, ul);
                mem_move(out, image + cs, ce - cs < ul ? ce - cs : ul);
                continue;
            }
            // A codec without a decompressor gives -1, which ends in the same length error as a
            // failed or short result.
            int32_t got = codec->decompress ? codec->decompress(image + cs, ce - cs, out, ul) : -1;
            if (got != (int32_t)ul) return qw_fail(QW_ERR_LENGTH_MISMATCH);
        }
        pc = r.compStart + r.compLength;
        pu = r.uncompStart + r.uncompLength;
    }
    mem_move(view + pu, image + pc, m->imageLength - pc);
    return 0;
}

uint32_t compress_image(const ImageMap* m, const uint8_t* view, uint8_t* image) {
    uint32_t pc = 0, pu = 0;
    for (uint32_t i = 0; i < m->numRegions; ++i) {
        const MapRegion& r = m->regions[i];
        uint32_t gap = r.compStart - pc;
        // Takes just the gap's bytes from the view, so the alignment padding after them is skipped
        // and does not reach the image.
        mem_move(image + pc, view + pu, gap);
        g_fixer(pc, r.compStart, image + pc, &r, QW_FIX_TARGET);
        const BlockCodec* codec = block_codec(r.param);
        for (uint32_t j = 0, n = block_count(r); j < n; ++j) {
            uint32_t cs = block_start(r, j), ce = r.blocks[j] & 0x3FFFFFFFu;
            uint32_t uo = r.blockSize == 0x7FFFFFFFu ? 0 : j * r.blockSize;
            uint32_t ul = r.uncompLength - uo < r.blockSize ? r.uncompLength - uo : r.blockSize;
            const uint8_t* in = view + r.uncompStart + uo;
            if (r.blocks[j] & 0xC0000000u) {
                mem_set(image + cs, 0xFF, ce - cs);
                mem_move(image + cs, in, ce - cs < ul ? ce - cs : ul);
                continue;
            }
            int32_t got = codec->compress ? codec->compress(r.param, in, ul, image + cs, ce - cs) : -1;
            // The end hook runs even after a failed compress and its return value replaces the
            // result, so it has to pass an error on.
            if (codec->end) got = codec->end(got);
            // The result must fill its slot exactly, since the next block's start is fixed by the
            // table and a shorter or longer result would not match the image the map describes.
            if (got != (int32_t)(ce - cs)) return qw_fail(QW_ERR_LENGTH_MISMATCH);
        }
        pc = r.compStart + r.compLength;
        pu = r.uncompStart + r.uncompLength;
    }
    // Checked before the copy, because the copy uses the image's tail length for reading the view
    // as well.
    if (m->viewLength - pu != m->imageLength - pc) return corrupt();
    mem_move(image + pc, view + pu, m->imageLength - pc);
    return 0;
}
