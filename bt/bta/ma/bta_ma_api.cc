/* Message access objects: the bMessage model, its builder and its parser. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "bta_ma_int.h"
#include "gki.h"

// Indexed by the BTA_MA_VCARD_PROP_ values, so the order of the names must follow those constants;
// bta_ma_build_vcard writes the properties in this order too.
static const char* const vcard_prop_name[BTA_MA_VCARD_PROP_MAX] = {"N", "FN", "TEL", "EMAIL"};

/* ---- the object model ------------------------------------------------------------------- */

void* bta_ma_bmsg_alloc(UINT16 size) {
    void* p = GKI_getbuf(size);
    if (p == NULL) {
        APPL_TRACE_ERROR("Unable to allocate buffer for size=%%");
        return NULL;
    }
    // Zeroing is what makes a new object usable: its list and text pointers start as NULL, and the
    // append loops, the builder and the free functions stop at NULL or skip it.
    memset(p, 0, size);
    return p;
}

// Returns a GKI copy that the caller owns, or NULL for a NULL text, a text that is too long or an
// empty pool. An empty text still gets a buffer of one byte.
static char* bta_ma_copy_str(const char* p_str) {
    if (p_str == NULL) return NULL;
    size_t n = strlen(p_str);
    // The size with its terminator has to fit the UINT16 that the allocator takes: 65534
    // characters need 65535 bytes, while 65535 would need 65536 and wrap to 0.
    if (n >= 0xFFFF) return NULL;
    char* p = (char*)bta_ma_bmsg_alloc((UINT16)(n + 1));
    if (p != NULL) memcpy(p, p_str, n + 1);
    return p;
}

static void bta_ma_free_vcards(tBTA_MA_BMSG_VCARD* p_vcard) {
    while (p_vcard != NULL) {
        tBTA_MA_BMSG_VCARD* p_next = p_vcard->p_next;
        for (int i = 0; i < BTA_MA_VCARD_PROP_MAX; i++) {
            tBTA_MA_VCARD_PROP* p_prop = p_vcard->p_prop[i];
            while (p_prop != NULL) {
                tBTA_MA_VCARD_PROP* p_pn = p_prop->p_next;
                if (p_prop->p_param) GKI_freebuf(p_prop->p_param);
                if (p_prop->p_value) GKI_freebuf(p_prop->p_value);
                GKI_freebuf(p_prop);
                p_prop = p_pn;
            }
        }
        GKI_freebuf(p_vcard);
        p_vcard = p_next;
    }
}

// Frees the contents with their messages and texts, then the body itself. p_last of a content
// points into its message list and owns nothing, so it is not freed here.
static void bta_ma_free_body(tBTA_MA_BMSG_BODY* p_body) {
    if (p_body == NULL) return;
    tBTA_MA_BMSG_CONTENT* p_content = p_body->p_content;
    while (p_content != NULL) {
        tBTA_MA_BMSG_CONTENT* p_cn = p_content->p_next;
        tBTA_MA_BMSG_MESSAGE* p_m = p_content->p_message;
        while (p_m != NULL) {
            tBTA_MA_BMSG_MESSAGE* p_mn = p_m->p_next;
            if (p_m->p_text) GKI_freebuf(p_m->p_text);
            GKI_freebuf(p_m);
            p_m = p_mn;
        }
        GKI_freebuf(p_content);
        p_content = p_cn;
    }
    GKI_freebuf(p_body);
}

/* an envelope with its whole chain of nested envelopes; iterative, so any depth is safe */
static void bta_ma_free_envelope(tBTA_MA_BMSG_ENVELOPE* p_env) {
    while (p_env != NULL) {
        tBTA_MA_BMSG_ENVELOPE* p_next = p_env->p_next_env;
        bta_ma_free_vcards(p_env->p_recip);
        bta_ma_free_body(p_env->p_body);
        GKI_freebuf(p_env);
        p_env = p_next;
    }
}

tBTA_MA_BMSG* BTA_MaBmsgCreate(void) {
    tBTA_MA_BMSG* p = (tBTA_MA_BMSG*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG));
    if (p == NULL) APPL_TRACE_ERROR("BTA_MaBmsgCreate failed");
    return p;
}

// Appends at the end, so cards come out in the order they were added. pp_list is moved to the last
// NULL link, which makes the first card no special case; the new card belongs to the list.
static tBTA_MA_BMSG_VCARD* bta_ma_append_vcard(tBTA_MA_BMSG_VCARD** pp_list) {
    tBTA_MA_BMSG_VCARD* p = (tBTA_MA_BMSG_VCARD*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_VCARD));
    if (p == NULL) return NULL;
    while (*pp_list != NULL) pp_list = &(*pp_list)->p_next;
    *pp_list = p;
    return p;
}

tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG* p_msg) {
    return p_msg ? bta_ma_append_vcard(&p_msg->p_orig) : NULL;
}

