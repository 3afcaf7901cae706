/* The device manager's control block: device control's part of it. */
#ifndef BTM_INT_H
#define BTM_INT_H

#include "btm_api.h"
#include "gki.h"
#include "btm_core_if.h"
#include "sdp_api.h"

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
    tGKI_TIMER_LIST_ENTRY qossu_timer;
    tBTM_CMPL_CB* p_qossu_cmpl_cb;
    /* the AMP controller (controller id index + 1) */
    struct {
        INT8 index;
        tGKI_TIMER_LIST_ENTRY timer;
        UINT8 state;
        UINT8 retry_count;
        UINT8 present;
        UINT8 enabled;
    } amp;
    /* the AFH range in force before an AMP link moved it */
    UINT8 afh_saved;
    UINT8 afh_saved_first;
    UINT8 afh_saved_last;
    void (*p_wifi_chan_cb)(UINT8 channel, UINT8 in_use);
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
typedef struct {
    UINT8 event;
    BD_ADDR* p_bda;
    UINT8 new_role;
    UINT8 hci_status;
} tBTM_BL_ROLE_CHG_DATA;
typedef union {
    UINT8 event;
    tBTM_BL_CONN_DATA conn;
    tBTM_BL_DISCN_DATA discn;
    tBTM_BL_UPDATE_DATA update;
    tBTM_BL_ROLE_CHG_DATA role_chg;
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
    UINT8 req_set; /* bit n: entry n has asked something for this link */
} tBTM_PM_MCB;

/* ---- SCO and eSCO links ---- */
#define BTM_MAX_SCO_LINKS 2
#define BTM_INVALID_SCO_INDEX 0xFFFF
#define BTM_INVALID_HCI_HANDLE 0xFFFF
#define BTM_LINK_TYPE_SCO 0
#define BTM_LINK_TYPE_ESCO 2
#define BTM_SCO_MODE 0
#define BTM_ESCO_MODE 2
#define BTM_SCO_LINK_ONLY_MASK 0x0007
#define BTM_ESCO_LINK_ONLY_MASK 0x0038
#define BTM_SCO_SUPPORTED_PKTS_MASK 0x003F
#define BTM_SCO_EXCEPTION_PKTS_MASK 0x03C0 /* the EDR types: set bits forbid them */
#define BTM_ESCO_CONN_REQ_EVT 2
#define BTM_ESCO_CHG_EVT 1

/* record states */
#define SCO_ST_UNUSED 0
#define SCO_ST_LISTENING 1
#define SCO_ST_W4_CONN_RSP 2
#define SCO_ST_CONNECTING 3
#define SCO_ST_CONNECTED 4
#define SCO_ST_DISCONNECTING 5
#define SCO_ST_PEND_UNPARK 6
#define SCO_ST_PEND_ROLECHANGE 7

typedef struct {
    UINT32 tx_bw;
    UINT32 rx_bw;
    UINT16 max_latency;
    UINT16 voice_contfmt;
    UINT16 packet_types;
    UINT8 retrans_effort;
} tBTM_ESCO_PARAMS;

/* the layout of what the HCI event layer hands over with a synchronous link */
typedef struct {
    UINT16 rx_pkt_len;
    UINT16 tx_pkt_len;
    BD_ADDR bd_addr;
    UINT8 link_type;
    UINT8 tx_interval;
    UINT8 retrans_window;
    UINT8 air_mode;
} tBTM_ESCO_DATA;

typedef struct {
    UINT16 packet_types;
    UINT16 max_latency;
    UINT8 retrans_effort;
} tBTM_CHG_ESCO_PARAMS;

typedef struct {
    UINT16 sco_inx;
    UINT16 rx_pkt_len;
    UINT16 tx_pkt_len;
    BD_ADDR bd_addr;
    UINT8 hci_status;
    UINT8 tx_interval;
    UINT8 retrans_window;
} tBTM_CHG_ESCO_EVT_DATA;

