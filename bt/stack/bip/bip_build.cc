/* The imaging XML objects as written: descriptors for Img-Description headers and the
 * listing, properties and capabilities bodies, each body split over responses on whole
 * elements. All text goes through the XML builder, which escapes it; room is measured on
 * the escaped bytes. */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bip_int.h"
#include "xml_api.h"

namespace {

const char* const kTrans[] = {NULL, "stretch", "crop", "fill"};

/* an element or tag written into a scratch area; ok stays false once anything is refused */
struct Piece {
    UINT8 buf[1024];
    UINT8* p = buf;
    bool ok = true;
    void tag(const char* name, bool start, bool leave_open) {
        if (ok && XML_BufAddTag(&p, buf + sizeof buf, NULL, name, start, leave_open) != 0) ok = false;
    }
    void attr(const char* name, const char* value, UINT8 ending = XML_ATTR_CONT) {
        if (ok && XML_BufAddAttribute(&p, buf + sizeof buf, NULL, name, value, ending) != 0) ok = false;
    }
    void close(UINT8 ending) { attr(NULL, NULL, ending); }
    std::string str() const { return std::string((const char*)buf, (size_t)(p - buf)); }
};

/* the attributes of an image descriptor or format element; false: it cannot be written */
bool desc_attrs(Piece& pc, const tBIP_IMAGE_DESC* d, UINT8 form, bool fmt) {
    const char* what = fmt ? "img-fmt" : "img-desc";
    if (d->encoding[0] == 0) {
        BIP_TRACE_WARNING("encoding is required (%s)", what);
        return false;
    }
    pc.attr("encoding", d->encoding);
    const tBIP_PIXEL& px = d->pixel;
    char v[48];
    v[0] = 0;
    if (px.w1 || px.w2) {
        if (px.w2 && px.h2 && (form & BIP_DESC_RANGE)) {
            if (px.h1 == 0 && px.w1)
                snprintf(v, sizeof v, "%d**-%d*%d", px.w1, px.w2, px.h2);
            else
                snprintf(v, sizeof v, "%d*%d-%d*%d", px.w1, px.h1, px.w2, px.h2);
        } else if (px.h1) {
            snprintf(v, sizeof v, "%d*%d", px.w1, px.h1);
        } else {
            BIP_TRACE_WARNING("bad pixel");
            if (form & BIP_DESC_PIXEL_REQ) {
                BIP_TRACE_WARNING("bad pixel (%s)", what);
                return false;
            }
        }
        if (v[0]) pc.attr("pixel", v);
    } else if (form & BIP_DESC_EMPTY_PIXEL) {
        pc.attr("pixel", "");
    } else if (form & BIP_DESC_PIXEL_REQ) {
        BIP_TRACE_WARNING("pixel is required (%s)", what);
        return false;
    }
    BIP_TRACE(LOGMSG_SEV_DEBUG, 4, "bip_conv_pixel: %s, %d*%d-%d*%d", v, px.w1, px.h1, px.w2, px.h2);
    if (d->size) {
        snprintf(v, sizeof v, "%lu", (unsigned long)d->size);
        pc.attr((form & BIP_DESC_SIZE) ? "size" : "maxsize", v);
    }
    if (!fmt && d->transform >= BIP_TRANS_STRETCH && d->transform <= BIP_TRANS_FILL)
        pc.attr("transformation", kTrans[d->transform]);
    return true;
}

bool elem_desc(Piece& pc, const char* name, const tBIP_IMAGE_DESC* d, UINT8 form, bool fmt) {
    pc.tag(name, TRUE, TRUE);
    if (!desc_attrs(pc, d, form, fmt)) return false;
    pc.close(XML_ATTR_EMPTY);
    return pc.ok;
}

void root_start(Piece& pc, const char* name, bool more_attrs) {
    pc.tag(name, TRUE, TRUE);
    pc.attr("version", "1.0", more_attrs ? XML_ATTR_CONT : XML_ATTR_CLOSE);
}

UINT8 commit(UINT8** pp, UINT8* p_end, const Piece& pc) {
    size_t n = (size_t)(pc.p - pc.buf);
    if (!pc.ok || *pp == NULL || p_end < *pp || (size_t)(p_end - *pp) < n) return BIP_BLD_FAIL;
    memcpy(*pp, pc.buf, n);
    *pp += n;
    return BIP_BLD_OK;
}

std::string num(unsigned long v) {
    char b[24];
    snprintf(b, sizeof b, "%lu", v);
    return b;
}

}  // namespace

UINT8 bip_bld_image_desc(UINT8** pp, UINT8* p_end, const tBIP_IMAGE_DESC* p_desc, UINT8 form) {
    Piece pc;
    root_start(pc, "image-descriptor", false);
    if (p_desc && !elem_desc(pc, "image", p_desc, form, false)) return BIP_BLD_FAIL;
    if (p_desc == NULL) BIP_TRACE_DEBUG("empty image descriptor");
    pc.tag("image-descriptor", FALSE, FALSE);
    return commit(pp, p_end, pc);
}