/* A replaced envelope is freed: it is no longer reachable, and a push that repeats BENV
 * would otherwise drain the pools. */
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG* p_msg) {
    if (p_msg == NULL) return NULL;
    // The new envelope is allocated before the old one goes, so when no buffer is free the message
    // keeps what it had.
    tBTA_MA_BMSG_ENVELOPE* p = (tBTA_MA_BMSG_ENVELOPE*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_ENVELOPE));
    if (p == NULL) return NULL;
    // Takes the nested envelopes, recipients and body along, so pointers a caller got from the old
    // envelope are dead after this.
    bta_ma_free_envelope(p_msg->p_envelope);
    p_msg->p_envelope = p;
    return p;
}

tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    return p_env ? bta_ma_append_vcard(&p_env->p_recip) : NULL;
}

tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    if (p_env == NULL) return NULL;
    tBTA_MA_BMSG_ENVELOPE* p = (tBTA_MA_BMSG_ENVELOPE*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_ENVELOPE));
    if (p == NULL) return NULL;
    bta_ma_free_envelope(p_env->p_next_env);
    p_env->p_next_env = p;
    return p;
}

tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    if (p_env == NULL) return NULL;
    tBTA_MA_BMSG_BODY* p = (tBTA_MA_BMSG_BODY*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_BODY));
    if (p == NULL) return NULL;
    bta_ma_free_body(p_env->p_body);
    p_env->p_body = p;
    return p;
}

tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body) {
    if (p_body == NULL) return NULL;
    tBTA_MA_BMSG_CONTENT* p = (tBTA_MA_BMSG_CONTENT*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_CONTENT));
    if (p == NULL) return NULL;
    tBTA_MA_BMSG_CONTENT** pp = &p_body->p_content;
    while (*pp != NULL) pp = &(*pp)->p_next;
    *pp = p;
    return p;
}

// Adds one more piece of text to the content. The pieces are later written back to back, so a
// caller that wants a line break between them puts it in the text. Without a free buffer the piece
// is dropped and the caller is not told.
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text) {
    if (p_content == NULL || p_text == NULL) return;
    char* p_copy = bta_ma_copy_str(p_text);
    if (p_copy == NULL) return;
    tBTA_MA_BMSG_MESSAGE* p = (tBTA_MA_BMSG_MESSAGE*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_BMSG_MESSAGE));
    if (p == NULL) {
        GKI_freebuf(p_copy);
        return;
    }
    p->p_text = p_copy;
    if (p_content->p_message == NULL) {
        p_content->p_message = p;
    } else {
        // p_last is both the hint for the tail and the cursor of the BTA_MaBmsgGetMsgContent
        // calls. A reader may have left it in the middle or run it off the end to NULL, so the
        // walk starts at the head when it is NULL and goes on to the real last piece.
        tBTA_MA_BMSG_MESSAGE* p_last = p_content->p_last;
        if (p_last == NULL) p_last = p_content->p_message;
        while (p_last->p_next != NULL) p_last = p_last->p_next;
        p_last->p_next = p;
    }
    // Moves the reading cursor too: BTA_MaBmsgGetNextMsgContent returns NULL right after an
    // append, until a read starts again from the first piece.
    p_content->p_last = p;
}

tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 prop, const char* p_value,
                                           const char* p_param) {
    if (p_vcard == NULL || prop >= BTA_MA_VCARD_PROP_MAX) return NULL;
    tBTA_MA_VCARD_PROP* p = (tBTA_MA_VCARD_PROP*)bta_ma_bmsg_alloc(sizeof(tBTA_MA_VCARD_PROP));
    if (p == NULL) return NULL;
    p->p_value = bta_ma_copy_str(p_value);
    p->p_param = bta_ma_copy_str(p_param);
    tBTA_MA_VCARD_PROP** pp = &p_vcard->p_prop[prop];
    while (*pp != NULL) pp = &(*pp)->p_next;
    *pp = p;
    return p;
}

void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG* p_msg, UINT8 read_sts) {
    if (p_msg) p_msg->read_sts = read_sts;
}
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG* p_msg, UINT8 msg_type) {
    if (p_msg) p_msg->msg_type = msg_type;
}
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG* p_msg, const char* p_folder) {
    if (p_msg == NULL || p_folder == NULL) return;
    // The old name is freed before the copy is made, so p_folder must not be the message's own
    // text, and a failed copy leaves no folder.
    if (p_msg->p_folder) GKI_freebuf(p_msg->p_folder);
    p_msg->p_folder = bta_ma_copy_str(p_folder);
}
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, UINT8 encoding) {
    if (p_body) p_body->encoding = encoding;
}
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id) {
    if (p_body == NULL) return;
    p_body->part_id = part_id;
    p_body->is_multipart = 1;
}
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, UINT8 charset) {
    if (p_body) p_body->charset = charset;
}
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, UINT8 language) {
    if (p_body) p_body->language = language;
}
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 version) {
    if (p_vcard) p_vcard->version = version;
}

