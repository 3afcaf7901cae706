// Streamed image update: a list of entries (literal bytes, copies from the source) that
// produce the target in increasing target order, assembled sector by sector in one sector
// buffer over the same flash. Source bytes behind the write position read what was written
// (flash, or the sector being assembled); bytes ahead of it still hold the source.
#include "qw_compress.h"
#include "qw_stream.h"

namespace {

const uint32_t kHeaderSize = 96;
const uint32_t kEntryNested = 2;

struct Entry {
    uint32_t target;  // partition-relative
    uint32_t source;  // partition-relative
    uint32_t length;
    uint8_t kind;
    uint8_t stream;
    uint32_t sourceLength, tableSize;  // nested entries
};

struct Writer {
    uint32_t base;    // flash address of the partition
    uint64_t limit;   // bytes of the partition
    uint32_t outPos;  // partition position of the sector being assembled
    uint32_t have;    // bytes already in it
    uint32_t sz;      // sector size
    uint32_t blockSize;
    uint8_t* buf;
    // the entry in work, partition-relative
    uint32_t entryTarget, entrySource, entryLength;
    bool dry;  // a dry run writes nothing
    // the target's extent and the CRC of its bytes as the sectors are made
    uint64_t newOffset, newEnd;
    uint32_t crc;
};
Writer w;

uint32_t corrupt(const char* why) {
    QW_TRACE("Tollway: streamed delta: %s\n", why);
    return qw_fail(QW_ERR_DELTA_CORRUPT);
}

uint32_t flash_read(uint64_t pos, uint8_t* dst, uint32_t n) {
    if (n == 0) return 0;
    if (pos + n > w.limit) return corrupt("source beyond the partition");
    uint32_t r = QW_ReadImage(tqsG.userCtx, dst, w.base + (uint32_t)pos, n);
    return r ? qw_fail(r) : 0;
}

// Source bytes at partition position pos, as the image stands while it is rewritten.
uint32_t streamed_reader(uint64_t pos, uint8_t* dst, uint32_t n) {
    while (n) {
        uint64_t writePos = (uint64_t)w.outPos + w.have;
        uint32_t take = n, r;
        if (pos >= writePos) {
            r = flash_read(pos, dst, take);
        } else if (pos >= w.outPos) {
            if (writePos - pos < take) take = (uint32_t)(writePos - pos);
            mem_move(dst, w.buf + (pos - w.outPos), take);
            r = 0;
        } else {
            if (w.outPos - pos < take) take = (uint32_t)(w.outPos - pos);
            r = flash_read(pos, dst, take);
        }
        if (r) return r;
        pos += take;
        dst += take;
        n -= take;
    }
    return 0;
}

uint32_t write_sector(void) {
    if ((uint64_t)w.outPos + w.sz > w.limit) return corrupt("target sector beyond the partition");
    uint64_t lo = w.outPos > w.newOffset ? w.outPos : w.newOffset, hi = (uint64_t)w.outPos + w.sz;
    if (hi > w.newEnd) hi = w.newEnd;
    if (lo < hi) w.crc = crc32_update(w.buf + (lo - w.outPos), (uint32_t)(hi - lo), w.crc);
    if (!w.dry) {
        for (uint32_t off = 0; off < w.sz; off += w.blockSize) {
            uint32_t r = QW_WriteImage(tqsG.userCtx, w.base + w.outPos + off, w.buf + off);
            if (r) return qw_fail(r);
        }
        QW_TRACE_IF(QW_F_TRACE_TARGET, "Tollway: Write to target. address 0x%08x size 0x%08x sig 0x%08x\n",
                    w.base + w.outPos, w.sz, crc32(w.buf, w.sz));
    }
    w.outPos += w.sz;
    w.have = 0;
    return qw_watchdog();
}

// Fills the sector buffer up to partition position end: from the entry's source where the
// position lies in the entry, zeros before it; full sectors are written as they fill.
uint32_t fill_to(uint64_t end) {
    while ((uint64_t)w.outPos + w.have < end) {
        uint64_t q = (uint64_t)w.outPos + w.have, stop = (uint64_t)w.outPos + w.sz;
        if (end < stop) stop = end;
        uint32_t n = (uint32_t)(stop - q), r = 0;
        if (q < w.entryTarget) {
            if (w.entryTarget - q < n) n = (uint32_t)(w.entryTarget - q);
            mem_set(w.buf + w.have, 0, n);
        } else {
            r = streamed_reader(q - w.entryTarget + w.entrySource, w.buf + w.have, n);
        }
        if (r) return r;
        w.have += n;
        if (w.have == w.sz && (r = write_sector())) return r;
    }
    return 0;
}

// Target bytes of the entry in work at offset off.
uint32_t streamed_writer(uint32_t off, const uint8_t* data, uint32_t n) {
    if (off > w.entryLength) return corrupt("entry data past its length");
    if (n > w.entryLength - off) n = w.entryLength - off;
    uint64_t q = (uint64_t)w.entryTarget + off;
    if (q < (uint64_t)w.outPos + w.have) return corrupt("entries out of target order");
    uint32_t r = fill_to(q);
    while (!r && n) {
        uint32_t take = w.sz - w.have < n ? w.sz - w.have : n;
        mem_move(w.buf + w.have, data, take);
        w.have += take;
        data += take;
        n -= take;
        if (w.have == w.sz) r = write_sector();
    }
    return r;
}

uint32_t streamed_progress(uint32_t percent) {
    if (!(tqsG.flags & QW_F_NO_PROGRESS)) (void)QW_Progress(tqsG.userCtx, percent);
    uint32_t r = engine_watchdog_callout();
    tqsG.lastError = r;
    return r;
}

// CRC-32 of size bytes at partition position pos, read in sector pieces; with progress,
// one verify step per piece.
uint32_t crc_of_flash(uint32_t pos, uint32_t size, uint8_t* buf, bool progress, uint32_t* crc) {
    *crc = 0;
    for (uint64_t done = 0; done < size; done += w.sz) {
        uint32_t n = size - done < w.sz ? (uint32_t)(size - done) : w.sz;
        uint32_t r = flash_read(pos + done, buf, n);
        if (r) return r;
        *crc = crc32_update(buf, n, *crc);
        if (progress) {
            ++tqsG.prog.verifyDone;
            if (report_progress()) {
                QW_TRACE("Tollway: Progress bar fail\n");
                return tqsG.lastError;
            }
        }
    }
    return 0;
}

uint32_t read_entries(DeltaStream* list, uint32_t count, uint32_t streams, uint32_t oldOffset,
                      uint32_t newOffset, Entry* out, uint64_t* total) {
    uint64_t target = 0, source = 0;
    *total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t step = read_u32(list), word = read_u32(list);
        if (tqsG.lastError) return tqsG.lastError;
        Entry& e = out[i];
        target += step;
        e.length = word & 0x3FFFFFFFu;
        e.kind = (uint8_t)(word >> 30);
        e.stream = 0;
        e.sourceLength = e.length;
        e.tableSize = 0;
        if (e.kind >= kEntryNested) {
            e.sourceLength = read_u32(list);
            uint32_t size = read_u32(list);
            if (tqsG.lastError) return tqsG.lastError;
            // Compression type, buffers, the stream mode and six lengths at least.
            if (size >= 0xFFFFFFF0u || size + 1 < 27) return corrupt("nested entry without its table");
            e.tableSize = size + 1;
        }
        uint64_t src = target;
        if (e.kind == 0) {
            e.stream = (uint8_t)read_u8(list);
            if (e.stream == 0 || e.stream >= streams) return corrupt("literal entry names no byte stream");
        } else {
            source = (source + read_u32(list)) & 0xFFFFFFFFull;  // a signed step, two's complement
            src = source;
            source += e.sourceLength;
        }
        if (tqsG.lastError) return tqsG.lastError;
        uint64_t t = target + newOffset, s = src + oldOffset;
        if (t + e.length > w.limit || (e.kind != 0 && s + e.sourceLength > w.limit))
            return corrupt("entry beyond the partition");
        e.target = (uint32_t)t;
        e.source = (uint32_t)s;
        *total += e.length;
    }
    return 0;
}

