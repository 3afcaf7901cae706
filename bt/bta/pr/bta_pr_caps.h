/* The printing client's capability records and document types. */
#ifndef BTA_PR_CAPS_H
#define BTA_PR_CAPS_H

#include <string>
#include <vector>

#include "bpp_soap.h"
#include "bta_pr_api.h"

#define BTA_PR_NUM_TYPES 10

/* the document-format bit of a MIME type (one that begins with a type of the table), 0xFF
 * for none */
UINT8 bta_pr_type_bit(const char* p_mime);
/* the MIME type of a document-format bit, NULL beyond the table */
const char* bta_pr_type_name(UINT8 bit);
/* the index of a parameter bit value (0x10 the first), 0 when none is set */
UINT16 bta_pr_bit_index(UINT16 bits);

tBTA_PR_LIST* bta_pr_list(const std::vector<std::string>& v);
void bta_pr_free_list(tBTA_PR_LIST* n);
/* the capability record of a printer-attributes answer (NULL without memory) */
tBTA_PR_BP_ATTR* bta_pr_caps_from_attrs(const tBPP_SND_RESULT* p_res);
void bta_pr_free_bp_attr(tBTA_PR_BP_ATTR* p_attr);

#endif
