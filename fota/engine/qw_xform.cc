// Code-aware transforms over a target buffer: ARM and Thumb branches, PC-relative loads and
// ADRs, absolute pointers and self-relative offsets that leave their move are re-encoded with
// the mapped address, as the selector bits say.
#include "qw_xform_parts.h"

namespace {

const uint32_t kNone = 0xFFFFFFFFu;

// Records with pointers from the pool, which aligns to 4 bytes only.
void* take_aligned(uint32_t size) {
    uint8_t* p = (uint8_t*)mal_allocate(size + 4);
    if (!p) return nullptr;
    return p + ((8 - ((uintptr_t)p & 7)) & 7);
}

int32_t sext(uint32_t v, uint32_t bits) {
    uint32_t m = 1u << (bits - 1);
    return (int32_t)((v ^ m) - m);
}

uint32_t get16(const XContext* x, uint32_t d) {
    const uint8_t* p = x->buf + (d - x->base);
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
void put16(XContext* x, uint32_t d, uint32_t v) {
    uint8_t* p = x->buf + (d - x->base);
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
uint32_t get32(const XContext* x, uint32_t d) {
    return get_u32_le(x->buf + (d - x->base));
}
void put32(XContext* x, uint32_t d, uint32_t v) {
    put_u32_le(x->buf + (d - x->base), v);
}

uint32_t map_address(XContext* x, uint32_t position, uint32_t address) {
    if (x->backward) return addr_map_reverse(x->map, position, address);
    return x->ranged ? addr_map_forward_ranges(x->map, position, address)
                     : addr_map_forward(x->map, position, address);
}

// The new offset of a reference at target position d (source position s) whose offset in the
// buffer is off: forward the buffer holds source code, so the address is s + off and the
// result lives at d; backward the buffer holds target code and the result lives at s.
int32_t new_offset(XContext* x, uint32_t d, uint32_t s, int32_t off) {
    if (x->backward) return (int32_t)(map_address(x, d, d + (uint32_t)off) - s);
    return (int32_t)(map_address(x, d, s + (uint32_t)off) - d);
}

const XList& candidate_list(const XContext* x) {
    return x->backward ? x->backCandidates : x->candidates;
}
const XList& target_list(const XContext* x) {
    return x->backward ? x->backTargets : x->targets;
}

uint32_t bit(XContext* x) {
    return xform_selector_next(&x->sel);
}

void clear_window(XContext* x) {
    x->winStart = x->winEnd = kNone;
}
bool has_window(const XContext* x) {
    return x->winStart != kNone;
}
void extend_window(XContext* x, uint32_t at) {
    if (!has_window(x)) {
        x->winStart = at;
        x->winEnd = at + 4;
        return;
    }
    if (at < x->winStart) x->winStart = at;
    if (at >= x->winEnd) x->winEnd = at + 4;
}

uint32_t read_grouped(DeltaStream* s, XList* out) {
    uint32_t groups = read_u16(s);
    if (tqsG.lastError) return tqsG.lastError;
    uint32_t* counts = (uint32_t*)mal_allocate(4 * (groups + 1));
    if (!counts) return tqsG.lastError;
    uint64_t total = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        counts[g] = read_compact(s);
        total += counts[g];
    }
    uint32_t mode = read_u8(s);
    if (tqsG.lastError) return tqsG.lastError;
    if (total > 0x00FFFFFFu) return qw_fail(QW_ERR_DELTA_CORRUPT);
    XRange* e = (XRange*)mal_allocate((uint32_t)(sizeof(XRange) * (total + 2)));
    if (!e) return tqsG.lastError;
    e[0] = {kNone, 0, 0, kNone};
    out->e = e + 1;
    out->n = (uint32_t)total;
    uint32_t key = 0, sharedLeft = 0, at = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        if (!counts[g]) continue;
        uint64_t k = (uint64_t)key + read_u32(s);
        // Keys partition the image in ascending order.
        if (k > 0xFFFFFFFEull) return qw_fail(QW_ERR_DELTA_CORRUPT);
        key = (uint32_t)k;
        uint32_t prevEnd = 0, shared = 0;
        for (uint32_t i = 0; i < counts[g]; ++i) {
            if (mode == 0 && sharedLeft == 0) {
                shared = read_u32(s);
                sharedLeft = read_u32(s);
                if (sharedLeft == 0) return qw_fail(QW_ERR_DELTA_CORRUPT);
            }
            uint32_t gap = read_compact(s), length = read_compact(s);
            uint32_t disp = mode == 0 ? shared : key + read_u32(s);
            if (mode == 0) --sharedLeft;
            if (tqsG.lastError) return tqsG.lastError;
            uint64_t start = (uint64_t)prevEnd + gap, end = start + length;
            if (end > 0xFFFFFFFFull) return qw_fail(QW_ERR_DELTA_CORRUPT);
            out->e[at++] = {(uint32_t)start, (uint32_t)end, disp, key};
            prevEnd = (uint32_t)end;
        }
    }
    out->e[total] = {kNone, kNone, 0, kNone};
    return 0;
}

uint32_t read_plain(DeltaStream* s, XList* out) {
    uint32_t n = read_u8(s);
    if (tqsG.lastError) return tqsG.lastError;
    XRange* e = (XRange*)mal_allocate((uint32_t)sizeof(XRange) * (n + 2));
    if (!e) return tqsG.lastError;
    e[0] = {kNone, 0, 0, kNone};
    out->e = e + 1;
    out->n = n;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = read_u32(s), b = read_u32(s), d = read_u32(s);
        out->e[i] = {a, b, d, 0};
    }
    out->e[n] = {kNone, kNone, 0, kNone};
    return tqsG.lastError;
}

