// Apply engine: opens a section's streams, builds its plan and finds where the section
// stands in flash (sector verification and resume point); applying the streams from there
// comes with the in-place rewrite.
#include "qw_prims.h"
#include "qw_xform.h"

namespace {

const uint32_t kFailed = 0xFFFFFFFEu;

uint32_t read_image_chunk(uint32_t position, uint32_t size) {
    uint64_t at = (uint64_t)tqsG.imageStart + position;
    if (at + size > 0xFFFFFFFFull) return qw_fail(QW_ERR_NO_DELTA_READER);
    uint32_t r = tqsG.readSource((uint32_t)at, tqsG.sectorBuf, size);
    if (r) tqsG.lastError = r;
    return r;
}

// Bytes of sector s within a section side of the given length (0 when it starts beyond).
uint32_t sector_bytes(uint32_t s, uint32_t length) {
    uint64_t pos = (uint64_t)s * tqsG.sectorSz;
    if (pos >= length) return 0;
    return length - pos < tqsG.sectorSz ? (uint32_t)(length - pos) : tqsG.sectorSz;
}

uint32_t sector_crc(uint32_t s, uint32_t n, bool target) {
    uint32_t pos = s * tqsG.sectorSz;
    return target ? crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, tqsG.sectorBuf, pos, n, 0)
                  : crc_old_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, tqsG.sectorBuf, pos, n, 0);
}

uint32_t find_qwlt_record(const UpdatePlan* et) {
    uint32_t buffers = tqsG.numBuffers + tqsG.numInternalBuffers;
    for (uint32_t b = 0; b < buffers; ++b) {
        uint32_t r =
            tqsG.readBackup ? tqsG.readBackup(b, tqsG.sectorSz - 6, tqsG.sectorBuf, 6) : QW_ERR_NULL_CALLOUT;
        if (r) return qw_fail(r), kFailed;
        if (mem_cmp(tqsG.sectorBuf, "QWLT", 4) == 0) {
            uint32_t section = (uint16_t)get_u16_le(tqsG.sectorBuf + 4);
            if (section < tqsG.curSection) return 0;
            if (section > tqsG.curSection) return 2 * et->numOrdered;
            return 0xFFFFFFFFu;
        }
    }
    QW_TRACE("Tollway: can't find 'QWLT' in backup 0x%08x\n", buffers);
    qw_fail(QW_ERR_NO_QWLT);
    return kFailed;
}

// Leading ranks (from the end of the write order) not shown to hold source data.
uint32_t count_source_match(const UpdatePlan* et) {
    uint32_t i = et->numOrdered;
    for (; i > 0; --i) {
        uint32_t s = et->sectorOrder[i - 1], n = sector_bytes(s, tqsG.oldLen);
        if (n) {
            if (read_image_chunk(s * tqsG.sectorSz, n)) {
                tqsG.lastError = 0;
                break;
            }
            uint32_t crc = sector_crc(s, n, false);
            QW_TRACE_IF(QW_F_TRACE_SECTORS,
                        "Tollway: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig "
                        "0x%08x expected sig 0x%08x is_a %d\n",
                        s * tqsG.sectorSz, s, i - 1, crc, et->oldSectorSigs[s], 1);
            if (crc != et->oldSectorSigs[s]) {
                QW_TRACE_IF(QW_F_TRACE_SECTORS,
                            "Tollway: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x "
                            "calculated sig val 0x%08x expected sig val 0x%08x a\n",
                            s * tqsG.sectorSz, s, i - 1, crc, et->oldSectorSigs[s]);
                break;
            }
        }
        ++tqsG.prog.verifyDone;
        if (report_progress() || tqsG.lastError) break;
    }
    return i;
}

// Leading ranks (from the start of the write order) that hold target data.
uint32_t count_target_match(const UpdatePlan* et, uint32_t n) {
    uint32_t i = 0;
    for (; i < n; ++i) {
        uint32_t s = et->sectorOrder[i], len = sector_bytes(s, tqsG.newLen);
        if (len) {
            if (read_image_chunk(s * tqsG.sectorSz, len)) return i;
            uint32_t crc = sector_crc(s, len, true);
            QW_TRACE_IF(QW_F_TRACE_SECTORS,
                        "Tollway: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig "
                        "0x%08x expected sig 0x%08x is_a %d\n",
                        s * tqsG.sectorSz, s, i, crc, et->newSectorSigs[s], 0);
            if (crc != et->newSectorSigs[s]) {
                QW_TRACE_IF(QW_F_TRACE_SECTORS,
                            "Tollway: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x "
                            "calculated sig val 0x%08x expected sig val 0x%08x b\n",
                            s * tqsG.sectorSz, s, i, crc, et->newSectorSigs[s]);
                break;
            }
        }
        ++tqsG.prog.verifyDone;
        tqsG.prog.sectionSteps += 2;
        if (report_progress() || tqsG.lastError) break;
    }
    return i;
}

uint32_t find_resume_point(const UpdatePlan* et) {
    if (tqsG.op == QW_OP_UPDATE_NO_SCOUT) return 0;
    if (tqsG.flags & QW_F_VERIFY_SAME) {
        QW_TRACE_IF(QW_F_TRACE_PHASES, "Tollway: %s", "Tollway: Start verifying unchanged sectors\n");
        for (uint32_t s = 0; s < et->numTargetSectors; ++s) {
            if (et->sectorRank[s] < et->numOrdered) continue;
            uint32_t n = sector_bytes(s, tqsG.oldLen);
            if (!n) continue;
            if (read_image_chunk(s * tqsG.sectorSz, n)) return kFailed;
            uint32_t crc = sector_crc(s, n, false);
            if (crc != et->oldSectorSigs[s]) {
                if (tqsG.flags & QW_F_QWLT) {
                    uint32_t q = find_qwlt_record(et);
                    if (q != 0xFFFFFFFFu) return q;
                }
                QW_TRACE(
                    "Tollway: Error in position 0x%x, in sector number 0x%x, expected signature 0x%08x "
                    "calculated signature 0x%08x\n",
                    s * tqsG.sectorSz, s, et->oldSectorSigs[s], crc);
                qw_fail(QW_ERR_POST_WRITE);
                QW_TRACE("Tollway: current app is corrupt or mismatch delta base version\n");
                return kFailed;
            }
            QW_TRACE_IF(QW_F_TRACE_SECTORS, "Tollway: verify sector %d. sector status: same\n", s);
            ++tqsG.prog.verifyDone;
            if (report_progress() || tqsG.lastError) return kFailed;
        }
        QW_TRACE_IF(QW_F_TRACE_SECTORS, "Tollway: End verifying unchanged sectors\n");
    }
    QW_TRACE_IF(QW_F_TRACE_PHASES, "Tollway: %s", "match sectors to base version\n");
    uint32_t n = count_source_match(et);
    if (tqsG.lastError == QW_ERR_NO_DELTA_READER || tqsG.lastError == 0x800000D2u) tqsG.lastError = 0;
    if (tqsG.lastError || n == 0) return tqsG.lastError ? kFailed : 0;
    if (tqsG.op == QW_OP_VERIFY) {
        QW_TRACE("Tollway: image is not in source version therefore scout failed\n");
        qw_fail(0x80000136u);
        return kFailed;
    }
    QW_TRACE_IF(QW_F_TRACE_PHASES, "Tollway: %s", "match sectors to new version\n");
    uint32_t (*keep)(uint32_t, void*, uint32_t) = tqsG.readSource;
    if (tqsG.readSource2) tqsG.readSource = tqsG.readSource2;
    uint32_t m = count_target_match(et, et->numOrdered);
    tqsG.readSource = keep;
    if (tqsG.lastError) return kFailed;
    if (m >= n) {
        uint32_t r = 2 * m;
        if ((tqsG.flags & QW_F_IFS) && r && m < et->numOrdered) ++r;
        return r;
    }
    if (tqsG.flags & QW_F_QWLT) {
        uint32_t q = find_qwlt_record(et);
        if (q != 0xFFFFFFFFu) return q;
    }
    if (m + 1 == n) return 2 * m + 1;
    QW_TRACE("Tollway: Source signature error in order %d sectorIndex %d offset %ud\n", m, et->sectorOrder[m],
             et->sectorOrder[m] * tqsG.sectorSz);
    qw_fail(QW_ERR_POST_WRITE);
    return kFailed;
}

/* ---- applying a section ---- */

using Piece = MovePiece;

struct Apply {
    UpdatePlan* et;
    DeltaStream* literal;
    DeltaStream* add;
    Piece* pieces;
    uint32_t numPieces, maxPieces;
    uint32_t* firstPiece;  // per target sector, index into pieces (T + 1 entries)
    uint32_t* runCur;      // per buffer, its current run record (absolute index)
    uint32_t* fill;        // per buffer, its fill position in the buffer space
    uint8_t* ramBackup;
    uint8_t* spare;
    uint32_t buffersInUse;
    bool firstSectorCheck;
    // IFS mode: per source rank, the buffered pieces read from it (dependents[depFirst[k]] on),
    // the parity of every buffered piece while the buffers are rebuilt, and the direction
    // of apply_records (backward turns a written target back into moved source data).
    uint32_t* depFirst;
    uint32_t* dependents;
    uint8_t* parity;
    bool backward;
    // Code-aware sections: the transforms' state (null: none).
    XContext* xform;
    // Compressed sections: a piece that no byte run takes is read from the source as the
    // sector is made (flash, or a whole-sector buffer), which the plan is checked for first.
    bool lenient;
};

uint32_t bad_delta() {
    return qw_fail(QW_ERR_DELTA_CORRUPT);
}

BufferRun& run_of(Apply& a, uint32_t k) {
    return a.et->runRecords[a.runCur[k]];
}
bool has_next_run(Apply& a, uint32_t k) {
    return a.runCur[k] + 1 < a.et->bufferRunFirst[k] + a.et->bufferRunCount[k];
}

// Gives buffer space to n bytes of a piece of target rank t, source rank s: the offset and the
// bytes taken, or k past the last buffer when none takes them.
uint32_t assign_buffer_space(Apply& a, uint32_t t, uint32_t s, uint32_t n, uint32_t* k, int32_t* offset) {
    uint32_t sz = tqsG.sectorSz, d = t - s;
    for (; *k < a.buffersInUse; ++*k) {
        uint32_t b = *k;
        while (has_next_run(a, b) && a.et->runRecords[a.runCur[b] + 1].first <= t) {
            BufferRun& done = run_of(a, b);
            if (done.bytes != 0xFFFFFFFEu) done.bytes = a.fill[b] - b * sz;
            ++a.runCur[b];
            a.fill[b] = b * sz;
        }
        BufferRun& r = run_of(a, b);
        if (r.held == 0xFFFF || r.first > s || r.bytes == 0xFFFFFFFEu) continue;
        bool precedes = d < r.step || (d == r.step && t > r.held);
        if (precedes) continue;
        uint32_t take = n;
        if (d == r.step && t == r.held) {
            if (n < r.bytes) {
                r.bytes -= n;
            } else {
                take = r.bytes;
                r.bytes = 0;
            }
            if (take == 0) continue;
        }
        if ((uint64_t)a.fill[b] + take > (uint64_t)(b + 1) * sz) return bad_delta(), 0;
        *offset = (int32_t)a.fill[b];
        a.fill[b] += take;
        return take;
    }
    return 0;
}

Piece* new_piece(Apply& a) {
    if (a.numPieces >= a.maxPieces) return bad_delta(), nullptr;
    return &a.pieces[a.numPieces++];
}

// Advances (move, skip) past n piece bytes.
void advance(const UpdatePlan* et, uint32_t* move, uint32_t* skip, uint32_t n) {
    while (n) {
        uint32_t left = et->moves[*move].len - *skip;
        if (n < left) {
            *skip += n;
            return;
        }
        n -= left;
        ++*move;
        *skip = 0;
    }
}

uint32_t build_pieces(Apply& a) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors, S = et->numSourceSectors, sz = tqsG.sectorSz;
    for (uint32_t k = 0; k < a.buffersInUse; ++k) {
        a.runCur[k] = et->bufferRunFirst[k];
        a.fill[k] = k * sz;
    }
    // Pieces are made rank by rank, then ordered by target sector.
    uint32_t* rankStart = (uint32_t*)mal_allocate(4 * (T + 1));
    if (!rankStart) return tqsG.lastError;
    for (uint32_t i = 0; i < T; ++i) {
        rankStart[i] = a.numPieces;
        if (et->sectorOrder[i] >= T) continue;
        plan_select_sector(et, i);
        for (uint32_t guard = 0; plan_next_piece(et); ++guard) {
            if (guard > et->numMoves + 2) return bad_delta();
            uint32_t move = et->pieceStartMove, skip = et->pieceStartSkip;
            uint32_t n = (uint32_t)et->pieceBytes, src = et->srcRank;
            uint32_t srcSector = et->srcStart / sz;
            if (i >= src && i < et->numOrdered) {
                uint32_t k = 0;
                while (n) {
                    int32_t off = -1;
                    uint32_t took = assign_buffer_space(a, i, src, n, &k, &off);
                    if (tqsG.lastError) return tqsG.lastError;
                    // No buffer run gives room: the delta does not describe a valid update.
                    if (!took && a.lenient) break;
                    if (!took) return bad_delta();
                    Piece* p = new_piece(a);
                    if (!p) return tqsG.lastError;
                    *p = {move, skip, took, off, (uint16_t)src, (uint16_t)i, et->curSector};
                    advance(et, &move, &skip, took);
                    n -= took;
                }
            } else if (srcSector < S) {
                Piece* p = new_piece(a);
                if (!p) return tqsG.lastError;
                *p = {move, skip, n, -1, (uint16_t)src, (uint16_t)i, et->curSector};
            }
        }
    }
    rankStart[T] = a.numPieces;
    // Reorder by sector: sector s's pieces are those made at its rank.
    Piece* sorted = (Piece*)mal_allocate(sizeof(Piece) * (a.numPieces + 1));
    if (!sorted) return tqsG.lastError;
    uint32_t out = 0;
    for (uint32_t s = 0; s < T; ++s) {
        a.firstPiece[s] = out;
        uint32_t r = et->sectorRank[s];
        if (r >= T) continue;
        for (uint32_t j = rankStart[r]; j < rankStart[r + 1]; ++j) sorted[out++] = a.pieces[j];
    }
    a.firstPiece[T] = out;
    a.pieces = sorted;
    for (uint32_t k = 0; k < a.buffersInUse; ++k) {
        BufferRun& r = run_of(a, k);
        if (r.bytes != 0xFFFFFFFEu) r.bytes = a.fill[k] - k * sz;
        a.runCur[k] = et->bufferRunFirst[k];
    }
    return 0;
}

