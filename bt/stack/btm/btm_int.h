/* The device manager's control block: device control's part of it. */
#ifndef BTM_INT_H
#define BTM_INT_H

#include "btm_api.h"
#include "gki.h"

#define BTM_DEV_RESET_TIMEOUT 4
#define BTM_DEV_STEP_TIMEOUT 3
#define BTM_DEV_NAME_TIMEOUT 3
#define BTM_DEV_REPLY_TIMEOUT 3
#define BTM_DEV_RETRIES 5

/* devcb.state */
#define BTM_DEV_STATE_WAIT_RESET_CMPLT 0
#define BTM_DEV_STATE_WAIT_BUF_SIZE 2
#define BTM_DEV_STATE_WAIT_LOCAL_VER 3
#define BTM_DEV_STATE_WAIT_FEATURES 4
#define BTM_DEV_STATE_READY 5

typedef struct {
    UINT8 hci_version;
    UINT16 hci_revision;
    UINT8 lmp_version;
    UINT16 manufacturer;
    UINT16 lmp_subversion;
} tBTM_VERSION_INFO;

typedef struct {
    tBTM_DEV_STATUS_CB* p_dev_status_cb;
    tBTM_VS_EVT_CB* p_vend_spec_cb[BTM_MAX_VSE_CALLBACKS];
    tBTM_CMPL_CB* p_stored_link_key_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY reset_timer;
    tBTM_CMPL_CB* p_reset_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY rln_timer;
    tBTM_CMPL_CB* p_rln_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY rlinkp_timer;
    tBTM_CMPL_CB* p_rlinkp_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY rssi_timer;
    tBTM_CMPL_CB* p_rssi_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY lnk_quality_timer;
    tBTM_CMPL_CB* p_lnk_qual_cmpl_cb;
    BD_ADDR local_addr;
    tBTM_VERSION_INFO local_version;
    UINT8 local_features[8];
    DEV_CLASS dev_class;
    UINT8 state;
    UINT8 retry_count;
    UINT8 qntr_features[8];
    UINT16 btm_acl_pkt_types_supported;
    UINT16 btm_sco_pkt_types_supported;
    /* waits for the controller's answer to Set AFH Host Channel Classification */
    tBTM_CMPL_CB* p_afh_cmpl_cb;
    /* and to Enable Device Under Test Mode */
    tBTM_CMPL_CB* p_dut_cmpl_cb;
} tBTM_DEVCB;

typedef struct {
    tBTM_DEVCB devcb;
    char local_name[BTM_MAX_LOC_BD_NAME_LEN + 1];
    UINT8 pin_type;
    UINT8 pin_code_len;
    UINT8 pin_code[16];
    UINT16 btm_def_link_policy;
    UINT8 esco_supported;
    UINT8 sco_pcm_params[4];
    UINT8 no_inc_ssp;
    UINT8 first_disabled_channel;
    UINT8 last_disabled_channel;
    UINT8 trace_level;
} tBTM_CB;

extern tBTM_CB btm_cb;

#define BTM_TRACE(lvl, word, ...) \
    do { if (btm_cb.trace_level > (lvl)) LogMsg((word), __VA_ARGS__); } while (0)
#define BTM_TRACE_ERROR(...) BTM_TRACE(0, 0x000D0000, __VA_ARGS__)
#define BTM_TRACE_WARNING(...) BTM_TRACE(1, 0x000D0001, __VA_ARGS__)
#define BTM_TRACE_API(...) BTM_TRACE(2, 0x000D0002, __VA_ARGS__)
#define BTM_TRACE_EVENT(...) BTM_TRACE(3, 0x000D0003, __VA_ARGS__)
#define BTM_TRACE_DEBUG(...) BTM_TRACE(4, 0x000D0004, __VA_ARGS__)

void btm_dev_init(void);
void btm_get_hci_buf_size(void);
void btm_get_local_version(void);
void btm_get_local_features(void);
void btm_decode_local_features(const UINT8* f);
void btm_dev_absent(void);
/* The transport lost the controller link (FALSE) or opened it again (TRUE). */
void btm_ctrl_link_change(BOOLEAN up);
UINT8 btm_get_hci_version(void);
UINT8 btm_get_voice_coding_support(void);

/* of the other device-manager parts */
void btm_acl_device_down(void);
void btm_inq_db_reset(void);
void btm_discovery_db_reset(void);
void btm_pm_reset(void);
void btm_sec_dev_reset(void);
void btm_sec_clear_dev_states(void);
void btm_inq_scan_defaults(void);
UINT8 BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len);
UINT8 BTM_SetInquiryMode(UINT8 mode);
UINT8 BTM_SetPageScanType(UINT16 scan_type);
UINT8 BTM_SetInquiryScanType(UINT16 scan_type);
UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);
void l2cu_set_non_flushable_pbf(BOOLEAN enable);
void zqe_main_post_reset_init(void);
/* The controller behind a link that came back starts from power-on: its next reset
 * needs the whole bring-up chain. */
void zqe_main_controller_replaced(void);

/* the GPS tunnel */
#define UIPC_CH_ID_GPS 2
typedef void(tUIPC_RCV_CBACK)(BT_HDR* p_msg);
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback);
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen);

#endif
