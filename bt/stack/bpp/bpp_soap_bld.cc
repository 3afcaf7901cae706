/* The SOAP vocabulary and the builders. A message is built whole: the envelope is written
 * first so that CONTENT-LENGTH states its true length over all packets; the channel cuts
 * the text into packets. Everything taken from a caller or a peer is escaped. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bpp_soap.h"

const char bpp_int_soap_ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char bpp_int_enc_ns[] = "http://schemas.xmlsoap.org/soap/encoding/";
const char bpp_int_bpp_ns[] = "urn:schemas-bluetooth-org:service:Printer:1";

const char* const bpp_soap_op_str[14] = {"GetPrinterAttributes",
                                         "CreateJob",
                                         "GetJobAttributes",
                                         "CancelJob",
                                         "GetEvent",
                                         "CreatePreciseJob",
                                         "GetMargins",
                                         "GetPrinterAttributesResponse",
                                         "CreateJobResponse",
                                         "GetJobAttributesResponse",
                                         "CancelJobResponse",
                                         "GetEventResponse",
                                         "CreatePreciseJobResponse",
                                         "GetMarginsResponse"};

const char* const bpp_isb_attr_str[38] = {"",
                                          "PrinterName",
                                          "PrinterLocation",
                                          "PrinterState",
                                          "PrinterStateReasons",
                                          "DocumentFormatsSupported",
                                          "ColorSupported",
                                          "MaxCopiesSupported",
                                          "SidesSupported",
                                          "NumberUpSupported",
                                          "OrientationsSupported",
                                          "MediaSizesSupported",
                                          "MediaTypesSupported",
                                          "MediaLoaded",
                                          "PrintQualitySupported",
                                          "QueuedJobCount",
                                          "ImageFormatsSupported",
                                          "BasicTextPageWidth",
                                          "BasicTextPageHeight",
                                          "PrinterGeneralCurrentOperator",
                                          "JobId",
                                          "JobState",
                                          "JobMediaSheetsCompleted",
                                          "NumberOfInterveningJobs",
                                          "JobName",
                                          "JobOriginatingUserName",
                                          "DocumentFormat",
                                          "Copies",
                                          "Sides",
                                          "NumberUp",
                                          "OrientationRequested",
                                          "MediaSize",
                                          "PrintQuality",
                                          "MediaType",
                                          "CancelOnLostLink",
                                          "AllAttributes",
                                          "Orientation",
                                          "ImageFormat"};

namespace {

const char* const pr_st[] = {"", "idle", "processing", "stopped"};
const char* const sides[] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge"};
const char* const orien[] = {"", "portrait", "landscape", "reverse-landscape", "reverse-portrait"};
const char* const quality[] = {"", "draft", "normal", "high"};
const char* const job_st[] = {"",          "printing", "waiting",   "stopped",
                              "completed", "aborted",  "cancelled", "unknown"};
const char* const pr_st_rsn[] = {"",
                                 "none",
                                 "attention-required",
                                 "media-jam",
                                 "paused",
                                 "door-open",
                                 "media-low",
                                 "media-empty",
                                 "output-area-almost-full",
                                 "output-area-full",
                                 "marker-supply-low",
                                 "marker-supply-empty",
                                 "marker-failure"};
const char* const md_type[] = {"",
                               "stationery",
                               "stationery-coated",
                               "stationery-inkjet",
                               "stationery-preprinted",
                               "stationery-letterhead",
                               "stationery-prepunched",
                               "stationery-fine",
                               "stationery-heavyweight",
                               "stationery-lightweight",
                               "transparency",
                               "envelope",
                               "envelope-plain",
                               "envelope-window",
                               "continuous",
                               "continuous-long",
                               "continuous-short",
                               "tab-stock",
                               "pre-cut-tabs",
                               "full-cut-tabs",
                               "multi-part-form",
                               "labels",
                               "multi-layer",
                               "screen",
                               "screen-paged",
                               "photographic",
                               "photographic-glossy",
                               "photographic-high-gloss",
                               "photographic-semi-gloss",
                               "photographic-satin",
                               "photographic-matte",
                               "photographic-film",
                               "back-print-film",
                               "cardstock",
                               "roll"};
const char* const job_attr[] = {"",
                                "JobId",
                                "JobState",
                                "JobMediaSheetsCompleted",
                                "NumberOfInterveningJobs",
                                "JobName",
                                "JobOriginatingUserName"};
/* printer attribute names 1..19 are the attribute numbers 1..19 */

