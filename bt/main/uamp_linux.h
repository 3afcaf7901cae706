/*
 * The AMP controller's driver adapter ("UAMP_LINUX"): HCI commands and ACL data go to the
 * WLAN driver through its private request, HCI events and ACL data come back on two
 * packet sockets, each read by a plain thread of its own.
 *
 * Ground rules
 * - UAMP_Write runs in the transport task only (one static request buffer).
 * - The receiver threads only allocate pool buffers and post them to the stack task;
 *   a receive error reports through hcisu_amp_error and then ends the thread.
 * - UAMP_Close wakes both threads through their stop pipes; nothing else signals them.
 */
#ifndef UAMP_LINUX_H
#define UAMP_LINUX_H

#include <stddef.h>

#include "bt_types.h"

#define UAMP_CTRL_ID 1
#define UAMP_WRITE_CMD 0
#define UAMP_WRITE_ACL 2
#define UAMP_IOC_BUF_SIZE 2096
#define UAMP_IOC_CMD 3
#define UAMP_DRIVER_MAGIC 0x00444944
#define UAMP_EVT_TYPE_HCI 0x35
#define UAMP_EVT_OFF_TYPE 28
#define UAMP_EVT_OFF_LEN 44
#define UAMP_EVT_OFF_HCI 72
/* Room for the largest HCI event (2 + 255 bytes) after the driver's 72-byte header: a
 * shorter read would cut long events such as AMP assoc fragments. */
#define UAMP_EVT_BUF_SIZE (UAMP_EVT_OFF_HCI + 2 + 255)
#define UAMP_SNAP_HDR_LEN 8
#define UAMP_SNAP_PROTO_ACL 1

/* Build settings: the Ethernet protocol of the driver's event frames and the two
 * driver-name prefixes of the WLAN driver that carries the AMP controller. */
#ifndef UAMP_EVENT_PROTO
#define UAMP_EVENT_PROTO 0x88B5
#endif
#ifndef UAMP_DRIVER_PREFIX_1
#define UAMP_DRIVER_PREFIX_1 "ampwl"
#endif
#ifndef UAMP_DRIVER_PREFIX_2
#define UAMP_DRIVER_PREFIX_2 "wl"
#endif

int UAMP_Init(void);
int UAMP_Open(UINT8 ctrl_id);
void UAMP_Close(UINT8 ctrl_id);
UINT32 UAMP_Write(UINT8 ctrl_id, const UINT8* p, UINT16 len, UINT8 kind);
UINT32 UAMP_Read(UINT8 ctrl_id, UINT8* p, UINT16 len);

/* The WLAN interface found by UAMP_Init ("" when none). */
const char* uamp_wl_interface_name(void);
/* Finds the WLAN interface again (after the driver came back); 1 when found. */
int uamp_find_interface(void);

/* Frame parsers of the receivers, also used by the fuzz target. An event frame of type
 * 0x35 gives its HCI event (the length limited to what was received) to
 * hcisu_handle_amp_evt_buf; returns 1 when it did. A data frame in buf (a pool buffer
 * whose first 8 bytes were received over the BT_HDR) is turned into an ACL message and
 * posted; returns 1 when posted, 0 when the caller must free it. */
int uamp_handle_event_frame(const UINT8* frame, size_t len);
int uamp_handle_data_frame(BT_HDR* p_buf, size_t len);

/* The transport's side (hcisu_amp.cc). */
void hcisu_handle_amp_evt_buf(const UINT8* p_evt, UINT16 len);
void hcisu_amp_error(void);
void hcisu_amp_dev_present(void);

#endif