/* ---- the transforms ---- */

// Where the mapping stands: a trial translation is undone by putting it back.
struct MapMark {
    uint32_t countdown, position;
    MapPair* cache;
};
MapMark map_mark(const AddrMap* m) {
    return {m->countdown, m->pairs && m->stream ? stream_tell(m->stream) : 0, m->pair_cache};
}
void map_back(AddrMap* m, const MapMark& k) {
    m->countdown = k.countdown;
    if (m->pairs && m->stream) stream_seek(m->stream, k.position);
    m->pair_cache = k.cache;
}

// Without ranged mapping the delta has no backward lists; a rewritten pointer v at target
// position p is found again by running the forward lists and mapping the other way: a value
// u of a candidate range that, mapped forward, gives v again. The mapping is left as the
// forward translation of u leaves it. False when no such value exists.
bool pointer_source(XContext* x, uint32_t p, uint32_t src, uint32_t v, uint32_t* out) {
    const XList& cl = x->candidates;
    const XList& tl = x->targets;
    MapMark start = map_mark(x->map);
    for (uint32_t i = 0; i < tl.n; ++i) {
        const XRange& t = tl.e[i];
        uint32_t m = v + t.disp;
        if (xform_range_for(tl, p, m) != &t) continue;
        map_back(x->map, start);
        uint32_t a = addr_map_reverse(x->map, p, m);
        for (uint32_t j = 0; j < cl.n; ++j) {
            const XRange& c = cl.e[j];
            uint32_t u = a - c.disp;
            if (u < c.start || u >= c.end || xform_range_for(cl, src, u) != &c) continue;
            // The forward translation must give v back, so nothing is guessed.
            map_back(x->map, start);
            uint32_t m2 = addr_map_forward(x->map, p, a);
            const XRange* t2 = xform_range_for(tl, p, m2);
            if (m2 - (t2 ? t2->disp : 0) == v) {
                *out = u;
                return true;
            }
        }
    }
    map_back(x->map, start);
    return false;
}

// The backward step for one pointer word without ranged mapping. A word inside a candidate
// range was a candidate in the source as well (a rewritten pointer would have left it only
// for a range's image): its bit says whether it was rewritten. A word outside every range
// was rewritten only when the next bit is 1 and a candidate maps to it; else it was passed
// over and took no bit.
void pointer_back(XContext* x, uint32_t p, uint8_t* at, uint32_t v) {
    uint32_t src = p - (uint32_t)x->disp;
    const XRange* c = xform_range_for(x->candidates, src, v);
    bool inside = c && v >= c->start && v < c->end;
    if (inside && !bit(x)) return;
    if (!inside) {
        XSelector peek = x->sel;
        if (!xform_selector_next(&peek)) return;
    }
    uint32_t u;
    if (!pointer_source(x, p, src, v, &u)) return;
    if (!inside) bit(x);
    if (x->littleEndian)
        put_u32_le(at, u);
    else
        put_u32_image(at, u);
}

