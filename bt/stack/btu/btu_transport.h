/*
 * The HCI transport under BTU. The daemon core hands it in before the stack task starts
 * (BootEntry, beside the start-up): the send of a packet, whose event names its kind and
 * controller (HCISU_MSG_HCI_CMD | controller, HCISU_MSG_ACL_DATA), and the call that lets the
 * controller sleep once nothing waits. Kept apart from btu_cb: ZQE_Init leaves it. Without a
 * transport BTU traces each packet it would send ("BTU: no transport handed in") and frees
 * it.
 */
#ifndef BTU_TRANSPORT_H
#define BTU_TRANSPORT_H

#include "bt_types.h"
#include "gki.h"

typedef void(tBTU_HCI_SEND)(BT_HDR* p_msg, UINT16 event);
typedef void(tBTU_ALLOW_SLEEP)(void);
void BTU_SetTransport(tBTU_HCI_SEND* p_send, tBTU_ALLOW_SLEEP* p_allow_sleep);

/* BTU's own sends go through here */
void btu_transport_send(BT_HDR* p_msg, UINT16 event);

#endif
