/* The RDS decoder: group assembly over chunk boundaries, the confirmation filter and the
 * items of the basic groups. One lock covers every entry point: the receiver registers
 * and resets from the stack task while the adaptation decodes in the application task. */
#include <string.h>

#include <mutex>

#include "bt_trace.h"
#include "bta_rds_api.h"

// The input is a run of three-byte triples: a status byte, then the high and low data bytes. Bits
// 7-4 of the status name the block and bits 3-2 give its error level, from 0 for no errors to 3
// for unusable. Four triples, 12 bytes, make a group.
#define RDS_BLK_A 0
#define RDS_BLK_B 1
#define RDS_BLK_C 2
#define RDS_BLK_D 3
#define RDS_GROUP_LEN 12
#define RDS_LEFT_MAX 24
#define RDS_ODA_MAX 10
// An announcement with this application ID marks a group type as RT+, which is decoded here
// instead of being passed on raw.
#define RDS_AID_RTP 0x4BD7

/* confirmation counters by item */
enum { RDS_CNT_PI = 1, RDS_CNT_PTY, RDS_CNT_TP, RDS_CNT_DI, RDS_CNT_MS, RDS_CNT_NUM };

// The whole state of the one decoder. bta_rds_reset_state clears it except for the client's
// callback, mask, application ID and mode, so a new field starts at zero unless it is set there.
typedef struct {
    UINT32 event_mask;
    tBTA_RDS_CBACK* p_cback;
    UINT8 app_id;
    UINT8 rds_mode;
    UINT8 code_table;
    // Zero means that the current value has been reported or that none has come yet; otherwise it
    // counts the receptions in a row.
    UINT8 cnt[RDS_CNT_NUM];
    UINT16 pi;
    UINT8 pty;
    // Bit 2 is the TP flag and bit 4 the TA flag; 0xFF stands for not yet received.
    UINT8 tp_ta;
    UINT8 di;
    UINT8 di_flag;
    tBTA_RDS_PIN pin;
    tBTA_RDS_CT ct;
    char rt[65];
    // The error level of each stored character pair, 0xFF while the pair is empty. A pair is not
    // overwritten by one with a worse level.
    UINT8 rt_desc[32];
    UINT8 rt_ab;
    // Bits 0-15 stand for the pairs from block C and bits 16-31 for those from block D of the 16
    // segments; all ones means a complete text.
    UINT32 rt_flag;
    UINT8 ptyn_flag;
    char ptyn[9];
    char ps[9];
    // One bit per character; 0xFF means complete, and it stays so until a different text begins.
    UINT8 ps_flag;
    UINT8 ps_grp;
    tBTA_RDS_AF_LIST af_list;
    // The start of a group whose remaining blocks had not arrived when the last call ended.
    UINT8 left[RDS_LEFT_MAX];
    UINT8 left_len;
    UINT8 ms;
    // Which announced application uses which group type. An aid of zero marks a free entry.
    struct {
        UINT16 aid;
        UINT8 g_type;
    } oda[RDS_ODA_MAX];
    char eon_ps[9];
    UINT16 eon_pi;
    UINT16 eon_pi_14b;
    tBTA_RDS_AF_LIST eon_af;
    UINT8 eon_ta_tp;
    UINT8 eon_ta_cnt;
    tBTA_RDS_RTP rtp;
    UINT8 rtp_toggle;
    UINT32 stats[4];
} tBTA_RDS_CB;

static tBTA_RDS_CB bta_rds_cb;
// Recursive because client callbacks run with the lock held, and a callback that calls an entry
// point from there would otherwise block itself.
static std::recursive_mutex bta_rds_lock;

// The first name in each pair is for mode 0, the second for other modes. Each is eight characters
// wide, padded with spaces.
static const char* const ptystr[32][2] = {
    {"None    ", "None    "}, {"News    ", "News    "}, {"Affairs ", "Inform  "}, {"Info    ", "Sports  "},
    {"Sport   ", "Talk    "}, {"Educate ", "Rock    "}, {"Drama   ", "Cls_rock"}, {"Culture ", "Adlt_Hit"},
    {"Science ", "Soft_Rck"}, {"Varied  ", "Top_40  "}, {"Pop_M   ", "Country "}, {"Rock_M  ", "Oldies  "},
    {"Easy_M  ", "Soft    "}, {"Light_M ", "Nostalga"}, {"Classics", "Jazz    "}, {"Other_M ", "classicl"},
    {"Weather ", "R_&_B   "}, {"Finance ", "Soft_R&B"}, {"Children", "Language"}, {"Social  ", "Rel_musc"},
    {"Religion", "REL_TALK"}, {"Phone_In", "Persnlty"}, {"Travel  ", "Public  "}, {"Leisure ", "College "},
    {"Jazz    ", "        "}, {"Country ", "        "}, {"National", "        "}, {"Oldies  ", "        "},
    {"Folk_M  ", "        "}, {"Document", "Weather "}, {"TEST    ", "Test    "}, {"Alarm_! ", "ALERT_! "},
};

const char* bta_rds_pty_name(UINT8 rds_mode, UINT8 pty) {
    // The mask keeps the index inside the table even for 0x20, the value that stands for no
    // programme type yet.
    return ptystr[pty & 0x1F][rds_mode ? 1 : 0];
}

/* ---- helpers ---- */

static void bta_rds_report(tBTA_RDS_CB* p_cb, UINT8 evt, void* p_data) {
    if (p_cb->p_cback == NULL) return;
    // These three are sent whatever the client's mask says. For the others, event 15 tests bit 14
    // and event 17 tests bit 15.
    BOOLEAN always = evt == BTA_RDS_REG_EVT || evt == BTA_RDS_CODE_TABLE_EVT || evt == BTA_RDS_STATS_EVT;
    /* the code table (16) has no bit: the events after it take the bit before their number */
    UINT8 bit = (UINT8)(evt > BTA_RDS_CODE_TABLE_EVT ? evt - 2 : evt - 1);
    if (!always && !(p_cb->event_mask & ((UINT32)1 << bit))) return;
    // Called with the lock held. Much of the data passed here lives on the stack of the calling
    // decoder, so the client must copy what it wants to keep.
    p_cb->p_cback(evt, p_data, p_cb->app_id);
}

// Passes a block that is the expected one and whose error level is at most max. Status 0x24 is
// block C at level 1: accepted with max 1, refused with max 0.
static BOOLEAN bta_rds_blk_quality(UINT8 id, UINT8 status, UINT8 max) {
    return (status & 0xF0) == (UINT8)(id << 4) && ((status >> 2) & 3) <= max;
}

static UINT16 bta_rds_val(const UINT8* p_blk) {
    return (UINT16)((p_blk[1] << 8) | p_blk[2]);
}

static UINT8 bta_fm_get_group_type(const UINT8* p_grp) {
    const UINT8* b = p_grp + 3;
    // The type decides how the rest is read, so block B must be free of errors. Zero can signal
    // failure because a valid result contains 0x0A.
    if (!bta_rds_blk_quality(RDS_BLK_B, b[0], 0)) return 0;
    UINT16 v = bta_rds_val(b);
    // The type number goes to the high nibble and the version bit turns A into B: 2 with version 0
    // gives 0x2A, with version 1 it gives 0x2B.
    return (UINT8)((((v >> 12) & 0xF) << 4) | 0x0A | ((v >> 11) & 1));
}

/* An unchanged value is reported once, at its third reception in a row. */
static void bta_rds_filter_cback(tBTA_RDS_CB* p_cb, UINT8 idx, UINT16 value, UINT16* p_stored) {
    if (value != *p_stored) {
        *p_stored = value;
        // This reception is the first of three. A different value in between starts the count
        // again, so a single misread value is not reported.
        p_cb->cnt[idx] = 1;
        return;
    }
    // Zero means that this value was already reported, or that it equals the start value. It stays
    // silent until the value changes.
    if (p_cb->cnt[idx] == 0) return;
    if (++p_cb->cnt[idx] < 3) return;
    p_cb->cnt[idx] = 0;
    // The cases read the fields of the control block instead of the argument. That is sound
    // because this point is reached only when the value equals the stored one.
    switch (idx) {
        case RDS_CNT_PI: {
            UINT16 pi = p_cb->pi;
            bta_rds_report(p_cb, BTA_RDS_PI_EVT, &pi);
            break;
        }
        case RDS_CNT_PTY: {
            tBTA_RDS_PTY d = {p_cb->pty, bta_rds_pty_name(p_cb->rds_mode, p_cb->pty)};
            bta_rds_report(p_cb, BTA_RDS_TPY_EVT, &d);
            break;
        }
        case RDS_CNT_TP: {
            UINT8 v = p_cb->tp_ta;
            bta_rds_report(p_cb, BTA_RDS_TP_EVT, &v);
            break;
        }
    }
}

