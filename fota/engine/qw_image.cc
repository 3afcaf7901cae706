// Image driver: validates an image delta against the device (buffers, block size,
// alignment, versions, signature), then walks its sections twice: a scout phase that finds
// what is already done and an update phase that applies the rest in place.
#include "qw_internal.h"

namespace {

struct Driver {
    uint32_t startAddress;
    const uint32_t* backups;
    uint32_t numBackups;
    uint32_t blockSize;
    uint32_t blocksPerSector;
    uint32_t allocatedBuffers;  // buffers bufferAddrs has room for
    bool verifyTarget;          // operation 6
    uint32_t partitionSize;     // bytes of the partition; 0 when the caller did not say
};
Driver drv;

uint32_t progress_image(uint32_t percent) {
    if (!(tqsG.flags & QW_F_NO_PROGRESS)) (void)QW_Progress(tqsG.userCtx, percent);
    uint32_t r = engine_watchdog_callout();
    tqsG.lastError = r;
    return r;
}

uint32_t read_source(uint32_t address, void* buf, uint32_t size) {
    if (size == 0) return 0;
    uint32_t r = QW_ReadImage(tqsG.userCtx, buf, address, size);
    if (r == 0)
        QW_TRACE_IF(QW_F_TRACE_SOURCE, "Tollway: Read from source. address 0x%08x size 0x%08x sig 0x%08x\n",
                    address, size, crc32(buf, size));
    return r;
}

uint32_t read_source2(uint32_t address, void* buf, uint32_t size) {
    if (size == 0) return 0;
    uint32_t r = QW_ReadSourceImage(tqsG.userCtx, buf, address, size);
    if (r == 0)
        QW_TRACE_IF(QW_F_TRACE_SOURCE, "Tollway: Read from source. address 0x%08x size 0x%08x sig 0x%08x\n",
                    address, size, crc32(buf, size));
    return r;
}

uint32_t write_target_unavailable(uint32_t, const uint8_t*) {
    return qw_fail(QW_ERR_INVALID_OP);
}

// Reads size bytes at offset o of buffer b, block by block through the buffer's addresses:
// backup buffers from the backup blocks, internal buffers from the image.
uint32_t read_backup(uint32_t b, uint32_t o, void* buf, uint32_t size) {
    if (size == 0 || tqsG.op == QW_OP_DRY_RUN) return 0;
    uint64_t pos = (uint64_t)b * tqsG.sectorSz + o;
    uint64_t entries = (uint64_t)drv.allocatedBuffers * drv.blocksPerSector;
    uint32_t backupEntries = tqsG.numBuffers * drv.blocksPerSector;
    uint8_t* out = (uint8_t*)buf;
    while (size) {
        uint64_t i = pos / drv.blockSize;
        if (i >= entries) return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
        uint32_t inBlock = (uint32_t)(pos % drv.blockSize), n = drv.blockSize - inBlock;
        if (n > size) n = size;
        uint32_t addr = tqsG.bufferAddrs[i] + inBlock;
        uint32_t r = i < backupEntries ? QW_ReadBackupBlock(tqsG.userCtx, out, addr, n)
                                       : QW_ReadImage(tqsG.userCtx, out, addr, n);
        if (r) return qw_fail(r);
        QW_TRACE_IF(QW_F_TRACE_BACKUP_RD,
                    "Tollway: Read from backup. address 0x%08x size 0x%08x sig 0x%08x\n", addr, n,
                    crc32(out, n));
        out += n;
        pos += n;
        size -= n;
    }
    return 0;
}

uint32_t check_backup_alignment(const uint32_t* addrs, uint32_t count, uint32_t blockSize) {
    for (uint32_t i = 0; i < count; ++i) {
        if (blockSize == 0 || addrs[i] % blockSize) {
            QW_TRACE("Tollway: backup sector %d at address 0x%08x is not block size aligned", i, addrs[i]);
            return qw_fail(QW_ERR_BACKUP_ALIGN);
        }
    }
    return 0;
}

// With data null nothing is read: the bytes that would be are counted into *counted.
uint32_t crc_side(const IgnoreRange* ranges, uint32_t n, bool oldSide, const uint8_t* data, uint32_t position,
                  uint32_t size, uint32_t crc, uint32_t* counted = nullptr) {
    uint64_t cur = position, end = (uint64_t)position + size;
    while (cur < end) {
        uint64_t next = end;
        bool skipped = false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t at = oldSide ? ranges[i].oldPos : ranges[i].newPos;
            if (at == 0xFFFFFFFFu || ranges[i].length == 0) continue;
            uint64_t rs = at, re = (uint64_t)at + ranges[i].length;
            if (rs <= cur && cur < re) {
                cur = re < end ? re : end;
                skipped = true;
                break;
            }
            if (rs > cur && rs < next) next = rs;
        }
        if (skipped) continue;
        if (data)
            crc = crc32_update(data + (cur - position), (uint32_t)(next - cur), crc);
        else
            *counted += (uint32_t)(next - cur);
        cur = next;
    }
    return crc;
}