uint32_t transform_pointers(XContext* x, uint32_t a, uint32_t b) {
    if (!x->inMove || (x->disp & 3)) return 0;
    for (uint32_t p = (a + 3) & ~3u; p + 4 <= b; p += 4) {
        uint8_t* at = x->buf + (p - x->base);
        uint32_t v = x->littleEndian ? get_u32_le(at) : get_u32_image(at);
        if (x->backward && !x->ranged) {
            pointer_back(x, p, at, v);
            continue;
        }
        // The candidate group is the one of the word's source position, the target group the
        // one of its target position.
        uint32_t src = p - (uint32_t)x->disp;
        const XRange* c = xform_range_for(candidate_list(x), src, v);
        bool candidate = c && v >= c->start && v < c->end;
        uint32_t cdisp = candidate ? c->disp : 0;
        // Ranged mapping: every word takes a bit of the second selector; backward, a 1 turns
        // the word's candidate status over, and a new candidate takes the alternative range.
        if (x->ranged && xform_selector_next(&x->sel2) && x->backward) {
            candidate = !candidate;
            if (candidate) {
                const XRange* alt = xform_range_for(x->alternative, src, v);
                cdisp = alt ? alt->disp : 0;
            }
        }
        if (!candidate) continue;
        if (!bit(x)) continue;
        uint32_t m = map_address(x, p, v + cdisp);
        const XRange* t = xform_range_for(target_list(x), p, m);
        uint32_t nv = m - (t ? t->disp : 0);
        if (x->littleEndian)
            put_u32_le(at, nv);
        else
            put_u32_image(at, nv);
    }
    return tqsG.lastError;
}

uint32_t transform_offsets(XContext* x, uint32_t a, uint32_t b) {
    if (!x->inMove) return 0;
    for (uint32_t p = (a + 3) & ~3u; p + 4 <= b; p += 4) {
        uint32_t c = get32(x, p);
        if (c == 0) continue;
        uint32_t s = p - (uint32_t)x->disp;
        put32(x, p, x->backward ? map_address(x, p, p + c) - s : map_address(x, p, s + c) - p);
    }
    return tqsG.lastError;
}

// The window's words in a copy run are pointers; elsewhere they are passed over. Returns the
// position after them.
uint32_t skip_window(XContext* x, uint32_t d, uint32_t b) {
    uint32_t end = x->winEnd < b ? x->winEnd : b;
    if (x->inMove) transform_pointers(x, d, end);
    return end;
}

bool in_window(const XContext* x, uint32_t d) {
    return has_window(x) && d >= x->winStart && d < x->winEnd;
}

bool outside_move(const XContext* x, int64_t target) {
    return target < (int64_t)x->moveTarget || target >= (int64_t)x->moveTarget + x->moveLength;
}

