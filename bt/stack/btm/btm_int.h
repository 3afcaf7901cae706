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

/* ---- inquiry database, inquiry and remote names ---- */
#define BTM_INQ_DB_SIZE 40
#define BTM_INQ_BD_DB_BYTES 1712
#define BTM_EIR_MAX_LEN 240
#define BTM_INQ_RESULT_STANDARD 0
#define BTM_INQ_RESULT_WITH_RSSI 1
#define BTM_INQ_RESULT_EXTENDED 2

typedef struct {
    UINT16 clock_offset; /* bit 15 set: valid for a page */
    BD_ADDR remote_bd_addr;
    DEV_CLASS dev_class; /* most significant byte first */
    UINT8 page_scan_rep_mode;
    UINT8 page_scan_per_mode;
    UINT8 page_scan_mode;
    INT8 rssi; /* 127 when the inquiry mode gives none */
    UINT32 eir_uuid[2];
    BOOLEAN eir_complete_list;
} tBTM_INQ_RESULTS;

typedef struct {
    tBTM_INQ_RESULTS results;
    BOOLEAN appl_knows_rem_name;
} tBTM_INQ_INFO;

typedef struct {
    UINT32 time_of_resp;
    UINT32 inq_count;
    tBTM_INQ_INFO inq_info;
    BOOLEAN in_use;
} tINQ_DB_ENT;

typedef struct {
    UINT32 inq_count;
    BD_ADDR bd_addr;
} tINQ_BDADDR;

typedef struct {
    UINT8 mode; /* 0 general, 1 limited */
    UINT8 duration;
    UINT8 max_resps;
    UINT8 report_dup;
    UINT8 filter_cond_type;
    UINT8 filter_cond[6];
} tBTM_INQ_PARMS;

typedef struct {
    UINT8 status;
    UINT8 num_resp;
} tBTM_INQUIRY_CMPL;

typedef struct {
    UINT16 status;
    UINT16 length;
    UINT8 remote_bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
} tBTM_REMOTE_DEV_NAME;

typedef void(tBTM_INQ_RESULTS_CB)(tBTM_INQ_RESULTS* p_inq_results, UINT8* p_eir);
typedef void(tBTM_INQ_DB_CHANGE_CB)(void* p1, BOOLEAN is_new);
typedef UINT8(tBTM_FILTER_CB)(BD_ADDR bd_addr, DEV_CLASS dc);

typedef struct {
    tBTM_CMPL_CB* p_remname_cmpl_cb;
    tGKI_TIMER_LIST_ENTRY rmt_name_timer_ent;
    UINT16 discoverable_mode;
    UINT16 connectable_mode;
    UINT16 page_scan_window;
    UINT16 page_scan_period;
    UINT16 inq_scan_window;
    UINT16 inq_scan_period;
    UINT16 inq_scan_type;
    UINT16 page_scan_type;
    BD_ADDR remname_bda;
    BOOLEAN remname_active;
    tBTM_CMPL_CB* p_inq_cmpl_cb;
    tBTM_INQ_RESULTS_CB* p_inq_results_cb;
    tBTM_INQ_DB_CHANGE_CB* p_inq_change_cb;
    tBTM_FILTER_CB* p_inq_filter_cb;
    UINT32 inq_counter;
    tBTM_INQ_PARMS inqparms;
    tBTM_INQUIRY_CMPL inq_cmpl_info;
    UINT16 per_min_delay;
    UINT16 per_max_delay;
    BOOLEAN inqfilt_active;
    UINT8 pending_filt_complete_event;
    UINT8 state; /* BTM_INQ_*_STATE */
    UINT8 inq_active;
    tINQ_BDADDR* p_bd_db;
    UINT16 num_bd_entries;
    UINT16 max_bd_entries;
    tGKI_TIMER_LIST_ENTRY inq_timer_ent; /* transmit-power read */
    tBTM_CMPL_CB* p_inq_tx_power_cmpl_cb;
} tBTM_INQUIRY_VAR_ST;