UINT8 bip_bld_handles_desc(UINT8** pp, UINT8* p_end, const tBIP_IMG_HDL_FILTER* f) {
    if (f == NULL || f->present == 0) return BIP_BLD_OK; /* an empty header */
    Piece pc;
    root_start(pc, "image-handles-descriptor", false);
    pc.tag("filtering-parameters", TRUE, TRUE);
    std::string v;
    if (f->present & BIP_FLT_CREATED) {
        v = f->created_to[0] ? std::string(f->created_from) + "-" + f->created_to : f->created_from;
        pc.attr("created", v.c_str());
    }
    if (f->present & BIP_FLT_MODIFIED) {
        v = f->modified_to[0] ? std::string(f->modified_from) + "-" + f->modified_to : f->modified_from;
        pc.attr("modified", v.c_str());
    }
    if (f->present & BIP_FLT_ENCODING) pc.attr("encoding", f->encoding);
    if (f->present & BIP_FLT_PIXEL) {
        const tBIP_PIXEL& px = f->pixel;
        char b[48] = "";
        if (px.h1 && px.w2 && px.h2)
            snprintf(b, sizeof b, "%d*%d-%d*%d", px.w1, px.h1, px.w2, px.h2);
        else if (px.h1)
            snprintf(b, sizeof b, "%d*%d", px.w1, px.h1);
        else if (px.w2 && px.h2)
            snprintf(b, sizeof b, "%d**-%d*%d", px.w1, px.w2, px.h2);
        else
            BIP_TRACE_WARNING("bad pixel");
        if (b[0]) pc.attr("pixel", b);
    }
    pc.close(XML_ATTR_EMPTY);
    pc.tag("image-handles-descriptor", FALSE, FALSE);
    return commit(pp, p_end, pc);
}

UINT8 bip_bld_att_desc(UINT8** pp, UINT8* p_end, const tBIP_ATT_DESC* a) {
    if (a == NULL || a->present == 0) return BIP_BLD_OK;
    Piece pc;
    root_start(pc, "attachment-descriptor", false);
    pc.tag("attachment", TRUE, TRUE);
    if (a->content_type[0]) pc.attr("content-type", a->content_type);
    if (a->charset[0]) pc.attr("charset", a->charset);
    if (a->name[0]) pc.attr("name", a->name);
    if (a->size) pc.attr("size", num(a->size).c_str());
    if (a->created[0]) pc.attr("created", a->created);
    pc.close(XML_ATTR_EMPTY);
    pc.tag("attachment-descriptor", FALSE, FALSE);
    return commit(pp, p_end, pc);
}

/* A body object as its whole elements, sent in order: the root's start first, its end
 * last. Built once from the caller's records, so the records need not outlive the call. */
struct tBIP_BLD_STATE {
    std::vector<std::string> parts;
    size_t next = 0;
    bool failed = false;
};

namespace {

tBIP_BLD_STATE* finish(tBIP_BLD_STATE* st, Piece& pc) {
    if (!pc.ok) st->failed = true;
    if (!st->failed) st->parts.push_back(pc.str());
    return st;
}

}  // namespace

