/* The imaging XML objects as read: one parser per object, fed piece after piece (an object
 * may be cut anywhere between two packets), filling the result record as elements and
 * attributes arrive. */
#include <stdlib.h>
#include <string.h>

#include "bip_int.h"
#include "xml_api.h"

// Turns imaging XML, handed over in pieces, into one result record. bip_xp_init ties a parser to
// the caller's record, bip_xp_parse feeds a piece to the XML engine, and the engine calls
// on_event, which follows the depth of the open elements. The root's name picks the object type,
// an element directly under it picks the record to fill, and its attributes are written there. A
// construct cut at the end of a piece waits in the carry buffer, so one parser has to see the
// pieces in order until the root closes or the input proves broken.
#define BIP_XP_CARRY 512 /* the longest construct that may be cut between two pieces */
#define BIP_XP_DEPTH 4

// State kept from one piece to the next. The result record belongs to the caller and must stay in
// place while the parser is in use.
struct tBIP_XP {
    tXML_PARSE_STATE st;
    UINT8 carry[BIP_XP_CARRY];
    tBIP_XML_RESULT* res;
    UINT8 depth;
    char elem[BIP_XP_DEPTH][24]; /* names of the open elements */
    // NULL while an unknown or surplus element is open, which makes attr skip its attributes.
    void* cur;                   /* the record the current element fills */
    bool last;
    // Sticky: once set, later calls of bip_xp_parse are refused before they reach the engine.
    bool bad;
    bool closed; /* the root element ended */
};

