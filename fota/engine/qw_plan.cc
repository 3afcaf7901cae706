// In-place planning: the section's write order, buffer runs, sector signatures and moves,
// decoded from its control streams.
#include "qw_plan.h"

namespace {

uint32_t corrupt() {
    if (!tqsG.lastError) tqsG.lastError = QW_ERR_DELTA_CORRUPT;
    return tqsG.lastError;
}

void* take_end(uint64_t bytes) {
    if (bytes > 0xFFFFFFF0ull) {
        tqsG.lastError = QW_ERR_NO_MEMORY;
        QW_TRACE("Tollway: Not enough memory [0x%08x]\n", QW_ERR_NO_MEMORY);
        return nullptr;
    }
    return mal_allocate_from_end((uint32_t)bytes);
}

uint32_t plan_order(UpdatePlan* et, DeltaStream* ctl, uint32_t totalBuffers, uint32_t* numOrdered) {
    uint32_t n = et->numTargetSectors > et->numSourceSectors ? et->numTargetSectors : et->numSourceSectors;
    et->sectorOrder = (uint16_t*)take_end(2ull * (n + 2));
    uint16_t* ranks = (uint16_t*)take_end(2ull * (n + 2));
    if (!et->sectorOrder || !ranks) return tqsG.lastError;
    for (uint32_t i = 0; i < n + 2; ++i) et->sectorOrder[i] = ranks[i] = 0xFFFF;
    et->sectorRank = ranks + 1;
    if (qw_watchdog()) return tqsG.lastError;
    uint32_t count = 0;
    for (;;) {
        uint32_t v = read_u16(ctl);
        if (tqsG.lastError) return tqsG.lastError;
        if (v == 0xFFFF) break;
        // A sector outside the section, or one listed twice, cannot be planned.
        if (v >= n || count >= n || et->sectorRank[v] != 0xFFFF) return corrupt();
        et->sectorOrder[count] = (uint16_t)v;
        et->sectorRank[v] = (uint16_t)count;
        ++count;
    }
    uint32_t pos = count;
    for (uint32_t s = 0; s < n; ++s)
        if (et->sectorRank[s] == 0xFFFF) {
            et->sectorOrder[pos] = (uint16_t)s;
            et->sectorRank[s] = (uint16_t)pos++;
        }

    et->bufferRunFirst = (uint32_t*)take_end(4ull * (totalBuffers + 1));
    et->bufferRunCount = (uint32_t*)take_end(4ull * (totalBuffers + 1));
    if (!et->bufferRunFirst || !et->bufferRunCount) return tqsG.lastError;
    if (tqsG.flags & QW_F_IFS) {
        // IFS mode keeps one record for buffer 0; its buffer use is planned elsewhere.
        if (et->maxRunRecords < 1) return corrupt();
        BufferRun* r = et->runRecords;
        r[0] = {0, 0xFFFF, 0, 0, 0};
        r[1] = {(uint16_t)count, 0xFFFF, 0, 0, 0};
        et->numRunRecords = 2;
        et->bufferRunFirst[0] = 0;
        et->bufferRunCount[0] = 2;
        *numOrdered = count;
        return 0;
    }
    for (uint32_t k = 0; k < totalBuffers; ++k) {
        uint32_t firstIndex = et->numRunRecords;
        BufferRun* first = et->runRecords + firstIndex;
        uint32_t recs = 0, position = 0;
        // Run starts: increments until the write order's length.
        for (;;) {
            if (et->numRunRecords >= et->maxRunRecords) return corrupt();
            BufferRun* r = &et->runRecords[et->numRunRecords++];
            *r = {(uint16_t)position, 0xFFFF, 0, 0, 0};
            ++recs;
            if (position >= count) break;
            uint32_t inc = read_compact(ctl);
            if (tqsG.lastError) return tqsG.lastError;
            if (inc == 0 || inc > count - position) return corrupt();
            position += inc;
        }
        for (uint32_t j = 0; j + 1 < recs; ++j) {
            BufferRun* r = &first[j];
            uint32_t len = first[j + 1].first - r->first;
            if (k + 1 == totalBuffers) continue;  // the last buffer holds nothing
            if (len < 2) {
                r->held = r->first;
                r->step = 0;
                r->bytes = tqsG.sectorSz;
                continue;
            }
            uint32_t c = read_compact(ctl);
            if (c == 0) continue;
            uint32_t d = read_compact(ctl);
            r->step = (uint16_t)(d / len);
            r->held = (uint16_t)(r->first + d - (len - 1) * r->step);
            r->bytes = c - 1;
        }
        // Whole-sector runs: record indices as u16 deltas.
        uint32_t i = read_u16(ctl);
        while ((uint64_t)i * 12 + 12 < (uint64_t)recs * 12) {
            BufferRun* r = &first[i];
            r->bytes = 0xFFFFFFFEu;
            if (r->held == 0xFFFF) {
                r->step = (uint16_t)read_u16(ctl);
                r->held = (uint16_t)(r->step + read_u16(ctl));
            }
            uint32_t next = read_u16(ctl);
            if (next == 0) return corrupt();
            i += next;
        }
        if (tqsG.lastError) return tqsG.lastError;
        et->bufferRunFirst[k] = firstIndex;
        et->bufferRunCount[k] = recs;
    }
    *numOrdered = count;
    return 0;
}

uint32_t plan_signatures(UpdatePlan* et, DeltaStream* ctl) {
    if (qw_watchdog()) return tqsG.lastError;
    uint32_t T = et->numTargetSectors, S = et->numSourceSectors, n = T > S ? T : S;
    et->newSectorSigs = (uint32_t*)take_end(4ull * (T ? T : 1));
    et->oldSectorSigs = (uint32_t*)take_end(4ull * (n ? n : 1));
    if (!et->newSectorSigs || !et->oldSectorSigs) return tqsG.lastError;
    if (S < 2)
        et->oldSectorSigs[0] = tqsG.oldSig;
    else
        for (uint32_t s = 0; s < S; ++s) et->oldSectorSigs[s] = read_u32(ctl);
    if (T < 2)
        et->newSectorSigs[0] = tqsG.newSig;
    else
        for (uint32_t t = 0; t < T; ++t) et->newSectorSigs[t] = read_u32(ctl);
    // A compressed section moves bytes between the uncompressed views of its images.
    bool views = tqsG.compressType != 0;
    et->targetTotal = views ? tqsG.viewNewLen : tqsG.newLen;
    et->sourceTotal = views ? tqsG.viewOldLen : tqsG.oldLen;
    const uint32_t* starts = views && tqsG.viewSectorCount == T ? tqsG.viewSectorStarts : nullptr;
    const uint32_t* sources = views && tqsG.viewSourceCount == S ? tqsG.viewSourceStarts : nullptr;
    if (tqsG.lastError) return tqsG.lastError;
    if (starts && sources) {
        // The sizes of the source and target sectors' parts of the views (S + T u32), which
        // say where each sector's part begins. Deltas made without them go straight on to the
        // moves: what follows is taken for the sizes only when each list adds up to its view's
        // length; the maps' own sector starts serve otherwise.
        uint32_t at = stream_tell(ctl);
        uint32_t* given = (uint32_t*)take_end(4ull * (S + T + 2));
        if (!given) return tqsG.lastError;
        uint64_t sum = 0;
        given[0] = 0;
        for (uint32_t s = 0; s < S && !tqsG.lastError; ++s) given[s + 1] = (uint32_t)(sum += read_u32(ctl));
        bool agree = sum == et->sourceTotal;
        sum = 0;
        uint32_t* tstarts = given + S + 1;
        tstarts[0] = 0;
        for (uint32_t t = 0; t < T && agree && !tqsG.lastError; ++t)
            tstarts[t + 1] = (uint32_t)(sum += read_u32(ctl));
        agree = agree && sum == et->targetTotal;
        if (!agree || tqsG.lastError) {
            tqsG.lastError = 0;
            if (stream_seek(ctl, at)) return tqsG.lastError ? tqsG.lastError : corrupt();
        } else {
            sources = given;
            starts = tstarts;
        }
        et->sourceBounds = sources;
    }
    for (uint32_t s = 0; s < T; ++s) et->sectorItems[s].w[3] = starts ? starts[s] : s * tqsG.sectorSz;
    et->sectorItems[T].w[3] = et->targetTotal;
    et->maxSectorPlus4 = tqsG.sectorSz + 4;
    return tqsG.lastError;
}

// Fills a sector record for the boundary b met inside the run [t, t + n) of move mv.
void fill_boundary(UpdatePlan* et, SectorItem* it, uint32_t b, const PlanMove* mv, uint32_t t, uint32_t n,
                   bool copy, uint32_t L, uint32_t A, uint32_t listPos) {
    int64_t o = (int64_t)b - mv->dst;
    bool big = !copy && n >= 60 && !(tqsG.flags & QW_F_IFS);
    it->w[2] = listPos + (copy ? 0x80000000u : 0);
    it->w[5] = (uint32_t)(mv - et->moves);
    if (o < 0) {
        it->w[4] = n;
        it->w[0] = (uint32_t)((int64_t)L + o);
        it->w[1] = A;
    } else {
        it->w[4] = n - (b - t);
        it->w[0] = big ? L + (b - t) : L;
        it->w[1] = (!copy && !big) ? A + (b - t) : A;
    }
    if (big) it->w[4] += 0x80000000u;
}

uint32_t plan_moves(UpdatePlan* et, DeltaStream* ctl) {
    ByteBuffer* lists = et->lists;
    uint32_t T = et->numTargetSectors;
    uint64_t t = 0, s = 0, L = 0, A = 0;
    uint32_t mi = 0, ci = 0, bs = 0;
    et->chunks[0] = {0, 0, 0};
    auto boundary = [&]() -> uint64_t { return bs <= T ? et->sectorItems[bs].w[3] : ~0ull; };
    while (t < et->targetTotal) {
        if (tqsG.lastError) return tqsG.lastError;
        uint32_t p = read_compact(ctl);
        if (mi + 1 >= et->maxMoves) return corrupt();
        PlanMove* mv = &et->moves[mi];
        mv->src = (uint32_t)s;
        mv->dst = (uint32_t)t;
        bool copy = true;
        while (p != 0) {
            uint32_t n = buf_read_compact(lists);
            if (tqsG.lastError) return tqsG.lastError;
            if ((tqsG.flags2 & QW_F2_WATCHDOG3) && engine_watchdog_callout()) return QW_ERR_DELTA_CORRUPT;
            if (n == 0 || t + n > et->targetTotal) return corrupt();
            while (boundary() < t + n && bs < T) {
                fill_boundary(et, &et->sectorItems[bs], (uint32_t)boundary(), mv, (uint32_t)t, n, copy,
                              (uint32_t)L, (uint32_t)A, lists->position);
                ++bs;
            }
            s += n;
            t += n;
            if (!copy) {
                if (n < 60 || (tqsG.flags & QW_F_IFS))
                    A += n;
                else
                    L += n;
            } else {
                --p;
            }
            copy = !copy;
        }
        mv->len = (uint32_t)(t - mv->dst);
        ++mi;
        if (t >= et->targetTotal) break;
        int32_t g = read_compact_signed(ctl);
        if (g == 0) {
            s += (int64_t)read_compact_signed(ctl);
            t += read_compact(ctl);
            et->chunks[ci].count = mi - et->chunks[ci].firstMove;
            if (ci + 2 >= et->maxChunks) return corrupt();
            ++ci;
            et->chunks[ci] = {(uint32_t)s, mi, 0};
        } else {
            uint32_t c = read_compact(ctl);
            s += c;
            t += c;
            if (g > 0)
                t += (uint32_t)g;
            else
                s += (uint32_t)(-(int64_t)g);
        }
        if (s > 0xFFFFFFFFull || t > et->targetTotal) return corrupt();
        L += t - ((uint64_t)mv->dst + mv->len);
    }
    if (tqsG.lastError) return tqsG.lastError;
    if (qw_watchdog()) return tqsG.lastError;
    et->moves[mi] = {0x7FFFFFFFu, 0x7FFFFFFFu, 0};
    et->numMoves = mi;
    for (; bs <= T; ++bs) {
        SectorItem* it = &et->sectorItems[bs];
        uint64_t b = it->w[3];
        it->w[2] = lists->position;
        it->w[5] = et->numMoves;
        it->w[1] = (uint32_t)A;
        it->w[0] = (uint32_t)(L - (b < t ? t - b : 0));
    }
    et->chunks[ci].count = mi - et->chunks[ci].firstMove;
    et->numChunks2 = ci + 1;
    et->chunks[ci + 1] = {0x7FFFFFFFu, et->chunks[ci].count, 0};
    et->literalTotal = (uint32_t)L;
    et->addTotal = (uint32_t)A;
    return 0;
}

// Stable merge sort of chunk indices by source start (ties keep the left run first).
void merge_sort(const PlanChunk* chunks, uint32_t* a, uint32_t* scratch, uint32_t n) {
    if (n < 2) return;
    uint32_t h = n / 2;
    merge_sort(chunks, a, scratch, h);
    merge_sort(chunks, a + h, scratch, n - h);
    uint32_t i = 0, j = h, k = 0;
    while (i < h && j < n) scratch[k++] = chunks[a[j]].srcStart < chunks[a[i]].srcStart ? a[j++] : a[i++];
    while (i < h) scratch[k++] = a[i++];
    while (j < n) scratch[k++] = a[j++];
    for (k = 0; k < n; ++k) a[k] = scratch[k];
}

uint32_t sort_chunks(UpdatePlan* et) {
    uint32_t n = et->numChunks2;
    void* mark = mal_allocate(0);
    uint32_t* order = (uint32_t*)mal_allocate(4 * n);
    uint32_t* scratch = (uint32_t*)mal_allocate(4 * n);
    PlanChunk* kept = (PlanChunk*)mal_allocate(sizeof(PlanChunk) * (n + 1));
    if (!order || !scratch || !kept) return tqsG.lastError;
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    merge_sort(et->chunks, order, scratch, n);
    int64_t h = -1;
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
        PlanChunk c = et->chunks[order[i]];
        if (c.count == 0) continue;
        const PlanMove& last = et->moves[c.firstMove + c.count - 1];
        int64_t e = (int64_t)last.src + last.len;
        if (h >= e) continue;
        if ((int64_t)c.srcStart < h) {
            uint32_t m = c.firstMove;
            while (m < c.firstMove + c.count && (int64_t)et->moves[m].src + et->moves[m].len <= h) ++m;
            int64_t start = et->moves[m].src > h ? et->moves[m].src : h;
            c.srcStart = (uint32_t)start;
        }
        kept[out++] = c;
        h = e;
    }
    for (uint32_t i = 0; i < out; ++i) et->chunks[i] = kept[i];
    et->chunks[out] = {0x7FFFFFFFu, out ? kept[out - 1].count : 0, 0};
    et->numChunks2 = out;
    mal_set_free_start(mark);
    return 0;
}