// Whole-section check of the source (or target) against its signature.
bool verify_image(bool target) {
    uint32_t len = target ? tqsG.newLen : tqsG.oldLen;
    uint32_t want = target ? tqsG.newSig : tqsG.oldSig;
    uint8_t* buf = (uint8_t*)mal_allocate(tqsG.sectorSz);
    if (!buf) return false;
    tqsG.sectorBuf = buf;
    uint32_t crc = 0, steps = 0;
    for (uint64_t pos = 0; pos < len; pos += tqsG.sectorSz) {
        uint32_t n = len - pos < tqsG.sectorSz ? (uint32_t)(len - pos) : tqsG.sectorSz;
        uint64_t addr = (uint64_t)tqsG.imageStart + pos;
        uint32_t r =
            addr + n > 0xFFFFFFFFull ? QW_ERR_NO_DELTA_READER : tqsG.readSource((uint32_t)addr, buf, n);
        if (r) {
            tqsG.lastError = r;
            QW_TRACE("Tollway: Read from image fail\n");
            break;
        }
        crc = target ? crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, buf, (uint32_t)pos, n, crc)
                     : crc_old_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, buf, (uint32_t)pos, n, crc);
        ++tqsG.prog.verifyDone;
        ++steps;
        if (report_progress()) {
            QW_TRACE("Tollway: Progress bar fail\n");
            break;
        }
    }
    mal_set_free_start(buf);
    bool ok = crc == want;
    if (!ok && !target) tqsG.prog.verifyDone -= steps < tqsG.prog.verifyDone ? steps : tqsG.prog.verifyDone;
    return ok;
}

// Every size and offset of a section must fit the partition (when the caller gave its size)
// and 32-bit flash addresses before anything is read or written with it.
uint32_t check_section_sizes(const ImageHeader* h, uint32_t at) {
    uint64_t limit = drv.partitionSize ? drv.partitionSize : 0x100000000ull - drv.startAddress;
    struct {
        uint64_t end;
        const char* what;
    } const ends[] = {
        {(uint64_t)h->w[IH_OLD_OFFSET] + h->w[IH_OLD_SIZE], "source"},
        {(uint64_t)h->w[IH_NEW_OFFSET] + h->w[IH_NEW_SIZE], "target"},
        {(uint64_t)at + tqsG.oldLen, "source length"},
        {(uint64_t)at + tqsG.newLen, "target length"},
    };
    for (const auto& e : ends) {
        if (e.end > limit) {
            QW_TRACE("Tollway: %s ends at 0x%08x%08x, beyond the partition of 0x%08x bytes\n", e.what,
                     (uint32_t)(e.end >> 32), (uint32_t)e.end,
                     (uint32_t)(limit > 0xFFFFFFFFull ? 0xFFFFFFFFu : limit));
            return qw_fail(QW_ERR_IMPOSSIBLE_SIZE);
        }
    }
    if ((tqsG.newLen == 0 || h->w[IH_NEW_SIZE] == 0) && (tqsG.oldLen != 0 || h->w[IH_OLD_SIZE] != 0)) {
        QW_TRACE("Tollway: section with a target of 0 bytes from a source of 0x%08x bytes\n", tqsG.oldLen);
        return qw_fail(QW_ERR_IMPOSSIBLE_SIZE);
    }
    return 0;
}

// After a section is written, the image in flash must be its target as the delta's own
// signature says; anything else is a failure, never a success.
uint32_t check_written_target(void) {
    uint8_t* buf = (uint8_t*)mal_allocate(tqsG.sectorSz);
    if (!buf) return tqsG.lastError;
    uint32_t crc = 0, r = 0;
    for (uint64_t pos = 0; pos < tqsG.newLen && !r; pos += tqsG.sectorSz) {
        uint32_t n = tqsG.newLen - pos < tqsG.sectorSz ? (uint32_t)(tqsG.newLen - pos) : tqsG.sectorSz;
        r = tqsG.readSource((uint32_t)(tqsG.imageStart + pos), buf, n);
        if (!r) crc = crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, buf, (uint32_t)pos, n, crc);
        if (!r) r = qw_watchdog();
    }
    mal_set_free_start(buf);
    if (r) return qw_fail(r);
    if (crc != tqsG.newSig) {
        QW_TRACE(
            "Tollway: written image is not the target of delta section %d: calculated sig 0x%08x expected "
            "sig 0x%08x\n",
            tqsG.curSection, crc, tqsG.newSig);
        return qw_fail(QW_ERR_TARGET_MISMATCH);
    }
    return 0;
}

