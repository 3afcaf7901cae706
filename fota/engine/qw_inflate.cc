// Inflate: the reference decoder's state machine with one decoding path, no check values,
// far matches served from an external byte stream, and capture of each dynamic block
// header so that a saved position can be resumed by replaying it.
#include "qw_internal.h"
#include "qw_zlib.h"

namespace qwz {

namespace {

// MAXBITS is the longest deflate code in bits and sizes the counting arrays. For the
// literal/length table, ENOUGH - MAXD (1456 entries) is the limit inflate_table enforces, so that
// 592 of the 2048 stay for the distance table built straight after it.
const unsigned MAXBITS = 15, ENOUGH = 2048, MAXD = 592;
enum codetype { CODES, LENS, DISTS };

// Builds a lookup table for canonical Huffman codes from their lengths. On entry *bits is the
// wanted index width of the first-level table; on return it is the width used, and *table points
// past the entries written, so a second table can follow. Codes longer than the root go through
// link entries to sub-tables. Returns 0 on success, -1 for an unusable set of lengths, 1 when a
// literal/length table grows too large. Each length must be 0 to 15, since it indexes count.
int inflate_table(codetype type, const uint16_t* lens, unsigned codes, code** table, unsigned* bits,
                  uint16_t* work) {
    static const uint16_t lbase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                       35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
    // The low four bits of an entry are the number of extra bits; 16 marks a base value, so that
    // the decoder can tell it from a literal (0) or a link (1 to 15). The last two entries have
    // the 64 bit set and so decode as errors.
    static const uint16_t lext[31] = {16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 18, 18,  18, 18,
                                      19, 19, 19, 19, 20, 20, 20, 20, 21, 21, 21, 21, 16, 201, 196};
    static const uint16_t dbase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                       49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                       2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
    static const uint16_t dext[32] = {16, 16, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22,
                                      23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 64, 64};
    unsigned len, sym, min, max, root, curr, drop, used, huff, incr, fill, low, mask;
    int left, end, bias = 0;
    code here;
    code* next;
    const uint16_t* base;
    const uint16_t* extra;
    uint16_t count[MAXBITS + 1], offs[MAXBITS + 1];

    for (len = 0; len <= MAXBITS; len++) count[len] = 0;
    for (sym = 0; sym < codes; sym++) count[lens[sym]]++;
    root = *bits;
    for (max = MAXBITS; max >= 1; max--)
        if (count[max] != 0) break;
    // The root is clamped between the shortest and longest code in use: wider than max would only
    // duplicate entries, and narrower than min could not hold even the shortest code.
    if (root > max) root = max;
    if (max == 0) {
        // No codes at all: a table that fails on use.
        here.op = 64;
        here.bits = 1;
        here.val = 0;
        *(*table)++ = here;
        *(*table)++ = here;
        *bits = 1;
        return 0;
    }
    for (min = 1; min <= MAXBITS; min++)
        if (count[min] != 0) break;
    if (root < min) root = min;
    // left counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1, an
    // over-subscribed set, which is refused.
    left = 1;
    for (len = 1; len <= MAXBITS; len++) {
        left <<= 1;
        left -= count[len];
        if (left < 0) return -1;
    }
    // An incomplete set is accepted only for literal/length or distance codes whose longest code
    // is one bit, that is a single 1-bit code. Its unused half is filled with an error entry at
    // the end.
    if (left > 0 && (type == CODES || max != 1)) return -1;
    // Sorts the symbols by code length, and by value within a length, as canonical codes need.
    // Lengths {2, 1, 0, 2} give offsets 0 and 1 for lengths 1 and 2, and work becomes {1, 0, 3}.
    offs[1] = 0;
    for (len = 1; len < MAXBITS; len++) offs[len + 1] = (uint16_t)(offs[len] + count[len]);
    for (sym = 0; sym < codes; sym++)
        if (lens[sym] != 0) work[offs[lens[sym]]++] = (uint16_t)sym;
    // end divides the symbols: below it they are literals, above it they take base and extra
    // values, and equal to it they end the block. With 19 every code-length symbol is a literal;
    // with -1 every distance symbol takes a base.
    switch (type) {
        case CODES:
            base = extra = work;
            end = 19;
            break;
        case LENS:
            base = lbase;
            extra = lext;
            bias = 257;  // length symbols start at 257
            end = 256;
            break;
        default:
            base = dbase;
            extra = dext;
            end = -1;
    }
    huff = 0;
    sym = 0;
    len = min;
    next = *table;
    curr = root;
    drop = 0;
    low = (unsigned)(-1);
    // used counts all entries, sub-tables included, and is what *table advances by.
    used = 1U << root;
    mask = used - 1;
    if (type == LENS && used >= ENOUGH - MAXD) return 1;
    for (;;) {
        here.bits = (uint8_t)(len - drop);
        if ((int)work[sym] < end) {
            here.op = 0;
            here.val = work[sym];
        } else if ((int)work[sym] > end) {
            here.op = (uint8_t)extra[work[sym] - bias];
            here.val = base[work[sym] - bias];
        } else {
            // End of block sets both 32 and 64, so the decoder must test for 32 before it treats
            // 64 as an error.
            here.op = 32 + 64;
            here.val = 0;
        }
        // A code shorter than the index is stored at every index that ends in its bits. A 7-bit
        // code in a 9-bit table steps by 128 and fills 4 of the 512 slots.
        incr = 1U << (len - drop);
        fill = 1U << curr;
        // From here on min no longer means the shortest code: it keeps the size of the current
        // table, so that next can step over it to a new sub-table.
        min = fill;
        do {
            fill -= incr;
            next[(huff >> drop) + fill] = here;
        } while (fill != 0);
        // Deflate sends Huffman codes from their top bit while the index is read from the low bit,
        // so huff is held bit-reversed and incremented from its top end. For 3-bit codes it runs
        // 0, 4, 2, 6, 1 and so on.
        incr = 1U << (len - 1);
        while (huff & incr) incr >>= 1;
        if (incr != 0) {
            huff &= incr - 1;
            huff += incr;
        } else {
            huff = 0;
        }
        sym++;
        if (--(count[len]) == 0) {
            if (len == max) break;
            len = lens[work[sym]];
        }
        // A new sub-table starts when the code is longer than the root and its low root bits
        // differ from those of the last sub-table. The initial low of all ones matches no masked
        // value, so the first long code starts one too.
        if (len > root && (huff & mask) != low) {
            if (drop == 0) drop = root;
            next += min;
            // The sub-table begins just wide enough for this code, then widens until the remaining
            // longer codes with the same prefix fit. The link entry written below holds that width
            // in op, the root width in bits and the offset from the table start in val.
            curr = len - drop;
            left = (int)(1 << curr);
            while (curr + drop < max) {
                left -= count[curr + drop];
                if (left <= 0) break;
                curr++;
                left <<= 1;
            }
            used += 1U << curr;
            if (type == LENS && used >= ENOUGH - MAXD) return 1;
            low = huff & mask;
            (*table)[low].op = (uint8_t)curr;
            (*table)[low].bits = (uint8_t)root;
            (*table)[low].val = (uint16_t)(next - *table);
        }
    }
    // Only the incomplete 1-bit set gets here with huff not zero. Slot 0 holds its one code and
    // slot 1 gets an entry with op 64, so the unassigned bit pattern fails when it is decoded.
    here.op = 64;
    here.bits = (uint8_t)(len - drop);
    here.val = 0;
    while (huff != 0) {
        if (drop != 0 && (huff & mask) != low) {
            drop = 0;
            len = root;
            next = *table;
            here.bits = (uint8_t)len;
        }
        next[huff >> drop] = here;
        incr = 1U << (len - 1);
        while (huff & incr) incr >>= 1;
        if (incr != 0) {
            huff &= incr - 1;
            huff += incr;
        } else {
            huff = 0;
        }
    }
    *table += used;
    *bits = root;
    return 0;
}

// Tables for blocks with fixed codes, built once by the same builder and then shared read-only by
// all streams. The sizes follow from the index widths: 1 << 9 entries for literals and lengths, 1
// << 5 for distances.
struct FixedTables {
    code lenfix[512];
    code distfix[32];
    FixedTables() : lenfix(), distfix() {
        // lens is reused for the distance codes once the first table is built, so the two builds
        // cannot be interleaved.
        uint16_t lens[320], work[288];
        unsigned sym = 0;
        while (sym < 144) lens[sym++] = 8;
        while (sym < 256) lens[sym++] = 9;
        while (sym < 280) lens[sym++] = 7;
        while (sym < 288) lens[sym++] = 8;
        code* next = lenfix;
        unsigned bits = 9;
        inflate_table(LENS, lens, 288, &next, &bits, work);
        sym = 0;
        while (sym < 32) lens[sym++] = 5;
        next = distfix;
        bits = 5;
        inflate_table(DISTS, lens, 32, &next, &bits, work);
    }
};
const FixedTables& fixed() {
    static const FixedTables t;
    return t;
}

inflate_state* state_of(z_stream* strm) {
    return (inflate_state*)strm->state;
}

// Saves the tail of this call's output in a circular window, so that matches in a later call can
// reach back past the start of the new output buffer. out is the output space at the start of the
// count, and next_out and avail_out must already be restored. The window is allocated on first
// need; returns 1 if that fails.
int updatewindow(z_stream* strm, unsigned out) {
    inflate_state* state = state_of(strm);
    if (!state->window) {
        state->window = strm->zalloc ? (uint8_t*)strm->zalloc(1U << state->wbits) : nullptr;
        if (!state->window) return 1;
    }
    // wsize 0 marks a window not yet in use. inflateReset sets it to 0, which empties the window
    // but keeps its memory.
    if (state->wsize == 0) {
        state->wsize = 1U << state->wbits;
        state->write = 0;
        state->whave = 0;
    }
    unsigned copy = out - strm->avail_out, dist;
    // With at least a full window of new output, the older contents no longer matter, and the
    // window restarts at position 0.
    if (copy >= state->wsize) {
        mem_move(state->window, strm->next_out - state->wsize, state->wsize);
        state->write = 0;
        state->whave = state->wsize;
    } else {
        // Otherwise the copy may wrap. With a window of 32768, write at 30000 and 5000 new bytes,
        // 2768 go to the end and 2232 to the start; write becomes 2232 and the window counts as
        // full.
        dist = state->wsize - state->write;
        if (dist > copy) dist = copy;
        mem_move(state->window + state->write, strm->next_out - copy, dist);
        copy -= dist;
        if (copy) {
            mem_move(state->window, strm->next_out - copy, copy);
            state->write = copy;
            state->whave = state->wsize;
        } else {
            state->write += dist;
            if (state->write == state->wsize) state->write = 0;
            if (state->whave < state->wsize) state->whave += dist;
        }
    }
    return 0;
}

// Appends the header bytes from mark to next after the held ones; the area holds 504.
uint16_t capture_header(z_stream* strm, const uint8_t* mark, const uint8_t* next) {
    // held is what earlier calls saved of the same header when input ran out. The first 8 bytes of
    // the area are kept for the bit count and bit buffer. Bytes past the end are dropped: with 500
    // held and 10 new, 4 are copied.
    uint32_t held = strm->hdr_saved, n = (uint32_t)(next - mark);
    if (held + n > sizeof strm->hdr_capture - 8)
        n = held > sizeof strm->hdr_capture - 8 ? 0 : (uint32_t)(sizeof strm->hdr_capture - 8 - held);
    mem_move(strm->hdr_capture + 8 + held, mark, n);
    return (uint16_t)(held + n);
}

// The order in which a dynamic block sends the lengths of its code-length codes. Rarely used
// lengths come last, so that a block can leave them out.
const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Puts the stream back at its beginning with the same window size and wrapping. It leaves
// far_mode, hdr_replay and the far pointers as they are.
int inflateReset(z_stream* strm) {
    if (!strm || !strm->state) return Z_STREAM_ERROR;
    inflate_state* state = state_of(strm);
    strm->total_in = strm->total_out = state->total = 0;
    strm->msg = nullptr;
    state->mode = HEAD;
    state->last = 0;
    state->havedict = 0;
    state->wsize = 0;
    state->whave = 0;
    state->hold = 0;
    state->bits = 0;
    state->lencode = state->distcode = state->next = state->codes;
    return Z_OK;
}

// Unlike the usual library, this expects strm->state to point at memory the caller provides. The
// state is zeroed whole, so fields such as far_mode and hdr_replay must be set after this call.
int inflateInit2_(z_stream* strm, int windowBits, const char* version, int stream_size) {
    if (!version || version[0] != '1' || stream_size != QWZ_STREAM_SIZE) return Z_VERSION_ERROR;
    if (!strm || !strm->state) return Z_STREAM_ERROR;
    strm->msg = nullptr;
    if (!strm->zalloc) strm->opaque = 0;
    inflate_state* state = state_of(strm);
    mem_set(state, 0, sizeof *state);
    // A negative windowBits means a raw deflate stream with no header or trailer: -15 gives wrap 0
    // and a 32 KiB window. 15 gives wrap 1, and 31 gives wrap 2 with the window bits masked back
    // to 15.
    if (windowBits < 0) {
        state->wrap = 0;
        windowBits = -windowBits;
    } else {
        state->wrap = (windowBits >> 4) + 1;
        if (windowBits < 48) windowBits &= 15;
    }
    if (windowBits < 8 || windowBits > 15) {
        // Detaching the state makes later calls on this stream fail with Z_STREAM_ERROR instead of
        // running on a half-set state.
        strm->state = nullptr;
        return Z_STREAM_ERROR;
    }
    state->wbits = (unsigned)windowBits;
    state->window = nullptr;
    return inflateReset(strm);
}

int inflateInit_(z_stream* strm, const char* version, int stream_size) {
    return inflateInit2_(strm, 15, version, stream_size);
}

// Frees the window and detaches the state, whose memory stays with the caller. Without a zfree it
// returns an error and changes nothing.
int inflateEnd(z_stream* strm) {
    if (!strm || !strm->state || !strm->zfree) return Z_STREAM_ERROR;
    inflate_state* state = state_of(strm);
    if (state->window) strm->zfree(state->window);
    strm->state = nullptr;
    return Z_OK;
}

// The decoder works on local copies of the stream position and bit buffer. Any exit that may have
// moved them must go through RESTORE, or input and output progress is lost.
#define LOAD()                  \
    do {                        \
        put = strm->next_out;   \
        left = strm->avail_out; \
        next = strm->next_in;   \
        have = strm->avail_in;  \
        hold = state->hold;     \
        bits = state->bits;     \
    } while (0)
// Bytes read ahead are returned first, which leaves few enough bits for the 32-bit hold kept in
// the state. A starved call skips this: its leftover bits are the start of an item that the next
// call completes.
#define RESTORE()                     \
    do {                              \
        if (!starved) GIVEBACK();     \
        strm->next_out = put;         \
        strm->avail_out = left;       \
        strm->next_in = next;         \
        strm->avail_in = have;        \
        state->hold = (uint32_t)hold; \
        state->bits = bits;           \
    } while (0)
#define INITBITS() \
    do {           \
        hold = 0;  \
        bits = 0;  \
    } while (0)
// On empty input this leaves inflate with the mode unchanged, and the next call runs the same case
// again from its top. So a case must not consume bits or change its fields for an item until all
// the bits of that item are in.
#define PULLBYTE()                           \
    do {                                     \
        if (have == 0) {                     \
            starved = true;                  \
            goto inf_leave;                  \
        }                                    \
        have--;                              \
        hold += (uint64_t)(*next++) << bits; \
        bits += 8;                           \
    } while (0)
#define NEEDBITS(n)                              \
    do {                                         \
        while (bits < (unsigned)(n)) PULLBYTE(); \
    } while (0)
// Inside a block, the literal/length and distance codes take their bits from a 64-bit
// buffer filled eight bytes at a time while the input lasts (byte by byte near its end).
// At the end of a block and when a call returns with input left, the whole bytes read
// ahead go back to the input: the position, the bit buffer and the bit count are then
// exactly what byte-by-byte reading gives (a decoded code leaves fewer than 8 bits), as the
// block-header capture and the saved positions expect. A call that stops for want of input
// has read it all either way.
static inline uint64_t load_le64(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Copying avoids an unaligned access, as next can be at any address.
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
#else
    uint64_t w = 0;
    for (int k = 7; k >= 0; k--) w = w << 8 | p[k];
    return w;
#endif
}
// Reads eight bytes but accepts only the whole ones that fit. With 20 bits held, n_ is 43 >> 3 = 5
// and the count becomes 60. The final mask removes bits of the byte that did not fit; left in
// place, they would corrupt the next byte added.
#define REFILL()                               \
    do {                                       \
        if (have >= 8 && bits < 56) {          \
            uint64_t w_ = load_le64(next);     \
            unsigned n_ = (63 - bits) >> 3;    \
            hold |= w_ << bits;                \
            next += n_;                        \
            have -= n_;                        \
            bits += n_ << 3;                   \
            hold &= ((uint64_t)1 << bits) - 1; \
        }                                      \
    } while (0)
// Only bytes read in this call go back.
#define GIVEBACK()                         \
    do {                                   \
        while (bits >= 8 && have < in) {   \
            bits -= 8;                     \
            next--;                        \
            have++;                        \
        }                                  \
        hold &= ((uint64_t)1 << bits) - 1; \
    } while (0)
// Reads the low 32 bits of hold, so n must be below 32. It does not check that n bits are present;
// a table lookup relies on this and compares the code length with bits afterwards.
#define BITS(n) ((unsigned)hold & ((1U << (n)) - 1))
#define DROPBITS(n)            \
    do {                       \
        hold >>= (n);          \
        bits -= (unsigned)(n); \
    } while (0)
// Drops the rest of a partly used byte. Stored blocks and the trailer begin on a byte boundary.
#define BYTEBITS()         \
    do {                   \
        hold >>= bits & 7; \
        bits -= bits & 7;  \
    } while (0)
// The break must leave the switch, after which the main loop meets BAD and returns Z_DATA_ERROR.
// Inside an inner loop it would leave just that loop, so code there has to set a flag and report
// the error later.
#define BAD_DATA(text)      \
    {                       \
        strm->msg = (text); \
        state->mode = BAD;  \
        break;              \
    }

// Runs the state machine until input or output runs out, a block boundary is asked for, or the
// stream ends or fails. What is needed to go on is kept in the state, so a call may stop inside a
// code or a match. Running out of input or output gives Z_OK even if nothing was done, so the
// caller must check for progress itself.
int inflate(z_stream* strm, int flush) {
    if (!strm || !strm->state || (!strm->next_in && strm->avail_in != 0) ||
        (!strm->next_out && strm->avail_out != 0))
        return Z_STREAM_ERROR;
    inflate_state* state = state_of(strm);
    if (strm->avail_in >= 4) mem_move(state->trailer_copy, strm->next_in + strm->avail_in - 4, 4);
    // A call that stopped at a block boundary left the mode at TYPE. Moving on to TYPEDO lets this
    // call enter the block; otherwise Z_BLOCK would stop at the same place again.
    if (state->mode == TYPE) state->mode = TYPEDO;
    const uint8_t* next;
    uint8_t* put;
    unsigned have, left;
    uint64_t hold;
    unsigned bits, in, out, copy, len;
    const uint8_t* from;
    code here, last;
    const code* lcode = nullptr;
    unsigned lmask = 0;
    int ret = Z_OK;
    bool starved = false;
    LOAD();
    // mark is where this call's share of a block header begins. If the header started in an
    // earlier call, that is the start of the input; otherwise it is set again at the block start.
    const uint8_t* mark = next;
    in = have;
    out = left;
    for (;;) {
        switch (state->mode) {
            case HEAD:
                if (state->wrap == 0) {
                    state->mode = TYPEDO;
                    break;
                }
                NEEDBITS(16);
                // The two header bytes, read as a big-endian number, must be a multiple of 31. For
                // 78 9C that is 30876 = 31 * 996.
                if (((BITS(8) << 8) + (hold >> 8)) % 31) BAD_DATA("incorrect header check");
                if (BITS(4) != Z_DEFLATED) BAD_DATA("unknown compression method");
                DROPBITS(4);
                if (BITS(4) + 8 > state->wbits) BAD_DATA("invalid window size");
                // Four bits are already dropped, so the dictionary flag, bit 5 of the second byte,
                // is now at bit 9.
                state->mode = (hold & 0x200) ? DICTID : TYPE;
                INITBITS();
                break;
            case DICTID:
                NEEDBITS(32);
                INITBITS();
                state->mode = DICT;
                [[fallthrough]];
            case DICT:
                // The mode stays at DICT, so each further call returns Z_NEED_DICT until havedict
                // is set.
                if (state->havedict == 0) {
                    RESTORE();
                    return Z_NEED_DICT;
                }
                state->mode = TYPE;
                [[fallthrough]];
            case TYPE:
                if (flush == Z_BLOCK) goto inf_leave;
                [[fallthrough]];
            case TYPEDO:
                if (state->last) {
                    BYTEBITS();
                    state->mode = CHECK;
                    break;
                }
                NEEDBITS(3);
                // Start of a new block: earlier header bytes are forgotten, and the bit count and
                // buffer are saved before the three type bits are used. Those bits, followed by
                // the input bytes from mark on, are enough to replay the header.
                strm->hdr_len = 0;
                strm->hdr_saved = 0;
                put_u32_le(strm->hdr_capture, bits);
                put_u32_le(strm->hdr_capture + 4, hold);
                mark = next;
                state->last = (int)BITS(1);
                DROPBITS(1);
                switch (BITS(2)) {
                    case 0:
                        state->mode = STORED;
                        break;
                    case 1:
                        // Fixed blocks point at the shared tables and do not touch state->codes.
                        state->lencode = fixed().lenfix;
                        state->lenbits = 9;
                        state->distcode = fixed().distfix;
                        state->distbits = 5;
                        state->mode = LEN;
                        break;
                    case 2:
                        state->mode = TABLE;
                        break;
                    case 3:
                        strm->msg = "invalid block type";
                        state->mode = BAD;
                }
                DROPBITS(2);
                break;
            case STORED:
                BYTEBITS();
                NEEDBITS(32);
                // The second 16-bit field must be the complement of the first. A length of 5
                // arrives as 05 00 FA FF, and 0xFFFA ^ 0xFFFF gives 5 again.
                if ((hold & 0xffff) != ((hold >> 16) ^ 0xffff)) BAD_DATA("invalid stored block lengths");
                state->length = (unsigned)hold & 0xffff;
                INITBITS();
                state->mode = COPY;
                [[fallthrough]];
            case COPY:
                // Copies what input and output allow and comes back here until length is 0. An
                // empty stored block goes straight on to the next block.
                copy = state->length;
                if (copy) {
                    if (copy > have) copy = have;
                    if (copy > left) copy = left;
                    if (copy == 0) goto inf_leave;
                    mem_move(put, next, copy);
                    have -= copy;
                    next += copy;
                    left -= copy;
                    put += copy;
                    state->length -= copy;
                    break;
                }
                state->mode = TYPE;
                break;
            case TABLE:
                NEEDBITS(14);
                state->nlen = BITS(5) + 257;
                DROPBITS(5);
                state->ndist = BITS(5) + 1;
                DROPBITS(5);
                state->ncode = BITS(4) + 4;
                DROPBITS(4);
                // The fields could give up to 288 and 32, but deflate defines no use for
                // literal/length symbols above 285 or distance symbols above 29.
                if (state->nlen > 286 || state->ndist > 30) BAD_DATA("too many length or distance symbols");
                // have counts the lengths read so far and lives in the state, so a call that ran
                // dry in the middle of the list continues at the right entry.
                state->have = 0;
                state->mode = LENLENS;
                [[fallthrough]];
            case LENLENS:
                while (state->have < state->ncode) {
                    NEEDBITS(3);
                    state->lens[order[state->have++]] = (uint16_t)BITS(3);
                    DROPBITS(3);
                }
                while (state->have < 19) state->lens[order[state->have++]] = 0;
                state->next = state->codes;
                state->lencode = state->next;
                state->lenbits = 7;
                if (inflate_table(CODES, state->lens, 19, &state->next, &state->lenbits, state->work))
                    BAD_DATA("invalid code lengths set");
                state->have = 0;
                state->mode = CODELENS;
                [[fallthrough]];
            case CODELENS: {
                // The errors below are found inside loops, where the break in BAD_DATA would not
                // reach the switch, so they are noted here and reported after the loop.
                bool bad = false;
                while (state->have < state->nlen + state->ndist) {
                    for (;;) {
                        here = state->lencode[BITS(state->lenbits)];
                        // The lookup may have used bits not yet read. An entry is valid only if
                        // its code is no longer than the bits held: with 3 held and an entry of 5,
                        // another byte is read and the lookup repeated.
                        if ((unsigned)here.bits <= bits) break;
                        PULLBYTE();
                    }
                    if (here.val < 16) {
                        NEEDBITS(here.bits);
                        DROPBITS(here.bits);
                        state->lens[state->have++] = here.val;
                    } else {
                        if (here.val == 16) {
                            // The code and its repeat count are awaited together before either is
                            // dropped. If input ends between them, the next call decodes the same
                            // code again.
                            NEEDBITS(here.bits + 2);
                            DROPBITS(here.bits);
                            // Symbol 16 repeats the previous length, so it cannot come first.
                            if (state->have == 0) {
                                bad = true;
                                break;
                            }
                            len = state->lens[state->have - 1];
                            copy = 3 + BITS(2);
                            DROPBITS(2);
                        } else if (here.val == 17) {
                            NEEDBITS(here.bits + 3);
                            DROPBITS(here.bits);
                            len = 0;
                            copy = 3 + BITS(3);
                            DROPBITS(3);
                        } else {
                            NEEDBITS(here.bits + 7);
                            DROPBITS(here.bits);
                            len = 0;
                            copy = 11 + BITS(7);
                            DROPBITS(7);
                        }
                        // Literal and distance lengths form one list, and a repeat may cross from
                        // one to the other but not run past the total, which would write beyond
                        // the announced lengths.
                        if (state->have + copy > state->nlen + state->ndist) {
                            bad = true;
                            break;
                        }
                        while (copy--) state->lens[state->have++] = (uint16_t)len;
                    }
                }
                if (bad) BAD_DATA("invalid bit length repeat");
                state->next = state->codes;
                state->lencode = state->next;
                state->lenbits = 9;
                if (inflate_table(LENS, state->lens, state->nlen, &state->next, &state->lenbits, state->work))
                    BAD_DATA("invalid literal/lengths set");
                // The distance table starts where the literal/length table ended, so the two must
                // be built in this order.
                state->distcode = state->next;
                state->distbits = 6;
                if (inflate_table(DISTS, state->lens + state->nlen, state->ndist, &state->next,
                                  &state->distbits, state->work))
                    BAD_DATA("invalid distances set");
                // The header is now complete. Pieces saved by calls that ran out of input are
                // joined with this call's bytes, and hdr_len gives the total.
                strm->hdr_len = capture_header(strm, mark, next);
                strm->hdr_saved = 0;
                if (state->hdr_replay) bits = 0;
                state->mode = LEN;
            }
                [[fallthrough]];
            case LEN:
            len_again:
                // Cached in locals for the literal loop. They are loaded here because the tables
                // may have changed since the last block, and the jump to len_next skips the
                // reload.
                lcode = state->lencode;
                lmask = (1U << state->lenbits) - 1;
            len_next:
                // a length code and its extra bits, or a few literals, between refills
                if (bits < 20) REFILL();
                for (;;) {
                    here = lcode[(unsigned)hold & lmask];
                    if ((unsigned)here.bits <= bits) break;
                    PULLBYTE();
                }
                // A nonzero op below 16 links to a sub-table. Literals have op 0, hence the extra
                // test; distance entries carry at least 16, so the distance lookup does without
                // it.
                if (here.op && (here.op & 0xf0) == 0) {
                    last = here;
                    for (;;) {
                        // The index into the sub-table is the op bits that follow the root bits.
                        // With a root of 9 and op 3, 12 bits are taken and shifted right by 9.
                        // Nothing is dropped until the second entry is known to fit.
                        here = lcode[last.val + (BITS(last.bits + last.op) >> last.bits)];
                        if ((unsigned)(last.bits + here.bits) <= bits) break;
                        PULLBYTE();
                    }
                    DROPBITS(last.bits);
                }
                DROPBITS(here.bits);
                state->length = here.val;
                if (here.op == 0) {
                    // A literal goes straight out when there is room (the common case).
                    if (left) {
                        *put++ = (uint8_t)here.val;
                        left--;
                        goto len_next;
                    }
                    // The code is already consumed, so the literal waits in state->length until
                    // there is room for it.
                    state->mode = LIT;
                    break;
                }
                if (here.op & 32) {
                    // Bytes read ahead belong to the next block. They go back before its header is
                    // read, so that mark and the saved bit buffer describe the exact position.
                    GIVEBACK();
                    state->mode = TYPE;
                    break;
                }
                if (here.op & 64) BAD_DATA("invalid literal/length code");
                state->extra = here.op & 15;
                state->mode = LENEXT;
                [[fallthrough]];
            case LENEXT:
                if (state->extra) {
                    NEEDBITS(state->extra);
                    // The base is already in state->length and the extra bits are added once they
                    // are all there. Symbol 266 has base 13 and one extra bit, so it gives 13 or
                    // 14.
                    state->length += BITS(state->extra);
                    DROPBITS(state->extra);
                }
                state->mode = DIST;
                [[fallthrough]];
            case DIST:
                // A distance needs at most 28 bits: 15 for the longest code and 13 extra. With
                // that many held, the case below reads no single bytes.
                if (bits < 28) REFILL();
                for (;;) {
                    here = state->distcode[BITS(state->distbits)];
                    if ((unsigned)here.bits <= bits) break;
                    PULLBYTE();
                }
                if ((here.op & 0xf0) == 0) {
                    last = here;
                    for (;;) {
                        here = state->distcode[last.val + (BITS(last.bits + last.op) >> last.bits)];
                        if ((unsigned)(last.bits + here.bits) <= bits) break;
                        PULLBYTE();
                    }
                    DROPBITS(last.bits);
                }
                DROPBITS(here.bits);
                if (here.op & 64) BAD_DATA("invalid distance code");
                state->offset = here.val;
                state->extra = here.op & 15;
                state->mode = DISTEXT;
                [[fallthrough]];
            case DISTEXT:
                if (state->extra) {
                    NEEDBITS(state->extra);
                    // Distance symbol 10 has base 33 and 4 extra bits, so it covers 33 to 48.
                    state->offset += BITS(state->extra);
                    DROPBITS(state->extra);
                }
                // A match can reach back over the window and the output of this call. In far_mode
                // 1 the test is left to MATCH, which knows whether the bytes come from far_source
                // instead.
                if (state->far_mode != 1 && state->offset > state->whave + out - left)
                    BAD_DATA("invalid distance too far back");
                state->mode = MATCH;
                [[fallthrough]];
            case MATCH: {
                if (left == 0) goto inf_leave;
                copy = out - left;
                // Position in the whole output where the match begins; it can be negative. With
                // 1000 bytes from earlier calls, 200 from this one and an offset of 1500 it is
                // -300. A position below far_bound makes the match far.
                int64_t source = (int64_t)strm->total_out + copy - state->offset;
                bool far = (int32_t)source < strm->far_bound;
                if (far && state->far_mode == 1 && strm->far_source) {
                    // Far bytes are taken in the order the matches occur, not by address.
                    // far_source must therefore supply exactly the bytes, in that order, that the
                    // far matches use.
                    copy = state->length;
                    if (copy > left) copy = left;
                    from = strm->far_source;
                    strm->far_source += copy;
                } else {
                    // Only bytes this stream holds can be copied; the rest is a data error.
                    if (state->offset > state->whave + copy) BAD_DATA("invalid distance too far back");
                    // The match starts before this call's output, so it begins in the window. With
                    // a 32768-byte window, write at 100, 200 bytes written and an offset of 500,
                    // it starts 300 back: 200 bytes from the window's end, then the rest from its
                    // start on the next pass.
                    if (state->offset > copy) {
                        copy = state->offset - copy;
                        if (copy > state->write) {
                            copy -= state->write;
                            from = state->window + (state->wsize - copy);
                        } else {
                            from = state->window + (state->write - copy);
                        }
                        if (copy > state->length) copy = state->length;
                    } else {
                        // The source is in this call's own output and may overlap the destination.
                        from = put - state->offset;
                        copy = state->length;
                    }
                    if (copy > left) copy = left;
                }
                left -= copy;
                state->length -= copy;
                // start and n keep the extent of this piece, as the copy loops change put and
                // copy.
                uint8_t* start = put;
                unsigned n = copy;
                // Unsigned wrap makes one difference huge, so both tests together mean a gap of at
                // least 8 either way. Closer matches must go byte by byte, because later bytes
                // depend on earlier ones: distance 3 after "abc" with length 6 gives "abcabc".
                if ((uintptr_t)put - (uintptr_t)from >= 8 && (uintptr_t)from - (uintptr_t)put >= 8) {
                    // source and destination eight or more bytes apart: whole words
                    while (copy >= 8) {
                        uint64_t w;
                        __builtin_memcpy(&w, from, 8);
                        __builtin_memcpy(put, &w, 8);
                        put += 8;
                        from += 8;
                        copy -= 8;
                    }
                    while (copy--) *put++ = *from++;
                } else {
                    // A state restored from outside may hold a match with nothing left.
                    while (copy--) *put++ = *from++;
                }
                // Records the bytes of far matches in the order in which the far_source branch
                // above consumes them. The caller must provide room for all of them.
                if (far && strm->far_record) {
                    mem_move(strm->far_record, start, n);
                    strm->far_record += n;
                }
                if (state->length == 0) {
                    state->mode = LEN;
                    goto len_again;
                }
                break;
            }
            case LIT:
                if (left == 0) goto inf_leave;
                *put++ = (uint8_t)state->length;
                left--;
                state->mode = LEN;
                break;
            case CHECK:
                if (state->wrap) {
                    NEEDBITS(32);
                    // The output so far is added to the totals here and out is reset, so the sums
                    // at the end of the call do not count it twice.
                    out -= left;
                    strm->total_out += out;
                    state->total += out;
                    out = left;
                    if ((state->wrap & 2) && hold != 0) BAD_DATA("incorrect data check");
                    INITBITS();
                }
                state->mode = DONE;
                [[fallthrough]];
            case DONE:
                ret = Z_STREAM_END;
                goto inf_leave;
            // BAD is kept, so further calls return Z_DATA_ERROR until the stream is reset.
            case BAD:
                ret = Z_DATA_ERROR;
                goto inf_leave;
            case MEM:
                return Z_MEM_ERROR;
            default:
                return Z_STREAM_ERROR;
        }
    }
inf_leave:
    RESTORE();
    // Input ended inside a dynamic header. What was read of it is saved, and hdr_saved tells the
    // next call where to append the rest.
    if ((state->mode == TABLE || state->mode == LENLENS || state->mode == CODELENS) && have == 0) {
        strm->hdr_len = strm->hdr_saved = capture_header(strm, mark, next);
    }
    // A stream that ends within its first call never needs a window, so none is allocated for it.
    // Once a window is in use it is updated on each call. The test relies on the block modes being
    // numbered below CHECK.
    if (state->wsize || (state->mode < CHECK && out != strm->avail_out)) {
        if (updatewindow(strm, out)) {
            state->mode = MEM;
            return Z_MEM_ERROR;
        }
    }
    in -= strm->avail_in;
    out -= strm->avail_out;
    strm->total_in += in;
    strm->total_out += out;
    state->total += out;
    // Tells the caller where in the input it stopped: the count of unused bits, plus 64 in the
    // last block, plus 128 at a block boundary. Stopping right after the last block with 3 bits
    // left gives 195.
    strm->data_type = (int32_t)(state->bits + (state->last ? 64 : 0) + (state->mode == TYPE ? 128 : 0));
    return ret;
}

}  // namespace qwz