// Lets byte-sized fields use the 16-bit filter through a local copy. The copy is written back
// after the filter returns, which does not disturb a report, since one is made only for an
// unchanged value.
static void bta_rds_filter8(tBTA_RDS_CB* p_cb, UINT8 idx, UINT8 value, UINT8* p_stored) {
    UINT16 s = *p_stored;
    bta_rds_filter_cback(p_cb, idx, value, &s);
    *p_stored = (UINT8)s;
}

/* A code-table designation in segment 0 of a text: TRUE when its characters are not text. */
static BOOLEAN bta_rds_code_table(tBTA_RDS_CB* p_cb, UINT8 c0, UINT8 c1) {
    UINT8 table;
    if (c0 == 0x0F && c1 == 0x0F)
        table = 0;
    else if (c0 == 0x0E && c1 == 0x0E)
        table = 1;
    else if (c0 == 0x1B && c1 == 0x6E)
        table = 2;
    else
        return FALSE;
    p_cb->code_table = table;
    bta_rds_report(p_cb, BTA_RDS_CODE_TABLE_EVT, &p_cb->code_table);
    // The client was given a pointer to the field itself: if its callback writes 3 there, the two
    // characters are treated as text after all.
    return p_cb->code_table != 3;
}

/* ---- items ---- */

static void bta_rds_decode_pi(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype) {
    UINT16 pi;
    // The PI code must come from an error-free block. A version A group with a bad block A leaves
    // the filter as it was; a version B group, whose low type bit is 1, can also supply the code
    // in block C.
    if (bta_rds_blk_quality(RDS_BLK_A, g[0], 0))
        pi = bta_rds_val(g);
    else if (!(gtype & 1))
        return;
    else if (bta_rds_blk_quality(RDS_BLK_C, g[6], 0))
        pi = bta_rds_val(g + 6);
    else
        pi = 0;
    bta_rds_filter_cback(p_cb, RDS_CNT_PI, pi, &p_cb->pi);
}

static void bta_rds_decode_pty_tp(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype) {
    // Block B needs no check here: the group would have been discarded without a type if it had
    // errors.
    UINT16 b = bta_rds_val(g + 3);
    UINT8 pty = (UINT8)((b >> 5) & 0x1F);
    APPL_TRACE_DEBUG("PTY = %02x rds_mode = %02x [%s]", pty, p_cb->rds_mode,
                     bta_rds_pty_name(p_cb->rds_mode, pty));
    bta_rds_filter8(p_cb, RDS_CNT_PTY, pty, &p_cb->pty);
    UINT8 v = (b & 0x0400) ? 0x04 : 0;
    // Of the group types only 0A, 0B and 15B carry the TA flag, in bit 4.
    if (gtype == 0x0A || gtype == 0x0B || gtype == 0xFB) {
        if (b & 0x10) v |= 0x10;
        APPL_TRACE_DEBUG("TA bit is %s", (b & 0x10) ? "enabled" : "disabled");
    } else if (p_cb->tp_ta != 0xFF) {
        // Other groups carry TP alone, so the known TA bit is carried over; otherwise they would
        // look like a change and restart the count. With 0xFF nothing is known yet and TA is taken
        // as off.
        v |= p_cb->tp_ta & 0x10;
    }
    bta_rds_filter8(p_cb, RDS_CNT_TP, v, &p_cb->tp_ta);
}

static void bta_rds_decode_di_ms(tBTA_RDS_CB* p_cb, const UINT8* g) {
    UINT16 b = bta_rds_val(g + 3);
    // The four DI bits come one per segment, highest first: segment 0 carries value 8 and segment
    // 3 carries value 1.
    UINT8 s = (UINT8)(b & 3), bit = (UINT8)((b >> 2) & 1), pos = (UINT8)(1 << (3 - s));
    // With all four bits known and this one unchanged, the group merely confirms the value.
    BOOLEAN confirm_only = p_cb->di_flag == 15 && ((p_cb->di & pos) != 0) == (bit != 0);
    if (!confirm_only) {
        // A segment that comes again before the set is complete, or that contradicts a complete
        // set, starts a new collection with this bit as its first.
        if (p_cb->di_flag & (1 << s)) {
            p_cb->di_flag = (UINT8)(1 << s);
            p_cb->di = 0;
        } else {
            p_cb->di_flag |= (UINT8)(1 << s);
        }
        APPL_TRACE_DEBUG(" update DI[%02x] = %s p_cb->di_flag = %02x", s, bit ? "Stereo" : "Mono",
                         p_cb->di_flag);
        UINT8 di = (UINT8)(bit ? (p_cb->di | pos) : (p_cb->di & ~pos));
        if (di != p_cb->di) {
            p_cb->di = di;
            p_cb->cnt[RDS_CNT_DI] = 1;
            confirm_only = FALSE;
        } else {
            confirm_only = TRUE;
        }
    }
    // Counting starts at the last change. A DI of 1 received in order changes at segment 3, is
    // confirmed by the next segments 0 and 1, and is reported at the latter.
    if (confirm_only && p_cb->di_flag == 15 && p_cb->cnt[RDS_CNT_DI] != 0 && ++p_cb->cnt[RDS_CNT_DI] > 2) {
        p_cb->cnt[RDS_CNT_DI] = 0;
        UINT8 v = p_cb->di;
        bta_rds_report(p_cb, BTA_RDS_DI_EVT, &v);
    }
    // Stored as 1 or 2 so that the zero left by a reset means unknown and the first reception
    // counts as a change.
    UINT8 ms = (b & 0x08) ? 2 : 1;
    if (ms != p_cb->ms) {
        p_cb->ms = ms;
        p_cb->cnt[RDS_CNT_MS] = 1;
    } else if (p_cb->cnt[RDS_CNT_MS] != 0) {
        // The count is compared before it is increased, so the report comes at the third equal
        // reception, as in bta_rds_filter_cback.
        if (p_cb->cnt[RDS_CNT_MS]++ >= 2) {
            p_cb->cnt[RDS_CNT_MS] = 0;
            bta_rds_report(p_cb, BTA_RDS_MS_EVT, &ms);
        }
    }
}

static void bta_rds_decode_ps(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype) {
    if (!bta_rds_blk_quality(RDS_BLK_D, g[9], 1)) return;
    UINT8 seg = (UINT8)(bta_rds_val(g + 3) & 3);
    char c0 = (char)g[10], c1 = (char)g[11];
    // Such a pair selects a character table and is not part of the name, so nothing is stored.
    if (seg == 0 && bta_rds_code_table(p_cb, g[10], g[11])) return;
    if (p_cb->ps_flag == 0xFF || p_cb->ps_grp != gtype) {
        // The name is complete and this segment repeats it, so there is nothing to report again.
        if (p_cb->ps_grp == gtype && p_cb->ps[2 * seg] == c0 && p_cb->ps[2 * seg + 1] == c1) return;
        // A changed segment or a switch between 0A and 0B discards the whole name, so that old and
        // new segments do not mix. The zeros also terminate the string.
        memset(p_cb->ps, 0, sizeof p_cb->ps);
        p_cb->ps_grp = gtype;
        p_cb->ps_flag = 0;
    }
    p_cb->ps[2 * seg] = c0;
    p_cb->ps[2 * seg + 1] = c1;
    APPL_TRACE_DEBUG("p_cb->ps[%02x]=%c p_cb->ps[%02x]=%c ", 2 * seg, c0, 2 * seg + 1, c1);
    // Two bits for the two characters: segment 2 sets 0x30. The name is reported when the four
    // segments have filled the byte to 0xFF.
    p_cb->ps_flag |= (UINT8)(3 << (2 * seg));
    APPL_TRACE_DEBUG("ps_flag = %02x", p_cb->ps_flag);
    if (p_cb->ps_flag == 0xFF) {
        APPL_TRACE_DEBUG("PS0 [%c%c%c%c]", p_cb->ps[0], p_cb->ps[1], p_cb->ps[2], p_cb->ps[3]);
        APPL_TRACE_DEBUG("PS1 [%c%c%c%c]", p_cb->ps[4], p_cb->ps[5], p_cb->ps[6], p_cb->ps[7]);
        bta_rds_report(p_cb, BTA_RDS_PS_EVT, p_cb->ps);
    }
}

