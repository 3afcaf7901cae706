/* The phonebook access server's fixed configuration and its application-parameter walk. */
#include "bta_pbs_int.h"

static const tBTA_PBS_CFG bta_pbs_cfg = {
    0, /* realm character set */
    0, /* no user id asked for in the server's challenge */
    3, /* supported features */
    1, /* supported repositories: the local phonebook only */
};

const tBTA_PBS_CFG* p_bta_pbs_cfg = &bta_pbs_cfg;

UINT8* bta_pbs_find_app_param(UINT8* p_data, UINT16 len, UINT8 tag, UINT16* p_len) {
    UINT16 i = 0;
    *p_len = 0;
    while (p_data && (UINT32)i + 2 <= len) {
        UINT8 t = p_data[i];
        UINT8 l = p_data[i + 1];
        if ((UINT32)i + 2 + l > len) break; /* an item that runs past the header ends the walk */
        if (t == tag) {
            *p_len = l;
            return p_data + i + 2;
        }
        i = (UINT16)(i + 2 + l);
    }
    return NULL;
}
