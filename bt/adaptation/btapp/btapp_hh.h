/* The HID host's framework adaptation on subsystem HH: the framework's requests become HID
 * host module calls, the module's events become framework messages. Requests arrive on the
 * socket server thread, events in the stack task. */
#ifndef BTAPP_HH_H
#define BTAPP_HH_H

#include "bta_hh_api.h"
#include "bt_types.h"

#define VMKIF_HH_ENABLE 0x1156
#define VMKIF_HH_DISABLE 0x1157
#define VMKIF_HH_OPEN 0x1158
#define VMKIF_HH_CLOSE 0x1159
#define VMKIF_HH_VUP 0x115A
#define VMKIF_HH_HID_INFO 0x115B
#define VMKIF_HH_GET_PROTO 0x115C
#define VMKIF_HH_SET_PROTO 0x115D
#define VMKIF_HH_GET_RPT 0x115E
#define VMKIF_HH_SET_RPT 0x115F
#define VMKIF_HH_SEND_DATA 0x1160

#define VMKIF_HH_ENABLE_EVT 0x11E0
#define VMKIF_HH_DISABLE_EVT 0x11E1
#define VMKIF_HH_OPEN_EVT 0x11E2
#define VMKIF_HH_CLOSE_EVT 0x11E3
#define VMKIF_HH_VUP_EVT 0x11E4
#define VMKIF_HH_HID_INFO_EVT 0x11E5

/* the adaptation's own statuses */
#define BTAPP_HH_ST_NO_ROOM 0x421
#define BTAPP_HH_ST_NOT_OPENED 0x20
#define BTAPP_HH_ST_NO_BRIDGE 0x22

#define BTAPP_HH_MAX_ADDED 16
#define BTAPP_HH_SEC_NONE 0x00
#define BTAPP_HH_SEC_DEFAULT 0x37

void btapp_hh_init(void);
void btapp_hh_disable(void);
void btapp_hh_remove_device(const BD_ADDR bda);
void btapp_hh_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);
/* the same with the payload's length given, as the control handler takes it from the frame */
void btapp_hh_on_rx_ctrl_len(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH* p_data);
/* TRUE when the report descriptor holds a keyboard application collection */
BOOLEAN btapp_hh_dscp_has_keyboard(const UINT8* p, UINT16 len);

#endif