static void bta_rds_decode_ptyn(tBTA_RDS_CB* p_cb, const UINT8* g) {
    UINT8 seg = (UINT8)(bta_rds_val(g + 3) & 1);
    const UINT8* blks[2] = {g + 6, g + 9};
    // The two blocks are judged separately, so a damaged block C does not cost the characters in
    // block D.
    for (int k = 0; k < 2; k++) {
        const UINT8* bl = blks[k];
        if (!bta_rds_blk_quality((UINT8)(RDS_BLK_C + k), bl[0], 1)) continue;
        if (seg == 0 && bta_rds_code_table(p_cb, bl[1], bl[2])) continue;
        // The eight characters are split into two segments of two blocks: segment 1, block D goes
        // to positions 6 and 7.
        UINT8 pos = (UINT8)(4 * seg + 2 * k);
        if (p_cb->ptyn[pos] == (char)bl[1] && p_cb->ptyn[pos + 1] == (char)bl[2]) continue;
        // A pair that differs from a finished name begins a new one, and the remaining pairs have
        // to arrive again before the next report.
        if (p_cb->ptyn_flag == 0xFF) {
            memset(p_cb->ptyn, 0, sizeof p_cb->ptyn);
            p_cb->ptyn_flag = 0;
        }
        p_cb->ptyn[pos] = (char)bl[1];
        p_cb->ptyn[pos + 1] = (char)bl[2];
        APPL_TRACE_DEBUG("Update PTYN[%02x][%02x] = [%c%c]", pos, pos + 1, bl[1], bl[2]);
        p_cb->ptyn_flag |= (UINT8)(3 << pos);
        APPL_TRACE_DEBUG("ptyn_flag  = [%02x]", p_cb->ptyn_flag);
        if (p_cb->ptyn_flag == 0xFF) {
            APPL_TRACE_DEBUG("PTYN0 [%c%c%c%c]", p_cb->ptyn[0], p_cb->ptyn[1], p_cb->ptyn[2], p_cb->ptyn[3]);
            APPL_TRACE_DEBUG("PTYN1 [%c%c%c%c]", p_cb->ptyn[4], p_cb->ptyn[5], p_cb->ptyn[6], p_cb->ptyn[7]);
            bta_rds_report(p_cb, BTA_RDS_TPYN_EVT, p_cb->ptyn);
        }
    }
}

static void bta_rds_rt_clear(tBTA_RDS_CB* p_cb) {
    p_cb->rt_flag = 0;
    // Spaces keep a partly received text readable, and the zero after the 64 characters ends it. A
    // quality of 0xFF lets the first copy of a pair in at whatever level it has.
    memset(p_cb->rt, ' ', 64);
    p_cb->rt[64] = 0;
    memset(p_cb->rt_desc, 0xFF, sizeof p_cb->rt_desc);
}

/* the rt_flag bit of a 2-character slot: slots alternate blocks C and D of 2A segments */
static UINT32 bta_rds_rt_slot_bits(UINT8 slot, BOOLEAN is_b) {
    // A 2B text has 16 pairs where a 2A text has 32, so each pair sets two bits and both forms are
    // complete at 0xFFFFFFFF.
    if (is_b) return ((UINT32)1 << slot) | ((UINT32)1 << (16 + slot));
    // Segment 3 of a 2A text fills pairs 6 and 7: pair 6 from block C sets bit 3, pair 7 from
    // block D sets bit 19.
    return (slot & 1) ? (UINT32)1 << (16 + slot / 2) : (UINT32)1 << (slot / 2);
}

/* One 2-character block of radiotext at character position pos; TRUE when accepted. */
static BOOLEAN bta_rds_rt_block(tBTA_RDS_CB* p_cb, UINT8 pos, const UINT8* bl, BOOLEAN is_b) {
    UINT8 d = (UINT8)((bl[0] >> 2) & 3), slot = (UINT8)(pos / 2);
    UINT8 c0 = bl[1], c1 = bl[2];
    UINT8* p_desc = &p_cb->rt_desc[slot];
    // A copy with more errors than the stored one is refused, so good text is not spoiled by poor
    // reception.
    if (*p_desc < d) return FALSE;
    // The same characters received again at the same level raise the confidence by one step. A
    // pair seen twice at level 1 is then held at level 0, and later level 1 copies are refused.
    if (d == *p_desc && d != 0 && (UINT8)p_cb->rt[pos] == c0 && (UINT8)p_cb->rt[pos + 1] == c1)
        *p_desc = (UINT8)(d - 1);
    else
        *p_desc = d;
    p_cb->rt_flag |= bta_rds_rt_slot_bits(slot, is_b);
    BOOLEAN cr = FALSE;
    // A carriage return ends the text early. It is stored as zero so that the string stops there.
    if (c0 == 0x0D) {
        c0 = 0;
        cr = TRUE;
    }
    if (c1 == 0x0D) {
        c1 = 0;
        cr = TRUE;
    }
    p_cb->rt[pos] = (char)c0;
    p_cb->rt[pos + 1] = (char)c1;
    if (cr) {
        // Nothing follows the end mark, so the later pairs count as received; otherwise a short
        // text would not become complete. An end mark in pair 4 of a 2A text marks pairs 5 to 31.
        UINT8 last = is_b ? 16 : 32;
        for (UINT8 s = (UINT8)(slot + 1); s < last; s++) p_cb->rt_flag |= bta_rds_rt_slot_bits(s, is_b);
    }
    return TRUE;
}

static void bta_rds_decode_rt(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype) {
    UINT16 b = bta_rds_val(g + 3);
    UINT8 s = (UINT8)(b & 0x0F), ab = (UINT8)((b >> 4) & 1);
    BOOLEAN is_b = gtype & 1;
    // The sender flips this bit when a new text begins, so what was collected belongs to the old
    // one.
    if (ab != p_cb->rt_ab) {
        p_cb->rt_ab = ab;
        bta_rds_rt_clear(p_cb);
    }
    BOOLEAN any = FALSE;
    // In version B groups block C is not text, so just block D is read.
    if (!is_b) {
        const UINT8* c = g + 6;
        if (bta_rds_blk_quality(RDS_BLK_C, c[0], 1) && !(s == 0 && bta_rds_code_table(p_cb, c[1], c[2]))) {
            if (bta_rds_rt_block(p_cb, (UINT8)(4 * s), c, FALSE)) {
                any = TRUE;
                APPL_TRACE_DEBUG("Update RT Blk_C[%c%c]", c[1], c[2]);
            } else {
                APPL_TRACE_DEBUG("Not Update RT string 2A: Block C");
            }
        }
    }
    const UINT8* d = g + 9;
    if (bta_rds_blk_quality(RDS_BLK_D, d[0], 1) &&
        !(s == 0 && is_b && bta_rds_code_table(p_cb, d[1], d[2]))) {
        // A 2A segment holds four characters, the last two in block D: segment 15 ends at
        // positions 62 and 63. A 2B segment holds two, so segment 15 ends at position 31.
        UINT8 pos = is_b ? (UINT8)(2 * s) : (UINT8)(4 * s + 2);
        if (bta_rds_rt_block(p_cb, pos, d, is_b)) {
            any = TRUE;
            if (is_b)
                APPL_TRACE_DEBUG("Update RT G_2B [%c%c]", d[1], d[2]);
            else
                APPL_TRACE_DEBUG("Update RT Blk_D[%c%c]", d[1], d[2]);
        } else {
            APPL_TRACE_DEBUG("Not Update RT string %s: Block D", is_b ? "2B" : "2A");
        }
    }
    if (!any) return;
    APPL_TRACE_DEBUG("updating segment %d, rt_flag = 0x%08x", s, (unsigned)p_cb->rt_flag);
    // Sent for each group that contributed a pair, with a flag for completeness. The text pointer
    // leads to the live buffer, which later groups change.
    tBTA_RDS_RT rt = {p_cb->rt, gtype == 0x2B ? (UINT8)0x2B : (UINT8)0x2A,
                      (UINT8)(p_cb->rt_flag == 0xFFFFFFFFu)};
    bta_rds_report(p_cb, BTA_RDS_RT_EVT, &rt);
}

static void bta_rds_decode_slc(tBTA_RDS_CB* p_cb, const UINT8* g) {
    if (!bta_rds_blk_quality(RDS_BLK_C, g[6], 2)) return;
    UINT16 c = bta_rds_val(g + 6);
    tBTA_RDS_SLC slc;
    // Bits 14-12 select what the lower 12 bits mean; the top bit is left out.
    UINT16 variant = (UINT16)((c >> 12) & 7);
    if (variant == 4 || variant == 5) {
        slc.variant = 4;
        slc.data = (UINT16)(c & 0x0FFF);
    } else if (variant == 0) {
        /* the first data byte carries bits 11-8, the second bits 7-0 */
        UINT8 bytes[2] = {(UINT8)((c >> 8) & 0x0F), (UINT8)(c & 0xFF)};
        slc.variant = 0;
        // The bytes are stored in transmission order, not as a number. For 0x01E2 they are 01 and
        // E2, which a little-endian machine would read back as 0xE201.
        memcpy(&slc.data, bytes, 2);
    } else {
        slc.variant = variant;
        slc.data = (UINT16)(c & 0x0FFF);
    }
    APPL_TRACE_DEBUG("variant_code = %02x data = %04x", slc.variant, slc.data);
    bta_rds_report(p_cb, BTA_RDS_SLC_EVT, &slc);
}