// Filling of the bytes of a sector buffer that no piece covers, done in the gaps as the pieces
// are copied in, so that the buffer is written once: the same bytes as filling it whole first.
struct GapFill {
    uint8_t* cursor;  // bytes below it are filled or copied
    uint8_t* limit;   // end of the buffer
    uint8_t value;
};

void fill_gap(GapFill* f, uint8_t* upTo) {
    if (upTo > f->limit) upTo = f->limit;
    if (upTo > f->cursor) {
        mem_set(f->cursor, f->value, (uint32_t)(upTo - f->cursor));
        f->cursor = upTo;
    }
}

// Copies the piece's bytes part by part, move after move: each side either by position (the
// part's source or target position) or packed one part after the other (a buffer).
void copy_parts(const UpdatePlan* et, const Piece& p, const uint8_t* from, bool fromByPosition, uint8_t* to,
                bool toByPosition, GapFill* fill) {
    uint32_t move = p.move, skip = p.skip, n = p.bytes, done = 0;
    while (n) {
        const PlanMove& mv = et->moves[move];
        uint32_t part = mv.len - skip < n ? mv.len - skip : n;
        const uint8_t* src = fromByPosition ? from + (mv.src + skip) : from + done;
        uint8_t* dst = toByPosition ? to + (mv.dst + skip) : to + done;
        fill_gap(fill, dst);
        mem_move(dst, src, part);
        if (dst + part > fill->cursor) fill->cursor = dst + part < fill->limit ? dst + part : fill->limit;
        done += part;
        n -= part;
        ++move;
        skip = 0;
    }
}

// Reads the source range the piece covers into the spare buffer: {lowest, highest end}.
uint32_t read_piece_source(Apply& a, const Piece& p, uint32_t* low) {
    const UpdatePlan* et = a.et;
    uint32_t move = p.move, skip = p.skip, n = p.bytes, lo = 0xFFFFFFFFu, hi = 0;
    while (n) {
        const PlanMove& mv = et->moves[move];
        uint32_t part = mv.len - skip < n ? mv.len - skip : n;
        if (mv.src + skip < lo) lo = mv.src + skip;
        if (mv.src + skip + part > hi) hi = mv.src + skip + part;
        n -= part;
        ++move;
        skip = 0;
    }
    if (hi <= lo) return 0;
    if (hi - lo > tqsG.sectorSz) return bad_delta();
    *low = lo;
    uint32_t r = tqsG.readSource(tqsG.imageStart + lo, a.spare, hi - lo);
    return r ? qw_fail(r) : 0;
}

uint32_t piece_from_source(Apply& a, const Piece& p, uint8_t* dst, bool intoBuffer, GapFill* fill) {
    const PlanMove& mv = a.et->moves[p.move];
    if (p.bytes && p.bytes <= mv.len - p.skip) {
        // A piece of one move part is read straight to where it goes: its target position, or
        // its place in the buffer.
        uint8_t* at = intoBuffer ? dst : dst + (mv.dst + p.skip);
        if (p.bytes > tqsG.sectorSz) return bad_delta();
        fill_gap(fill, at);
        uint32_t r = tqsG.readSource(tqsG.imageStart + mv.src + p.skip, at, p.bytes);
        if (r) return qw_fail(r);
        if (at + p.bytes > fill->cursor)
            fill->cursor = at + p.bytes < fill->limit ? at + p.bytes : fill->limit;
        return 0;
    }
    uint32_t lo = 0, r = read_piece_source(a, p, &lo);
    if (r) return r;
    copy_parts(a.et, p, a.spare - lo, true, dst, !intoBuffer, fill);
    return 0;
}

// A piece's source bytes into its place in the buffers' RAM copy.
uint32_t copy_piece_to_ram(Apply& a, const Piece& p, GapFill* fill) {
    return piece_from_source(a, p, a.ramBackup + p.offset, true, fill);
}

// A piece's source bytes from flash to their target positions in the sector (base = the
// sector buffer less the sector's position).
uint32_t gather_from_image(Apply& a, const Piece& p, uint8_t* base, GapFill* fill) {
    return piece_from_source(a, p, base, false, fill);
}

// A piece's bytes from the buffers' RAM copy to their target positions.
void gather_from_buffer(Apply& a, const Piece& p, uint8_t* base, GapFill* fill) {
    copy_parts(a.et, p, a.ramBackup + p.offset, false, base, true, fill);
}

uint32_t write_backup(Apply& a, uint32_t k) {
    uint8_t* data = a.ramBackup + k * tqsG.sectorSz;
    if ((tqsG.flags & QW_F_QWLT) && k + 1 == tqsG.totalBuffers) {
        mem_move(data + tqsG.sectorSz - 6, "QWLT", 4);
        put_u16_le(data + tqsG.sectorSz - 2, tqsG.curSection);
    }
    if ((tqsG.flags & QW_F_NO_BACKUP_WRITE) || tqsG.op == QW_OP_DRY_RUN) return 0;
    // A file rebuilt in place keeps its buffers in a backup file.
    if (tqsG.writeBackup) return tqsG.writeBackup(k, data, tqsG.sectorSz);
    uint32_t bs = QW_GetBlockSize(), bps = tqsG.sectorSz / bs;
    for (uint32_t j = 0; j < bps; ++j) {
        uint32_t addr = tqsG.bufferAddrs[k * bps + j];
        uint32_t r = k < tqsG.numBuffers ? QW_WriteBackupBlock(tqsG.userCtx, addr, data + j * bs)
                                         : QW_WriteImage(tqsG.userCtx, addr, data + j * bs);
        if (r) return qw_fail(r);
        QW_TRACE_IF(QW_F_TRACE_BACKUP_WR, "Tollway: Write to backup. address 0x%08x size 0x%08x sig 0x%08x\n",
                    addr, tqsG.sectorSz, crc32(data, tqsG.sectorSz));
    }
    return 0;
}

uint32_t backup_before_overwrite(Apply& a, uint32_t i) {
    const UpdatePlan* et = a.et;
    for (uint32_t k = 0; k < a.buffersInUse; ++k) {
        while (has_next_run(a, k) && run_of(a, k).first < i) ++a.runCur[k];
        BufferRun& r = run_of(a, k);
        if (r.first != i || tqsG.resumePoint > 2 * i) continue;
        uint32_t end = has_next_run(a, k) ? et->runRecords[a.runCur[k] + 1].first : et->numOrdered;
        if (k + 1 < a.buffersInUse || !(tqsG.flags & QW_F_QWLT)) {
            if (r.held == 0xFFFF && end == i) continue;
        }
        // Bytes of the buffer that no piece fills are 0xFF, as in erased flash.
        GapFill fill = {a.ramBackup + k * tqsG.sectorSz, a.ramBackup + (k + 1) * tqsG.sectorSz, 0xFF};
        for (uint32_t rank = i; rank < end && rank < et->numTargetSectors; ++rank) {
            uint32_t s = et->sectorOrder[rank];
            if (s >= et->numTargetSectors) continue;
            for (uint32_t j = a.firstPiece[s]; j < a.firstPiece[s + 1]; ++j) {
                const Piece& p = a.pieces[j];
                if (p.offset < 0 || (uint32_t)p.offset / tqsG.sectorSz != k) continue;
                uint32_t rr = copy_piece_to_ram(a, p, &fill);
                if (rr) return rr;
            }
        }
        fill_gap(&fill, fill.limit);
        uint32_t rr = write_backup(a, k);
        if (rr) return rr;
    }
    return 0;
}

uint32_t write_target(Apply& a, uint32_t s, uint8_t* sector) {
    uint32_t p = s * tqsG.sectorSz, sz = tqsG.sectorSz;
    if ((uint64_t)p + sz > tqsG.newLen) {
        uint32_t used = tqsG.newLen - p;
        mem_set(sector + used, 0xFF, sz - used);
        if ((tqsG.flags & QW_F_QWLT) && tqsG.oldLen < (uint64_t)tqsG.newLen + sz && a.ramBackup)
            mem_move(sector + used, a.ramBackup + used, sz - used);
    }
    if (tqsG.flags & QW_F_NO_TARGET_WRITE) return 0;
    uint32_t n = tqsG.newLen - p < sz ? tqsG.newLen - p : sz;
    // A nested entry of a streamed delta goes to the streamed writer, which writes nothing in a
    // dry run but counts the target's signature.
    if (tqsG.op == QW_OP_DRY_RUN && !(tqsG.flags2 & QW_F2_STREAMED)) {
        uint32_t crc = crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, sector, p, n, 0);
        if (crc != a.et->newSectorSigs[s]) {
            QW_TRACE(
                "Tollway: Mismatch in signature. curr_sect 0x%08x, wr_sz 0x%08x addr 0x%08x calculated "
                "0x%08x expected 0x%08x\n",
                s, n, tqsG.imageStart + p, crc, a.et->newSectorSigs[s]);
            return qw_fail(QW_ERR_NOT_TARGET);
        }
        return 0;
    }
    // Every sector must come out as the delta says before it is written. The first of a run
    // that does not means the flash was not what the resume point assumed; a later one, that
    // the delta's streams do not give its target.
    uint32_t crc = crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, sector, p, n, 0);
    // A nested entry of one sector has no sector signature: the streamed update checks the
    // whole target once it is written.
    bool nested = (tqsG.flags2 & QW_F2_STREAMED) && a.et->numTargetSectors < 2;
    if (!nested && crc != a.et->newSectorSigs[s]) {
        if (a.firstSectorCheck) {
            QW_TRACE(
                "Tollway: Mismatch in signature, first sector. curr_sect 0x%08x et->start_sect 0x%08x, "
                "et->end_sect 0x%08x calculated 0x%08x expected 0x%08x\n",
                s, a.et->start_sect, a.et->end_sect, crc, a.et->newSectorSigs[s]);
            return qw_fail(QW_ERR_NOT_TARGET);
        }
        QW_TRACE(
            "Tollway: Mismatch in signature. curr_sect 0x%08x, wr_sz 0x%08x addr 0x%08x calculated 0x%08x "
            "expected 0x%08x\n",
            s, n, tqsG.imageStart + p, crc, a.et->newSectorSigs[s]);
        return qw_fail(QW_ERR_TARGET_MISMATCH);
    }
    a.firstSectorCheck = false;
    // A file being rebuilt is written through the file-system update's slot, a nested entry of
    // a streamed delta through the streamed writer.
    if ((tqsG.flags2 & (QW_F2_FS | QW_F2_STREAMED)) && tqsG.writeTarget) {
        uint32_t r = tqsG.writeTarget(p, sector);
        return r ? qw_fail(r) : 0;
    }
    uint32_t bs = QW_GetBlockSize();
    uint64_t limit = (uint64_t)tqsG.imageStart + tqsG.newLen, end = (uint64_t)tqsG.imageStart + p + sz;
    if (end < limit) limit = end;
    for (uint64_t addr = (uint64_t)tqsG.imageStart + p, off = 0; addr < limit; addr += bs, off += bs) {
        uint32_t r = QW_WriteImage(tqsG.userCtx, (uint32_t)addr, sector + off);
        if (r) return qw_fail(r);
    }
    QW_TRACE_IF(QW_F_TRACE_TARGET, "Tollway: Write to target. address 0x%08x size 0x%08x sig 0x%08x\n",
                tqsG.imageStart + p, n,
                crc_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, sector, p, n, 0));
    return 0;
}

// Applies the delta to target positions [start, end) of sector buffer base (byte 0 = start).
uint32_t apply_records(Apply& a, const SectorItem& it, uint8_t* buf, uint32_t start, uint32_t end) {
    UpdatePlan* et = a.et;
    ByteBuffer* runs = et->lists;
    uint32_t r = stream_seek(a.literal, it.w[0]);
    if (!r) r = stream_seek(a.add, it.w[1]);
    if (r) return r;
    runs->position = it.w[2] & 0x7FFFFFFFu;
    bool copy = (it.w[2] & 0x80000000u) != 0;
    uint32_t n = it.w[4] & 0x7FFFFFFFu;
    bool longRun = (it.w[4] & 0x80000000u) != 0;
    bool ifs = (tqsG.flags & QW_F_IFS) != 0;
    uint32_t m = it.w[5], d = start;
    XContext* x = a.xform;
    if (x) {
        init_apply_context(x, a.backward);
        prepare_range(x, (uint32_t)(&it - et->sectorItems), buf, start);
    }
    while (m < et->numMoves && et->moves[m].dst < end) {
        const PlanMove& mv = et->moves[m];
        if (mv.len == 0) {
            ++m;
            continue;
        }
        if (d < mv.dst) {
            if ((r = read_bytes(a.literal, buf + (d - start), mv.dst - d))) return r;
            if (x && (r = dispatch_transforms(x, d, mv.dst, false, 0, 0, 0))) return r;
            d = mv.dst;
        }
        int32_t disp = (int32_t)(mv.dst - mv.src);
        uint32_t moveEnd = mv.dst + mv.len;
        for (;;) {
            bool cut = (uint64_t)d + n >= end;
            uint32_t take = cut ? end - d : n;
            if (take > moveEnd - d) return bad_delta();
            if (!copy && !a.backward) {
                if (!longRun || ifs)
                    r = add_bytes(a.add, buf + (d - start), take);
                else
                    r = read_bytes(a.literal, buf + (d - start), take);
                if (r) return r;
            }
            // The transforms run inside a move only when it keeps halfword alignment; backward
            // they see the target's bytes before the add bytes are taken back.
            if (x && !(disp & 1) && (r = dispatch_transforms(x, d, d + take, copy, mv.dst, mv.len, disp)))
                return r;
            if (!copy && a.backward && (r = subtract_bytes(a.add, buf + (d - start), take))) return r;
            d += take;
            if (cut) return 0;
            if (d >= moveEnd) break;
            n = buf_read_compact(runs);
            copy = !copy;
            longRun = !copy && n >= 60;
            if (tqsG.lastError) return tqsG.lastError;
        }
        ++m;
        // The next move begins with a copy run.
        while (m < et->numMoves && et->moves[m].len == 0) ++m;
        if (m < et->numMoves && et->moves[m].dst < end) {
            n = buf_read_compact(runs);
            copy = true;
            longRun = false;
        }
    }
    if (d < end) {
        if ((r = read_bytes(a.literal, buf + (d - start), end - d))) return r;
        if (x) return dispatch_transforms(x, d, end, false, 0, 0, 0);
    }
    return 0;
}

