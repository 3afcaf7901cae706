/* The incremental parser of the printing profile's SOAP messages: the sender reads the
 * printer's answers, the printer the sender's requests. Each side has its grammar (which
 * element may stand in which); elements outside it are skipped, a wrong namespace or a
 * mismatched end tag fails the message. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "bpp_soap.h"

namespace {

/* element ids: one id space for both sides */
constexpr UINT8 E_ROOT = 0;
constexpr UINT8 E_ENVELOPE = 1;
constexpr UINT8 E_BODY = 2;
constexpr UINT8 E_HEADER = 3;
constexpr UINT8 E_OP = 4;
constexpr UINT8 E_REQ_PR_ATTRS = 5;
constexpr UINT8 E_REQ_JOB_ATTRS = 6;
constexpr UINT8 E_PR_ATTR = 7;
constexpr UINT8 E_JOB_ATTR = 8;
constexpr UINT8 E_MEDIA_LOADED = 9;
constexpr UINT8 E_LD_DETAILS = 10;
constexpr UINT8 E_LD_SIZE = 11;
constexpr UINT8 E_LD_TYPE = 12;
constexpr UINT8 E_OP_STATUS = 13;
constexpr UINT8 E_MARGINS = 14;
// Structural ids stay below 64, so an id at or above this base is a table attribute and
// subtracting the base gives its number back. Attribute 20 becomes 84, and the highest one, 37,
// becomes 101, well clear of 0xFF, which means no element.
constexpr UINT8 E_ATTR_BASE = 64; /* + attribute number of bpp_isb_attr_str */

// The parser's strings carry a length and need no terminator, so the lengths are compared first
// and a mere prefix does not match.
bool eq(const tXML_STR& s, const char* t) {
    size_t n = strlen(t);
    return s.len == n && memcmp(s.p, t, n) == 0;
}

// Entry 0 is not searched, which leaves attribute number 0 free to mean an empty slot in mand. A
// name outside entries 1 to 37 gives 0xFF.
UINT8 attr_id(const tXML_STR& name) {
    for (UINT8 i = 1; i < 38; i++)
        if (eq(name, bpp_isb_attr_str[i])) return (UINT8)(E_ATTR_BASE + i);
    return 0xFF;
}

