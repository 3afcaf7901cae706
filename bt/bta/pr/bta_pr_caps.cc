/* The printing client's capability records: the document types by their format bits and the
 * Basic Printing attributes of a printer's answer as the capabilities event gives them. */
#include <stdlib.h>
#include <string.h>

#include "bta_pr_caps.h"

/* the adaptation's document types, by the bit of a document-format mask */
static const char* const bta_pr_types[] = {
    "text/x-vcard",          "text/x-vcalendar",       "text/x-vcalendar",
    "text/x-vnote",          "text/x-vmessage",        "text/plain",
    "application/pdf",       "application/vnd.hp-pcl", "application/vnd.pwg-multiplexed",
    "application/postscript"};

UINT8 bta_pr_type_bit(const char* p_mime) {
    if (p_mime == NULL) return 0xFF;
    for (UINT8 i = 0; i < BTA_PR_NUM_TYPES; i++) {
        size_t n = strlen(bta_pr_types[i]);
        if (!strncmp(p_mime, bta_pr_types[i], n)) return i;
    }
    return 0xFF;
}

UINT16 bta_pr_bit_index(UINT16 bits) {
    for (UINT16 i = 1; i < 12; i++)
        if (bits & (1u << (3 + i))) return i;
    return 0;
}

const char* bta_pr_type_name(UINT8 bit) {
    return bit < BTA_PR_NUM_TYPES ? bta_pr_types[bit] : NULL;
}

static char* bta_pr_strdup(const char* s) {
    return (s && *s) ? strdup(s) : NULL;
}

tBTA_PR_LIST* bta_pr_list(const std::vector<std::string>& v) {
    tBTA_PR_LIST* head = NULL;
    tBTA_PR_LIST** pp = &head;
    for (const std::string& s : v) {
        tBTA_PR_LIST* n = (tBTA_PR_LIST*)calloc(1, sizeof *n);
        if (n == NULL) break;
        n->p_text = strdup(s.c_str());
        *pp = n;
        pp = &n->p_next;
    }
    return head;
}

void bta_pr_free_list(tBTA_PR_LIST* n) {
    while (n) {
        tBTA_PR_LIST* next = n->p_next;
        free(n->p_text);
        free(n);
        n = next;
    }
}

tBTA_PR_BP_ATTR* bta_pr_caps_from_attrs(const tBPP_SND_RESULT* r) {
    tBTA_PR_BP_ATTR* a = (tBTA_PR_BP_ATTR*)calloc(1, sizeof *a);
    if (a == NULL) return NULL;
    a->status = r->op_status == 0 ? 0 : 1;
    a->bpp_status = r->op_status;
    a->max_copies = r->max_copies;
    a->max_numup = r->number_up;
    a->queued_jobs = r->queued_jobs;
    a->btp_width = r->text_width;
    a->btp_height = r->text_height;
    a->num_media = r->num_loaded;
    a->media_types[0] = r->media_types[0];
    a->media_types[1] = r->media_types[1];
    a->p_name = bta_pr_strdup(r->printer_name);
    a->p_location = bta_pr_strdup(r->location);
    for (UINT32 i = 0; i < BTA_PR_MAX_MEDIA && i < r->num_loaded && i < BPP_MAX_LOADED_MEDIA; i++) {
        a->media[i].type = r->loaded[i].type;
        a->media[i].p_size = bta_pr_strdup(r->loaded[i].size);
    }
    a->pr_state = r->printer_state;
    a->state_reason = r->state_reasons;
    a->sides = r->sides;
    a->quality = r->qualities;
    a->orientation = r->orientations;
    a->color = r->color;
    a->p_doc_fmts = bta_pr_list(r->doc_formats);
    a->p_media_sizes = bta_pr_list(r->media_sizes);
    a->p_img_fmts = bta_pr_list(r->image_formats);
    return a;
}

void bta_pr_free_bp_attr(tBTA_PR_BP_ATTR* a) {
    if (a == NULL) return;
    free(a->p_name);
    free(a->p_location);
    for (int i = 0; i < BTA_PR_MAX_MEDIA; i++) free(a->media[i].p_size);
    bta_pr_free_list(a->p_doc_fmts);
    bta_pr_free_list(a->p_media_sizes);
    bta_pr_free_list(a->p_img_fmts);
    free(a);
}