// A nested entry's table, held in memory while the apply engine runs on it.
const uint8_t* g_table;
uint32_t g_tableSize;

uint32_t nested_delta_read(void* buf, uint32_t offset, uint32_t size) {
    // The streams follow the compression type, the buffer count and the 25-byte stream table.
    uint64_t at = 27ull + offset;
    if (at + size > g_tableSize) return QW_ERR_DELTA_CORRUPT;
    mem_move(buf, g_table + at, size);
    return 0;
}
uint32_t nested_read_source(uint32_t position, void* buf, uint32_t size) {
    if ((uint64_t)position + size > tqsG.oldLen) return corrupt("nested entry reads past its source");
    return streamed_reader((uint64_t)w.entrySource + position, (uint8_t*)buf, size);
}
uint32_t nested_write_target(uint32_t position, const uint8_t* sector) {
    if (position >= w.entryLength) return corrupt("nested entry writes past its target");
    uint32_t n = w.entryLength - position < w.sz ? w.entryLength - position : w.sz;
    return streamed_writer(position, sector, n);
}

// Runs the apply engine on a nested entry's table: an in-place section over the entry's source,
// its sectors written through the streamed writer in increasing order.
uint32_t apply_nested(const Entry& e, DeltaStream* list, uint32_t index) {
    void* mark = mal_allocate(0);
    uint8_t* table = (uint8_t*)mal_allocate(e.tableSize);
    if (!table) return tqsG.lastError;
    uint32_t r = read_bytes(list, table, e.tableSize);
    if (r) return r;
    // A compressed entry takes the codecs of its type; one no codec exists for is refused
    // before its first write.
    if (table[0] != 0 && select_compression(table[0], nullptr)) return tqsG.lastError;
    if ((tqsG.flags & QW_F_IFS) && table[0] != 0) {
        // The compressed loop has no IFS branches: that combination has no defined layout.
        QW_TRACE(
            "Tollway: streamed delta entry %d is a compressed nested delta in IFS mode, a "
            "combination the delta format does not define\n",
            index);
        return qw_fail(QW_ERR_INVALID_OP);
    }
    uint32_t buffers = table[1], bps = w.sz / w.blockSize;
    uint32_t* addrs = (uint32_t*)mal_allocate(4 * (buffers * bps + 1));
    IgnoreRange* none = (IgnoreRange*)mal_allocate(sizeof(IgnoreRange));
    if (!addrs || !none) return tqsG.lastError;
    for (uint32_t i = 0; i < buffers * bps; ++i) addrs[i] = i * w.blockSize;
    *none = {0x7FFFFFFFu, 0x7FFFFFFFu, 0};
    TqsG keep = tqsG;
    g_table = table;
    g_tableSize = e.tableSize;
    tqsG.sectorSz = tqsG.sectorSz2 = w.sz;
    tqsG.oldLen = e.sourceLength;
    tqsG.newLen = e.length;
    tqsG.oldSig = tqsG.newSig = 0;
    tqsG.imageStart = 0;
    tqsG.compressType = table[0];
    tqsG.numBuffers = tqsG.totalBuffers = buffers;
    tqsG.numInternalBuffers = 0;
    tqsG.bufferAddrs = addrs;
    tqsG.ignoreRanges = none;
    tqsG.numIgnoreRanges = 0;
    tqsG.numSections = 1;
    tqsG.curSection = 0;
    tqsG.resumePoint = 0;
    tqsG.flags |= QW_F_VERIFY_SAME;
    tqsG.sectionOffset = 0;
    tqsG.deltaOffset = 0;
    tqsG.readDelta = nested_delta_read;
    tqsG.readSource = tqsG.readSource2 = nested_read_source;
    tqsG.writeTarget = nested_write_target;
    tqsG.readBackup = nullptr;
    tqsG.writeBackup = nullptr;
    r = apply_section(1, table + 2, 25);
    // What the plan leaves unwritten at the entry's end is the source as it is.
    if (!r) r = streamed_writer(e.length, table, 0);
    uint32_t err = tqsG.lastError;
    Progress prog = tqsG.prog;
    tqsG = keep;
    tqsG.prog = prog;
    tqsG.lastError = r ? r : err;
    install_delta_reader();
    g_table = nullptr;
    mal_set_free_start(mark);
    return r;
}