void BTA_MaBmsgFree(tBTA_MA_BMSG* p_msg) {
    if (p_msg == NULL) return;
    if (p_msg->p_folder) GKI_freebuf(p_msg->p_folder);
    bta_ma_free_vcards(p_msg->p_orig);
    bta_ma_free_envelope(p_msg->p_envelope);
    GKI_freebuf(p_msg);
}

// The getters accept NULL and answer it with 0, NULL or, for the charset, BTA_MA_CHARSET_UNKNOWN,
// so lookups can be chained without a check at each step. Pointers they return stay owned by the
// message.
UINT8 BTA_MaBmsgGetReadSts(tBTA_MA_BMSG* p_msg) {
    return p_msg ? p_msg->read_sts : 0;
}
UINT8 BTA_MaBmsgGetMsgType(tBTA_MA_BMSG* p_msg) {
    return p_msg ? p_msg->msg_type : 0;
}
const char* BTA_MaBmsgGetFolder(tBTA_MA_BMSG* p_msg) {
    return p_msg ? p_msg->p_folder : NULL;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(tBTA_MA_BMSG* p_msg) {
    return p_msg ? p_msg->p_orig : NULL;
}
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(tBTA_MA_BMSG* p_msg) {
    return p_msg ? p_msg->p_envelope : NULL;
}
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    return p_env ? p_env->p_next_env : NULL;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    return p_env ? p_env->p_recip : NULL;
}
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
    return p_env ? p_env->p_body : NULL;
}
UINT8 BTA_MaBmsgGetBodyEncoding(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->encoding : 0;
}
UINT16 BTA_MaBmsgGetBodyPartid(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->part_id : 0;
}
BOOLEAN BTA_MaBmsgIsBodyMultiPart(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->is_multipart : 0;
}
UINT8 BTA_MaBmsgGetBodyCharset(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->charset : (UINT8)BTA_MA_CHARSET_UNKNOWN;
}
UINT8 BTA_MaBmsgGetBodyLanguage(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->language : 0;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(tBTA_MA_BMSG_BODY* p_body) {
    return p_body ? p_body->p_content : NULL;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(tBTA_MA_BMSG_CONTENT* p_content) {
    return p_content ? p_content->p_next : NULL;
}
// Starts a read of the pieces by setting the cursor p_last to the first one. The cursor lives in
// the content, so two readers of one content disturb each other.
const char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p_content) {
    if (p_content == NULL) return NULL;
    p_content->p_last = p_content->p_message;
    return p_content->p_last ? p_content->p_last->p_text : NULL;
}
// Moves the cursor and returns its text. With pieces A and B, the first read gives A, this gives B
// and then NULL, and goes on giving NULL until BTA_MaBmsgGetMsgContent starts over.
const char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p_content) {
    if (p_content == NULL || p_content->p_last == NULL) return NULL;
    p_content->p_last = p_content->p_last->p_next;
    return p_content->p_last ? p_content->p_last->p_text : NULL;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(tBTA_MA_BMSG_VCARD* p_vcard) {
    return p_vcard ? p_vcard->p_next : NULL;
}
UINT8 BTA_MaBmsgGetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard) {
    return p_vcard ? p_vcard->version : 0;
}
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, UINT8 prop) {
    if (p_vcard == NULL || prop >= BTA_MA_VCARD_PROP_MAX) return NULL;
    return p_vcard->p_prop[prop];
}
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(tBTA_MA_VCARD_PROP* p_prop) {
    return p_prop ? p_prop->p_next : NULL;
}
const char* BTA_MaBmsgGetVcardPropValue(tBTA_MA_VCARD_PROP* p_prop) {
    return p_prop ? p_prop->p_value : NULL;
}
const char* BTA_MaBmsgGetVcardPropParam(tBTA_MA_VCARD_PROP* p_prop) {
    return p_prop ? p_prop->p_param : NULL;
}

/* ---- building --------------------------------------------------------------------------- */

static void bta_ma_build_line(tBTA_MA_STREAM* p_stream, const char* p_a, const char* p_b) {
    bta_ma_stream_str(p_stream, "\r\n");
    bta_ma_stream_str(p_stream, p_a);
    if (p_b) bta_ma_stream_str(p_stream, p_b);
}

