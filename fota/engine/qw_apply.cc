// Apply engine: opens a section's streams, builds its plan and finds where the section
// stands in flash (sector verification and resume point); applying the streams from there
// comes with the in-place rewrite.
#include "qw_plan.h"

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
        uint32_t r = tqsG.readBackup ? tqsG.readBackup(b, tqsG.sectorSz - 6, tqsG.sectorBuf, 6) : QW_ERR_NULL_CALLOUT;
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
                        "Tollway: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig 0x%08x expected sig 0x%08x is_a %d\n",
                        s * tqsG.sectorSz, s, i - 1, crc, et->oldSectorSigs[s], 1);
            if (crc != et->oldSectorSigs[s]) {
                QW_TRACE_IF(QW_F_TRACE_SECTORS,
                            "Tollway: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig val 0x%08x expected sig val 0x%08x a\n",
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
                        "Tollway: signature for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig 0x%08x expected sig 0x%08x is_a %d\n",
                        s * tqsG.sectorSz, s, i, crc, et->newSectorSigs[s], 0);
            if (crc != et->newSectorSigs[s]) {
                QW_TRACE_IF(QW_F_TRACE_SECTORS,
                            "Tollway: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x calculated sig val 0x%08x expected sig val 0x%08x b\n",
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
                QW_TRACE("Tollway: Error in position 0x%x, in sector number 0x%x, expected signature 0x%08x calculated signature 0x%08x\n",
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

}  // namespace

uint32_t apply_section(uint32_t mode, const uint8_t* streamTable, uint32_t streamTableLen) {
    void* startMark = mal_allocate(0);
    void* endMark = mal_allocate_from_end(0);
    uint32_t k = (tqsG.flags2 & QW_F2_REVERSE) ? 7 : 6;
    if (streamTableLen < 1 + 4 * k) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint8_t streamMode = streamTable[0];
    DeltaStream* streams = (DeltaStream*)mal_allocate(sizeof(DeltaStream) * k);
    UpdatePlan* et = streams ? (UpdatePlan*)mal_allocate(sizeof(UpdatePlan)) : nullptr;
    if (!et) return tqsG.lastError;
    uint64_t at = tqsG.sectionOffset;
    for (uint32_t i = 0; i < k; ++i) {
        uint32_t len = get_u32_le(streamTable + 1 + 4 * i);
        if (at + len > 0xFFFFFFFFull) return qw_fail(QW_ERR_DELTA_CORRUPT);
        stream_init(&streams[i], i, streamMode, (uint32_t)at, len);
        at += len;
    }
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
    if (tqsG.resumePoint == 2 * et->numOrdered || mode == 0) {
        mal_set_free_start(startMark);
        mal_set_free_finish(endMark);
        return 0;
    }
    // Rewriting sectors in place comes with the rest of the apply engine; a section that
    // needs it is refused rather than skipped.
    QW_TRACE("Tollway: in-place image sections are not supported by this build\n");
    mal_set_free_start(startMark);
    mal_set_free_finish(endMark);
    return qw_fail(QW_ERR_INVALID_OP);
}