/* the child of parent named name on this side, 0xFF when the grammar has none */
UINT8 child(const tBPP_SOAP_PARSER* p, UINT8 parent, const tXML_STR& name) {
    // Everything below depends on the reading side: the sender accepts what an answer may hold,
    // the printer what a request may hold. The same function serves start tags and, in on_event,
    // the check of end tags, so a change to the grammar changes both.
    bool snd = p->side == BPP_SIDE_SENDER;
    switch (parent) {
        case E_ROOT:
            return eq(name, "Envelope") ? E_ENVELOPE : 0xFF;
        case E_ENVELOPE:
            if (eq(name, "Body")) return E_BODY;
            return eq(name, "Header") ? E_HEADER : 0xFF;
        case E_BODY:
            // The operation table holds seven request names followed by seven answer names. The
            // printer searches entries 0 to 6 and the sender 7 to 13, so an answer name sent to
            // the printer is not recognised.
            for (UINT8 i = 0; i < 7; i++)
                if (eq(name, bpp_soap_op_str[i + (snd ? 7 : 0)])) return E_OP;
            return 0xFF;
        case E_OP:
            break;
        case E_REQ_PR_ATTRS:
            return !snd && eq(name, "PrinterAttribute") ? E_PR_ATTR : 0xFF;
        case E_REQ_JOB_ATTRS:
            return !snd && eq(name, "JobAttribute") ? E_JOB_ATTR : 0xFF;
        case E_MEDIA_LOADED:
            return eq(name, "LoadedMediumDetails") ? E_LD_DETAILS : 0xFF;
        case E_LD_DETAILS:
            if (eq(name, "LoadedMediumSize")) return E_LD_SIZE;
            return eq(name, "LoadedMediumType") ? E_LD_TYPE : 0xFF;
        // A list attribute is itself the parent here, and its entries are reported under the
        // attribute number of the single value. In an answer, DocumentFormat inside attribute 5
        // (id 69) comes back as id 90, attribute 26, which snd_text appends to doc_formats.
        default: {
            /* the list attributes of the printer's answer */
            if (!snd || p->op != BPP_OP_GET_PR_ATTRS) return 0xFF;
            static const struct {
                UINT8 list;
                const char* sub;
                UINT8 sub_attr;
            } lists[] = {{5, "DocumentFormat", 26}, {8, "Sides", 28},      {10, "Orientation", 36},
                         {11, "MediaSize", 31},     {12, "MediaType", 33}, {14, "PrintQuality", 32},
                         {16, "ImageFormat", 37}};
            for (const auto& l : lists)
                if (parent == E_ATTR_BASE + l.list && eq(name, l.sub))
                    return (UINT8)(E_ATTR_BASE + l.sub_attr);
            return 0xFF;
        }
    }
    /* children of the operation element */
    if (eq(name, "OperationStatus")) return snd ? E_OP_STATUS : 0xFF;
    if (eq(name, "Margins")) return snd && p->op == BPP_OP_GET_MARGINS ? E_MARGINS : 0xFF;
    if (!snd && eq(name, "RequestedPrinterAttributes"))
        return p->op == BPP_OP_GET_PR_ATTRS ? E_REQ_PR_ATTRS : 0xFF;
    if (!snd && eq(name, "RequestedJobAttributes"))
        return p->op == BPP_OP_GET_JOB_ATTRS ? E_REQ_JOB_ATTRS : 0xFF;
    // The medium details are accepted both inside MediaLoaded and directly under the operation,
    // and both lead to the same id.
    if (snd && p->op == BPP_OP_GET_PR_ATTRS && eq(name, "MediaLoaded")) return E_MEDIA_LOADED;
    if (snd && p->op == BPP_OP_GET_PR_ATTRS && eq(name, "LoadedMediumDetails")) return E_LD_DETAILS;
    // What remains are plain attributes. The name must be in the table and must also be allowed
    // for this operation and side, otherwise the caller skips the element. p->op is already set
    // here, since it is stored before E_OP goes on the stack.
    UINT8 id = attr_id(name);
    if (id == 0xFF) return 0xFF;
    UINT8 a = (UINT8)(id - E_ATTR_BASE);
    switch (p->op) {
        case BPP_OP_GET_PR_ATTRS:
            return snd && a >= 1 && a <= 19 && a != 13 ? id : 0xFF;
        case BPP_OP_CREATE_JOB:
        case BPP_OP_CREATE_PRECISE_JOB:
        case BPP_OP_CANCEL_JOB:
            // Attribute 20 is accepted in both directions. The job settings 24 to 34 are accepted
            // in the two create requests, and neither in a cancel request nor in an answer.
            if (a == 20) return id;
            return !snd && p->op != BPP_OP_CANCEL_JOB && a >= 24 && a <= 34 ? id : 0xFF;
        case BPP_OP_GET_JOB_ATTRS:
            if (a == 20) return id;
            return snd && a >= 21 && a <= 25 ? id : 0xFF;
        case BPP_OP_GET_EVENT:
            if (a == 20) return id;
            return snd && (a == 21 || a == 3 || a == 4) ? id : 0xFF;
        case BPP_OP_GET_MARGINS:
            return !snd && (a == 31 || a == 33) ? id : 0xFF;
    }
    return 0xFF;
}

// The level never goes down within a message. Level 1 records a deviation and parsing goes on;
// anything above 1, here 5, makes on_event return FALSE and bpp_soap_parse answer 0x40 from then
// on.
void raise(tBPP_SOAP_PARSER* p, UINT16 lvl) {
    if (p->level < lvl) p->level = lvl;
}

// Remembers up to two different attributes that were seen, for the mandatory check at the end of
// the message. A repeated one takes no second slot: 31, 31, 33 leaves {31, 33}. With both slots
// taken, a further number is not recorded.
void mark(tBPP_SOAP_PARSER* p, UINT8 a) {
    if (p->mand[0] == 0)
        p->mand[0] = a;
    else if (p->mand[1] == 0 && p->mand[0] != a)
        p->mand[1] = a;
}

bool has_mand(const tBPP_SOAP_PARSER* p, UINT8 a) {
    return p->mand[0] == a || p->mand[1] == a;
}

// The destination must have room for BPP_TEXT_MAX + 1 bytes, because the terminator is written
// after a text of full length.
void cut_copy(char* dst, const std::string& s) {
    size_t n = s.size() < BPP_TEXT_MAX ? s.size() : BPP_TEXT_MAX;
    memcpy(dst, s.data(), n);
    dst[n] = 0;
}