static void bta_ma_build_vcard(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_STREAM* p_stream) {
    bta_ma_build_line(p_stream, "BEGIN:VCARD", NULL);
    bta_ma_build_line(p_stream, "VERSION:", p_vcard->version == BTA_MA_VCARD_VERSION_30 ? "3.0" : "2.1");
    for (UINT8 i = 0; i < BTA_MA_VCARD_PROP_MAX; i++) {
        // N has to appear in each card and FN in a 3.0 card, so these two are written even when
        // empty; TEL and EMAIL without a value are left out.
        BOOLEAN mandatory = i == BTA_MA_VCARD_PROP_N ||
                            (i == BTA_MA_VCARD_PROP_FN && p_vcard->version == BTA_MA_VCARD_VERSION_30);
        tBTA_MA_VCARD_PROP* p_prop = p_vcard->p_prop[i];
        if (p_prop == NULL && mandatory) {
            bta_ma_build_line(p_stream, vcard_prop_name[i], ":");
            continue;
        }
        for (; p_prop != NULL; p_prop = p_prop->p_next) {
            BOOLEAN has_value = p_prop->p_value != NULL && p_prop->p_value[0] != '\0';
            if (!has_value && !mandatory) continue;
            bta_ma_build_line(p_stream, vcard_prop_name[i], NULL);
            // The parts build one line: a TEL with parameter TYPE=CELL and value 123 comes out as
            // TEL;TYPE=CELL:123.
            if (p_prop->p_param) {
                bta_ma_stream_str(p_stream, ";");
                bta_ma_stream_str(p_stream, p_prop->p_param);
            }
            bta_ma_stream_str(p_stream, ":");
            if (has_value) bta_ma_stream_str(p_stream, p_prop->p_value);
        }
    }
    bta_ma_build_line(p_stream, "END:VCARD", NULL);
}

static void bta_ma_build_body(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_STREAM* p_stream) {
    bta_ma_build_line(p_stream, "BEGIN:BBODY", NULL);
    if (p_body->part_id != 0) {
        bta_ma_build_line(p_stream, "PARTID:", NULL);
        bta_ma_stream_value(p_stream, p_body->part_id);
    }
    if (p_body->charset == BTA_MA_CHARSET_NATIVE) {
        bta_ma_build_line(p_stream, "CHARSET:", "native");
        bta_ma_build_line(p_stream, "ENCODING:", bta_ma_encoding_name(p_body->encoding));
    } else if (p_body->charset == BTA_MA_CHARSET_UTF_8) {
        bta_ma_build_line(p_stream, "CHARSET:UTF-8", NULL);
    }
    if (p_body->language != 0)
        bta_ma_build_line(p_stream, "LANGUAGE:", bta_ma_language_name(p_body->language));
    bta_ma_build_line(p_stream, "LENGTH:", NULL);
    bta_ma_stream_value(p_stream, bta_ma_get_body_length(p_body));
    for (tBTA_MA_BMSG_CONTENT* p_c = p_body->p_content; p_c != NULL; p_c = p_c->p_next) {
        bta_ma_build_line(p_stream, "BEGIN:MSG", NULL);
        // Opens the line that the text starts on. A content without pieces skips it, so END:MSG
        // follows BEGIN:MSG directly with no empty line between.
        if (p_c->p_message != NULL) bta_ma_stream_str(p_stream, "\r\n");
        for (tBTA_MA_BMSG_MESSAGE* p_m = p_c->p_message; p_m != NULL; p_m = p_m->p_next)
            bta_ma_stream_str(p_stream, p_m->p_text);
        bta_ma_build_line(p_stream, "END:MSG", NULL);
    }
    bta_ma_build_line(p_stream, "END:BBODY", NULL);
}

static void bta_ma_build_envelope(tBTA_MA_BMSG_ENVELOPE* p_env, tBTA_MA_STREAM* p_stream) {
    /* the chain is written iteratively: each level opens, and all close at the end */
    UINT32 depth = 0;
    // An envelope with a body ends the walk, so an envelope nested below it is not written. depth
    // counts that level too: an outer envelope without a body and an inner one with a body give
    // depth 2 and two END:BENV lines.
    for (tBTA_MA_BMSG_ENVELOPE* p = p_env; p != NULL; depth++) {
        bta_ma_build_line(p_stream, "BEGIN:BENV", NULL);
        for (tBTA_MA_BMSG_VCARD* p_v = p->p_recip; p_v != NULL; p_v = p_v->p_next)
            bta_ma_build_vcard(p_v, p_stream);
        if (p->p_body != NULL) {
            bta_ma_build_body(p->p_body, p_stream);
            p = NULL;
        } else {
            p = p->p_next_env;
        }
    }
    while (depth-- > 0) bta_ma_build_line(p_stream, "END:BENV", NULL);
}

tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream) {
    tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
    if (p_msg != NULL && p_stream != NULL) {
        bta_ma_stream_str(p_stream, "BEGIN:BMSG");
        bta_ma_build_line(p_stream, "VERSION:1.0", NULL);
        bta_ma_build_line(p_stream, "STATUS:", p_msg->read_sts ? "READ" : "UNREAD");
        bta_ma_build_line(p_stream, "TYPE:", bta_ma_msg_typ_to_string(p_msg->msg_type));
        bta_ma_build_line(p_stream, "FOLDER:", p_msg->p_folder);
        for (tBTA_MA_BMSG_VCARD* p_v = p_msg->p_orig; p_v != NULL; p_v = p_v->p_next)
            bta_ma_build_vcard(p_v, p_stream);
        if (p_msg->p_envelope) bta_ma_build_envelope(p_msg->p_envelope, p_stream);
        bta_ma_build_line(p_stream, "END:BMSG", NULL);
        // The writes above are not checked one by one; the state of the stream at the end decides
        // for all of them.
        if (bta_ma_stream_ok(p_stream)) status = BTA_MA_STATUS_OK;
    }
    APPL_TRACE_EVENT("BTA_MA_STATUS =%d (0-OK) BTA_MaBuildMapBmsgObj", status);
    return status;
}