namespace {

// The text comes as pointer and length, so the lengths are compared first; "image" is then not
// taken for "image-formats".
bool is(const tXML_STR& s, const char* name) {
    size_t n = strlen(name);
    return s.len == n && memcmp(s.p, name, n) == 0;
}

/* copies a value into a field, cut to the field's limit */
void put(char* dst, size_t size, const tXML_STR& v) {
    // The limit includes the terminator: a field of 24 bytes takes at most 23 characters.
    size_t n = v.len < size - 1 ? v.len : size - 1;
    memcpy(dst, v.p, n);
    dst[n] = 0;
}
// dst has to be a real array; with a pointer, sizeof would give the size of the pointer.
#define PUT(dst, v) put((dst), sizeof(dst), (v))

/* an image handle is taken only as seven digits: a longer one cut short would name another
 * image */
void put_handle(char* dst, const tXML_STR& v) {
    // Emptied first, so a refused handle leaves an empty string, even over an earlier good value.
    dst[0] = 0;
    if (v.len != BIP_HANDLE_LEN) {
        BIP_TRACE_WARNING("bip xml: handle of %d characters refused", (int)v.len);
        return;
    }
    // A terminated copy is checked before dst is touched again; dst needs room for BIP_HANDLE_LEN
    // + 1 bytes.
    char h[BIP_HANDLE_LEN + 1];
    memcpy(h, v.p, BIP_HANDLE_LEN);
    h[BIP_HANDLE_LEN] = 0;
    if (bip_handle_valid(h))
        memcpy(dst, h, sizeof h);
    else
        BIP_TRACE_WARNING("bip xml: handle is not seven digits");
}

// Reads leading digits and stops at the first other character: "120kB" gives 120, and an empty or
// non-numeric value gives 0. The 64-bit sum cannot overflow, as it is checked after each digit.
UINT32 dec(const tXML_STR& v) {
    UINT64 x = 0;
    for (UINT16 i = 0; i < v.len && v.p[i] >= '0' && v.p[i] <= '9'; i++) {
        x = x * 10 + (v.p[i] - '0');
        if (x > 0xFFFFFFFFu) return 0xFFFFFFFFu; /* a huge number saturates */
    }
    return (UINT32)x;
}

void pixel_str(const tXML_STR& v, tBIP_PIXEL* px) {
    bip_pixel_parse((const char*)v.p, v.len, px);
}

// 0 means unknown: start_elem then finds no record and the content is skipped, yet the parse can
// still end with BIP_XP_DONE. A caller has to look at obj as well as the return code.
UINT8 obj_of(const tXML_STR& n) {
    if (is(n, "image-descriptor")) return BIP_OBJ_IMAGE_DESC;
    if (is(n, "image-handles-descriptor")) return BIP_OBJ_HANDLES_DESC;
    if (is(n, "images-listing")) return BIP_OBJ_LISTING;
    if (is(n, "attachment-descriptor")) return BIP_OBJ_ATT_DESC;
    if (is(n, "image-properties")) return BIP_OBJ_PROPERTIES;
    if (is(n, "imaging-capabilities")) return BIP_OBJ_CAPABILITIES;
    return 0;
}

// Shared by the elements that describe an image. With fmt set, transformation is ignored, as for
// "native" and "image-formats"; an unknown transformation name becomes BIP_TRANS_NONE.
void desc_attr(tBIP_IMAGE_DESC* d, const tXML_STR& n, const tXML_STR& v, bool fmt) {
    if (is(n, "encoding"))
        PUT(d->encoding, v);
    else if (is(n, "pixel"))
        pixel_str(v, &d->pixel);
    else if (is(n, "size") || is(n, "maxsize"))
        d->size = dec(v);
    else if (!fmt && is(n, "transformation"))
        d->transform = is(v, "stretch") ? BIP_TRANS_STRETCH
                       : is(v, "crop")  ? BIP_TRANS_CROP
                       : is(v, "fill")  ? BIP_TRANS_FILL
                                        : BIP_TRANS_NONE;
}

/* created or modified of a filter: a time alone marks it present, "from-to" fills both */
void range_attr(const tXML_STR& v, char* from, char* to) {
    // At 16 characters or fewer nothing is copied and both strings stay as they were; the caller
    // has already set the present bit.
    if (v.len <= 16) return;
    memcpy(from, v.p, 16);
    from[16] = 0;
    if (v.len > 32) {
        const UINT8* dash = (const UINT8*)memchr(v.p, '-', v.len);
        // Sixteen bytes must remain after the dash, or the copy would run past the value. With 33
        // characters and the dash at index 16, 33 - 16 - 1 = 16 remain and are taken.
        if (dash && (size_t)(v.p + v.len - dash - 1) >= 16) {
            memcpy(to, dash + 1, 16);
            to[16] = 0;
        }
    }
}

/* a new element under the root: where its attributes go, NULL for none */
void* start_elem(tBIP_XP* x, const tXML_STR& n) {
    tBIP_XML_RESULT* r = x->res;
    auto add = [&](UINT8* count, void* arr, size_t elem_size) -> void* {
        // The arrays hold BIP_MAX_ENTRIES records. Beyond that the element gets no record and is
        // counted in dropped, while parsing goes on.
        if (*count >= BIP_MAX_ENTRIES) {
            if (r->dropped++ == 0)
                BIP_TRACE_WARNING("bip xml: more than %d entries, the rest dropped", BIP_MAX_ENTRIES);
            return NULL;
        }
        // The slot is counted as soon as the element opens, so one without attributes still leaves
        // a zeroed entry.
        return (UINT8*)arr + elem_size * (*count)++;
    };
    switch (r->obj) {
        case BIP_OBJ_IMAGE_DESC:
            return is(n, "image") ? &r->desc : NULL;
        case BIP_OBJ_HANDLES_DESC:
            return is(n, "filtering-parameters") ? &r->filter : NULL;
        case BIP_OBJ_ATT_DESC:
            return is(n, "attachment") ? &r->att : NULL;
        case BIP_OBJ_LISTING:
            return is(n, "image") ? add(&r->num_entries, r->entries, sizeof r->entries[0]) : NULL;
        case BIP_OBJ_PROPERTIES:
            if (is(n, "native")) return &r->props.native;
            // Variants here and image-formats of the capabilities share the formats array; the
            // object type decides which count goes with it.
            if (is(n, "variant")) return add(&r->props.num_variant, r->formats, sizeof r->formats[0]);
            if (is(n, "attachment")) return add(&r->props.num_attach, r->attach, sizeof r->attach[0]);
            return NULL;
        case BIP_OBJ_CAPABILITIES:
            if (is(n, "preferred-format")) {
                // The presence bit is set by the element itself, even if it carries no attributes.
                r->caps.elems |= BIP_CAPS_PREFERRED;
                return &r->caps.preferred;
            }
            if (is(n, "image-formats")) return add(&r->caps.num_img_fmt, r->formats, sizeof r->formats[0]);
            if (is(n, "attachment-formats"))
                return add(&r->caps.num_att_fmt, r->att_fmt, sizeof r->att_fmt[0]);
            if (is(n, "filtering-parameters")) {
                r->caps.elems |= BIP_CAPS_FILTER;
                return &r->caps.filter;
            }
            if (is(n, "DPOF-options")) {
                r->caps.elems |= BIP_CAPS_DPOF;
                return &r->caps.dpof;
            }
            return NULL;
    }
    return NULL;
}

void attr(tBIP_XP* x, const tXML_STR& n, const tXML_STR& v) {
    tBIP_XML_RESULT* r = x->res;
    // on_event raises the depth when a tag opens, so a root's attributes arrive at depth 1 and
    // those of its children at depth 2.
    if (x->depth == 1) { /* the root's own */
        if (r->obj == BIP_OBJ_PROPERTIES) {
            if (is(n, "handle")) put_handle(r->props.handle, v);
            if (is(n, "friendly-name")) PUT(r->props.friendly_name, v);
        }
        return;
    }
    if (x->depth != 2 || x->cur == NULL) return;
    const char* el = x->elem[1];
    // Flag attributes count as set when the value begins with '1'; the filter and DPOF branches
    // below use this.
    bool one = v.len > 0 && v.p[0] == '1';
    switch (r->obj) {
        case BIP_OBJ_IMAGE_DESC:
            desc_attr(&r->desc, n, v, false);
            break;
        case BIP_OBJ_HANDLES_DESC: {
            tBIP_IMG_HDL_FILTER* f = &r->filter;
            if (is(n, "created")) {
                f->present |= BIP_FLT_CREATED;
                range_attr(v, f->created_from, f->created_to);
            } else if (is(n, "modified")) {
                f->present |= BIP_FLT_MODIFIED;
                range_attr(v, f->modified_from, f->modified_to);
            } else if (is(n, "encoding")) {
                f->present |= BIP_FLT_ENCODING;
                PUT(f->encoding, v);
            } else if (is(n, "pixel")) {
                f->present |= BIP_FLT_PIXEL;
                pixel_str(v, &f->pixel);
            }
            break;
        }
        case BIP_OBJ_ATT_DESC: {
            tBIP_ATT_DESC* a = &r->att;
            if (is(n, "content-type")) {
                a->present |= BIP_ATT_CONTENT_TYPE;
                PUT(a->content_type, v);
            } else if (is(n, "charset")) {
                a->present |= BIP_ATT_CHARSET;
                PUT(a->charset, v);
            } else if (is(n, "name")) {
                a->present |= BIP_ATT_NAME;
                PUT(a->name, v);
            } else if (is(n, "size")) {
                a->present |= BIP_ATT_SIZE;
                a->size = dec(v);
            } else if (is(n, "created")) {
                a->present |= BIP_ATT_CREATED;
                PUT(a->created, v);
            }
            break;
        }
        case BIP_OBJ_LISTING: {
            tBIP_LIST_ENTRY* e = (tBIP_LIST_ENTRY*)x->cur;
            if (is(n, "handle")) put_handle(e->handle, v);
            if (is(n, "created")) PUT(e->created, v);
            if (is(n, "modified")) PUT(e->modified, v);
            break;
        }
        case BIP_OBJ_PROPERTIES:
            if (strcmp(el, "attachment") == 0) {
                tBIP_ATTACHMENT* a = (tBIP_ATTACHMENT*)x->cur;
                if (is(n, "content-type")) PUT(a->content_type, v);
                if (is(n, "charset")) PUT(a->charset, v);
                if (is(n, "name")) PUT(a->name, v);
                if (is(n, "created")) PUT(a->created, v);
                if (is(n, "modified")) PUT(a->modified, v);
                if (is(n, "size")) a->size = dec(v);
            } else {
                desc_attr((tBIP_IMAGE_DESC*)x->cur, n, v, strcmp(el, "native") == 0);
            }
            break;
        case BIP_OBJ_CAPABILITIES:
            if (strcmp(el, "attachment-formats") == 0) {
                tBIP_ATT_FORMAT* a = (tBIP_ATT_FORMAT*)x->cur;
                if (is(n, "content-type")) PUT(a->content_type, v);
                if (is(n, "charset")) PUT(a->charset, v);
            } else if (strcmp(el, "filtering-parameters") == 0) {
                // Anything but '1' adds no bit, so the mask holds just the supported filters.
                if (!one) break;
                if (is(n, "created")) r->caps.filter |= BIP_FSUP_CREATED;
                if (is(n, "modified")) r->caps.filter |= BIP_FSUP_MODIFIED;
                if (is(n, "encoding")) r->caps.filter |= BIP_FSUP_ENCODING;
                if (is(n, "pixel")) r->caps.filter |= BIP_FSUP_PIXEL;
            } else if (strcmp(el, "DPOF-options") == 0) {
                if (is(n, "number-sets")) {
                    UINT32 k = dec(v);
                    // Capped rather than cut to 16 bits: 65537 becomes 65535, where a plain cast
                    // would give 1.
                    r->caps.number_sets = (UINT16)(k > 0xFFFF ? 0xFFFF : k);
                }
                if (!one) break;
                if (is(n, "standard-print")) r->caps.dpof |= BIP_DPOF_STANDARD;
                if (is(n, "index-print")) r->caps.dpof |= BIP_DPOF_INDEX;
                if (is(n, "multiple-image-print")) r->caps.dpof |= BIP_DPOF_MULTIPLE;
                if (is(n, "specific-size-print")) r->caps.dpof |= BIP_DPOF_SPECIFIC;
                if (is(n, "character-stamp")) r->caps.dpof |= BIP_DPOF_CHAR_STAMP;
                if (is(n, "trimming")) r->caps.dpof |= BIP_DPOF_TRIMMING;
            } else {
                desc_attr((tBIP_IMAGE_DESC*)x->cur, n, v, strcmp(el, "image-formats") == 0);
            }
            break;
    }
}

void pop(tBIP_XP* x) {
    // The depth check keeps a stray end tag from wrapping the counter. Reaching 0 means the root
    // has ended, which bip_xp_parse takes for a complete object.
    if (x->depth > 0 && --x->depth == 0) x->closed = true;
    // Back at the root or outside it, the record must not receive further attributes.
    if (x->depth < 2) x->cur = NULL;
}

BOOLEAN on_event(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    tBIP_XP* x = static_cast<tBIP_XP*>(u);
    switch (ev) {
        case XML_TAG:
            // Both choices are made at the old depth, before it is raised: 0 is the root, 1 a
            // child of it.
            if (x->depth == 0) {
                x->res->obj = obj_of(e->name);
                if (x->res->obj == 0) BIP_TRACE_WARNING("bip xml: unknown object");
            } else if (x->depth == 1) {
                x->cur = start_elem(x, e->name);
            }
            // Names are cut to 23 characters. attr compares just the second-level one, and the
            // longest it looks for, "filtering-parameters", has 20.
            if (x->depth < BIP_XP_DEPTH) put(x->elem[x->depth], sizeof x->elem[0], e->name);
            // Stops at 255, since a wrap to 0 would make the next nested tag look like a root.
            x->depth = (UINT8)(x->depth < 255 ? x->depth + 1 : 255);
            break;
        case XML_ATTRIBUTE:
            attr(x, e->name, e->value);
            break;
        case XML_TAG_END:
            // A tag end with the flag set closes its element here, in the same way as an end tag.
            if (e->flag) pop(x);
            break;
        case XML_ETAG:
            pop(x);
            break;
        case XML_QUERY:
            // Hands the engine the caller's word on whether this piece is the last.
            return x->last;
    }
    return TRUE;
}

}  // namespace