// Literal streams decoded ahead on threads of their own (qw_stream.h): at most this many, in
// at most half the pool left once the streams are set up, so that the entries keep room.
const uint32_t kMaxAhead = 4;
struct Ahead {
    LzmaAhead** stream;  // per stream, null when it is read as usual
    uint32_t count;
};
Ahead g_ahead;

// Starts the decoders of the literal streams before the source is checked, so that they run
// while it is read. A stream table the update would refuse starts none; the update refuses it
// in its turn, after the source check, as before.
void start_ahead(uint64_t deltaSize, uint32_t streams) {
    uint8_t lens[4 * 255];
    if (streams < 2 || tqsG.readDelta(lens, kHeaderSize, 4 * streams)) return;
    uint64_t at = kHeaderSize + 4ull * streams;
    for (uint32_t i = 0; i < streams; ++i) at += get_u32_le(lens + 4 * i);
    if (at > deltaSize) return;
    g_ahead.stream = (LzmaAhead**)mal_allocate(sizeof(LzmaAhead*) * streams);
    if (!g_ahead.stream) return;
    mem_set(g_ahead.stream, 0, (uint32_t)sizeof(LzmaAhead*) * streams);
    MalState m = mal_state();
    uint32_t room = (uint32_t)((m.curr_finish - m.curr_start) / 2);
    at = kHeaderSize + 4ull * streams + get_u32_le(lens);
    for (uint32_t i = 1; i < streams; at += get_u32_le(lens + 4 * i), ++i) {
        if (g_ahead.count == kMaxAhead) break;
        DeltaStream s;
        stream_init(&s, i, 15, (uint32_t)at, get_u32_le(lens + 4 * i));
        LzmaAhead* a = stream_ahead_start(&s, room);
        if (!a) continue;
        g_ahead.stream[i] = a;
        ++g_ahead.count;
        MalState now = mal_state();
        uint32_t used = (uint32_t)(now.curr_start - m.curr_start);
        room = used < room ? room - used : 0;
        m = now;
    }
}