// Conversion stops at the first character that is no digit, and a text without a number gives 0,
// so callers cannot tell a missing number from a real 0.
UINT32 dec(const std::string& s) {
    return (UINT32)strtoul(s.c_str(), NULL, 10);
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char can hold for bytes above 127.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Gives the enumeration whose names the text of attribute a is looked up in, or 0 if the attribute
// is not an enumerated one. Attributes 30 and 36 share one enumeration.
UINT8 enum_type(UINT8 a) {
    switch (a) {
        case 3:
            return BPP_IT_PR_STATE;
        case 4:
            return BPP_IT_PR_STATE_RSN;
        case 21:
            return BPP_IT_JOB_STATE;
        case 28:
            return BPP_IT_SIDES;
        case 30:
        case 36:
            return BPP_IT_ORIEN;
        case 32:
            return BPP_IT_QUALITY;
        case 33:
            return BPP_IT_MEDIA_TYPE;
    }
    return 0;
}

// When the array is full the item is left out and dropped is set, so the record itself shows that
// it is incomplete.
void add_req_item(tBPP_SOAP_PARSER* p, const tBPP_ATTR_ITEM& it) {
    tBPP_PR_REQUEST& r = p->req;
    if (r.num_items >= BPP_REQ_MAX_ITEMS) {
        r.dropped = 1;
        return;
    }
    r.items[r.num_items++] = it;
}

/* the text of element id (in its parent) on the sender's side */
void snd_text(tBPP_SOAP_PARSER* p, UINT8 id, UINT8 parent, const std::string& t) {
    tBPP_SND_RESULT& r = p->snd;
    if (id == E_OP_STATUS) {
        // The status is read as hexadecimal, with or without a 0x prefix: both "0400" and "0x0400"
        // give 1024.
        r.op_status = (UINT16)strtoul(t.c_str(), NULL, 16);
        return;
    }
    if (id == E_MARGINS) {
        cut_copy(r.margins, t);
        // Margins has its own element id, but it is marked as number 35, which the final check of
        // a margins answer looks for.
        mark(p, 35);
        return;
    }
    if (id == E_LD_SIZE || id == E_LD_TYPE) {
        // ld_open is set only after a slot has been taken, so num_loaded is at least 1 below and
        // the index is valid. For an entry beyond the array it is clear, and the text must not
        // overwrite the last stored medium.
        if (!p->ld_open) return;
        tBPP_LD_MEDIUM& m = r.loaded[r.num_loaded - 1];
        if (id == E_LD_SIZE) {
            size_t n = t.size() < sizeof(m.size) - 1 ? t.size() : sizeof(m.size) - 1;
            memcpy(m.size, t.data(), n);
            m.size[n] = 0;
        } else {
            m.type = bpp_enum_lookup(BPP_IT_MEDIA_TYPE, t.data(), t.size());
        }
        return;
    }
    // Text directly inside structural elements, such as the white space between their children,
    // ends here.
    if (id < E_ATTR_BASE) return;
    UINT8 a = (UINT8)(id - E_ATTR_BASE);
    UINT16 v = enum_type(a) ? bpp_enum_lookup(enum_type(a), t.data(), t.size()) : 0;
    switch (a) {
        case 1:
            cut_copy(r.printer_name, t);
            break;
        case 2:
        // Both attributes write the same field, so the later one in the message wins.
        case 19:
            cut_copy(r.location, t);
            break;
        case 3:
            r.printer_state = v;
            break;
        case 4:
            r.state_reasons = v;
            break;
        case 6: {
            std::string l = lower(t);
            r.color = (l == "true" || l == "1") ? 1 : 0;
            break;
        }
        case 7:
            r.max_copies = dec(t);
            break;
        case 9:
            r.number_up = dec(t);
            break;
        case 15:
            r.queued_jobs = dec(t);
            break;
        case 17:
            r.text_width = dec(t);
            break;
        case 18:
            r.text_height = dec(t);
            break;
        case 20:
            r.job_id = dec(t);
            mark(p, 20);
            break;
        case 21:
            r.job_state = v;
            break;
        case 22:
            r.sheets_completed = dec(t);
            break;
        case 23:
            r.intervening_jobs = dec(t);
            break;
        case 24:
            cut_copy(r.job_name, t);
            break;
        case 25:
            cut_copy(r.user_name, t);
            break;
        case 26:
            // List values are appended, one for each entry element, while the scalar fields are
            // overwritten by a repeated element.
            r.doc_formats.push_back(t);
            break;
        case 31:
            r.media_sizes.push_back(t);
            break;
        case 37:
            r.image_formats.push_back(t);
            break;
        case 28:
            // The sets keep value v in bit v + 3: value 1 sets 0x0010 and value 2 sets 0x0020. A
            // lookup result of 0 sets nothing. Orientations and qualities below use the same
            // layout.
            if (v) r.sides |= (UINT16)(1u << (v + 3));
            break;
        case 36:
            if (v) r.orientations |= (UINT16)(1u << (v + 3));
            break;
        case 32:
            if (v) r.qualities |= (UINT16)(1u << (v + 3));
            break;
        case 33:
            // Media types need two 32-bit words and start at bit 0: value 1 is bit 0 of word 0,
            // value 32 is bit 31 of word 0, and value 33 is bit 0 of word 1.
            if (v) r.media_types[v > 32 ? 1 : 0] |= 1u << ((v - 1) % 32);
            break;
    }
    (void)parent;
}

void pr_text(tBPP_SOAP_PARSER* p, UINT8 id, const std::string& t) {
    tBPP_PR_REQUEST& r = p->req;
    if (id == E_PR_ATTR || id == E_JOB_ATTR) {
        bool job = id == E_JOB_ATTR;
        UINT16 v = bpp_enum_lookup(job ? 17 : 16, t.data(), t.size());
        // A requested name that the lookup does not know is passed over. If none is known the list
        // stays empty, and bpp_soap_parse then fills in 35.
        if (v == 0) return;
        if (job) {
            // The job enumeration counts from 1 while the job attributes start at number 20, hence
            // the offset: value 1 is stored as attribute 20. Printer attributes are stored with
            // their value unchanged.
            if (r.num_job_attrs < BPP_REQ_MAX_JOB_ATTRS)
                r.job_attrs[r.num_job_attrs++] = (UINT8)(v + 19);
            else
                r.dropped = 1;
        } else {
            if (r.num_pr_attrs < BPP_REQ_MAX_PR_ATTRS)
                r.pr_attrs[r.num_pr_attrs++] = (UINT8)v;
            else
                r.dropped = 1;
        }
        return;
    }
    if (id < E_ATTR_BASE) return;
    UINT8 a = (UINT8)(id - E_ATTR_BASE);
    tBPP_ATTR_ITEM it{};
    it.attr = a;
    switch (a) {
        case 20:
            r.job_id = dec(t);
            mark(p, 20);
            return;
        case 24:
        case 25:
        case 26:
        case 31:
            if (a == 31) mark(p, 31);
            it.type = BPP_IT_TEXT;
            it.text = t;
            add_req_item(p, it);
            return;
        case 27:
        case 29:
            /* the whole number: a cut one would print another count of copies */
            it.type = BPP_IT_INT;
            it.num = dec(t);
            add_req_item(p, it);
            return;
        case 28:
        case 30:
        case 32:
        case 33:
            // A media type is taken only once some other element has been marked, which in a
            // margins request is the media size, 31. One that comes earlier is neither marked nor
            // stored.
            if (a == 33) {
                if (p->mand[0] == 0) return;
                mark(p, 33);
            }
            it.type = enum_type(a);
            it.num = bpp_enum_lookup(it.type, t.data(), t.size());
            // An unknown value is left out, except for the media type, which is kept as an item
            // with number 0.
            if (it.num == 0 && a != 33) return;
            add_req_item(p, it);
            return;
        case 34: {
            std::string l = lower(t);
            // An empty text counts as true, so the bare empty element switches the setting on. Any
            // text other than true or false, in whatever case, adds no item.
            if (l.empty() || l == "true")
                it.num = 1;
            else if (l == "false")
                it.num = 0;
            else
                return;
            it.type = BPP_IT_BOOL;
            add_req_item(p, it);
            return;
        }
    }
}

// Hands the collected text to the element on top of the stack. It must run before the event
// changes the stack, or the text would go to the wrong element. Text in a skipped element or
// before any operation is thrown away.
void flush_text(tBPP_SOAP_PARSER* p) {
    if (!p->have_chardata) return;
    p->have_chardata = FALSE;
    if (p->skip || p->depth == 0 || p->op == 0) {
        p->chardata.clear();
        return;
    }
    UINT8 id = p->stack[p->depth - 1];
    UINT8 parent = p->depth >= 2 ? p->stack[p->depth - 2] : E_ROOT;
    if (p->side == BPP_SIDE_SENDER)
        snd_text(p, id, parent, p->chardata);
    else
        pr_text(p, id, p->chardata);
    p->chardata.clear();
}

// The destination needs three bytes. A prefix longer than two characters is stored as an empty
// one; on_event refuses such a prefix in a namespace declaration.
void set_pfx(char* dst, const tXML_STR& s) {
    size_t n = s.p && s.len <= 2 ? s.len : 0;
    if (n) memcpy(dst, s.p, n);
    dst[n] = 0;
}

// A missing prefix, with a null pointer, equals the empty stored one.
bool pfx_eq(const char* a, const tXML_STR& s) {
    size_t n = s.p ? s.len : 0;
    return strlen(a) == n && (n == 0 || memcmp(a, s.p, n) == 0);
}

BOOLEAN on_event(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    tBPP_SOAP_PARSER* p = static_cast<tBPP_SOAP_PARSER*>(u);
    // The query is answered TRUE once the envelope has closed or the caller has marked the current
    // packet as the last.
    if (ev == XML_QUERY) return p->ended || p->last ? TRUE : FALSE;
    // The range test relies on the numeric order of the event codes. Events outside it are
    // accepted without effect.
    if (ev < XML_TAG || ev > XML_ETAG) return TRUE;
    if (p->level > 1) return FALSE;
    if (ev == XML_CHARDATA) {
        if (p->ended) {
            raise(p, 1);
            return TRUE;
        }
        // Text is appended, because one element's text may arrive in several events and across
        // packets; it is kept in the parser until the next tag event flushes it.
        p->chardata.append((const char*)e->first.p, e->first.len);
        p->have_chardata = TRUE;
        return TRUE;
    }
    // After the envelope or operation tag the next thing must be its namespace declaration. A
    // missing one at the end of the tag is caught under XML_TAG_END.
    if (p->ns_pending && ev != XML_ATTRIBUTE && ev != XML_TAG_END) {
        raise(p, 5);
        return FALSE;
    }
    flush_text(p);
    switch (ev) {
        case XML_TAG: {
            if (p->ended) {
                raise(p, 1);
                return TRUE;
            }
            // While an unknown element is being skipped, only the nesting is counted. For Foo
            // holding an empty Bar, skip goes 1, 2, 1, 0, and the grammar applies again after
            // Foo's end.
            if (p->skip) {
                p->skip++;
                return TRUE;
            }
            UINT8 parent = p->depth ? p->stack[p->depth - 1] : E_ROOT;
            UINT8 id = child(p, parent, e->name);
            // The depth test also protects the writes to stack and stack_pfx below: an element too
            // deep for them is skipped with its content like an unknown one.
            if (id == 0xFF || p->depth >= BPP_PARSE_STACK) {
                raise(p, 1);
                p->skip = 1;
                return TRUE;
            }
            bool ns_tag = id == E_ENVELOPE || id == E_OP;
            // Other elements may go without a prefix. If they have one, it must be that of the
            // innermost declaration: the envelope's for Body, the operation's for what stands
            // inside the operation.
            if (!ns_tag && e->first.p && e->first.len) {
                if (p->ns_depth < 0 || !pfx_eq(p->ns_pfx[p->ns_depth], e->first)) {
                    raise(p, 5);
                    return FALSE;
                }
            }
            if (id == E_OP) {
                UINT16 op = 0;
                // Both sides give an operation the same number, 7 to 13: table entry 2 for the
                // printer and entry 9 for the sender both make 9.
                for (UINT8 i = 0; i < 7; i++)
                    if (eq(e->name, bpp_soap_op_str[i + (p->side == BPP_SIDE_SENDER ? 7 : 0)]))
                        op = (UINT16)(7 + i);
                // The body may repeat an operation element, but a different one fails the message,
                // since a parser holds a single record and p->op selects the grammar for it.
                if (p->op != 0 && p->op != op) {
                    raise(p, 5);
                    return FALSE;
                }
                p->op = op;
            }
            if (ns_tag) {
                if (p->ns_depth >= 1) {
                    raise(p, 5);
                    return FALSE;
                }
                // ns_depth is not raised yet; that happens when the declaration is accepted. It
                // goes from -1 to 0 for the envelope and to 1 for the operation.
                p->ns_pending = id;
                set_pfx((char*)p->ns_pending_pfx, e->first);
            }
            if (id == E_LD_DETAILS) {
                /* entries past the eighth are ignored */
                p->ld_open = p->snd.num_loaded < BPP_MAX_LOADED_MEDIA;
                if (p->ld_open) {
                    tBPP_LD_MEDIUM& m = p->snd.loaded[p->snd.num_loaded++];
                    m.size[0] = 0;
                    m.type = 0;
                }
            }
            set_pfx(p->stack_pfx[p->depth], e->first);
            p->stack[p->depth++] = id;
            return TRUE;
        }
        case XML_ATTRIBUTE: {
            if (p->ended) {
                raise(p, 1);
                return TRUE;
            }
            if (p->skip) return TRUE;
            // A declaration comes in two forms: xmlns:s has xmlns as its prefix and s as its name,
            // while a plain xmlns has no prefix. The declared prefix below is therefore the
            // attribute's name in the first form and empty in the second.
            bool xmlns = (e->first.p && eq(e->first, "xmlns")) || (!e->first.len && eq(e->name, "xmlns"));
            if (p->ns_pending) {
                if (!xmlns) {
                    raise(p, 5);
                    return FALSE;
                }
                const char* ns = p->ns_pending == E_ENVELOPE ? bpp_int_soap_ns : bpp_int_bpp_ns;
                tXML_STR pfx = e->first.len ? e->name : tXML_STR{NULL, 0};
                // The namespace must match exactly, and the prefix it declares must be the one the
                // tag itself used.
                if (!eq(e->value, ns) || pfx.len > 2 || !pfx_eq((const char*)p->ns_pending_pfx, pfx)) {
                    raise(p, 5);
                    return FALSE;
                }
                p->ns_depth++;
                set_pfx(p->ns_pfx[p->ns_depth], pfx);
                p->ns_pending = 0;
                return TRUE;
            }
            // Another encoding style on the envelope is noted at level 1 and does not stop the
            // message.
            if (p->depth && p->stack[p->depth - 1] == E_ENVELOPE && eq(e->name, "encodingStyle") &&
                !eq(e->value, bpp_int_enc_ns))
                raise(p, 1);
            return TRUE;
        }
        case XML_TAG_END:
            if (p->ns_pending) {
                raise(p, 5);
                return FALSE;
            }
            // For an ordinary start tag nothing more is due. The flag marks an empty element,
            // which gets no end tag event of its own and is closed by the code below.
            if (!e->flag) return TRUE;
            /* an empty element: its end */
            [[fallthrough]];
        case XML_ETAG: {
            if (p->ended) {
                raise(p, 1);
                return TRUE;
            }
            if (p->skip) {
                p->skip--;
                return TRUE;
            }
            if (p->depth == 0) {
                raise(p, 5);
                return FALSE;
            }
            UINT8 id = p->stack[p->depth - 1];
            // The end tag is resolved like a start tag under the same parent and must give the id
            // on the stack. All seven operations share E_OP, so their name is compared as well.
            // The prefix must be the one of the start tag.
            if (ev == XML_ETAG) {
                UINT8 parent = p->depth >= 2 ? p->stack[p->depth - 2] : E_ROOT;
                bool same = child(p, parent, e->name) == id &&
                            (id != E_OP ||
                             eq(e->name, bpp_soap_op_str[p->op - 7 + (p->side == BPP_SIDE_SENDER ? 7 : 0)]));
                if (!same || !pfx_eq(p->stack_pfx[p->depth - 1], e->first)) {
                    raise(p, 5);
                    return FALSE;
                }
            } else if (id != E_LD_DETAILS) {
                /* an empty element is an empty text */
                p->have_chardata = TRUE;
                p->chardata.clear();
                flush_text(p);
            }
            // Leaving the envelope or the operation brings back the prefix that was valid around
            // it.
            if (id == E_ENVELOPE || id == E_OP) p->ns_depth--;
            p->depth--;
            if (id == E_ENVELOPE) p->ended = 1;
            return TRUE;
        }
    }
    return TRUE;
}

}  // namespace

