/*
 * The AV module of the application layer: A2DP source streams with AVRCP, as the AV
 * adaptation uses them. Public functions post to the stack task and return at once;
 * results come back through the callback given to BTA_AvEnable, in the stack task.
 */
#ifndef BTA_AV_API_H
#define BTA_AV_API_H

#include "bt_types.h"

#define BTA_ID_AV 18

/* channels and handles: a handle is the channel | (stream index + 1) */
#define BTA_AV_CHNL_AUDIO 0x40
#define BTA_AV_CHNL_VIDEO 0x80
#define BTA_AV_CHNL_MSK 0xC0
#define BTA_AV_HNDL_MSK 0x3F
#define BTA_AV_NUM_STRS 2
#define BTA_AV_NUM_RCB 4
#define BTA_AV_NUM_LINKS 2
#define BTA_AV_RC_HANDLE_NONE 0xFF
typedef UINT8 tBTA_AV_CHNL;
typedef UINT8 tBTA_AV_HNDL;
typedef UINT8 tBTA_AV_CODEC;
typedef UINT8 tBTA_AV_STATUS;
typedef UINT8 tBTA_AV_EVT;
typedef UINT16 tBTA_AV_FEAT;

/* features */
#define BTA_AV_FEAT_RCTG 0x0001
#define BTA_AV_FEAT_RCCT 0x0002
#define BTA_AV_FEAT_PROTECT 0x0004
#define BTA_AV_FEAT_VENDOR 0x0008
#define BTA_AV_FEAT_REPORT 0x0020
#define BTA_AV_FEAT_METADATA 0x0040
#define BTA_AV_FEAT_MASTER 0x0100
#define BTA_AV_FEAT_ADV_CTRL 0x0200
#define BTA_AV_FEAT_DELAY_RPT 0x0400
#define BTA_AV_FEAT_NO_SCO_SSPD 0x8000

/* status values */
#define BTA_AV_SUCCESS 0
#define BTA_AV_FAIL 1
#define BTA_AV_FAIL_SDP 2
#define BTA_AV_FAIL_STREAM 3
#define BTA_AV_FAIL_RESOURCES 4
#define BTA_AV_FAIL_ROLE 5

/* codec types */
#define BTA_AV_CODEC_SBC 0
#define BTA_AV_CODEC_M12 1
#define BTA_AV_CODEC_M24 2
#define BTA_AV_CODEC_ATRAC 4

/* callback events */
#define BTA_AV_ENABLE_EVT 0
#define BTA_AV_REGISTER_EVT 1
#define BTA_AV_OPEN_EVT 2
#define BTA_AV_CLOSE_EVT 3
#define BTA_AV_START_EVT 4
#define BTA_AV_STOP_EVT 5
#define BTA_AV_PROTECT_REQ_EVT 6
#define BTA_AV_PROTECT_RSP_EVT 7
#define BTA_AV_RC_OPEN_EVT 8
#define BTA_AV_RC_CLOSE_EVT 9
#define BTA_AV_REMOTE_CMD_EVT 10
#define BTA_AV_REMOTE_RSP_EVT 11
#define BTA_AV_VENDOR_CMD_EVT 12
#define BTA_AV_VENDOR_RSP_EVT 13
#define BTA_AV_RECONFIG_EVT 14
#define BTA_AV_SUSPEND_EVT 15
#define BTA_AV_PENDING_EVT 16
#define BTA_AV_META_MSG_EVT 17
#define BTA_AV_REJECT_EVT 18
#define BTA_AV_RC_FEAT_EVT 19

/* pass-through key states and response codes of AVRCP */
#define BTA_AV_STATE_PRESS 0
#define BTA_AV_STATE_RELEASE 1
#define BTA_AV_RSP_NOT_IMPL 8
#define BTA_AV_RSP_ACCEPT 9
#define BTA_AV_RSP_REJ 10
#define BTA_AV_RSP_INTERIM 15

#define BTA_AV_SERVICE_NAME_LEN 35
#define BTA_AV_VENDOR_DATA_MAX 512

