/* The phonebook server's configuration, as the Java socket adaptation publishes it in the
 * phonebook records it builds for Java server sockets. */
#ifndef BTA_PBS_API_H
#define BTA_PBS_API_H

#include "bt_types.h"

typedef struct {
    UINT8 realm_charset;          /* character set of the authentication realm */
    BOOLEAN userid_req;           /* a user id is asked with authentication */
    UINT8 supported_features;     /* SDP attribute 0x0311 */
    UINT8 supported_repositories; /* SDP attribute 0x0314 */
} tBTA_PBS_CFG;

extern const tBTA_PBS_CFG bta_pbs_cfg;

#endif
