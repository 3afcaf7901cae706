/* vCard builder and parser, the name splitter and the Base64 and quoted-printable codecs. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "bta_op_api.h"

// A property's vCard name and the type parameters it may carry. Type i of the list stands for bit
// 0x100 << i in a record's parameters, so reordering a list changes what stored bits mean.
typedef struct {
    const char* name;
    const char* const* types; /* NULL-terminated, bit 8 first */
} tBTA_OP_VCARD_ENTRY;

static const char* const adr_types[] = {"DOM", "INTL", "POSTAL", "PARCEL", "HOME", "WORK", NULL};
static const char* const email_types[] = {"PREF", "INTERNET", "X400", NULL};
static const char* const tel_types[] = {"PREF", "WORK", "HOME", "VOICE", "FAX", "MSG", "CELL", "PAGER", NULL};
static const char* const photo_types[] = {"VALUE=URI", "VALUE=URL", "JPEG", "GIF", NULL};
static const char* const sound_types[] = {"VALUE=URI", "VALUE=URL", "BASIC", "WAVE", NULL};
static const char* const no_types[] = {NULL};

// Indexed by property id minus 1, as is the filter table below. A new property needs its entry at
// the same place in both, and ids must be checked against 1 to BTA_OP_NUM_PROPS before indexing.
static const tBTA_OP_VCARD_ENTRY bta_op_vcard_tbl[BTA_OP_NUM_PROPS] = {
    {"ADR", adr_types},     {"EMAIL", email_types},    {"FN", no_types},
    {"NOTE", no_types},     {"NICKNAME", no_types},    {"N", no_types},
    {"ORG", no_types},      {"TEL", tel_types},        {"TITLE", no_types},
    {"URL", no_types},      {"X-IRMC-LUID", no_types}, {"BDAY", no_types},
    {"PHOTO", photo_types}, {"SOUND", sound_types},    {"X-IRMC-CALL-DATETIME", no_types},
};

/* PBAP filter bit of each property, by id */
static const UINT8 bta_op_vcard_prop_filter_mask[BTA_OP_NUM_PROPS] = {5,  8,  1,  17, 23, 2,  16, 7,
                                                                      12, 20, 21, 4,  3,  19, 28};

// The index is the value of the encoding field in the low bits of the parameters; entry 0 means
// none given. The charset list works the same way but its index is shifted left by 3, so UTF-8,
// index 16, is 0x80 and still lies below the first type bit, 0x100.
static const char* const bta_op_encodings[] = {NULL, "QUOTED-PRINTABLE", "8BIT", "b", "BASE64"};
static const char* const bta_op_charsets[] = {
    NULL,         "BIG5",       "EUC-JP",     "EUC-KR",     "GB2312",     "ISO-2022-JP",
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
    "ISO-8859-7", "ISO-8859-8", "KOI8-R",     "SHIFT_JIS",  "UTF-8"};
#define BTA_OP_NUM_ENCODINGS 5
#define BTA_OP_NUM_CHARSETS 17

// Shared by the whole process and kept between cards until it is set again; 0 turns filtering off.
static UINT32 bta_op_filter;

void BTA_OpSetCardPropFilterMask(UINT32 mask) {
    bta_op_filter = mask;
}

const char* bta_op_prop_name(UINT16 id) {
    if (id < 1 || id > BTA_OP_NUM_PROPS) return NULL;
    return bta_op_vcard_tbl[id - 1].name;
}

// A bounded writer over the caller's buffer: used never passes size, and over records that some
// piece did not fit.
typedef struct {
    UINT8* p;
    UINT16 used;
    UINT16 size;
    BOOLEAN over;
} tBTA_OP_OUT;

static void out_put(tBTA_OP_OUT* o, const void* p, size_t n) {
    // Once one piece fails, later ones are refused too, even if they are short enough to fit.
    // Without this a line could come out with a hole in its middle.
    if (o->over || (size_t)o->used + n > o->size) {
        o->over = TRUE;
        return;
    }
    memcpy(o->p + o->used, p, n);
    o->used = (UINT16)(o->used + n);
}