/* ---- IFS mode: the engine places the buffered pieces itself ---- */

struct Alloc {
    uint32_t offset, length;
    uint16_t dstRank;
};

// Places length bytes of a piece of source rank k among the live allocations (sorted by
// offset), lowest gap first; a piece longer than a gap is split over several. Allocations
// whose target sector is written before rank k are free again.
uint32_t place_piece(Apply& a, Alloc* live, uint32_t* numLive, uint32_t maxLive, uint32_t pieceIndex,
                     uint64_t budget) {
    const UpdatePlan* et = a.et;
    uint32_t gapStart = 0;
    for (uint32_t at = 0;; ++at) {
        Piece& p = a.pieces[pieceIndex];
        uint64_t gapEnd = at < *numLive ? live[at].offset : budget;
        if (gapEnd > gapStart) {
            uint32_t take = gapEnd - gapStart < p.bytes ? (uint32_t)(gapEnd - gapStart) : p.bytes;
            if (*numLive >= maxLive) return bad_delta();
            mem_move(&live[at + 1], &live[at], (*numLive - at) * (uint32_t)sizeof(Alloc));
            live[at] = {gapStart, take, p.dstRank};
            ++*numLive;
            if (take == p.bytes) {
                p.offset = (int32_t)gapStart;
                return 0;
            }
            // The rest of the piece goes on in the next gaps.
            Piece* rest = new_piece(a);
            if (!rest) return tqsG.lastError;
            Piece& q = a.pieces[pieceIndex];
            *rest = q;
            q.bytes = take;
            q.offset = (int32_t)gapStart;
            advance(et, &rest->move, &rest->skip, take);
            rest->bytes -= take;
            pieceIndex = (uint32_t)(rest - a.pieces);
            gapStart += take;  // the allocation just made ends the gap
            continue;
        }
        if (at >= *numLive) break;
        gapStart = live[at].offset + live[at].length;
    }
    QW_TRACE("Tollway: IFS pieces do not fit 0x%08x bytes of buffers\n", (uint32_t)budget);
    return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
}

uint32_t build_pieces_ifs(Apply& a) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors, S = et->numSourceSectors, sz = tqsG.sectorSz, N = et->numOrdered;
    uint64_t budget = (uint64_t)tqsG.totalBuffers * sz;
    if ((tqsG.flags & QW_F_QWLT) && budget) budget -= 6;  // the "QWLT" record ends the last buffer
    for (uint32_t i = 0; i < T; ++i) {
        if (et->sectorOrder[i] >= T) continue;
        plan_select_sector(et, i);
        for (uint32_t guard = 0; plan_next_piece(et); ++guard) {
            if (guard > et->numMoves + 2) return bad_delta();
            uint32_t src = et->srcRank, srcSector = et->srcStart / sz;
            bool buffered = i >= src && i < N;
            if (!buffered && srcSector >= S) continue;
            Piece* p = new_piece(a);
            if (!p) return tqsG.lastError;
            *p = {et->pieceStartMove, et->pieceStartSkip, (uint32_t)et->pieceBytes,
                  buffered ? -2 : -1, (uint16_t)src,      (uint16_t)i,
                  et->curSector};
        }
    }
    // Allocation, source rank by source rank, in walking order within a rank.
    uint32_t made = a.numPieces, maxLive = a.maxPieces + 1, numLive = 0;
    Alloc* live = (Alloc*)mal_allocate((uint32_t)sizeof(Alloc) * maxLive);
    if (!live) return tqsG.lastError;
    uint64_t high = 0;
    for (uint32_t k = 0; k < T; ++k) {
        uint32_t keep = 0;
        for (uint32_t j = 0; j < numLive; ++j)
            if (live[j].dstRank >= k) live[keep++] = live[j];
        numLive = keep;
        for (uint32_t j = 0; j < made; ++j) {
            if (a.pieces[j].offset != -2 || a.pieces[j].srcRank != k || a.pieces[j].bytes == 0) continue;
            uint32_t r = place_piece(a, live, &numLive, maxLive, j, budget);
            if (r) return r;
        }
        for (uint32_t j = 0; j < numLive; ++j)
            if ((uint64_t)live[j].offset + live[j].length > high)
                high = (uint64_t)live[j].offset + live[j].length;
    }
    // Pieces ordered by target sector; the buffered ones also listed by source rank.
    Piece* sorted = (Piece*)mal_allocate((uint32_t)sizeof(Piece) * (a.numPieces + 1));
    a.depFirst = (uint32_t*)mal_allocate(4 * (T + 1));
    a.dependents = (uint32_t*)mal_allocate(4 * (a.numPieces + 1));
    if (!sorted || !a.depFirst || !a.dependents) return tqsG.lastError;
    uint32_t out = 0;
    for (uint32_t s = 0; s < T; ++s) {
        a.firstPiece[s] = out;
        uint32_t r = et->sectorRank[s];
        if (r >= T) continue;
        for (uint32_t j = 0; j < a.numPieces; ++j) {
            if (a.pieces[j].dstRank != r) continue;
            if (a.pieces[j].offset == -2) a.pieces[j].offset = -1;  // nothing to hold (no bytes)
            sorted[out++] = a.pieces[j];
        }
    }
    a.firstPiece[T] = out;
    a.pieces = sorted;
    uint32_t d = 0;
    for (uint32_t k = 0; k < T; ++k) {
        a.depFirst[k] = d;
        for (uint32_t j = 0; j < out; ++j)
            if (sorted[j].offset >= 0 && sorted[j].srcRank == k) a.dependents[d++] = j;
    }
    a.depFirst[T] = d;
    uint64_t bytes = N == 0 ? 0 : high + ((tqsG.flags & QW_F_QWLT) ? 6 : 0);
    // The parity is written to whole buffers, or to all of them when the "QWLT" record or a
    // part of a buffer has to be.
    if (bytes && ((tqsG.flags & QW_F_QWLT) || bytes % sz))
        a.buffersInUse = tqsG.totalBuffers;
    else
        a.buffersInUse = (uint32_t)(bytes / sz);
    return 0;
}

void xor_into_parity(Apply& a, uint32_t offset, uint32_t length) {
    uint8_t* p = a.parity + offset;
    const uint8_t* q = a.ramBackup + offset;
    uint32_t i = 0;
    for (; i < length && ((uintptr_t)(p + i) & 3); ++i) p[i] ^= q[i];
    for (; i + 4 <= length; i += 4) {
        uint32_t x, y;
        mem_move(&x, p + i, 4);
        mem_move(&y, q + i, 4);
        x ^= y;
        mem_move(p + i, &x, 4);
    }
    for (; i < length; ++i) p[i] ^= q[i];
}

// The buffered pieces read from the sector of rank k, from flash into their buffer space.
uint32_t copy_dependents(Apply& a, uint32_t k) {
    uint8_t* end = a.ramBackup + a.buffersInUse * tqsG.sectorSz;
    for (uint32_t j = a.depFirst[k]; j < a.depFirst[k + 1]; ++j) {
        const Piece& p = a.pieces[a.dependents[j]];
        if (p.dstRank >= a.et->numOrdered) continue;
        GapFill none = {end, end, 0};
        uint32_t r = copy_piece_to_ram(a, p, &none);
        if (r) return r;
        if (a.parity) xor_into_parity(a, (uint32_t)p.offset, p.bytes);
    }
    return 0;
}

// The parity of the backup buffers: written once at a fresh start; at a resume, every piece
// that can be had again (from a written sector turned back, or from an intact source) is
// XORed out, which leaves at each offset the piece that only the buffers hold.
uint32_t rebuild_ifs_buffers(Apply& a) {
    UpdatePlan* et = a.et;
    uint32_t r0 = tqsG.resumePoint, N = et->numOrdered, T = et->numTargetSectors, sz = tqsG.sectorSz;
    uint32_t bytes = a.buffersInUse * sz;
    if (bytes == 0 || r0 >= 2 * N) return 0;
    a.parity = (uint8_t*)mal_allocate(bytes);
    if (!a.parity) return tqsG.lastError;
    if (r0 == 0)
        mem_set(a.parity, 0, bytes);
    else
        mem_move(a.parity, a.ramBackup, bytes);
    uint32_t r = 0;
    if (r0) {
        a.backward = true;
        uint8_t* base = tqsG.sectorBuf;
        for (uint32_t j = r0 / 2; j-- > 0 && !r;) {
            uint32_t s = et->sectorOrder[j];
            if (s >= T) return bad_delta();
            uint32_t start = et->sectorItems[s].w[3],
                     stop = s + 1 < T ? et->sectorItems[s + 1].w[3] : tqsG.newLen;
            if (stop < start || stop - start > sz || start < s * sz) return bad_delta();
            uint8_t* at = base + (start - s * sz);
            r = tqsG.readSource2 ? tqsG.readSource2(tqsG.imageStart + start, at, stop - start)
                                 : tqsG.readSource(tqsG.imageStart + start, at, stop - start);
            if (r) return qw_fail(r);
            if ((r = apply_records(a, et->sectorItems[s], at, start, stop))) break;
            for (uint32_t i = a.firstPiece[s]; i < a.firstPiece[s + 1]; ++i) {
                const Piece& p = a.pieces[i];
                if (p.offset < 0) continue;
                // The piece's bytes lie at their target positions, move part after move part.
                uint32_t move = p.move, skip = p.skip, n = p.bytes, done = 0;
                while (n) {
                    const PlanMove& mv = et->moves[move];
                    uint32_t part = mv.len - skip < n ? mv.len - skip : n;
                    uint32_t pos = mv.dst + skip;
                    if (pos < s * sz || pos + part > s * sz + sz) return bad_delta();
                    mem_move(a.ramBackup + p.offset + done, base + (pos - s * sz), part);
                    done += part;
                    n -= part;
                    ++move;
                    skip = 0;
                }
                xor_into_parity(a, (uint32_t)p.offset, p.bytes);
            }
        }
        a.backward = false;
        if (r) return r;
    }
    for (uint32_t k = (r0 + 1) / 2; k < N; ++k)
        if ((r = copy_dependents(a, k))) return r;
    if (r0) {
        mem_move(a.ramBackup, a.parity, bytes);
    } else if (!(tqsG.flags2 & QW_F2_STREAMED)) {
        // A nested entry of a streamed delta has no write-backup slot: nothing records its
        // progress and every run starts again from the source, so the parity would never be
        // read back; its pieces live in RAM only.
        uint8_t* pieces = a.ramBackup;
        a.ramBackup = a.parity;
        for (uint32_t k = 0; k < a.buffersInUse && !r; ++k) r = write_backup(a, k);
        a.ramBackup = pieces;
        if (r) return r;
    }
    mal_set_free_start(a.parity);
    a.parity = nullptr;
    return 0;
}

// The section's address-mapping and code-region data.
uint32_t read_mapping_tables(Apply& a, DeltaStream* streams) {
    uint32_t r = xform_load(a.add, streams, a.et, &a.xform);
    return r;
}

// Records count stream bytes per sector in sector order; the streams hold them in write order
// (unless flags say sector order).
uint32_t place_sector_items(Apply& a, uint32_t literalPos, uint32_t addPos) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors;
    if (!(tqsG.flags & 0x08000000u)) {
        uint32_t* sizes = (uint32_t*)mal_allocate(8 * (T + 1));
        if (!sizes) return tqsG.lastError;
        for (uint32_t s = 0; s < T; ++s) {
            sizes[2 * s] = et->sectorItems[s + 1].w[0] - et->sectorItems[s].w[0];
            sizes[2 * s + 1] = et->sectorItems[s + 1].w[1] - et->sectorItems[s].w[1];
        }
        uint32_t lp = literalPos, ap = addPos;
        for (uint32_t i = 0; i < T; ++i) {
            uint32_t s = et->sectorOrder[i];
            if (s >= T) continue;
            et->sectorItems[s].w[0] = lp;
            et->sectorItems[s].w[1] = ap;
            lp += sizes[2 * s];
            ap += sizes[2 * s + 1];
        }
        et->sectorItems[T].w[0] = lp;
        et->sectorItems[T].w[1] = ap;
    } else {
        for (uint32_t s = 0; s <= T; ++s) {
            et->sectorItems[s].w[0] += literalPos;
            et->sectorItems[s].w[1] += addPos;
        }
    }
    return 0;
}

// The RAM copy of the buffers, read back from the backup buffers at a resume.
uint32_t load_ram_backup(Apply& a) {
    const UpdatePlan* et = a.et;
    uint32_t sz = tqsG.sectorSz, r;
    a.ramBackup = (uint8_t*)mal_allocate_from_end(a.buffersInUse * sz);
    if (!a.ramBackup) {
        if (tqsG.op == QW_OP_DRY_RUN) return qw_fail(0x80000137u);
        return tqsG.lastError;
    }
    tqsG.lastError = 0;
    mem_set(a.ramBackup, 0, a.buffersInUse * sz);
    if (tqsG.resumePoint && tqsG.resumePoint < 2 * et->numOrdered) {
        for (uint32_t k = 0; k < a.buffersInUse; ++k)
            if ((r = tqsG.readBackup(k, 0, a.ramBackup + k * sz, sz))) return r;
    }
    return 0;
}

