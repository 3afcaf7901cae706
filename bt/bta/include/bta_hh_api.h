/* The HID host application module's interface: requests that post to the stack task, the
 * events of its callback, and boot-protocol report parsing for an adaptation that reads
 * boot reports itself. */
#ifndef BTA_HH_API_H
#define BTA_HH_API_H

#include "bt_types.h"

#define BTA_HH_DEVT_UNKNOWN 0
#define BTA_HH_DEVT_KBD 1 /* a report id of 1 */
#define BTA_HH_DEVT_MIC 2 /* a report id of 2 */

#define BTA_HH_MOD_CTRL_KEY 0
#define BTA_HH_MOD_SHFT_KEY 1
#define BTA_HH_MOD_ALT_KEY 2
#define BTA_HH_MOD_GUI_KEY 3
#define BTA_HH_MOD_MAX_KEY 4
#define BTA_HH_MAX_RPT_CHARS 6

typedef struct {
    UINT8 this_char[BTA_HH_MAX_RPT_CHARS]; /* the keys newly pressed */
    BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];   /* control, shift, alt, GUI */
    BOOLEAN caps_lock;
    BOOLEAN num_lock;
} tBTA_HH_KEYBD_RPT;

typedef struct {
    UINT8 mouse_button; /* left, right, middle: bits 0-2 */
    INT8 delta_x;
    INT8 delta_y;
} tBTA_HH_MICE_RPT;

typedef struct {
    UINT8 dev_type;
    union {
        tBTA_HH_KEYBD_RPT keybd_rpt;
        tBTA_HH_MICE_RPT mice_rpt;
    } data_rpt;
} tBTA_HH_BOOT_RPT;

/* Parses one boot report (report id first) against the keyboard state the previous reports
 * left; runs in the caller's thread. */
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, UINT8* p_report, UINT16 report_len);

/* ---- the module: requests posted to the stack task, answers through one callback ---- */
#define BTA_HH_OK 0
#define BTA_HH_HS_NOT_READY 1
#define BTA_HH_HS_INVALID_RPT_ID 2
#define BTA_HH_HS_UNSUPPORTED 3
#define BTA_HH_HS_INVALID_PARAM 4
#define BTA_HH_HS_ERROR 5
#define BTA_HH_ERR 6
#define BTA_HH_ERR_SDP 7
#define BTA_HH_ERR_PROTO 8
#define BTA_HH_ERR_DB_FULL 9
#define BTA_HH_ERR_TOD_UNSUPPORTED 10
#define BTA_HH_ERR_AUTH_FAILED 12
#define BTA_HH_ERR_HANDLE 13
typedef UINT8 tBTA_HH_STATUS;

#define BTA_HH_ENABLE_EVT 0
#define BTA_HH_DISABLE_EVT 1
#define BTA_HH_OPEN_EVT 2
#define BTA_HH_CLOSE_EVT 3
#define BTA_HH_GET_RPT_EVT 4
#define BTA_HH_SET_RPT_EVT 5
#define BTA_HH_GET_PROTO_EVT 6
#define BTA_HH_SET_PROTO_EVT 7
#define BTA_HH_GET_IDLE_EVT 8
#define BTA_HH_SET_IDLE_EVT 9
#define BTA_HH_GET_DSCP_EVT 10
#define BTA_HH_ADD_DEV_EVT 11
#define BTA_HH_RMV_DEV_EVT 12
#define BTA_HH_VC_UNPLUG_EVT 13
#define BTA_HH_API_ERR_EVT 14
typedef UINT8 tBTA_HH_EVT;

#define BTA_HH_INVALID_HANDLE 0xFF
#define BTA_HH_PROTO_RPT_MODE 0
#define BTA_HH_PROTO_BOOT_MODE 1
#define BTA_HH_PROTO_UNKNOWN 0xFF

/* report types */
#define BTA_HH_RPTT_INPUT 1
#define BTA_HH_RPTT_OUTPUT 2
#define BTA_HH_RPTT_FEATURE 3

/* control operations */
#define BTA_HH_CTRL_SUSPEND 3
#define BTA_HH_CTRL_EXIT_SUSPEND 4
#define BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG 5

typedef struct {
    UINT16 descriptor_len;
    UINT8* descriptor;
} tBTA_HH_DEV_DSCP_INFO;

typedef struct {
    BD_ADDR bda;
    tBTA_HH_STATUS status;
    UINT8 handle;
} tBTA_HH_CONN;
typedef tBTA_HH_CONN tBTA_HH_DEV_INFO;

typedef struct {
    tBTA_HH_STATUS status;
    UINT8 handle;
} tBTA_HH_CBDATA;

typedef struct {
    tBTA_HH_STATUS status;
    UINT8 handle;
    union {
        UINT8 proto_mode;
        BT_HDR* p_rpt_data;
        UINT8 idle_rate;
    } rsp_data;
    BT_HDR rpt_hdr; /* a copy of the report packet's header, for GET_RPT */
} tBTA_HH_HSDATA;

typedef union {
    tBTA_HH_DEV_INFO dev_info; /* ADD_DEV, RMV_DEV */
    tBTA_HH_CONN conn;         /* OPEN */
    tBTA_HH_CBDATA dev_status; /* CLOSE, VC_UNPLUG, SET_*, API_ERR */
    tBTA_HH_STATUS status;     /* ENABLE, DISABLE */
    tBTA_HH_DEV_DSCP_INFO dscp_info;
    tBTA_HH_HSDATA hs_data; /* GET_RPT, GET_PROTO, GET_IDLE */
} tBTA_HH;

typedef void(tBTA_HH_CBACK)(tBTA_HH_EVT event, tBTA_HH* p_data);

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK* p_cback);
void BTA_HhDisable(void);
void BTA_HhOpen(BD_ADDR dev_bda, UINT8 mode, UINT8 sec_mask);
void BTA_HhClose(UINT8 dev_handle);
void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR* p_data);
void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size);
void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate);
void BTA_HhGetIdle(UINT8 dev_handle);
void BTA_HhSetProtoMode(UINT8 dev_handle, UINT8 p_type);
void BTA_HhGetProtoMode(UINT8 dev_handle);
void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type);
void BTA_HhSendData(UINT8 dev_handle, BT_HDR* p_data);
void BTA_HhGetDscpInfo(UINT8 dev_handle);
void BTA_HhAddDev(BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id, UINT16 dscp_len,
                  const UINT8* p_dscp);
void BTA_HhRemoveDev(UINT8 dev_handle);

#endif