static void out_str(tBTA_OP_OUT* o, const char* s) {
    out_put(o, s, strlen(s));
}

static const char bta_op_end[] = "END:VCARD\r\n";

static BOOLEAN bta_op_allowed(UINT16 id) {
    if (bta_op_filter == 0) return TRUE;
    // The id picks the filter bit: TEL is id 8 and has bit 7, so a mask of 0x80 lets only TEL
    // through. The id must already be in range.
    return (bta_op_filter >> bta_op_vcard_prop_filter_mask[id - 1]) & 1;
}

/* one property line; FALSE when it did not fit (the output is left as before) */
static BOOLEAN bta_op_build_prop(tBTA_OP_OUT* o, UINT8 fmt, const tBTA_OP_PROP* p) {
    const tBTA_OP_VCARD_ENTRY* e = &bta_op_vcard_tbl[p->name - 1];
    // Remembers where the line starts, so that a line which overflows halfway can be taken back
    // whole.
    UINT16 start = o->used;
    BOOLEAN media = p->name == BTA_OP_PHOTO || p->name == BTA_OP_SOUND;
    out_str(o, e->name);
    // With no decoded parameters the raw text is written as it stands, which keeps parameters the
    // parser did not recognise. When any bit is set, the line is rebuilt from the bits and the raw
    // text is ignored.
    if (p->parameters == 0) {
        if (p->p_param && p->param_len) {
            out_str(o, ";");
            out_put(o, p->p_param, p->param_len);
        }
    } else {
        UINT32 enc = p->parameters & BTA_OP_ENC_MASK;
        if (enc && enc < BTA_OP_NUM_ENCODINGS) {
            out_str(o, ";ENCODING=");
            out_str(o, bta_op_encodings[enc]);
        }
        UINT32 cs = (p->parameters & BTA_OP_CHAR_MASK) >> 3;
        if (cs && cs < BTA_OP_NUM_CHARSETS && !media) {
            out_str(o, ";CHARSET=");
            out_str(o, bta_op_charsets[cs]);
        }
        BOOLEAN first = TRUE;
        for (int i = 0; e->types[i] != NULL; i++) {
            if (!(p->parameters & (0x100u << i))) continue;
            const char* t = e->types[i];
            // VALUE=URI is a parameter of its own, so it never goes under TYPE=, not even in a 3.0
            // card.
            if (media && strncmp(t, "VALUE=", 6) == 0) {
                out_str(o, ";");
                out_str(o, t);
            } else if (fmt == BTA_OP_VCARD30) {
                // In 3.0 the types share one parameter, as in ;TYPE=PREF,VOICE, while 2.1 writes
                // ;PREF;VOICE.
                out_str(o, first ? ";TYPE=" : ",");
                out_str(o, t);
            } else {
                out_str(o, ";");
                out_str(o, t);
            }
            first = FALSE;
            // A photo or sound gets one type at most, the lowest bit set; VALUE=URI therefore wins
            // over JPEG when both are given.
            if (media) break;
        }
    }
    // The call date-time's data begins with the call type, as in MISSED:20110101T000000, so a ';'
    // makes that type read as a parameter and the colon inside the data ends the name part.
    out_str(o, p->name == BTA_OP_CALL_DATETIME ? ";" : ":");
    if (p->p_data && p->len) out_put(o, p->p_data, p->len);
    out_str(o, "\r\n");
    if (o->over) {
        // Clearing the flag along with the rollback matters: the end text is still to be written,
        // and out_put would refuse it.
        o->over = FALSE;
        o->used = start;
        return FALSE;
    }
    return TRUE;
}