#define BTM_INQ_INACTIVE_STATE 0
#define BTM_INQ_CLR_FILT_STATE 1
#define BTM_INQ_SET_FILT_STATE 2
#define BTM_INQ_ACTIVE_STATE 3

#define BTM_INQUIRY_INACTIVE 0x00
#define BTM_GENERAL_INQUIRY_ACTIVE 0x01
#define BTM_LIMITED_INQUIRY_ACTIVE 0x02
#define BTM_SSP_INQUIRY_ACTIVE 0x04
#define BTM_PERIODIC_INQUIRY_ACTIVE 0x08
#define BTM_GENERAL_INQUIRY 0
#define BTM_LIMITED_INQUIRY 1

/* ---- ACL links ---- */
#define MAX_L2CAP_LINKS 4
#define BTM_MAX_SCN 31
#define BTM_DEFAULT_LINK_SUPER_TOUT 32000

typedef struct {
    UINT16 hci_handle;
    UINT16 pkt_types_mask;
    UINT16 restore_pkt_types; /* before a SCO link forced single slots; 0 = none saved */
    UINT16 clock_offset;
    BD_ADDR remote_addr;
    DEV_CLASS remote_dc;
    UINT8 remote_name[BTM_MAX_REM_BD_NAME_LEN];
    UINT16 manufacturer;
    UINT16 lmp_subversion;
    UINT16 link_super_tout;
    UINT8 features[8];
    UINT8 lmp_version;
    BOOLEAN in_use;
    UINT8 link_role; /* 0 master, 1 slave */
    UINT8 rs_st;
    UINT8 change_key_state;
    UINT8 encrypt_state;
} tACL_CONN;

/* what the busy-level callback is given; the first byte is the event */
#define BTM_BL_CONN_EVT 0
#define BTM_BL_DISCN_EVT 1
#define BTM_BL_UPDATE_EVT 2
#define BTM_BL_ROLE_CHG_EVT 3
#define BTM_BL_UPDATE_MASK 0x0004
#define BTM_BL_ROLE_CHG_MASK 0x0008
typedef struct {
    UINT8 event;
    BD_ADDR* p_bda;
    DEV_CLASS* p_dc;
    UINT8* p_bdn;
    UINT8* p_features;
} tBTM_BL_CONN_DATA;
typedef struct {
    UINT8 event;
    BD_ADDR* p_bda;
} tBTM_BL_DISCN_DATA;
typedef struct {
    UINT8 event;
    UINT8 busy_level;
} tBTM_BL_UPDATE_DATA;
typedef union {
    UINT8 event;
    tBTM_BL_CONN_DATA conn;
    tBTM_BL_DISCN_DATA discn;
    tBTM_BL_UPDATE_DATA update;
} tBTM_BL_EVENT_DATA;
typedef void(tBTM_BL_CHANGE_CB)(tBTM_BL_EVENT_DATA* p_data);
typedef void(tBTM_LSTO_CBACK)(BD_ADDR remote_bda, UINT16 timeout);

typedef struct {
    UINT8 status;
    UINT8 hci_status;
    INT8 rssi;
    BD_ADDR rem_bda;
} tBTM_RSSI_RESULTS;
typedef struct {
    UINT8 status;
    UINT8 hci_status;
    UINT8 link_quality;
    BD_ADDR rem_bda;
} tBTM_LINK_QUALITY_RESULTS;
typedef struct {
    UINT8 status;
    UINT8 hci_status;
    BD_ADDR rem_bda;
    UINT16 settings;
} tBTM_LNK_POLICY_RESULTS;

