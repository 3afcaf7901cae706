/* The incremental XML parser. Each call reads whole constructs (a start tag with its
 * attributes, an end tag, a text run, a comment...) and reports them; a construct the data
 * ends in is reported by no event in that call: it is kept, put in the carry buffer at the
 * next call together with the beginning of the new buffer, and read from there without a
 * seam. */
#include <stdint.h>
#include <string.h>

#include "bt_trace.h"
#include "xml_api.h"

// Turns XML arriving in pieces into callback events. XML_MulParse loops over xml_elems, which
// reads one construct at a time and answers with a C_ code that decides whether to go on, stop,
// ask the callback if the document is over, or keep an unfinished rest. A kept rest moves from the
// state's partial array to the carry buffer at the next call, and reading returns to the caller's
// buffer once past it. XML_InitPars must come first, and the caller sets the carry buffer after
// it. Once the state is marked broken, further calls return XML_ERR.
UINT8 xml_trace_level = BT_TRACE_LEVEL_WARNING;

// The level must be above lvl: warnings appear from level 2, debug lines from 5. The arguments are
// not evaluated when the line is off, so they must have no side effects.
#define XML_TRACE(sev, lvl, ...)                                                         \
    do {                                                                                 \
        if (xml_trace_level > (lvl))                                                     \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_XML, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define XML_TRACE_WARNING(...) XML_TRACE(LOGMSG_SEV_WARNING, 1, __VA_ARGS__)
#define XML_TRACE_DEBUG(...) XML_TRACE(LOGMSG_SEV_DEBUG, 4, __VA_ARGS__)

// C_OK: one construct was consumed. C_NONE: nothing was left but skipped bytes. C_MORE: the data
// ended inside a construct. C_BAD: it is malformed. C_STOP: the callback returned FALSE.
enum { C_OK, C_NONE, C_MORE, C_BAD, C_STOP };

// Keeps the low bits of a pointer where unsigned is narrower; the result is for trace lines only.
static unsigned addr(const void* p) {
    return (unsigned)(uintptr_t)p;
}

static BOOLEAN is_ws(UINT8 c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
}

// The colon ends a prefix but not the name after it, so a:b:c reads as prefix a and name b:c.
static BOOLEAN name_end(UINT8 c, BOOLEAN colon) {
    return c == '=' || c == '/' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '<' ||
           (colon && c == ':');
}

// Replaces only success or a warning, so the first serious result of a call stays.
static void set_res(tXML_PARSE_STATE* st, UINT16 r) {
    if (st->pars_res < 2) st->pars_res = r;
}

static void warn(tXML_PARSE_STATE* st) {
    if (st->pars_res == XML_SUCCESS) st->pars_res = XML_WARNING;
}

// Without a callback each event counts as accepted, and XML_QUERY is then answered as the
// document's end.
static BOOLEAN event(tXML_PARSE_STATE* st, UINT8 ev) {
    return st->p_cback ? st->p_cback(ev, &st->event_data, st->p_usr_data) : TRUE;
}

// Leaves flag and cb_data alone; cb_data must last from event to event.
static void clear_strs(tXML_PARSE_STATE* st) {
    memset(&st->event_data.first, 0, sizeof st->event_data.first);
    memset(&st->event_data.name, 0, sizeof st->event_data.name);
    memset(&st->event_data.value, 0, sizeof st->event_data.value);
}

static const UINT8* find_str(const UINT8* p, const UINT8* end, const char* s) {
    size_t n = strlen(s);
    // The remaining length is compared first, so memcmp does not read past end.
    for (; (size_t)(end - p) >= n; p++)
        if (*p == (UINT8)s[0] && memcmp(p, s, n) == 0) return p;
    return NULL;
}

/* the '>' ending a tag, over quoted values */
static const UINT8* tag_close(const UINT8* p, const UINT8* end) {
    while (p < end) {
        if (*p == '"' || *p == '\'') {
            const UINT8* q = (const UINT8*)memchr(p + 1, *p, (size_t)(end - p - 1));
            // An open quote means the tag is not complete yet, even if a '>' follows inside it: in
            // <a b="x>y"> only the last '>' counts.
            if (q == NULL) return NULL;
            p = q + 1;
        } else if (*p == '>') {
            return p;
        } else {
            p++;
        }
    }
    return NULL;
}

// The caller keeps v within Unicode and gives 4 bytes of room. 0x20AC becomes E2 82 AC.
static int utf8(UINT32 v, UINT8* out) {
    if (v < 0x80) {
        out[0] = (UINT8)v;
        return 1;
    }
    if (v < 0x800) {
        out[0] = (UINT8)(0xC0 | v >> 6);
        out[1] = (UINT8)(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = (UINT8)(0xE0 | v >> 12);
        out[1] = (UINT8)(0x80 | ((v >> 6) & 0x3F));
        out[2] = (UINT8)(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = (UINT8)(0xF0 | v >> 18);
    out[1] = (UINT8)(0x80 | ((v >> 12) & 0x3F));
    out[2] = (UINT8)(0x80 | ((v >> 6) & 0x3F));
    out[3] = (UINT8)(0x80 | (v & 0x3F));
    return 4;
}

/* the bytes a reference between '&' and ';' stands for; 0 when it stays as written (an
 * unknown name, a bad number, 0, a surrogate or a value beyond Unicode) */
static int ref_value(const UINT8* r, size_t n, UINT8* out) {
    static const struct {
        const char* name;
        UINT8 c;
    } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& e : named)
        if (n == strlen(e.name) && memcmp(r, e.name, n) == 0) {
            out[0] = e.c;
            return 1;
        }
    if (n < 2 || r[0] != '#') return 0;
    // Only a small x marks a hexadecimal number; &#X41; stays as written.
    BOOLEAN hex = r[1] == 'x';
    size_t i = hex ? 2 : 1;
    if (i >= n) return 0;
    UINT32 v = 0;
    for (; i < n; i++) {
        UINT8 c = r[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        v = v * (hex ? 16 : 10) + (UINT32)d;
        // Tested after each digit, so v cannot overflow: the largest value let through, times 16
        // plus 15, still fits 32 bits.
        if (v > 0x10FFFF) return 0;
    }
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return utf8(v, out);
}

/* references resolved in place (the text only shrinks); the new length */
static UINT16 xml_resolve_refs(UINT8* b, UINT16 len) {
    // o never overtakes i, because a reference is longer than the bytes it stands for. Resolved
    // bytes are not read again, so &amp;lt; becomes &lt; and not a '<'.
    UINT16 o = 0, i = 0;
    while (i < len) {
        if (b[i] != '&') {
            b[o++] = b[i++];
            continue;
        }
        const UINT8* semi = (const UINT8*)memchr(b + i + 1, ';', (size_t)(len - i - 1));
        if (semi == NULL) { /* an '&' without ';' ends the resolution */
            memmove(b + o, b + i, (size_t)(len - i));
            o = (UINT16)(o + (len - i));
            break;
        }
        UINT8 v[4];
        int n = ref_value(b + i + 1, (size_t)(semi - (b + i + 1)), v);
        if (n == 0) {
            // Only the '&' is passed over, so a reference further on is still found: &x&lt; gives
            // &x<.
            b[o++] = b[i++];
            continue;
        }
        memcpy(b + o, v, (size_t)n);
        o = (UINT16)(o + n);
        i = (UINT16)(semi - b + 1);
    }
    return o;
}

/* a text (attr FALSE) or attribute value as the callback sees it: line ends as one LF (in a
 * value tab, CR and LF as a space), references resolved */
static BOOLEAN cook(tXML_PARSE_STATE* st, UINT8* p, size_t len, BOOLEAN attr, tXML_STR* out) {
    // Longer strings do not fit the 16-bit length of tXML_STR; the callers turn this into C_BAD.
    if (len > 0xFFFF) return FALSE;
    BOOLEAN change = FALSE;
    // Text that needs no change is handed out where it lies, without a copy.
    for (size_t i = 0; i < len && !change; i++)
        change = p[i] == '&' || p[i] == '\r' || (attr && (p[i] == '\n' || p[i] == '\t'));
    out->p = p;
    out->len = (UINT16)len;
    if (!change) return TRUE;
    // Writing over the source works because o never passes i, but the text as received is then
    // lost.
    UINT8* d = len <= XML_COOK_MAX ? st->cook : p;
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        UINT8 c = p[i];
        if (c == '\r') {
            c = '\n';
            if (i + 1 < len && p[i + 1] == '\n') i++;
        }
        if (attr && (c == '\n' || c == '\t')) c = ' ';
        d[o++] = c;
    }
    out->p = d;
    // References come after the line-end step on purpose: a raw newline in a value becomes a
    // space, while &#10; ends up as a real newline.
    out->len = xml_resolve_refs(d, (UINT16)o);
    if (d == p) st->cooked_in_place = 1;
    return TRUE;
}

/* prefix:name from p, up to one of ":=/> \t\n\r"; the position after it */
static const UINT8* read_name(const UINT8* p, const UINT8* end, tXML_STR* prefix, tXML_STR* name) {
    const UINT8* s = p;
    while (p < end && !name_end(*p, TRUE)) p++;
    prefix->p = NULL;
    prefix->len = 0;
    if (p < end && *p == ':') {
        prefix->p = (UINT8*)s;
        prefix->len = (UINT16)(p - s);
        s = ++p;
        while (p < end && !name_end(*p, FALSE)) p++;
    }
    name->p = (UINT8*)s;
    name->len = (UINT16)(p - s);
    // Refuses an empty name and an empty prefix, as in ":x". A NULL prefix pointer means there was
    // no colon.
    if (name->len == 0 || (prefix->p && prefix->len == 0)) return NULL;
    return p;
}

// Does not skip NUL, unlike is_ws; xml_elems passes over NULs between constructs itself.
static const UINT8* skip_ws(const UINT8* p, const UINT8* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
    return p;
}

/* a start tag from its '<' up to q, its '>' */
static int xml_tag_elem(tXML_PARSE_STATE* st, UINT8* p, UINT8* q) {
    // The tag is checked while it is reported, so the callback may have seen the name and some
    // attributes before C_BAD comes back.
    tXML_EVENT_DATA* e = &st->event_data;
    clear_strs(st);
    const UINT8* s = read_name(p + 1, q, &e->first, &e->name);
    if (s == NULL) return C_BAD;
    if (!event(st, XML_TAG)) return C_STOP;
    BOOLEAN empty = FALSE;
    for (;;) {
        const UINT8* w = skip_ws(s, q);
        if (w == q) break;
        if (*w == '/') {
            // The '/' must stand right before the '>': <a/> is an empty element, <a / > is
            // malformed.
            if (w + 1 != q) return C_BAD;
            empty = TRUE;
            break;
        }
        // Also catches <a b="1"c="2">, where s still points at the c after the closing quote.
        if (w == s) return C_BAD; /* no white space before an attribute */
        clear_strs(st);
        s = read_name(w, q, &e->first, &e->name);
        if (s == NULL) return C_BAD;
        s = skip_ws(s, q);
        if (s == q || *s != '=') return C_BAD;
        s = skip_ws(s + 1, q);
        if (s == q || (*s != '"' && *s != '\'')) return C_BAD;
        UINT8* v = (UINT8*)s + 1;
        UINT8* ve = (UINT8*)memchr(v, *s, (size_t)(q - v));
        if (ve == NULL) return C_BAD;
        if (!cook(st, v, (size_t)(ve - v), TRUE, &e->value)) return C_BAD;
        XML_TRACE_DEBUG("[xml_parse] xml_attributes: res= %d", st->pars_res);
        if (!event(st, XML_ATTRIBUTE)) return C_STOP;
        s = ve + 1;
    }
    clear_strs(st);
    e->flag = empty;
    if (!event(st, XML_TAG_END)) return C_STOP;
    e->first.p = q + 1;
    event(st, XML_TOP);
    // Reached only when the root's start tag has been reported in full; a stop inside it leaves
    // status at 1.
    if (st->status < 2) st->status = 2;
    return C_OK;
}

/* "<!": a comment, a CDATA section (its text not reported) or a declaration, skipped */
static int xml_ex_elem(tXML_PARSE_STATE* st, UINT8* p, UINT8* end, UINT8** next) {
    static const char kComment[] = "<!--", kCdata[] = "<![CDATA[";
    size_t have = (size_t)(end - p);
    const UINT8* q;
    if (have >= 4 && memcmp(p, kComment, 4) == 0) {
        q = find_str(p + 4, end, "-->");
        if (q == NULL) return C_MORE;
        *next = (UINT8*)q + 3;
    } else if (have >= 9 && memcmp(p, kCdata, 9) == 0) {
        q = find_str(p + 9, end, "]]>");
        if (q == NULL) return C_MORE;
        *next = (UINT8*)q + 3;
    } else if ((have < 4 && memcmp(p, kComment, have) == 0) || (have < 9 && memcmp(p, kCdata, have) == 0)) {
        // Too few bytes to tell the kinds apart: "<!" or "<![CD" may still become a comment or a
        // CDATA section.
        return C_MORE;
    } else { /* to the next '<', over quoted strings */
        // A '>' does not end a declaration here. <!DOCTYPE a [<!ELEMENT b ANY>]> is passed in two
        // steps, the second running over "]>" up to the next '<', so a declaration is complete
        // only once that '<' has arrived.
        q = p + 2;
        while (q < end && *q != '<') {
            if (*q == '"' || *q == '\'') {
                const UINT8* r = (const UINT8*)memchr(q + 1, *q, (size_t)(end - q - 1));
                if (r == NULL) return C_MORE;
                q = r;
            }
            q++;
        }
        if (q == end) return C_MORE;
        *next = (UINT8*)q;
    }
    warn(st);
    return C_OK;
}

/* one construct from p, within [p, end) */
static int xml_elems(tXML_PARSE_STATE* st, UINT8* p, UINT8* end, UINT8** next) {
    tXML_EVENT_DATA* e = &st->event_data;
    // Whatever stands before the first '<' is dropped without an event, so text is reported only
    // after a tag has begun the document.
    if (st->status == 0) { /* the prolog: up to a '<' */
        while (p < end && *p != '<') p++;
    } else {
        p = (UINT8*)skip_ws(p, end);
        while (p < end && *p == 0) p = (UINT8*)skip_ws(p + 1, end);
    }
    *next = p;
    if (p == end) return C_NONE;
    if (*p != '<') {
        UINT8* q = (UINT8*)memchr(p, '<', (size_t)(end - p));
        // Text is complete only at the next '<', since its rest may come with the next buffer.
        // Text left open at the document's end therefore gives XML_ERR.
        if (q == NULL) return C_MORE;
        // Trimmed before references are resolved, so a space written as &#32; at the end of the
        // text survives.
        UINT8* t = q;
        while (t > p && is_ws(t[-1])) t--;
        clear_strs(st);
        if (!cook(st, p, (size_t)(t - p), FALSE, &e->first)) return C_BAD;
        if (e->first.len) {
            if (!event(st, XML_CHARDATA)) return C_STOP;
            clear_strs(st);
            e->first.p = q;
            event(st, XML_TOP);
        }
        *next = q;
        return C_OK;
    }
    if (end - p < 2) return C_MORE;
    if (p[1] == '?') {
        const UINT8* q = find_str(p + 2, end, "?>");
        if (q == NULL) return C_MORE;
        *next = (UINT8*)q + 2;
        return C_OK;
    }
    if (p[1] == '!') return xml_ex_elem(st, p, end, next);
    UINT8* q = (UINT8*)tag_close(p + 1, end);
    // Nothing of a tag is reported until its '>' is there, so a cut tag can be read again later
    // without repeated events.
    if (q == NULL) return C_MORE;
    // End tags are not matched with start tags; checking the nesting is left to the callback.
    if (p[1] == '/') {
        clear_strs(st);
        const UINT8* s = read_name(p + 2, q, &e->first, &e->name);
        if (s == NULL || skip_ws(s, q) != q) return C_BAD;
        if (!event(st, XML_ETAG)) return C_STOP;
        clear_strs(st);
        e->first.p = q + 1;
        event(st, XML_TOP);
        *next = q + 1;
        return C_OK;
    }
    if (st->status == 0) st->status = 1;
    int r = xml_tag_elem(st, p, q);
    if (r == C_OK) *next = q + 1;
    return r;
}

void XML_InitPars(tXML_PARSE_STATE* p_st, tXML_EVENT_CBACK* p_cback, void* p_usr_data) {
    // Clears the carry buffer's pointer as well, and any broken mark. Without a carry buffer, a
    // construct cut by the end of a piece ends the parse.
    memset(p_st, 0, sizeof *p_st);
    p_st->p_cback = p_cback;
    p_st->p_usr_data = p_usr_data;
}

/* the kept rest, and as much of the new buffer as fits after it, into the carry buffer */
static void fill_carry(tXML_PARSE_STATE* st) {
    UINT8* c = st->last_bfr.p;
    // One byte is reserved for the NUL. With a size of 100 and a kept rest of 30, up to 69 bytes
    // of the new buffer are copied. The subtraction holds because a rest is kept only when shorter
    // than the carry buffer.
    UINT16 room = (UINT16)(st->last_bfr.size - 1 - st->partial_len);
    size_t avail = (size_t)(st->p_end - st->p_begin);
    UINT16 copy = avail < room ? (UINT16)avail : room;
    memcpy(c, st->partial, st->partial_len);
    memcpy(c + st->partial_len, st->p_begin, copy);
    st->carry_rest = st->partial_len;
    st->carry_copied = copy;
    st->carry_fill = (UINT16)(st->partial_len + copy);
    c[st->carry_fill] = 0;
    st->used_last_bfr = st->carry_fill;
    st->in_carry = 1;
    st->has_partial = 0;
    XML_TRACE_DEBUG("p_st->last_bfr.p:x%x, p_st->used_last_bfr:%d", addr(c), st->used_last_bfr);
    XML_TRACE_DEBUG("retrieved PARTIAL data = [%s]\n", (const char*)c);
    tXML_EVENT_DATA* e = &st->event_data;
    clear_strs(st);
    e->flag = st->partial_res;
    e->first.p = st->p_begin;
    e->name.p = c;
    e->name.len = st->partial_len;
    event(st, XML_COPY);
}

UINT16 XML_MulParse(tXML_PARSE_STATE* p_st, tXML_MBUF* p_bfr) {
    tXML_PARSE_STATE* st = p_st;
    if (st->broken) return XML_ERR;
    // Read before pars_res is reset, as it alone tells that the last call was stopped.
    UINT16 prev = st->pars_res;
    st->user = p_bfr->user;
    st->p_begin = p_bfr->p_bfr;
    st->p_end = p_bfr->p_end;
    st->pars_res = XML_SUCCESS;
    XML_TRACE_DEBUG("XML_MulParse status:%d, pars_res: %d, begin:%x, end:x%x", st->status, prev,
                    addr(st->p_begin), addr(st->p_end));
    UINT8* pos;
    if (prev == XML_STOPPED) {
        // May point into the carry buffer, so after a stop both buffers must stay unchanged until
        // the next call.
        pos = st->p_cur;
        /* going on in a buffer means the same buffer again */
        if (st->p_begin != st->stop_begin || st->p_end != st->stop_end) {
            st->broken = 1;
            return st->pars_res = XML_ERR;
        }
    } else if (st->has_partial) {
        fill_carry(st);
        pos = st->last_bfr.p;
    } else if (st->in_carry && st->used_last_bfr) {
        return st->pars_res = XML_CARRY_UNREAD;
    } else {
        st->in_carry = 0;
        pos = st->p_begin;
    }
    XML_TRACE_DEBUG("p_cur:x%x", addr(pos));
    for (;;) {
        UINT8* end = st->p_end;
        if (st->in_carry) {
            UINT16 off = (UINT16)(pos - st->last_bfr.p);
            if (off >= st->carry_rest) { /* what follows was copied: read it in its own buffer */
                // With a kept rest of 30, a construct ending at offset 45 of the carry buffer goes
                // on at byte 15 of the new buffer, so the copied bytes are not read twice.
                pos = st->p_begin + (off - st->carry_rest);
                st->in_carry = 0;
                st->used_last_bfr = 0;
                continue;
            }
            end = st->last_bfr.p + st->carry_fill;
        }
        UINT8* next = pos;
        st->cooked_in_place = 0;
        int r = xml_elems(st, pos, end, &next);
        if (st->in_carry) st->used_last_bfr = (UINT16)(st->carry_fill - (next - st->last_bfr.p));
        // C_NONE in the carry buffer only means that its bytes are used up; the next round moves
        // on to the caller's buffer.
        if (r == C_OK || (r == C_NONE && st->in_carry)) {
            pos = next;
            continue;
        }
        tXML_EVENT_DATA* e = &st->event_data;
        if (r == C_STOP && st->cooked_in_place) {
            /* the construct cannot be read again as it was written */
            XML_TRACE_WARNING("XML_MulParse: stopped on a changed text of more than %d bytes", XML_COOK_MAX);
            st->broken = 1;
            set_res(st, XML_ERR);
            return st->pars_res;
        }
        if (r == C_STOP) {
            set_res(st, XML_STOPPED);
            // This is the start of the construct, not the place of the stop. A stop at a tag's
            // third attribute makes the next call report the tag and its first two attributes
            // again.
            st->p_cur = pos;
            st->stop_begin = st->p_begin;
            st->stop_end = st->p_end;
            XML_TRACE_DEBUG("p_st->p_cur:x%x", addr(pos));
            clear_strs(st);
            e->flag = st->pars_res;
            e->first.p = pos;
            event(st, XML_PARTIAL);
            return st->pars_res;
        }
        XML_TRACE_DEBUG("XML_MulParse end while");
        // If the whole new buffer was copied, the construct may simply go on in a later one and is
        // kept again, longer than before. Here uncopied bytes remain that the carry buffer has no
        // room for.
        if (r == C_MORE && st->in_carry && st->carry_copied < st->p_end - st->p_begin) {
            /* begun in the kept rest and longer than the carry buffer */
            XML_TRACE_WARNING("XML_MulParse: a construct longer than the carry buffer (%d)",
                              st->last_bfr.size);
            st->broken = 1;
            set_res(st, XML_NO_END);
            return st->pars_res;
        }
        clear_strs(st);
        e->flag = st->pars_res;
        if (event(st, XML_QUERY)) { /* the document's end */
            if (r == C_NONE) {
                // A document without any tag also ends without an error but leaves status at 0, so
                // success alone does not prove that a root was read.
                if (st->status == 2) st->status = 3;
            } else {
                set_res(st, XML_ERR);
            }
            st->in_carry = 0;
            st->used_last_bfr = 0;
            return st->pars_res;
        }
        if (r == C_NONE) {
            st->in_carry = 0;
            st->used_last_bfr = 0;
            return st->pars_res;
        }
        // Counted from pos, so white space skipped before the construct also counts towards the
        // limits.
        size_t rest = (size_t)(end - pos);
        if (st->last_bfr.p && rest < st->last_bfr.size && rest <= XML_PARTIAL_MAX) {
            XML_TRACE_DEBUG("Store partial data\n");
            // Copied into the state, so the caller may free or reuse its buffer after this call.
            memmove(st->partial, pos, rest);
            st->partial_len = (UINT16)rest;
            // Taken before XML_NO_END is set; XML_COPY hands this earlier result, success or a
            // warning, to the callback at the next call.
            st->partial_res = st->pars_res;
            st->has_partial = 1;
            st->in_carry = 0;
            st->used_last_bfr = 0;
            clear_strs(st);
            e->flag = st->pars_res;
            e->first.p = pos;
            event(st, XML_PARTIAL);
        } else {
            XML_TRACE_WARNING("XML_MulParse: a cut construct of %u bytes is not kept", (unsigned)rest);
            st->broken = 1;
        }
        // Returned whether or not the rest was kept; if it was not, the next call gives XML_ERR.
        set_res(st, XML_NO_END);
        return st->pars_res;
    }
}
