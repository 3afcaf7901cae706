/* The HID host core's control block and the helpers its files share. */
#ifndef HIDH_INT_H
#define HIDH_INT_H

#include "bt_trace.h"
#include "gki.h"
#include "hidh_api.h"
#include "l2c_api.h"

#define HID_CONN_STATE_UNUSED 0
#define HID_CONN_STATE_CONNECTING_CTRL 1
#define HID_CONN_STATE_CONNECTING_INTR 2
#define HID_CONN_STATE_CONFIG 3
#define HID_CONN_STATE_CONNECTED 4
#define HID_CONN_STATE_DISCONNECTING 5
#define HID_CONN_STATE_SECURITY 6

#define HID_CONN_FLAGS_IS_ORIG 0x01
#define HID_CONN_FLAGS_HIS_CTRL_CFG_DONE 0x02
#define HID_CONN_FLAGS_MY_CTRL_CFG_DONE 0x04
#define HID_CONN_FLAGS_HIS_INTR_CFG_DONE 0x08
#define HID_CONN_FLAGS_MY_INTR_CFG_DONE 0x10
#define HID_CONN_FLAGS_ALL_CONFIGURED 0x1E
#define HID_CONN_FLAGS_CONGESTED 0x20

#define HID_DEV_NO_CONN 0
#define HID_DEV_CONNECTED 1

#define HID_HOST_MAX_CONN_RETRY 4
#define HID_HOST_REPAGE_WIN 2 /* seconds */

#define HID_SEC_CHN 1   /* the secured control channel's security channel */
#define HID_NOSEC_CHN 2 /* the unsecured one */
#define HID_INTR_CHN 0
#define HID_SEC_PROTO_ID 6
#define BTM_SEC_SERVICE_HID_SEC_CTRL 32
#define BTM_SEC_SERVICE_HID_NOSEC_CTRL 33
#define BTM_SEC_SERVICE_HID_INTR 34

typedef struct {
    UINT8 conn_state;
    UINT8 conn_flags;
    UINT8 ctrl_id;
    UINT16 ctrl_cid;
    UINT16 intr_cid;
    UINT16 rem_mtu_size;
    UINT16 disc_reason;
} tHID_CONN;

typedef struct {
    BOOLEAN in_use;
    BD_ADDR addr;
    UINT16 attr_mask;
    UINT8 state;
    UINT8 conn_tries;
    tHID_CONN conn;
    tGKI_TIMER_LIST_ENTRY conn_retry_timer;
} tHID_HOST_DEV_CTB;

typedef struct {
    tHID_HOST_DEV_CTB devices[HID_HOST_MAX_DEVICES];
    tHID_HOST_DEV_CBACK* callback;
    l2c_cfg_info l2cap_cfg;
    BOOLEAN sdp_busy;
    tHID_HOST_SDP_CALLBACK* sdp_cback;
    tSDP_DISCOVERY_DB* p_sdp_db;
    tHID_DEV_SDP_INFO sdp_rec;
    BOOLEAN reg_flag;
    UINT8 trace_level;
} tHID_HOST_CTB;

extern tHID_HOST_CTB hh_cb;

#define HIDH_TRACE(sev, min, ...)                                                        \
    do {                                                                                 \
        if (hh_cb.trace_level > (min))                                                   \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_HID, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define HIDH_TRACE_ERROR(...) HIDH_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define HIDH_TRACE_WARNING(...) HIDH_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define HIDH_TRACE_API(...) HIDH_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define HIDH_TRACE_EVENT(...) HIDH_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define HIDH_TRACE_DEBUG(...) HIDH_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* hidh_conn.cc */
UINT8 hidh_conn_reg(void);
void hidh_conn_dereg(void);
UINT8 hidh_conn_initiate(UINT8 dhandle);
UINT8 hidh_conn_disconnect(UINT8 dhandle);
UINT8 hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id,
                         BT_HDR* buf);
void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
const l2c_appl_info* hidh_l2c_appl_info(void);
/* the SDP result walk, for a database already filled */
void hidh_search_callback(UINT16 sdp_result);

#endif
