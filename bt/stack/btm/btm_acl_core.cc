/* ACL link count while the ACL link manager is not in the build: no link can be up.
 * The ACL link manager's own definition replaces this. */
#include "btm_api.h"

VMK_WEAK UINT16 BTM_GetNumAclLinks(void) { return 0; }