// The last entry whose key is not above v (keys unsigned), or -1.
template <class E, uint32_t E::*Key>
int32_t upper_minus_one(const E* a, uint32_t n, uint32_t v) {
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (a[mid].*Key <= v)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (int32_t)lo - 1;
}

}  // namespace

uint32_t plan_build(UpdatePlan* et, DeltaStream* listStream, DeltaStream* control, uint32_t totalBuffers,
                    int full) {
    mem_set(et, 0, sizeof *et);
    uint32_t sz = tqsG.sectorSz;
    if (sz == 0) return corrupt();
    uint32_t T = (uint32_t)(((uint64_t)tqsG.newLen + sz - 1) / sz),
             S = (uint32_t)(((uint64_t)tqsG.oldLen + sz - 1) / sz);
    et->numTargetSectors = T;
    et->numSourceSectors = S;
    et->lists = stream_whole(listStream);
    if (!et->lists) return tqsG.lastError ? tqsG.lastError : corrupt();
    uint32_t n2 = (T > S ? T : S) + 2;
    et->sectorItems = (SectorItem*)take_end(sizeof(SectorItem) * (uint64_t)n2);
    if (!et->sectorItems) return tqsG.lastError;
    mem_set(et->sectorItems, 0, (uint32_t)(sizeof(SectorItem) * n2));
    uint32_t r = stream_open(control);
    if (r > 1) return r;
    et->control = control;
    ByteBuffer* l = et->lists;
    uint32_t m = buf_read_u32(l), chunks = buf_read_u32(l), runs = buf_read_u16(l);
    if (tqsG.lastError) return tqsG.lastError;
    et->listWords[0] = m;
    et->listWords[1] = chunks;
    et->listWords[2] = runs;
    // Every move holds at least one target byte, every run record a rank or the end.
    if (m > tqsG.newLen + 1u || chunks > m + 1 || runs > (uint64_t)(totalBuffers + 1) * (n2 + 1))
        return corrupt();
    et->maxMoves = m + 1;
    et->moves = (PlanMove*)take_end(sizeof(PlanMove) * (uint64_t)et->maxMoves);
    et->numMoves = S + T + m;
    et->numChunks = chunks;
    et->maxChunks = chunks + 2;
    et->chunks = (PlanChunk*)take_end(sizeof(PlanChunk) * (uint64_t)et->maxChunks);
    et->maxRunRecords = runs;
    et->runRecords = (BufferRun*)take_end(sizeof(BufferRun) * (uint64_t)(runs + 2));
    if (!et->moves || !et->chunks || !et->runRecords) return tqsG.lastError;
    uint32_t ordered = 0;
    if ((r = plan_order(et, control, totalBuffers, &ordered))) return r;
    et->numOrdered = ordered;
    if ((r = plan_signatures(et, control))) return r;
    if (!full) return 0;
    et->cachedChunk = et->chunks;
    et->cachedMove = et->moves;
    if ((r = plan_moves(et, control))) return r;
    return sort_chunks(et);
}

