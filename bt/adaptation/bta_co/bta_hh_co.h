/* The HID host call-outs: each connected device's report descriptor and input reports go
 * to the kernel HID bridge, one open "/dev/bthid" file per device. They run in the stack
 * task; the framework adaptation reads the device table from the socket server thread, so
 * the table and its count are taken under one lock. */
#ifndef BTA_HH_CO_H
#define BTA_HH_CO_H

#include "bt_types.h"

#define BTAPP_HH_MAX_DEV 4
#define BTA_HH_CO_DSCP_MAX 1020

typedef struct {
    BOOLEAN in_use;
    UINT8 dev_handle;
    BD_ADDR addr;
    UINT16 attr_mask;
    UINT8 sub_class;
    UINT8 app_id;
    int fd;
} tBTAPP_HH_DEV;

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id);
void bta_hh_co_data(UINT8 dev_handle, UINT8* p_rpt, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry_code,
                    UINT8 app_id);
void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id);
/* the descriptor of the connected device with this core handle */
void bta_hh_co_send_dscp(UINT8 dev_handle, UINT16 len, const UINT8* p_dscp);

/* A copy of the entry of a core handle (FALSE when none), and the count of open devices;
 * both safe from any thread. */
BOOLEAN bta_hh_co_find_dev(UINT8 dev_handle, tBTAPP_HH_DEV* p_out);
UINT32 bta_hh_co_connected_num(void);
/* the address of the connected device with this core handle, once its open is reported */
void bta_hh_co_set_addr(UINT8 dev_handle, const BD_ADDR addr);
/* a copy of the connected device with this address (FALSE when none); any thread */
BOOLEAN bta_hh_co_find_bda(const BD_ADDR addr, tBTAPP_HH_DEV* p_out);
/* empties the table (closing open bridge files), as the adaptation's start does */
void bta_hh_co_reset(void);

#endif
