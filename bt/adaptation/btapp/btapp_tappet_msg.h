/* The card exchange's reports to the framework's one-touch sharing feature (SUB_TAPPET):
 * the payload layouts, little-endian, unused bytes zero. */
#ifndef BTAPP_TAPPET_MSG_H
#define BTAPP_TAPPET_MSG_H

#include <stddef.h>

#include "bt_types.h"

#define VMKIF_TAPPET_ENABLE_REQ 0x11AD
#define VMKIF_TAPPET_DISABLE_REQ 0x11AE
#define VMKIF_TAPPET_SEND_REQ 0x11AF
#define VMKIF_TAPPET_SEARCH_STARTED_EVT 0x1221
#define VMKIF_TAPPET_CONNECTED_EVT 0x1222
#define VMKIF_TAPPET_FINISHED_EVT 0x1223
#define VMKIF_TAPPET_TXRX_STATUS_EVT 0x1224

#define BTAPP_TAPPET_CONNECTED_LEN 254
#define BTAPP_TAPPET_TXRX_LONG 266
#define BTAPP_TAPPET_TXRX_SHORT 11

/* TXRX kinds (byte 8) */
#define BTAPP_TAPPET_TX_PROGRESS 0
#define BTAPP_TAPPET_RX_PROGRESS 1
#define BTAPP_TAPPET_PUSHED 2
#define BTAPP_TAPPET_RECEIVED 3
#define BTAPP_TAPPET_TX_MOVED 4
#define BTAPP_TAPPET_RX_MOVED 5

/* the application data of the hash messages: the display name "BT Tappet" as 16-bit
 * little-endian characters without a terminator; its length */
UINT16 btapp_tappet_app_data(UINT8* p_out, size_t cap);

/* peer address (most significant byte first) and its name (up to 247 characters) */
void btapp_tappet_build_connected(const BD_ADDR bda, const char* p_name,
                                  UINT8 out[BTAPP_TAPPET_CONNECTED_LEN]);

/* kind 0 or 1: bytes transferred and the object size; its length */
UINT16 btapp_tappet_build_progress(UINT8 kind, UINT16 bytes, UINT32 size, UINT8 out[BTAPP_TAPPET_TXRX_LONG]);

/* kind 2 (push status), 4 or 5 (the controller now used); its length */
UINT16 btapp_tappet_build_short(UINT8 kind, UINT8 value, UINT8 out[BTAPP_TAPPET_TXRX_SHORT]);

/* kind 3: the name's first byte and the stored path: folder, one "/", name (at most 255
 * characters); its length */
UINT16 btapp_tappet_build_received(const char* p_folder, const char* p_name,
                                   UINT8 out[BTAPP_TAPPET_TXRX_LONG]);

#endif