static void bta_rds_decode_pin(tBTA_RDS_CB* p_cb, const UINT8* g) {
    if (!bta_rds_blk_quality(RDS_BLK_D, g[9], 1)) return;
    UINT16 d = bta_rds_val(g + 9);
    // Day, hour and minute take 5, 5 and 6 bits: 0x0A5E gives day 1, 09:30.
    tBTA_RDS_PIN pin = {(UINT8)(d >> 11), (UINT8)((d >> 6) & 0x1F), (UINT8)(d & 0x3F)};
    if (pin.hour > 23 || pin.minute >= 60) return;
    // Reported once per change and without waiting for repetitions. The stored value starts as
    // zeros, so an all-zero code counts as unchanged.
    if (pin.day == p_cb->pin.day && pin.hour == p_cb->pin.hour && pin.minute == p_cb->pin.minute) return;
    p_cb->pin = pin;
    bta_rds_report(p_cb, BTA_RDS_PIN_EVT, &pin);
}

static void bta_rds_decode_ct(tBTA_RDS_CB* p_cb, const UINT8* g) {
    // Date and time are spread over blocks C and D, so both must be usable. There is no repetition
    // filter here: each group that passes is reported.
    if (!bta_rds_blk_quality(RDS_BLK_C, g[6], 1) || !bta_rds_blk_quality(RDS_BLK_D, g[9], 1)) return;
    UINT16 b = bta_rds_val(g + 3), c = bta_rds_val(g + 6), d = bta_rds_val(g + 9);
    p_cb->ct.mjd = ((UINT32)(b & 3) << 15) | (c >> 1);
    // The hour's highest bit is the last bit of block C, the other four begin block D. For 21
    // o'clock these are 1 and 5: 16 + 5.
    p_cb->ct.hour = (UINT8)(((c & 1) << 4) | (d >> 12));
    p_cb->ct.minute = (UINT8)((d >> 6) & 0x3F);
    p_cb->ct.offset_sign = (UINT8)((d >> 5) & 1);
    p_cb->ct.offset = (UINT8)(d & 0x1F);
    tBTA_RDS_CT ct = p_cb->ct;
    bta_rds_report(p_cb, BTA_RDS_CT_EVT, &ct);
}

/* ---- alternative frequencies (0A) ---- */

#define RDS_AF_UNKNOWN 0xFF
/* the list's method: 0 while unknown */
#define RDS_AF_METHOD_A 1
#define RDS_AF_METHOD_B 2
#define RDS_AF_METHOD_CHAR(m) ((m) == RDS_AF_METHOD_B ? 'B' : 'A')

// Converts a frequency code. The first form counts in 10 kHz: code 1 is 8760, or 87.6 MHz, and
// code 204 is 10790. The LF/MF forms count in kHz with steps of 9: code 1 is 153, code 15 is 279
// and code 16 starts the next band at 531.
static void bta_fm_rds_get_af_freq(UINT8 code, BOOLEAN lf_mf, UINT16* p_freq, UINT8* p_type) {
    if (!lf_mf) {
        *p_freq = (UINT16)(code * 10 + 8750);
        *p_type = 1;
    } else if (code < 16) {
        *p_freq = (UINT16)(code * 9 + 144);
        *p_type = 2;
    } else {
        *p_freq = (UINT16)(code * 9 + 387);
        *p_type = 3;
    }
    APPL_TRACE_DEBUG("AF = %d type = %02x", *p_freq, *p_type);
}

static BOOLEAN bta_rds_is_count(UINT8 b) {
    // These codes announce how many frequencies follow, as 224 plus the number: 225 is one and 249
    // is twenty-five.
    return b >= 225 && b <= 249;
}

static BOOLEAN bta_rds_af_listed(const tBTA_RDS_AF_LIST* l, UINT16 f, UINT8 t) {
    for (UINT8 i = 0; i < l->cur_idx && i < BTA_RDS_MAX_AF; i++)
        if (l->freq[i] == f && l->type[i] == t) return TRUE;
    return FALSE;
}

// Leaves cur_idx, the expected count and the method alone. Callers that empty the list must also
// set cur_idx to zero, or the next entry would land behind a gap.
static void bta_rds_af_clear(tBTA_RDS_AF_LIST* l) {
    l->num_af = 0;
    memset(l->type, 0, sizeof l->type);
    memset(l->freq, 0, sizeof l->freq);
}

/* the list starts again: nothing stored, the count unknown */
static void bta_rds_af_restart(tBTA_RDS_AF_LIST* l) {
    bta_rds_af_clear(l);
    // The count becomes known again with the next header pair. The deduced method is kept, since a
    // new list does not suggest a new coding.
    l->expected = l->num_af = RDS_AF_UNKNOWN;
    l->af_ready = 0;
    l->cur_idx = 0;
}

static void bta_rds_af_add(tBTA_RDS_AF_LIST* l, UINT16 f, UINT8 t, BOOLEAN first) {
    // A repeated frequency would make the list seem complete too early. The check for a full list
    // also keeps the shift below inside the arrays.
    if (bta_rds_af_listed(l, f, t) || l->cur_idx >= BTA_RDS_MAX_AF) return;
    if (first) {
        memmove(&l->freq[1], &l->freq[0], l->cur_idx * sizeof l->freq[0]);
        memmove(&l->type[1], &l->type[0], l->cur_idx);
        l->freq[0] = f;
        l->type[0] = t;
    } else {
        l->freq[l->cur_idx] = f;
        l->type[l->cur_idx] = t;
    }
    l->cur_idx++;
}

// Guesses the coding from three pairs in a row: the two in s and the newest one. Method B repeats
// the tuned frequency in each pair, method A does not.
static UINT8 bta_rds_proc_sample(const UINT8* s, UINT8 b1, UINT8 b2) {
    UINT8 m;
    // With at most three frequencies announced, the third pair may already belong to the next
    // round, so just the second pair is compared with the header's frequency.
    if (s[0] >= 225 && s[0] <= 227) {
        m = (s[1] == s[2] || s[1] == s[3]) ? RDS_AF_METHOD_B : RDS_AF_METHOD_A;
    } else if (s[0] >= 228 && s[0] <= 249) {
        // Longer lists must show the header's frequency in both following pairs: 229 20, 20 35, 20
        // 48 is method B, while 229 20, 35 48, 51 60 is method A.
        m = ((s[1] == s[2] || s[1] == s[3]) && (s[1] == b1 || s[1] == b2)) ? RDS_AF_METHOD_B
                                                                           : RDS_AF_METHOD_A;
    } else {
        /* method B repeats the tuned frequency in every pair */
        int t = s[0] == s[2] || s[0] == s[3] ? s[0] : (s[1] == s[2] || s[1] == s[3] ? s[1] : -1);
        int u = (b1 == s[2] || b2 == s[2]) ? s[2] : ((b1 == s[3] || b2 == s[3]) ? s[3] : -1);
        // Without a header, one code has to be common to the three pairs: t is shared by the first
        // two, u by the last two, and they must agree.
        m = (t >= 0 && t == u) ? RDS_AF_METHOD_B : RDS_AF_METHOD_A;
    }
    APPL_TRACE_DEBUG("bta_rds_proc_sample: method - %c deduced", RDS_AF_METHOD_CHAR(m));
    APPL_TRACE_DEBUG("Based on sample [%d  %d] [%d  %d] [%d  %d]", s[0], s[1], s[2], s[3], b1, b2);
    return m;
}

static void bta_rds_set_method(tBTA_RDS_AF_LIST* l, UINT8 m) {
    // The first deduction is adopted at once, and an agreeing one cancels the doubts collected so
    // far.
    if (m == l->method || l->method == 0) {
        l->method = m;
        l->method_chg = 0;
        return;
    }
    if (l->method_chg < 5) l->method_chg++;
    // A change needs five contrary deductions without an agreeing one between them, so an
    // accidental match does not make the decoder switch and misread the list.
    if (l->method_chg >= 5) {
        l->method = m;
        l->method_chg = 0;
        APPL_TRACE_DEBUG("new encoding method adopted: Method-%c", RDS_AF_METHOD_CHAR(m));
    }
}

