// Deflate: the reference compressor's string matching (hash chains, lazy evaluation), its
// Huffman tree construction and block choice, reproduced exactly, with the parameter word's
// three compatibility changes (nice-match clamp, block truncation, doubled literal buffer).
#include "qw_internal.h"
#include "qw_zlib.h"

namespace qwz {

// Copied into the stream state by deflateInit2_, so a change made later on the same thread affects
// only streams opened after it.
thread_local uint16_t param_word;

namespace {

const int MAX_MEM_LEVEL = 9;
// A search may look MAX_MATCH bytes ahead, and the hash of the next position needs MIN_MATCH more,
// plus one: 258 + 3 + 1 = 262. The fast and slow loops refill the window whenever fewer bytes
// remain.
const int MIN_MATCH = 3, MAX_MATCH = 258, MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
// deflate_slow drops a match of length 3 that lies farther back than this, because its distance
// bits tend to cost more than three literals.
const unsigned TOO_FAR = 4096;
const int LENGTH_CODES = 29, LITERALS = 256, L_CODES = LITERALS + 1 + LENGTH_CODES, D_CODES = 30,
          BL_CODES = 19;
const int HEAP_SIZE = 2 * L_CODES + 1, MAX_BITS = 15, MAX_BL_BITS = 7, END_BLOCK = 256;
const int REP_3_6 = 16, REPZ_3_10 = 17, REPZ_11_138 = 18, Buf_size = 16;
const int STORED_BLOCK = 0, STATIC_TREES = 1, DYN_TREES = 2;
const int INIT_STATE = 42, EXTRA_STATE = 69, NAME_STATE = 73, COMMENT_STATE = 91, HCRC_STATE = 103,
          BUSY_STATE = 113, FINISH_STATE = 666;
const int PRESET_DICT = 0x20;

const char* const z_errmsg[10] = {"need dictionary",
                                  "stream end",
                                  "",
                                  "file error",
                                  "stream error",
                                  "data error",
                                  "insufficient memory",
                                  "buffer error",
                                  "incompatible version",
                                  ""};
// Codes run downward from 2, so the index is 2 - code: a code of 2 gives entry 0 and a code of -5
// gives entry 7. The code must lie between 2 and -7.
const char* err_msg(int code) {
    return z_errmsg[2 - code];
}

// The pool hands out 4-byte aligned blocks (the target is 32-bit), so the state asks for no more.
#pragma pack(push, 4)
struct ct_data {
    uint16_t fc;  // frequency or code
    uint16_t dl;  // father node or bit length
};

// Fixed properties of one alphabet. Symbols from extra_base on carry extra_bits[symbol -
// extra_base] further bits, and gen_bitlen counts these in the block size. static_tree may be
// null, as it is for the bit length alphabet, and then no static size is summed.
struct static_tree_desc {
    const ct_data* static_tree;
    const int* extra_bits;
    int extra_base;
    int elems;
    int max_length;
};

// Ties a tree being built to its alphabet. build_tree sets max_code to the largest symbol in use,
// which later decides how many lengths are scanned and sent.
struct tree_desc {
    ct_data* dyn_tree;
    int max_code;
    const static_tree_desc* stat_desc;
};

// Everything one stream owns apart from the caller's z_stream. Positions such as strstart,
// match_start and block_start are offsets into window, and fill_window has to move them together
// when it slides the data down.
struct deflate_state {
    z_stream* strm;
    int status;
    uint8_t* pending_buf;
    uint32_t pending_buf_size;
    uint8_t* pending_out;
    // Number of bytes still to be handed out, counted from pending_out. put_byte uses it as an
    // index from pending_buf, so new output may be added only while pending_out equals
    // pending_buf, that is, after earlier output has drained completely.
    uint32_t pending;
    // 1 asks for the zlib header and Adler-32 trailer, 0 for raw deflate data. It turns negative
    // once the trailer is written, which prevents a second one; deflateReset turns it positive
    // again.
    int wrap;
    // The flush value of the previous deflate call, or -1 when that call ran out of output space,
    // so that a repeat with the same flush value isn't taken for a call with nothing to do.
    int last_flush;
    uint32_t w_size, w_bits, w_mask;
    uint8_t* window;
    uint32_t window_size;
    // Links each position to the previous one with the same hash, indexed by position & w_mask.
    // Only the last w_size positions therefore have a link of their own.
    uint16_t* prev;
    // Newest position for each hash value. 0 stands for no entry, so the string at window offset 0
    // is never offered as a match.
    uint16_t* head;
    uint32_t ins_h, hash_size, hash_bits, hash_mask, hash_shift;
    // Signed, because sliding the window can push the start of the open block below 0. Its bytes
    // are then gone and the block can't be sent as stored.
    long block_start;
    uint32_t match_length, prev_match;
    // Set while the byte at strstart - 1 is still undecided in deflate_slow: it becomes a literal,
    // or the first byte of a match.
    int match_available;
    uint32_t strstart, match_start, lookahead, prev_length, max_chain_length, max_lazy_match;
    int level, strategy;
    uint32_t good_match;
    int nice_match;
    // Has room for the inner nodes as well as the leaves, since build_tree numbers the inner nodes
    // from elems upward in the same array.
    ct_data dyn_ltree[HEAP_SIZE];
    ct_data dyn_dtree[2 * D_CODES + 1];
    ct_data bl_tree[2 * BL_CODES + 1];
    tree_desc l_desc, d_desc, bl_desc;
    uint16_t bl_count[MAX_BITS + 1];
    // Does two jobs in build_tree: the priority queue grows from index 1, while nodes taken off it
    // are stacked from the top end down to heap_max.
    int heap[2 * L_CODES + 1];
    int heap_len, heap_max;
    uint8_t depth[2 * L_CODES + 1];
    uint8_t* l_buf;
    uint32_t lit_bufsize;
    uint32_t last_lit;
    uint16_t* d_buf;
    // Size in bits of the open block with dynamic and with static trees. Both are summed while the
    // trees are built, and tr_flush_block compares them.
    uint32_t opt_len, static_len;
    uint32_t matches;
    // Length of the end-of-block code sent last; tr_align uses it to work out how many bits a
    // decoder can still look ahead.
    int last_eob_len;
    // Bits not yet in pending_buf, lowest bit first; bi_valid counts them and may reach the full
    // 16.
    uint16_t bi_buf;
    int bi_valid;
    uint16_t param;       // parameter word at init
    uint32_t high_water;  // window bytes from here on were never written (they read as 0)
};
#pragma pack(pop)

enum block_state { need_more, block_done, finish_started, finish_done };
typedef block_state (*compress_func)(deflate_state* s, int flush);
block_state deflate_stored(deflate_state* s, int flush);
block_state deflate_fast(deflate_state* s, int flush);
block_state deflate_slow(deflate_state* s, int flush);

// Search effort for a level. good_length quarters the chain once the match in hand is that long,
// nice_length ends a search, and max_chain bounds the candidates tried. max_lazy is the length
// from which deflate_slow stops looking for something better; deflate_fast uses it as the longest
// match whose inner positions are still hashed.
struct config {
    uint16_t good_length, max_lazy, nice_length, max_chain;
    compress_func func;
};
const config configuration_table[10] = {
    {0, 0, 0, 0, deflate_stored},      {4, 4, 8, 4, deflate_fast},      {4, 5, 16, 8, deflate_fast},
    {4, 6, 32, 32, deflate_fast},      {4, 4, 16, 16, deflate_slow},    {8, 16, 32, 32, deflate_slow},
    {8, 16, 128, 128, deflate_slow},   {8, 32, 128, 256, deflate_slow}, {32, 128, 258, 1024, deflate_slow},
    {32, 258, 258, 4096, deflate_slow}};

/* ---- static trees ---- */
const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Order in which the bit length code's own lengths are sent. Rarely used lengths come last, so a
// tail of zeros can be left out.
const uint8_t bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Huffman codes go out starting with their top bit, while the bit buffer fills from the bottom, so
// codes are stored mirrored: 110 with len 3 becomes 011. len must be at least 1.
unsigned bi_reverse(unsigned code, int len) {
    unsigned res = 0;
    do {
        res |= code & 1;
        code >>= 1, res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// Assigns canonical codes: shorter codes come first, and symbols of equal length get consecutive
// values in symbol order. With one code of length 1 and two of length 2, next_code becomes 0 and
// 2, giving 0, 10 and 11. bl_count[0] must be 0, and symbols of length 0 get no code.
void gen_codes(ct_data* tree, int max_code, const uint16_t* bl_count) {
    uint16_t next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; bits++)
        next_code[bits] = (uint16_t)(code = (code + bl_count[bits - 1]) << 1);
    for (int n = 0; n <= max_code; n++) {
        int len = tree[n].dl;
        if (len == 0) continue;
        tree[n].fc = (uint16_t)bi_reverse(next_code[len]++, len);
    }
}

// Tables derived once from the extra-bit counts: the fixed trees, and the maps from a match length
// or distance to its code. Lengths are stored less MIN_MATCH and distances less 1.
struct StaticTables {
    ct_data static_ltree[L_CODES + 2];
    ct_data static_dtree[D_CODES];
    uint8_t dist_code[512];
    uint8_t length_code[MAX_MATCH - MIN_MATCH + 1];
    int base_length[LENGTH_CODES];
    int base_dist[D_CODES];
    StaticTables() : static_ltree(), static_dtree(), dist_code(), length_code(), base_length(), base_dist() {
        int length = 0, code, n;
        for (code = 0; code < LENGTH_CODES - 1; code++) {
            base_length[code] = length;
            for (n = 0; n < (1 << extra_lbits[code]); n++) length_code[length++] = (uint8_t)code;
        }
        // The loop gave length 258 (index 255) to code 27 with all its extra bits set. It has a
        // code of its own, 28, without extra bits, so the entry is overwritten.
        length_code[length - 1] = (uint8_t)code;
        int dist = 0;
        for (code = 0; code < 16; code++) {
            base_dist[code] = dist;
            for (n = 0; n < (1 << extra_dbits[code]); n++) dist_code[dist++] = (uint8_t)code;
        }
        // The first 16 codes cover distances 0 to 255 one by one. From here on a slot stands for
        // 128 distances, so dist goes on from 256 >> 7 = 2, and the upper half of dist_code is
        // filled from index 258.
        dist >>= 7;
        for (; code < D_CODES; code++) {
            base_dist[code] = dist << 7;
            for (n = 0; n < (1 << (extra_dbits[code] - 7)); n++) dist_code[256 + dist++] = (uint8_t)code;
        }
        uint16_t bl_count[MAX_BITS + 1] = {0};
        n = 0;
        while (n <= 143) static_ltree[n++].dl = 8, bl_count[8]++;
        while (n <= 255) static_ltree[n++].dl = 9, bl_count[9]++;
        while (n <= 279) static_ltree[n++].dl = 7, bl_count[7]++;
        while (n <= 287) static_ltree[n++].dl = 8, bl_count[8]++;
        // Codes 286 and 287 never occur in the data but must be included, since they take part in
        // the numbering of the 8-bit codes.
        gen_codes(static_ltree, L_CODES + 1, bl_count);
        for (n = 0; n < D_CODES; n++) {
            static_dtree[n].dl = 5;
            static_dtree[n].fc = (uint16_t)bi_reverse((unsigned)n, 5);
        }
    }
};
// Built on the first call and shared by all streams afterwards.
const StaticTables& T() {
    static const StaticTables t;
    return t;
}

// Takes the distance less 1. A distance of 1000 gives 999, slot 256 + 7 and code 19, whose base is
// 768; the remaining 231 goes into its 8 extra bits.
unsigned d_code(unsigned dist) {
    return dist < 256 ? T().dist_code[dist] : T().dist_code[256 + (dist >> 7)];
}

// Filled in by tr_init, since they point into the tables that T() builds; the three tree_desc
// members of each stream refer to them.
static_tree_desc static_l_desc, static_d_desc, static_bl_desc;

/* ---- bit output ---- */
void put_byte(deflate_state* s, uint8_t c) {
    s->pending_buf[s->pending++] = c;
}
void put_short(deflate_state* s, uint16_t w) {
    put_byte(s, (uint8_t)(w & 0xff));
    put_byte(s, (uint8_t)(w >> 8));
}
// The zlib header and the Adler-32 trailer are big-endian, unlike the deflate data, which
// put_short writes low byte first.
void putShortMSB(deflate_state* s, unsigned b) {
    put_byte(s, (uint8_t)(b >> 8));
    put_byte(s, (uint8_t)(b & 0xff));
}

// value must have no bits set above length, which may be at most 16. If the bits don't fit, the
// low ones fill the buffer and the rest starts a new one: with 14 bits held and 5 to add, 2
// complete the short and 3 remain.
void send_bits(deflate_state* s, int value, int length) {
    if (s->bi_valid > Buf_size - length) {
        s->bi_buf |= (uint16_t)((unsigned)value << s->bi_valid);
        put_short(s, s->bi_buf);
        s->bi_buf = (uint16_t)((unsigned)value >> (Buf_size - s->bi_valid));
        s->bi_valid += length - Buf_size;
    } else {
        s->bi_buf |= (uint16_t)((unsigned)value << s->bi_valid);
        s->bi_valid += length;
    }
}
void send_code(deflate_state* s, int c, const ct_data* tree) {
    send_bits(s, tree[c].fc, tree[c].dl);
}

// Writes out whole bytes only, and up to 7 bits stay behind. tr_align relies on this to push out
// as much as possible without padding.
void bi_flush(deflate_state* s) {
    if (s->bi_valid == 16) {
        put_short(s, s->bi_buf);
        s->bi_buf = 0;
        s->bi_valid = 0;
    } else if (s->bi_valid >= 8) {
        put_byte(s, (uint8_t)s->bi_buf);
        s->bi_buf >>= 8;
        s->bi_valid -= 8;
    }
}

// Pads the last bits with zeros to a byte boundary, as stored blocks and the end of the stream
// require.
void bi_windup(deflate_state* s) {
    if (s->bi_valid > 8)
        put_short(s, s->bi_buf);
    else if (s->bi_valid > 0)
        put_byte(s, (uint8_t)s->bi_buf);
    s->bi_buf = 0;
    s->bi_valid = 0;
}

// Stored data starts on a byte boundary, preceded by its length and the complement of it: 5 bytes
// give 05 00 FA FF. The length must fit in 16 bits.
void copy_block(deflate_state* s, const uint8_t* buf, unsigned len, int header) {
    bi_windup(s);
    s->last_eob_len = 8;
    if (header) {
        put_short(s, (uint16_t)len);
        put_short(s, (uint16_t)~len);
    }
    while (len--) put_byte(s, *buf++);
}

/* ---- trees ---- */
void init_block(deflate_state* s) {
    for (int n = 0; n < L_CODES; n++) s->dyn_ltree[n].fc = 0;
    for (int n = 0; n < D_CODES; n++) s->dyn_dtree[n].fc = 0;
    for (int n = 0; n < BL_CODES; n++) s->bl_tree[n].fc = 0;
    // Each block ends with exactly one END_BLOCK, so it is counted in advance. This also ensures
    // that the literal tree is never empty.
    s->dyn_ltree[END_BLOCK].fc = 1;
    s->opt_len = s->static_len = 0;
    s->last_lit = s->matches = 0;
}

void tr_init(deflate_state* s) {
    const StaticTables& t = T();
    static_l_desc = {t.static_ltree, extra_lbits, LITERALS + 1, L_CODES, MAX_BITS};
    static_d_desc = {t.static_dtree, extra_dbits, 0, D_CODES, MAX_BITS};
    static_bl_desc = {nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS};
    s->l_desc = {s->dyn_ltree, 0, &static_l_desc};
    s->d_desc = {s->dyn_dtree, 0, &static_d_desc};
    s->bl_desc = {s->bl_tree, 0, &static_bl_desc};
    s->bi_buf = 0;
    s->bi_valid = 0;
    s->last_eob_len = 8;
    init_block(s);
}

// The heap order: by frequency, then by depth. Frequency and depth packed in one word compare
// the same way (n is smaller than m when its key is not above m's), without branches.
uint32_t heap_key(const ct_data* tree, const uint8_t* depth, int n) {
    return (uint32_t)tree[n].fc << 8 | depth[n];
}

// Sinks heap[k] until neither child is smaller. v stays out of the array while smaller children
// move up, and is written once at the end. The children of k are at 2k and 2k + 1. How ties are
// settled decides the shape of the tree, so changing a comparison from <= to < would change the
// output.
void pqdownheap(deflate_state* s, const ct_data* tree, int k) {
    int* heap = s->heap;
    const uint8_t* depth = s->depth;
    const int len = s->heap_len;
    int v = heap[k];
    uint32_t vkey = heap_key(tree, depth, v);
    int j = k << 1;
    while (j <= len) {
        // The smaller child; a right child that is not there never wins.
        int right = j < len ? heap[j + 1] : heap[j];
        j += (j < len) & (heap_key(tree, depth, right) <= heap_key(tree, depth, heap[j]));
        int child = heap[j];
        if (vkey <= heap_key(tree, depth, child)) break;
        heap[k] = child;
        k = j;
        j <<= 1;
    }
    heap[k] = v;
}

// Turns the parent links left by build_tree into bit lengths, counts the codes of each length and
// adds the cost of the symbols to opt_len and static_len. If the tree is too deep for max_length,
// the lengths are redistributed so that they still form a complete code.
void gen_bitlen(deflate_state* s, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    int max_code = desc->max_code;
    const ct_data* stree = desc->stat_desc->static_tree;
    const int* extra = desc->stat_desc->extra_bits;
    int base = desc->stat_desc->extra_base;
    int max_length = desc->stat_desc->max_length;
    int h, n, m, bits, xbits, overflow = 0;
    for (bits = 0; bits <= MAX_BITS; bits++) s->bl_count[bits] = 0;
    // The root was pushed last and lies at heap_max, with every parent before its children in the
    // rest of the array. One forward pass can thus derive each length from a parent already done.
    tree[s->heap[s->heap_max]].dl = 0;
    for (h = s->heap_max + 1; h < HEAP_SIZE; h++) {
        n = s->heap[h];
        // dl still holds the parent's index here and is replaced by the length two lines below.
        bits = tree[tree[n].dl].dl + 1;
        if (bits > max_length) bits = max_length, overflow++;
        tree[n].dl = (uint16_t)bits;
        // Inner nodes are numbered above max_code; they pass their depth on but have no code and
        // no cost.
        if (n > max_code) continue;
        s->bl_count[bits]++;
        xbits = 0;
        if (n >= base) xbits = extra[n - base];
        uint32_t f = tree[n].fc;
        s->opt_len += f * (uint32_t)(bits + xbits);
        if (stree) s->static_len += f * (uint32_t)(stree[n].dl + xbits);
    }
    if (overflow == 0) return;
    // Each round takes a leaf from the deepest level above the limit that has one, and moves it
    // down a level with one overlong leaf as its sibling. With a limit of 7 and a leaf at 6, level
    // 6 loses one code and level 7 gains one net, which settles two overflows.
    do {
        bits = max_length - 1;
        while (s->bl_count[bits] == 0) bits--;
        s->bl_count[bits]--;
        s->bl_count[bits + 1] += 2;
        s->bl_count[max_length]--;
        overflow -= 2;
    } while (overflow > 0);
    // h is HEAP_SIZE after the first loop, so this walks back from the least frequent nodes and
    // gives them the longest codes. opt_len is corrected by the difference, so it must already
    // hold the first pass's sums.
    for (bits = max_length; bits != 0; bits--) {
        n = s->bl_count[bits];
        while (n != 0) {
            m = s->heap[--h];
            if (m > max_code) continue;
            if (tree[m].dl != (unsigned)bits) {
                s->opt_len += (uint32_t)(((long)bits - (long)tree[m].dl) * (long)tree[m].fc);
                tree[m].dl = (uint16_t)bits;
            }
            n--;
        }
    }
}

// Builds a Huffman tree from the frequencies in fc, then has gen_bitlen set the lengths and
// gen_codes the codes. Unused symbols get length 0. opt_len and static_len are added to, not
// reset, so all trees of a block share one running total.
void build_tree(deflate_state* s, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    const ct_data* stree = desc->stat_desc->static_tree;
    int elems = desc->stat_desc->elems;
    int n, m, max_code = -1, node;
    s->heap_len = 0, s->heap_max = HEAP_SIZE;
    for (n = 0; n < elems; n++) {
        if (tree[n].fc != 0) {
            s->heap[++(s->heap_len)] = max_code = n;
            s->depth[n] = 0;
        } else {
            tree[n].dl = 0;
        }
    }
    // At least two codes are forced, so that each has a length of 1 or more. In a block of
    // literals alone the distance tree gets codes 0 and 1. The added frequency never appears in
    // the data, so the bit that gen_bitlen will charge for it is taken off beforehand.
    while (s->heap_len < 2) {
        node = s->heap[++(s->heap_len)] = (max_code < 2 ? ++max_code : 0);
        tree[node].fc = 1;
        s->depth[node] = 0;
        s->opt_len--;
        if (stree) s->static_len -= stree[node].dl;
    }
    desc->max_code = max_code;
    // Nodes past heap_len / 2 have no children, so sinking the others from the back to the front
    // makes the array a heap.
    for (n = s->heap_len / 2; n >= 1; n--) pqdownheap(s, tree, n);
    node = elems;
    // Joins the two least frequent nodes under a new one until only the root is left. Both go onto
    // the stack at heap_max, so it ends up sorted by frequency, which gen_bitlen depends on.
    do {
        n = s->heap[1];
        s->heap[1] = s->heap[s->heap_len--];
        pqdownheap(s, tree, 1);
        m = s->heap[1];
        s->heap[--(s->heap_max)] = n;
        s->heap[--(s->heap_max)] = m;
        tree[node].fc = (uint16_t)(tree[n].fc + tree[m].fc);
        s->depth[node] = (uint8_t)((s->depth[n] >= s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
        tree[n].dl = tree[m].dl = (uint16_t)node;
        s->heap[1] = node++;
        pqdownheap(s, tree, 1);
    } while (s->heap_len >= 2);
    s->heap[--(s->heap_max)] = s->heap[1];
    gen_bitlen(s, desc);
    gen_codes(tree, max_code, s->bl_count);
}

// Counts how often send_tree will use each bit length symbol, so that bl_tree can be built first.
// Both functions must split runs identically, or a symbol without a code could be sent.
void scan_tree(deflate_state* s, ct_data* tree, int max_code) {
    int prevlen = -1, curlen, nextlen = tree[0].dl, count = 0, max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    // A sentinel that no real length equals, so the last run ends at max_code. send_tree relies on
    // it still being there.
    tree[max_code + 1].dl = 0xffff;
    for (int n = 0; n <= max_code; n++) {
        curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < max_count && curlen == nextlen) {
            continue;
        } else if (count < min_count) {
            s->bl_tree[curlen].fc = (uint16_t)(s->bl_tree[curlen].fc + count);
        } else if (curlen != 0) {
            if (curlen != prevlen) s->bl_tree[curlen].fc++;
            s->bl_tree[REP_3_6].fc++;
        } else if (count <= 10) {
            s->bl_tree[REPZ_3_10].fc++;
        } else {
            s->bl_tree[REPZ_11_138].fc++;
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0)
            max_count = 138, min_count = 3;
        else if (curlen == nextlen)
            max_count = 6, min_count = 3;
        else
            max_count = 7, min_count = 4;
    }
}

// Eight lengths of 5 in a row go out as 5, REP_3_6 for six repeats, then a single 5. Twenty zeros
// take one REPZ_11_138 with 9 in its extra bits. A repeat of a nonzero length refers to the length
// before it, so that length is sent first when it differs from prevlen.
void send_tree(deflate_state* s, const ct_data* tree, int max_code) {
    int prevlen = -1, curlen, nextlen = tree[0].dl, count = 0, max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    for (int n = 0; n <= max_code; n++) {
        curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < max_count && curlen == nextlen) {
            continue;
        } else if (count < min_count) {
            do send_code(s, curlen, s->bl_tree);
            while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                send_code(s, curlen, s->bl_tree);
                count--;
            }
            send_code(s, REP_3_6, s->bl_tree);
            send_bits(s, count - 3, 2);
        } else if (count <= 10) {
            send_code(s, REPZ_3_10, s->bl_tree);
            send_bits(s, count - 3, 3);
        } else {
            send_code(s, REPZ_11_138, s->bl_tree);
            send_bits(s, count - 11, 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0)
            max_count = 138, min_count = 3;
        else if (curlen == nextlen)
            max_count = 6, min_count = 3;
        else
            max_count = 7, min_count = 4;
    }
}

// Must follow the build of both other trees, whose lengths it scans. END_BLOCK has a nonzero
// length, so at least one plain length is sent; those all sit at index 3 or later in bl_order, and
// the result is never below 3.
int build_bl_tree(deflate_state* s) {
    scan_tree(s, s->dyn_ltree, s->l_desc.max_code);
    scan_tree(s, s->dyn_dtree, s->d_desc.max_code);
    build_tree(s, &s->bl_desc);
    int max_blindex;
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--)
        if (s->bl_tree[bl_order[max_blindex]].dl != 0) break;
    // Three bits for each length sent, plus the 5, 5 and 4 bits of the counts in send_all_trees.
    // opt_len now covers the whole dynamic block except its 3-bit header.
    s->opt_len += 3 * ((uint32_t)max_blindex + 1) + 5 + 5 + 4;
    return max_blindex;
}

// The counts are sent less their minimum: lcodes is at least 257 because END_BLOCK is always in
// use, and blcodes at least 4.
void send_all_trees(deflate_state* s, int lcodes, int dcodes, int blcodes) {
    send_bits(s, lcodes - 257, 5);
    send_bits(s, dcodes - 1, 5);
    send_bits(s, blcodes - 4, 4);
    for (int rank = 0; rank < blcodes; rank++) send_bits(s, s->bl_tree[bl_order[rank]].dl, 3);
    send_tree(s, s->dyn_ltree, lcodes - 1);
    send_tree(s, s->dyn_dtree, dcodes - 1);
}

// The symbols go through a 64-bit accumulator and leave in the 16-bit units send_bits
// emits, so that the bytes and the bit state at the end are the ones send_bits would give.
struct WideBits {
    deflate_state* s;
    uint8_t* out;
    uint64_t acc;
    int bits;
    explicit WideBits(deflate_state* st)
        : s(st), out(st->pending_buf + st->pending), acc(st->bi_buf), bits(st->bi_valid) {}
    // At most 47 bits are held on entry and a code has at most 15, so the 64-bit word can't
    // overflow. value must be clear above length, since it is not masked.
    void put(unsigned value, int length) {
        acc |= (uint64_t)value << bits;
        bits += length;
        if (bits >= 48) {
            out[0] = (uint8_t)acc;
            out[1] = (uint8_t)(acc >> 8);
            out[2] = (uint8_t)(acc >> 16);
            out[3] = (uint8_t)(acc >> 24);
            out += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    // send_bits keeps from 1 to 16 bits (0 only when nothing was ever sent).
    void finish() {
        // Stops at 16 rather than below it, just as send_bits keeps a full buffer until the next
        // call. With 40 bits left, two shorts go out and 8 bits stay.
        while (bits > 16) {
            out[0] = (uint8_t)acc;
            out[1] = (uint8_t)(acc >> 8);
            out += 2;
            acc >>= 16;
            bits -= 16;
        }
        s->pending = (uint32_t)(out - s->pending_buf);
        s->bi_buf = (uint16_t)acc;
        s->bi_valid = bits;
    }
};

// Sends the recorded symbols in order, with a match as length code, its extra bits, distance code
// and its extra bits. A length of 20 is stored as 17, which gives code 12 with base 16: symbol 269
// and the value 1 in two extra bits.
void compress_block(deflate_state* s, const ct_data* ltree, const ct_data* dtree) {
    const StaticTables& t = T();
    WideBits w(s);
    const uint16_t* d_buf = s->d_buf;
    const uint8_t* l_buf = s->l_buf;
    const unsigned last_lit = s->last_lit;
    for (unsigned lx = 0; lx < last_lit; ++lx) {
        unsigned dist = d_buf[lx];
        unsigned lc = l_buf[lx];
        if (dist == 0) {
            w.put(ltree[lc].fc, ltree[lc].dl);
        } else {
            unsigned code = t.length_code[lc];
            w.put(ltree[code + LITERALS + 1].fc, ltree[code + LITERALS + 1].dl);
            int extra = extra_lbits[code];
            if (extra != 0) w.put(lc - (unsigned)t.base_length[code], extra);
            dist--;
            code = dist < 256 ? t.dist_code[dist] : t.dist_code[256 + (dist >> 7)];
            w.put(dtree[code].fc, dtree[code].dl);
            extra = extra_dbits[code];
            if (extra != 0) w.put(dist - (unsigned)t.base_dist[code], extra);
        }
    }
    w.put(ltree[END_BLOCK].fc, ltree[END_BLOCK].dl);
    w.finish();
    s->last_eob_len = ltree[END_BLOCK].dl;
}

// Counts bytes 0 to 6 and 128 to 255 as binary. 100 text bytes with 25 binary ones are still text,
// with 26 they are binary. It reads the literal frequencies, so it has to run before init_block
// clears them.
void set_data_type(deflate_state* s) {
    int n = 0;
    unsigned ascii_freq = 0, bin_freq = 0;
    while (n < 7) bin_freq += s->dyn_ltree[n++].fc;
    while (n < 128) ascii_freq += s->dyn_ltree[n++].fc;
    while (n < LITERALS) bin_freq += s->dyn_ltree[n++].fc;
    s->strm->data_type = bin_freq > (ascii_freq >> 2) ? Z_BINARY : Z_TEXT;
}

void tr_stored_block(deflate_state* s, const uint8_t* buf, uint32_t stored_len, int eof) {
    send_bits(s, (STORED_BLOCK << 1) + eof, 3);
    copy_block(s, buf, stored_len, 1);
}

// Adds an empty static block, 3 bits of header and 7 of end code, so that a decoder can reach all
// data sent before it.
void tr_align(deflate_state* s) {
    send_bits(s, STATIC_TREES << 1, 3);
    send_code(s, END_BLOCK, T().static_ltree);
    bi_flush(s);
    // A decoder may want 9 bits of lookahead when it reads the last real end code. With an end
    // code of 3 bits and 7 bits still unsent, 1 + 3 + 10 - 7 = 7 are visible, so a second empty
    // block follows. An end code of 5 bits or more never needs one.
    if (1 + s->last_eob_len + 10 - s->bi_valid < 9) {
        send_bits(s, STATIC_TREES << 1, 3);
        send_code(s, END_BLOCK, T().static_ltree);
        bi_flush(s);
    }
    s->last_eob_len = 7;
}

// Closes the block in the cheapest of three forms and starts a new one. buf is null when the
// window no longer holds the block's bytes, which rules out the stored form. With eof the last
// byte is padded as well.
void tr_flush_block(deflate_state* s, const uint8_t* buf, uint32_t stored_len, int eof) {
    uint32_t opt_lenb, static_lenb;
    int max_blindex = 0;
    if (s->level > 0) {
        if (stored_len > 0 && s->strm->data_type == Z_UNKNOWN) set_data_type(s);
        build_tree(s, &s->l_desc);
        build_tree(s, &s->d_desc);
        max_blindex = build_bl_tree(s);
        // Adds the 3 header bits and rounds up to bytes: 100 bits become 110 >> 3 = 13.
        opt_lenb = (s->opt_len + 3 + 7) >> 3;
        static_lenb = (s->static_len + 3 + 7) >> 3;
        if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
    } else {
        // Level 0 records no symbols, so there are no trees to weigh. Equal sizes of stored_len +
        // 5 make the stored test below succeed whenever buf is present.
        opt_lenb = static_lenb = stored_len + 5;
    }
    // The 4 stands for the two length fields of a stored block. An equal size goes to stored first
    // and then to static, because opt_lenb was lowered to static_lenb above.
    if (stored_len + 4 <= opt_lenb && buf != nullptr) {
        tr_stored_block(s, buf, stored_len, eof);
    } else if (static_lenb == opt_lenb) {
        send_bits(s, (STATIC_TREES << 1) + eof, 3);
        compress_block(s, T().static_ltree, T().static_dtree);
    } else {
        send_bits(s, (DYN_TREES << 1) + eof, 3);
        send_all_trees(s, s->l_desc.max_code + 1, s->d_desc.max_code + 1, max_blindex + 1);
        compress_block(s, s->dyn_ltree, s->dyn_dtree);
    }
    init_block(s);
    if (eof) bi_windup(s);
}

// Records a literal (dist 0) or a match; true when the block must be closed.
bool tr_tally(deflate_state* s, unsigned dist, unsigned lc) {
    s->d_buf[s->last_lit] = (uint16_t)dist;
    s->l_buf[s->last_lit++] = (uint8_t)lc;
    if (dist == 0) {
        s->dyn_ltree[lc].fc++;
    } else {
        s->matches++;
        dist--;
        s->dyn_ltree[T().length_code[lc] + LITERALS + 1].fc++;
        s->dyn_dtree[d_code(dist)].fc++;
    }
    // Every 4096 symbols, guesses whether closing early pays off, at 8 bits a symbol plus the
    // distance bits. With 4096 symbols, 800 of them matches at 5 + 3 bits, that is 39168 >> 3 =
    // 4896 bytes; if they cover 10000 input bytes, 4896 < 5000 closes the block.
    if ((s->param & QWZ_P_TRUNCATE) && (s->last_lit & 0xfff) == 0 && s->level > 2) {
        uint32_t out_length = s->last_lit * 8u;
        uint32_t in_length = (uint32_t)((long)s->strstart - s->block_start);
        for (int dcode = 0; dcode < D_CODES; dcode++)
            out_length += (uint32_t)s->dyn_dtree[dcode].fc * (5u + (uint32_t)extra_dbits[dcode]);
        out_length >>= 3;
        if (s->matches < s->last_lit / 2 && out_length < in_length / 2) return true;
    }
    return s->last_lit == s->lit_bufsize - 1;
}

/* ---- matching ---- */
void update_hash(deflate_state* s, unsigned c) {
    s->ins_h = ((s->ins_h << s->hash_shift) ^ c) & s->hash_mask;
}

// Enters the string at str and returns the previous position with the same hash, or 0. ins_h must
// already hold the two bytes at str, so calls must go through consecutive positions or ins_h must
// be seeded again, and str + 2 must lie within the input.
unsigned insert_string(deflate_state* s, unsigned str) {
    update_hash(s, s->window[str + (MIN_MATCH - 1)]);
    unsigned match_head = s->prev[str & s->w_mask] = s->head[s->ins_h];
    s->head[s->ins_h] = (uint16_t)str;
    return match_head;
}

// Forgets all earlier strings. prev can stay as it is, because a chain is always entered through
// head.
void clear_hash(deflate_state* s) {
    s->head[s->hash_size - 1] = 0;
    mem_set(s->head, 0, (s->hash_size - 1) * 2);
}

// With a 32768-byte window this is 32506. The search stays MIN_LOOKAHEAD short of the full window
// size.
uint32_t max_dist(const deflate_state* s) {
    return s->w_size - MIN_LOOKAHEAD;
}

// Loads the level's limits and empties the matcher. Both match lengths start at MIN_MATCH - 1, so
// a match has to be at least 3 long to count as an improvement.
void lm_init(deflate_state* s) {
    s->window_size = 2 * s->w_size;
    clear_hash(s);
    s->max_lazy_match = configuration_table[s->level].max_lazy;
    s->good_match = configuration_table[s->level].good_length;
    s->nice_match = configuration_table[s->level].nice_length;
    s->max_chain_length = configuration_table[s->level].max_chain;
    s->strstart = 0;
    s->block_start = 0;
    s->lookahead = 0;
    s->match_length = s->prev_length = MIN_MATCH - 1;
    s->match_available = 0;
    s->ins_h = 0;
}

// The copy avoids unaligned access through a cast pointer; the compiler can turn it into a single
// load.
uint16_t load16(const uint8_t* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
}
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}

// The reference search: the candidate must agree at best_len - 1, best_len, 0 and 1; its
// length is the first difference from byte 3 on (byte 2 agrees with the hash), at most
// MAX_MATCH. Bytes are compared eight at a time, which finds the same first difference.
unsigned longest_match(deflate_state* s, unsigned cur_match) {
    unsigned chain_length = s->max_chain_length;
    const uint8_t* scan = s->window + s->strstart;
    int best_len = (int)s->prev_length;
    int nice_match = s->nice_match;
    // Candidates at or below limit are too far back. Since limit is at least 0, an empty link of 0
    // ends the walk too.
    unsigned limit = s->strstart > max_dist(s) ? s->strstart - max_dist(s) : 0;
    const uint16_t* prev = s->prev;
    unsigned wmask = s->w_mask;
    const uint8_t* window = s->window;
    const uint16_t scan_start = load16(scan);
    uint16_t scan_end = load16(scan + best_len - 1);
    // The match in hand is already good, so only a quarter of the chain is tried.
    if (s->prev_length >= s->good_match) chain_length >>= 2;
    if (!(s->param & QWZ_P_NO_NICE_CLAMP) && (unsigned)nice_match > s->lookahead)
        nice_match = (int)s->lookahead;
    do {
        const uint8_t* match = window + cur_match;
        // A longer match must agree at its new last byte, so testing the end first rejects most
        // candidates cheaply. continue goes on to the loop condition, which steps to the next
        // link.
        if (load16(match + best_len - 1) != scan_end || load16(match) != scan_start) continue;
        // Groups at 3, 11, ..., 251: the last ends at byte MAX_MATCH exactly.
        int len = 3;
        for (; len < MAX_MATCH; len += 8) {
            uint64_t diff = load64(scan + len) ^ load64(match + len);
            if (diff) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                // The first differing byte in memory is the highest one of the word on a
                // big-endian target and the lowest on a little-endian one, hence the two bit
                // counts. Dividing by 8 turns the bit position into a byte count.
                len += __builtin_clzll(diff) >> 3;
#else
                len += __builtin_ctzll(diff) >> 3;
#endif
                break;
            }
        }
        if (len > MAX_MATCH) len = MAX_MATCH;
        if (len > best_len) {
            s->match_start = cur_match;
            best_len = len;
            if (len >= nice_match) break;
            scan_end = load16(scan + best_len - 1);
        }
    } while ((cur_match = prev[cur_match & wmask]) > limit && --chain_length != 0);
    if ((unsigned)best_len <= s->lookahead) return (unsigned)best_len;
    return s->lookahead;
}

// Moves at most size bytes of input into the window and returns how many. The checksum is taken
// here, so it covers input as it is accepted, and only with a zlib wrapper.
unsigned read_buf(z_stream* strm, uint8_t* buf, unsigned size) {
    unsigned len = strm->avail_in;
    if (len > size) len = size;
    if (len == 0) return 0;
    strm->avail_in -= len;
    deflate_state* s = (deflate_state*)strm->state;
    if (s->wrap == 1) strm->adler = adler32(strm->adler, strm->next_in, len);
    mem_move(buf, strm->next_in, len);
    strm->next_in += len;
    strm->total_in += len;
    return len;
}

// Tops up the lookahead until it reaches MIN_LOOKAHEAD or the input runs out. When strstart gets
// near the end of the window, the upper half is moved down first, and all stored positions follow
// by wsize.
void fill_window(deflate_state* s) {
    unsigned n, m, more;
    uint16_t* p;
    unsigned wsize = s->w_size;
    do {
        more = s->window_size - s->lookahead - s->strstart;
        if (s->strstart >= wsize + max_dist(s)) {
            // The upper half moves down whole, its unwritten bytes as zeros.
            if (s->high_water < s->window_size) {
                mem_set(s->window + s->high_water, 0, s->window_size - s->high_water);
                s->high_water = s->window_size;
            }
            mem_move(s->window, s->window + wsize, wsize);
            s->match_start -= wsize;
            s->strstart -= wsize;
            s->block_start -= (long)wsize;
            n = s->hash_size;
            p = &s->head[n];
            // Positions in the discarded half become 0, the mark for none. With wsize 32768, 40000
            // turns into 7232 and 30000 into 0.
            do {
                m = *--p;
                *p = (uint16_t)(m >= wsize ? m - wsize : 0);
            } while (--n);
            n = wsize;
            p = &s->prev[n];
            do {
                m = *--p;
                *p = (uint16_t)(m >= wsize ? m - wsize : 0);
            } while (--n);
            more += wsize;
        }
        if (s->strm->avail_in == 0) return;
        uint32_t at = s->strstart + s->lookahead;
        if (s->high_water < at) {
            mem_set(s->window + s->high_water, 0, at - s->high_water);
            s->high_water = at;
        }
        n = read_buf(s->strm, s->window + at, more);
        s->lookahead += n;
        // The match search reads up to MAX_MATCH bytes past the input: they must read as the
        // zeros the window started with, not as old RAM.
        at += n;
        if (at > s->high_water) s->high_water = at;
        uint32_t init_end = at + MAX_MATCH + 8 < s->window_size ? at + MAX_MATCH + 8 : s->window_size;
        if (s->high_water < init_end) {
            mem_set(s->window + s->high_water, 0, init_end - s->high_water);
            s->high_water = init_end;
        }
        // Seeds the hash with the first two bytes at strstart; insert_string adds the third.
        // Needed because earlier input may have been too short to keep the hash current.
        if (s->lookahead >= MIN_MATCH) {
            s->ins_h = s->window[s->strstart];
            update_hash(s, s->window[s->strstart + 1]);
        }
    } while (s->lookahead < MIN_LOOKAHEAD && s->strm->avail_in != 0);
}

// Hands over as much as the caller has room for. pending_out returns to the start of the buffer
// only when all is gone, which is the condition put_byte depends on.
void flush_pending(z_stream* strm) {
    deflate_state* s = (deflate_state*)strm->state;
    unsigned len = s->pending;
    if (len > strm->avail_out) len = strm->avail_out;
    if (len == 0) return;
    mem_move(strm->next_out, s->pending_out, len);
    strm->next_out += len;
    s->pending_out += len;
    strm->total_out += len;
    strm->avail_out -= len;
    s->pending -= len;
    if (s->pending == 0) s->pending_out = s->pending_buf;
}

// Closes the block that runs from block_start to strstart. A negative block_start passes null,
// meaning the bytes have slid out of the window.
void flush_block_only(deflate_state* s, int eof) {
    tr_flush_block(s, s->block_start >= 0L ? &s->window[(unsigned)s->block_start] : nullptr,
                   (uint32_t)((long)s->strstart - s->block_start), eof);
    s->block_start = (long)s->strstart;
    flush_pending(s->strm);
}

// Returns from the enclosing function when the output is full, so the state must be ready to
// resume wherever it is used.
#define FLUSH_BLOCK(s, eof)                                                     \
    {                                                                           \
        flush_block_only(s, eof);                                               \
        if (s->strm->avail_out == 0) return (eof) ? finish_started : need_more; \
    }

// Level 0: copies input without matching. All new bytes are taken into the block at once, and
// blocks are cut by size or before the window would slide their data away.
block_state deflate_stored(deflate_state* s, int flush) {
    uint32_t max_block_size = 0xffff;
    // The 5 leaves room for the block header, up to one byte for the type bits and four for the
    // lengths. With a 65536-byte buffer a block holds at most 65531 bytes.
    if (max_block_size > s->pending_buf_size - 5) max_block_size = s->pending_buf_size - 5;
    for (;;) {
        if (s->lookahead <= 1) {
            fill_window(s);
            if (s->lookahead == 0 && flush == Z_NO_FLUSH) return need_more;
            if (s->lookahead == 0) break;
        }
        s->strstart += s->lookahead;
        s->lookahead = 0;
        uint32_t max_start = (uint32_t)s->block_start + max_block_size;
        if (s->strstart == 0 || s->strstart >= max_start) {
            // The block took in too much; the surplus goes back to lookahead and starts the next
            // one.
            s->lookahead = s->strstart - max_start;
            s->strstart = max_start;
            FLUSH_BLOCK(s, 0);
        }
        // Flushes while the block's bytes are still in the window, since a stored block has to be
        // copied from there.
        if (s->strstart - (unsigned)s->block_start >= max_dist(s)) FLUSH_BLOCK(s, 0);
    }
    FLUSH_BLOCK(s, flush == Z_FINISH);
    return flush == Z_FINISH ? finish_done : block_done;
}

// Takes each match as soon as it is found. prev_length stays at MIN_MATCH - 1 throughout, so each
// search starts from that length.
block_state deflate_fast(deflate_state* s, int flush) {
    unsigned hash_head = 0;
    for (;;) {
        if (s->lookahead < (unsigned)MIN_LOOKAHEAD) {
            fill_window(s);
            if (s->lookahead < (unsigned)MIN_LOOKAHEAD && flush == Z_NO_FLUSH) return need_more;
            if (s->lookahead == 0) break;
        }
        // With fewer than 3 bytes left hash_head keeps an older value. This does no harm, as
        // longest_match never returns more than lookahead and so can't reach MIN_MATCH.
        if (s->lookahead >= MIN_MATCH) hash_head = insert_string(s, s->strstart);
        if (hash_head != 0 && s->strstart - hash_head <= max_dist(s)) {
            if (s->strategy != Z_HUFFMAN_ONLY && s->strategy != Z_RLE)
                s->match_length = longest_match(s, hash_head);
        }
        bool bflush;
        if (s->match_length >= MIN_MATCH) {
            bflush = tr_tally(s, s->strstart - s->match_start, s->match_length - MIN_MATCH);
            s->lookahead -= s->match_length;
            // Hashes every position inside a short match, so later strings can refer to them.
            // strstart itself is already entered, hence the decrement first. The lookahead test
            // keeps the hash from reading past the input.
            if (s->match_length <= s->max_lazy_match && s->lookahead >= MIN_MATCH) {
                s->match_length--;
                do {
                    s->strstart++;
                    hash_head = insert_string(s, s->strstart);
                } while (--s->match_length != 0);
                s->strstart++;
            } else {
                s->strstart += s->match_length;
                s->match_length = 0;
                // The skipped positions were not hashed, so the rolling hash has to be seeded anew
                // for the next insert_string.
                s->ins_h = s->window[s->strstart];
                update_hash(s, s->window[s->strstart + 1]);
            }
        } else {
            bflush = tr_tally(s, 0, s->window[s->strstart]);
            s->lookahead--;
            s->strstart++;
        }
        if (bflush) FLUSH_BLOCK(s, 0);
    }
    FLUSH_BLOCK(s, flush == Z_FINISH);
    return flush == Z_FINISH ? finish_done : block_done;
}

// Holds each match back by one byte and emits it only if the next position offers nothing longer.
// If that one is better, the byte before it goes out as a literal and the new match is held in
// turn.
block_state deflate_slow(deflate_state* s, int flush) {
    unsigned hash_head = 0;
    for (;;) {
        if (s->lookahead < (unsigned)MIN_LOOKAHEAD) {
            fill_window(s);
            if (s->lookahead < (unsigned)MIN_LOOKAHEAD && flush == Z_NO_FLUSH) return need_more;
            if (s->lookahead == 0) break;
        }
        if (s->lookahead >= MIN_MATCH) hash_head = insert_string(s, s->strstart);
        s->prev_length = s->match_length, s->prev_match = s->match_start;
        s->match_length = MIN_MATCH - 1;
        if (hash_head != 0 && s->prev_length < s->max_lazy_match && s->strstart - hash_head <= max_dist(s)) {
            if (s->strategy != Z_HUFFMAN_ONLY && s->strategy != Z_RLE)
                s->match_length = longest_match(s, hash_head);
            // Matches this short often cost more than literals. Z_FILTERED drops all of up to 5
            // bytes; otherwise only those of 3 bytes farther back than TOO_FAR are dropped.
            if (s->match_length <= 5 &&
                (s->strategy == Z_FILTERED ||
                 (s->match_length == MIN_MATCH && s->strstart - s->match_start > TOO_FAR)))
                s->match_length = MIN_MATCH - 1;
        }
        if (s->prev_length >= MIN_MATCH && s->match_length <= s->prev_length) {
            // Last position with three input bytes to hash; the match may run up to the end of the
            // input.
            unsigned max_insert = s->strstart + s->lookahead - MIN_MATCH;
            bool bflush = tr_tally(s, s->strstart - 1 - s->prev_match, s->prev_length - MIN_MATCH);
            s->lookahead -= s->prev_length - 1;
            // The match began at strstart - 1, and both that position and strstart are already
            // hashed. For a match of 5 at 99, strstart is 100; 101 to 103 are inserted and
            // strstart ends at 104.
            s->prev_length -= 2;
            do {
                if (++s->strstart <= max_insert) hash_head = insert_string(s, s->strstart);
            } while (--s->prev_length != 0);
            s->match_available = 0;
            s->match_length = MIN_MATCH - 1;
            s->strstart++;
            if (bflush) FLUSH_BLOCK(s, 0);
        } else if (s->match_available) {
            bool bflush = tr_tally(s, 0, s->window[s->strstart - 1]);
            // Doesn't use FLUSH_BLOCK, because strstart and lookahead must still advance before a
            // return for lack of output space; otherwise this byte would be handled twice.
            if (bflush) flush_block_only(s, 0);
            s->strstart++;
            s->lookahead--;
            if (s->strm->avail_out == 0) return need_more;
        } else {
            s->match_available = 1;
            s->strstart++;
            s->lookahead--;
        }
    }
    // The input ended with one byte still undecided. The result of tr_tally can be ignored, as the
    // block is flushed next in any case.
    if (s->match_available) {
        tr_tally(s, 0, s->window[s->strstart - 1]);
        s->match_available = 0;
    }
    FLUSH_BLOCK(s, flush == Z_FINISH);
    return flush == Z_FINISH ? finish_done : block_done;
}

int err_return(z_stream* strm, int code) {
    strm->msg = err_msg(code);
    return code;
}

// Only the major version digit has to match, but the stream structure must have exactly the
// expected size, since both sides access it directly.
bool good_version(const char* version, int stream_size) {
    return version && version[0] == '1' && stream_size == QWZ_STREAM_SIZE;
}

}  // namespace

// A null buf returns the start value 1.
uint32_t adler32(uint32_t adler, const uint8_t* buf, uint32_t len) {
    if (!buf) return 1;
    uint32_t a = adler & 0xffff, b = adler >> 16;
    while (len) {
        // 5552 is the largest number of bytes for which b can't overflow 32 bits before it is
        // reduced, so the costly modulo runs once per chunk.
        uint32_t n = len < 5552 ? len : 5552;
        len -= n;
        while (n--) {
            a += *buf++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

uint32_t crc32(uint32_t crc, const uint8_t* buf, uint32_t len) {
    if (!buf) return 0;
    return crc32_update(buf, len, crc);
}

// Readies the stream for new data while keeping its buffers, level and window size. deflateInit2_
// ends with it too, so initial values set here needn't be repeated there.
int deflateReset(z_stream* strm) {
    if (!strm || !strm->state || !strm->zalloc || !strm->zfree) return Z_STREAM_ERROR;
    strm->total_in = strm->total_out = 0;
    strm->msg = nullptr;
    strm->data_type = Z_UNKNOWN;
    deflate_state* s = (deflate_state*)strm->state;
    s->pending = 0;
    s->pending_out = s->pending_buf;
    if (s->wrap < 0) s->wrap = -s->wrap;
    s->status = s->wrap ? INIT_STATE : BUSY_STATE;
    strm->adler = adler32(0, nullptr, 0);
    s->last_flush = Z_NO_FLUSH;
    tr_init(s);
    lm_init(s);
    return Z_OK;
}

// Checks the arguments, allocates the state and its four buffers, then resets the stream. A
// negative windowBits selects raw deflate data without header or trailer.
int deflateInit2_(z_stream* strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size) {
    if (!good_version(version, stream_size)) return Z_VERSION_ERROR;
    if (!strm) return Z_STREAM_ERROR;
    strm->msg = nullptr;
    if (!strm->zalloc || !strm->zfree) return Z_STREAM_ERROR;
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    int wrap = 1;
    if (windowBits < 0) {
        wrap = 0;
        windowBits = -windowBits;
    } else if (windowBits > 15) {
        return Z_STREAM_ERROR;  // the gzip wrapper is not offered
    }
    if (memLevel < 1 || memLevel > MAX_MEM_LEVEL || method != Z_DEFLATED || windowBits < 8 ||
        windowBits > 15 || level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED)
        return Z_STREAM_ERROR;
    // A 256-byte window is raised to 512, since max_dist would be negative for a size below
    // MIN_LOOKAHEAD.
    if (windowBits == 8) windowBits = 9;
    deflate_state* s = (deflate_state*)strm->zalloc(sizeof(deflate_state));
    if (!s) return Z_MEM_ERROR;
    mem_set(s, 0, sizeof *s);
    strm->state = s;
    s->strm = strm;
    s->param = param_word;
    s->wrap = wrap;
    s->w_bits = (uint32_t)windowBits;
    s->w_size = 1u << s->w_bits;
    s->w_mask = s->w_size - 1;
    s->hash_bits = (uint32_t)memLevel + 7;
    s->hash_size = 1u << s->hash_bits;
    s->hash_mask = s->hash_size - 1;
    // A third of hash_bits, rounded up: memLevel 8 gives 15 bits and a shift of 5, so three bytes
    // fill the hash exactly.
    s->hash_shift = (s->hash_bits + MIN_MATCH - 1) / MIN_MATCH;
    s->window = (uint8_t*)strm->zalloc(s->w_size * 2);
    s->prev = (uint16_t*)strm->zalloc(s->w_size * 2);
    s->head = (uint16_t*)strm->zalloc(s->hash_size * 2);
    // memLevel 8 gives 1 << 14 = 16384 symbols per block, or 32768 with the doubling flag.
    s->lit_bufsize = 1u << (memLevel + 6 + ((s->param & QWZ_P_DOUBLE_LITBUF) ? 1 : 0));
    uint8_t* overlay = (uint8_t*)strm->zalloc(s->lit_bufsize * 4);
    s->pending_buf = overlay;
    s->pending_buf_size = s->lit_bufsize * 4;
    if (!s->window || !s->prev || !s->head || !s->pending_buf) {
        // The state was cleared to 0, which deflateEnd would reject as an invalid status. Setting
        // a valid one lets it free whatever was allocated.
        s->status = FINISH_STATE;
        strm->msg = err_msg(Z_MEM_ERROR);
        deflateEnd(strm);
        return Z_MEM_ERROR;
    }
    // The window reads as zeros where nothing was written: fill_window clears it as the
    // input grows (high_water starts at 0 with the state).
    s->d_buf = (uint16_t*)(overlay + s->lit_bufsize);
    s->l_buf = s->pending_buf + 3 * s->lit_bufsize;
    s->level = level;
    s->strategy = strategy;
    return deflateReset(strm);
}

int deflateInit_(z_stream* strm, int level, const char* version, int stream_size) {
    return deflateInit2_(strm, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, version, stream_size);
}

// Writes the header on the first call, drains old output, runs the level's match loop, then adds a
// flush marker or the trailer. A return for lack of output space leaves the state ready for
// another call with the same flush value.
int deflate(z_stream* strm, int flush) {
    if (!strm || !strm->state || flush > Z_FINISH || flush < 0) return Z_STREAM_ERROR;
    deflate_state* s = (deflate_state*)strm->state;
    if (!strm->next_out || (!strm->next_in && strm->avail_in != 0) ||
        (s->status == FINISH_STATE && flush != Z_FINISH))
        return err_return(strm, Z_STREAM_ERROR);
    if (strm->avail_out == 0) return err_return(strm, Z_BUF_ERROR);
    s->strm = strm;
    int old_flush = s->last_flush;
    s->last_flush = flush;
    if (s->status == INIT_STATE) {
        // For a 32 KB window at level 6 this is 0x7800, the level flags make it 0x7880, and the
        // step to a multiple of 31 gives 0x789C.
        unsigned header = (Z_DEFLATED + ((s->w_bits - 8) << 4)) << 8;
        unsigned level_flags;
        if (s->strategy >= Z_HUFFMAN_ONLY || s->level < 2)
            level_flags = 0;
        else if (s->level < 6)
            level_flags = 1;
        else if (s->level == 6)
            level_flags = 2;
        else
            level_flags = 3;
        header |= (level_flags << 6);
        if (s->strstart != 0) header |= PRESET_DICT;
        header += 31 - (header % 31);
        s->status = BUSY_STATE;
        putShortMSB(s, header);
        if (s->strstart != 0) {
            putShortMSB(s, strm->adler >> 16);
            putShortMSB(s, strm->adler & 0xffff);
        }
        strm->adler = adler32(0, nullptr, 0);
    }
    if (s->pending != 0) {
        flush_pending(strm);
        if (strm->avail_out == 0) {
            // Lets the next call pass the check for a repeated flush, even if it brings no new
            // input.
            s->last_flush = -1;
            return Z_OK;
        }
    } else if (strm->avail_in == 0 && flush <= old_flush && flush != Z_FINISH) {
        return err_return(strm, Z_BUF_ERROR);
    }
    if (s->status == FINISH_STATE && strm->avail_in != 0) return err_return(strm, Z_BUF_ERROR);
    if (strm->avail_in != 0 || s->lookahead != 0 || (flush != Z_NO_FLUSH && s->status != FINISH_STATE)) {
        block_state bstate = configuration_table[s->level].func(s, flush);
        if (bstate == finish_started || bstate == finish_done) s->status = FINISH_STATE;
        if (bstate == need_more || bstate == finish_started) {
            if (strm->avail_out == 0) s->last_flush = -1;
            return Z_OK;
        }
        if (bstate == block_done) {
            if (flush == Z_PARTIAL_FLUSH) {
                tr_align(s);
            } else {
                // An empty stored block brings the output to a byte boundary and ends in 00 00 FF
                // FF. Z_FULL_FLUSH also clears the hash, so later data never refers back past this
                // point and decoding can restart here.
                tr_stored_block(s, nullptr, 0, 0);
                if (flush == Z_FULL_FLUSH) clear_hash(s);
            }
            flush_pending(strm);
            if (strm->avail_out == 0) {
                s->last_flush = -1;
                return Z_OK;
            }
        }
    }
    if (flush != Z_FINISH) return Z_OK;
    // For raw data no trailer is due, and with a wrapper a negative value means it was already
    // written.
    if (s->wrap <= 0) return Z_STREAM_END;
    putShortMSB(s, strm->adler >> 16);
    putShortMSB(s, strm->adler & 0xffff);
    flush_pending(strm);
    if (s->wrap > 0) s->wrap = -s->wrap;
    // If the trailer didn't fit, the caller calls again with Z_FINISH; the rest is then flushed
    // and the negative wrap leads to Z_STREAM_END.
    return s->pending != 0 ? Z_OK : Z_STREAM_END;
}

int deflateEnd(z_stream* strm) {
    if (!strm || !strm->state) return Z_STREAM_ERROR;
    deflate_state* s = (deflate_state*)strm->state;
    // Read before the state is freed, as the result depends on it: a stream closed in BUSY_STATE
    // returns Z_DATA_ERROR to show that output was cut off, though its memory is released all the
    // same.
    int status = s->status;
    if (status != INIT_STATE && status != EXTRA_STATE && status != NAME_STATE && status != COMMENT_STATE &&
        status != HCRC_STATE && status != BUSY_STATE && status != FINISH_STATE)
        return Z_STREAM_ERROR;
    if (s->pending_buf) strm->zfree(s->pending_buf);
    if (s->head) strm->zfree(s->head);
    if (s->prev) strm->zfree(s->prev);
    if (s->window) strm->zfree(s->window);
    strm->zfree(s);
    strm->state = nullptr;
    return status == BUSY_STATE ? Z_DATA_ERROR : Z_OK;
}

// Works without an initialized stream, using the wider estimate: 1000 bytes give 1000 + 125 + 16 +
// 11 = 1152. The tighter formula, 1011 for the same input, applies only with a 15-bit window and
// the hash size of memLevel 8.
uint32_t deflateBound(z_stream* strm, uint32_t sourceLen) {
    uint32_t destLen = sourceLen + ((sourceLen + 7) >> 3) + ((sourceLen + 63) >> 6) + 11;
    if (!strm || !strm->state) return destLen;
    deflate_state* s = (deflate_state*)strm->state;
    if (s->w_bits != 15 || s->hash_bits != 8 + 7) return destLen;
    return sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + 11;
}

}  // namespace qwz