typedef struct {
    UINT16 sco_inx;
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8 link_type;
} tBTM_ESCO_CONN_REQ_EVT_DATA;

typedef union {
    tBTM_CHG_ESCO_EVT_DATA chg_evt;
    tBTM_ESCO_CONN_REQ_EVT_DATA conn_evt;
} tBTM_ESCO_EVT_DATA;

typedef void(tBTM_ESCO_CBACK)(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);
typedef void(tBTM_SCO_CB)(UINT16 sco_inx);
typedef void(tBTM_SCO_IND_CBACK)(UINT16 sco_inx);

typedef struct {
    tBTM_ESCO_CBACK* p_esco_cback;
    tBTM_ESCO_PARAMS setup;
    tBTM_ESCO_DATA data; /* its address and link type are the record's */
} tBTM_ESCO_INFO;

typedef struct {
    tBTM_ESCO_INFO esco;
    tBTM_SCO_CB* p_conn_cb;
    tBTM_SCO_CB* p_disc_cb;
    UINT16 state;
    UINT16 hci_handle;
    BOOLEAN is_orig;
    BOOLEAN rem_bd_known;
} tSCO_CONN;

typedef struct {
    tBTM_SCO_IND_CBACK* app_sco_ind_cb;
    tSCO_CONN sco_db[BTM_MAX_SCO_LINKS];
    tBTM_ESCO_PARAMS def_esco_parms;
    UINT16 sco_disc_reason;
    UINT8 desired_sco_mode;
    UINT16 codec_in_use; /* the I2S/PCM interface's */
} tSCO_CB;

/* ---- QoS ---- */
typedef struct {
    UINT8 qos_flags;
    UINT8 service_type;
    UINT32 token_rate;
    UINT32 token_bucket_size;
    UINT32 peak_bandwidth;
    UINT32 latency;
    UINT32 delay_variation;
} FLOW_SPEC;

typedef struct {
    UINT8 status;
    FLOW_SPEC flow;
    UINT16 handle;
    UINT8 hci_status;
} tBTM_QOS_SETUP_CMPL;

/* what an inquiry transmit-power read gives */
typedef struct {
    UINT8 status;
    UINT8 hci_status;
    INT8 tx_power;
} tBTM_INQ_TXPWR_RESULTS;
/* ---- security: device records, service records, pairing ---- */
#define BTM_SEC_MAX_DEVICE_RECORDS 100
#define BTM_SEC_MAX_SERVICE_RECORDS 24
#define BTM_SEC_SERVICE_NAME_LEN 21
#define BTM_SEC_AMP_KEY_LEN 32
#define BTM_SEC_QUEUE_ELEM_LEN 28

