/* The phonebook path test: which object a pull or listing path names. */
#include <string.h>

#include "bta_pbs_co_int.h"

UINT8 bta_pbs_is_valid_path(const char* p_path, UINT8 operation, INT32* p_index) {
    *p_index = -1;
    if (p_path == NULL) return 0;
    if (operation != BTA_PBS_OPER_PULL_VCARD_LIST && strstr(p_path, ".vcf") == NULL) return 0;
    static const char* const kinds[] = {"pb", "ich", "och", "mch", "cch"};
    UINT8 kind = 0;
    for (UINT8 k = 0; k < 5 && kind == 0; k++)
        if (strstr(p_path, kinds[k]) != NULL) kind = (UINT8)(k + 1);
    if (kind == 0) return 0;
    if (operation == BTA_PBS_OPER_PULL_VCARD_ENTRY) {
        /* the first number behind a run of other characters, followed by ".vcf" */
        const char* p = p_path;
        if (*p >= '0' && *p <= '9') return kind;
        while (*p && !(*p >= '0' && *p <= '9')) p++;
        if (*p == '\0') return kind;
        INT64 v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            if (v > 0x7FFFFFFF) return kind;
            p++;
        }
        if (strncmp(p, ".vcf", 4) == 0) *p_index = (INT32)v;
    }
    return kind;
}
