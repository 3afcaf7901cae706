/* The Java socket layer's control block, messages and actions. */
#ifndef BTA_JV_INT_H
#define BTA_JV_INT_H

#include "bta_jv_api.h"
#include "bta_sys.h"
#include "gki.h"
#include "sdp_api.h"

#define BTA_JV_API_ENABLE_EVT BTA_SYS_EVT_START(BTA_ID_JV)
/* The position of each enumerator is its index into bta_jv_action, so the two lists must keep the
   same order: BTA_JV_ACT_GET_SCN is 8, and entry 8 of the table is bta_jv_get_scn. The compiler
   does not notice a swap, since all handlers share one signature. */
enum {
    BTA_JV_ACT_ENABLE,
    BTA_JV_ACT_DISABLE,
    BTA_JV_ACT_SET_DISCOVERABILITY,
    BTA_JV_ACT_GET_LOCAL_DEVICE_ADDR,
    BTA_JV_ACT_GET_LOCAL_DEVICE_NAME,
    BTA_JV_ACT_GET_REMOTE_DEVICE_NAME,
    BTA_JV_ACT_SET_SERVICE_CLASS,
    BTA_JV_ACT_SET_ENCRYPTION,
    BTA_JV_ACT_GET_SCN,
    BTA_JV_ACT_FREE_SCN,
    BTA_JV_ACT_START_DISCOVERY,
    BTA_JV_ACT_CANCEL_DISCOVERY,
    BTA_JV_ACT_GET_SERVICES_LENGTH,
    BTA_JV_ACT_SERVICE_SELECT,
    BTA_JV_ACT_CREATE_RECORD,
    BTA_JV_ACT_UPDATE_RECORD,
    BTA_JV_ACT_ADD_ATTRIBUTE,
    BTA_JV_ACT_DELETE_ATTRIBUTE,
    BTA_JV_ACT_DELETE_RECORD,
    BTA_JV_ACT_L2CAP_CONNECT,
    BTA_JV_ACT_L2CAP_CLOSE,
    BTA_JV_ACT_L2CAP_START_SERVER,
    BTA_JV_ACT_L2CAP_STOP_SERVER,
    BTA_JV_ACT_L2CAP_READ,
    BTA_JV_ACT_L2CAP_WRITE,
    BTA_JV_ACT_RFCOMM_CONNECT,
    BTA_JV_ACT_RFCOMM_CLOSE,
    BTA_JV_ACT_RFCOMM_START_SERVER,
    BTA_JV_ACT_RFCOMM_STOP_SERVER,
    BTA_JV_ACT_RFCOMM_READ,
    BTA_JV_ACT_RFCOMM_WRITE,
    BTA_JV_NUM_ACTIONS /* 31 */
};

/* L2CAP socket states */
#define BTA_JV_ST_NONE 0
/* The CL states run from 1 to 3 and the SR states from 4 to 6. Zero is left to BTA_JV_ST_NONE,
   which is therefore the state of every entry in the zero-initialised control block. */
#define BTA_JV_ST_CL_OPENING 1
#define BTA_JV_ST_CL_OPEN 2
#define BTA_JV_ST_CL_CLOSING 3
#define BTA_JV_ST_SR_LISTEN 4
#define BTA_JV_ST_SR_OPEN 5
#define BTA_JV_ST_SR_CLOSING 6

typedef struct {
    tBTA_JV_L2CAP_CBACK* p_cback;
    UINT16 psm;
    UINT8 state;
    UINT8 sec_id;
    UINT16 handle;
    UINT8 cong;
} tBTA_JV_L2C_CB;

/* One socket can hold several ports, up to BTA_JV_MAX_RFC_SR_SESSION, so state and congestion are
   kept per port in tBTA_JV_PCB rather than here. */
typedef struct {
    tBTA_JV_RFCOMM_CBACK* p_cback;
    UINT16 rfc_hdl[BTA_JV_MAX_RFC_SR_SESSION];
    UINT8 sec_id;
    UINT8 handle;
    UINT8 scn;
    UINT8 max_sess;
} tBTA_JV_RFC_CB;