// Writes the section's sectors in the write order from the resume point: each sector's pieces
// (from flash while their source is still there, else from the buffers), then the delta's
// records applied over them.
uint32_t apply_sector_loop(Apply& a, bool ifs, bool beside) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors, sz = tqsG.sectorSz, r;
    tqsG.prog.sectionSteps = tqsG.resumePoint & ~1u;
    a.firstSectorCheck = true;
    tqsG.prog.currentSectionTarget = tqsG.newLen;
    for (uint32_t i = tqsG.resumePoint / 2; i < et->numOrdered; ++i) {
        uint32_t s = et->sectorOrder[i];
        if (s >= T) return bad_delta();
        if (ifs) {
            // Every piece whose source is about to be overwritten is held first.
            if (i >= (tqsG.resumePoint + 1) / 2 && (r = copy_dependents(a, i))) return r;
        } else if (!beside && (r = backup_before_overwrite(a, i))) {
            return r;
        }
        uint8_t* base = tqsG.sectorBuf;
        // Bytes that no piece gives start as 0 (the delta's add and literal bytes follow).
        GapFill fill = {base, base + sz, 0};
        for (uint32_t j = a.firstPiece[s]; j < a.firstPiece[s + 1]; ++j) {
            const Piece& p = a.pieces[j];
            if (p.srcRank > i || p.offset < 0 || beside) {
                if ((r = gather_from_image(a, p, base - s * sz, &fill))) return r;
            } else {
                gather_from_buffer(a, p, base - s * sz, &fill);
            }
        }
        fill_gap(&fill, fill.limit);
        uint32_t start = et->sectorItems[s].w[3],
                 stop = s + 1 < T ? et->sectorItems[s + 1].w[3] : tqsG.newLen;
        if ((r = apply_records(a, et->sectorItems[s], base + (start - s * sz), start, stop))) return r;
        if ((r = write_target(a, s, base))) return r;
        tqsG.prog.sectionSteps += 2;
        if ((r = report_progress())) return r;
    }
    return 0;
}

uint32_t run_section(Apply& a, DeltaStream* streams) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors, sz = tqsG.sectorSz;
    a.buffersInUse = tqsG.totalBuffers;
    a.maxPieces = 4 * (et->numMoves + 2 * T + 4) * (a.buffersInUse + 1);
    a.pieces = (Piece*)mal_allocate(
        sizeof(Piece) * (uint64_t)a.maxPieces > 0xFFFFFFF0ull ? 0xFFFFFFFFu : sizeof(Piece) * a.maxPieces);
    a.firstPiece = (uint32_t*)mal_allocate(4 * (T + 1));
    a.runCur = (uint32_t*)mal_allocate(4 * (a.buffersInUse + 1));
    a.fill = (uint32_t*)mal_allocate(4 * (a.buffersInUse + 1));
    a.spare = (uint8_t*)mal_allocate(sz);
    if (!a.pieces || !a.firstPiece || !a.runCur || !a.fill || !a.spare) return tqsG.lastError;
    // A file rebuilt beside its old copy needs no buffers: the old copy stays whole.
    bool beside = (tqsG.flags2 & QW_F2_FS) && !tqsG.writeBackup;
    bool ifs = (tqsG.flags & QW_F_IFS) && !beside;
    uint32_t r = ifs ? build_pieces_ifs(a) : build_pieces(a);
    if (r) return r;
    a.add = &streams[1];
    a.literal = &streams[0];
    if ((r = stream_open(a.add)) > 1 || (r = read_mapping_tables(a, streams))) return r;
    if ((r = stream_open(a.literal)) > 1) return r;
    if ((r = place_sector_items(a, stream_tell(a.literal), stream_tell(a.add)))) return r;
    if ((r = load_ram_backup(a))) return r;
    if (ifs && (r = rebuild_ifs_buffers(a))) return r;
    return apply_sector_loop(a, ifs, beside);
}

// A dry run has checked every sector it produced; the sectors the section leaves as they
// are must hold their target already, and the sector signatures together must make the
// section's target signature, or the delta cannot give its target.
uint32_t check_dry_run_target(const UpdatePlan* et) {
    uint32_t T = et->numTargetSectors;
    uint8_t* written = (uint8_t*)mal_allocate(T ? T : 1);
    if (!written) return tqsG.lastError;
    mem_set(written, 0, T ? T : 1);
    for (uint32_t i = 0; i < et->numOrdered; ++i)
        if (et->sectorOrder[i] < T) written[et->sectorOrder[i]] = 1;
    uint32_t whole = 0, r = 0;
    for (uint32_t s = 0; s < T && !r; ++s) {
        uint32_t n = sector_bytes(s, tqsG.newLen);
        if (n == 0) break;
        uint32_t sig = T >= 2 ? et->newSectorSigs[s] : tqsG.newSig;
        if (!written[s]) {
            if ((r = read_image_chunk(s * tqsG.sectorSz, n))) break;
            uint32_t crc = sector_crc(s, n, true);
            if (crc != sig) {
                QW_TRACE(
                    "Tollway: Mismatch in signature of kept sector 0x%08x calculated 0x%08x expected "
                    "0x%08x\n",
                    s, crc, sig);
                r = qw_fail(QW_ERR_TARGET_MISMATCH);
                break;
            }
        }
        whole = crc32_combine_len(
            whole, sig, counted_new_side(tqsG.ignoreRanges, tqsG.numIgnoreRanges, s * tqsG.sectorSz, n));
    }
    if (!r && (uint64_t)T * tqsG.sectorSz < tqsG.newLen) {
        QW_TRACE("Tollway: delta section %d has 0x%08x target sectors for 0x%08x target bytes\n",
                 tqsG.curSection, T, tqsG.newLen);
        r = qw_fail(QW_ERR_TARGET_MISMATCH);
    }
    if (!r && whole != tqsG.newSig) {
        QW_TRACE(
            "Tollway: sector signatures of delta section %d make 0x%08x, not the target signature 0x%08x\n",
            tqsG.curSection, whole, tqsG.newSig);
        r = qw_fail(QW_ERR_TARGET_MISMATCH);
    }
    mal_set_free_start(written);
    return r;
}

/* ---- compressed sections ---- */

// The two maps of a compressed section, and where its literal bytes begin in stream 0.
struct CompressedSide {
    ImageMap target, source;
    uint32_t literalPos;
};

uint32_t read_compressed_maps(DeltaStream* s0, CompressedSide* c) {
    uint32_t r = stream_open(s0);
    if (r > 1) return r;
    if ((r = select_compression(tqsG.compressType, nullptr))) return r;
    if ((r = read_compressed_map(&c->target, tqsG.newLen, s0)) ||
        (r = read_compressed_map(&c->source, tqsG.oldLen, s0)))
        return r;
    // Every boundary record is checked here, before the section's first write.
    uint32_t tSectors = (uint32_t)(((uint64_t)tqsG.newLen + tqsG.sectorSz - 1) / tqsG.sectorSz),
             sSectors = (uint32_t)(((uint64_t)tqsG.oldLen + tqsG.sectorSz - 1) / tqsG.sectorSz);
    if ((r = read_boundary_records(&c->target, tSectors, s0)) ||
        (r = read_boundary_records(&c->source, sSectors, s0)))
        return r;
    c->literalPos = stream_tell(s0);
    tqsG.viewNewLen = c->target.viewLength;
    tqsG.viewOldLen = c->source.viewLength;
    uint32_t T = (uint32_t)(((uint64_t)tqsG.newLen + tqsG.sectorSz - 1) / tqsG.sectorSz);
    uint32_t* starts = (uint32_t*)mal_allocate(4 * (T + 1));
    if (!starts) return tqsG.lastError;
    map_sector_starts(&c->target, tqsG.sectorSz, T, starts);
    tqsG.viewSectorStarts = starts;
    tqsG.viewSectorCount = T;
    uint32_t S = (uint32_t)(((uint64_t)tqsG.oldLen + tqsG.sectorSz - 1) / tqsG.sectorSz);
    uint32_t* sources = (uint32_t*)mal_allocate(4 * (S + 1));
    if (!sources) return tqsG.lastError;
    map_sector_starts(&c->source, tqsG.sectorSz, S, sources);
    tqsG.viewSourceStarts = sources;
    tqsG.viewSourceCount = S;
    return 0;
}

// A compressed section is written sector by sector in the write order. Every byte and block of
// the target image belongs to the sector that holds its compressed start; a sector produces the
// part of the target view that its own bytes and blocks make (from the moves, literal and add
// bytes, the moved source bytes decoded from the source image's blocks), recompresses its
// blocks and takes in the end of the block that began in an earlier sector, made again from
// that sector's records. Source blocks are read from flash while their sectors still hold them,
// and from the whole-sector backup buffers of the plan once they are overwritten; so a section
// cut at any write goes on from the resume point the signatures give.
struct CompRun {
    Apply* a;
    CompressedSide* c;
    uint32_t rank;  // rank in work
    bool torn;      // the rank in work may be half written: its own source is not trusted
    bool writes;    // the run writes the target (not a dry run)
    bool probe;     // only find out whether every source byte the sectors read can be had
    int side;       // codecs installed last: 0 none, 1 source, 2 target
    // source block cache: global block index + 1 as key
    uint32_t key[QW_CACHE_SLOTS], used[QW_CACHE_SLOTS], counter;
    uint8_t* slot[QW_CACHE_SLOTS];
    uint32_t slotSize;
    uint32_t* firstBlock;  // per source region, the index of its first block
    // Carry records: the compressed bytes that a block made with an earlier sector puts at the
    // start of a later one, {i16 sector, u32 length, bytes} to the sector -1, so that the later
    // sector takes them instead of making the block again. They live in RAM only: after a cut
    // the block is made again from the head that flash already holds (see head_from_flash).
    uint8_t* carry;
    uint32_t carryUsed, carryCap;
    // Per source sector, the resume data of the source block that runs into it from the sector
    // before ({u16 a, checkpoint, carry bytes, their count; u16 b, the block's output before the
    // sector}), kept in the buffers that hold nothing so that the block can be decoded from the
    // sector on once the sector before is overwritten.
    BoundaryRef* srcRec;
    uint8_t* srcTraced;
    uint16_t* srcKeptBy;  // per source sector, 1 + the buffer that keeps its record (0: none)
    uint32_t numSource;
    // Per target block, the index of its word in the two-layer codec's parameter list (one
    // word per compressed two-layer block of the target map, in block order), so that a block gets its
    // own word whichever sector makes it and wherever the run began.
    uint32_t* paramWord;
    uint32_t* firstTargetBlock;  // per target region, the index of its first block
};

uint32_t use_side(CompRun& k, int side) {
    if (k.side == side) return 0;
    k.side = side;
    return select_compression(tqsG.compressType, side == 1 ? &k.c->source : &k.c->target);
}

// Sector s of a section of two sectors or more whose source and target signatures agree: it is
// never written.
bool unchanged(const UpdatePlan* et, uint32_t s) {
    return et->numTargetSectors >= 2 && s < et->numSourceSectors &&
           et->oldSectorSigs[s] == et->newSectorSigs[s];
}

// The first block of region r whose compressed bytes end after position p (the block count
// when none does).
uint32_t block_ending_after(const MapRegion* r, uint64_t p) {
    uint32_t bl = 0, bh = map_block_count(r);
    while (bl < bh) {
        uint32_t mid = (bl + bh) / 2;
        if ((r->blocks[mid] & 0x3FFFFFFFu) <= p)
            bl = mid + 1;
        else
            bh = mid;
    }
    return bl;
}

// The block of region r of map m whose compressed bytes hold position p past their first.
bool region_block_across(const ImageMap& m, uint64_t p, const MapRegion** reg, uint32_t* j) {
    uint32_t lo = 0, hi = m.numRegions;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (m.regions[mid].compStart + m.regions[mid].compLength <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == m.numRegions || p <= m.regions[lo].compStart) return false;
    const MapRegion& r = m.regions[lo];
    uint32_t bl = block_ending_after(&r, p);
    if (bl >= map_block_count(&r) || map_block_start(&r, bl) >= p) return false;
    *reg = &r;
    *j = bl;
    return true;
}

// The block of map m whose compressed bytes hold position p past their first: its
// compressed start and end.
bool block_across(const ImageMap& m, uint64_t p, uint32_t* cs, uint32_t* ce) {
    const MapRegion* reg;
    uint32_t j;
    if (!region_block_across(m, p, &reg, &j)) return false;
    *cs = map_block_start(reg, j);
    *ce = reg->blocks[j] & 0x3FFFFFFFu;
    return true;
}

// Sector t of the target begins inside a block that begins in an earlier sector: that sector
// (*a) and the compressed bytes of the block that lie in t (*n).
bool straddles(const CompRun& k, uint32_t t, uint32_t* a, uint32_t* n) {
    uint32_t sz = tqsG.sectorSz, cs, ce;
    uint64_t p = (uint64_t)t * sz;
    if (p >= tqsG.newLen || !block_across(k.c->target, p, &cs, &ce)) return false;
    uint64_t end = p + sz < ce ? p + sz : ce;
    *a = cs / sz;
    *n = (uint32_t)(end - p);
    return true;
}

bool carry_live(const CompRun& k, uint32_t id, uint32_t i) {
    const UpdatePlan* et = k.a->et;
    return id < et->numTargetSectors && et->sectorRank[id] >= i;
}

uint8_t* carry_find(CompRun& k, uint32_t t, uint32_t* n) {
    for (uint32_t at = 0; at + 6 <= k.carryUsed;) {
        uint32_t id = (uint16_t)get_u16_le(k.carry + at), len = get_u32_le(k.carry + at + 2);
        if (id == t) {
            *n = len;
            return k.carry + at + 6;
        }
        at += 6 + len;
    }
    return nullptr;
}