uint32_t read_header(uint32_t offset, ImageHeader** h, uint8_t** raw) {
    *raw = (uint8_t*)mal_allocate(QW_IMAGE_HEADER_SIZE);
    if (!*raw) return QW_ERR_NO_MEMORY;
    uint32_t r = delta_read(*raw, offset, QW_IMAGE_HEADER_SIZE), length = 0;
    if (r) return r;
    *h = parse_image_header(*raw, &length);
    if (!*h) return tqsG.lastError;
    return tqsG.lastError;
}

uint32_t next_section(uint32_t offset, uint32_t size, uint32_t* next) {
    uint64_t n = ((uint64_t)offset + size + 3) & ~3ull;
    if (size == 0 || n > 0xFFFFFFFFull) {
        QW_TRACE("Tollway: Delta size is 0\n");
        return qw_fail(QW_ERR_DELTA_CORRUPT);
    }
    *next = (uint32_t)n;
    return 0;
}

// Progress totals and the compressed-IFS refusal over every section (step 12).
uint32_t section_totals(const ImageHeader* first) {
    uint64_t oldTotal = 0, newTotal = 0;
    if (first->w[IH_FLAGS] & QW_F_MULTI_SECTION) {
        uint32_t off = QW_IMAGE_HEADER_SIZE;
        void* mark = mal_allocate(0);
        for (uint32_t m = 0; m < tqsG.numSections; ++m) {
            uint8_t raw[QW_IMAGE_HEADER_SIZE];
            uint32_t r = delta_read(raw, off, QW_IMAGE_HEADER_SIZE);
            if (r) return r;
            uint32_t f = get_u32_le(raw + 16);
            if ((f & QW_F_IFS) && (f & QW_F_COMPRESS_MASK)) {
                QW_TRACE("Tollway: This KVD does not support IFS on compressed images\n");
                return qw_fail(QW_ERR_IFS_COMPRESSED);
            }
            oldTotal += get_u32_le(raw + 48);
            newTotal += get_u32_le(raw + 52);
            if ((r = next_section(off, get_u32_le(raw + 4), &off))) return r;
        }
        mal_set_free_start(mark);
    } else {
        if ((first->w[IH_FLAGS] & QW_F_IFS) && (first->w[IH_FLAGS] & QW_F_COMPRESS_MASK)) {
            QW_TRACE("Tollway: This KVD does not support IFS on compressed images\n");
            return qw_fail(QW_ERR_IFS_COMPRESSED);
        }
        oldTotal = tqsG.oldLen;
        newTotal = tqsG.newLen;
    }
    tqsG.prog.sourceBytes = oldTotal > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)oldTotal;
    tqsG.prog.targetBytes = newTotal > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)newTotal;
    uint64_t total = (oldTotal + tqsG.sectorSz - 1) / tqsG.sectorSz;
    tqsG.prog.verifyTotal = total == 0 ? 1 : (total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total);
    return 0;
}