// *p_len is the buffer size on entry and the card's length on return. BTA_OP_FAIL means a bad
// format or property id and gives length 0. BTA_OP_MEM gives length 0 if not even the header
// fitted, otherwise a closed card holding the properties before the first that did not fit. The
// text is not NUL-terminated.
UINT8 BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, UINT8 fmt, const tBTA_OP_PROP* p_prop, UINT8 num_prop) {
    if (fmt != BTA_OP_VCARD21 && fmt != BTA_OP_VCARD30) {
        *p_len = 0;
        return BTA_OP_FAIL;
    }
    // All ids are checked before anything is written, since the filter and the line builder index
    // their tables with them unchecked.
    for (UINT8 i = 0; i < num_prop; i++)
        if (p_prop[i].name < 1 || p_prop[i].name > BTA_OP_NUM_PROPS) {
            *p_len = 0;
            return BTA_OP_FAIL;
        }
    const UINT16 end_len = (UINT16)(sizeof bta_op_end - 1);
    if (*p_len < end_len) {
        *p_len = 0;
        return BTA_OP_MEM;
    }
    /* room for the end text is kept back so a card is always closed */
    tBTA_OP_OUT o = {p_card, 0, (UINT16)(*p_len - end_len), FALSE};
    out_str(&o, "BEGIN:VCARD\r\n");
    out_str(&o, fmt == BTA_OP_VCARD30 ? "VERSION:3.0\r\n" : "VERSION:2.1\r\n");
    UINT8 result = BTA_OP_OK;
    if (o.over) {
        *p_len = 0;
        return BTA_OP_MEM;
    }
    for (UINT8 i = 0; i < num_prop; i++) {
        if (!bta_op_allowed(p_prop[i].name)) continue;
        if (!bta_op_build_prop(&o, fmt, &p_prop[i])) {
            result = BTA_OP_MEM;
            break;
        }
    }
    // Gives back the 11 bytes held in reserve, so the end text fits however full the card is.
    o.size = *p_len;
    out_str(&o, bta_op_end);
    *p_len = o.used;
    return result;
}

/* ---- parser ---- */

const UINT8* bta_op_scanstr(const UINT8* p_start, const UINT8* p_end, const char* text) {
    size_t n = strlen(text);
    const UINT8* p = p_start;
    while (p < p_end) {
        BOOLEAN line_start = p == p_start || p[-1] == '\n';
        // The remaining length is tested before the compare because the card has no terminating
        // NUL. A match counts only at the start of a line, so text inside a folded continuation is
        // passed over.
        if (line_start && p[0] != ' ' && p[0] != '\t' && (size_t)(p_end - p) >= n &&
            strncasecmp((const char*)p, text, n) == 0)
            return p + n;
        p++;
    }
    return NULL;
}

/* the type parameter bit of `name` for property id, 0 when unknown */
static UINT32 bta_op_type_bit(UINT16 id, const char* name, size_t len) {
    const char* const* t = bta_op_vcard_tbl[id - 1].types;
    for (int i = 0; t[i] != NULL; i++)
        if (strlen(t[i]) == len && strncasecmp(t[i], name, len) == 0) return 0x100u << i;
    return 0;
}

// Turns one parameter into bits that the caller ORs together: an encoding, a charset, a TYPE= list
// or a bare 2.1 type. Unknown ones give 0. For EMAIL, TYPE=INTERNET,PREF gives 0x200 | 0x100 =
// 0x300. The id must not be 0.
static UINT32 bta_op_parse_param(UINT16 id, const char* p, size_t len) {
    const char* eq = (const char*)memchr(p, '=', len);
    if (eq == NULL) return bta_op_type_bit(id, p, len);
    size_t klen = (size_t)(eq - p);
    const char* v = eq + 1;
    size_t vlen = len - klen - 1;
    if (klen == 8 && strncasecmp(p, "ENCODING", 8) == 0) {
        for (UINT32 i = 1; i < BTA_OP_NUM_ENCODINGS; i++)
            if (strlen(bta_op_encodings[i]) == vlen && strncasecmp(bta_op_encodings[i], v, vlen) == 0)
                return i;
        return 0;
    }
    if (klen == 7 && strncasecmp(p, "CHARSET", 7) == 0) {
        for (UINT32 i = 1; i < BTA_OP_NUM_CHARSETS; i++)
            if (strlen(bta_op_charsets[i]) == vlen && strncasecmp(bta_op_charsets[i], v, vlen) == 0)
                return i << 3;
        return 0;
    }
    if (klen == 4 && strncasecmp(p, "TYPE", 4) == 0) {
        UINT32 bits = 0;
        while (vlen > 0) {
            const char* c = (const char*)memchr(v, ',', vlen);
            size_t one = c ? (size_t)(c - v) : vlen;
            bits |= bta_op_type_bit(id, v, one);
            if (!c) break;
            vlen -= one + 1;
            v = c + 1;
        }
        return bits;
    }
    return bta_op_type_bit(id, p, len); /* VALUE=URI and its kind */
}