/* text escaped for element content */
std::string esc(const std::string& s) {
    std::vector<UINT8> buf(s.size() * 6 + 1);
    UINT8* p = buf.data();
    if (XML_BufAddCharData(&p, buf.data() + buf.size(), s.c_str()) != 0) return std::string();
    return std::string((const char*)buf.data(), (size_t)(p - buf.data()));
}

void add_str(std::string& o, const char* name, const std::string& text) {
    o += "<";
    o += name;
    o += ">";
    o += esc(text);
    o += "</";
    o += name;
    o += ">\n";
}

void add_int(std::string& o, const char* name, UINT32 v) {
    char b[16];
    snprintf(b, sizeof(b), "%lu", (unsigned long)v);
    add_str(o, name, b);
}

void add_op_status(std::string& o, UINT16 st) {
    if (st == BPP_NO_STATUS) return;
    char b[8];
    snprintf(b, sizeof(b), "0x%04x", st);
    add_str(o, "OperationStatus", b);
}

const char* list_sub(UINT8 attr) {
    switch (attr) {
        case 5:
            return "DocumentFormat";
        case 11:
            return "MediaSize";
        case 12:
            return "MediaType";
        case 16:
            return "ImageFormat";
    }
    return NULL;
}

/* an item's element; false when it cannot be written (it is skipped, the list goes on) */
bool add_item(std::string& o, const tBPP_ATTR_ITEM& it) {
    if (it.attr == 0 || it.attr >= 38) return false;
    const char* name = bpp_isb_attr_str[it.attr];
    UINT8 n = 0;
    switch (it.type) {
        case BPP_IT_INT:
            add_int(o, name, it.num);
            return true;
        case BPP_IT_BOOL:
            add_str(o, name, it.num == 1 ? "true" : "false");
            return true;
        case BPP_IT_TEXT: {
            const char* sub = list_sub(it.attr);
            if (sub == NULL) {
                add_str(o, name, it.text);
                return true;
            }
            o += "<";
            o += name;
            o += ">";
            size_t s = 0;
            while (s <= it.text.size()) {
                size_t e = it.text.find(',', s);
                if (e == std::string::npos) e = it.text.size();
                std::string piece = it.text.substr(s, e - s);
                if (piece.size() > 95) piece.resize(95);
                add_str(o, sub, piece);
                s = e + 1;
            }
            o += "</";
            o += name;
            o += ">\n";
            return true;
        }
        case BPP_IT_SIDES_BITS:
        case BPP_IT_ORIEN_BITS:
        case BPP_IT_QUAL_BITS: {
            static const UINT8 et[] = {BPP_IT_SIDES, BPP_IT_ORIEN, BPP_IT_QUALITY};
            static const char* const en[] = {"Sides", "Orientation", "PrintQuality"};
            const char* const* tbl = bpp_enum_table(et[it.type - 4], &n);
            o += "<";
            o += name;
            o += ">";
            for (UINT8 i = 1; i < n; i++)
                if (it.num & (1u << (3 + i))) add_str(o, en[it.type - 4], tbl[i]);
            o += "</";
            o += name;
            o += ">\n";
            return true;
        }
        case BPP_IT_LOADED_MEDIA:
            o += "<MediaLoaded>";
            for (const tBPP_LD_MEDIUM& m : it.media) {
                const char* const* tbl = bpp_enum_table(BPP_IT_MEDIA_TYPE, &n);
                o += "<LoadedMediumDetails>";
                std::string sz(m.size, strnlen(m.size, sizeof(m.size)));
                add_str(o, "LoadedMediumSize", sz);
                add_str(o, "LoadedMediumType", m.type < n ? tbl[m.type] : "");
                o += "</LoadedMediumDetails>\n";
            }
            o += "</MediaLoaded>\n";
            return true;
        default: {
            const char* const* tbl = bpp_enum_table(it.type, &n);
            if (tbl == NULL || it.num == 0 || it.num >= n) return false;
            add_str(o, name, tbl[it.num]);
            return true;
        }
    }
}