// Drops the records no longer of use at rank i.
void carry_prune(CompRun& k, uint32_t i) {
    uint32_t to = 0;
    for (uint32_t at = 0; at + 6 <= k.carryUsed;) {
        uint32_t id = (uint16_t)get_u16_le(k.carry + at), len = get_u32_le(k.carry + at + 2);
        if (carry_live(k, id, i)) {
            mem_move(k.carry + to, k.carry + at, 6 + len);
            to += 6 + len;
        }
        at += 6 + len;
    }
    k.carryUsed = to;
    put_u16_le(k.carry + to, 0xFFFF);
}

// Keeps n bytes for the start of sector t (the list has room for every sector's, see
// carry_setup).
void carry_add(CompRun& k, uint32_t t, const uint8_t* bytes, uint32_t n) {
    uint32_t have;
    if (carry_find(k, t, &have) || k.carryUsed + 6 + n + 2 > k.carryCap) return;
    put_u16_le(k.carry + k.carryUsed, t);
    put_u32_le(k.carry + k.carryUsed + 2, n);
    mem_move(k.carry + k.carryUsed + 6, bytes, n);
    k.carryUsed += 6 + n;
    put_u16_le(k.carry + k.carryUsed, 0xFFFF);
}

// The source sector x no longer holds its source in flash.
bool source_gone(const CompRun& k, uint32_t x) {
    const UpdatePlan* et = k.a->et;
    // A nested entry of a streamed delta reads its source through the streamed reader, which
    // knows what the writes before have covered.
    if (!k.writes || x >= et->numTargetSectors || (tqsG.flags2 & QW_F2_STREAMED)) return false;
    uint32_t r = et->sectorRank[x];
    if (r >= et->numOrdered) return false;
    if (et->numTargetSectors >= 2 && x < et->numSourceSectors && et->oldSectorSigs[x] == et->newSectorSigs[x])
        return false;  // never rewritten
    return r < k.rank || (r == k.rank && k.torn);
}

// The buffer whose run in force holds the whole source sector x, or -1.
int32_t buffer_holding(CompRun& k, uint32_t x) {
    Apply& a = *k.a;
    for (uint32_t b = 0; b < a.buffersInUse; ++b) {
        while (has_next_run(a, b) && a.et->runRecords[a.runCur[b] + 1].first <= k.rank) ++a.runCur[b];
        const BufferRun& r = run_of(a, b);
        if (r.bytes != 0xFFFFFFFEu || r.held == 0xFFFF || r.first > k.rank) continue;
        uint32_t at = (uint32_t)r.held - r.step;
        if (at < a.et->numTargetSectors && a.et->sectorOrder[at] == x) return (int32_t)b;
    }
    return -1;
}

// Compressed source bytes [pos, pos + n) can be had: from flash, or from the buffer that holds
// their sector once it has been overwritten.
bool source_readable(CompRun& k, uint32_t pos, uint32_t n) {
    uint32_t sz = tqsG.sectorSz;
    for (uint64_t x = pos / sz; n && x * sz < (uint64_t)pos + n; ++x)
        if (source_gone(k, (uint32_t)x) && buffer_holding(k, (uint32_t)x) < 0) return false;
    return true;
}

// Compressed source bytes [pos, pos + n): from flash, or from the buffer that holds their
// sector once it has been overwritten.
uint32_t read_source_bytes(CompRun& k, uint32_t pos, uint32_t n, uint8_t* out) {
    uint32_t sz = tqsG.sectorSz;
    while (n) {
        uint32_t x = pos / sz, off = pos % sz, part = sz - off < n ? sz - off : n;
        if (source_gone(k, x)) {
            int32_t b = buffer_holding(k, x);
            if (b < 0) {
                QW_TRACE(
                    "Tollway: source sector 0x%08x of compressed delta section %d is overwritten and kept in "
                    "no buffer\n",
                    x, tqsG.curSection);
                return bad_delta();
            }
            if (!k.probe) mem_move(out, k.a->ramBackup + (uint32_t)b * sz + off, part);
        } else if (!k.probe) {
            uint32_t r = tqsG.readSource(tqsG.imageStart + pos, out, part);
            if (r) return qw_fail(r);
        }
        pos += part;
        if (out) out += part;
        n -= part;
    }
    return 0;
}

// Resume data of a block (a, its checkpoint, carry bytes and count; b, its output before) in
// the layout of the delta's boundary records, from the inflater's checkpoint at the cut.
uint32_t resume_data_size(uint32_t cpLen, uint32_t head) {
    return 2 + cpLen + head % 4 + 1 + 2 + head;
}
void put_resume_data(uint8_t* d, const uint8_t* cp, uint32_t cpLen, const uint8_t* out, uint32_t head) {
    uint32_t c = head % 4;
    put_u16_le(d, cpLen + c + 1);
    mem_move(d + 2, cp, cpLen);
    mem_move(d + 2 + cpLen, out + head - c, c);
    d[2 + cpLen + c] = (uint8_t)c;
    put_u16_le(d + 3 + cpLen + c, head);
    mem_move(d + 5 + cpLen + c, out, head);
}

// Scratch from the pool's end for work that only spares a later step (a head taken from flash,
// a record kept): when the pool cannot hold it, nothing, and no error.
uint8_t* optional_scratch(uint32_t n) {
    uint32_t keep = tqsG.lastError;
    uint8_t* p = (uint8_t*)mal_allocate_from_end(n ? n : 1);
    if (!p) tqsG.lastError = keep;
    return p;
}

// Two blocks of resume data hold the same position and carry bytes (their b parts aside).
bool resume_data_agree(const uint8_t* x, const uint8_t* y) {
    uint32_t a = (uint16_t)get_u16_le(x);
    if (a != (uint16_t)get_u16_le(y) || !zlib_checkpoints_agree(x + 2, y + 2)) return false;
    uint32_t c = x[2 + a - 1];
    return mem_cmp(x + 2 + a - 1 - c, y + 2 + a - 1 - c, c + 1) == 0;
}

// Makes the resume data of the source block that runs into source sector y from before it,
// while its bytes before y can still be read: the block is inflated in two parts, cut at y,
// and the position there goes with the block's output before y (at most a window's worth,
// which the rest reaches back into). Nothing is made for a block the record cannot serve (raw,
// two-layer, too long a head) or whose bytes are gone.
uint32_t make_source_record(CompRun& k, uint32_t y) {
    uint32_t sz = tqsG.sectorSz;
    const MapRegion* reg;
    uint32_t j;
    if (y >= k.numSource || k.srcRec[y].rec || !region_block_across(k.c->source, (uint64_t)y * sz, &reg, &j))
        return 0;
    uint32_t cs = map_block_start(reg, j), ce = reg->blocks[j] & 0x3FFFFFFFu, ul = map_block_length(reg, j);
    // A head of more compressed bytes than a window holds makes more output than the record
    // may keep.
    if ((reg->param & 0x1F) != 6 || (reg->blocks[j] & 0xC0000000u) || ce < cs || y * sz - cs > 0x10000 ||
        !source_readable(k, cs, ce - cs))
        return 0;
    bool probe = k.probe;
    k.probe = false;
    void* mark = mal_allocate_from_end(0);
    uint8_t* in = optional_scratch(ce - cs);
    uint8_t* out = in ? optional_scratch(ul) : nullptr;
    uint8_t* cp = out ? optional_scratch(QW_CHECKPOINT_FIXED + 512) : nullptr;
    if (!cp) {
        k.probe = probe;
        mal_set_free_finish(mark);
        return 0;
    }
    uint32_t r = read_source_bytes(k, cs, ce - cs, in);
    if (!r) r = use_side(k, 1);
    k.probe = probe;
    uint32_t cpLen = 0, head = 0;
    if (!r) {
        int32_t got = inflate_block_cut(in, y * sz - cs, ce - cs, out, ul, cp, &cpLen, &head);
        if (got == (int32_t)ul && head <= 0x8000 && head < ul) {
            uint32_t n = resume_data_size(cpLen, head);
            uint8_t* d = (uint8_t*)mal_allocate(n);
            if (!d) {
                r = tqsG.lastError;
            } else {
                put_resume_data(d, cp, cpLen, out, head);
                k.srcRec[y].rec = d;
                // The delta's own record of the sector holds the same position.
                const uint8_t* given = k.c->source.boundary ? k.c->source.boundary[y].rec : nullptr;
                if (given && !resume_data_agree(given, d))
                    QW_TRACE("Tollway: boundary record of source sector %d differs from the inflater's\n", y);
            }
        }
    }
    mal_set_free_finish(mark);
    return r;
}

// Decodes block j of source region r into out (its uncompressed length; null: only check that
// it can be): from its compressed bytes, or, when the sectors where it begins are overwritten
// and kept in no buffer, from the latest sector whose record the buffers keep.
uint32_t decompress_sector_block(CompRun& k, const MapRegion& r, uint32_t j, uint8_t* out) {
    uint32_t cs = map_block_start(&r, j), ce = r.blocks[j] & 0x3FFFFFFFu, ul = map_block_length(&r, j);
    uint32_t sz = tqsG.sectorSz;
    if (ce < cs) return bad_delta();
    uint32_t y = 0;
    if (!source_readable(k, cs, ce - cs)) {
        for (uint32_t x = (ce - 1) / sz; x > cs / sz; --x)
            if (x < k.numSource && k.srcRec[x].rec && source_readable(k, x * sz, ce - x * sz)) {
                y = x;
                break;
            }
    }
    if (y == 0) {
        if (k.probe) return read_source_bytes(k, cs, ce - cs, nullptr);
    } else if (k.probe) {
        return 0;
    }
    void* mark = mal_allocate_from_end(0);
    uint32_t from = y ? y * sz : cs;
    uint8_t* in = (uint8_t*)mal_allocate_from_end(ce - from ? ce - from : 1);
    if (!in) return tqsG.lastError;
    uint32_t rr = read_source_bytes(k, from, ce - from, in);
    if (!rr && y) {
        // The block's output before y comes from the record, the rest from y's bytes on.
        const uint8_t* d = k.srcRec[y].rec;
        uint32_t a = (uint16_t)get_u16_le(d), head = (uint16_t)get_u16_le(d + 2 + a);
        if (y < k.numSource && !k.srcTraced[y]) {
            k.srcTraced[y] = 1;
            QW_TRACE("Tollway: source block of sector %d goes on from the boundary record of sector %d\n",
                     cs / sz, y);
        }
        int32_t got = -1;
        if (head < ul && !(rr = use_side(k, 1))) {
            mem_move(out, d + 4 + a, head);
            got = inflate_block_resume(d + 2, d + 4 + a, head, in, ce - from, out + head, ul - head);
        }
        if (!rr && got != (int32_t)(ul - head)) rr = qw_fail(QW_ERR_LENGTH_MISMATCH);
    } else if (!rr && (r.blocks[j] & 0xC0000000u)) {
        mem_set(out, 0xFF, ul);
        mem_move(out, in, ce - cs < ul ? ce - cs : ul);
    } else if (!rr && !(rr = use_side(k, 1))) {
        const BlockCodec* codec = block_codec(r.param);
        int32_t got = codec->decompress ? codec->decompress(in, ce - cs, out, ul) : -1;
        if (got != (int32_t)ul) rr = qw_fail(QW_ERR_LENGTH_MISMATCH);
    }
    mal_set_free_finish(mark);
    return rr;
}

// Source view bytes [u, u + n) into out.
uint32_t read_source_view(CompRun& k, uint32_t u, uint32_t n, uint8_t* out) {
    const ImageMap& m = k.c->source;
    while (n) {
        // The first region that ends after u.
        uint32_t lo = 0, hi = m.numRegions;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (m.regions[mid].uncompStart + m.regions[mid].uncompLength <= u)
                lo = mid + 1;
            else
                hi = mid;
        }
        const MapRegion* next = lo < m.numRegions ? &m.regions[lo] : nullptr;
        uint32_t pc = lo ? m.regions[lo - 1].compStart + m.regions[lo - 1].compLength : 0,
                 pu = lo ? m.regions[lo - 1].uncompStart + m.regions[lo - 1].uncompLength : 0;
        uint32_t r = 0, part = 0;
        if (!next || u < next->uncompStart) {
            uint64_t plainEnd = next ? (uint64_t)pu + (next->compStart - pc) : (uint64_t)m.viewLength;
            if (u < plainEnd) {
                // Plain bytes between regions, read as they are and fixed as the view has them.
                part = plainEnd - u < n ? (uint32_t)(plainEnd - u) : n;
                uint32_t cp = pc + (u - pu);
                if ((r = read_source_bytes(k, cp, part, out))) return r;
                if (k.probe) goto next;
                if ((r = use_side(k, 1))) return r;
                fix_plain_bytes(cp, cp + part, out, next, QW_FIX_SOURCE);
            } else {
                if (!next) return bad_delta();
                part = next->uncompStart - u < n ? next->uncompStart - u : n;
                if (!k.probe) mem_set(out, 0, part);  // the alignment before a region
            }
        } else {
            uint32_t j = next->blockSize == 0x7FFFFFFFu ? 0 : (u - next->uncompStart) / next->blockSize;
            uint32_t bo = map_block_offset(next, j), bl = map_block_length(next, j),
                     in = u - next->uncompStart - bo;
            part = bl - in < n ? bl - in : n;
            if (k.probe) {
                if ((r = decompress_sector_block(k, *next, j, nullptr))) return r;
                goto next;
            }
            uint32_t key = k.firstBlock[lo] + j + 1;
            int32_t hit = -1, oldest = 0;
            for (uint32_t q = 0; q < QW_CACHE_SLOTS && k.slot[0]; ++q) {
                if (k.key[q] == key) hit = (int32_t)q;
                if (k.used[q] < k.used[oldest]) oldest = (int32_t)q;
            }
            if (hit < 0 && k.slot[0] && bl <= k.slotSize) {
                k.key[oldest] = 0;
                if ((r = decompress_sector_block(k, *next, j, k.slot[oldest]))) return r;
                k.key[oldest] = key;
                hit = oldest;
            }
            if (hit >= 0) {
                k.used[hit] = ++k.counter;
                mem_move(out, k.slot[hit] + in, part);
            } else {
                // A block larger than the cache's slots is decoded for this read alone.
                void* mark = mal_allocate_from_end(0);
                uint8_t* tmp = (uint8_t*)mal_allocate_from_end(bl ? bl : 1);
                if (!tmp) return tqsG.lastError;
                r = decompress_sector_block(k, *next, j, tmp);
                if (!r) mem_move(out, tmp + in, part);
                mal_set_free_finish(mark);
                if (r) return r;
            }
        }
    next:
        u += part;
        if (out) out += part;
        n -= part;
    }
    return 0;
}