static void bta_rds_deduce_method(tBTA_RDS_AF_LIST* l, UINT8 b1, UINT8 b2) {
    APPL_TRACE_DEBUG("bta_rds_decode_af_u: byte1 = %d byte2 = %d", b1, b2);
    // A single announced frequency has no further pairs to compare, so it is taken as method A.
    if (b1 == 225) {
        bta_rds_set_method(l, RDS_AF_METHOD_A);
        return;
    }
    if (bta_rds_is_count(b1)) {
        /* a list of two pairs comes round again before a third pair: its own count code
         * completes the sample, or short lists would never settle the method */
        if (l->sample_len == 2 && bta_rds_is_count(l->sample[0]))
            bta_rds_set_method(l, bta_rds_proc_sample(l->sample, b1, b2));
        // A header begins a new sample, so that pairs from different lists are not compared.
        l->sample[0] = b1;
        l->sample[1] = b2;
        l->sample_len = 1;
        return;
    }
    if (l->sample_len < 2) {
        l->sample[2 * l->sample_len] = b1;
        l->sample[2 * l->sample_len + 1] = b2;
        l->sample_len++;
        return;
    }
    // From here on the window slides by one pair: after header H and pairs P and Q are judged, the
    // next judgement uses P, Q and the new pair.
    UINT8 m = bta_rds_proc_sample(l->sample, b1, b2);
    l->sample[0] = l->sample[2];
    l->sample[1] = l->sample[3];
    l->sample[2] = b1;
    l->sample[3] = b2;
    bta_rds_set_method(l, m);
}

// For example, 227 20 announces three frequencies and brings 8950, and 35 48 adds 9100 and 9230.
// cur_idx then equals expected, which makes bta_rds_read_af report the list.
static void bta_rds_decode_af_a(tBTA_RDS_AF_LIST* l, UINT8 b1, UINT8 b2) {
    APPL_TRACE_DEBUG("method-A decode byte1 = %d byte2 = %d", b1, b2);
    UINT16 f;
    UINT8 t;
    // This code says that there are no alternative frequencies.
    if (b1 == 224) {
        bta_rds_af_clear(l);
        l->cur_idx = 0;
        l->expected = 0;
    } else if (bta_rds_is_count(b1)) {
        UINT8 n = (UINT8)(b1 - 224);
        if (l->expected == RDS_AF_UNKNOWN || l->expected == n) {
            if (l->expected == RDS_AF_UNKNOWN) {
                l->expected = l->num_af = n;
            } else if (!l->af_ready) {
                // The same header has come round before the list was full, so some frequency was
                // missed. What was collected is marked for reporting instead of waiting for
                // reception to improve.
                l->pre_mature = 1;
                l->num_af = l->cur_idx;
                APPL_TRACE_DEBUG("dump pre-mature AF list, num_af = %d", l->num_af);
            }
            // With one frequency the count cannot reveal a change of list, so the frequency itself
            // is compared. The list is emptied here and the new entry is added further down.
            if (n == 1) {
                bta_fm_rds_get_af_freq(b2, FALSE, &f, &t);
                if (!bta_rds_af_listed(l, f, t)) {
                    bta_rds_af_clear(l);
                    l->af_ready = 0;
                    l->cur_idx = 0;
                    l->pre_mature = 0;
                    l->num_af = l->expected = 1;
                }
            }
        } else {
            // A different count means a different list, so the entries collected so far are
            // dropped.
            bta_rds_af_clear(l);
            l->af_ready = 0;
            l->cur_idx = 0;
            l->num_af = l->expected = n;
        }
        APPL_TRACE_DEBUG("num_af = %d", l->num_af);
    } else if (b1 == 250) {
        // The second byte of this pair is to be read as an LF/MF code.
        l->lfmf_follows = 1;
    } else if (b1 >= 1 && b1 <= 204) {
        bta_fm_rds_get_af_freq(b1, FALSE, &f, &t);
        if (!bta_rds_af_listed(l, f, t) && l->cur_idx < BTA_RDS_MAX_AF) {
            // An unknown frequency after the list was reported shows that the sender has moved to
            // another list.
            if (l->af_ready) bta_rds_af_restart(l);
            bta_rds_af_add(l, f, t, FALSE);
            APPL_TRACE_DEBUG("1st byte: Add new AF %d num_af = %d cur_idx = %d", f, l->num_af, l->cur_idx);
        }
    }
    // Zero, codes 205 to 223 and codes above 250 stand for no frequency; 205 is the filler that
    // evens out a pair.
    if (b2 == 0 || (b2 >= 205 && b2 <= 223) || b2 > 250) return;
    bta_fm_rds_get_af_freq(b2, l->lfmf_follows != 0, &f, &t);
    if (!bta_rds_af_listed(l, f, t) && l->cur_idx < BTA_RDS_MAX_AF) {
        APPL_TRACE_DEBUG("add freq [%0x02] ->[%d] into index [%d]", b2, f, l->cur_idx);
        bta_rds_af_add(l, f, t, t == 1 && b2 == l->tn_freq);
    }
    l->lfmf_follows = 0;
    APPL_TRACE_DEBUG("2nd byte: Add new AF %d num_af = %d cur_idx = %d", f, l->num_af, l->cur_idx);
}

static BOOLEAN bta_rds_af_b_byte(UINT8 b) {
    return (b >= 1 && b <= 204) || (b >= 224 && b <= 250);
}

static void bta_rds_decode_af_b(tBTA_RDS_AF_LIST* l, UINT8 b1, UINT8 b2) {
    if (!bta_rds_af_b_byte(b1) || !bta_rds_af_b_byte(b2)) return;
    BOOLEAN header = bta_rds_is_count(b1);
    // With no entries expected there is no list to add to until a header comes.
    if (!header && l->expected == 0) return;
    UINT16 f;
    UINT8 t;
    if (header) {
        // The header's count includes the repeated tuned frequency, so the number of different
        // ones is smaller: 227 gives 113 - 111 = 2 and 229 gives 114 - 111 = 3.
        UINT8 entries = (UINT8)(b1 / 2 - 111);
        // Each tuned frequency has its own list under method B, so a new one starts the list again
        // even if the count is the same.
        if (entries != l->expected || b2 != l->tn_freq) bta_rds_af_restart(l);
        l->num_af = l->expected = entries;
        l->tn_freq = b2;
        bta_fm_rds_get_af_freq(b2, FALSE, &f, &t);
        // The tuned frequency goes to the front, whatever alternatives are already stored.
        bta_rds_af_add(l, f, t, TRUE);
        APPL_TRACE_DEBUG("Num of af method-B = %d tn_freq = %d", entries, b2);
    } else if (b1 < b2) {
        // One code of each pair must be the tuned frequency; otherwise the pair belongs to another
        // list.
        if (b1 != l->tn_freq && b2 != l->tn_freq) {
            if (b2 == 250) l->lfmf_follows = 1;
            return;
        }
        // The tuned frequency is already in the list, so just its partner is added.
        UINT8 other = b1 == l->tn_freq ? b2 : b1;
        bta_fm_rds_get_af_freq(other, l->lfmf_follows != 0, &f, &t);
        bta_rds_af_add(l, f, t, FALSE);
        l->lfmf_follows = 0;
    } else {
        /* a regional variant of the programme: not the same one */
        if (l->expected > 0 && l->expected != RDS_AF_UNKNOWN) l->expected--;
        // The variant is not stored, so one entry fewer is needed to complete the list. The guards
        // matter because zero would wrap to 255, which means unknown, and unknown must stay
        // unknown.
        if (l->num_af > 0 && l->num_af != RDS_AF_UNKNOWN) l->num_af--;
    }
}

static void bta_rds_read_af(tBTA_RDS_CB* p_cb, const UINT8* g) {
    tBTA_RDS_AF_LIST* l = &p_cb->af_list;
    APPL_TRACE_DEBUG("bta_rds_read_af : num_af=%d, cur_idx=%d, af_ready=%d, pre_mature=%d", l->num_af,
                     l->cur_idx, l->af_ready, l->pre_mature);
    // One wrong byte could mean a false count or a false frequency, so nothing but an error-free
    // block is used.
    if (!bta_rds_blk_quality(RDS_BLK_C, g[6], 0)) {
        APPL_TRACE_DEBUG("bta_rds_read_af :  not reliable data RETURN");
        return;
    }
    UINT8 b1 = g[7], b2 = g[8];
    // The method has to be settled first, because the same pair means different things in the two
    // codings. Until then pairs serve as samples and are not stored.
    bta_rds_deduce_method(l, b1, b2);
    if (l->method == RDS_AF_METHOD_A)
        bta_rds_decode_af_a(l, b1, b2);
    else if (l->method == RDS_AF_METHOD_B)
        bta_rds_decode_af_b(l, b1, b2);
    // Once when the announced number has been reached, and again for a list that was cut short by
    // its own header. af_ready prevents a second report of the same complete list.
    if ((l->cur_idx == l->expected && l->cur_idx != 0 && !l->af_ready) || l->pre_mature) {
        if (l->pre_mature == 0) l->num_af = l->cur_idx;
        // The client gets a copy, so that it cannot alter the list. The copy is taken before the
        // flags change, so pre_mature tells it whether entries are missing.
        tBTA_RDS_AF_LIST copy = *l;
        bta_rds_report(p_cb, BTA_RDS_AF_EVT, &copy);
        l->pre_mature = 0;
        l->af_ready = 1;
    }
    APPL_TRACE_DEBUG("AF byte1[%02x] btye2[%02x]", b1, b2);
}

