/* The HID host application module's state: up to seven devices, each with its own state
 * machine, run in the stack task; and the boot-keyboard tracking that BTA_HhParseBootRpt
 * keeps between reports. */
#ifndef BTA_HH_INT_H
#define BTA_HH_INT_H

#include "bta_hh_api.h"
#include "bta_sys.h"
#include "hidh_api.h"

/* Defines the messages the module receives and the state they act on. Each message starts with a
   BT_HDR whose event tells which member of tBTA_HH_DATA applies and whose layer_specific can carry
   a device handle. bta_hh_hdl_event maps that handle through cb_index to a slot in kdev, and
   bta_hh_sm_execute runs the slot's state machine. All of this state sits in bta_hh_cb, which
   enabling and disabling clear. */
#define BTA_HH_MAX_RPT_KEYS 8 /* the reserved byte and the key codes of a keyboard report */
#define BTA_HH_MAX_KNOWN HID_HOST_MAX_DEVICES
/* One past the last slot, so a plain "index < BTA_HH_MAX_KNOWN" test rejects it. */
#define BTA_HH_IDX_INVALID BTA_HH_MAX_KNOWN
#define BTA_HH_SDP_BUSY_STATUS 16 /* status of a search that could not run */
#define BTA_HH_TOD_UNKNOWN 0xFF   /* status of a subclass no device type matches */

/* The events up to BTA_HH_OPEN_CMPL_EVT index the rows of the state table by their distance from
   the first, so their order must match it. The three after it concern the whole module and are
   handled before the table is reached. */
enum {
    BTA_HH_API_OPEN_EVT = BTA_SYS_EVT_START(BTA_ID_HH),
    BTA_HH_API_CLOSE_EVT,
    BTA_HH_INT_OPEN_EVT,
    BTA_HH_INT_CLOSE_EVT,
    BTA_HH_INT_DATA_EVT,
    BTA_HH_INT_CTRL_DATA_EVT,
    BTA_HH_INT_HANDSK_EVT,
    BTA_HH_SDP_CMPL_EVT,
    BTA_HH_API_WRITE_DEV_EVT,
    BTA_HH_API_GET_DSCP_EVT,
    BTA_HH_API_MAINT_DEV_EVT,
    BTA_HH_OPEN_CMPL_EVT,
    BTA_HH_API_ENABLE_EVT,
    BTA_HH_API_DISABLE_EVT,
    BTA_HH_DISC_CMPL_EVT
};

/* States start at 1: a zeroed block is in no state, and bta_hh_sm_execute ignores its events. */
#define BTA_HH_IDLE_ST 1
#define BTA_HH_W4_CONN_ST 2
#define BTA_HH_CONN_ST 3

typedef struct {
    BT_HDR hdr;
    UINT8 sec_mask;
    tBTA_HH_CBACK* p_cback;
} tBTA_HH_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 sec_mask;
    UINT8 mode;
} tBTA_HH_API_CONN;

typedef struct {
    BT_HDR hdr;
    UINT8 t_type;
    UINT8 param;
    UINT8 rpt_id;
    UINT16 data;
    /* Owned by the message; a write that is refused must free it. */
    BT_HDR* p_data;
} tBTA_HH_CMD_DATA;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bda;
    UINT16 attr_mask;
    /* BTA_HH_ADD_DEV_EVT or BTA_HH_RMV_DEV_EVT; it decides whether the slot is found by address or
       by handle. */
    UINT16 sub_event;
    UINT8 sub_class;
    UINT8 app_id;
    tBTA_HH_DEV_DSCP_INFO dscp_info; /* for an add the bytes follow this message */
} tBTA_HH_MAINT_DEV;

typedef struct {
    BT_HDR hdr;
    UINT32 data;
    BT_HDR* p_data;
} tBTA_HH_CBACK_DATA;

typedef union {
    BT_HDR hdr;
    tBTA_HH_API_ENABLE api_enable;
    tBTA_HH_API_CONN api_conn;
    tBTA_HH_CMD_DATA api_sndcmd;
    tBTA_HH_MAINT_DEV api_maintdev;
    tBTA_HH_CBACK_DATA hid_cback;
    /* Views the message as bytes: the status is the one right after the header. */
    UINT8 sdp_status[sizeof(BT_HDR) + 1];
} tBTA_HH_DATA;

typedef struct {
    /* The descriptor is this slot's own GKI buffer, or null. */
    tBTA_HH_DEV_DSCP_INFO dscp_info;
    BD_ADDR addr;
    UINT16 attr_mask;
    UINT16 w4_evt;
    /* The slot's position in kdev; it must survive bta_hh_clean_up_kdev. */
    UINT8 index;
    UINT8 sub_class;
    UINT8 ctry_code;
    UINT8 sec_mask;
    UINT8 app_id;
    UINT8 hid_handle;
    /* Set when the device sends a virtual cable unplug. */
    BOOLEAN vp;
    BOOLEAN in_use;
    BOOLEAN incoming_conn;
    UINT8 mode;
    UINT8 state;
} tBTA_HH_DEV_CB;

typedef struct {
    BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
    BOOLEAN num_lock;
    BOOLEAN caps_lock;
    /* What the last keyboard report held, so that a key still down is not reported as a new press. */
    UINT8 last_report[BTA_HH_MAX_RPT_KEYS];
} tBTA_HH_KB_CB;

typedef struct {
    tBTA_HH_KB_CB kb_cb;
    tBTA_HH_DEV_CB kdev[BTA_HH_MAX_KNOWN];
    tBTA_HH_DEV_CB* p_cur;
    /* Slot number by HID handle, BTA_HH_IDX_INVALID where the handle has no slot. */
    UINT8 cb_index[BTA_HH_MAX_KNOWN];
    /* Set once registration succeeds; while null, disable does nothing. */
    tBTA_HH_CBACK* p_cback;
    tSDP_DISCOVERY_DB* p_disc_db;
    /* At 0, disable completes at once instead of waiting for devices to close. */
    UINT8 cnt_num;
    BOOLEAN w4_disable;
} tBTA_HH_CTRL;

typedef struct {
    UINT8 tod; /* the SDP subclass shifted right by 2 */
    UINT8 app_id;
} tBTA_HH_SPT_TOD;

typedef struct {
    UINT8 max_devt_spt;
    const tBTA_HH_SPT_TOD* p_devt_list;
    UINT16 sdp_db_size;
} tBTA_HH_CFG;

extern tBTA_HH_CTRL bta_hh_cb;
extern const tBTA_HH_CFG* p_bta_hh_cfg;

BOOLEAN bta_hh_hdl_event(BT_HDR* p_msg);
void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data);
UINT8 bta_hh_find_cb(BD_ADDR bda);
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb);
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask,
                               const tHID_DEV_DSCP_INFO* p_dscp, UINT8 sub_class, UINT8 app_id);
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class);
void bta_hh_api_enable(tBTA_HH_DATA* p_data);
void bta_hh_api_disable(void);
void bta_hh_disc_cmpl(void);
void bta_hh_cback(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR* p_buf);

/* the actions of the state table */
void bta_hh_api_disc_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_open_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_close_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_data_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_handsk_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_start_sdp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_get_dscp_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_maint_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);
void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data);

#endif