typedef void(tBTM_SEC_CBACK)(BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
typedef UINT8(tBTM_AUTHORIZE_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name,
                                       UINT8* service_name, UINT8 service_id, BOOLEAN is_originator);
typedef UINT8(tBTM_PIN_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name);
typedef UINT8(tBTM_LINK_KEY_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name, UINT8* key,
                                      UINT8 key_type);
typedef UINT8(tBTM_LINK_KEY_REQ_CALLBACK)(BD_ADDR bd_addr, UINT8* key);
typedef UINT8(tBTM_AUTH_COMPLETE_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name, int result);
typedef UINT8(tBTM_ABORT_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name);
typedef void(tBTM_BOND_CANCEL_CMPL_CALLBACK)(UINT8 result);
typedef void(tBTM_RMT_NAME_CALLBACK)(BD_ADDR bd_addr, DEV_CLASS dev_class, UINT8* bd_name);
typedef void(tBTM_MKEY_CALLBACK)(BD_ADDR bd_addr, UINT8 status, UINT8 key_flag);

/* simple-pairing events given to the application */
#define BTM_SP_IO_REQ_EVT 0
#define BTM_SP_IO_RSP_EVT 1
#define BTM_SP_CFM_REQ_EVT 2
#define BTM_SP_KEY_NOTIF_EVT 3
#define BTM_SP_KEY_REQ_EVT 4
#define BTM_SP_KEYPRESS_EVT 5
#define BTM_SP_LOC_OOB_EVT 6
#define BTM_SP_RMT_OOB_EVT 7
#define BTM_SP_COMPLT_EVT 8
#define BTM_SP_UPGRADE_EVT 9

typedef struct {
    BD_ADDR bd_addr;
    UINT8 io_cap;
    UINT8 oob_data;
    UINT8 auth_req;
    BOOLEAN is_orig;
} tBTM_SP_IO_REQ;
typedef struct {
    BD_ADDR bd_addr;
    UINT8 io_cap;
    UINT8 oob_data;
    UINT8 auth_req;
} tBTM_SP_IO_RSP;
typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8* bd_name;
    UINT32 num_val;
    BOOLEAN just_works;
} tBTM_SP_CFM_REQ;
typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8* bd_name;
    UINT32 passkey;
} tBTM_SP_KEY_NOTIF;
typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8* bd_name;
} tBTM_SP_KEY_REQ;
typedef struct {
    BD_ADDR bd_addr;
    UINT8 notif_type;
} tBTM_SP_KEYPRESS;
typedef struct {
    UINT8 status;
    UINT8 c[16];
    UINT8 r[16];
} tBTM_SP_LOC_OOB;
typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8* bd_name;
} tBTM_SP_RMT_OOB;
typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8* bd_name;
    UINT8 status;
} tBTM_SP_COMPLT;
typedef struct {
    BD_ADDR bd_addr;
    BOOLEAN upgrade;
} tBTM_SP_UPGRADE;
typedef union {
    tBTM_SP_IO_REQ io_req;
    tBTM_SP_IO_RSP io_rsp;
    tBTM_SP_CFM_REQ cfm_req;
    tBTM_SP_KEY_NOTIF key_notif;
    tBTM_SP_KEY_REQ key_req;
    tBTM_SP_KEYPRESS key_press;
    tBTM_SP_LOC_OOB loc_oob;
    tBTM_SP_RMT_OOB rmt_oob;
    tBTM_SP_COMPLT complt;
    tBTM_SP_UPGRADE upgrade;
} tBTM_SP_EVT_DATA;
typedef UINT8(tBTM_SP_CALLBACK)(UINT8 event, tBTM_SP_EVT_DATA* p_data);

/* the application's security callbacks, in slot order */
typedef struct {
    tBTM_AUTHORIZE_CALLBACK* p_authorize_callback;
    tBTM_PIN_CALLBACK* p_pin_callback;
    tBTM_LINK_KEY_CALLBACK* p_link_key_callback;
    tBTM_LINK_KEY_REQ_CALLBACK* p_link_key_req_callback;
    tBTM_AUTH_COMPLETE_CALLBACK* p_auth_complete_callback;
    tBTM_ABORT_CALLBACK* p_abort_callback;
    tBTM_BOND_CANCEL_CMPL_CALLBACK* p_bond_cancel_cmpl_callback;
    tBTM_SP_CALLBACK* p_sp_callback;
} tBTM_APPL_INFO;

typedef struct {
    UINT32 mx_proto_id;
    UINT32 orig_mx_chan_id;
    UINT32 term_mx_chan_id;
    UINT16 psm;
    UINT16 security_flags;
    UINT8 service_id;
    UINT8 orig_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
    UINT8 term_service_name[BTM_SEC_SERVICE_NAME_LEN + 1];
} tBTM_SEC_SERV_REC;