/* Unfolds in place: CR LF (or LF) followed by a space or tab joins the next line; vCard 3.0
 * drops the whitespace too. Returns the new length. */
static UINT16 bta_op_unfold(UINT8* p, UINT16 len, BOOLEAN v30) {
    // The write index never passes the read index, so working in place is sound. "long", CR LF,
    // two spaces and "folded" becomes "long folded" in 3.0, and keeps both spaces in 2.1.
    UINT16 r = 0, w = 0;
    while (r < len) {
        UINT16 skip = 0;
        if (p[r] == '\r' && r + 1 < len && p[r + 1] == '\n')
            skip = 2;
        else if (p[r] == '\n')
            skip = 1;
        if (skip && r + skip < len && (p[r + skip] == ' ' || p[r + skip] == '\t')) {
            r = (UINT16)(r + skip + (v30 ? 1 : 0));
            continue;
        }
        p[w++] = p[r++];
    }
    return w;
}

// *p_num_prop is the room in p_prop on entry and the number of records on return; properties
// beyond that room are dropped and the result is still BTA_OP_OK. The card is changed by the
// unfolding, and the records point into it, so it must outlive them. Values stay encoded and are
// not NUL-terminated.
UINT8 BTA_OpParseCard(tBTA_OP_PROP* p_prop, UINT8* p_num_prop, UINT8* p_card, UINT16 len) {
    UINT8 max = *p_num_prop;
    *p_num_prop = 0;
    const UINT8* end = p_card + len;
    BOOLEAN v30;
    // A 2.1 card needs BEGIN and VERSION on adjacent lines; a 3.0 card is known by its version
    // line alone. The version must be settled first because unfolding depends on it.
    const UINT8* b = bta_op_scanstr(p_card, end, "BEGIN:VCARD\r\nVERSION:2.1\r\n");
    if (b != NULL)
        v30 = FALSE;
    else if ((b = bta_op_scanstr(p_card, end, "VERSION:3.0\r\n")) != NULL)
        v30 = TRUE;
    else
        return BTA_OP_FAIL;
    UINT16 off = (UINT16)(b - p_card);
    UINT16 rest = bta_op_unfold(p_card + off, (UINT16)(len - off), v30);
    UINT8* p = p_card + off;
    UINT8* e = p + rest;
    UINT8 n = 0;
    while (p < e && n < max) {
        UINT8* line = p;
        UINT8* nl = (UINT8*)memchr(p, '\n', (size_t)(e - p));
        UINT8* line_end = nl ? nl : e;
        /* the name, without a group prefix */
        UINT8* q = line;
        while (q < line_end && *q != ':' && *q != ';') q++;
        // A line with neither ':' nor ';', such as an empty one, holds no property and is skipped.
        if (q >= line_end) {
            p = nl ? nl + 1 : e;
            continue;
        }
        // The name starts after the last dot, so item1.EMAIL is looked up as EMAIL.
        UINT8* name = line;
        for (UINT8* d = line; d < q; d++)
            if (*d == '.') name = d + 1;
        size_t name_len = (size_t)(q - name);
        if (name_len == 9 && strncasecmp((const char*)name, "END:VCARD", 9) == 0) break;
        // The name stops at the colon, so the closing line shows up here as END. Whatever follows
        // it in the buffer is not read.
        if (name_len == 3 && strncasecmp((const char*)name, "END", 3) == 0 && *q == ':') break;
        UINT16 id = 0;
        for (UINT16 i = 1; i <= BTA_OP_NUM_PROPS; i++)
            if (strlen(bta_op_vcard_tbl[i - 1].name) == name_len &&
                strncasecmp(bta_op_vcard_tbl[i - 1].name, (const char*)name, name_len) == 0)
                id = i;
        /* parameters up to the colon (the call date-time keeps its value behind ';' too) */
        UINT32 params = 0;
        UINT8* praw = NULL;
        UINT16 praw_len = 0;
        UINT8* colon = q;
        if (*q == ';') {
            praw = q + 1;
            UINT8* s = praw;
            UINT8* c = praw;
            while (c < line_end && *c != ':') {
                if (*c == ';') {
                    // id is 0 for a property not in the table; parsing its parameters would index
                    // the table at -1.
                    if (id) params |= bta_op_parse_param(id, (const char*)s, (size_t)(c - s));
                    s = c + 1;
                }
                c++;
            }
            // The last parameter ends at the colon, not at a ';', so the loop above has not
            // handled it.
            if (id && c > s) params |= bta_op_parse_param(id, (const char*)s, (size_t)(c - s));
            colon = c;
            praw_len = (UINT16)(c - praw);
        }
        if (colon >= line_end) {
            p = nl ? nl + 1 : e;
            continue;
        }
        UINT8* v = colon + 1;
        UINT8* ve = line_end;
        /* a quoted-printable value goes on over soft line breaks */
        if ((params & BTA_OP_ENC_MASK) == BTA_OP_ENC_QP) {
            // Each turn takes in one more line while the value ends in '=', with or without a CR
            // behind it. In "Sm=C3=", CR LF, "=A9th" the first line ends in '=' and CR, so the
            // value runs on to "th". The soft breaks stay inside for bta_op_qp_decode to remove.
            while (nl != NULL && ve > v &&
                   (ve[-1] == '=' || (ve[-1] == '\r' && ve - 1 > v && ve[-2] == '='))) {
                UINT8* next = (UINT8*)memchr(nl + 1, '\n', (size_t)(e - nl - 1));
                ve = next ? next : e;
                nl = next;
            }
        }
        if (ve > v && ve[-1] == '\r') ve--;
        if (id) {
            p_prop[n].name = id;
            p_prop[n].parameters = params;
            p_prop[n].p_data = v;
            p_prop[n].len = (UINT16)(ve - v);
            p_prop[n].p_param = praw;
            p_prop[n].param_len = praw_len;
            n++;
        }
        // nl has moved along with the soft breaks, so continuation lines are not read again as
        // properties.
        p = nl ? nl + 1 : e;
    }
    *p_num_prop = n;
    return BTA_OP_OK;
}