// One section of one phase (step 14); *resume holds the section's resume point.
uint32_t run_section(bool scout, const ImageHeader* first, uint32_t offset, uint32_t* resume,
                     uint32_t* sectionSize) {
    ImageHeader* h;
    uint8_t* raw;
    uint32_t r = read_header(offset, &h, &raw);
    if (r) return r;
    *sectionSize = h->w[IH_DELTA_SIZE];
    QW_TRACE_IF(QW_F_TRACE_PHASES,
                "Tollway: Delta parameters. deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, "
                "numInternalBuffers 0x%08x, version 0x%08x\n, newOffset 0x%08x, newSize 0x%08x, oldOffset "
                "0x%08x, oldSize 0x%08x, sector_size 0x%08x\n",
                h->w[IH_DELTA_SIG], h->w[IH_DELTA_SIZE], h->w[IH_NUM_BUFFERS], h->w[IH_NUM_INTERNAL],
                h->w[IH_VERSION], h->w[IH_NEW_OFFSET], h->w[IH_NEW_SIZE], h->w[IH_OLD_OFFSET],
                h->w[IH_OLD_SIZE], h->w[IH_SECTOR_SIZE]);
    const uint32_t fromSection = QW_F_IFS | 0x08000000u;
    tqsG.flags = (tqsG.flags & 0x07FFFF00u) | (first->w[IH_FLAGS] & ~0x07FFFF00u & ~fromSection) |
                 (h->w[IH_FLAGS] & fromSection);
    uint32_t needed = scout ? first->w[IH_NUM_BUFFERS] : h->w[IH_NUM_BUFFERS];
    if (drv.numBackups < needed) {
        QW_TRACE("Tollway: Number of supplied buffer 0x%08x is smaller then expected in delta 0x%s\n",
                 drv.numBackups, "%08%");
        return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
    }
    if (h->w[IH_NUM_DELTAS] != 1) {
        QW_TRACE("Tollway: Number of fragments in section 0x%08x is not valid 0x%s\n", h->w[IH_NUM_DELTAS],
                 "%08%");
        return qw_fail(QW_ERR_FRAGMENTS);
    }
    tqsG.sectorSz = h->w[IH_SECTOR_SIZE];
    tqsG.sectorSz2 = h->w[IH_WORD15];
    parse_size_record(raw);
    if (tqsG.sectorSz == 0 || tqsG.sectorSz != drv.blocksPerSector * drv.blockSize) {
        QW_TRACE(
            "Tollway: Block size mismatch tqsG.sectorSz 0x%08x QW_GetBlockSize 0x%08x num_blocks_in_sect "
            "0x%08x\n",
            tqsG.sectorSz, drv.blockSize, drv.blocksPerSector);
        return qw_fail(QW_ERR_SECTOR_SIZE);
    }
    uint32_t low = h->w[IH_OLD_OFFSET] < h->w[IH_NEW_OFFSET] ? h->w[IH_OLD_OFFSET] : h->w[IH_NEW_OFFSET];
    if ((r = check_section_sizes(h, low / tqsG.sectorSz * tqsG.sectorSz))) return r;
    tqsG.imageStart = drv.startAddress + low / tqsG.sectorSz * tqsG.sectorSz;
    tqsG.numBuffers = h->w[IH_NUM_BUFFERS];
    tqsG.numInternalBuffers = h->w[IH_NUM_INTERNAL];
    tqsG.totalBuffers = tqsG.numBuffers + tqsG.numInternalBuffers;

    // Section table: ignored ranges, internal buffers, stream mode, stream lengths.
    uint32_t k = (tqsG.flags2 & QW_F2_REVERSE) ? 7 : 6;
    uint64_t tableLen = 12ull * h->w[IH_NUM_IGNORE] + 2ull * h->w[IH_NUM_INTERNAL] + 4ull * k + 1;
    if (tableLen > 0xFFFFFFF0ull || (uint64_t)offset + QW_IMAGE_HEADER_SIZE + tableLen > 0xFFFFFFFFull) {
        QW_TRACE("Tollway: Not enough memory\n");
        return qw_fail(QW_ERR_NO_MEMORY);
    }
    uint8_t* table = (uint8_t*)mal_allocate((uint32_t)tableLen);
    if (!table) return QW_ERR_NO_MEMORY;
    if ((r = delta_read(table, offset + QW_IMAGE_HEADER_SIZE, (uint32_t)tableLen))) return r;
    const uint8_t* internal = parse_ignore_ranges(table, h->w[IH_NUM_IGNORE]);
    if (!internal) return tqsG.lastError;
    // The address table was sized from the first header; a section may not claim more.
    if ((uint64_t)needed + tqsG.numInternalBuffers > drv.allocatedBuffers) {
        QW_TRACE("Tollway: number of buffer not match, delta created with = %d, given = %d\n",
                 needed + tqsG.numInternalBuffers, drv.allocatedBuffers);
        return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
    }
    for (uint32_t j = 0; j < tqsG.numInternalBuffers; ++j) {
        int32_t s = get_u16_le(internal + 2 * j);
        for (uint32_t b = 0; b < drv.blocksPerSector; ++b)
            tqsG.bufferAddrs[(needed + j) * drv.blocksPerSector + b] =
                tqsG.imageStart + (uint32_t)s * tqsG.sectorSz + b * drv.blockSize;
    }
    const uint8_t* streams = internal + 2 * tqsG.numInternalBuffers;
    uint32_t streamsLen = (uint32_t)(table + tableLen - streams);
    if (QW_GetBlockSize() != drv.blockSize) {
        QW_TRACE(
            "Tollway: Block size mismatch tqsG.sectorSz 0x%08x QW_GetBlockSize 0x%08x num_blocks_in_sect "
            "0x%08x\n",
            tqsG.sectorSz, QW_GetBlockSize(), drv.blocksPerSector);
        return qw_fail(QW_ERR_SECTOR_SIZE);
    }
    tqsG.compressType = (uint8_t)(h->w[IH_FLAGS] & QW_F_COMPRESS_MASK);

    bool passed = verify_image(drv.verifyTarget);
    // One pass has no update phase and a kept state does not outlive the call (the work RAM
    // is cleared by the next one): an untouched section, plain or compressed, is applied now.
    bool applyNow = tqsG.op == QW_OP_ONE_PASS;
    if (scout && passed && !applyNow) {
        *resume = 0;
        return 0;
    }
    tqsG.lastError = 0;
    if (tqsG.compressType != 0) {
        // Types the format names but no codec exists for are refused as such.
        static const uint8_t kAccepted[] = {1, 3, 4, 6, 11, 14, 16, 17};
        bool accepted = false;
        for (uint8_t t : kAccepted) accepted |= tqsG.compressType == t;
        if (!accepted) {
            QW_TRACE("Tollway: unsupported compression type\n");
            return qw_fail(QW_ERR_UNSUPPORTED_COMPRESSION);
        }
    }
    if (tqsG.op == QW_OP_VERIFY) {
        if (drv.verifyTarget) {
            QW_TRACE("Tollway: image is not B, delta section %d\n", tqsG.curSection);
            return qw_fail(QW_ERR_NOT_TARGET);
        }
        QW_TRACE("Tollway: image is not A, delta section %d\n", tqsG.curSection);
        return qw_fail(QW_ERR_NOT_SOURCE);
    }
    tqsG.resumePoint = *resume;
    tqsG.sectionOffset = offset + QW_IMAGE_HEADER_SIZE + (uint32_t)tableLen;
    uint32_t mode = tqsG.op == QW_OP_ONE_PASS ? 2 : (scout ? 0 : 1);
    if ((r = apply_section(mode, streams, streamsLen))) return r;
    *resume = tqsG.resumePoint;
    bool wrote = !scout && (tqsG.op == QW_OP_UPDATE || tqsG.op == QW_OP_UPDATE_NO_SCOUT);
    if (wrote && !(tqsG.flags & QW_F_NO_TARGET_WRITE) && (r = check_written_target())) return r;
    return 0;
}