typedef struct {
    /* This is the 32-bit JV handle that bta_jv_rfc_handle_ok validates. It is a different number
       space from the 16-bit port_handle below, which the bta_jv_rfc_port_to_* lookups take. */
    UINT32 handle;
    UINT16 port_handle;
    UINT8 state;
    UINT8 cong;
} tBTA_JV_PCB;

typedef struct {
    /* Slot i belongs to record id i + 1, and a value of 0 marks the slot as free. */
    UINT32 sdp_handle[BTA_JV_MAX_SDP_REC];
    /* Borrowed, not owned: when not NULL it points into the used part of the discovery database's
       raw copy, and sel_len bytes from it must end within raw_used. Rewriting that raw buffer
       changes the selected bytes too. */
    UINT8* p_sel_raw_data;
    UINT32 sel_len;
    tBTA_JV_DM_CBACK* p_dm_cback;
    tBTA_JV_L2C_CB l2c_sock[BTA_JV_MAX_L2C_CONN];
    tBTA_JV_RFC_CB rfc_sock[BTA_JV_MAX_RFC_CONN];
    /* The port records form one pool for all sockets. Its size is BTA_JV_MAX_RFC_CONN in total,
       not that number per socket. */
    tBTA_JV_PCB port_rec[BTA_JV_MAX_RFC_CONN];
    /* Zero means free; a slot in use holds the id itself, as bta_jv_alloc_sec_id wrote it. */
    UINT8 sec_id[BTA_JV_NUM_SERVICE_ID];
    BOOLEAN scn[BTA_JV_MAX_SCN];
    UINT8 sdp_active;
} tBTA_JV_CB;

#define BTA_JV_SDP_IDLE 0
#define BTA_JV_SDP_ACT_YES 1
#define BTA_JV_SDP_ACT_CANCEL 2

/* Each size must match the buffer it describes, because users of the configuration bound their
   accesses by these numbers. The raw size is 16 bits wide, so that buffer cannot be described
   beyond 65535 bytes. */
typedef struct {
    UINT16 sdp_raw_size;
    UINT32 sdp_db_size;
    UINT8* p_sdp_raw_data;
    tSDP_DISCOVERY_DB* p_sdp_db;
} tBTA_JV_CFG;

extern tBTA_JV_CB bta_jv_cb;
extern const tBTA_JV_CFG* p_bta_jv_cfg;

/* one message layout for every request: the header, then what that request carries */
typedef struct {
    /* Must stay the first member: bta_jv_sm_execute receives a BT_HDR pointer and casts it to the
       whole message. */
    BT_HDR hdr;
    tBTA_JV_DM_CBACK* p_cback;
    UINT16 u16;  /* mode, PSM, UUID, attribute id, receive MTU */
    UINT16 u16b; /* receive MTU of an L2CAP request */
    UINT32 u32;  /* service class, record id, handle */
    BD_ADDR bd_addr;
    UINT8 sec_mask, role, scn, max_session;
    UINT16 num_uuid, num_attr;
    tSDP_UUID uuid_list[BTA_JV_MAX_UUIDS];
    UINT16 attr_list[BTA_JV_MAX_ATTRS];
    BOOLEAN inc_hdr;
    UINT16* p_services_len;
    /* attr_ids, attr_vals and attr_sizes are parallel arrays with array_len entries each; index i
       gives the id, value and byte count of one attribute. */
    UINT16* attr_ids;
    UINT8** attr_vals;
    INT32* attr_sizes;
    INT32 array_len;
    UINT8* p_value;
    INT32 value_size;
    uintptr_t req_id;
    UINT8* p_data;
    UINT16 len;
    tBTA_JV_L2CAP_CBACK* p_l2c_cback;
    tBTA_JV_RFCOMM_CBACK* p_rfc_cback;
    tBTA_JV_RFC_CB* p_rfc;
    tBTA_JV_PCB* p_pcb;
    tBTA_JV_L2C_CB* p_l2c;
} tBTA_JV_MSG;