// The run of buffer b in force at a rank (an index into the run records).
uint32_t run_at(const Apply& a, uint32_t b, uint32_t rank) {
    const UpdatePlan* et = a.et;
    uint32_t j = et->bufferRunFirst[b], end = j + et->bufferRunCount[b];
    while (j + 1 < end && et->runRecords[j + 1].first <= rank) ++j;
    return j;
}

// A piece placed in a byte run can be taken from it while the run it was placed in is still
// in force: the buffer has held its source bytes since the run began.
bool piece_kept(const CompRun& k, const Piece& p) {
    if (p.offset < 0) return false;
    uint32_t b = (uint32_t)p.offset / tqsG.sectorSz;
    return b < k.a->buffersInUse && run_at(*k.a, b, p.dstRank) == run_at(*k.a, b, k.rank);
}

// The moved source bytes of target positions [lo, hi) of move m, a move of sector a's part,
// into out (null: only check that they can be had): the parts that a byte run of the buffers
// keeps come from it, the rest from the source image.
uint32_t moved_bytes(CompRun& k, uint32_t a, uint32_t m, uint32_t lo, uint32_t hi, uint8_t* out) {
    Apply& ap = *k.a;
    const UpdatePlan* et = ap.et;
    const PlanMove& mv = et->moves[m];
    uint32_t at = lo, r;
    for (uint32_t j = ap.firstPiece ? ap.firstPiece[a] : 0;
         ap.firstPiece && j < ap.firstPiece[a + 1] && at < hi; ++j) {
        const Piece& p = ap.pieces[j];
        if (p.move > m || !piece_kept(k, p)) continue;
        uint32_t move = p.move, skip = p.skip, n = p.bytes, done = 0;
        while (n && move <= m) {
            const PlanMove& pm = et->moves[move];
            uint32_t part = pm.len - skip < n ? pm.len - skip : n;
            uint32_t plo = pm.dst + skip, phi = plo + part;
            if (move == m && phi > at && plo < hi) {
                uint32_t from = plo > at ? plo : at, to = phi < hi ? phi : hi;
                if (from > at && (r = read_source_view(k, mv.src + (at - mv.dst), from - at,
                                                       out ? out + (at - lo) : nullptr)))
                    return r;
                if (out)
                    mem_move(out + (from - lo), ap.ramBackup + p.offset + done + (from - plo), to - from);
                at = to;
            }
            done += part;
            n -= part;
            ++move;
            skip = 0;
        }
    }
    if (at >= hi) return 0;
    return read_source_view(k, mv.src + (at - mv.dst), hi - at, out ? out + (at - lo) : nullptr);
}

// Target view bytes [start of sector a's part, d) into buf, of which [c, d) are wanted: the
// moved source bytes of [c, d), then the sector's records applied from its start.
uint32_t make_target_view(CompRun& k, uint32_t a, uint32_t c, uint32_t d, uint8_t* buf) {
    UpdatePlan* et = k.a->et;
    const SectorItem& it = et->sectorItems[a];
    uint32_t base = it.w[3];
    if (c < base || d < c || d > et->sectorItems[a + 1].w[3]) return bad_delta();
    if (!k.probe) mem_set(buf, 0, d - base);
    for (uint32_t m = it.w[5]; m < et->numMoves && et->moves[m].dst < d; ++m) {
        const PlanMove& mv = et->moves[m];
        uint64_t lo = mv.dst > c ? mv.dst : c,
                 hi = (uint64_t)mv.dst + mv.len < d ? (uint64_t)mv.dst + mv.len : d;
        if (lo >= hi) continue;
        if ((uint64_t)mv.src + (lo - mv.dst) + (hi - lo) > k.c->source.viewLength) return bad_delta();
        uint32_t r = moved_bytes(k, a, m, (uint32_t)lo, (uint32_t)hi, k.probe ? nullptr : buf + (lo - base));
        if (r) return r;
    }
    // The code transforms start each part from its own record (the delta's selector checkpoint,
    // no literal-pool window, no pending prefix), as a plain sector does: state carried over
    // from the part before would exist only when that part was made earlier in the same run,
    // so a run after a cut would make the sector otherwise than the first run did.
    return k.probe ? 0 : apply_records(*k.a, it, buf, base, d);
}

// The head of target block j of region reg that sectors before s hold in flash already
// (written before a cut, or left alone as they are): its output before s into out (*h bytes;
// 0 when flash does not hold it so, or the block cannot be cut). Where the delta has a
// boundary record for s, the inflater's position at s must be that record's, or the head is
// not taken.
uint32_t target_head(CompRun& k, const MapRegion* reg, uint32_t j, uint32_t s, uint8_t* out, uint32_t* h) {
    const UpdatePlan* et = k.a->et;
    uint32_t sz = tqsG.sectorSz, cs = map_block_start(reg, j), p0 = s * sz, ul = map_block_length(reg, j);
    *h = 0;
    if (!k.writes || (tqsG.flags2 & QW_F2_STREAMED) || (reg->param & 0x1F) != 6 ||
        (reg->blocks[j] & 0xC0000000u) || cs >= p0)
        return 0;
    for (uint32_t w = cs / sz; w < s; ++w)
        if (!unchanged(et, w) && 2u * et->sectorRank[w] >= (tqsG.resumePoint & ~1u)) return 0;
    void* mark = mal_allocate_from_end(0);
    uint8_t* in = optional_scratch(p0 - cs);
    uint8_t* cp = in ? optional_scratch(QW_CHECKPOINT_FIXED + 512) : nullptr;
    if (!cp) {
        mal_set_free_finish(mark);
        return 0;
    }
    uint32_t r = tqsG.readSource(tqsG.imageStart + cs, in, p0 - cs);
    if (r) r = qw_fail(r);
    if (!r) r = use_side(k, 2);
    uint32_t cpLen = 0, cut = 0;
    if (!r && inflate_block_cut(in, p0 - cs, p0 - cs, out, ul, cp, &cpLen, &cut) == (int32_t)cut) {
        const uint8_t* given =
            k.c->target.boundary && s < k.c->target.numSectors ? k.c->target.boundary[s].rec : nullptr;
        uint32_t c = cut % 4;
        bool same =
            !given || ((uint32_t)(uint16_t)get_u16_le(given) == cpLen + c + 1 &&
                       zlib_checkpoints_agree(given + 2, cp) &&
                       mem_cmp(given + 2 + cpLen, out + cut - c, c) == 0 && given[2 + cpLen + c] == c);
        if (same) {
            *h = cut;
            if (given && !k.probe) QW_TRACE("Tollway: sector %d goes on from its boundary record\n", s);
        } else {
            QW_TRACE("Tollway: sector %d does not meet its boundary record; its block is made again\n", s);
        }
    }
    mal_set_free_finish(mark);
    return r;
}