uint32_t transform_thumb(XContext* x, uint32_t a, uint32_t b) {
    uint32_t d = (a + 1) & ~1u, end = b & ~1u;
    if (x->inMove && has_window(x) && x->winStart < a) {
        d = (a + 3) & ~3u;
        if (x->winEnd <= d) clear_window(x);
    }
    while (d + 2 <= end) {
        if (has_window(x) && d >= x->winEnd) clear_window(x);
        if (in_window(x, d)) {
            d = skip_window(x, d, end);
            continue;
        }
        uint32_t h = get16(x, d);
        if (!x->inMove) {
            if ((h & 0xF800) == 0x4800) {
                if (bit(x)) extend_window(x, (d & ~3u) + (h & 0xFF) * 4 + 4);
            } else if ((h & 0xF800) == 0xA000) {
                bit(x);
            }
            d += 2;
            continue;
        }
        uint32_t s = d - (uint32_t)x->disp;
        if ((h & 0xF000) == 0xD000) {
            int32_t off = sext(h & 0xFF, 8) * 2 + 4;
            if (outside_move(x, (int64_t)d + off) && bit(x)) {
                int32_t no = new_offset(x, d, s, off);
                put16(x, d, (h & 0xFF00) | ((uint32_t)((no >> 1) - 2) & 0xFF));
            }
        } else if ((h & 0xF800) == 0xE000) {
            int32_t off = sext(h & 0x7FF, 11) * 2 + 4;
            if (outside_move(x, (int64_t)d + off) && bit(x)) {
                int32_t no = new_offset(x, d, s, off);
                put16(x, d, 0xE000 | ((uint32_t)((no >> 1) - 2) & 0x7FF));
            }
        } else if ((h & 0xF800) == 0xF000 && d + 2 < end && (!has_window(x) || d + 2 < x->winStart)) {
            uint32_t n = get16(x, d + 2);
            if ((n & 0xE800) == 0xE800) {
                int32_t off = (int32_t)(((uint32_t)sext(h & 0x7FF, 11) << 12) | ((n & 0x7FF) << 1)) + 4;
                if (!outside_move(x, (int64_t)d + off)) {
                    d += 2;
                    continue;
                }
                if (bit(x)) {
                    int32_t no = new_offset(x, d, s, off);
                    put16(x, d, 0xF000 | ((uint32_t)(((no + 4092) >> 12) - 1) & 0x7FF));
                    put16(x, d + 2, (n & 0xF800) | ((uint32_t)((no >> 1) - 2) & 0x7FF));
                }
                d += 4;
                continue;
            }
        } else if ((h & 0xF800) == 0x4800 || (h & 0xF800) == 0xA000) {
            if (bit(x)) {
                // The window lies in buffer positions: the mapped literal forward, the
                // current one backward.
                uint32_t lit, imm;
                if (x->backward) {
                    lit = (d & ~3u) + (h & 0xFF) * 4 + 4;
                    imm = (uint32_t)(((int32_t)(map_address(x, d, lit) - (s & ~3u)) >> 2) - 1);
                } else {
                    lit = map_address(x, d, (s & ~3u) + (h & 0xFF) * 4 + 4);
                    imm = (uint32_t)(((int32_t)(lit - (d & ~3u)) >> 2) - 1);
                }
                put16(x, d, (h & 0xFF00) | (imm & 0xFF));
                if ((h & 0xF800) == 0x4800) extend_window(x, lit);
            }
        }
        d += 2;
    }
    return tqsG.lastError;
}

// At the start of a copy run at d: completes the long branch whose prefix ended the range
// before. Only the suffix is rewritten (the prefix is written already); 1 when it was taken.
uint32_t finish_thumb_branch(XContext* x, uint32_t d, uint32_t regionStart) {
    if (x->pendingAt == 0xFFFFFFFFu || x->pendingAt + 2 != d || d < 2 || regionStart > d - 2) return 0;
    if (has_window(x) && !(d < x->winStart || d - 2 >= x->winEnd)) return 0;
    uint32_t h = x->pending, n = get16(x, d);
    if ((n & 0xE800) != 0xE800) return 0;
    uint32_t at = d - 2, s = at - (uint32_t)x->disp;
    int32_t off = (int32_t)(((uint32_t)sext(h & 0x7FF, 11) << 12) | ((n & 0x7FF) << 1)) + 4;
    if (!outside_move(x, (int64_t)at + off)) return 0;
    if (bit(x)) {
        int32_t no = new_offset(x, at, s, off);
        put16(x, d, (n & 0xF800) | ((uint32_t)((no >> 1) - 2) & 0x7FF));
    }
    return 1;
}