/* ---- open data: announcements (3A), announced groups, RT+, TDC, EWS ---- */

static int bta_rds_oda_find(const tBTA_RDS_CB* p_cb, UINT8 gtype) {
    for (int i = 0; i < RDS_ODA_MAX; i++)
        if (p_cb->oda[i].aid != 0 && p_cb->oda[i].g_type == gtype) return i;
    return -1;
}

// Two application IDs are reported as traffic messages, the others as general open data.
static UINT8 bta_rds_oda_evt(UINT16 aid) {
    return (aid == 0xCD46 || aid == 0x4B02) ? BTA_RDS_TMC_EVT : BTA_RDS_ODA_EVT;
}

static void bta_rds_decode_oda_ann(tBTA_RDS_CB* p_cb, const UINT8* g) {
    if (!bta_rds_blk_quality(RDS_BLK_D, g[9], 0) || !bta_rds_blk_quality(RDS_BLK_C, g[6], 2)) return;
    UINT16 b = bta_rds_val(g + 3), c = bta_rds_val(g + 6), aid = bta_rds_val(g + 9);
    // Brings the announced group into the form used by bta_fm_get_group_type: 0x16 is type 11,
    // version A, and becomes 0xBA. Zero means that no group is assigned, and it cannot match a
    // received type.
    UINT8 grp = (b & 0x1F) ? (UINT8)((((b >> 1) & 0xF) << 4) | 0x0A | (b & 1)) : 0;
    APPL_TRACE_DEBUG("ODA group_type = %02x AID = %04x", grp, aid);
    int slot = -1;
    // An ID of zero marks free entries and so cannot be stored. Entries fill from the front and
    // are not freed one by one, so an entry for the same group is found before a free one and is
    // replaced.
    if (aid != 0) {
        for (int i = 0; i < RDS_ODA_MAX && slot < 0; i++)
            if ((p_cb->oda[i].aid != 0 && p_cb->oda[i].g_type == grp) || p_cb->oda[i].aid == 0) slot = i;
    }
    if (slot < 0) {
        APPL_TRACE_DEBUG("Max ODA number reached or AID for group [%02x] is %d", grp, aid);
        return;
    }
    p_cb->oda[slot].aid = aid;
    p_cb->oda[slot].g_type = grp;
    // RT+ data is decoded here, so the client hears of the tags and not of the announcement.
    if (aid == RDS_AID_RTP) return;
    tBTA_RDS_ODA r;
    memset(&r, 0, sizeof r);
    r.aid = aid;
    // An announcement carries the type of its own group, 0x3A, while data reported by
    // bta_rds_decode_oda_data carries the type of the assigned group.
    r.g_type = 0x3A;
    r.seg.c = c;
    bta_rds_report(p_cb, bta_rds_oda_evt(aid), &r);
}

/* A tag: TRUE when new (not stored before). */
static BOOLEAN bta_rds_rtp_tag(tBTA_RDS_CB* p_cb, UINT8 ct, UINT8 start, UINT8 len) {
    if (len == 0) return TRUE;
    tBTA_RDS_RTP* r = &p_cb->rtp;
    for (UINT8 i = 0; i < r->count; i++)
        if (r->tag[i].content_type == ct && r->tag[i].start == start && r->tag[i].length == len) return FALSE;
    if (r->count < BTA_RDS_RTP_MAX) {
        r->tag[r->count].content_type = ct;
        r->tag[r->count].start = start;
        r->tag[r->count].length = len;
        r->count++;
    }
    return TRUE;
}

static void bta_rds_decode_rtp(tBTA_RDS_CB* p_cb, const UINT8* g) {
    UINT16 b = bta_rds_val(g + 3), c = bta_rds_val(g + 6), d = bta_rds_val(g + 9);
    UINT8 toggle = (UINT8)((b >> 4) & 1);
    // The sender flips this bit when a new item starts, and the tags of the old item no longer fit
    // the text.
    if (toggle != p_cb->rtp_toggle) {
        memset(&p_cb->rtp, 0, sizeof p_cb->rtp);
        p_cb->rtp_toggle = toggle;
    }
    BOOLEAN fresh = FALSE;
    // The first tag straddles blocks B and C: its content type takes three bits from each, so 1 in
    // B and 4 in C make 12. Start and length have six bits each.
    if (bta_rds_blk_quality(RDS_BLK_C, g[6], 0))
        fresh |= bta_rds_rtp_tag(p_cb, (UINT8)(((b & 7) << 3) | (c >> 13)), (UINT8)((c >> 7) & 0x3F),
                                 (UINT8)((c >> 1) & 0x3F));
    if (bta_rds_blk_quality(RDS_BLK_D, g[9], 0))
        fresh |= bta_rds_rtp_tag(p_cb, (UINT8)(((c & 1) << 5) | (d >> 11)), (UINT8)((d >> 5) & 0x3F),
                                 (UINT8)(d & 0x1F));
    // Tags are repeated all the time; a group that brings just known ones is not reported.
    if (!fresh) return;
    tBTA_RDS_RTP r = p_cb->rtp;
    bta_rds_report(p_cb, BTA_RDS_RTP_EVT, &r);
}

static BOOLEAN bta_rds_mask(const tBTA_RDS_CB* p_cb, UINT8 evt) {
    // The same numbering as in bta_rds_report. It is asked beforehand where decoding would change
    // state for a client that does not want the result.
    UINT8 bit = (UINT8)(evt > BTA_RDS_CODE_TABLE_EVT ? evt - 2 : evt - 1);
    return (p_cb->event_mask & ((UINT32)1 << bit)) != 0;
}

static void bta_rds_decode_oda_data(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype, int slot) {
    UINT16 aid = p_cb->oda[slot].aid;
    if (aid == RDS_AID_RTP) {
        if (bta_rds_mask(p_cb, BTA_RDS_RTP_EVT)) bta_rds_decode_rtp(p_cb, g);
        return;
    }
    UINT16 b = bta_rds_val(g + 3);
    tBTA_RDS_ODA r;
    memset(&r, 0, sizeof r);
    r.aid = aid;
    r.g_type = gtype;
    r.seg.b_low = (UINT8)(b & 0x1F);
    // Block C of a version B group carries no application data, so the client sees zero there.
    r.seg.c = (gtype & 1) ? 0 : bta_rds_val(g + 6);
    r.seg.d = bta_rds_val(g + 9);
    bta_rds_report(p_cb, bta_rds_oda_evt(aid), &r);
}

static void bta_rds_decode_tdc(tBTA_RDS_CB* p_cb, const UINT8* g, UINT8 gtype) {
    // In version B groups the third block is marked with ID 4 instead of 2.
    UINT8 cid = (gtype & 1) ? 4 : RDS_BLK_C;
    if (!bta_rds_blk_quality(RDS_BLK_D, g[9], 0) || !bta_rds_blk_quality(cid, g[6], 2)) return;
    tBTA_RDS_TDC t;
    memset(&t, 0, sizeof t);
    t.channel = (UINT8)(bta_rds_val(g + 3) & 0x1F);
    if (gtype & 1) {
        // In version B just block D carries data, hence two bytes instead of four.
        t.length = 2;
        t.data[0] = g[10];
        t.data[1] = g[11];
    } else {
        t.length = 4;
        t.data[0] = g[7];
        t.data[1] = g[8];
        t.data[2] = g[10];
        t.data[3] = g[11];
    }
    APPL_TRACE_DEBUG("TDC: channel number = %02x tdc length = %02x", t.channel, t.length);
    APPL_TRACE_DEBUG("TDC: data = [%02x] [%02x] [%02x] [%02x]", t.data[0], t.data[1], t.data[2], t.data[3]);
    bta_rds_report(p_cb, BTA_RDS_TDC_EVT, &t);
}

static void bta_rds_decode_ews(tBTA_RDS_CB* p_cb, const UINT8* g) {
    tBTA_RDS_SEG s;
    memset(&s, 0, sizeof s);
    s.b_low = (UINT8)(bta_rds_val(g + 3) & 0x1F);
    s.c = bta_rds_val(g + 6);
    s.d = bta_rds_val(g + 9);
    bta_rds_report(p_cb, BTA_RDS_EWS_EVT, &s);
}

/* ---- other networks (14A, 14B) ---- */

static void bta_rds_eon_report(tBTA_RDS_CB* p_cb, tBTA_RDS_EON* e) {
    bta_rds_report(p_cb, BTA_RDS_EON_EVT, e);
}