/* ---- parsing ---------------------------------------------------------------------------- */

#define BTA_MA_TAG_BUF 100
// bta_ma_parse_content stores a piece once this many characters wait. It has to be more than ten,
// since a CR LF and the eight characters of END:MSG CR must fit while the match is undecided.
#define BTA_MA_WORK_BUF 100

// The state of one parse, shared by the nested parsers. They all read from the same stream, so
// each one goes on where the one it called stopped.
typedef struct {
    tBTA_MA_STREAM* p_stream;
    UINT8 env_depth;    /* envelope levels open */
    BOOLEAN too_deep;   /* a BENV beyond the bound: the whole object is refused */
    BOOLEAN check_only; /* keep no texts or vCards: a check of any size holds few buffers */
} tBTA_MA_PARSE;

/* a tag up to ':' (not stored); false on CR, end of input, an empty tag or 99 characters
 * followed by anything but ':' */
static BOOLEAN bta_ma_get_tag(tBTA_MA_PARSE* p_ps, char* p_tag) {
    UINT16 n = 0;
    char c;
    p_tag[0] = '\0';
    do {
        if (!bta_ma_get_char(p_ps->p_stream, &c)) return FALSE;
    } while (n == 0 && (c == ' ' || c == '\t'));
    for (;;) {
        if (c == ':') {
            p_tag[n] = '\0';
            return n > 0;
        }
        if (c == '\r') {
            p_tag[n] = '\0';
            return FALSE;
        }
        // Slot 99 is kept for the terminator. The test comes after the one for ':', so a tag of
        // exactly 99 characters with its colon still passes.
        if (n == BTA_MA_TAG_BUF - 1) {
            p_tag[n] = '\0';
            return FALSE;
        }
        p_tag[n++] = c;
        if (!bta_ma_get_char(p_ps->p_stream, &c)) {
            p_tag[n] = '\0';
            return FALSE;
        }
    }
}

/* a value up to CR; the character after the CR is dropped unchecked. An empty value is a
 * failure that still consumes its line. What was read is always a terminated text. */
static BOOLEAN bta_ma_get_value(tBTA_MA_PARSE* p_ps, char* p_value) {
    UINT16 n = 0;
    char c;
    p_value[0] = '\0';
    for (;;) {
        if (!bta_ma_get_char(p_ps->p_stream, &c)) {
            p_value[n] = '\0';
            return FALSE;
        }
        if (c == '\r') break;
        if (n == BTA_MA_TAG_BUF - 1) {
            p_value[n] = '\0';
            return FALSE;
        }
        p_value[n++] = c;
    }
    p_value[n] = '\0';
    // Without this read the LF would become the first character of the next tag, and a tag such as
    // END would no longer compare equal.
    if (!bta_ma_get_char(p_ps->p_stream, &c)) return FALSE;
    return n > 0;
}

// The closing CR LF is part of the pattern, so a text line such as END:MSG1 does not end the part.
static const char END_MSG[] = "END:MSG\r\n";

static void bta_ma_store_piece(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_CONTENT* p_content, char* p_work,
                               UINT16 len) {
    if (p_ps->check_only) return;
    // The piece is terminated in place. The character under the terminator may be the first of the
    // tail that the caller keeps, hence the restore. The work buffer has one byte more than
    // BTA_MA_WORK_BUF for a piece of full length.
    char save = p_work[len];
    p_work[len] = '\0';
    BTA_MaBmsgAddMsgContent(p_content, p_work);
    p_work[len] = save;
}

/* The text of a MSG part: everything up to the CR LF before a line "END:MSG" CR LF, with the
 * blanks at the start of each line dropped, stored in pieces of at most 100 characters.
 * text_end is how much of the work buffer is certainly text: it never covers line ends
 * that may still turn out to be the one before END:MSG, nor a line that may be END:MSG. */
