/* The phonebook access server's control block and messages. */
#ifndef BTA_PBS_INT_H
#define BTA_PBS_INT_H

#include "bta_pbs_api.h"
#include "bta_pbs_co.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "obx_int.h"

enum {
    BTA_PBS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_PBS),
    BTA_PBS_API_AUTHRSP_EVT,
    BTA_PBS_API_ACCESSRSP_EVT,
    BTA_PBS_API_CLOSE_EVT,
    BTA_PBS_CI_READ_EVT,
    BTA_PBS_CI_OPEN_EVT,
    BTA_PBS_CI_VLIST_EVT,
    BTA_PBS_OBX_CONN_EVT,
    BTA_PBS_OBX_DISC_EVT,
    BTA_PBS_OBX_ABORT_EVT,
    BTA_PBS_OBX_PASSWORD_EVT,
    BTA_PBS_OBX_CLOSE_EVT,
    BTA_PBS_OBX_GET_EVT,
    BTA_PBS_OBX_SETPATH_EVT,
    BTA_PBS_APPL_TOUT_EVT,
    BTA_PBS_DISC_ERR_EVT,
    BTA_PBS_GASP_ERR_EVT,
    BTA_PBS_CLOSE_CMPL_EVT,
    BTA_PBS_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_PBS) + 0x12,
};

#define BTA_PBS_IDLE_ST 0
#define BTA_PBS_LISTEN_ST 1
#define BTA_PBS_W4_AUTH_ST 2
#define BTA_PBS_CONN_ST 3
#define BTA_PBS_CLOSING_ST 4

#define BTA_PBS_PWD_LEN 16
#define BTA_PBS_USERID_LEN 30
#define BTA_PBS_REALM_LEN 30
#define BTA_PBS_SERVICE_NAME_LEN 35

typedef struct {
    UINT8 realm_charset;
    UINT8 userid_req;
    UINT8 supported_features;
    UINT8 supported_repositories; /* bit 0 local phonebook, bit 1 SIM card */
} tBTA_PBS_CFG;

extern const tBTA_PBS_CFG* p_bta_pbs_cfg;

#define BTA_PBS_APP_ID 18

typedef struct {
    BT_HDR hdr;
    tBTA_PBS_CBACK* p_cback;
    char servname[BTA_PBS_SERVICE_NAME_LEN + 1];
    char* p_root_path;
    char root_path[BTA_PBS_MAX_PATH_LEN + 1];
    UINT8 realm[BTA_PBS_REALM_LEN];
    UINT8 realm_len;
    UINT8 sec_mask;
    UINT8 app_id;
    UINT8 auth_enabled;
} tBTA_PBS_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    char password[BTA_PBS_PWD_LEN];
    UINT8 key_len;
    char userid[BTA_PBS_USERID_LEN];
    UINT8 userid_len;
} tBTA_PBS_API_AUTHRSP;

typedef struct {
    BT_HDR hdr;
    char* p_name;
    UINT8 oper;
    UINT8 flag;
    char name[BTA_PBS_MAX_PATH_LEN + BTA_PBS_MAX_NAME_LEN + 1];
} tBTA_PBS_API_ACCESSRSP;

typedef struct {
    BT_HDR hdr;
    INT32 handle;
    UINT16 num_read;
    UINT16 status;
    UINT8 final;
} tBTA_PBS_CI_READ_EVT;

typedef struct {
    BT_HDR hdr;
    UINT32 file_size;
    INT32 handle;
    UINT16 status;
} tBTA_PBS_CI_OPEN_EVT;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
    UINT8 final;
} tBTA_PBS_CI_VLIST_EVT;

typedef struct {
    BT_HDR hdr;
    tOBX_HANDLE handle;
    tOBX_EVENT_DATA param;
    BT_HDR* p_pkt;
    UINT8 obx_event;
    UINT8 rsp_code; /* the refusals: the code to answer with */
} tBTA_PBS_OBX_EVENT;

typedef union {
    BT_HDR hdr;
    tBTA_PBS_API_ENABLE api_enable;
    tBTA_PBS_API_AUTHRSP auth_rsp;
    tBTA_PBS_API_ACCESSRSP access_rsp;
    tBTA_PBS_CI_READ_EVT read_evt;
    tBTA_PBS_CI_OPEN_EVT open_evt;
    tBTA_PBS_CI_VLIST_EVT vlist_evt;
    tBTA_PBS_OBX_EVENT obx_evt;
} tBTA_PBS_DATA;

typedef struct {
    tBTA_PBS_CBACK* p_cback;
    char* p_name;
    char* p_path;
    char* p_rootpath;
    char* p_workdir;
    BT_HDR* p_pkt;
    UINT8* p_start;
    UINT16 offset;
    UINT16 bytes_left;
    UINT8 last_entry_pending;
    tBTA_PBS_PULLPB_APP_PARAMS pullpb_app_params;
    tBTA_PBS_VCARDLIST_APP_PARAMS getvlist_app_params;
    tBTA_PBS_VCARDLIST vlist;
    char held[1712]; /* the listing line that waits for the next response */
    UINT16 held_len;
    UINT16 held_off;
    UINT32 sdp_handle;
    UINT32 obj_size;
    INT32 obj_handle;
    BD_ADDR bd_addr;
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT16 num_vlist_idxs;
    UINT8 scn;
    UINT8 state;
    UINT8 obx_oper;
    UINT8 app_id;
    UINT8 auth_enabled;
    UINT8 cout_active;
    UINT8 aborting;
    UINT8 is_index_only;
    UINT8 acc_active;
    UINT8 obj_type;
    UINT8 realm_len;
    UINT8 realm[BTA_PBS_REALM_LEN];
} tBTA_PBS_CB;

extern tBTA_PBS_CB bta_pbs_cb;

BOOLEAN bta_pbs_hdl_event(BT_HDR* p_msg);
void bta_pbs_sm_execute(tBTA_PBS_CB* p_cb, UINT16 event, tBTA_PBS_DATA* p_data);
void bta_pbs_sdp_register(tBTA_PBS_CB* p_cb, const char* p_service_name);
/* the first value of an application parameter; NULL when absent */
UINT8* bta_pbs_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len);
/* the first item with the tag among the tag-length-value items of len bytes */
UINT8* bta_pbs_find_app_param(UINT8* p_data, UINT16 len, UINT8 tag, UINT16* p_len);

#endif
