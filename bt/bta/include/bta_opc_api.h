/*
 * The object push client (BTA id 6): pushes a file to a peer's object push service, pulls
 * its default card or exchanges cards with it.
 *
 * Ground rules
 * - The API only posts messages; the client runs in the stack task, one transfer at a time.
 * - The peer's service is found by SDP; a record with a GOEP L2CAP PSM is reached over
 *   L2CAP (with single response mode when allowed), else over its RFCOMM channel.
 */
#ifndef BTA_OPC_API_H
#define BTA_OPC_API_H

#include "bt_types.h"

/* callback events */
#define BTA_OPC_ENABLE_EVT 0
#define BTA_OPC_OPEN_EVT 1
#define BTA_OPC_PROGRESS_EVT 2
#define BTA_OPC_OBJECT_EVT 3
#define BTA_OPC_OBJECT_PSHD_EVT 4
#define BTA_OPC_CLOSE_EVT 5
#define BTA_OPC_CONTROLLER_EVT 6

/* statuses */
#define BTA_OPC_OK 0
#define BTA_OPC_FAIL 1
#define BTA_OPC_NOT_FOUND 2
#define BTA_OPC_NO_PERMISSION 3
#define BTA_OPC_SRV_UNAVAIL 4
#define BTA_OPC_FORBIDDEN 7
#define BTA_OPC_NOT_ACCEPTABLE 8

typedef struct {
    UINT32 obj_size;
    UINT16 bytes;
    UINT8 operation; /* 1 pull, 2 push */
} tBTA_OPC_PROGRESS;

typedef struct {
    const char* p_name;
    UINT8 status;
} tBTA_OPC_OBJECT;

typedef union {
    tBTA_OPC_PROGRESS prog;
    tBTA_OPC_OBJECT object;
    UINT8 status;
} tBTA_OPC;

typedef void(tBTA_OPC_CBACK)(UINT8 event, tBTA_OPC* p_data);

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, UINT8 single_op, UINT8 srm, UINT8 app_id);
void BTA_OpcDisable(void);
void BTA_OpcClose(void);
void BTA_OpcPush(const BD_ADDR bd_addr, UINT8 format, const char* p_path);
/* Pulls the peer's default card into folder p_folder (named as the peer names it). */
void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_folder);
/* Pushes the owner's card p_send, then pulls the peer's into folder p_rcv_path; FALSE (and
 * nothing done) when either is missing. */
BOOLEAN BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_rcv_path);
/* AMP switching of the connection: 0 default, 1 allowed, 2 never. */
void BTA_OpcSetSwitchMode(UINT8 mode);
/* Connects to the peer's object push service without a transfer (the card exchange). */
void bta_opc_internal_connect(const BD_ADDR bd_addr);

/* The status of a push or pull from the OBEX response code. */
UINT8 bta_opc_status(UINT8 rsp_code);

#endif