uint32_t transform_arm(XContext* x, uint32_t a, uint32_t b) {
    if (x->disp & 3) {
        clear_window(x);
        return 0;
    }
    uint32_t d = (a + 3) & ~3u, end = b & ~3u;
    while (d + 4 <= end) {
        if (has_window(x) && d >= x->winEnd) clear_window(x);
        if (in_window(x, d)) {
            d = skip_window(x, d, end);
            continue;
        }
        uint32_t w = get32(x, d);
        bool ldr = (w & 0x0F5F0000u) == 0x051F0000u;
        int32_t o = (int32_t)(w & 0xFFC);
        if (!(w & 0x800000u)) o = -o;
        if (!x->inMove) {
            if (ldr && bit(x) && o + 8 > 0 && o + 8 <= 1023) extend_window(x, d + (uint32_t)(o + 8));
            d += 4;
            continue;
        }
        uint32_t s = d - (uint32_t)x->disp;
        if ((w & 0x0E000000u) == 0x0A000000u) {
            bool blx = (w >> 28) == 0xF;
            int32_t off = sext(w & 0xFFFFFF, 24) * 4 + 8 + (blx ? (int32_t)((w >> 24) & 1) * 2 : 0);
            if (bit(x)) {
                int32_t no = new_offset(x, d, s, off);
                uint32_t imm = (uint32_t)((no - 8) >> 2) & 0xFFFFFF;
                w = blx ? (w & 0xFE000000u) | imm | (((uint32_t)no >> 1 & 1) << 24) : (w & 0xFF000000u) | imm;
                put32(x, d, w);
            }
        } else if (ldr) {
            if (bit(x)) {
                int32_t f = new_offset(x, d, s, o + 8);
                uint32_t keep = w & 0xFF7FF003u;
                w = f - 8 < 0 ? keep | (uint32_t)(8 - f) : keep | (uint32_t)(f - 8) | 0x800000u;
                put32(x, d, w);
                // The window lies in buffer positions: the mapped literal forward, the
                // current one backward.
                if (x->backward) {
                    if (o + 8 > 0 && o + 8 <= 1023) extend_window(x, d + (uint32_t)(o + 8));
                } else if (f > 0 && f <= 1023) {
                    extend_window(x, d + (uint32_t)f);
                }
            }
        }
        d += 4;
    }
    return tqsG.lastError;
}

}  // namespace

const XRange* xform_range_for(const XList& l, uint32_t position, uint32_t v) {
    uint32_t lo = 0, hi = l.n;
    if (l.grouped) {
        // The group: entries [first of the key, last of the key].
        uint32_t a = 0, b = l.n;
        while (a < b) {
            uint32_t mid = (a + b) / 2;
            if (l.e[mid].key <= position)
                a = mid + 1;
            else
                b = mid;
        }
        if (a == 0) return nullptr;
        hi = a;
        uint32_t key = l.e[a - 1].key;
        a = 0;
        b = hi - 1;
        while (a < b) {
            uint32_t mid = (a + b) / 2;
            if (l.e[mid].key < key)
                a = mid + 1;
            else
                b = mid;
        }
        lo = a;
    }
    uint32_t a = lo, b = hi;
    while (a < b) {
        uint32_t mid = (a + b) / 2;
        if (l.e[mid].start <= v)
            a = mid + 1;
        else
            b = mid;
    }
    if (a == lo || l.e[a - 1].start == kNone) return nullptr;
    return &l.e[a - 1];
}

uint32_t xform_read_lists(DeltaStream* s1, XList* candidates, XList* targets, uint32_t flags2, XList* back) {
    uint32_t r = read_grouped(s1, candidates);
    if (r) return r;
    uint32_t lastKey = candidates->n ? candidates->e[candidates->n - 1].key : 0;
    r = lastKey ? read_grouped(s1, targets) : read_plain(s1, targets);
    if (r) return r;
    candidates->grouped = targets->grouped = lastKey != 0;
    XList none[3];
    if (!back) back = none;
    for (int i = 0; i < 3; ++i) back[i] = {candidates->e + candidates->n, 0, false};
    if (flags2 & QW_MAP_RANGED) {
        // The backward lists serve the backward direction only.
        if ((r = read_grouped(s1, &back[0]))) return r;
        if (lastKey) {
            // The backward candidates serve as the alternative list too.
            if ((r = read_grouped(s1, &back[1]))) return r;
            back[2] = back[0];
        } else if ((r = read_plain(s1, &back[1])) || (r = read_plain(s1, &back[2]))) {
            return r;
        }
        for (int i = 0; i < 3; ++i) back[i].grouped = lastKey != 0;
    }
    return 0;
}

void xform_selector_load(XSelector* sel, const uint8_t* data, uint32_t length, uint32_t position,
                         uint32_t saved) {
    sel->data = data;
    sel->length = length;
    sel->position = position;
    sel->taken = sel->ones = 0;
    // The saved form: the count when the bit is 1, its complement when it is 0.
    if ((int32_t)saved < 0) {
        sel->bit = 0;
        sel->count = ~saved;
    } else {
        sel->bit = 1;
        sel->count = saved;
    }
}