BOOLEAN bta_jv_sm_execute(BT_HDR* p_msg);
/* Handlers return nothing, so an outcome has to reach the application by other means, such as the
   events passed to its callback. */
typedef void (*tBTA_JV_ACTION)(tBTA_JV_MSG* p_data);
extern const tBTA_JV_ACTION bta_jv_action[BTA_JV_NUM_ACTIONS];

UINT8 bta_jv_alloc_sec_id(void);
void bta_jv_free_sec_id(UINT8* p_sec_id);
UINT32 bta_jv_alloc_sdp_id(UINT32 sdp_id);
void bta_jv_free_sdp_id(UINT32 id);
UINT32 bta_jv_get_sdp_handle(UINT32 id);
tBTA_JV_STATUS bta_jv_free_l2c_cb(tBTA_JV_L2C_CB* p_cb);
tBTA_JV_STATUS bta_jv_free_rfc_cb(tBTA_JV_RFC_CB* p_cb);
BOOLEAN bta_jv_check_psm(UINT16 psm);
tBTA_JV_RFC_CB* bta_jv_rfc_port_to_cb(UINT16 port_handle);
tBTA_JV_PCB* bta_jv_rfc_port_to_pcb(UINT16 port_handle);
/* the socket and port record of a valid JV RFCOMM handle, else FALSE */
BOOLEAN bta_jv_rfc_handle_ok(UINT32 handle, tBTA_JV_RFC_CB** pp_cb, tBTA_JV_PCB** pp_pcb);

/* raw SDP data elements: the value length and where the value starts, NULL when the
 * element's header or value runs past end */
const UINT8* bta_jv_elem(const UINT8* p, const UINT8* end, UINT32* p_len);

/* service actions */
void bta_jv_enable(tBTA_JV_MSG* p_data);
void bta_jv_disable(tBTA_JV_MSG* p_data);
void bta_jv_set_discoverability(tBTA_JV_MSG* p_data);
void bta_jv_get_local_device_addr(tBTA_JV_MSG* p_data);
void bta_jv_get_local_device_name(tBTA_JV_MSG* p_data);
void bta_jv_get_remote_device_name(tBTA_JV_MSG* p_data);
void bta_jv_set_service_class(tBTA_JV_MSG* p_data);
void bta_jv_set_encryption(tBTA_JV_MSG* p_data);
void bta_jv_get_scn(tBTA_JV_MSG* p_data);
void bta_jv_free_scn(tBTA_JV_MSG* p_data);
void bta_jv_start_discovery(tBTA_JV_MSG* p_data);
void bta_jv_cancel_discovery(tBTA_JV_MSG* p_data);
/* The lengths reported for all services together must not exceed raw_used, since the service bytes
   come out of that raw copy. */
void bta_jv_get_services_length(tBTA_JV_MSG* p_data);
void bta_jv_service_select(tBTA_JV_MSG* p_data);
void bta_jv_create_record(tBTA_JV_MSG* p_data);
void bta_jv_update_record(tBTA_JV_MSG* p_data);
void bta_jv_add_attribute(tBTA_JV_MSG* p_data);
void bta_jv_delete_attribute(tBTA_JV_MSG* p_data);
void bta_jv_delete_record(tBTA_JV_MSG* p_data);
/* socket actions */
void bta_jv_l2cap_connect(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_close(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_start_server(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_stop_server(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_read(tBTA_JV_MSG* p_data);
void bta_jv_l2cap_write(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_connect(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_close(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_start_server(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_stop_server(tBTA_JV_MSG* p_data);
void bta_jv_rfcomm_read(tBTA_JV_MSG* p_data);
/* A further action needs an enumerator before BTA_JV_NUM_ACTIONS, a declaration here and a table
   entry at the matching position. */
void bta_jv_rfcomm_write(tBTA_JV_MSG* p_data);

#endif