static void bta_rds_decode_eon(tBTA_RDS_CB* p_cb, const UINT8* g) {
    if (!bta_rds_blk_quality(RDS_BLK_C, g[6], 0) || !bta_rds_blk_quality(RDS_BLK_D, g[9], 0) ||
        !bta_rds_mask(p_cb, BTA_RDS_EON_EVT))
        return;
    APPL_TRACE_DEBUG("Decoding EON");
    UINT16 b = bta_rds_val(g + 3), c = bta_rds_val(g + 6), pi = bta_rds_val(g + 9);
    UINT8 variant = (UINT8)(b & 0xF);
    tBTA_RDS_EON e;
    memset(&e, 0, sizeof e);
    e.pi = pi;
    if (variant <= 3) {
        // Another network's name begins, so the letters of the previous one are removed. The name
        // is reported after each pair, with spaces where letters are still missing.
        if (pi != p_cb->eon_pi) memset(p_cb->eon_ps, ' ', 8);
        p_cb->eon_ps[8] = 0;
        p_cb->eon_ps[2 * variant] = (char)(c >> 8);
        p_cb->eon_ps[2 * variant + 1] = (char)(c & 0xFF);
        e.type = BTA_RDS_EON_PS;
        e.u.p_ps = p_cb->eon_ps;
        bta_rds_eon_report(p_cb, &e);
    } else if (variant == 4) {
        tBTA_RDS_AF_LIST* l = &p_cb->eon_af;
        // The list belongs to one network. When the PI code changes, the count is unknown again
        // and waits for the next header.
        if (pi != p_cb->eon_pi) {
            memset(l, 0, sizeof *l);
            l->expected = l->num_af = RDS_AF_UNKNOWN;
        }
        APPL_TRACE_DEBUG("Decoding EON:: AF method-A");
        bta_rds_decode_af_a(l, (UINT8)(c >> 8), (UINT8)(c & 0xFF));
        /* complete once all the announced frequencies came, and reported once */
        if ((l->cur_idx == l->expected && l->cur_idx != 0 && !l->af_ready) || l->pre_mature) {
            if (!l->pre_mature) l->num_af = l->cur_idx;
            l->pre_mature = 0;
            l->af_ready = 1;
            e.type = BTA_RDS_EON_AF;
            // Copies the first bytes of the list as they lie in memory, so the report's field must
            // match the beginning of tBTA_RDS_AF_LIST.
            memcpy(e.u.af, l, sizeof e.u.af);
            bta_rds_eon_report(p_cb, &e);
        }
    } else if (variant <= 8) {
        APPL_TRACE_DEBUG("Decoding EON:: Mapped AF variant = %d", variant);
        e.type = BTA_RDS_EON_MAPPED;
        // These are in units of 100 kHz, not 10 kHz as in the frequency lists: code 20 gives 895,
        // or 89.5 MHz.
        e.u.mapped.tuned = (UINT16)(875 + (c >> 8));
        e.u.mapped.mapped = (UINT16)(875 + (c & 0xFF));
        bta_rds_eon_report(p_cb, &e);
    } else if (variant == 12) {
        APPL_TRACE_DEBUG("Decoding EON:: Linkage");
        e.type = BTA_RDS_EON_LINKAGE;
        e.u.linkage.la = (UINT8)((c >> 15) & 1);
        e.u.linkage.eg = (UINT8)((c >> 14) & 1);
        e.u.linkage.ils = (UINT8)((c >> 13) & 1);
        // The linkage set number has 12 bits and is handed over as its upper four and lower eight.
        e.u.linkage.lsn_high = (UINT8)((c >> 8) & 0xF);
        e.u.linkage.lsn_low = (UINT8)(c & 0xFF);
        bta_rds_eon_report(p_cb, &e);
    } else if (variant == 13) {
        APPL_TRACE_DEBUG("Decoding EON:: PTY/TA");
        e.type = BTA_RDS_EON_PTY;
        e.u.p_pty = bta_rds_pty_name(p_cb->rds_mode, (UINT8)(c >> 11));
        bta_rds_eon_report(p_cb, &e);
        // One group yields two reports. Name pointer and TA flag share the union, so it is cleared
        // to keep pointer bytes out of the second.
        memset(&e.u, 0, sizeof e.u);
        e.type = BTA_RDS_EON_TA;
        e.u.ta = (UINT8)(c & 1);
        bta_rds_eon_report(p_cb, &e);
    } else if (variant == 14) {
        APPL_TRACE_DEBUG("Decoding EON:: PIN");
        e.type = BTA_RDS_EON_PIN;
        e.u.pin.day = (UINT8)(c >> 11);
        e.u.pin.hour = (UINT8)((c >> 6) & 0x1F);
        e.u.pin.minute = (UINT8)(c & 0x3F);
        bta_rds_eon_report(p_cb, &e);
    }
    // Stored last because the branches above compare with the network of the previous group.
    p_cb->eon_pi = pi;
}

static void bta_rds_decode_eon_ta(tBTA_RDS_CB* p_cb, const UINT8* g) {
    if (!bta_rds_blk_quality(RDS_BLK_D, g[9], 0)) return;
    UINT16 b = bta_rds_val(g + 3), pi = bta_rds_val(g + 9);
    // Confirmation has to come from one network, so another PI code starts the count again. 0xFF
    // matches no real flag value.
    if (pi != p_cb->eon_pi_14b) {
        p_cb->eon_ta_tp = 0xFF;
        p_cb->eon_ta_cnt = 0;
    }
    p_cb->eon_pi_14b = pi;
    // Bit 4 of block B moves to bit 0 and bit 3 to bit 4: 0x18 gives 0x11.
    UINT8 v = (UINT8)(((b >> 4) & 1) | (((b >> 3) & 1) << 4));
    if (v != p_cb->eon_ta_tp) {
        p_cb->eon_ta_tp = v;
        p_cb->eon_ta_cnt = 1;
        return;
    }
    if (!bta_rds_mask(p_cb, BTA_RDS_EON_EVT) || p_cb->eon_ta_cnt == 0) return;
    UINT8 was = p_cb->eon_ta_cnt++;
    APPL_TRACE_DEBUG("EON TA/TP flag delayed for %d groups", p_cb->eon_ta_cnt);
    // The first reception sets the count to 1, the second raises it to 2 and the third reports.
    // The count is then zero, which keeps the value silent until it changes.
    if (was < 2) return;
    p_cb->eon_ta_cnt = 0;
    tBTA_RDS_EON e;
    memset(&e, 0, sizeof e);
    e.pi = pi;
    e.type = BTA_RDS_EON_TATP;
    e.u.ta_tp = v;
    bta_rds_eon_report(p_cb, &e);
}

/* One group of four triples. */
static void bta_rds_decode_group(tBTA_RDS_CB* p_cb, const UINT8* g) {
    // Counted before the group is checked, so blocks of discarded groups are included. The totals
    // run from the last reset.
    for (int i = 0; i < 4; i++) p_cb->stats[(g[3 * i] >> 2) & 3]++;
    APPL_TRACE_DEBUG("Block Stats: 0b[%u] 2b[%u] >2b[%u] err[%u]", (unsigned)p_cb->stats[0],
                     (unsigned)p_cb->stats[1], (unsigned)p_cb->stats[2], (unsigned)p_cb->stats[3]);
    UINT8 gtype = bta_fm_get_group_type(g);
    if (gtype == 0) {
        APPL_TRACE_DEBUG("Invalid Group throw away");
        return;
    }
    // PI, PTY and TP are present in each group type, so they are taken before the group is handed
    // to open data or to the switch.
    bta_rds_decode_pi(p_cb, g, gtype);
    bta_rds_decode_pty_tp(p_cb, g, gtype);
    int oda = bta_rds_oda_find(p_cb, gtype);
    // A type claimed by an announcement is no longer read in its standard meaning. 3A is exempt,
    // as otherwise further announcements could not be received.
    if (oda >= 0 && gtype != 0x3A) {
        bta_rds_decode_oda_data(p_cb, g, gtype, oda);
        return;
    }
    switch (gtype) {
        case 0x0A:
            bta_rds_decode_di_ms(p_cb, g);
            bta_rds_decode_ps(p_cb, g, gtype);
            bta_rds_read_af(p_cb, g);
            break;
        case 0x0B:
            bta_rds_decode_di_ms(p_cb, g);
            bta_rds_decode_ps(p_cb, g, gtype);
            break;
        case 0x3A:
            bta_rds_decode_oda_ann(p_cb, g);
            break;
        case 0x5A:
        case 0x5B:
            bta_rds_decode_tdc(p_cb, g, gtype);
            break;
        case 0x9A:
            bta_rds_decode_ews(p_cb, g);
            break;
        case 0xEA:
            bta_rds_decode_eon(p_cb, g);
            break;
        case 0xEB:
            bta_rds_decode_eon_ta(p_cb, g);
            break;
        case 0x1A:
            bta_rds_decode_slc(p_cb, g);
            bta_rds_decode_pin(p_cb, g);
            break;
        case 0x1B:
            bta_rds_decode_pin(p_cb, g);
            break;
        case 0x2A:
        case 0x2B:
            bta_rds_decode_rt(p_cb, g, gtype);
            break;
        case 0x4A:
            bta_rds_decode_ct(p_cb, g);
            break;
        case 0xAA:
            bta_rds_decode_ptyn(p_cb, g);
            break;
        case 0xFB:
            bta_rds_decode_di_ms(p_cb, g);
            break;
        default:
            APPL_TRACE_DEBUG("group type [%02x] not to be processed", gtype);
            break;
    }
}