typedef struct {
    tBTM_SEC_SERV_REC* p_cur_service;
    tBTM_SEC_CBACK* p_callback;
    void* p_ref_data;
    UINT32 timestamp;
    UINT32 trusted_mask[3];
    UINT16 hci_handle;
    UINT16 clock_offset;
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8 link_key[16];
    UINT8 sec_bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
    UINT8 sec_flags;
    UINT8 features[8];
    UINT8 sec_state;
    BOOLEAN is_originator;
    BOOLEAN role_master;
    UINT16 security_required;
    BOOLEAN link_key_not_sent; /* key delivery held until the name is known */
    UINT8 link_key_type;
    UINT8 sm4;
    UINT8 rmt_io_caps;
    UINT8 rmt_auth_req;
    UINT8 amp_key[3][BTM_SEC_AMP_KEY_LEN];
} tBTM_SEC_DEV_REC;

/* role switch and link-key change records */
typedef struct {
    UINT8 hci_status;
    UINT8 role;
    BD_ADDR remote_bd_addr;
} tBTM_ROLE_SWITCH_CMPL;
typedef struct {
    UINT8 hci_status;
    BD_ADDR remote_bd_addr;
} tBTM_CHANGE_KEY_CMPL;

/* ---- service discovery ---- */
#define BTM_MAX_DISC_UUIDS 3
#define BTM_MAX_DISC_ATTRS 15
#define BTM_DISC_DB_SIZE 4000
#define BTM_DISC_STATE_IDLE 0
#define BTM_DISC_STATE_INQ_DB 1
#define BTM_DISC_STATE_ADDR 2
#define BTM_SDP_INVALID_HANDLE 0xFFFFFFFFu
typedef void(tBTM_DISC_CMPL_CB)(UINT16* p_result);

void btm_discovery_db_init(void);
void btm_discovery_db_reset(void);
void btm_discovery_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list);
UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB* p_cmpl_cb, BD_ADDR p_rem_addr);
void btm_disc_compl_cb(UINT16 result);
UINT8 btm_lookup_eir(BD_ADDR p_rem_addr);
tSDP_DISC_REC* BTM_FindService(UINT16 uuid16, tSDP_DISC_REC* p_start_rec);
tSDP_DISC_REC* BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC* p_start_rec);
/* the record handle, or BTM_SDP_INVALID_HANDLE (-1) */
UINT32 BTM_AddSDPRecord(const UINT8* p_uuid128, const char* p_name, UINT8 scn);
BOOLEAN BTM_DelSDPRecord(UINT32 handle);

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
    tSCO_CB sco_cb;
    /* security */
    tBTM_SEC_DEV_REC sec_dev_rec[BTM_SEC_MAX_DEVICE_RECORDS];
    tBTM_SEC_SERV_REC sec_serv_rec[BTM_SEC_MAX_SERVICE_RECORDS];
    UINT32 dev_rec_count;
    UINT8 security_mode;
    tBTM_SEC_SERV_REC* p_out_serv;
    tBTM_APPL_INFO api;
    tBTM_RMT_NAME_CALLBACK* p_rmt_name_callback[2];
    tBTM_FILTER_CB* p_conn_filter_cb;
    tBTM_MKEY_CALLBACK* mkey_cback;
    UINT8 sec_req_pending;
    BUFFER_Q sec_pending_q;
    UINT8 pairing_state;
    UINT8 pairing_flags;
    BD_ADDR pairing_bda;
    tGKI_TIMER_LIST_ENTRY pairing_tle;
    UINT8 pin_code_len_saved;
    BOOLEAN pairing_disabled;
    BOOLEAN connect_only_paired;
    BOOLEAN security_mode_changed;
    BOOLEAN pin_type_changed;
    UINT8 cfg_pin_code_len; /* the fixed PIN */
    UINT8 cfg_pin_code[16];
    tBTM_SEC_DEV_REC* p_collided_dev_rec;
    tGKI_TIMER_LIST_ENTRY sec_collision_tle;
    UINT32 collision_start_time;
    UINT32 max_collision_delay;
    UINT8 loc_io_caps;
    UINT8 loc_auth_req;
    tBTM_ROLE_SWITCH_CMPL switch_role_ref_data;
    tBTM_CMPL_CB* p_switch_role_cb;
    tBTM_CHANGE_KEY_CMPL chg_link_key_ref_data;
    tBTM_CMPL_CB* p_chg_link_key_cb;
    /* service discovery */
    tGKI_TIMER_LIST_ENTRY discovery_tle;
    UINT16 num_uuid;
    tSDP_UUID uuid_filter[BTM_MAX_DISC_UUIDS];
    UINT16 num_attr;
    UINT16 attr_filter[BTM_MAX_DISC_ATTRS];
    tBTM_INQ_INFO* p_cur_inq_db;
    tBTM_DISC_CMPL_CB* p_disc_cmpl_cb;
    UINT64 disc_db_mem[BTM_DISC_DB_SIZE / 8]; /* the discovery database, kept aligned */
    UINT8 disc_state;
    tSDP_DISCOVERY_DB* p_db;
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
/* a layer above the core answers the test commands it knows (result >= 0), else -1; each
 * layer's handler is added once */