// Reads "w*h" or a range "w1*h1-w2*h2"; parts not reached stay 0. "640*480-1600*1200" fills all
// four. In "80**-640*480" the second '*' stands in for the first height, so h1 stays 0 and the
// upper bound is 640 by 480.
void bip_pixel_parse(const char* p, UINT16 len, tBIP_PIXEL* px) {
    memset(px, 0, sizeof *px);
    UINT16 i = 0;
    auto rd = [&]() -> UINT16 {
        UINT32 v = 0;
        while (i < len && p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + (UINT32)(p[i++] - '0');
            // Capped at each digit, so a long run of digits neither overflows nor wraps.
            if (v > 0xFFFF) v = 0xFFFF;
        }
        return (UINT16)v;
    };
    px->w1 = rd();
    if (i >= len || p[i] != '*') return;
    i++;
    if (i < len && p[i] == '*')
        i++;
    else
        px->h1 = rd();
    if (i >= len || p[i] != '-') return;
    i++;
    px->w2 = rd();
    // Steps over the separator between the two upper numbers without checking which character it
    // is.
    if (i < len) i++;
    px->h2 = rd();
}

// Clears the caller's record, so nothing needs to be preset in it. NULL comes back for a NULL
// record or when memory is short; otherwise the parser is released with bip_xp_free.
tBIP_XP* bip_xp_init(tBIP_XML_RESULT* p_res) {
    if (p_res == NULL) return NULL;
    tBIP_XP* x = static_cast<tBIP_XP*>(calloc(1, sizeof(tBIP_XP)));
    if (x == NULL) return NULL;
    memset(p_res, 0, sizeof *p_res);
    x->res = p_res;
    XML_InitPars(&x->st, on_event, x);
    // Gives the engine the parser's own buffer for an unfinished construct, since the copy of a
    // piece is freed after each call.
    x->st.last_bfr.p = x->carry;
    x->st.last_bfr.size = sizeof x->carry;
    return x;
}