/* ---- group assembly ---- */

static BOOLEAN bta_rds_is_a(const UINT8* p_blk) {
    // Just the block ID counts. A block A with errors still marks where a group begins, and the
    // item decoders judge the quality later.
    return (p_blk[0] & 0xF0) == 0;
}

/* The kept part of a group cut by the previous call, completed from the new data; returns
 * the offset of the new data where scanning goes on. */
static UINT16 bta_fm_decode_left_over(tBTA_RDS_CB* p_cb, const UINT8* p, UINT16 len) {
    UINT16 lead = 0;
    while (lead + 3 <= len && !bta_rds_is_a(p + lead)) lead = (UINT16)(lead + 3);
    // The new data starts with a block A, so the kept group will not be completed.
    if (lead == 0) {
        APPL_TRACE_DEBUG("no good data was found in left over");
        p_cb->left_len = 0;
        return 0;
    }
    if (p_cb->left_len + lead > RDS_LEFT_MAX - 1) {
        /* too long to be one group with the kept part: the new data's first whole group,
         * if it holds one, is decoded on its own and scanning starts again at its start */
        if (len >= RDS_GROUP_LEN) bta_rds_decode_group(p_cb, p);
        p_cb->left_len = 0;
        return 0;
    }
    memcpy(p_cb->left + p_cb->left_len, p, lead);
    p_cb->left_len = (UINT8)(p_cb->left_len + lead);
    UINT16 a = 0;
    while (a + 3 <= p_cb->left_len && !bta_rds_is_a(p_cb->left + a)) a = (UINT16)(a + 3);
    // For example, kept blocks A and B plus C and D at the start of the new data make 12 bytes.
    // The group is decoded, and scanning goes on at offset 6.
    if (a + 3 <= p_cb->left_len && p_cb->left_len - a >= RDS_GROUP_LEN) {
        bta_rds_decode_group(p_cb, p_cb->left + a);
    } else if (a == 0 && lead == len) {
        /* a piece shorter than the rest of the group: the next one may complete it */
        return lead;
    } else {
        APPL_TRACE_DEBUG("no good data was found in left over");
    }
    p_cb->left_len = 0;
    return lead;
}

static void bta_rds_keep(tBTA_RDS_CB* p_cb, const UINT8* p, UINT16 n) {
    // bta_rds_assemble keeps at most a block A with two more triples, 9 bytes. The two checks
    // protect the buffer should a caller pass more.
    if (p_cb->left_len + n > RDS_LEFT_MAX) {
        APPL_TRACE_DEBUG("****** Left over data overflow, clean up");
        p_cb->left_len = 0;
    }
    if (n > RDS_LEFT_MAX) return;
    memcpy(p_cb->left + p_cb->left_len, p, n);
    p_cb->left_len = (UINT8)(p_cb->left_len + n);
}

static void bta_rds_assemble(tBTA_RDS_CB* p_cb, const UINT8* p, UINT16 len) {
    // Works in whole triples: of 50 bytes, 48 are used and the last 2 are dropped. The data has to
    // start on a triple boundary.
    len = (UINT16)(len - len % 3);
    UINT16 i = p_cb->left_len ? bta_fm_decode_left_over(p_cb, p, len) : 0;
    while (i + 3 <= len) {
        if (!bta_rds_is_a(p + i)) {
            i = (UINT16)(i + 3);
            continue;
        }
        UINT16 k = 0, j = (UINT16)(i + 3);
        // Counts the blocks up to the next block A, or up to the end of the data.
        while (j + 3 <= len && !bta_rds_is_a(p + j)) {
            k++;
            j = (UINT16)(j + 3);
        }
        if (j + 3 > len && k < 3) {
            /* the data ends inside a group: keep it for the next call */
            bta_rds_keep(p_cb, p + i, (UINT16)(len - i));
            return;
        }
        // Exactly three blocks must follow the A. With a lost or an extra block the group is
        // skipped, and scanning resumes at the next A.
        if (k == 3) bta_rds_decode_group(p_cb, p + i);
        i = j;
    }
}

/* ---- entry points ---- */

static void bta_rds_reset_state(tBTA_RDS_CB* p_cb) {
    // The client's registration has to survive the zeroing, as a reset happens while the client
    // stays registered.
    UINT32 mask = p_cb->event_mask;
    tBTA_RDS_CBACK* cb = p_cb->p_cback;
    UINT8 id = p_cb->app_id, mode = p_cb->rds_mode;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->event_mask = mask;
    p_cb->p_cback = cb;
    p_cb->app_id = id;
    p_cb->rds_mode = mode;
    bta_rds_rt_clear(p_cb);
    memset(p_cb->ps, ' ', 8);
    // Neither this nor 0xFF for TP can be received, so the first real value counts as a change and
    // gets its three receptions. With zero, a programme type of 0 would not be reported.
    p_cb->pty = 0x20;
    p_cb->tp_ta = 0xFF;
    // 0xFF is the unknown count; zero would mean that no frequencies are expected.
    p_cb->af_list.expected = p_cb->af_list.num_af = 0xFF;
    p_cb->eon_af.expected = p_cb->eon_af.num_af = 0xFF;
    p_cb->eon_ta_tp = 0xFF;
    memset(p_cb->eon_ps, ' ', 8);
}

void BTA_FmRDSInitDecoder(void) {
    std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
    // Also removes the client, so that another application can register.
    memset(&bta_rds_cb, 0, sizeof bta_rds_cb);
}

UINT8 BTA_FmRDSRegister(UINT8 rds_mode, UINT32 event_mask, tBTA_RDS_CBACK* p_cback, UINT8 app_id) {
    // Refused before the answer below, which needs a callback.
    if (p_cback == NULL) return BTA_RDS_REFUSED;
    std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
    tBTA_RDS_CB* p_cb = &bta_rds_cb;
    UINT8 status = BTA_RDS_REFUSED;
    // There is one client at a time. The same application may register again, which starts the
    // decoder afresh; another one is refused until BTA_FmRDSInitDecoder has run.
    if (p_cb->app_id == 0 || p_cb->app_id == app_id) {
        memset(p_cb, 0, sizeof *p_cb);
        p_cb->rds_mode = rds_mode;
        p_cb->event_mask = event_mask;
        p_cb->p_cback = p_cback;
        p_cb->app_id = app_id;
        bta_rds_reset_state(p_cb);
        status = BTA_RDS_OK;
    }
    /* the answer goes to the caller, registered or not */
    p_cback(BTA_RDS_REG_EVT, &status, app_id);
    return status;
}

UINT8 BTA_FmRDSResetDecoder(UINT8 app_id) {
    std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
    if (app_id != bta_rds_cb.app_id) return BTA_RDS_WRONG_APP;
    bta_rds_reset_state(&bta_rds_cb);
    return BTA_RDS_OK;
}

UINT8 BTA_FmRDSDecode(UINT8 app_id, UINT8* p_data, UINT16 length) {
    std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
    tBTA_RDS_CB* p_cb = &bta_rds_cb;
    if (app_id != p_cb->app_id) return BTA_RDS_WRONG_APP;
    // An empty call succeeds without touching the kept part of a group, and no statistics are sent
    // for it.
    if (length == 0 || p_data == NULL) return BTA_RDS_OK;
    bta_rds_assemble(p_cb, p_data, length);
    APPL_TRACE_DEBUG("BTA_FmRDSDecode ends: length = %d", length);
    UINT32 stats[4];
    // The client gets a copy of the totals, so it cannot change the counters. They are sent after
    // each call with data, even when no group was completed.
    memcpy(stats, p_cb->stats, sizeof stats);
    bta_rds_report(p_cb, BTA_RDS_STATS_EVT, stats);
    return BTA_RDS_OK;
}

UINT8 BTA_FMPrintAFstatus(void) {
    std::lock_guard<std::recursive_mutex> g(bta_rds_lock);
    // Nonzero once the current list has been reported, be it complete or cut short, and until a
    // new list starts.
    return bta_rds_cb.af_list.af_ready;
}