typedef int(tBTM_TEST_ENTRY_EXT)(const char* cmd, const char* const* arg);
void btm_test_entry_set_ext(tBTM_TEST_ENTRY_EXT* p_ext);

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

/* scan modes, inquiry transmit power */
UINT8 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval);
UINT8 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval);
UINT8 BTM_WriteInquiryTxPower(INT8 level);
UINT8 BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb);

/* QoS on an ACL link; p_cb gets a tBTM_QOS_SETUP_CMPL */
UINT8 BTM_SetQoS(const BD_ADDR bd, const FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb);

/* SCO and eSCO links */
void btm_sco_init(void);
UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb);
UINT8 BTM_RemoveSco(UINT16 sco_inx);
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS* p_parms);
UINT8 BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS* p_parms);
UINT8 BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback);
UINT8 BTM_ChangeEScoLinkParms(UINT16 sco_inx, tBTM_CHG_ESCO_PARAMS* p_parms);
UINT8 BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types);
UINT8 BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms);
UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx);
UINT16 BTM_ReadScoHandle(UINT16 sco_inx);
UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx);
UINT16 BTM_ReadScoDiscReason(void);
UINT16 BTM_ReadDeviceScoPacketTypes(void);
UINT8 btm_read_def_esco_mode(tBTM_ESCO_PARAMS* p_parms);
UINT8 BTM_SetWBSCodec(UINT8 codec);
UINT8 BTM_ConfigI2SPCM(UINT8 codec);
UINT8 BTM_ConfigScoPath(UINT8 path, void* p_sco_data_cb, void* p_pcm_param, BOOLEAN err_data_rpt);
UINT8 BTM_WriteScoData(UINT16 sco_inx, BT_HDR* p_buf);
BOOLEAN marmot_is_hdq_headset(const BD_ADDR peer_bdaddr);
void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK* p_cb);
UINT16 btm_find_scb_by_handle(UINT16 handle);
void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_PARAMS* p_setup, tBTM_SCO_CB* p_conn_cb,
                         tBTM_SCO_CB* p_disc_cb);
void btm_reject_sco_link(UINT16 sco_inx);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
void btm_sco_acl_removed(const BD_ADDR bda);
void btm_remove_sco_links(const BD_ADDR bda);
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda);