uint32_t open_streams(DeltaStream* s, uint32_t streams) {
    if (!g_ahead.stream) {
        g_ahead.stream = (LzmaAhead**)mal_allocate(sizeof(LzmaAhead*) * streams);
        if (!g_ahead.stream) return tqsG.lastError;
        mem_set(g_ahead.stream, 0, (uint32_t)sizeof(LzmaAhead*) * streams);
    }
    // In stream order, as each would be opened: the first that fails ends the update.
    for (uint32_t i = 0; i < streams; ++i) {
        uint32_t r = g_ahead.stream[i] ? stream_ahead_opened(g_ahead.stream[i]) : stream_open(&s[i]);
        if (r > 1) return r;
    }
    return 0;
}

uint32_t run_streamed(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram,
                      uint32_t ramSize, uint32_t op) {
    mem_set(&w, 0, sizeof w);
    tqsG.userCtx = userCtx;
    mal_create(ram, ramSize);
    install_delta_reader();
    uint8_t* head = (uint8_t*)mal_allocate(kHeaderSize);
    if (!head) return tqsG.lastError;
    uint32_t r = delta_read(head, 0, kHeaderSize);
    if (r) return r;
    ImageHeader h;
    for (uint32_t i = 0; i < 22; ++i) h.w[i] = get_u32_le(head + 4 * i);
    uint32_t oldSig = get_u32_le(head + 88), newSig = get_u32_le(head + 92);
    uint32_t entries = h.w[IH_NUM_DELTAS] & 0xFFFFFFu, streams = h.w[IH_NUM_DELTAS] >> 24;
    tqsG.flags = h.w[IH_FLAGS];
    tqsG.flags2 = h.w[IH_FLAGS2];
    tqsG.op = (uint8_t)op;
    w.base = startAddress;
    w.limit = partitionSize ? partitionSize : 0x100000000ull - startAddress;
    w.sz = h.w[IH_SECTOR_SIZE];
    w.blockSize = QW_GetBlockSize();
    w.dry = op == QW_OP_DRY_RUN;

    if (op != QW_OP_VERIFY && h.w[IH_VERSION] != QW_PROTOCOL_VERSION) {
        QW_TRACE("Tollway: KVD version %s does not match delta version %d\n", QW_ENGINE_VERSION_TEXT,
                 h.w[IH_VERSION]);
        return qw_fail(QW_ERR_VERSION);
    }
    if (h.w[IH_SCOUT_VERSION] != QW_PROTOCOL_VERSION) {
        QW_TRACE("Tollway: delta scout version %d and KVD scout version %d does not match\n",
                 h.w[IH_SCOUT_VERSION], QW_PROTOCOL_VERSION);
        return qw_fail(QW_ERR_SCOUT_VERSION);
    }
    if (op == QW_OP_REVERSE) {
        QW_TRACE("Tollway: Can not do reverse update as KVD does not support it.\n");
        return qw_fail(QW_ERR_REVERSE);
    }
    if (op != QW_OP_UPDATE && op != QW_OP_VERIFY && op != QW_OP_DRY_RUN && op != QW_OP_UPDATE_NO_SCOUT &&
        op != QW_OP_ONE_PASS && op != QW_OP_VERIFY_TARGET && op != QW_OP_VERIFY_SOURCE) {
        QW_TRACE("Tollway: Invalid operation number %d\n", op);
        return qw_fail(QW_ERR_INVALID_OP);
    }
    if (w.blockSize == 0 || w.sz == 0 || w.sz % w.blockSize || startAddress % w.blockSize) {
        QW_TRACE(
            "Tollway: Error in sector size match. delta created with sector size 0x%08x, QW_GetBlockSize "
            "returned 0x%08x\n",
            w.sz, w.blockSize);
        return qw_fail(QW_ERR_SECTOR_SIZE);
    }
    uint64_t deltaSize = h.w[IH_DELTA_SIZE], tableEnd = kHeaderSize + 4ull * streams;
    if (deltaSize < tableEnd) return corrupt("delta shorter than its stream table");
    uint64_t oldEnd = (uint64_t)h.w[IH_OLD_OFFSET] + h.w[IH_OLD_SIZE];
    uint64_t newEnd = (uint64_t)h.w[IH_NEW_OFFSET] + h.w[IH_NEW_SIZE];
    uint64_t newSectorsEnd = (newEnd + w.sz - 1) / w.sz * w.sz;
    if (oldEnd > w.limit || newSectorsEnd > w.limit) {
        QW_TRACE("Tollway: streamed delta reaches 0x%08x, beyond the partition of 0x%08x bytes\n",
                 (uint32_t)(oldEnd > newSectorsEnd ? oldEnd : newSectorsEnd), (uint32_t)w.limit);
        return qw_fail(QW_ERR_IMPOSSIBLE_SIZE);
    }

    // Delta signature over bytes 4 .. deltaSize - 1.
    w.buf = (uint8_t*)mal_allocate(w.sz);
    if (!w.buf) return tqsG.lastError;
    uint32_t crc = crc32_update(head + 4, kHeaderSize - 4, 0);
    for (uint64_t at = kHeaderSize; at < deltaSize; at += w.sz) {
        uint32_t n = deltaSize - at < w.sz ? (uint32_t)(deltaSize - at) : w.sz;
        if ((r = delta_read(w.buf, (uint32_t)at, n))) return r;
        crc = crc32_update(w.buf, n, crc);
    }
    if (crc != h.w[IH_DELTA_SIG]) {
        QW_TRACE("Tollway: Delta signature 0x%08x and CRC 0x%08x mismatch\n", h.w[IH_DELTA_SIG], crc);
        return qw_fail(QW_ERR_DELTA_CORRUPT);
    }

    uint32_t newOffset = h.w[IH_NEW_OFFSET], newSize = h.w[IH_NEW_SIZE];
    if (op == QW_OP_VERIFY_TARGET) {
        if ((r = crc_of_flash(newOffset, newSize, w.buf, false, &crc))) return r;
        if (crc != newSig) {
            QW_TRACE("Tollway: Target signature 0x%08x and CRC 0x%08x mismatch\n", newSig, crc);
            return qw_fail(QW_ERR_NOT_TARGET);
        }
        return 0;
    }
    if (op != QW_OP_VERIFY && op != QW_OP_VERIFY_SOURCE) start_ahead(deltaSize, streams);
    uint64_t sourceSteps = ((uint64_t)h.w[IH_OLD_SIZE] + w.sz - 1) / w.sz;
    tqsG.prog.verifyTotal = sourceSteps ? (uint32_t)sourceSteps : 1;
    tqsG.progress = streamed_progress;
    if ((r = crc_of_flash(h.w[IH_OLD_OFFSET], h.w[IH_OLD_SIZE], w.buf, true, &crc))) return r;
    if (crc != oldSig) {
        QW_TRACE("Tollway: Source signature 0x%08x and CRC 0x%08x mismatch\n", oldSig, crc);
        // A partition that already holds the target has nothing left to update.
        uint32_t have = 0;
        bool update = op != QW_OP_VERIFY && op != QW_OP_VERIFY_SOURCE;
        if (update && !crc_of_flash(newOffset, newSize, w.buf, false, &have) && have == newSig) {
            QW_TRACE("Tollway: partition already holds the target\n");
            tqsG.lastError = 0;
            return 0;
        }
        return qw_fail(QW_ERR_NOT_SOURCE);
    }
    if (op == QW_OP_VERIFY || op == QW_OP_VERIFY_SOURCE) return 0;

    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: Starting update. version: %s\n", QW_ENGINE_VERSION_TEXT);
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: Protocol versions KVD %d delta %d. Scout versions KVD %d scout %d\n",
                QW_PROTOCOL_VERSION, h.w[IH_VERSION], QW_PROTOCOL_VERSION, h.w[IH_SCOUT_VERSION]);
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: OEM parameters. RAM <0x%08x, 0x%08x>, Operation %d\n",
                (uint32_t)(uintptr_t)ram, ramSize, op);
    QW_TRACE_IF(QW_F_TRACE_FS,
                "Tollway: Delta parameters: delta sig 0x%08x, delta size 0x%08x, sector 0x%08x\n",
                h.w[IH_DELTA_SIG], h.w[IH_DELTA_SIZE], w.sz);

    // The streams, every one LZMA.
    if (streams == 0) return corrupt("no entry stream");
    uint8_t* lens = (uint8_t*)mal_allocate(4 * streams);
    DeltaStream* s = (DeltaStream*)mal_allocate(sizeof(DeltaStream) * streams);
    if (!lens || !s) return tqsG.lastError;
    if ((r = delta_read(lens, kHeaderSize, 4 * streams))) return r;
    uint64_t at = tableEnd;
    for (uint32_t i = 0; i < streams; ++i) {
        uint32_t len = get_u32_le(lens + 4 * i);
        if (at + len > deltaSize) return corrupt("stream beyond the delta");
        stream_init(&s[i], i, 15, (uint32_t)at, len);
        at += len;
    }
    if ((r = open_streams(s, streams))) return r;
    tqsG.lastError = 0;
    if ((uint64_t)entries * sizeof(Entry) > 0xFFFFFFF0ull) return qw_fail(QW_ERR_NO_MEMORY);
    Entry* list = (Entry*)mal_allocate(entries * (uint32_t)sizeof(Entry));
    if (!list && entries) return tqsG.lastError;
    uint64_t total = 0;
    if ((r = read_entries(&s[0], entries, streams, h.w[IH_OLD_OFFSET], newOffset, list, &total))) return r;
    tqsG.prog.targetBytes = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total;
    tqsG.prog.finishedTarget = 0;

    w.newOffset = newOffset;
    w.newEnd = newEnd;
    w.crc = 0;
    // The first sector keeps whatever lies before the target's start.
    w.outPos = newOffset / w.sz * w.sz;
    if ((r = flash_read(w.outPos, w.buf, newOffset - w.outPos))) return r;
    w.have = newOffset - w.outPos;
    w.entryTarget = newOffset;
    uint8_t* work = (uint8_t*)mal_allocate(w.sz);
    if (!work) return tqsG.lastError;
    for (uint32_t i = 0; i < entries; ++i) {
        const Entry& e = list[i];
        w.entryTarget = e.target;
        w.entrySource = e.kind == 0 ? e.target - newOffset + h.w[IH_OLD_OFFSET] : e.source;
        w.entryLength = e.length;
        if (e.kind >= kEntryNested) {
            r = apply_nested(e, &s[0], i);
        } else if (e.kind == 0) {
            for (uint32_t off = 0; off < e.length && !r;) {
                uint32_t n = e.length - off < w.sz ? e.length - off : w.sz;
                if (LzmaAhead* a = g_ahead.stream[e.stream]) {
                    const uint8_t* data = nullptr;
                    r = stream_ahead_take(a, n, &data);
                    if (!r) r = streamed_writer(off, data, n);
                } else {
                    r = read_bytes(&s[e.stream], work, n);
                    if (!r) r = streamed_writer(off, work, n);
                }
                off += n;
            }
        } else {
            // Whole sectors come from the source as the buffer fills; then the tail.
            uint32_t tail = e.length % w.sz;
            r = streamed_writer(e.length - tail, work, 0);
            if (!r) r = streamed_reader((uint64_t)e.source + (e.length - tail), work, tail);
            if (!r) r = streamed_writer(e.length - tail, work, tail);
        }
        if (r) return r;
        tqsG.prog.finishedTarget += e.length;
        if ((r = report_progress())) return r;
    }
    // The rest of the last target sector is zeros.
    w.entryTarget = 0xFFFFFFFFu;
    while (w.outPos < newEnd) {
        mem_set(w.buf + w.have, 0, w.sz - w.have);
        w.have = w.sz;
        if ((r = write_sector())) return r;
    }
    if ((r = report_progress())) return r;
    // What was written (or, in a dry run, what would be) must be the delta's target.
    crc = w.crc;
    if (!w.dry && (r = crc_of_flash(newOffset, newSize, work, false, &crc))) return r;
    if (crc != newSig) {
        QW_TRACE("Tollway: Target signature 0x%08x and CRC 0x%08x mismatch\n", newSig, crc);
        return qw_fail(w.dry ? QW_ERR_NOT_TARGET : QW_ERR_TARGET_MISMATCH);
    }
    return tqsG.lastError;
}

}  // namespace

uint32_t update_image_streamed(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram,
                               uint32_t ramSize, uint32_t op) {
    g_ahead = Ahead{};
    uint32_t r = run_streamed(userCtx, startAddress, partitionSize, ram, ramSize, op);
    // No decoder thread outlives the update: the pool it writes into is the caller's again.
    for (uint32_t i = 0; g_ahead.count && g_ahead.stream; ++i)
        if (g_ahead.stream[i]) {
            stream_ahead_stop(g_ahead.stream[i]);
            --g_ahead.count;
        }
    g_ahead = Ahead{};
    return r;
}