// Copies the first property of that name, in any letter case. *p_len is the room on entry and the
// copied length on return; a longer value is cut without an error and no NUL is added. When
// nothing matches, *p_len is left alone.
UINT8 BTA_OpGetCardProperty(UINT8* p_value, UINT16* p_len, const tBTA_OP_PROP* p_prop, UINT8 num_prop,
                            const char* p_name) {
    for (UINT8 i = 0; i < num_prop; i++) {
        const char* n = bta_op_prop_name(p_prop[i].name);
        if (n && strcasecmp(n, p_name) == 0) {
            UINT16 l = p_prop[i].len < *p_len ? p_prop[i].len : *p_len;
            memcpy(p_value, p_prop[i].p_data, l);
            *p_len = l;
            return BTA_OP_OK;
        }
    }
    return BTA_OP_FAIL;
}

/* ---- names ---- */

int bta_op_build_n(const char* p_name, char* p_out, size_t out_size, size_t max_word) {
    // No room even for the terminating NUL, so nothing may be written.
    if (out_size == 0) return 0;
    p_out[0] = '\0';
    const char* w[5];
    size_t wl[5];
    int n = 0;
    const char* p = p_name;
    // Runs of spaces count as one separator, and words after the fifth are dropped.
    while (*p && n < 5) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char* s = p;
        while (*p && *p != ' ') p++;
        w[n] = s;
        wl[n] = (size_t)(p - s) > max_word ? max_word : (size_t)(p - s);
        n++;
    }
    // Row n gives the output order for n words, ended by -1: family name, given name, middle name,
    // prefix, suffix. Three words come out as 2, 0, 1, so "John Paul Smith" gives
    // "Smith;John;Paul".
    static const int order[6][5] = {{-1},          {0, -1},          {1, 0, -1},
                                    {2, 0, 1, -1}, {3, 1, 2, 0, -1}, {3, 1, 2, 0, 4}};
    size_t used = 0;
    for (int i = 0; i < 5 && order[n][i] >= 0; i++) {
        int k = order[n][i];
        if (i > 0 && used + 1 < out_size) p_out[used++] = ';';
        size_t l = wl[k];
        // Leaves a byte for the NUL. With a 6-byte buffer "Smithers" is cut to "Smith"; used is
        // then 5, so no separator fits and the next word gets length 0. The returned count is
        // still 2.
        if (used + l >= out_size) l = out_size - used - 1;
        memcpy(p_out + used, w[k], l);
        used += l;
    }
    p_out[used] = '\0';
    return n;
}

