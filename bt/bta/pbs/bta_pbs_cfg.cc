/* The phonebook server's configuration: features 3, the local phonebook repository. The
 * phonebook server's own module defines it in full and replaces this one. */
#include "bta_pbs_api.h"

VMK_WEAK extern const tBTA_PBS_CFG bta_pbs_cfg = {0, FALSE, 3, 1};