uint32_t erase_buffers(const ImageHeader* first) {
    uint8_t* ff = (uint8_t*)mal_allocate(drv.blockSize);
    if (!ff) return QW_ERR_NO_MEMORY;
    mem_set(ff, 0xFF, drv.blockSize);
    uint32_t r = 0;
    uint32_t backupBlocks = first->w[IH_NUM_BUFFERS] * drv.blocksPerSector;
    for (uint32_t i = 0; i < backupBlocks && !r; ++i)
        r = QW_WriteBackupBlock(tqsG.userCtx, tqsG.bufferAddrs[i], ff);
    uint32_t internalBlocks = first->w[IH_NUM_INTERNAL] * drv.blocksPerSector;
    for (uint32_t i = 0; i < internalBlocks && !r; ++i)
        r = QW_WriteImage(tqsG.userCtx, tqsG.bufferAddrs[backupBlocks + i], ff);
    mal_set_free_start(ff);
    return r ? qw_fail(r) : 0;
}

// The run of one image update, as its phases hand it on.
struct ImageRun {
    uint32_t op;         // operation asked for
    uint32_t runOp;      // the operation the driver runs (the verify codes run as 1)
    ImageHeader* first;  // the delta's first header
    uint8_t* raw;        // its bytes
    uint32_t* resumes;   // one resume point per section
};

// Phase 1: the driver and the engine state cleared for this image, the pool made over the
// RAM, the delta reader installed.
void reset_image(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram, uint32_t ramSize,
                 void* internalRam, uint32_t internalRamSize, const uint32_t* backupBuffers,
                 uint32_t numBackupBuffers) {
    // States kept by an earlier one-pass run belong to that run's memory.
    forget_section_contexts();
    mem_set(&drv, 0, sizeof drv);
    drv.startAddress = startAddress;
    drv.backups = backupBuffers;
    drv.numBackups = backupBuffers ? numBackupBuffers : 0;
    drv.partitionSize = partitionSize;
    engine_state_clear_for_image();
    tqsG.userCtx = userCtx;
    mal_create(ram, ramSize);
    region_create(internalRam, internalRamSize);
    install_delta_reader();
}