typedef struct {
    tBTA_AV_FEAT features;
} tBTA_AV_ENABLE;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    UINT8 app_id;
    tBTA_AV_STATUS status;
} tBTA_AV_REGISTER;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    BD_ADDR bd_addr;
    tBTA_AV_STATUS status;
    BOOLEAN starting;
    UINT8 edr;
} tBTA_AV_OPEN;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
} tBTA_AV_CLOSE;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    tBTA_AV_STATUS status;
    BOOLEAN initiator;
    BOOLEAN suspending;
} tBTA_AV_START;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    BOOLEAN initiator;
    tBTA_AV_STATUS status;
} tBTA_AV_SUSPEND;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    tBTA_AV_STATUS status;
} tBTA_AV_RECONFIG;
typedef struct {
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    UINT8* p_data;
    UINT16 len;
    UINT8 err_code;
} tBTA_AV_PROTECT;
typedef struct {
    UINT8 rc_handle;
    tBTA_AV_FEAT peer_features;
    BD_ADDR peer_addr;
    tBTA_AV_STATUS status;
} tBTA_AV_RC_OPEN;
typedef struct {
    UINT8 rc_handle;
    BD_ADDR peer_addr;
} tBTA_AV_RC_CLOSE;
typedef struct {
    UINT8 rc_handle;
    tBTA_AV_FEAT peer_features;
} tBTA_AV_RC_FEAT;
typedef struct {
    UINT8 rc_handle;
    UINT8 rc_id;
    UINT8 key_state;
    UINT8 len;
    UINT8* p_data;
    UINT8 hdr_ctype;
    UINT8 hdr_subunit;
    UINT8 label;
} tBTA_AV_REMOTE_CMD;
typedef struct {
    UINT8 rc_handle;
    UINT8 rc_id;
    UINT8 key_state;
    UINT8 rsp_code;
    UINT8 label;
} tBTA_AV_REMOTE_RSP;
typedef struct {
    UINT8 rc_handle;
    UINT16 len;
    UINT8 label;
    UINT8 code;
    UINT32 company_id;
    UINT8* p_data;
} tBTA_AV_VENDOR;
typedef struct {
    BD_ADDR bd_addr;
} tBTA_AV_PEND;
typedef struct {
    BD_ADDR bd_addr;
    tBTA_AV_HNDL hndl;
} tBTA_AV_REJECT;

typedef union {
    tBTA_AV_CHNL chnl;
    tBTA_AV_ENABLE enable;
    tBTA_AV_REGISTER registr;
    tBTA_AV_OPEN open;
    tBTA_AV_CLOSE close;
    tBTA_AV_START start;
    tBTA_AV_PROTECT protect_req;
    tBTA_AV_PROTECT protect_rsp;
    tBTA_AV_RC_OPEN rc_open;
    tBTA_AV_RC_CLOSE rc_close;
    tBTA_AV_REMOTE_CMD remote_cmd;
    tBTA_AV_REMOTE_RSP remote_rsp;
    tBTA_AV_VENDOR vendor_cmd;
    tBTA_AV_VENDOR vendor_rsp;
    tBTA_AV_RECONFIG reconfig;
    tBTA_AV_SUSPEND suspend;
    tBTA_AV_PEND pend;
    tBTA_AV_REJECT reject;
    tBTA_AV_RC_FEAT rc_feat;
} tBTA_AV;

typedef void(tBTA_AV_CBACK)(tBTA_AV_EVT event, tBTA_AV* p_data);

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK* p_cback);
void BTA_AvDisable(void);
void BTA_AvRegister(tBTA_AV_CHNL chnl, const char* p_service_name, UINT8 app_id);
void BTA_AvDeregister(tBTA_AV_HNDL hndl);
void BTA_AvOpen(BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask);
void BTA_AvClose(tBTA_AV_HNDL handle);
void BTA_AvDisconnect(BD_ADDR bd_addr);
void BTA_AvStart(void);
void BTA_AvStop(BOOLEAN suspend);
void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, UINT8* p_codec_info,
                    UINT8 num_protect, UINT8* p_protect_info);
void BTA_AvProtectReq(tBTA_AV_HNDL hndl, UINT8* p_data, UINT16 len);
void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, UINT8* p_data, UINT16 len);
void BTA_AvOpenRc(tBTA_AV_HNDL handle);
void BTA_AvCloseRc(UINT8 rc_handle);
void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state);
void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, UINT8* p_data, UINT16 len);
void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, UINT8* p_data, UINT16 len,
                     UINT32 company_id);

#endif