// The target sector whose part of the view holds the block [u0, u0 + ul), or past the last.
uint32_t part_holding(const UpdatePlan* et, uint32_t u0, uint32_t ul) {
    uint32_t lo = 0, hi = et->numTargetSectors;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (et->sectorItems[mid + 1].w[3] <= u0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Empty parts before it hold nothing.
    while (lo < et->numTargetSectors && et->sectorItems[lo + 1].w[3] <= u0) ++lo;
    if (lo < et->numTargetSectors &&
        (et->sectorItems[lo].w[3] > u0 || (uint64_t)u0 + ul > et->sectorItems[lo + 1].w[3]))
        return et->numTargetSectors;
    return lo;
}

// The uncompressed bytes of target block j of region reg, a block of another sector's part of
// the view, made while sector s is made (*out, from the pool's end): the stretch before s that
// flash already holds is inflated from it, the rest made from the records of the block's part.
uint32_t produce_target(CompRun& k, const MapRegion* reg, uint32_t j, uint32_t s, uint8_t** out) {
    UpdatePlan* et = k.a->et;
    uint32_t cs = map_block_start(reg, j), p0 = s * tqsG.sectorSz, r;
    uint32_t u0 = reg->uncompStart + map_block_offset(reg, j), ul = map_block_length(reg, j);
    uint32_t a = part_holding(et, u0, ul), h = 0;
    if (a >= et->numTargetSectors) return bad_delta();
    uint32_t from = et->sectorItems[a].w[3];
    uint8_t* tmp = (uint8_t*)mal_allocate_from_end(u0 + ul - from ? u0 + ul - from : 1);
    if (!tmp) return tqsG.lastError;
    uint8_t* head = cs < p0 ? optional_scratch(ul) : nullptr;
    if (head && (r = target_head(k, reg, j, s, head, &h))) return r;
    if (h < ul && (r = make_target_view(k, a, u0 + h, u0 + ul, tmp))) return r;
    if (h) mem_move(tmp + (u0 - from), head, h);
    *out = tmp + (u0 - from);
    return 0;
}

// The first region of map m that ends after compressed position p.
uint32_t region_after(const ImageMap& m, uint32_t p) {
    uint32_t lo = 0, hi = m.numRegions;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (m.regions[mid].compStart + m.regions[mid].compLength <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The blocks of a sector that are deflated side by side (pack_blocks) before the sector's loop
// reaches them: codec-6 blocks that begin in the sector and lie in its own part of the view,
// in the loop's order. A section whose target has two-layer blocks keeps them all in the
// loop, since those turn the fix-up table off as they go.
struct SectorPack {
    PackJob* jobs;
    uint32_t count, cursor;
    bool packed;
};

void plan_sector_pack(const ImageMap& m, uint32_t p0, uint32_t p1, uint32_t base, uint32_t top,
                      const uint8_t* view, SectorPack* sp) {
    mem_set(sp, 0, sizeof *sp);
    for (uint32_t i = 0; i < m.numRegions; ++i)
        if ((m.regions[i].param & 0x1F) == 9) return;
    // Twice over the sector's blocks: count, then fill in.
    for (int fill = 0; fill < 2; ++fill) {
        uint32_t count = 0, p = p0;
        for (uint32_t i = region_after(m, p); p < p1;) {
            const MapRegion* reg = i < m.numRegions ? &m.regions[i] : nullptr;
            if (!reg || p < reg->compStart) {
                p = reg && reg->compStart < p1 ? reg->compStart : p1;
                continue;
            }
            uint32_t n = map_block_count(reg), bl = block_ending_after(reg, p);
            if (bl >= n) {
                ++i;
                continue;
            }
            uint32_t j = bl, cs = map_block_start(reg, j), ce = reg->blocks[j] & 0x3FFFFFFFu;
            uint32_t u0 = reg->uncompStart + map_block_offset(reg, j), ul = map_block_length(reg, j);
            bool own = u0 >= base && (uint64_t)u0 + ul <= top;
            if (own && cs >= p0 && ce > cs && !(reg->blocks[j] & 0xC0000000u) && (reg->param & 0x1F) == 6) {
                if (fill) {
                    PackJob& job = sp->jobs[count];
                    job.in = view + (u0 - base);
                    job.inLen = ul;
                    job.outSize = ce - cs;
                    job.param = reg->param;
                    job.out = (uint8_t*)mal_allocate_from_end(ce - cs);
                    if (!job.out) return;
                }
                ++count;
            }
            p = ce < p1 ? ce : p1;
        }
        if (count < 2) return;
        if (!fill) {
            // Only while the pool keeps ample room for the rest of the sector's work.
            MalState st = mal_state();
            uint64_t free = st.curr_finish - st.curr_start,
                     need = (uint64_t)count * (sizeof(PackJob) + 4) + (p1 - p0);
            if (need + pack_blocks_room() > free / 2) return;
            // Pointers inside: aligned beyond the pool's 4 bytes.
            uint8_t* at = (uint8_t*)mal_allocate_from_end(count * (uint32_t)sizeof(PackJob) + 8);
            if (!at) return;
            sp->jobs = (PackJob*)(((uintptr_t)at + 7) & ~(uintptr_t)7);
        } else {
            sp->count = count;
        }
    }
}

// Compressed target bytes [p0, p1) of sector s (view: the sector's own part of the target view).
uint32_t make_target_sector(CompRun& k, uint32_t s, const uint8_t* view, uint8_t* out) {
    UpdatePlan* et = k.a->et;
    const ImageMap& m = k.c->target;
    uint32_t sz = tqsG.sectorSz, p0 = s * sz, p1 = tqsG.newLen - p0 < sz ? tqsG.newLen : p0 + sz;
    uint32_t base = et->sectorItems[s].w[3], top = et->sectorItems[s + 1].w[3];
    uint32_t p = p0, r;
    uint32_t lo = region_after(m, p);
    void* packMark = mal_allocate_from_end(0);
    SectorPack sp;
    mem_set(&sp, 0, sizeof sp);
    if (!k.probe && view) plan_sector_pack(m, p0, p1, base, top, view, &sp);
    for (uint32_t i = lo; p < p1;) {
        const MapRegion* reg = i < m.numRegions ? &m.regions[i] : nullptr;
        uint32_t pc = i ? m.regions[i - 1].compStart + m.regions[i - 1].compLength : 0,
                 pu = i ? m.regions[i - 1].uncompStart + m.regions[i - 1].uncompLength : 0;
        if (!reg || p < reg->compStart) {
            uint32_t end = reg && reg->compStart < p1 ? reg->compStart : p1, u = pu + (p - pc);
            if (u < base || (uint64_t)u + (end - p) > top) return bad_delta();
            if (!k.probe) {
                mem_move(out + (p - p0), view + (u - base), end - p);
                if ((r = use_side(k, 2))) return r;
                fix_plain_bytes(p, end, out + (p - p0), reg, QW_FIX_TARGET);
            }
            p = end;
            continue;
        }
        // The block of the region that holds p.
        uint32_t n = map_block_count(reg), bl = block_ending_after(reg, p);
        if (bl >= n) {
            ++i;
            continue;
        }
        uint32_t j = bl, cs = map_block_start(reg, j), ce = reg->blocks[j] & 0x3FFFFFFFu;
        uint32_t u0 = reg->uncompStart + map_block_offset(reg, j), ul = map_block_length(reg, j);
        uint32_t end = ce < p1 ? ce : p1;
        bool own = u0 >= base && (uint64_t)u0 + ul <= top;
        if (k.probe) {
            // A block of another sector's part must be had again as a run after a cut here would
            // make it: the carry made with an earlier sector lives in RAM only, so it is made
            // again from the head that flash holds (all of it, while that head is not written
            // yet) and the records of its part.
            if (!own) {
                uint32_t a = part_holding(et, u0, ul), h = 0;
                if (a >= et->numTargetSectors) return bad_delta();
                void* mark = mal_allocate_from_end(0);
                uint8_t* head = cs < p0 ? optional_scratch(ul) : nullptr;
                r = head ? target_head(k, reg, j, s, head, &h) : 0;
                mal_set_free_finish(mark);
                if (r || (r = make_target_view(k, a, u0 + h, u0 + ul, nullptr))) return r;
            }
            p = end;
            continue;
        }
        uint32_t have = 0;
        const uint8_t* carried = cs < p0 ? carry_find(k, s, &have) : nullptr;
        if (carried) {
            if (have != end - p0) return bad_delta();
            mem_move(out + (p - p0), carried, have);
            p = end;
            continue;
        }
        void* mark = mal_allocate_from_end(0);
        const uint8_t* in;
        if (own) {
            in = view + (u0 - base);
        } else {
            // A block of another sector's part of the view (one begun in an earlier sector, or
            // one that ends in a later sector when the parts go by the blocks' ends): made
            // again (produce_target).
            uint8_t* tmp = nullptr;
            if ((r = produce_target(k, reg, j, s, &tmp))) return r;
            in = tmp;
        }
        PackJob* job = sp.cursor < sp.count ? &sp.jobs[sp.cursor] : nullptr;
        if (job && (job->in != in || job->outSize != ce - cs || job->param != reg->param)) job = nullptr;
        uint8_t* packed = job ? job->out : (uint8_t*)mal_allocate_from_end(ce - cs ? ce - cs : 1);
        if (!packed) return tqsG.lastError;
        if (job) ++sp.cursor;
        if (reg->blocks[j] & 0xC0000000u) {
            mem_set(packed, 0xFF, ce - cs);
            mem_move(packed, in, ce - cs < ul ? ce - cs : ul);
        } else {
            if ((r = use_side(k, 2))) return r;
            const BlockCodec* codec = block_codec(reg->param);
            if ((reg->param & 0x1F) == 9) {
                const ImageMap& t = k.c->target;
                uint32_t w = k.paramWord[k.firstTargetBlock[reg - t.regions] + j];
                if (t.extra && 2ull * w + 2 <= t.extraLength)
                    install_param_list(t.extra + 2 * w, t.extraLength - 2 * w);
                else
                    install_param_list(nullptr, 0);
            }
            // The first of the sector's packed blocks packs them all, with this side's codecs
            // and fix-up table in place, as each would be when the loop reached it.
            if (job && !sp.packed) {
                pack_blocks(job, sp.count - (uint32_t)(job - sp.jobs));
                sp.packed = true;
            }
            int32_t got = job && job->got != -2 ? job->got
                          : codec->compress     ? codec->compress(reg->param, in, ul, packed, ce - cs)
                                                : -1;
            if (codec->end) got = codec->end(got);
            if (got != (int32_t)(ce - cs)) return qw_fail(QW_ERR_LENGTH_MISMATCH);
        }
        mem_move(out + (p - p0), packed + (p - cs), end - p);
        // The block's bytes in the later sectors that are still to be written go with them.
        for (uint32_t t = s + 1; (uint64_t)t * sz < ce && t < et->numTargetSectors && t < 0xFFFF; ++t) {
            uint32_t from = t * sz, to = ce - from < sz ? ce : from + sz;
            if (et->sectorRank[t] > k.rank && et->sectorRank[t] < et->numOrdered && !unchanged(et, t))
                carry_add(k, t, packed + (from - cs), to - from);
        }
        mal_set_free_finish(mark);
        p = end;
    }
    mal_set_free_finish(packMark);
    return 0;
}

// The carry list, with room for the carry of every sector at once (so that none is dropped:
// the check before the first write counts on them), and the source records.
uint32_t carry_setup(CompRun& k) {
    const UpdatePlan* et = k.a->et;
    uint32_t T = et->numTargetSectors, a0, n;
    uint64_t cap = 2;
    for (uint32_t t = 1; t < T; ++t)
        if (straddles(k, t, &a0, &n)) cap += 6 + n;
    if (cap > 0x7FFFFFFFu) return bad_delta();
    k.carryCap = (uint32_t)cap;
    k.carry = (uint8_t*)mal_allocate(k.carryCap);
    k.numSource = et->numSourceSectors;
    k.srcRec = (BoundaryRef*)mal_allocate((uint32_t)sizeof(BoundaryRef) * (k.numSource ? k.numSource : 1));
    k.srcTraced = (uint8_t*)mal_allocate(k.numSource ? k.numSource : 1);
    k.srcKeptBy = (uint16_t*)mal_allocate(2 * (k.numSource ? k.numSource : 1));
    if (!k.carry || !k.srcRec || !k.srcTraced || !k.srcKeptBy) return tqsG.lastError;
    mem_set(k.srcKeptBy, 0, 2 * (k.numSource ? k.numSource : 1));
    for (uint32_t x = 0; x < k.numSource; ++x) k.srcRec[x].rec = nullptr;
    mem_set(k.srcTraced, 0, k.numSource ? k.numSource : 1);
    put_u16_le(k.carry, 0xFFFF);
    k.carryUsed = 0;
    return 0;
}

// Room for records in buffer b: its sector, less the end mark and the "QWLT" record of the
// last buffer.
uint32_t record_room(uint32_t b) {
    uint32_t room = tqsG.sectorSz - 2;
    if ((tqsG.flags & QW_F_QWLT) && b + 1 == tqsG.totalBuffers) room -= 6;
    return room;
}

// A run of buffer b that holds no pieces begins at rank i: it keeps, for the sectors overwritten
// while it lasts, the records of the source blocks that run on into the sector after them,
// {u16 sector, resume data} to the sector 0xFFFF, made before anything of the run is
// overwritten. A record that does not fit is not kept (the check before the first write then
// finds whether the block can still be had).
uint32_t fill_record_run(CompRun& k, uint32_t b, uint32_t i) {
    Apply& a = *k.a;
    const UpdatePlan* et = a.et;
    uint32_t sz = tqsG.sectorSz, room = record_room(b),
             end = has_next_run(a, b) ? et->runRecords[a.runCur[b] + 1].first : et->numOrdered;
    uint8_t* base = k.probe ? nullptr : a.ramBackup + b * sz;
    if (base) mem_set(base, 0xFF, sz);
    uint32_t used = 0;
    for (uint32_t rank = i; rank < end && rank < et->numTargetSectors; ++rank) {
        uint32_t y = et->sectorOrder[rank] + 1u;
        if (y >= k.numSource || y >= et->numTargetSectors) continue;
        uint32_t ry = et->sectorRank[y];
        bool rewritten = !unchanged(et, y) && ry < et->numOrdered;
        // Worth keeping while y still holds its source after the sector before is overwritten,
        // and only when the run lasts as long: a cut after the run would lose it.
        if (rewritten ? (ry <= rank || (ry >= end && end != et->numOrdered)) : end != et->numOrdered)
            continue;
        // One buffer keeps each record.
        if (k.srcKeptBy[y] && k.srcKeptBy[y] != b + 1) continue;
        bool had = k.srcRec[y].rec != nullptr;
        uint32_t r = make_source_record(k, y);
        if (r) return r;
        const uint8_t* d = k.srcRec[y].rec;
        if (!d) continue;
        uint32_t n = 4u + (uint16_t)get_u16_le(d);
        n += (uint16_t)get_u16_le(d + n - 2);
        if (used + 2 + n > room) {
            // Not kept: what this run makes must be what a run after a cut finds.
            if (!had) k.srcRec[y].rec = nullptr;
            continue;
        }
        k.srcKeptBy[y] = (uint16_t)(b + 1);
        if (base) {
            put_u16_le(base + used, y);
            mem_move(base + used + 2, d, n);
        }
        used += 2 + n;
    }
    if (base) put_u16_le(base + used, 0xFFFF);
    return 0;
}

// At a resume, the records that buffer b's run in force keeps (read into its RAM copy).
uint32_t load_record_run(CompRun& k, uint32_t b) {
    const uint8_t* base = k.a->ramBackup + b * tqsG.sectorSz;
    uint32_t room = record_room(b), n = kept_records_length(base, room, k.numSource);
    if (n == 0xFFFFFFFFu) {
        QW_TRACE("Tollway: backup buffer %d holds no sound boundary records\n", b);
        return 0;
    }
    for (uint32_t at = 0; at < n;) {
        uint32_t y = (uint16_t)get_u16_le(base + at), len = 4u + (uint16_t)get_u16_le(base + at + 2);
        len += (uint16_t)get_u16_le(base + at + 2 + len - 2);
        if (!k.srcRec[y].rec) {
            uint8_t* d = (uint8_t*)mal_allocate(len);
            if (!d) return tqsG.lastError;
            mem_move(d, base + at + 2, len);
            k.srcRec[y].rec = d;
            k.srcKeptBy[y] = (uint16_t)(b + 1);
        }
        at += 2 + len;
    }
    return 0;
}

// A byte run of buffer b that begins at rank i: the uncompressed source bytes of the pieces
// placed in it by the sectors of its ranks, one after the other, read before the sectors that
// hold them are overwritten (bytes no piece takes are 0xFF). A probe only checks that every
// byte can be had.
uint32_t fill_byte_run(CompRun& k, uint32_t b, uint32_t i) {
    Apply& a = *k.a;
    const UpdatePlan* et = a.et;
    uint32_t sz = tqsG.sectorSz,
             end = has_next_run(a, b) ? et->runRecords[a.runCur[b] + 1].first : et->numOrdered;
    uint8_t* base = k.probe ? nullptr : a.ramBackup + b * sz;
    if (base) mem_set(base, 0xFF, sz);
    for (uint32_t rank = i; rank < end && rank < et->numTargetSectors && a.firstPiece; ++rank) {
        uint32_t s = et->sectorOrder[rank];
        if (s >= et->numTargetSectors) continue;
        for (uint32_t j = a.firstPiece[s]; j < a.firstPiece[s + 1]; ++j) {
            const Piece& p = a.pieces[j];
            if (p.offset < 0 || (uint32_t)p.offset / sz != b) continue;
            if ((uint64_t)p.offset + p.bytes > (uint64_t)(b + 1) * sz) return bad_delta();
            uint32_t move = p.move, skip = p.skip, n = p.bytes, done = 0;
            while (n) {
                const PlanMove& mv = et->moves[move];
                uint32_t part = mv.len - skip < n ? mv.len - skip : n;
                uint32_t r =
                    read_source_view(k, mv.src + skip, part, base ? a.ramBackup + p.offset + done : nullptr);
                if (r) return r;
                done += part;
                n -= part;
                ++move;
                skip = 0;
            }
        }
    }
    return 0;
}

// The whole-sector buffers whose runs begin at rank i: the sector they keep, read from flash
// before it is overwritten; the byte runs that begin there: their pieces' source bytes.
uint32_t write_pending_buffers(CompRun& k, uint32_t i) {
    Apply& a = *k.a;
    const UpdatePlan* et = a.et;
    uint32_t sz = tqsG.sectorSz;
    for (uint32_t b = 0; b < a.buffersInUse; ++b) {
        while (has_next_run(a, b) && et->runRecords[a.runCur[b] + 1].first <= i) ++a.runCur[b];
        const BufferRun& r = run_of(a, b);
        if (r.first != i) continue;
        if (r.bytes == 0xFFFFFFFEu && r.held != 0xFFFF) {
            uint32_t at = (uint32_t)r.held - r.step;
            if (at >= et->numTargetSectors) return bad_delta();
            uint32_t x = et->sectorOrder[at], n = sector_bytes(x, tqsG.oldLen);
            if (et->numTargetSectors >= 2 && x < et->numSourceSectors &&
                et->oldSectorSigs[x] == et->newSectorSigs[x])
                continue;
            uint8_t* dst = a.ramBackup + b * sz;
            mem_set(dst, 0xFF, sz);
            if (n) {
                uint32_t rr = tqsG.readSource(tqsG.imageStart + x * sz, dst, n);
                if (rr) return qw_fail(rr);
            }
        } else if (r.held == 0xFFFF) {
            // Nothing held: the boundary records of the source blocks that its sectors cut (a
            // nested entry reads its source through the streamed reader and keeps no buffers).
            if (tqsG.flags2 & QW_F2_STREAMED) continue;
            uint32_t rr = k.writes ? fill_record_run(k, b, i) : 0;
            if (rr) return rr;
            if (k.probe) continue;
        } else {
            uint32_t rr = fill_byte_run(k, b, i);
            if (rr) return rr;
            if (k.probe) continue;
        }
        uint32_t rr = write_backup(a, b);
        if (rr) return rr;
    }
    return 0;
}

uint32_t compressed_apply_sectors(Apply& a, DeltaStream* streams, CompressedSide* c) {
    UpdatePlan* et = a.et;
    uint32_t T = et->numTargetSectors, sz = tqsG.sectorSz, r;
    a.literal = &streams[0];
    a.add = &streams[1];
    if ((r = stream_open(a.add)) > 1 || (r = read_mapping_tables(a, streams))) return r;
    if ((r = place_sector_items(a, c->literalPos, stream_tell(a.add)))) return r;
    a.buffersInUse = tqsG.totalBuffers;
    a.runCur = (uint32_t*)mal_allocate(4 * (a.buffersInUse + 1));
    CompRun k;
    mem_set(&k, 0, sizeof k);
    k.a = &a;
    k.c = c;
    k.writes = tqsG.op != QW_OP_DRY_RUN && !(tqsG.flags & QW_F_NO_TARGET_WRITE);
    k.firstBlock = (uint32_t*)mal_allocate(4 * (c->source.numRegions + 1));
    if (!a.runCur || !k.firstBlock) return tqsG.lastError;
    // Byte runs hold the uncompressed source bytes of the pieces placed in them.
    bool byteRuns = false;
    for (uint32_t b = 0; b + 1 < a.buffersInUse; ++b)
        for (uint32_t j = 0; j + 1 < et->bufferRunCount[b]; ++j) {
            const BufferRun& run = et->runRecords[et->bufferRunFirst[b] + j];
            byteRuns = byteRuns || (run.held != 0xFFFF && run.bytes != 0xFFFFFFFEu);
        }
    if (byteRuns) {
        if (!et->sourceBounds) return bad_delta();
        a.lenient = true;
        a.maxPieces = 4 * (et->numMoves + 2 * T + 4) * (a.buffersInUse + 1);
        a.pieces = (Piece*)mal_allocate(sizeof(Piece) * (uint64_t)a.maxPieces > 0xFFFFFFF0ull
                                            ? 0xFFFFFFFFu
                                            : sizeof(Piece) * a.maxPieces);
        a.firstPiece = (uint32_t*)mal_allocate(4 * (T + 1));
        a.fill = (uint32_t*)mal_allocate(4 * (a.buffersInUse + 1));
        if (!a.pieces || !a.firstPiece || !a.fill) return tqsG.lastError;
        if ((r = build_pieces(a))) return r;
    }
    for (uint32_t b = 0; b < a.buffersInUse; ++b) a.runCur[b] = et->bufferRunFirst[b];
    uint32_t blocks = 0;
    for (uint32_t i = 0; i < c->source.numRegions; ++i) {
        k.firstBlock[i] = blocks;
        blocks += map_block_count(&c->source.regions[i]);
    }
    k.firstTargetBlock = (uint32_t*)mal_allocate(4 * (c->target.numRegions + 1));
    k.paramWord = (uint32_t*)mal_allocate(4 * (c->target.numBlocks + 1));
    if (!k.firstTargetBlock || !k.paramWord) return tqsG.lastError;
    for (uint32_t i = 0, g = 0, w = 0; i < c->target.numRegions; ++i) {
        const MapRegion& reg = c->target.regions[i];
        k.firstTargetBlock[i] = g;
        for (uint32_t j = 0, n = map_block_count(&reg); j < n && g < c->target.numBlocks; ++j, ++g) {
            k.paramWord[g] = w;
            w += (reg.param & 0x1F) == 9 && !(reg.blocks[j] & 0xC0000000u);
        }
    }
    // Five slots of one source block each; a pool that cannot hold them decodes every read anew.
    k.slotSize = c->source.blockSize;
    void* slotMark = mal_allocate(0);
    uint32_t keep = tqsG.lastError;
    for (uint32_t q = 0; q < QW_CACHE_SLOTS && k.slotSize != 0x7FFFFFFFu; ++q)
        if (!(k.slot[q] = (uint8_t*)mal_allocate(k.slotSize))) {
            mem_set(k.slot, 0, sizeof k.slot);
            mal_set_free_start(slotMark);
            tqsG.lastError = keep;
            break;
        }
    if ((r = carry_setup(k))) return r;
    uint32_t backupBytes = a.buffersInUse * sz;
    a.ramBackup = (uint8_t*)mal_allocate_from_end(backupBytes ? backupBytes : 1);
    if (!a.ramBackup) {
        QW_TRACE("Tollway: Not enough memory\n");
        return qw_fail(QW_ERR_NO_MEMORY);
    }
    mem_set(a.ramBackup, 0, a.buffersInUse * sz);
    // A resume takes back the sectors that the buffers' runs in force keep, written before the
    // run was cut.
    if (tqsG.resumePoint && tqsG.resumePoint < 2 * et->numOrdered) {
        uint32_t at = tqsG.resumePoint / 2;
        for (uint32_t b = 0; b < a.buffersInUse; ++b) {
            uint32_t j = et->bufferRunFirst[b];
            while (j + 1 < et->bufferRunFirst[b] + et->bufferRunCount[b] && et->runRecords[j + 1].first <= at)
                ++j;
            const BufferRun& run = et->runRecords[j];
            // Whole sectors, byte runs and boundary records alike: what a run begun before the
            // cut holds.
            if (2u * run.first >= tqsG.resumePoint) continue;
            if ((r = tqsG.readBackup(b, 0, a.ramBackup + b * sz, sz))) return qw_fail(r);
            if (run.held == 0xFFFF && (r = load_record_run(k, b))) return r;
        }
    }
    // Before the first write: every sector still to be written must find its source bytes in
    // flash or in the buffers, or the delta is not made for an update in place.
    if (k.writes) {
        k.probe = true;
        for (uint32_t i = tqsG.resumePoint / 2; i < et->numOrdered && !r; ++i) {
            uint32_t s = et->sectorOrder[i];
            if (s >= T) return bad_delta();
            k.rank = i;
            k.torn = (tqsG.resumePoint & 1) && i == tqsG.resumePoint / 2;
            // The byte runs and record runs that begin here, as the run will fill them.
            for (uint32_t b = 0; b < a.buffersInUse && !r && 2 * i >= tqsG.resumePoint; ++b) {
                while (has_next_run(a, b) && et->runRecords[a.runCur[b] + 1].first <= i) ++a.runCur[b];
                const BufferRun& run = run_of(a, b);
                if (run.first != i) continue;
                if (run.held == 0xFFFF)
                    r = (tqsG.flags2 & QW_F2_STREAMED) ? 0 : fill_record_run(k, b, i);
                else if (b + 1 < a.buffersInUse && a.firstPiece && run.bytes != 0xFFFFFFFEu)
                    r = fill_byte_run(k, b, i);
            }
            if (r) break;
            if (T >= 2 && s < et->numSourceSectors && et->oldSectorSigs[s] == et->newSectorSigs[s]) continue;
            r = make_target_view(k, s, et->sectorItems[s].w[3], et->sectorItems[s + 1].w[3], nullptr);
            if (!r) r = make_target_sector(k, s, nullptr, nullptr);
        }
        k.probe = false;
        for (uint32_t b = 0; b < a.buffersInUse; ++b) a.runCur[b] = et->bufferRunFirst[b];
        if (r) return r;
    }
    tqsG.prog.sectionSteps = tqsG.resumePoint & ~1u;
    tqsG.prog.currentSectionTarget = tqsG.newLen;
    a.firstSectorCheck = false;
    for (uint32_t i = tqsG.resumePoint / 2; i < et->numOrdered; ++i) {
        uint32_t s = et->sectorOrder[i];
        if (s >= T) return bad_delta();
        k.rank = i;
        k.torn = (tqsG.resumePoint & 1) && i == tqsG.resumePoint / 2;
        if (2 * i >= tqsG.resumePoint && (r = write_pending_buffers(k, i))) return r;
        carry_prune(k, i);
        // A sector that does not change is left alone.
        bool same = T >= 2 && s < et->numSourceSectors && et->oldSectorSigs[s] == et->newSectorSigs[s];
        if (!same) {
            void* mark = mal_allocate_from_end(0);
            uint32_t base = et->sectorItems[s].w[3], top = et->sectorItems[s + 1].w[3];
            if (top < base) return bad_delta();
            uint8_t* view = (uint8_t*)mal_allocate_from_end(top - base ? top - base : 1);
            if (!view) {
                QW_TRACE("Tollway: Not enough memory\n");
                return qw_fail(QW_ERR_NO_MEMORY);
            }
            if ((r = make_target_view(k, s, base, top, view))) return r;
            mem_set(tqsG.sectorBuf, 0xFF, sz);
            if ((r = make_target_sector(k, s, view, tqsG.sectorBuf))) return r;
            mal_set_free_finish(mark);
            if ((r = write_target(a, s, tqsG.sectorBuf))) return r;
        }
        tqsG.prog.sectionSteps += 2;
        if ((r = report_progress())) return r;
        if (qw_watchdog()) return tqsG.lastError;
    }
    return 0;
}

}  // namespace

uint32_t kept_records_length(const uint8_t* list, uint32_t room, uint32_t sectors) {
    uint32_t n = 0;
    for (;;) {
        if (n + 2 > room + 2) return 0xFFFFFFFFu;
        uint32_t y = (uint16_t)get_u16_le(list + n);
        if (y == 0xFFFF) return n;
        if (y >= sectors || n + 6 > room) return 0xFFFFFFFFu;
        uint32_t a = (uint16_t)get_u16_le(list + n + 2);
        if (a > room - n - 6) return 0xFFFFFFFFu;
        uint32_t b = (uint16_t)get_u16_le(list + n + 4 + a);
        uint32_t len = 4 + a + b;
        if (len > room - n - 2 || b > 0x8000 || !boundary_record_valid(list + n + 2, len)) return 0xFFFFFFFFu;
        uint32_t c = list[n + 2 + 2 + a - 1];
        // The output before the sector ends with the carry bytes.
        if (b % 4 != c || mem_cmp(list + n + 2 + 2 + a - 1 - c, list + n + 2 + 4 + a + b - c, c) != 0)
            return 0xFFFFFFFFu;
        n += 2 + len;
    }
}

namespace {

// The section's stream readers, one after the other from the delta offset of the section.
uint32_t open_section_streams(const uint8_t* streamTable, uint32_t streamTableLen, DeltaStream** out) {
    uint32_t k = (tqsG.flags2 & QW_F2_REVERSE) ? 7 : 6;
    if (streamTableLen < 1 + 4 * k) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint8_t streamMode = streamTable[0];
    DeltaStream* streams = (DeltaStream*)mal_allocate(sizeof(DeltaStream) * k);
    if (!streams) return tqsG.lastError;
    uint64_t at = tqsG.sectionOffset;
    for (uint32_t i = 0; i < k; ++i) {
        uint32_t len = get_u32_le(streamTable + 1 + 4 * i);
        if (at + len > 0xFFFFFFFFull) return qw_fail(QW_ERR_DELTA_CORRUPT);
        stream_init(&streams[i], i, streamMode, (uint32_t)at, len);
        at += len;
    }
    *out = streams;
    return 0;
}

// The plan of the section (in full unless only the resume point is wanted), the sector buffer
// and, unless the resume point is handed in, the resume point the flash gives.
uint32_t prepare_section(UpdatePlan* et, DeltaStream* streams, uint32_t mode) {
    uint32_t r = plan_build(et, &streams[2], &streams[3], tqsG.totalBuffers, mode == 0 ? 0 : 1);
    if (r) return r;
    tqsG.et = et;
    tqsG.numOrdered = et->numOrdered;
    tqsG.sectorBuf = (uint8_t*)mal_allocate(tqsG.sectorSz);
    if (!tqsG.sectorBuf) return tqsG.lastError;
    if (mode != 1) {
        uint32_t point = find_resume_point(et);
        if (point == kFailed) return tqsG.lastError ? tqsG.lastError : qw_fail(QW_ERR_POST_WRITE);
        tqsG.resumePoint = point;
    }
    tqsG.et = nullptr;
    return 0;
}

// The packing threads serve every sector of the apply and end with it, whichever way it ends.
uint32_t compressed_apply_loop(Apply& a, DeltaStream* streams, CompressedSide* c) {
    uint32_t r = compressed_apply_sectors(a, streams, c);
    pack_blocks_stop();
    return r;
}

}  // namespace

uint32_t apply_section(uint32_t mode, const uint8_t* streamTable, uint32_t streamTableLen) {
    void* startMark = mal_allocate(0);
    void* endMark = mal_allocate_from_end(0);
    DeltaStream* streams = nullptr;
    uint32_t r = open_section_streams(streamTable, streamTableLen, &streams);
    if (r) return r;
    UpdatePlan* et = (UpdatePlan*)mal_allocate(sizeof(UpdatePlan));
    if (!et) return tqsG.lastError;
    CompressedSide* comp = nullptr;
    tqsG.viewSectorStarts = nullptr;
    tqsG.viewSectorCount = 0;
    tqsG.viewSourceStarts = nullptr;
    tqsG.viewSourceCount = 0;
    if (tqsG.compressType != 0) {
        comp = (CompressedSide*)mal_allocate(sizeof(CompressedSide));
        if (!comp) return tqsG.lastError;
        uint32_t rc = read_compressed_maps(&streams[0], comp);
        if (rc) return rc;
    }
    if ((r = prepare_section(et, streams, mode))) return r;
    if (tqsG.resumePoint == 2 * et->numOrdered || mode == 0) {
        mal_set_free_start(startMark);
        mal_set_free_finish(endMark);
        return 0;
    }
    tqsG.et = et;
    Apply a;
    mem_set(&a, 0, sizeof a);
    a.et = et;
    uint32_t r2 = comp ? compressed_apply_loop(a, streams, comp) : run_section(a, streams);
    // A nested entry's target is checked whole by the streamed update.
    if (!r2 && tqsG.op == QW_OP_DRY_RUN && !(tqsG.flags2 & QW_F2_STREAMED)) r2 = check_dry_run_target(et);
    tqsG.et = nullptr;
    if (r2) return r2;
    mal_set_free_start(startMark);
    mal_set_free_finish(endMark);
    return tqsG.lastError;
}