// Phase 2: the first header read and checked against the build, the call-outs and the
// device (operation, versions, signature, buffers, block size, alignment).
uint32_t check_headers(ImageRun* run) {
    uint32_t r = read_header(0, &run->first, &run->raw);
    if (r) return r;
    const ImageHeader* first = run->first;
    if (first->w[IH_NEW_SIZE] == 0) {
        // An empty source to an empty target has nothing to do. A source that is not empty
        // cannot become an empty target in place: the old image would stay.
        parse_size_record(run->raw);
        if (first->w[IH_OLD_SIZE] != 0 || tqsG.oldLen != 0 || tqsG.newLen != 0) {
            QW_TRACE("Tollway: delta with a target of 0 bytes from a source of 0x%08x bytes\n",
                     first->w[IH_OLD_SIZE]);
            return qw_fail(QW_ERR_IMPOSSIBLE_SIZE);
        }
        return tqsG.lastError;
    }

    if (tqsG.flags2 & QW_F2_WATCHDOG1) QW_TRACE("WatchDog option 1 is set\n");
    if (tqsG.flags2 & QW_F2_WATCHDOG2) QW_TRACE("WatchDog option 2 is set\n");
    if (tqsG.flags2 & QW_F2_WATCHDOG3) QW_TRACE("WatchDog option 3 is set\n");
    if (tqsG.flags & QW_F_TRACE_PHASES) {
        QW_TRACE("Tollway: Starting update. version: %s\n", QW_ENGINE_VERSION_TEXT);
        QW_TRACE("Tollway: Protocol versions are: KVD %d delta %d scout %d delta scout %d\n",
                 QW_PROTOCOL_VERSION, first->w[IH_VERSION], QW_PROTOCOL_VERSION, first->w[IH_SCOUT_VERSION]);
        QW_TRACE("Tollway: Core is supported\n");
    }

    tqsG.sectorSz = first->w[IH_SECTOR_SIZE];
    tqsG.sectorSz2 = first->w[IH_WORD15];
    if (drv.numBackups < first->w[IH_NUM_BUFFERS]) {
        QW_TRACE("Tollway: number of buffer not match, delta created with = %d, given = %d\n",
                 first->w[IH_NUM_BUFFERS], drv.numBackups);
        return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
    }
    tqsG.readSource = read_source;
    tqsG.readSource2 = read_source2;
    tqsG.progress = progress_image;
    tqsG.writeTarget = write_target_unavailable;
    tqsG.readBackup = read_backup;
    if ((r = engine_init())) return r;
    QW_TRACE_IF(QW_F_TRACE_DELTA, "Tollway: Read from delta. offset 0x%08x size 0x%08x sig 0x%08x\n", 0,
                QW_IMAGE_HEADER_SIZE, crc32(run->raw, QW_IMAGE_HEADER_SIZE));
    if (run->runOp > QW_OP_ONE_PASS) {
        QW_TRACE("Tollway: Invalid operation number %d\n", run->op);
        return qw_fail(QW_ERR_INVALID_OP);
    }
    // engine_init leaves the operation at 100; from here on the run's own holds, and the
    // header check reads it.
    tqsG.op = (uint8_t)run->runOp;
    DeltaPrefix p;
    parse_prefix(run->raw, &p);
    if ((r = check_delta_header(&p, 0x7FFFFFFFu))) return r;
    tqsG.littleEndian = (tqsG.flags & QW_F_LITTLE_ENDIAN) ? 1 : 0;

    drv.blockSize = QW_GetBlockSize();
    if ((r = check_backup_alignment(drv.backups, drv.numBackups, drv.blockSize))) return r;
    parse_size_record(run->raw);
    drv.blocksPerSector = drv.blockSize ? tqsG.sectorSz / drv.blockSize : 0;
    if (drv.blockSize == 0 || drv.blocksPerSector == 0 ||
        drv.blocksPerSector * drv.blockSize != tqsG.sectorSz) {
        QW_TRACE(
            "Tollway: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x as the "
            "number of blocks and QW_GetBlockSize returned 0x%08x\n",
            tqsG.sectorSz, drv.blocksPerSector, drv.blockSize);
        return qw_fail(QW_ERR_SECTOR_SIZE);
    }
    if (drv.startAddress % drv.blockSize) {
        QW_TRACE("Tollway: rom_start_address is NOT sector aligned\n");
        return qw_fail(QW_ERR_START_ALIGN);
    }
    return 0;
}