static BOOLEAN bta_ma_parse_content(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_CONTENT* p_content) {
    enum { LINE_START, MATCHING, AFTER_CR, IN_LINE };
    const UINT16 pat_len = (UINT16)(sizeof(END_MSG) - 1);
    char work[BTA_MA_WORK_BUF + 1];
    UINT16 len = 0, text_end = 0, match = 0;
    int state = LINE_START;
    char c;

    // Each round adds at most one character and the test at the bottom empties the buffer at
    // BTA_MA_WORK_BUF, so len stays within work.
    for (;;) {
        if (!bta_ma_get_char(p_ps->p_stream, &c)) return FALSE;
        BOOLEAN handle = FALSE;
        switch (state) {
            case LINE_START:
                if (c == ' ' || c == '\t') break;
                // Matching begins at the start of a line and nowhere else. The matched characters
                // go into work as well, in case they prove to be text.
                if (c == END_MSG[0]) {
                    work[len++] = c;
                    match = 1;
                    state = MATCHING;
                } else {
                    handle = TRUE;
                }
                break;
            case MATCHING:
                if (c == END_MSG[match]) {
                    if (++match == pat_len) {
                        // The final LF is not stored, so eight of the nine pattern characters
                        // stand at the end of work. For Hi CR LF END:MSG CR LF, len is 12, end
                        // becomes 4, and taking off the line break leaves the 2 characters of Hi.
                        UINT16 end = (UINT16)(len - (pat_len - 1));
                        if (end >= 2 && work[end - 2] == '\r' && work[end - 1] == '\n') end -= 2;
                        // Nothing is left when the break before END:MSG was all that remained
                        // after an earlier piece, or when the part is empty.
                        if (end > 0) bta_ma_store_piece(p_ps, p_content, work, end);
                        return TRUE;
                    }
                    work[len++] = c;
                } else {
                    /* not the end after all: the prefix is text, up to its last line end */
                    text_end = len;
                    // Line ends at the tail of the prefix stay undecided, since with the current
                    // character they may still lead up to a real END:MSG.
                    while (text_end > 0 && (work[text_end - 1] == '\r' || work[text_end - 1] == '\n'))
                        text_end--;
                    handle = TRUE;
                }
                break;
            case AFTER_CR:
                if (c == '\n') {
                    work[len++] = c;
                    state = LINE_START;
                } else {
                    handle = TRUE;
                }
                break;
            default: /* IN_LINE */
                work[len++] = c;
                if (c == '\r') {
                    state = AFTER_CR;
                } else {
                    // A character other than CR settles all before it as text, line breaks
                    // included, because END:MSG can no longer follow those directly.
                    text_end = len;
                }
                break;
        }
        if (handle) {
            work[len++] = c;
            if (c == '\n') {
                state = LINE_START;
            } else if (c == '\r') {
                state = AFTER_CR;
            } else {
                text_end = len;
                state = IN_LINE;
            }
        }
        if (len >= BTA_MA_WORK_BUF) {
            // No character is sure to be text, so there is nothing to store and no room to go on.
            // Fifty empty lines in a row fill the 100 characters this way.
            if (text_end == 0) {
                APPL_TRACE_ERROR("bta_ma_parse_content - work buffer too small");
                return FALSE;
            }
            bta_ma_store_piece(p_ps, p_content, work, text_end);
            // The undecided tail moves to the front; it may overlap its old place, hence memmove.
            // With 98 characters of text and a CR LF, the 98 are stored and the CR LF is kept with
            // len 2. If END:MSG follows, end is 2 and then 0, so that break is dropped.
            memmove(work, work + text_end, len - text_end);
            len = (UINT16)(len - text_end);
            text_end = 0;
        }
    }
}

// Reads tags until END, whatever its value, and adds each known property to the card. Returns
// FALSE on a version other than 2.1 and 3.0 or when no further tag can be read; what was added
// until then stays in the card.
static BOOLEAN bta_ma_parse_vcard(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_VCARD* p_vcard) {
    char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
    while (bta_ma_get_tag(p_ps, tag)) {
        if (strcmp(tag, "VERSION") == 0) {
            bta_ma_get_value(p_ps, value);
            if (strcmp(value, "3.0") == 0) {
                BTA_MaBmsgSetVcardVersion(p_vcard, BTA_MA_VCARD_VERSION_30);
            } else if (strcmp(value, "2.1") == 0) {
                BTA_MaBmsgSetVcardVersion(p_vcard, BTA_MA_VCARD_VERSION_21);
            } else {
                APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid vcard version: '%s'", value);
                return FALSE;
            }
        } else if (strcmp(tag, "N") == 0 || strcmp(tag, "FN") == 0 || strcmp(tag, "EMAIL") == 0) {
            UINT8 prop = tag[0] == 'N'   ? BTA_MA_VCARD_PROP_N
                         : tag[0] == 'F' ? BTA_MA_VCARD_PROP_FN
                                         : BTA_MA_VCARD_PROP_EMAIL;
            bta_ma_get_value(p_ps, value);
            BTA_MaBmsgAddVcardProp(p_vcard, prop, value, NULL);
        } else if (strncmp(tag, "TEL", 3) == 0) {
            // Only the first three letters were compared, so TEL;CELL:123 is taken as a TEL with
            // the value 123. The parameter is part of the tag and is not kept.
            bta_ma_get_value(p_ps, value);
            BTA_MaBmsgAddVcardProp(p_vcard, BTA_MA_VCARD_PROP_TEL, value, NULL);
        } else if (strcmp(tag, "END") == 0) {
            bta_ma_get_value(p_ps, value);
            return TRUE;
        } else {
            APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid tag: '%s'", tag);
        }
    }
    return FALSE;
}