void add_list(std::string& o, const tBPP_ATTR_LIST& l) {
    for (const tBPP_ATTR_ITEM& it : l) add_item(o, it);
}

/* 0 built, 7 refused */
UINT8 add_requested(std::string& o, UINT32 mask, bool job) {
    UINT32 m = mask & (job ? BPP_JOB_ATTR_MASK : BPP_PR_ATTR_MASK);
    if (m == 0) return mask == 0 ? 0 : 7;
    const char* list = job ? "RequestedJobAttributes" : "RequestedPrinterAttributes";
    const char* item = job ? "JobAttribute" : "PrinterAttribute";
    o += "<";
    o += list;
    o += ">";
    for (UINT8 i = 1; i <= (job ? 6 : 19); i++)
        if (m & (1u << (3 + i))) add_str(o, item, job ? job_attr[i] : bpp_isb_attr_str[i]);
    o += "</";
    o += list;
    o += ">\n";
    return 0;
}

UINT8 build_content(const tBPP_SOAP_MSG* m, bool rsp, std::string& o) {
    if (!rsp) {
        switch (m->op) {
            case BPP_OP_GET_PR_ATTRS:
                return add_requested(o, m->attr_mask, false);
            case BPP_OP_GET_JOB_ATTRS:
                if (m->job_id == 0) return 7;
                add_int(o, "JobId", m->job_id);
                return add_requested(o, m->attr_mask, true);
            case BPP_OP_CREATE_JOB:
            case BPP_OP_CREATE_PRECISE_JOB:
                add_list(o, m->attrs);
                return 0;
            case BPP_OP_CANCEL_JOB:
            case BPP_OP_GET_EVENT:
                if (m->job_id != 0) add_int(o, "JobId", m->job_id);
                return 0;
            case BPP_OP_GET_MARGINS: {
                UINT8 n;
                const char* const* tbl = bpp_enum_table(BPP_IT_MEDIA_TYPE, &n);
                if (m->media_size == NULL || m->media_type == 0 || m->media_type >= n) return 3;
                add_str(o, "MediaSize", m->media_size);
                add_str(o, "MediaType", tbl[m->media_type]);
                return 0;
            }
        }
        return 7;
    }
    switch (m->op) {
        case BPP_OP_CREATE_JOB:
        case BPP_OP_CREATE_PRECISE_JOB:
        case BPP_OP_CANCEL_JOB:
            add_int(o, "JobId", m->job_id);
            break;
        case BPP_OP_GET_MARGINS:
            add_str(o, "Margins", m->margins ? m->margins : "");
            break;
        case BPP_OP_GET_PR_ATTRS:
        case BPP_OP_GET_EVENT:
            add_list(o, m->attrs);
            break;
        case BPP_OP_GET_JOB_ATTRS: {
            bool has_id = false;
            for (const tBPP_ATTR_ITEM& it : m->attrs) has_id |= it.attr == 20;
            if (!has_id) add_int(o, "JobId", m->job_id);
            add_list(o, m->attrs);
            break;
        }
        default:
            return 7;
    }
    add_op_status(o, m->op_status);
    return 0;
}

}  // namespace

const char* const* bpp_enum_table(UINT8 type, UINT8* p_size) {
#define T(x)                                         \
    do {                                             \
        *p_size = (UINT8)(sizeof(x) / sizeof(x[0])); \
        return x;                                    \
    } while (0)
    switch (type) {
        case BPP_IT_PR_STATE:
            T(pr_st);
        case BPP_IT_SIDES:
            T(sides);
        case BPP_IT_ORIEN:
            T(orien);
        case BPP_IT_QUALITY:
            T(quality);
        case BPP_IT_MEDIA_TYPE:
            T(md_type);
        case BPP_IT_JOB_STATE:
            T(job_st);
        case BPP_IT_PR_STATE_RSN:
            T(pr_st_rsn);
        case 16:
            *p_size = 20;
            return bpp_isb_attr_str;
        case 17:
            T(job_attr);
    }
#undef T
    *p_size = 0;
    return NULL;
}

