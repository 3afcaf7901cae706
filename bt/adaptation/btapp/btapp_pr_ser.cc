/* The printing adaptation's flat payloads. */
#include "btapp_pr_ser.h"

#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"

/* ---- reading the framework's commands ---- */

void btapp_pr_rd_init(tBTAPP_PR_RD* r, const UINT8* p, size_t len) {
    r->p = p;
    r->end = p + len;
    r->failed = FALSE;
}

// Compares the room left instead of computing p + n, so a huge length can't wrap the pointer. The
// failure is sticky: later extractors return zero or NULL, which lets the decoders test failed
// once, at the end.
static BOOLEAN rd_have(tBTAPP_PR_RD* r, size_t n) {
    if (r->failed || (size_t)(r->end - r->p) < n) {
        r->failed = TRUE;
        return FALSE;
    }
    return TRUE;
}

UINT8 ExtractBulkByte(tBTAPP_PR_RD* r) {
    if (!rd_have(r, 1)) return 0;
    return *r->p++;
}

UINT32 ExtractBulkInt32(tBTAPP_PR_RD* r) {
    if (!rd_have(r, 4)) return 0;
    UINT32 v = (UINT32)r->p[0] | ((UINT32)r->p[1] << 8) | ((UINT32)r->p[2] << 16) | ((UINT32)r->p[3] << 24);
    r->p += 4;
    return v;
}

// The value travels as a full 32-bit word, so four bytes are consumed and the upper half is
// dropped: 0x00012345 gives 0x2345.
UINT16 ExtractBulkInt16(tBTAPP_PR_RD* r) {
    return (UINT16)(ExtractBulkInt32(r) & 0xFFFF);
}

char* ExtractBulkString(tBTAPP_PR_RD* r) {
    UINT32 n = ExtractBulkInt32(r);
    if (r->failed || n == 0) return NULL;
    // Checked before malloc, so a length the payload can't back never causes an allocation. A
    // length of 0 has already returned NULL without failing the reader.
    if (!rd_have(r, n)) return NULL;
    char* s = (char*)malloc((size_t)n + 1);
    if (s != NULL) {
        memcpy(s, r->p, n);
        s[n] = '\0';
    }
    r->p += n;
    return s;
}

void ExtractBulkFixedByteArray(tBTAPP_PR_RD* r, UINT8* p_out, UINT32 req) {
    // Cleared before the length is read, so a failed field leaves zeros and a short one is padded
    // with them.
    memset(p_out, 0, req);
    UINT32 n = ExtractBulkInt32(r);
    if (r->failed) return;
    if (n != req) APPL_TRACE_DEBUG("ExtractBulkFixedByteArray: Required %d, Found %d", (int)req, (int)n);
    // A length other than req is just logged; running past the payload is what fails the field.
    // The reader skips all n bytes even if fewer are kept, or the next field would start inside
    // this one.
    if (!rd_have(r, n)) return;
    memcpy(p_out, r->p, n < req ? n : req);
    r->p += n;
}