void bpp_soap_parse_init(tBPP_SOAP_PARSER* p, UINT8 side) {
    *p = tBPP_SOAP_PARSER{};
    p->side = side;
    // -1 means that no namespace is declared yet; the first accepted declaration moves it to 0.
    p->ns_depth = -1;
    // The XML parser gets p as its user pointer and a buffer inside the same object, so the record
    // must stay where it is after this call: a copy would still work on the original.
    XML_InitPars(&p->xml, on_event, p);
    p->xml.last_bfr.p = p->carry;
    p->xml.last_bfr.size = sizeof(p->carry);
}

// Returns NULL when the object cannot be allocated. The caller owns the result and gives it back
// through bpp_soap_parser_free, which accepts NULL.
tBPP_SOAP_PARSER* bpp_soap_parser_new(UINT8 side) {
    tBPP_SOAP_PARSER* p = new (std::nothrow) tBPP_SOAP_PARSER();
    if (p) bpp_soap_parse_init(p, side);
    return p;
}

void bpp_soap_parser_free(tBPP_SOAP_PARSER* p) {
    delete p;
}

// Answers 0x10 while more packets are wanted, 0x20 for a complete message and 0x40 for a failed or
// incomplete one. The code alone does not say that a record is ready; deliver does, and it is set
// in the one call that hands the record over.
UINT8 bpp_soap_parse(tBPP_SOAP_PARSER* p, const UINT8* data, size_t len, BOOLEAN last) {
    if (p->level > 1) return 0x40;
    /* the header lines go before the envelope: the text starts at its first '<' */
    size_t start = 0;
    p->deliver = FALSE;
    p->last = last;
    if (!p->seen_lt) {
        /* an empty body piece (no data at all) holds no '<' either */
        const UINT8* lt = len ? (const UINT8*)memchr(data, '<', len) : NULL;
        // The header lines may run over several packets, so a packet without '<' just asks for the
        // next one, unless it was the last.
        if (lt == NULL) return last ? 0x40 : 0x10;
        start = (size_t)(lt - data);
        p->seen_lt = 1;
    }
    /* the parser may resolve references in place: it gets its own copy */
    p->packet.assign(data + start, data + len);
    tXML_MBUF b;
    b.user = 0;
    b.p_bfr = p->packet.data();
    b.p_end = p->packet.data() + p->packet.size();
    UINT16 res = XML_MulParse(&p->xml, &b);
    if (res == XML_ERR) raise(p, 5);
    if (p->level > 1) return 0x40;
    // An envelope still open after the last packet is a message cut short and fails.
    if (!p->ended) return last ? 0x40 : 0x10;
    /* the message is complete; a sender's answer that lacks its mandatory element is still
     * handed over with what it holds */
    bool snd = p->side == BPP_SIDE_SENDER;
    UINT8 code = 0x20;
    switch (p->op) {
        case BPP_OP_GET_PR_ATTRS:
        case BPP_OP_CREATE_JOB:
        case BPP_OP_CREATE_PRECISE_JOB:
            break;
        case BPP_OP_GET_JOB_ATTRS:
            // Only the printer insists on attribute 20 here; the sender accepts an answer without
            // it as complete.
            if (!snd && !has_mand(p, 20)) return 0x40;
            break;
        case BPP_OP_CANCEL_JOB:
        case BPP_OP_GET_EVENT:
            if (!has_mand(p, 20)) code = 0x40;
            break;
        case BPP_OP_GET_MARGINS:
            // An answer must have held Margins, marked 35. A request must name both the media
            // size, 31, and the media type, 33.
            if (snd ? !has_mand(p, 35) : !(has_mand(p, 31) && has_mand(p, 33))) code = 0x40;
            break;
        // An envelope that closed without any known operation leaves op at 0 and fails here.
        default:
            return 0x40;
    }
    // An incomplete request stops here and is not delivered, while the sender goes on with code
    // still 0x40.
    if (!snd && code != 0x20) return code;
    /* a record goes over once, after the message's last packet (an event answer at once) */
    if (p->delivered) return code;
    if (!last && !(snd && p->op == BPP_OP_GET_EVENT)) return 0x10;
    p->delivered = TRUE;
    // A request that named no attribute, or none that is known, gets the single entry 35, so the
    // list handed over is not empty. The job attributes below are treated the same way.
    if (!snd && p->op == BPP_OP_GET_PR_ATTRS && p->req.num_pr_attrs == 0)
        p->req.pr_attrs[p->req.num_pr_attrs++] = 35;
    if (!snd && p->op == BPP_OP_GET_JOB_ATTRS && p->req.num_job_attrs == 0)
        p->req.job_attrs[p->req.num_job_attrs++] = 35;
    p->deliver = TRUE;
    return code;
}