/* ---- Base64 and quoted-printable ---- */

static const char cb64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t bta_op_base64_encoded_size(size_t len, size_t line_len) {
    size_t chars = (len + 2) / 3 * 4;
    // Rounds up to whole lines, each with a 3-byte break, after a leading break of 3. For 100
    // bytes and lines of 60: 136 characters, 3 lines, 3 + 136 + 9 = 148.
    size_t lines = line_len && chars ? (chars + line_len - 1) / line_len : 1;
    return 3 + chars + lines * 3;
}

size_t bta_op_base64_encode(const UINT8* p_in, size_t len, char* p_out, size_t out_size, size_t line_len) {
    // Refuses before writing anything, so the loop needs no bounds checks. Even empty input yields
    // 6 characters, so 0 can only mean failure.
    if (line_len == 0 || bta_op_base64_encoded_size(len, line_len) > out_size) return 0;
    size_t w = 0, col = 0;
    // The space after each line break makes the next line a folded continuation, so the whole
    // block stays one property value.
    memcpy(p_out, "\r\n ", 3);
    w = 3;
    for (size_t i = 0; i < len; i += 3) {
        UINT32 v = (UINT32)p_in[i] << 16;
        if (i + 1 < len) v |= (UINT32)p_in[i + 1] << 8;
        if (i + 2 < len) v |= p_in[i + 2];
        // Bytes missing from the last group count as 0 and their characters become '=': a lone "A"
        // gives "QQ==".
        char q[4] = {cb64[(v >> 18) & 63], cb64[(v >> 12) & 63], i + 1 < len ? cb64[(v >> 6) & 63] : '=',
                     i + 2 < len ? cb64[v & 63] : '='};
        for (int k = 0; k < 4; k++) {
            p_out[w++] = q[k];
            if (++col == line_len) {
                memcpy(p_out + w, "\r\n ", 3);
                w += 3;
                col = 0;
            }
        }
    }
    // A last line that came out exactly full already has its break; a second one would exceed the
    // computed size.
    if (col != 0 || len == 0) {
        memcpy(p_out + w, "\r\n ", 3);
        w += 3;
    }
    return w;
}

