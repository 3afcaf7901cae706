/* The audio gateway's configuration. */
#include "bta_ag_int.h"

// Fixed texts for the +CIND and +CHLD answers; the command handlers read them through the pointer
// below.
const tBTA_AG_CFG bta_ag_cfg = {
    "(\"call\",(0,1)),(\"callsetup\",(0-3)),(\"service\",(0-3)),(\"signal\",(0-6)),(\"roam\",(0,1)),"
    "(\"battchg\",(0-5)),(\"callheld\",(0-2)),(\"bearer\",(0-7))",
    5000, 0x038F, "(0,1,1x,2,2x,3,4)", "(0,1,2,3,4)"};

const tBTA_AG_CFG* p_bta_ag_cfg = &bta_ag_cfg;
