/* The HID host core: up to seven known HID devices, their HID service record read by SDP,
 * the control (PSM 0x11) and interrupt (PSM 0x13) channels opened or accepted with their
 * security checks, re-paging of a lost device, transactions sent (segmented when long) and
 * every received transaction handed to one callback. All calls run in the stack task. */
#ifndef HIDH_API_H
#define HIDH_API_H

#include "bt_types.h"
#include "sdp_api.h"

#define HID_HOST_MAX_DEVICES 7
#define HID_PSM_CONTROL 0x0011
#define HID_PSM_INTERRUPT 0x0013
#define HID_HOST_MTU 640
/* the least packet size used towards a peer: a smaller one could not carry a header and
 * a payload byte, and would make segmentation loop */
#define HID_HOST_MIN_REM_MTU 48

/* status codes */
#define HID_SUCCESS 0
#define HID_ERR_NOT_REGISTERED 1
#define HID_ERR_ALREADY_REGISTERED 2
#define HID_ERR_NO_RESOURCES 3
#define HID_ERR_NO_CONNECTION 4
#define HID_ERR_INVALID_PARAM 5
#define HID_ERR_CONGESTED 8
#define HID_ERR_CONN_IN_PROCESS 9
#define HID_ERR_ALREADY_CONN 10
#define HID_ERR_SDP_NO_RECORD 12
#define HID_ERR_SDP_BAD_RECORD 13
#define HID_ERR_L2CAP_FAILED 14
#define HID_ERR_AUTH_FAILED 15
#define HID_ERR_SDP_BUSY 16

/* callback events */
#define HID_HDEV_EVT_OPEN 0
#define HID_HDEV_EVT_CLOSE 1
#define HID_HDEV_EVT_RETRYING 2
#define HID_HDEV_EVT_INTR_DATA 3
#define HID_HDEV_EVT_INTR_DATC 4
#define HID_HDEV_EVT_CTRL_DATA 5
#define HID_HDEV_EVT_CTRL_DATC 6
#define HID_HDEV_EVT_HANDSHAKE 7
#define HID_HDEV_EVT_VC_UNPLUG 8

/* transaction types */
#define HID_TRANS_HANDSHAKE 0
#define HID_TRANS_CONTROL 1
#define HID_TRANS_GET_REPORT 4
#define HID_TRANS_SET_REPORT 5
#define HID_TRANS_GET_PROTOCOL 6
#define HID_TRANS_SET_PROTOCOL 7
#define HID_TRANS_GET_IDLE 8
#define HID_TRANS_SET_IDLE 9
#define HID_TRANS_DATA 10
#define HID_TRANS_DATAC 11
#define HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG 5
#define HID_PAR_GET_REP_BUFSIZE_FOLLOWS 0x08

/* attr_mask bits */
#define HID_VIRTUAL_CABLE 0x0001
#define HID_NORMALLY_CONNECTABLE 0x0002
#define HID_RECONN_INIT 0x0004
#define HID_SDP_DISABLE 0x0008
#define HID_BATTERY_POWER 0x0010
#define HID_REMOTE_WAKE 0x0020
#define HID_SUP_TOUT_AVLBL 0x0040
#define HID_SEC_REQUIRED 0x8000

#define HID_MAX_SERVICE_NAME 32

typedef struct {
    UINT16 dl_len;
    UINT8* dsc_list;
} tHID_DEV_DSCP_INFO;

typedef struct {
    char svc_name[HID_MAX_SERVICE_NAME];
    char svc_descr[HID_MAX_SERVICE_NAME];
    char prov_name[HID_MAX_SERVICE_NAME];
    UINT16 rel_num;
    UINT16 hpars_ver;
    UINT8 sub_class;
    UINT8 ctry_code;
    UINT16 sup_timeout;
    tHID_DEV_DSCP_INFO dscp_info;
    tSDP_DISC_REC* p_sdp_layer_rec;
} tHID_DEV_SDP_INFO;

typedef void(tHID_HOST_DEV_CBACK)(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR* p_buf);
typedef void(tHID_HOST_SDP_CALLBACK)(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO* sdp_rec);

void HID_HostInit(void);
UINT8 HID_HostRegister(tHID_HOST_DEV_CBACK* dev_cback);
UINT8 HID_HostDeregister(void);
UINT8 HID_HostAddDev(BD_ADDR addr, UINT16 attr_mask, UINT8* handle);
UINT8 HID_HostRemoveDev(UINT8 dev_handle);
UINT8 HID_HostOpenDev(UINT8 dev_handle);
UINT8 HID_HostCloseDev(UINT8 dev_handle);
UINT8 HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                       BT_HDR* pbuf);
UINT8 HID_HostGetSDPRecord(BD_ADDR addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                           tHID_HOST_SDP_CALLBACK* sdp_cback);
UINT8 HID_HostSetSecurityLevel(const char* serv_name, UINT8 sec_lvl);

#endif