/* ---- power modes ---- */
#define BTM_PM_MD_ACTIVE 0
#define BTM_PM_MD_HOLD 1
#define BTM_PM_MD_SNIFF 2
#define BTM_PM_MD_PARK 3
#define BTM_PM_MD_FORCE 0x10
#define BTM_PM_STS_PENDING 5
#define BTM_PM_STS_ERROR 6
#define BTM_PM_STS_SSR 4
#define BTM_PM_STORED_MASK 0x80
#define BTM_PM_SET_ONLY_ID 0x80
#define BTM_PM_REG_SET 0x01
#define BTM_PM_REG_NOTIF 0x02
#define BTM_PM_DEREG 0x04
#define BTM_MAX_PM_RECORDS 2
#define BTM_PM_NUM_SET_MODES 3 /* the two clients and the device manager */
#define BTM_CMD_STORED 13

typedef struct {
    UINT16 max;
    UINT16 min;
    UINT16 attempt;
    UINT16 timeout;
    UINT8 mode;
} tBTM_PM_PWR_MD;

typedef void(tBTM_PM_STATUS_CBACK)(BD_ADDR p_bda, UINT8 status, UINT16 value, UINT8 hci_status);

typedef struct {
    tBTM_PM_STATUS_CBACK* cback;
    UINT8 mask;
} tBTM_PM_RCB;

typedef struct {
    tBTM_PM_PWR_MD req_mode[BTM_PM_NUM_SET_MODES];
    UINT16 interval;
    UINT16 max_lat;
    UINT16 min_rmt_to;
    UINT16 min_loc_to;
    UINT8 state;
    BOOLEAN chg_ind;
} tBTM_PM_MCB;

typedef struct {
    tBTM_DEVCB devcb;
    tBTM_PM_RCB pm_reg_db[BTM_PM_NUM_SET_MODES];
    tBTM_PM_MCB pm_mode_db[MAX_L2CAP_LINKS];
    UINT8 pm_pend_link; /* MAX_L2CAP_LINKS: none */
    UINT8 pm_pend_id;
    tACL_CONN acl_db[MAX_L2CAP_LINKS];
    UINT16 btm_def_link_super_tout;
    tBTM_BL_CHANGE_CB* p_bl_changed_cb;
    UINT16 bl_evt_mask;
    tBTM_LSTO_CBACK* p_lsto_cback;
    BOOLEAN btm_scn[BTM_MAX_SCN];
    UINT8 acl_disc_reason;
    UINT8 num_acl;
    UINT8 busy_level;
    BOOLEAN is_paging;
    BOOLEAN is_inquiry;
    BD_ADDR connecting_bda;
    DEV_CLASS connecting_dc;
    BUFFER_Q page_queue;
    BOOLEAN paging;
    BOOLEAN discing;
    tBTM_INQUIRY_VAR_ST btm_inq_vars;
    tINQ_DB_ENT btm_inq_db[BTM_INQ_DB_SIZE];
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

#define BTM_TRACE(lvl, word, ...)                                    \
    do {                                                             \
        if (btm_cb.trace_level > (lvl)) LogMsg((word), __VA_ARGS__); \
    } while (0)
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

/* inquiry database, inquiry, names and EIR */
tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda);
tBTM_INQ_INFO* BTM_InqDbFirst(void);
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur);
tBTM_INQ_INFO* BTM_InqFirstResult(void);
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur);
UINT16 BTM_ReadNumInqDbEntries(void);
UINT8 BTM_ClearInqDb(const BD_ADDR p_bda);
UINT8 BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb);
BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16);
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16);
void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16);
UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16);
UINT8* BTM_CheckEirData(UINT8* p_eir, UINT8 type, UINT8* p_length);
UINT8 BTM_GetEirUuidList(UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid);
UINT8 BTM_StartInquiry(tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                       tBTM_CMPL_CB* p_cmpl_cb);
UINT8 BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                 tBTM_INQ_RESULTS_CB* p_results_cb);
UINT8 BTM_CancelInquiry(void);
UINT8 BTM_CancelPeriodicInquiry(void);
UINT8 BTM_IsInquiryActive(void);
void BTM_SetInquiryFilterCallback(tBTM_FILTER_CB* p_cb);
UINT8 BTM_CancelRemoteDeviceName(void);
void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16);
UINT8 BTM_WriteEIR(BT_HDR* p_buff);
UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);

