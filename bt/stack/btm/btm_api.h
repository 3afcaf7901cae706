/* The device manager (BTM): runs only in the stack task and takes no lock. */
#ifndef BTM_API_H
#define BTM_API_H

#include "bt_types.h"

UINT8 BTM_SetTraceLevel(UINT8 level);
/* Number of ACL links up. */
UINT16 BTM_GetNumAclLinks(void);

#endif