uint32_t xform_selector_next(XSelector* sel) {
    ++sel->taken;
    if (sel->count) {
        --sel->count;
        sel->ones += sel->bit;
        return sel->bit;
    }
    sel->bit ^= 1;
    ByteBuffer b = {(uint8_t*)sel->data, sel->length, sel->position};
    if (sel->bit == 0) {
        sel->count = buf_read_compact(&b);
    } else {
        uint32_t v = buf_read_u16(&b);
        sel->count = v == 0xFFFF ? buf_read_u32(&b) : v;
    }
    sel->position = b.position;
    sel->ones += sel->bit;
    return sel->bit;
}

void xform_prepare(XContext* x, uint8_t* buf, uint32_t base) {
    x->buf = buf;
    x->base = base;
    x->inMove = false;
    clear_window(x);
    x->region = 0;
    x->pendingAt = 0xFFFFFFFFu;
}

// The move (or gap) the next transforms run over: the reference tests of every transform ask
// whether a target stays inside it.
void start_move(XContext* x, bool copy, uint32_t moveTarget, uint32_t moveLength, int32_t disp) {
    x->inMove = copy;
    x->moveTarget = moveTarget;
    x->moveLength = moveLength;
    x->disp = disp;
}

uint32_t dispatch_transforms(XContext* x, uint32_t start, uint32_t end, bool copy, uint32_t moveTarget,
                             uint32_t moveLength, int32_t disp) {
    if ((tqsG.flags2 & QW_F2_WATCHDOG1) && engine_watchdog_callout()) return qw_fail(QW_ERR_DELTA_CORRUPT);
    start_move(x, copy, moveTarget, moveLength, disp);
    const RangeEntry* r = x->regions.entries;
    uint32_t n = x->regions.count;
    uint32_t pos = start, res = 0, keep = x->pendingAt;
    x->pendingAt = 0xFFFFFFFFu;
    bool first = true, thumbAtEnd = false;
    while (pos < end && !res) {
        // The region holding pos: the cursor moves forward only.
        while (x->region < n && r[x->region + 1].start <= pos) {
            ++x->region;
            clear_window(x);
        }
        if (x->region >= n || pos < r[x->region].start) {
            uint32_t next = x->region < n ? r[x->region].start : end;
            pos = next < end && next > pos ? next : end;
            continue;
        }
        uint32_t regionEnd = r[x->region + 1].start, stop = regionEnd < end ? regionEnd : end;
        if (first && copy && r[x->region].type == 1) {
            x->pendingAt = keep;
            if (finish_thumb_branch(x, pos, r[x->region].start)) pos += 2;
            x->pendingAt = 0xFFFFFFFFu;
            if (pos >= stop) {
                first = false;
                continue;
            }
        }
        first = false;
        thumbAtEnd = r[x->region].type == 1 && stop == end;
        switch (r[x->region].type) {
            case 0:
                if (copy) res = transform_pointers(x, pos, stop);
                break;
            case 1:
                res = transform_thumb(x, pos, stop);
                break;
            case 2:
                res = transform_arm(x, pos, stop);
                break;
            case 3:
                if (copy) res = transform_offsets(x, pos, stop);
                break;
            default:
                break;
        }
        pos = stop;
    }
    // A long-branch prefix that ends a copy run in Thumb code waits for the next copy run.
    if (!res && copy && thumbAtEnd && end >= start + 2 && !in_window(x, end - 2)) {
        uint32_t h = get16(x, end - 2);
        if ((h & 0xF800) == 0xF000) {
            x->pending = h;
            x->pendingAt = end - 2;
        }
    }
    x->inMove = false;
    return res;
}