void plan_locate_source(UpdatePlan* et, uint32_t position) {
    if (et->sourceBounds) {
        // The source sector whose part of the source view holds the position.
        uint32_t lo = 0, hi = et->numSourceSectors;
        while (lo + 1 < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (et->sourceBounds[mid] <= position)
                lo = mid;
            else
                hi = mid;
        }
        et->srcStart = et->sourceBounds[lo];
        et->srcEnd = et->sourceBounds[lo + 1];
        et->srcRank = et->sectorRank[lo];
        return;
    }
    uint32_t s = position / tqsG.sectorSz;
    et->srcStart = s * tqsG.sectorSz;
    et->srcEnd = et->srcStart + tqsG.sectorSz;
    et->srcRank = s < et->numSourceSectors || s < et->numTargetSectors ? et->sectorRank[s] : 0xFFFF;
}

int32_t plan_source_to_target(UpdatePlan* et, uint32_t position) {
    if (position >= et->sourceTotal) return 0;
    PlanChunk* c = et->cachedChunk;
    PlanMove* mv = et->cachedMove;
    if (!(c && position >= c->srcStart && position < (c + 1)->srcStart && mv && position >= mv->src &&
          position < mv->src + mv->len)) {
        int32_t ci = upper_minus_one<PlanChunk, &PlanChunk::srcStart>(et->chunks, et->numChunks2, position);
        if (ci < 0) ci = 0;
        c = &et->chunks[ci];
        int32_t mi = upper_minus_one<PlanMove, &PlanMove::src>(et->moves + c->firstMove, c->count, position);
        if (mi < 0) mi = 0;
        mv = &et->moves[c->firstMove + mi];
        et->cachedChunk = c;
        et->cachedMove = mv;
    }
    return (int32_t)(mv->dst - mv->src);
}