/* a vCard appended to the list and read; when only checking, read into a scratch vCard
 * that is freed at once. False when no buffer is free. */
static BOOLEAN bta_ma_parse_new_vcard(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_VCARD** pp_list) {
    if (p_ps->check_only) {
        tBTA_MA_BMSG_VCARD* p_scratch = NULL;
        if (bta_ma_append_vcard(&p_scratch) == NULL) return FALSE;
        bta_ma_parse_vcard(p_ps, p_scratch);
        bta_ma_free_vcards(p_scratch);
        return TRUE;
    }
    tBTA_MA_BMSG_VCARD* p_v = bta_ma_append_vcard(pp_list);
    if (p_v == NULL) return FALSE;
    // The result is left aside: a card that breaks off is kept with what it had, and FALSE is
    // reserved for a missing buffer.
    bta_ma_parse_vcard(p_ps, p_v);
    return TRUE;
}

static BOOLEAN bta_ma_parse_body(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_BODY* p_body) {
    char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
    UINT8 u8;
    while (bta_ma_get_tag(p_ps, tag)) {
        if (strcmp(tag, "PARTID") == 0) {
            bta_ma_get_value(p_ps, value);
            BTA_MaBmsgSetBodyPartid(p_body, (UINT16)strtoul(value, NULL, 10));
        } else if (strcmp(tag, "ENCODING") == 0) {
            bta_ma_get_value(p_ps, value);
            if (bta_ma_str_to_encoding(value, &u8))
                BTA_MaBmsgSetBodyEncoding(p_body, u8);
            else
                APPL_TRACE_ERROR("bta_ma_parse_body - Invalid ENCODING: '%s'", value);
        } else if (strcmp(tag, "CHARSET") == 0) {
            bta_ma_get_value(p_ps, value);
            if (bta_ma_str_to_charset(value, &u8))
                BTA_MaBmsgSetBodyCharset(p_body, u8);
            else
                APPL_TRACE_ERROR("bta_ma_parse_body - invalid CHARSET: '%s'", value);
        } else if (strcmp(tag, "LANGUAGE") == 0) {
            bta_ma_get_value(p_ps, value);
            if (bta_ma_str_to_language(value, &u8))
                BTA_MaBmsgSetBodyLanguage(p_body, u8);
            else
                APPL_TRACE_ERROR("bta_ma_parse_body - Invalid LANGUAGE: '%s'", value);
        } else if (strcmp(tag, "LENGTH") == 0) {
            // Read to get past the line and then not used: the end of the text is found by
            // END:MSG, and the builder works out its own length.
            bta_ma_get_value(p_ps, value);
        } else if (strcmp(tag, "BEGIN") == 0) {
            bta_ma_get_value(p_ps, value);
            if (strcmp(value, "MSG") == 0) {
                // In a check bta_ma_store_piece returns before it touches the content, so this one
                // on the stack gets no buffers attached and needs no freeing.
                tBTA_MA_BMSG_CONTENT scratch;
                memset(&scratch, 0, sizeof scratch);
                tBTA_MA_BMSG_CONTENT* p_content =
                    p_ps->check_only ? &scratch : BTA_MaBmsgAddContentToBody(p_body);
                if (p_content == NULL) return FALSE;
                bta_ma_parse_content(p_ps, p_content);
            } else {
                APPL_TRACE_ERROR("bta_ma_parse_body - Invalid BEGIN: '%s'", value);
            }
        } else if (strcmp(tag, "END") == 0) {
            bta_ma_get_value(p_ps, value);
            return TRUE;
        } else {
            APPL_TRACE_ERROR("bta_ma_parse_body - Invalid tag: '%s'", tag);
        }
    }
    return FALSE;
}

static BOOLEAN bta_ma_parse_envelope(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG_ENVELOPE* p_env) {
    char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
    BOOLEAN ok = FALSE;
    // Counted up here and down at the one exit below, which is why the loop is left by break and
    // not by return.
    p_ps->env_depth++;
    // After a refusal deeper down, too_deep stops the loop at each level on the way out, so
    // nothing more is read.
    while (!p_ps->too_deep && bta_ma_get_tag(p_ps, tag)) {
        if (strcmp(tag, "BEGIN") == 0) {
            bta_ma_get_value(p_ps, value);
            if (strcmp(value, "VCARD") == 0) {
                if (!bta_ma_parse_new_vcard(p_ps, &p_env->p_recip)) break;
            } else if (strcmp(value, "BENV") == 0) {
                // Tested before the next envelope is allocated. This bounds the recursion, and
                // with it the stack, where each level holds two buffers of 100 bytes.
                if (p_ps->env_depth >= BTA_MA_BMSG_MAX_ENV_DEPTH) {
                    APPL_TRACE_ERROR("bta_ma_parse_envelope - envelopes nested deeper than %d",
                                     BTA_MA_BMSG_MAX_ENV_DEPTH);
                    p_ps->too_deep = TRUE;
                    break;
                }
                tBTA_MA_BMSG_ENVELOPE* p_e = BTA_MaBmsgAddEnvToEnv(p_env);
                if (p_e == NULL) break;
                bta_ma_parse_envelope(p_ps, p_e);
            } else if (strcmp(value, "BBODY") == 0) {
                tBTA_MA_BMSG_BODY* p_b = BTA_MaBmsgAddBodyToEnv(p_env);
                if (p_b == NULL) break;
                bta_ma_parse_body(p_ps, p_b);
            } else {
                APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid BEGIN: '%s'", value);
            }
        } else if (strcmp(tag, "END") == 0) {
            bta_ma_get_value(p_ps, value);
            ok = TRUE;
            break;
        } else {
            APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid tag: '%s'", tag);
        }
    }
    p_ps->env_depth--;
    return ok;
}