static int b64_val(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

size_t bta_op_base64_decode(const char* p_in, size_t len, UINT8* p_out, size_t out_size) {
    UINT32 acc = 0;
    int bits = 0;
    size_t w = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)p_in[i];
        if (c == '=') break;
        int v = b64_val(c);
        // Skips line breaks, spaces and other stray characters, so folded data can be decoded as
        // it is.
        if (v < 0) continue;
        acc = (acc << 6) | (UINT32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The top 8 bits held form the next byte. "QU" gives 12 bits, 0x414: 0x41 is written
            // and 4 bits wait for the next character. Once the output is full, further bytes are
            // dropped.
            if (w < out_size) p_out[w++] = (UINT8)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return w;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes in place, which works because the output never gets longer than the input. A '=' that
// starts neither a soft break nor two hex digits is kept as text.
size_t bta_op_qp_decode(char* p, size_t len) {
    size_t r = 0, w = 0;
    while (r < len) {
        if (p[r] == '=') {
            if (r + 2 < len && p[r + 1] == '\r' && p[r + 2] == '\n') {
                r += 3;
                continue;
            }
            if (r + 1 < len && p[r + 1] == '\n') {
                r += 2;
                continue;
            }
            if (r + 2 < len && hexval(p[r + 1]) >= 0 && hexval(p[r + 2]) >= 0) {
                p[w++] = (char)(hexval(p[r + 1]) * 16 + hexval(p[r + 2]));
                r += 3;
                continue;
            }
        }
        p[w++] = p[r++];
    }
    // A NUL is added only if the text got shorter; otherwise there is no room for it, so callers
    // must use the returned length.
    if (w < len) p[w] = '\0';
    return w;
}

// Writes text as a property value for the given version and sets *p_enc to the encoding bits that
// belong in the property's parameters. Output that does not fit is cut, and no NUL is added.
size_t bta_op_text_value(UINT8 fmt, BOOLEAN structured, const char* p_in, size_t len, char* p_out,
                         size_t out_size, UINT32* p_enc) {
    size_t w = 0;
    *p_enc = 0;
    BOOLEAN breaks = memchr(p_in, '\n', len) != NULL || memchr(p_in, '\r', len) != NULL;
    if (fmt == BTA_OP_VCARD30) {
        for (size_t i = 0; i < len; i++) {
            char c = p_in[i];
            const char* rep = NULL;
            char one[3] = {'\\', c, 0};
            if (c == '\n')
                rep = "\\n";
            else if (c == '\r')
                rep = "";
            else if (c == ',' || (c == ';' && !structured) || (c == '\\' && !structured))
                rep = one;
            size_t n = rep ? strlen(rep) : 1;
            // Stops before an escape that would not fit whole, so no lone backslash ends the
            // value.
            if (w + n > out_size) break;
            if (rep)
                memcpy(p_out + w, rep, n);
            else
                p_out[w] = c;
            w += n;
        }
        return w;
    }
    if (!breaks) {
        w = len < out_size ? len : out_size;
        memcpy(p_out, p_in, w);
        return w;
    }
    *p_enc = BTA_OP_ENC_QP;
    static const char hex[] = "0123456789ABCDEF";
    size_t col = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)p_in[i];
        char q[3];
        size_t n;
        // Control characters and '=' become three characters, LF turning into "=0A". Bytes from
        // 0x80 up stay raw.
        if (c == '=' || c < 0x20 || c == 0x7F) {
            q[0] = '=';
            q[1] = hex[c >> 4];
            q[2] = hex[c & 15];
            n = 3;
        } else {
            q[0] = (char)c;
            n = 1;
        }
        // The test comes before the write, so an escape is never split over two lines; a line
        // holds up to 72 characters plus the '='.
        if (col + n > 72) { /* soft line break */
            if (w + 3 > out_size) break;
            memcpy(p_out + w, "=\r\n", 3);
            w += 3;
            col = 0;
        }
        if (w + n > out_size) break;
        memcpy(p_out + w, q, n);
        w += n;
        col += n;
    }
    return w;
}