uint32_t xform_load(DeltaStream* s1, DeltaStream* streams, const UpdatePlan* et, XContext** out) {
    *out = nullptr;
    uint32_t T = et->numTargetSectors;
    XContext* x = (XContext*)take_aligned(sizeof(XContext));
    MapSector* sectors = (MapSector*)mal_allocate((uint32_t)sizeof(MapSector) * (T + 1));
    if (!x || !sectors) return tqsG.lastError;
    mem_set(x, 0, sizeof *x);
    mem_set(sectors, 0, (uint32_t)sizeof(MapSector) * (T + 1));
    x->sectors = sectors;
    XList back[3];
    uint32_t r = xform_read_lists(s1, &x->candidates, &x->targets, tqsG.flags2, back);
    x->backCandidates = back[0];
    x->backTargets = back[1];
    x->alternative = back[2];
    if (!r) r = range_types_load(s1, &x->regions, sectors, T, tqsG.flags2);
    if (r) return r;
    bool none = x->regions.count == 1 && x->regions.entries[0].type == QW_RANGE_NONE;
    if (none) {
        // No region table: its two other sizes follow, empty.
        uint32_t b = read_u32(s1), c = read_u32(s1);
        if (tqsG.lastError) return tqsG.lastError;
        if (b || c) return qw_fail(QW_ERR_DELTA_CORRUPT);
    }
    DeltaStream* s4 = &streams[4];
    ByteBuffer pairs = {nullptr, 0, 0};
    if (s4->storedLength) {
        if ((r = stream_open(s4)) > 1) return r;
        tqsG.lastError = 0;
        if (s4->length) {
            pairs.data = (uint8_t*)mal_allocate(s4->length);
            pairs.size = s4->length;
            if (!pairs.data) return tqsG.lastError;
            if ((r = read_bytes(s4, pairs.data, s4->length))) return r;
        }
    }
    AddrMap* map = (AddrMap*)take_aligned(sizeof(AddrMap));
    ImageRegions* img = (ImageRegions*)take_aligned(sizeof(ImageRegions));
    uint32_t* order = (uint32_t*)mal_allocate(4 * (T + 1));
    if (!map || !img || !order) return tqsG.lastError;
    mem_set(map, 0, sizeof *map);
    mem_set(img, 0, sizeof *img);
    map->delta_flags = tqsG.flags2;
    for (uint32_t i = 0; i < T; ++i) order[i] = et->sectorOrder[i];
    DeltaStream* s5 = &streams[5];
    if ((r = stream_open(s5)) > 1) return r;
    tqsG.lastError = 0;
    bool mapped = s5->length >= 4 || (s5->kind == QW_STREAM_PLAIN && s5->storedLength >= 4);
    if (mapped && (r = addr_map_load(map, img, s5, &pairs, sectors, order, T, 0))) return r;
    if (none) return 0;
    if (!mapped) return qw_fail(QW_ERR_DELTA_CORRUPT);
    x->map = map;
    x->littleEndian = tqsG.littleEndian != 0;
    x->ranged = (tqsG.flags2 & QW_MAP_RANGED) != 0;
    // An IFS resume turns written sectors back; without ranged mapping the reverse pairs are
    // made from the forward ones here.
    if (!x->ranged && (tqsG.flags & QW_F_IFS) && map->pairs && !map->reverse_pairs &&
        (r = addr_map_build_reverse(map)))
        return r;
    *out = x;
    return 0;
}

void prepare_range(XContext* x, uint32_t sector, uint8_t* buf, uint32_t start) {
    const MapSector& ms = x->sectors[sector];
    xform_prepare(x, buf, start);
    // The sector's correction schedule, when the section has one.
    if (ms.w[QW_MS_WORD(6)]) {
        uint32_t pair[2] = {ms.w[QW_MS_WORD(6)], ms.w[QW_MS_WORD(7)]};
        addr_map_seek(x->map, pair);
    }
    uint32_t w12 = ms.w[QW_MS_WORD(12)], w13 = ms.w[QW_MS_WORD(13)];
    if (w12 != 0xFFFFFFFFu) {
        x->winStart = w12;
        x->winEnd = w12 + (w13 & 0xFFFF);
    }
    // A long-branch prefix that ended the sector before.
    if (((w13 >> 16) & 0xF800) == 0xF000 && start >= 2) {
        x->pending = w13 >> 16;
        x->pendingAt = start - 2;
    }
    xform_selector_load(&x->sel, x->regions.sectorData[0], x->regions.sectorDataLen[0], ms.w[QW_MS_WORD(8)],
                        ms.w[QW_MS_WORD(9)]);
    if (x->ranged)
        xform_selector_load(&x->sel2, x->regions.sectorData[1], x->regions.sectorDataLen[1],
                            ms.w[QW_MS_WORD(10)], ms.w[QW_MS_WORD(11)]);
}

void init_apply_context(XContext* x, bool backward) {
    x->backward = backward;
}