tBIP_BLD_STATE* bip_bld_list_start(const tBIP_LIST_ENTRY* p_entries, UINT16 num) {
    tBIP_BLD_STATE* st = new tBIP_BLD_STATE;
    Piece root;
    root_start(root, "images-listing", false);
    finish(st, root);
    BIP_TRACE_DEBUG("bip_bld_img_list nb_ret_hdl:%d", num);
    for (UINT16 i = 0; p_entries && i < num && !st->failed; i++) {
        const tBIP_LIST_ENTRY& e = p_entries[i];
        if (e.handle[0] == 0) continue;
        Piece pc;
        pc.tag("image", TRUE, TRUE);
        pc.attr("handle", e.handle);
        if (e.created[0]) pc.attr("created", e.created);
        if (e.modified[0]) pc.attr("modified", e.modified);
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    Piece end;
    end.tag("images-listing", FALSE, FALSE);
    return finish(st, end);
}

tBIP_BLD_STATE* bip_bld_props_start(const tBIP_PROPERTIES* p) {
    tBIP_BLD_STATE* st = new tBIP_BLD_STATE;
    if (p == NULL || p->handle[0] == 0) return st; /* an empty body */
    Piece root;
    root_start(root, "image-properties", true);
    root.attr("handle", p->handle, p->friendly_name[0] ? XML_ATTR_CONT : XML_ATTR_CLOSE);
    if (p->friendly_name[0]) root.attr("friendly-name", p->friendly_name, XML_ATTR_CLOSE);
    finish(st, root);
    Piece nat;
    if (!elem_desc(nat, "native", &p->native, 11, true)) {
        BIP_TRACE_WARNING("Failed to build the native format for image-properties object");
        st->failed = true;
        return st;
    }
    finish(st, nat);
    BIP_TRACE_DEBUG("num_variant:%d, num_attach:%d", p->num_variant, p->num_attach);
    for (UINT8 i = 0; p->p_variant && i < p->num_variant && !st->failed; i++) {
        Piece pc;
        if (!elem_desc(pc, "variant", &p->p_variant[i], 3, false)) continue; /* left out */
        finish(st, pc);
    }
    for (UINT8 i = 0; p->p_attach && i < p->num_attach && !st->failed; i++) {
        const tBIP_ATTACHMENT& a = p->p_attach[i];
        Piece pc;
        pc.tag("attachment", TRUE, TRUE);
        pc.attr("content-type", a.content_type);
        if (a.charset[0]) pc.attr("charset", a.charset);
        pc.attr("name", a.name);
        if (a.size) pc.attr("size", num(a.size).c_str());
        if (a.created[0]) pc.attr("created", a.created);
        if (a.modified[0]) pc.attr("modified", a.modified);
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    Piece end;
    end.tag("image-properties", FALSE, FALSE);
    return finish(st, end);
}

tBIP_BLD_STATE* bip_bld_caps_start(const tBIP_CAPABILITIES* c) {
    tBIP_BLD_STATE* st = new tBIP_BLD_STATE;
    Piece root;
    root_start(root, "imaging-capabilities", false);
    finish(st, root);
    if (c == NULL) {
        Piece end;
        end.tag("imaging-capabilities", FALSE, FALSE);
        return finish(st, end);
    }
    if (c->elems & BIP_CAPS_PREFERRED) {
        Piece pc;
        pc.tag("preferred-format", TRUE, TRUE);
        if (!desc_attrs(pc, &c->preferred, BIP_DESC_RANGE, false)) {
            st->failed = true;
            return st;
        }
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    for (UINT8 i = 0; c->p_img_fmt && i < c->num_img_fmt && !st->failed; i++) {
        Piece pc;
        if (!elem_desc(pc, "image-formats", &c->p_img_fmt[i], BIP_DESC_RANGE, true)) {
            st->failed = true;
            return st;
        }
        finish(st, pc);
    }
    for (UINT8 i = 0; c->p_att_fmt && i < c->num_att_fmt && !st->failed; i++) {
        const tBIP_ATT_FORMAT& a = c->p_att_fmt[i];
        if (a.content_type[0] == 0) {
            BIP_TRACE_WARNING("content type is required (img-caps:attfmt)");
            continue;
        }
        Piece pc;
        pc.tag("attachment-formats", TRUE, TRUE);
        pc.attr("content-type", a.content_type);
        if (a.charset[0]) pc.attr("charset", a.charset);
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    if (c->elems & BIP_CAPS_FILTER) {
        Piece pc;
        pc.tag("filtering-parameters", TRUE, TRUE);
        if (c->filter & BIP_FSUP_CREATED) pc.attr("created", "1");
        if (c->filter & BIP_FSUP_MODIFIED) pc.attr("modified", "1");
        if (c->filter & BIP_FSUP_ENCODING) pc.attr("encoding", "1");
        if (c->filter & BIP_FSUP_PIXEL) pc.attr("pixel", "1");
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    if (c->elems & BIP_CAPS_DPOF) {
        Piece pc;
        pc.tag("DPOF-options", TRUE, TRUE);
        if (c->dpof & BIP_DPOF_STANDARD) pc.attr("standard-print", "1");
        if (c->dpof & BIP_DPOF_INDEX) pc.attr("index-print", "1");
        if (c->dpof & BIP_DPOF_MULTIPLE) pc.attr("multiple-image-print", "1");
        if (c->dpof & BIP_DPOF_SPECIFIC) pc.attr("specific-size-print", "1");
        if (c->number_sets) pc.attr("number-sets", num(c->number_sets).c_str());
        if (c->dpof & BIP_DPOF_CHAR_STAMP) pc.attr("character-stamp", "1");
        if (c->dpof & BIP_DPOF_TRIMMING) pc.attr("trimming", "1");
        pc.close(XML_ATTR_EMPTY);
        finish(st, pc);
    }
    Piece end;
    end.tag("imaging-capabilities", FALSE, FALSE);
    return finish(st, end);
}

UINT8 bip_bld_next(tBIP_BLD_STATE* st, UINT8* p, UINT8* p_end, UINT16* p_len) {
    *p_len = 0;
    if (st == NULL || st->failed || p == NULL || p_end < p) return BIP_BLD_FAIL;
    size_t room = (size_t)(p_end - p), used = 0, first = st->next;
    while (st->next < st->parts.size()) {
        const std::string& s = st->parts[st->next];
        if (s.size() > room - used) break;
        memcpy(p + used, s.data(), s.size());
        used += s.size();
        st->next++;
    }
    /* an element that cannot fit even an empty body would never be sent */
    if (st->next == first && st->next < st->parts.size()) return BIP_BLD_FAIL;
    *p_len = (UINT16)used;
    BIP_TRACE_DEBUG("bip_bld body start:%d, bytes:%d", (int)first, (int)used);
    return st->next < st->parts.size() ? BIP_BLD_CONTINUE : BIP_BLD_OK;
}

void bip_bld_free(tBIP_BLD_STATE* st) {
    delete st;
}