// Phase 3: the buffer address table, the progress totals and the resume points.
uint32_t allocate_buffers(ImageRun* run) {
    const ImageHeader* first = run->first;
    tqsG.numSections = first->w[IH_NUM_DELTAS];
    tqsG.numBuffers = first->w[IH_NUM_BUFFERS];
    tqsG.numInternalBuffers = first->w[IH_NUM_INTERNAL];
    tqsG.totalBuffers = tqsG.numBuffers + tqsG.numInternalBuffers;
    // One address per block of every buffer; the agent's list holds one per backup block.
    uint64_t backupBlocks = (uint64_t)tqsG.numBuffers * drv.blocksPerSector;
    if (backupBlocks > drv.numBackups) {
        QW_TRACE("Tollway: number of buffer not match, delta created with = %d, given = %d\n",
                 (uint32_t)backupBlocks, drv.numBackups);
        return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
    }
    uint64_t addrBytes = 4ull * ((uint64_t)tqsG.totalBuffers + 1) * drv.blocksPerSector;
    if (addrBytes > 0xFFFFFFF0ull) return qw_fail(QW_ERR_NO_MEMORY);
    tqsG.bufferAddrs = (uint32_t*)mal_allocate_from_end((uint32_t)addrBytes);
    if (!tqsG.bufferAddrs) return QW_ERR_NO_MEMORY;
    drv.allocatedBuffers = tqsG.totalBuffers;
    for (uint32_t i = 0; i < backupBlocks; ++i) tqsG.bufferAddrs[i] = drv.backups[i];

    if (run->runOp == QW_OP_REVERSE) {
        QW_TRACE("Tollway: Can not do reverse update as KVD does not support it.\n");
        return qw_fail(QW_ERR_REVERSE);
    }
    uint32_t r = section_totals(first);
    if (r) return r;

    if (tqsG.numSections == 0) return qw_fail(QW_ERR_FRAGMENTS);
    run->resumes =
        (uint32_t*)mal_allocate_from_end(tqsG.numSections > 0x3FFFFFFFu ? 0xFFFFFFFFu : 4 * tqsG.numSections);
    if (!run->resumes) return QW_ERR_NO_MEMORY;
    mem_set(run->resumes, 0, 4 * tqsG.numSections);
    return 0;
}

// Phase 4: the scout and update phases over every section, then the backup buffers erased
// and the final progress.
uint32_t run_phases(ImageRun* run, void* userCtx, const uint32_t* resume) {
    const ImageHeader* first = run->first;
    uint32_t* resumes = run->resumes;
    uint32_t r;
    bool runScout = true;
    if (tqsG.op == QW_OP_UPDATE_NO_SCOUT) runScout = false;
    if ((tqsG.flags & QW_F_SKIP_SCOUT) && tqsG.op == QW_OP_UPDATE) {
        tqsG.op = QW_OP_UPDATE_NO_SCOUT;
        runScout = false;
    }
    if (resume && resume[2]) {
        runScout = false;
        resumes[0] = resume[2] - 1;
    }

    bool onePass = tqsG.op == QW_OP_ONE_PASS;
    if (onePass) {
        if ((r = hook_one_pass_start(userCtx))) return qw_fail(r);
        if ((r = alloc_section_contexts(tqsG.numSections))) return r;
        runScout = true;  // one pass applies everything in its scout phase
    }
    bool multi = (first->w[IH_FLAGS] & QW_F_MULTI_SECTION) != 0;
    for (int phase = runScout ? 0 : 1; phase < (onePass ? 1 : 2); ++phase) {
        bool scout = phase == 0;
        uint32_t offset = multi ? QW_IMAGE_HEADER_SIZE : 0;
        for (uint32_t m = 0; m < tqsG.numSections; ++m) {
            void* startMark = mal_allocate(0);
            void* endMark = mal_allocate_from_end(0);
            tqsG.curSection = (uint16_t)m;
            QW_TRACE_IF(QW_F_TRACE_PHASES, "Tollway: %s delta %d out of %d\n", scout ? "Scout" : "Updating",
                        m + 1, tqsG.numSections);
            uint32_t size = 0;
            if ((r = run_section(scout, first, offset, &resumes[m], &size))) return r;
            if (onePass) {
                tqsG.curSection = (uint16_t)m;
                tqsG.resumePoint = resumes[m];
                if ((r = save_section(m))) return r;
            }
            if (!scout) {
                if ((r = report_progress())) return r;
                tqsG.prog.finishedTarget += tqsG.newLen;
            }
            if (m + 1 < tqsG.numSections && (r = next_section(offset, size, &offset))) return r;
            if (tqsG.op != QW_OP_ONE_PASS) {
                mal_set_free_start(startMark);
                mal_set_free_finish(endMark);
            }
        }
        if (scout && tqsG.op == QW_OP_VERIFY) return 0;
    }
    if (run->op == QW_OP_UPDATE || run->op == QW_OP_UPDATE_NO_SCOUT) {
        if ((r = erase_buffers(first))) return r;
    }
    if (onePass) sort_sections();
    if ((r = report_progress())) return r;
    tqsG.lastError = 0;
    return 0;
}

}  // namespace