// A presence word of 0 gives FALSE with the reader still good; a set word with too few bytes
// behind it gives FALSE and fails the reader.
BOOLEAN ExtractBulkBipParameters(tBTAPP_PR_RD* r, tBTA_PR_BI_DESC* p_out) {
    memset(p_out, 0, sizeof *p_out);
    if (ExtractBulkInt32(r) == 0 || !rd_have(r, sizeof *p_out)) return FALSE;
    const UINT8* p = r->p;
    p_out->size = (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
    p_out->w1 = (UINT16)(p[4] | (p[5] << 8));
    p_out->h1 = (UINT16)(p[6] | (p[7] << 8));
    p_out->w2 = (UINT16)(p[8] | (p[9] << 8));
    p_out->h2 = (UINT16)(p[10] | (p[11] << 8));
    // Copying one byte less than the field holds keeps the last zero from memset, so the text is
    // terminated even if it was sent without a terminator.
    memcpy(p_out->encoding, p + 12, sizeof p_out->encoding - 1);
    p_out->transform = p[22];
    r->p += sizeof *p_out;
    return TRUE;
}

static UINT16 g16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 g32(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

BOOLEAN ExtractBulkBppParameters(tBTAPP_PR_RD* r, tBTA_PR_BP_PARAMS* p_out) {
    memset(p_out, 0, sizeof *p_out);
    if (ExtractBulkInt32(r) == 0 || !rd_have(r, sizeof *p_out)) return FALSE;
    const UINT8* p = r->p;
    p_out->copies = g32(p);
    p_out->number_up = g32(p + 4);
    memcpy(p_out->media_size, p + 8, sizeof p_out->media_size - 1);
    p_out->media_type = g16(p + 40);
    p_out->orientation = g16(p + 42);
    p_out->sides = g16(p + 44);
    p_out->quality = g16(p + 46);
    p_out->ref_chnl = p[48];
    p_out->precise_job = p[49];
    r->p += sizeof *p_out;
    return TRUE;
}

// Resetting the pointers makes a second call harmless, since free() accepts NULL.
void btapp_pr_print_free(tBTAPP_PR_PRINT_CMD* c) {
    free(c->p_mime);
    free(c->p_path);
    c->p_mime = c->p_path = NULL;
}

BOOLEAN btapp_pr_decode_print(const UINT8* p, size_t len, tBTAPP_PR_PRINT_CMD* c) {
    memset(c, 0, sizeof *c);
    tBTAPP_PR_RD r;
    btapp_pr_rd_init(&r, p, len);
    ExtractBulkFixedByteArray(&r, c->bd_addr, BD_ADDR_LEN);
    c->services = ExtractBulkInt32(&r);
    c->format = ExtractBulkByte(&r);
    c->p_mime = ExtractBulkString(&r);
    c->p_path = ExtractBulkString(&r);
    (void)ExtractBulkInt32(&r); /* reserved */
    c->has_bi = ExtractBulkBipParameters(&r, &c->bi);
    c->has_bp = ExtractBulkBppParameters(&r, &c->bp);
    // If the first string was read and the second failed, the first is still allocated. Freeing
    // here leaves the caller of a refused command nothing to release.
    if (r.failed) {
        btapp_pr_print_free(c);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN btapp_pr_decode_get_caps(const UINT8* p, size_t len, BD_ADDR bd_addr, UINT32* p_services) {
    tBTAPP_PR_RD r;
    btapp_pr_rd_init(&r, p, len);
    ExtractBulkFixedByteArray(&r, bd_addr, BD_ADDR_LEN);
    *p_services = ExtractBulkInt32(&r);
    // The outputs are written even on FALSE; the services word is then 0.
    return !r.failed;
}

BOOLEAN btapp_pr_decode_auth(const UINT8* p, size_t len, char** pp_password, char** pp_userid) {
    tBTAPP_PR_RD r;
    btapp_pr_rd_init(&r, p, len);
    *pp_password = ExtractBulkString(&r);
    *pp_userid = ExtractBulkString(&r);
    if (r.failed) {
        free(*pp_password);
        free(*pp_userid);
        *pp_password = *pp_userid = NULL;
        return FALSE;
    }
    return TRUE;
}

/* ---- writing the capabilities ---- */

static BOOLEAN wr_room(const tBTAPP_PR_WR* w, size_t n) {
    // Subtracting can't overflow as len + n could. It relies on len <= cap, which holds because
    // the writers check for room before they advance len.
    return w->cap - w->len >= n;
}

BOOLEAN AppendBulkByte(tBTAPP_PR_WR* w, UINT8 v) {
    if (!wr_room(w, 1)) return FALSE;
    w->p[w->len++] = v;
    return TRUE;
}

static void p32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}
static void p16(UINT8* p, UINT16 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}

BOOLEAN AppendBulkInt(tBTAPP_PR_WR* w, UINT32 v) {
    if (!wr_room(w, 4)) return FALSE;
    p32(w->p + w->len, v);
    w->len += 4;
    return TRUE;
}

// The length as sent, terminator included: "abc" gives 4. With limit 128, a text of 200 characters
// stops strnlen at 128, makes 129 and is lowered to 128.
static UINT32 str_len_for(const char* s, UINT32 limit) {
    if (s == NULL || limit == 0) return 0;
    size_t n = strnlen(s, limit) + 1;
    return n < limit ? (UINT32)n : limit;
}

// Must match what AppendStructString writes for this limit, because append_list and append_bp
// reserve room with it and then ignore the append's result.
static size_t str_size(const char* s) {
    return 4 + str_len_for(s, BTAPP_PR_STR_LIMIT);
}

BOOLEAN AppendStructString(tBTAPP_PR_WR* w, const char* s, UINT32 limit) {
    UINT32 n = str_len_for(s, limit);
    // Length and text are checked as one, so a string goes out whole or not at all and the
    // AppendBulkInt below can't fail.
    if (!wr_room(w, 4 + (size_t)n)) return FALSE;
    AppendBulkInt(w, n);
    if (n) {
        memcpy(w->p + w->len, s, n - 1);
        w->p[w->len + n - 1] = '\0';
        w->len += n;
    }
    return TRUE;
}

static void put_desc(UINT8* p, const tBTA_PR_BI_DESC* d) {
    memset(p, 0, BTAPP_PR_IMG_FMT_LEN);
    p32(p, d->size);
    p16(p + 4, d->w1);
    p16(p + 6, d->h1);
    p16(p + 8, d->w2);
    p16(p + 10, d->h2);
    memcpy(p + 12, d->encoding, strnlen(d->encoding, sizeof d->encoding - 1));
    p[22] = d->transform;
}

/* the imaging record: the preferred format, the two list words, the flags and counts */
static void append_bi(tBTAPP_PR_WR* w, const tBTA_PR_BI_CAPS* c, UINT8* p_present) {
    if (!wr_room(w, BTAPP_PR_BI_REC_LEN)) {
        // The caller has already set this word to 1; it must go back to 0 or the reader would
        // expect a record.
        p32(p_present, 0);
        return;
    }
    // r stays at the record's start while len moves on, so the counts and list words can be filled
    // in once it is known how many formats fitted.
    UINT8* r = w->p + w->len;
    memset(r, 0, BTAPP_PR_BI_REC_LEN);
    put_desc(r, &c->preferred);
    memcpy(r + 32, c->filter, 4);
    r[36] = c->elems;
    memcpy(r + 39, c->dpof, 4);
    r[43] = c->num_sets;
    r[44] = c->char_stamp;
    r[45] = c->trimming;
    w->len += BTAPP_PR_BI_REC_LEN;
    UINT8 n = 0;
    if (c->p_img_fmt)
        for (; n < c->num_img_fmt && wr_room(w, BTAPP_PR_IMG_FMT_LEN); n++) {
            put_desc(w->p + w->len, &c->p_img_fmt[n]);
            w->len += BTAPP_PR_IMG_FMT_LEN;
        }
    // Counts what was written, not what the printer has. With cap 600, 340 bytes remain after 212
    // + 48, so 14 formats of 24 bytes fit.
    r[37] = n;
    p32(r + 24, n ? 1 : 0);
    UINT8 m = 0;
    /* once the image formats are cut nothing follows them */
    if (c->p_att_fmt && n == (c->p_img_fmt ? c->num_img_fmt : 0))
        for (; m < c->num_att_fmt && wr_room(w, BTAPP_PR_ATT_FMT_LEN); m++) {
            UINT8* a = w->p + w->len;
            memset(a, 0, BTAPP_PR_ATT_FMT_LEN);
            memcpy(a, c->p_att_fmt[m].content_type, strnlen(c->p_att_fmt[m].content_type, 20));
            memcpy(a + 21, c->p_att_fmt[m].charset, strnlen(c->p_att_fmt[m].charset, 10));
            w->len += BTAPP_PR_ATT_FMT_LEN;
        }
    r[38] = m;
    p32(r + 28, m ? 1 : 0);
}

static void put_bp_rec(UINT8* r, const tBTA_PR_BP_ATTR* a) {
    memset(r, 0, BTAPP_PR_BP_REC_LEN);
    r[0] = a->status;
    p16(r + 2, a->bpp_status);
    p32(r + 4, a->max_copies);
    p32(r + 8, a->max_numup);
    p32(r + 12, a->queued_jobs);
    p32(r + 16, a->btp_width);
    p32(r + 20, a->btp_height);
    p32(r + 24, a->num_media);
    p32(r + 28, a->media_types[0]);
    p32(r + 32, a->media_types[1]);
    memcpy(r + 36, a->char_rep, 16);
    p32(r + 52, a->p_name ? 1 : 0);
    p32(r + 56, a->p_location ? 1 : 0);
    // Eight-byte slots from offset 60: slot 2 has its type at 76 and its flag at 80. The size
    // texts themselves follow the record.
    for (int i = 0; i < BTA_PR_MAX_MEDIA; i++) {
        p16(r + 60 + 8 * i, a->media[i].type);
        p32(r + 64 + 8 * i, a->media[i].p_size ? 1 : 0);
    }
    p16(r + 124, a->pr_state);
    p16(r + 126, a->state_reason);
    p16(r + 128, a->sides);
    p16(r + 130, a->quality);
    p16(r + 132, a->orientation);
    r[134] = a->color;
    r[135] = a->enhanced;
    p32(r + 136, a->p_doc_fmts ? 1 : 0);
    p32(r + 140, a->p_media_sizes ? 1 : 0);
    p32(r + 144, a->p_img_fmts ? 1 : 0);
}

/* one list node by node; FALSE when it had to be cut (the last node written then says no
 * next node, or the record's head word says no list) */
static BOOLEAN append_list(tBTAPP_PR_WR* w, const tBTA_PR_LIST* n, UINT8* p_head) {
    // The word that promises the next node: first the record's head word, then the previous node's
    // first word. If the third node doesn't fit, the second, already written with 1, is set back
    // to 0 through it.
    UINT8* p_link = p_head;
    for (; n != NULL; n = n->p_next) {
        if (!wr_room(w, 8 + str_size(n->p_text))) {
            p32(p_link, 0);
            return FALSE;
        }
        UINT8* node = w->p + w->len;
        p32(node, n->p_next ? 1 : 0);
        p32(node + 4, n->p_text ? 1 : 0);
        w->len += 8;
        AppendStructString(w, n->p_text, BTAPP_PR_STR_LIMIT);
        p_link = node;
    }
    return TRUE;
}

static void append_bp(tBTAPP_PR_WR* w, const tBTA_PR_BP_ATTR* a, UINT8* p_present) {
    // The record and its strings go out together or not at all. With eight media slots, one
    // holding a 16-character size, a 14-character name and no location, that is 452 + 10 * 4 + 17
    // + 15 = 524 bytes.
    size_t fixed = BTAPP_PR_BP_REC_LEN + str_size(a->p_name) + str_size(a->p_location);
    for (int i = 0; i < BTA_PR_MAX_MEDIA; i++) fixed += str_size(a->media[i].p_size);
    if (!wr_room(w, fixed)) {
        p32(p_present, 0);
        return;
    }
    UINT8* r = w->p + w->len;
    put_bp_rec(r, a);
    w->len += BTAPP_PR_BP_REC_LEN;
    for (int i = 0; i < BTA_PR_MAX_MEDIA; i++) AppendStructString(w, a->media[i].p_size, BTAPP_PR_STR_LIMIT);
    AppendStructString(w, a->p_name, BTAPP_PR_STR_LIMIT);
    AppendStructString(w, a->p_location, BTAPP_PR_STR_LIMIT);
    const tBTA_PR_LIST* lists[3] = {a->p_doc_fmts, a->p_media_sizes, a->p_img_fmts};
    BOOLEAN whole = TRUE;
    for (int i = 0; i < 3; i++) {
        // After a cut, the remaining head words, set to 1 by put_bp_rec for non-NULL lists, are
        // cleared, so a later short list can't slip into the leftover room.
        if (!whole) {
            p32(r + 136 + 4 * i, 0);
            continue;
        }
        whole = append_list(w, lists[i], r + 136 + 4 * i);
    }
    if (!whole) APPL_TRACE_WARNING("Printer capabilities cut to %d bytes", (int)w->cap);
}

size_t AppendCapsStruct(const tBTA_PR_CAPS* c, UINT8* p_out, size_t cap) {
    APPL_TRACE_DEBUG("Serializing printer capabilities.");
    tBTAPP_PR_WR w = {p_out, 0, cap};
    if (!wr_room(&w, BTA_PR_EVT_LEN)) return 0;
    UINT8* r = p_out;
    memset(r, 0, BTA_PR_EVT_LEN);
    p32(r, c->services);
    p32(r + 4, c->bp_doc_fmts);
    p32(r + 8, c->op_doc_fmts);
    p16(r + 12, c->bi_features);
    // Both words are provisional: append_bi and append_bp get their addresses and clear them when
    // the record doesn't fit.
    p32(r + 16, c->p_bi_caps ? 1 : 0);
    p32(r + 20, c->p_bp_attr ? 1 : 0);
    w.len = BTA_PR_EVT_LEN;
    if (c->p_bi_caps)
        append_bi(&w, c->p_bi_caps, r + 16);
    else
        APPL_TRACE_DEBUG("No BIP Attributes detected");
    if (c->p_bp_attr)
        append_bp(&w, c->p_bp_attr, r + 20);
    else
        APPL_TRACE_DEBUG("No BPP Attributes detected");
    return w.len;
}
