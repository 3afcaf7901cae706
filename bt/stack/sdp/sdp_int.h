/*
 * SDP internals: the local record table, the connection blocks shared by server and
 * client, and the data-element helpers. Everything runs in the stack task.
 */
#ifndef SDP_INT_H
#define SDP_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "l2c_api.h"
#include "sdp_api.h"

#define SDP_MAX_RECORDS 20
#define SDP_MAX_REC_ATTR 13
#define SDP_MAX_ATTR_LEN 350
#define SDP_MAX_UUID_SEQ_LEN 15
#define SDP_MAX_ATTR_SEQ 16
#define SDP_MAX_CONNECTIONS 4
#define SDP_MTU_SIZE 256
#define SDP_MAX_RECS_PER_SEARCH 21
#define SDP_MAX_ATTR_LIST_SIZE 240
#define SDP_MAX_CONTINUATION_LEN 16
#define SDP_INACT_TIMEOUT 30
#define SDP_DATA_BUF_SIZE 4096
#define SDP_MAX_SERVER_RECS 20
#define SDP_PSM 0x0001
#define SDP_RSP_BUF_POOL GKI_POOL_ID_4
#define SDP_HDR_ROOM 15 /* room in front of every PDU for L2CAP and HCI */
#define SDP_CONTINUATION_LEN 2

/* Data-element type codes and size indexes */
#define SDP_NIL_DESC_TYPE 0
#define SDP_INT_DESC_TYPE 2
#define SDP_BOOLEAN_DESC_TYPE 5
#define SDP_DATA_ELE_ALT_DESC_TYPE 7
#define SDP_URL_DESC_TYPE 8
#define SDP_TYPE_MASK 0xF8
#define SDP_SIZE_MASK 0x07
#define SDP_SIZE_1 0
#define SDP_SIZE_2 1
#define SDP_SIZE_4 2
#define SDP_SIZE_8 3
#define SDP_SIZE_16 4
#define SDP_SIZE_IN_NEXT_BYTE 5
#define SDP_SIZE_IN_NEXT_WORD 6
#define SDP_SIZE_IN_NEXT_LONG 7

/* PDU ids */
#define SDP_PDU_ERROR_RESPONSE 0x01
#define SDP_PDU_SERVICE_SEARCH_REQ 0x02
#define SDP_PDU_SERVICE_SEARCH_RSP 0x03
#define SDP_PDU_SERVICE_ATTR_REQ 0x04
#define SDP_PDU_SERVICE_ATTR_RSP 0x05
#define SDP_PDU_SERVICE_SEARCH_ATTR_REQ 0x06
#define SDP_PDU_SERVICE_SEARCH_ATTR_RSP 0x07

/* Error codes sent */
#define SDP_INVALID_SERV_REC_HDL 0x0002
#define SDP_INVALID_REQ_SYNTAX 0x0003
#define SDP_INVALID_PDU_SIZE 0x0004
#define SDP_INVALID_CONT_STATE 0x0005
#define SDP_NO_RESOURCES 0x0006

/* Connection states and flags */
#define SDP_STATE_IDLE 0
#define SDP_STATE_CONN_SETUP 1
#define SDP_STATE_CFG_SETUP 2
#define SDP_STATE_CONNECTED 3
#define SDP_FLAGS_IS_ORIG 0x01
#define SDP_FLAGS_HIS_CFG_DONE 0x02
#define SDP_FLAGS_MY_CFG_DONE 0x04

typedef struct {
    UINT32 len;
    UINT8* value_ptr;
    UINT16 id;
    UINT8 type;
} tSDP_ATTRIBUTE;

typedef struct {
    UINT32 record_handle;
    UINT32 free_pad_ptr; /* value bytes used */
    UINT16 num_attributes;
    tSDP_ATTRIBUTE attribute[SDP_MAX_REC_ATTR];
    UINT8 attr_pad[SDP_MAX_ATTR_LEN];
} tSDP_RECORD;

typedef struct {
    UINT16 num_records;
    tSDP_RECORD record[SDP_MAX_RECORDS];
} tSDP_DB;

typedef struct {
    UINT16 len;
    UINT8 value[16];
} tUID_ENT;

typedef struct {
    UINT16 num_uids;
    tUID_ENT uuid_entry[SDP_MAX_UUID_SEQ_LEN];
} tSDP_UUID_SEQ;

typedef struct {
    UINT16 start;
    UINT16 end;
} tATT_ENT;

typedef struct {
    UINT16 num_attr;
    tATT_ENT attr_entry[SDP_MAX_ATTR_SEQ];
} tSDP_ATTR_SEQ;

/* Where a split server answer resumes */
typedef struct {
    UINT16 cont_offset;
    UINT16 next_attr_index;
    UINT16 next_attr_start_id;
    tSDP_RECORD* prev_sdp_rec;
    BOOLEAN last_attr_seq_desc_sent;
    UINT16 attr_offset;
} tSDP_CONT_INFO;