UINT8 bip_xp_parse(tBIP_XP* x, const UINT8* p, UINT16 len, BOOLEAN last) {
    if (x == NULL) return BIP_XP_BROKEN;
    if (x->bad) return BIP_XP_BROKEN;
    x->last = last;
    /* the engine may change text in place: it works on its own copy */
    UINT8* copy = static_cast<UINT8*>(malloc(len ? len : 1));
    // One byte is asked for even when len is 0, because malloc(0) may return NULL and an empty
    // last piece would then look like a failure.
    if (copy == NULL) return BIP_XP_BROKEN;
    if (len) memcpy(copy, p, len);
    tXML_MBUF b = {0, copy, copy + len};
    UINT16 r = XML_MulParse(&x->st, &b);
    free(copy);
    tBIP_XML_RESULT* res = x->res;
    // These pointers lead into the record itself, so a copied or moved record would still point at
    // the old arrays. They stay NULL while a count is 0.
    if (res->props.num_variant) res->props.p_variant = res->formats;
    if (res->props.num_attach) res->props.p_attach = res->attach;
    if (res->caps.num_img_fmt) res->caps.p_img_fmt = res->formats;
    if (res->caps.num_att_fmt) res->caps.p_att_fmt = res->att_fmt;
    BIP_TRACE_DEBUG("bip_xp_parse obj: %x, res: %d", res->obj, r);
    // An object whose root is still open after the last piece is cut off and counts as broken,
    // even if each piece parsed without error.
    if (r == XML_ERR || x->st.broken || (last && !x->closed)) {
        x->bad = true;
        return BIP_XP_BROKEN;
    }
    // The end of the root decides, not the last flag, so an object can be done before the caller
    // marks a piece as last.
    return x->closed ? BIP_XP_DONE : BIP_XP_MORE;
}

void bip_xp_free(tBIP_XP* x) {
    free(x);
}