uint32_t crc_old_side(const IgnoreRange* ranges, uint32_t n, const uint8_t* data, uint32_t position,
                      uint32_t size, uint32_t crc) {
    return crc_side(ranges, n, true, data, position, size, crc);
}

uint32_t crc_new_side(const IgnoreRange* ranges, uint32_t n, const uint8_t* data, uint32_t position,
                      uint32_t size, uint32_t crc) {
    return crc_side(ranges, n, false, data, position, size, crc);
}

uint32_t counted_new_side(const IgnoreRange* ranges, uint32_t n, uint32_t position, uint32_t size) {
    uint32_t counted = 0;
    crc_side(ranges, n, false, nullptr, position, size, 0, &counted);
    return counted;
}

namespace {

uint32_t gf2_times(const uint32_t* mat, uint32_t vec) {
    uint32_t sum = 0;
    for (; vec; vec >>= 1, ++mat)
        if (vec & 1) sum ^= *mat;
    return sum;
}

void gf2_square(uint32_t* square, const uint32_t* mat) {
    for (int n = 0; n < 32; ++n) square[n] = gf2_times(mat, mat[n]);
}

}  // namespace

uint32_t crc32_combine_len(uint32_t crcA, uint32_t crcB, uint32_t len2) {
    if (len2 == 0) return crcA;
    uint32_t even[32], odd[32];
    odd[0] = 0xEDB88320u;  // the operator for one zero bit
    for (uint32_t n = 1, row = 1; n < 32; ++n, row <<= 1) odd[n] = row;
    gf2_square(even, odd);  // two zero bits
    gf2_square(odd, even);  // four
    do {
        gf2_square(even, odd);
        if (len2 & 1) crcA = gf2_times(even, crcA);
        len2 >>= 1;
        if (!len2) break;
        gf2_square(odd, even);
        if (len2 & 1) crcA = gf2_times(odd, crcA);
        len2 >>= 1;
    } while (len2);
    return crcA ^ crcB;
}

uint32_t update_image(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram,
                      uint32_t ramSize, void* internalRam, uint32_t internalRamSize,
                      const uint32_t* backupBuffers, uint32_t numBackupBuffers, uint32_t op,
                      uint32_t* resume) {
    if (op == QW_OP_APPLY_SAVED) {
        tqsG.op = QW_OP_APPLY_SAVED;
        tqsG.userCtx = userCtx;
        uint32_t h = hook_apply_saved_start(userCtx);
        if (h) return qw_fail(h);
        return apply_kept_sections(userCtx);
    }
    reset_image(userCtx, startAddress, partitionSize, ram, ramSize, internalRam, internalRamSize,
                backupBuffers, numBackupBuffers);
    uint8_t prefix[QW_PREFIX_SIZE];
    uint32_t pr = delta_read(prefix, 0, QW_PREFIX_SIZE);
    if (pr) return qw_fail(pr);
    if (get_u32_le(prefix + 20) & QW_F2_STREAMED)
        return update_image_streamed(userCtx, startAddress, partitionSize, ram, ramSize, op);
    ImageRun run{};
    run.op = op;
    run.runOp = (op == QW_OP_VERIFY_TARGET || op == QW_OP_VERIFY_SOURCE) ? (uint32_t)QW_OP_VERIFY : op;
    drv.verifyTarget = op == QW_OP_VERIFY_TARGET;
    uint32_t r = check_headers(&run);
    if (r || run.first->w[IH_NEW_SIZE] == 0) return r;
    if ((r = allocate_buffers(&run))) return r;
    return run_phases(&run, userCtx, resume);
}
