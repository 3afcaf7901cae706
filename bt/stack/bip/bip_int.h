/* Imaging core internals: the control block and the trace macros. */
#ifndef BIP_INT_H
#define BIP_INT_H

#include "bip_api.h"
#include "bt_trace.h"

#include "obx_api.h"
#include "obx_int.h"
#include "sdp_api.h"

/* role indexes: bits 6-7 of a message event */
#define BIP_IND_INITIATOR 0
#define BIP_IND_SEC_SERVER 1
#define BIP_IND_SEC_CLIENT 2
#define BIP_IND_RESPONDER 3

/* commands: bits 0-4 of a message event */
#define BIP_CI_OPEN 1
#define BIP_CI_READ 2
#define BIP_CI_WRITE 3
#define BIP_OBX_CONN 4
#define BIP_OBX_PSWD 5
#define BIP_OBX_CLOSE 6
#define BIP_OBX_EVT 7
#define BIP_CLOSE_CMPL 8
#define BIP_API_START 9
#define BIP_API_STOP 10
#define BIP_API_AUTH 11
#define BIP_API_GET 12
#define BIP_API_PUT 13
#define BIP_API_ABORT 14
#define BIP_SND_ABORT 15
#define BIP_SDP_RESULT 16

#define BIP_MSG_EVT(ind, cmd) ((UINT16)(0x6300 | ((ind) << 6) | (cmd)))
#define BIP_OBX_MTU 49111
#define BIP_REC_SIZE 1712

/* a message to a role: the parameters follow it */
typedef struct {
    BT_HDR hdr;
    void* p_param;
    tOBX_HANDLE obx_handle;
    tOBX_EVENT_DATA data;
    BT_HDR* p_pkt;
    UINT8 obx_evt;
    UINT8 rsp_code;
} tBIP_MSG;

/* a file call-in answer as GOEP posts it */
typedef struct {
    BT_HDR hdr;
    INT32 fd;
    UINT16 status;
    UINT16 num_read;
    UINT32 file_size;
} tBIP_FS_MSG;

/* operation status flags */
#define BIP_OS_FIRST 0x01
#define BIP_OS_FILE 0x02
#define BIP_OS_FINAL 0x10 /* server: the peer's final packet arrived */
#define BIP_OS_STOP 0x20  /* server: stop once closed */
#define BIP_OS_ABORT 0x20 /* client: an abort waits for the pending answer */
#define BIP_OS_CI 0x40
#define BIP_OS_RSP 0x80

#define BIP_OP_ABORT_PENDING 0x88

/* one role block; the client and server fields side by side */
typedef struct {
    tBIP_CBACK* p_cback;
    tBIP_XP* p_xp;
    tBIP_XML_RESULT* p_res;
    tBIP_BLD_STATE* p_bld;
    tBIP_PARTIAL_REQ_REC* p_partial;
    char* p_name;
    BT_HDR* p_pkt;
    UINT8 role_handle;
    tOBX_HANDLE obx_handle;
    tOBX_HANDLE sess; /* server: the session handle of the connection */
    UINT8 op;
    UINT8 state;
    INT32 fd;
    UINT32 fns;
    UINT32 sdp_handle;
    UINT16 evt_base;
    UINT8 service;
    BD_ADDR peer;
    UINT8 sec_mask;
    UINT8 scn;
    UINT8 last_rsp;
    UINT8 op_sts;
    UINT8 app_evt;
    UINT8 app_id;
    UINT32 file_size;
    UINT8* p_body; /* where the file call-out reads into, in p_pkt */
    UINT16 body_room;
} tBIP_ROLE;

typedef struct {
    tBIP_FS_CBACKS fs;
    tBIP_ROLE role[4]; /* by role index */
    UINT8 service_id[16];
    UINT8 sec_conn_state; /* 0 none, 1 secondary connection in progress, 2 stopped */
    UINT16 rsp_features;
    UINT32 rsp_fns;
    tSDP_DISCOVERY_DB* p_sdp_db;
    UINT16 sdp_uuid;
    UINT8 trace_level;
} tBIP_CB;

extern tBIP_CB bip_cb;

/* the role of a handle 4..7, NULL for another */
tBIP_ROLE* bip_role_of(UINT8 role_handle);
UINT8 bip_ind_of(UINT8 role_handle);
/* posts a message of no parameters to a role */
void bip_post(UINT8 ind, UINT8 cmd, UINT8 param);
/* runs a command on a role at once, as a message would */
void bip_run(UINT8 ind, UINT8 cmd, void* p_param);
void bip_close_file(tBIP_ROLE* p);
void bip_free_op(tBIP_ROLE* p); /* parser, builder, partial record, name, packet */
/* the application event of a get operation for a role index, 0 none */
UINT8 bip_get_evt(UINT8 op, UINT8 ind);
UINT8 bip_put_evt(UINT8 op);

void bip_sr_start_responder(tBIP_MSG* p_msg);
void bip_sr_start_secondary(tBIP_MSG* p_msg);
void bip_sr_sm_execute(tBIP_ROLE* p, UINT8 ind, tBIP_MSG* p_msg);
void bip_obx_sr_cback(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA data, BT_HDR* p_pkt);
void bip_cl_start_initiator(tBIP_MSG* p_msg);
void bip_cl_start_secondary(tBIP_MSG* p_msg);
void bip_cl_sm_execute(tBIP_ROLE* p, UINT8 ind, tBIP_MSG* p_msg);
const char* bip_evt_name(UINT8 cmd);
/* the operation a Type header names in a table (exactly, a terminating zero aside), 0 none */
UINT8 bip_op_of_type(BT_HDR* p_pkt, BOOLEAN put);
/* parses one whole XML object of a header into a fresh result (NULL without memory) */
tBIP_XML_RESULT* bip_parse_whole(const UINT8* p, UINT16 len);
UINT32 bip_be(const UINT8* p, UINT8 n);
/* an OBEX event as a message to a role; the packet goes with it (freed without a buffer) */
void bip_post_obx(UINT8 ind, UINT8 cmd, tOBX_HANDLE handle, const tOBX_EVENT_DATA* p_data, BT_HDR* p_pkt,
                  UINT8 event, UINT8 rsp_code);
void bip_obx_cl_cback(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA data, BT_HDR* p_pkt);

#define BIP_TRACE(sev, lvl, ...)                                                         \
    do {                                                                                 \
        if (bip_cb.trace_level > (lvl))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_BIP, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define BIP_TRACE_WARNING(...) BIP_TRACE(LOGMSG_SEV_WARNING, 1, __VA_ARGS__)
#define BIP_TRACE_API(...) BIP_TRACE(LOGMSG_SEV_API, 2, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) BIP_TRACE(LOGMSG_SEV_EVENT, 3, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) BIP_TRACE(LOGMSG_SEV_DEBUG, 4, __VA_ARGS__)

#endif