typedef struct {
    UINT8 con_state;
    UINT8 con_flags;
    BD_ADDR device_address;
    tGKI_TIMER_LIST_ENTRY timer_entry;
    UINT16 rem_mtu_size;
    UINT16 connection_id;
    UINT16 list_len;
    UINT8* rsp_list;
    UINT16 rsp_list_size;
    /* client */
    tSDP_DISCOVERY_DB* p_db;
    tSDP_DISC_CMPL_CB* p_cb;
    UINT8 disc_state;
    BOOLEAN is_attr_search;
    UINT32 handles[SDP_MAX_RECS_PER_SEARCH];
    UINT16 num_handles;
    UINT16 cur_handle;
    UINT16 transaction_id;
    UINT16 disconnect_reason;
    /* server */
    tSDP_CONT_INFO cont_info;
} tCONN_CB;

typedef struct {
    l2c_cfg_info l2cap_my_cfg;
    tCONN_CB ccb[SDP_MAX_CONNECTIONS];
    tSDP_DB server_db;
    l2c_appl_info reg_info;
    UINT16 max_attr_list_size;
    UINT16 max_recs_per_search;
    UINT8 trace_level;
    UINT32 di_primary_handle;
} tSDP_CB;

extern tSDP_CB sdp_cb;

#define SDP_TRACE(lvl, sev, ...)                                                                    \
    do {                                                                                            \
        if (sdp_cb.trace_level > (lvl))                                                             \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_SDP, LOGMSG_ORG_STACK, LOGMSG_SEV_##sev), __VA_ARGS__); \
    } while (0)
#define SDP_TRACE_ERROR(...) SDP_TRACE(0, ERROR, __VA_ARGS__)
#define SDP_TRACE_WARNING(...) SDP_TRACE(1, WARNING, __VA_ARGS__)
#define SDP_TRACE_API(...) SDP_TRACE(2, API, __VA_ARGS__)
#define SDP_TRACE_EVENT(...) SDP_TRACE(3, EVENT, __VA_ARGS__)
#define SDP_TRACE_DEBUG(...) SDP_TRACE(4, DEBUG, __VA_ARGS__)

/* Record database */
tSDP_RECORD* sdp_db_find_record(UINT32 handle);
tSDP_ATTRIBUTE* sdp_db_find_attr_in_rec(tSDP_RECORD* p_rec, UINT16 start_attr, UINT16 end_attr);
tSDP_RECORD* sdp_db_service_search(tSDP_RECORD* p_rec, tSDP_UUID_SEQ* p_seq);

/* Data-element helpers */
UINT8* sdpu_build_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr);
UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE* p_attr);
BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2, UINT16 len2);
BOOLEAN sdpu_is_base_uuid(const UINT8* p_uuid);
/* The client's comparisons: same length and same value, no conversion between sizes (the
 * database holds UUIDs in their shortest form). */
BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID* p_btuuid, const tSDP_DISC_ATTR* p_attr);
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID* p_uuid1, const tSDP_UUID* p_uuid2);
/* The data length of the element whose type byte is type_byte and whose remaining bytes
 * start at p (p_end bounds them); the position of its data, or NULL when the length
 * bytes run past p_end. */
UINT8* sdpu_get_len_from_type(UINT8* p, const UINT8* p_end, UINT8 type_byte, UINT32* p_len);
UINT8* sdpu_extract_uid_seq(UINT8* p, UINT16 param_len, tSDP_UUID_SEQ* p_seq);
UINT8* sdpu_extract_attr_seq(UINT8* p, UINT16 param_len, tSDP_ATTR_SEQ* p_seq);
UINT16 sdpu_get_attrib_seq_len(tSDP_RECORD* p_rec, const tSDP_ATTR_SEQ* p_attr_seq);
UINT16 sdpu_get_list_len(tSDP_UUID_SEQ* p_uid_seq, const tSDP_ATTR_SEQ* p_attr_seq);
UINT8* sdpu_build_partial_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr, UINT16 len,
                                       UINT16* offset);
void sdpu_build_n_send_error(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code, const char* p_error_text);
tCONN_CB* sdpu_allocate_ccb(void);
void sdpu_release_ccb(tCONN_CB* p_ccb);
tCONN_CB* sdpu_find_ccb_by_cid(UINT16 cid);
tCONN_CB* sdpu_find_ccb_by_db(tSDP_DISCOVERY_DB* p_db);

/* Server and connections */
void sdp_server_handle_client_req(tCONN_CB* p_ccb, BT_HDR* p_msg);
tCONN_CB* sdp_conn_originate(BD_ADDR p_bd_addr);
void sdp_disconnect(tCONN_CB* p_ccb, UINT16 reason);
void sdp_conn_timeout(void* p_ccb);
void sdp_init(void);
UINT16 sdp_set_max_attr_list_size(UINT16 max_size);

/* Client side, called by the connection layer */
void sdp_disc_connected(tCONN_CB* p_ccb);
void sdp_disc_server_rsp(tCONN_CB* p_ccb, BT_HDR* p_msg);

/* Protocol-trace gate of every PDU */
void DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN third);
void DispSdpFullList(UINT8* p, UINT16 list_len, UINT32 third);

#endif