UINT16 bpp_enum_lookup(UINT8 type, const char* text, size_t len) {
    UINT8 n;
    const char* const* tbl = bpp_enum_table(type, &n);
    for (UINT8 i = 1; i < n; i++)
        if (strlen(tbl[i]) == len && memcmp(tbl[i], text, len) == 0) return i;
    return 0;
}

tBPP_ATTR_LIST bpp_build_soap_req(const tBPP_JOB_ATTR* j) {
    tBPP_ATTR_LIST l;
    if (j == NULL) return l;
    auto num = [&](UINT32 v, UINT8 type, UINT8 attr) {
        if (v == 0) return;
        tBPP_ATTR_ITEM it{};
        it.num = v;
        it.type = type;
        it.attr = attr;
        l.push_back(it);
    };
    auto txt = [&](const char* s, UINT8 attr) {
        if (s == NULL || *s == 0) return;
        tBPP_ATTR_ITEM it{};
        it.text = s;
        it.type = BPP_IT_TEXT;
        it.attr = attr;
        l.push_back(it);
    };
    num(j->copies, BPP_IT_INT, 27);
    num(j->number_up, BPP_IT_INT, 29);
    num(j->sides, BPP_IT_SIDES, 28);
    num(j->orientation, BPP_IT_ORIEN, 30);
    num(j->quality, BPP_IT_QUALITY, 32);
    num(j->media_type, BPP_IT_MEDIA_TYPE, 33);
    if (j->cancel_on_lost_link != 2) {
        tBPP_ATTR_ITEM it{};
        it.num = j->cancel_on_lost_link;
        it.type = BPP_IT_BOOL;
        it.attr = 34;
        l.push_back(it);
    }
    txt(j->job_name, 24);
    txt(j->user_name, 25);
    txt(j->doc_format, 26);
    txt(j->media_size, 31);
    return l;
}

UINT8 bpp_soap_build(const tBPP_SOAP_MSG* m, BOOLEAN response, std::string* out) {
    if (m == NULL || out == NULL || m->op < BPP_OP_GET_PR_ATTRS || m->op > BPP_OP_GET_MARGINS) return 7;
    std::string content;
    UINT8 st = build_content(m, response, content);
    if (st != 0) return st;
    const char* el = bpp_soap_op_str[m->op - 7 + (response ? 7 : 0)];
    std::string env;
    env += "<s:Envelope xmlns:s=\"";
    env += bpp_int_soap_ns;
    env += "\" s:encodingStyle=\"";
    env += bpp_int_enc_ns;
    env += "\">\n<s:Body><u:";
    env += el;
    env += " xmlns:u=\"";
    env += bpp_int_bpp_ns;
    env += "\">\n";
    env += content;
    env += "</u:";
    env += el;
    env += ">\n</s:Body>\n</s:Envelope>\n";

    /* the length fills the five-space placeholder from its start; a longer one widens it */
    char len[16];
    snprintf(len, sizeof(len), "%-5zu", env.size());
    std::string o = "CONTENT-LENGTH: ";
    o += len;
    o += "\r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n";
    if (!response) {
        o += "SOAPACTION: \"";
        o += bpp_int_bpp_ns;
        o += "#";
        o += el;
        o += "\"\r\n";
    }
    o += "\r\n";
    o += env;
    *out = o;
    return 0;
}

UINT8 bpp_soap_build_buf(const tBPP_SOAP_MSG* m, BOOLEAN response, UINT8** pp_text, UINT32* p_len) {
    std::string t;
    UINT8 st = bpp_soap_build(m, response, &t);
    *pp_text = NULL;
    *p_len = 0;
    if (st != 0) return st;
    *pp_text = (UINT8*)malloc(t.size() ? t.size() : 1);
    if (*pp_text == NULL) return 4;
    memcpy(*pp_text, t.data(), t.size());
    *p_len = (UINT32)t.size();
    return 0;
}