static tBTA_MA_STATUS bta_ma_parse_map_bmsg_obj(tBTA_MA_PARSE* p_ps, tBTA_MA_BMSG* p_msg) {
    char tag[BTA_MA_TAG_BUF], value[BTA_MA_TAG_BUF];
    UINT8 u8;
    if (!bta_ma_get_tag(p_ps, tag) || strcmp(tag, "BEGIN") != 0) return BTA_MA_STATUS_FAIL;
    if (!bta_ma_get_value(p_ps, value) || strcmp(value, "BMSG") != 0) return BTA_MA_STATUS_FAIL;
    while (bta_ma_get_tag(p_ps, tag)) {
        if (strcmp(tag, "VERSION") == 0) {
            // A version other than 1.0 refuses the object, while an unknown STATUS counts as
            // unread and an unknown TYPE leaves the type as it was.
            if (!bta_ma_get_value(p_ps, value) || strcmp(value, "1.0") != 0) return BTA_MA_STATUS_FAIL;
        } else if (strcmp(tag, "STATUS") == 0) {
            bta_ma_get_value(p_ps, value);
            BTA_MaBmsgSetReadSts(p_msg, strcmp(value, "READ") == 0 ? 1 : 0);
        } else if (strcmp(tag, "TYPE") == 0) {
            bta_ma_get_value(p_ps, value);
            if (bta_ma_str_to_msg_typ(value, &u8)) BTA_MaBmsgSetMsgType(p_msg, u8);
        } else if (strcmp(tag, "FOLDER") == 0) {
            bta_ma_get_value(p_ps, value);
            BTA_MaBmsgSetFolder(p_msg, value);
        } else if (strcmp(tag, "BEGIN") == 0) {
            bta_ma_get_value(p_ps, value);
            if (strcmp(value, "VCARD") == 0) {
                if (!bta_ma_parse_new_vcard(p_ps, &p_msg->p_orig)) return BTA_MA_STATUS_FAIL;
            } else if (strcmp(value, "BENV") == 0) {
                tBTA_MA_BMSG_ENVELOPE* p_e = BTA_MaBmsgAddEnvToBmsg(p_msg);
                if (p_e == NULL) return BTA_MA_STATUS_FAIL;
                bta_ma_parse_envelope(p_ps, p_e);
                // Of the ways an envelope can fail, this one refuses the object at once; after the
                // others the loop goes on with the next tag.
                if (p_ps->too_deep) return BTA_MA_STATUS_FAIL;
            } else {
                APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid BEGIN: '%s'", value);
            }
        } else if (strcmp(tag, "END") == 0) {
            // This read may fail without harm: the builder puts no line break after END:BMSG, so
            // there the value ends with the input.
            bta_ma_get_value(p_ps, value);
            return BTA_MA_STATUS_OK;
        } else {
            APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid tag: '%s'", tag);
        }
    }
    return BTA_MA_STATUS_FAIL;
}

// Fills p_msg from the stream. On failure p_msg keeps what was read so far, and BTA_MaBmsgFree
// releases it together with the message.
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream) {
    APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj");
    tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
    if (p_msg != NULL && p_stream != NULL) {
        tBTA_MA_PARSE ps = {p_stream, 0, FALSE, FALSE};
        status = bta_ma_parse_map_bmsg_obj(&ps, p_msg);
    }
    APPL_TRACE_EVENT("BTA_MaParseMapBmsgObj status=%d(0-OK)", status);
    return status;
}

// Runs the same parser in check mode, so the syntax rules are those of BTA_MaParseMapBmsgObj.
// p_msg still receives the status, type, folder, envelopes and bodies, but no vCards or texts.
tBTA_MA_STATUS bta_ma_check_map_bmsg_obj(tBTA_MA_BMSG* p_msg, tBTA_MA_STREAM* p_stream) {
    tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
    if (p_msg != NULL && p_stream != NULL) {
        tBTA_MA_PARSE ps = {p_stream, 0, FALSE, TRUE};
        status = bta_ma_parse_map_bmsg_obj(&ps, p_msg);
    }
    APPL_TRACE_EVENT("bta_ma_check_map_bmsg_obj status=%d(0-OK)", status);
    return status;
}