/* security (btm_sec*.cc) */
void btm_sec_init(UINT8 sec_mode);
tBTM_SEC_DEV_REC* btm_find_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV_REC* btm_find_dev_by_handle(UINT16 handle);
tBTM_SEC_DEV_REC* btm_sec_find_dev_by_sec_state(UINT8 state);
tBTM_SEC_DEV_REC* btm_find_or_alloc_dev(const BD_ADDR bd_addr);
tBTM_SEC_DEV_REC* btm_sec_alloc_dev(const BD_ADDR bd_addr);
void btm_sec_free_dev(tBTM_SEC_DEV_REC* p_dev_rec);
UINT8 btm_sec_execute_procedure(tBTM_SEC_DEV_REC* p_dev_rec);
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC* p_dev_rec, UINT8 res);
void btm_sec_features_known(tBTM_SEC_DEV_REC* p_dev_rec);
void btm_sec_check_upgrade(tBTM_SEC_DEV_REC* p_dev_rec, BOOLEAN is_originator);
void btm_sec_check_pending_reqs(void);
void btm_sec_change_pairing_state(UINT8 new_state);
const char* btm_pair_state_descr(UINT8 state);
UINT8 btm_sec_dd_create_conn(tBTM_SEC_DEV_REC* p_dev_rec);
UINT8 btm_sec_check_prefetch_pin(tBTM_SEC_DEV_REC* p_dev_rec);
void btm_sec_pairing_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_sec_collision_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_sec_connect_after_reject_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_sec_device_down(void);
void btm_sec_restore_mode(void);
UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason);
UINT8 btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC* p_dev_rec, UINT8 reason);
UINT8 btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode,
                          UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch);
void btm_sec_role_changed(tBTM_SEC_DEV_REC* p_dev_rec);
void btm_sec_abort_access_req(const BD_ADDR bd_addr);
UINT8 btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, BOOLEAN is_originator,
                               tBTM_SEC_CBACK* p_callback, void* p_ref_data);
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                UINT32 mx_chan_id, tBTM_SEC_CBACK* p_callback, void* p_ref_data);
UINT16 btm_sec_clr_service_by_psm(UINT16 psm);
BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr);
BOOLEAN btm_sec_is_ssp_link_key_created(void);
void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* key, BOOLEAN notify);
UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_type, UINT8* p_link_key_type, UINT8* key);
UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* key);
void btm_sec_clear_amp_keys(tBTM_SEC_DEV_REC* p_dev_rec);
UINT8 btm_sec_security_mode(void);
BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO* p_cb_info);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* mkey_cback);
UINT8 BTM_SecUseMasterLinkKey(BOOLEAN use_master_key);
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                             UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);
void BTM_SetSecurityMode(UINT8 security_mode);
UINT8 BTM_GetSecurityMode(void);
BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                                UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrUCDService(UINT8 service_id);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback);
BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name,
                         const UINT8* features, const UINT32* trusted_mask, const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap);
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr);
UINT8* BTM_SecReadDevName(const BD_ADDR bd_addr);
UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr);
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags);
UINT8 BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8* link_key);
BOOLEAN BTM_SecAddAmpKey(const BD_ADDR bd_addr, const UINT8* key, UINT8 key_type);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
UINT8 BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32* trusted_mask);
UINT8 BTM_SecBondCancel(const BD_ADDR bd_addr);
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32* trusted_mask);
void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask);
UINT8 BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_CBACK* p_callback, void* p_ref_data);
BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable);
void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req);
void BTM_ConfirmReqReply(UINT8 res, const BD_ADDR bd_addr);
void BTM_PasskeyReqReply(UINT8 res, const BD_ADDR bd_addr, UINT32 passkey);
void BTM_RemoteOobDataReply(UINT8 res, const BD_ADDR bd_addr, const UINT8* c, const UINT8* r);
UINT8 BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type);
UINT8 BTM_ReadLocalOobData(void);
UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const UINT8* c, const UINT8* r, UINT8 name_len);
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len);

/* role switch and link-key change */
UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb);
UINT8 BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb);
void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, tBTM_SEC_DEV_REC* p_dev_rec, UINT8 hci_status);
void btm_acl_report_role_change(UINT8 hci_status, const BD_ADDR bda);

/* of SCO */
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR bd_addr);
void btm_sco_chk_pend_rolechange(UINT16 hci_handle);
/* of AMP key derivation */
void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* link_key, UINT8* p_gamp_out);

#endif
