/* The PAN core's control block and the helpers its files share. */
#ifndef PAN_INT_H
#define PAN_INT_H

#include "bt_trace.h"
#include "gki.h"
#include "pan_api.h"

#define UUID_SERVCLASS_PANU 0x1115
#define UUID_SERVCLASS_NAP 0x1116
#define UUID_SERVCLASS_GN 0x1117

#define PAN_STATE_IDLE 0
#define PAN_STATE_CONN_START 1
#define PAN_STATE_CONNECTED 2

#define PAN_FLAGS_CONN_COMPLETED 0x01 /* a role change is under way */

#define PAN_SEC_PROTO_BNEP 5

typedef struct {
    UINT8 con_state;
    UINT8 con_flags;
    UINT16 handle;
    BD_ADDR rem_bda;
    UINT16 src_uuid;
    UINT16 dst_uuid;
    UINT16 prv_src_uuid;
    UINT16 prv_dst_uuid;
} tPAN_CONN;

typedef struct {
    UINT8 role;
    UINT8 active_role;
    UINT8 prv_active_role;
    tPAN_CONN pcb[PAN_MAX_CONNECTIONS];
    tPAN_REGISTER cbs;
    UINT32 pan_user_sdp_handle;
    UINT32 pan_gn_sdp_handle;
    UINT32 pan_nap_sdp_handle;
    UINT8 num_conns;
    UINT8 trace_level;
} tPAN_CB;

extern tPAN_CB pan_cb;

#define PAN_TRACE(sev, min, ...)                                                         \
    do {                                                                                 \
        if (pan_cb.trace_level > (min))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_PAN, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define PAN_TRACE_ERROR(...) PAN_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define PAN_TRACE_WARNING(...) PAN_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define PAN_TRACE_API(...) PAN_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define PAN_TRACE_EVENT(...) PAN_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define PAN_TRACE_DEBUG(...) PAN_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* pan_main.cc: BNEP's client */
void pan_register_with_bnep(void);
void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID* remote_uuid, tBT_UUID* local_uuid,
                     BOOLEAN is_role_change);
void pan_connect_state_cb(UINT16 handle, BD_ADDR rem_bda, tBNEP_RESULT result, BOOLEAN is_role_change);
void pan_data_ind_cb(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, UINT8* p_data, UINT16 len,
                     BOOLEAN ext);
void pan_data_buf_ind_cb(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext);
/* A service UUID as a 16-bit role UUID: FALSE when a 4- or 16-byte one is no 16-bit value */
BOOLEAN pan_uuid_to_16(const tBT_UUID* u, UINT16* out);

/* pan_utils.cc */
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc);
tPAN_CONN* pan_allocate_pcb(const BD_ADDR p_bda, UINT16 handle);
tPAN_CONN* pan_get_pcb_by_handle(UINT16 handle);
tPAN_CONN* pan_get_pcb_by_addr(const BD_ADDR p_bda);
void pan_close_all_connections(void);
void pan_release_pcb(tPAN_CONN* p_pcb);
void pan_dump_status(void);
UINT8 pan_role_of_uuid(UINT16 uuid);

/* test builds: the test entry's PAN client */
void pan_test_entry_init(void);

#endif
