/* One inquiry result as the device manager's search reports it to its caller. */
#ifndef BTA_DM_INQ_H
#define BTA_DM_INQ_H

#include "bt_types.h"

typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8 remt_name_not_required; /* the callback may set it */
    UINT8 is_limited;             /* the peer is in limited discoverable mode */
    INT8 rssi;
    UINT8* p_eir; /* the EIR kept in the inquiry database, or NULL */
} tBTA_DM_INQ_RES;

#endif