int32_t plan_target_to_source(UpdatePlan* et, uint32_t position) {
    if (position >= et->targetTotal || et->numMoves == 0) return 0;
    int32_t mi = upper_minus_one<PlanMove, &PlanMove::dst>(et->moves, et->numMoves, position);
    if (mi < 0) mi = 0;
    return (int32_t)(et->moves[mi].src - et->moves[mi].dst);
}

void plan_select_sector(UpdatePlan* et, uint32_t orderPos) {
    et->orderIndex = orderPos;
    et->curSector = et->sectorOrder[orderPos];
    const SectorItem& it = et->sectorItems[et->curSector];
    uint32_t start = it.w[3];
    uint32_t mi = it.w[5] < et->numMoves ? it.w[5] : et->numMoves;
    while (mi < et->numMoves && et->moves[mi].dst + et->moves[mi].len <= start) ++mi;
    et->curMove = &et->moves[mi];
    et->pieceSkip = et->curMove->dst < start ? start - et->curMove->dst : 0;
    et->start_sect = start;
    et->end_sect = et->sectorItems[et->curSector + 1].w[3];
    if (et->curSector + 1 > et->numTargetSectors) et->end_sect = et->targetTotal;
}

int plan_next_piece(UpdatePlan* et) {
    PlanMove* mv = et->curMove;
    // Moves that lie wholly before the sector's end but hold no bytes for it are passed.
    while (mv < et->moves + et->numMoves && mv->dst + mv->len <= et->start_sect) mv++, et->pieceSkip = 0;
    et->curMove = mv;
    if (mv >= et->moves + et->numMoves || (uint64_t)mv->dst + et->pieceSkip >= et->end_sect) return 0;
    plan_locate_source(et, mv->src + et->pieceSkip);
    et->pieceStartMove = (uint32_t)(mv - et->moves);
    et->pieceStartSkip = et->pieceSkip;
    int64_t bytes = -(int64_t)et->pieceSkip;
    uint32_t moves = 0;
    for (;;) {
        uint64_t srcEnd = (uint64_t)mv->src + mv->len, dstEnd = (uint64_t)mv->dst + mv->len;
        uint64_t cutSrc = srcEnd > et->srcEnd ? mv->len - (srcEnd - et->srcEnd) : mv->len;
        uint64_t cutDst = dstEnd > et->end_sect ? mv->len - (dstEnd - et->end_sect) : mv->len;
        uint64_t use = cutSrc < cutDst ? cutSrc : cutDst;
        ++moves;
        if (use < mv->len) {
            bytes += (int64_t)use;
            et->pieceSkip = (uint32_t)use;
            break;
        }
        bytes += mv->len;
        ++mv;
        et->pieceSkip = 0;
        if (mv >= et->moves + et->numMoves || mv->dst >= et->end_sect || mv->src < et->srcStart ||
            mv->src >= et->srcEnd || mv->len == 0)
            break;
    }
    et->curMove = mv;
    et->pieceBytes = (int32_t)bytes;
    et->pieceMoves = moves;
    return 1;
}
