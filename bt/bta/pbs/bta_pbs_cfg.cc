/* The phonebook access server's fixed configuration. */
#include "bta_pbs_int.h"

static const tBTA_PBS_CFG bta_pbs_cfg = {
    0, /* realm character set */
    0, /* no user id asked for in the server's challenge */
    3, /* supported features */
    1, /* supported repositories: the local phonebook only */
};

const tBTA_PBS_CFG* p_bta_pbs_cfg = &bta_pbs_cfg;