void btm_inq_db_init(void);
tINQ_DB_ENT* btm_inq_db_new(const BD_ADDR p_bda);
tINQ_DB_ENT* btm_inq_db_find(const BD_ADDR p_bda);
void btm_clr_inq_db(const BD_ADDR p_bda);
void btm_sort_inq_result(void);
void btm_set_eir_uuid(const UINT8* p_eir, tBTM_INQ_RESULTS* p_results);
/* The element of a type in the first len bytes of EIR data; NULL when none lies wholly
 * inside them. */
const UINT8* btm_eir_find(const UINT8* p_eir, UINT16 len, UINT8 type, UINT8* p_out_len);
void btm_set_eir_uuid_len(const UINT8* p_eir, UINT16 len, tBTM_INQ_RESULTS* p_results);
UINT8 btm_initiate_rem_name(const BD_ADDR remote_bda, tBTM_INQ_INFO* p_cur, UINT8 origin, UINT32 timeout,
                            tBTM_CMPL_CB* p_cb);
UINT8 btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8* p_filt_cond);
void btm_inq_stop_on_ssp(void);
void btm_inq_clear_ssp(void);

/* test builds: device-manager calls from the socket VMKD_TEST_SOCKET names */
void btm_test_entry_init(void);
void btm_test_entry_exec(const char* line);

/* power modes */
void btm_pm_init(void);
void btm_pm_sm_alloc(UINT8 ind);
UINT8 BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb);
UINT8 BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode);
UINT8 BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode);
UINT8 BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to);
BOOLEAN BTM_IsPowerManagerOn(void);

/* ACL links */
void btm_acl_init(void);
void btm_acl_created(const BD_ADDR bda, const DEV_CLASS dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role);
void btm_acl_removed(const BD_ADDR bda);
void btm_acl_update_busy_level(UINT8 event);
tACL_CONN* btm_bda_to_acl(const BD_ADDR bda);
UINT8 btm_handle_to_acl_index(UINT16 hci_handle);
void btm_acl_resubmit_page(void);
UINT8 btm_set_packet_types(tACL_CONN* p, UINT16 pkt_types);
void btm_chg_all_acl_pkt_types(BOOLEAN sco_starting);
UINT16 btm_get_max_packet_size(const BD_ADDR addr);
UINT8 btm_remove_acl(const BD_ADDR bd_addr);
UINT8 btm_get_acl_disc_reason_code(void);
void BTM_SetDefaultLinkPolicy(UINT16 settings);
void BTM_SetDefaultLinkSuperTout(UINT16 timeout);
UINT8 BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB* p_cb, UINT8* p_level, UINT16 evt_mask);
void BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback);
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda);
UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr);
UINT8 BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                            UINT16* lmp_sub_version);
UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda);
UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda);
UINT8 BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role);
UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda);
UINT8 BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types);
UINT8 BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings);
UINT8 BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
UINT8 BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout);
UINT8 BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb);
UINT8 BTM_AllocateSCN(void);
BOOLEAN BTM_TryAllocateSCN(UINT8 scn);
BOOLEAN BTM_FreeSCN(UINT8 scn);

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

/* security checks of channels (the security manager) */
typedef void(tBTM_SEC_CALLBACK)(BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
UINT8 btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, BOOLEAN is_originator,
                               tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                UINT32 mx_chan_id, tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);
void btm_sec_abort_access_req(BD_ADDR bd_addr);
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason);
UINT8 btm_sec_clr_service_by_psm(UINT16 psm);
/* of role switch and SCO, for L2CAP's links */
BOOLEAN btm_dev_support_switch(BD_ADDR bd_addr);
UINT8 BTM_SwitchRole(BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb);
BOOLEAN btm_is_sco_active_by_bdaddr(BD_ADDR remote_bda);
void btm_remove_sco_links(BD_ADDR bda);
void btm_sco_acl_removed(BD_ADDR bda);

#endif
