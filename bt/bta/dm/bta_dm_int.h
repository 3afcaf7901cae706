/* The device manager's own control block and events. */
#ifndef BTA_DM_INT_H
#define BTA_DM_INT_H

#include "bta_api.h"
#include "bta_sys.h"
#include "btm_int.h"
#include "gki.h"

#define BTA_DM_API_ENABLE_EVT ((BTA_ID_DM << 8) | 0)
#define BTA_DM_API_DISABLE_EVT ((BTA_ID_DM << 8) | 1)
#define BTA_DM_API_SET_NAME_EVT ((BTA_ID_DM << 8) | 2)
#define BTA_DM_API_SET_VISIBILITY_EVT ((BTA_ID_DM << 8) | 3)
#define BTA_DM_API_SIG_STRENGTH_EVT ((BTA_ID_DM << 8) | 6)
#define BTA_DM_ACL_CHANGE_EVT ((BTA_ID_DM << 8) | 8)
#define BTA_DM_API_LINK_POLICY_EVT ((BTA_ID_DM << 8) | 13)
#define BTA_DM_PM_BTM_STATUS_EVT ((BTA_ID_DM << 8) | 15)
#define BTA_DM_PM_TIMER_EVT ((BTA_ID_DM << 8) | 16)
#define BTA_DM_API_LOCAL_OOB_EVT ((BTA_ID_DM << 8) | 19)
#define BTA_DM_CI_IO_REQ_EVT ((BTA_ID_DM << 8) | 20)
#define BTA_DM_CI_RMT_OOB_EVT ((BTA_ID_DM << 8) | 21)
#define BTA_DM_API_UPDATE_EIR_UUID_EVT ((BTA_ID_DM << 8) | 23)

/* peer info bits */
#define BTA_DM_DI_SET_SNIFF 0x01 /* the power manager asked for sniff */
#define BTA_DM_DI_INT_SNIFF 0x02 /* in sniff by our request */
#define BTA_DM_DI_ACP_SNIFF 0x04 /* in sniff by another's request */
#define BTA_DM_DI_USE_SSR 0x10
#define BTA_DM_DI_AV_ACTIVE 0x20

#define BTA_DM_NUM_PEER_DEVICE 7
typedef struct {
    BD_ADDR peer_bdaddr;
    UINT16 link_policy;
    UINT8 conn_state;
    UINT8 pref_role;
    UINT8 info;
    UINT8 pm_mode_attempted;
    UINT8 pm_mode_failed;
    UINT8 prev_low;
} tBTA_DM_PEER_DEVICE;

typedef struct {
    tBTA_DM_PEER_DEVICE peer_device[BTA_DM_NUM_PEER_DEVICE];
    UINT8 count;
} tBTA_DM_ACTIVE_LINK;

/* power manager */
#define BTA_DM_PM_NO_ACTION 0x00
#define BTA_DM_PM_NO_PREF 0x01 /* the service is gone */
#define BTA_DM_PM_PARK 0x10
#define BTA_DM_PM_SNIFF 0x20
#define BTA_DM_PM_ACTIVE 0x40
#define BTA_DM_PM_NUM_EVTS 9
#define BTA_DM_PM_APP_ID_ANY 255
#define BTA_DM_NUM_CONN_SRVS 5
#define BTA_DM_NUM_PM_TIMER 3
#define BTA_DM_PM_PARK_IDX 5

typedef struct {
    UINT8 id;
    UINT8 app_id;
    UINT8 spec_idx;
} tBTA_DM_PM_CFG;

typedef struct {
    UINT8 power_mode;
    UINT16 timeout;
} tBTA_DM_PM_ACTN;

typedef struct {
    UINT8 allow_mask;
    UINT8 ssr;
    tBTA_DM_PM_ACTN actn_tbl[BTA_DM_PM_NUM_EVTS][2];
} tBTA_DM_PM_SPEC;

typedef struct {
    UINT16 max_lat;
    UINT16 min_rmt_to;
    UINT16 min_loc_to;
} tBTA_DM_SSR_SPEC;

typedef struct {
    BD_ADDR peer_bdaddr;
    UINT8 id;
    UINT8 app_id;
    UINT8 state;
} tBTA_DM_SRVCS;

typedef struct {
    UINT8 count;
    tBTA_DM_SRVCS conn_srvc[BTA_DM_NUM_CONN_SRVS];
} tBTA_DM_CONNECTED_SRVCS;

typedef struct {
    TIMER_LIST_ENT timer;
    BD_ADDR peer_bdaddr;
    UINT8 in_use;
} tBTA_PM_TIMER;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 status;
    UINT16 value;
    UINT8 hci_status;
} tBTA_DM_PM_BTM_STATUS;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
} tBTA_DM_PM_TIMER;

extern const UINT8 bta_dm_pm_cfg_rows; /* rows of the service table */
extern const tBTA_DM_PM_CFG* p_bta_dm_pm_cfg;
extern const tBTA_DM_PM_SPEC* p_bta_dm_pm_spec;
extern const tBTM_PM_PWR_MD* p_bta_dm_pm_md;
extern const tBTA_DM_SSR_SPEC* p_bta_dm_ssr_spec;
extern tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

#define BTA_DM_DEFAULT_LINK_POLICY 0x000F

#define BTA_MAX_SERVICE_ID 28
extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];
extern const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_MAX_SERVICE_ID - 1];

#define BTA_EIR_SERVER_NUM_CUSTOM_UUID 8
#define BTA_DM_EIR_QNTR_SPEC_MAX 237

typedef struct {
    BT_HDR hdr;
    UINT8 is_add;
    tBT_UUID uuid;
} tBTA_DM_API_UPDATE_EIR_UUID;

typedef struct {
    UINT8 bta_dm_eir_min_name_len;
    UINT32 uuid_mask[2]; /* services allowed in the EIR */
    UINT8 bta_dm_eir_flag_len;
    const UINT8* bta_dm_eir_flags;
    UINT8 bta_dm_eir_manufac_spec_len;
    const UINT8* bta_dm_eir_manufac_spec;
} tBTA_DM_EIR_CONF;
extern const tBTA_DM_EIR_CONF* p_bta_dm_eir_cfg;

typedef struct {
    UINT8 is_bta_dm_active;
    UINT8 disabling;
    TIMER_LIST_ENT disable_timer;
    TIMER_LIST_ENT signal_strength_timer;
    UINT8 signal_strength_mask;    /* 1 RSSI, 2 link quality */
    UINT16 signal_strength_period; /* seconds; 0 reads once */
    UINT8 cur_av_count;            /* what the AV module said with its last busy or idle */
    UINT16 rs_event;               /* a role switch of ours runs: 0 */
    tBTA_DM_ACTIVE_LINK device_list;
    UINT16 policy_settings;  /* the default link policy */
    UINT32 role_policy_mask; /* bit n: BTA id n wants switching off by default */
    UINT8 pm_id;
    tBTA_PM_TIMER pm_timer[BTA_DM_NUM_PM_TIMER];
    UINT32 eir_uuid[2]; /* services whose 16-bit UUIDs go into the EIR */
    tBT_UUID custom_uuid[BTA_EIR_SERVER_NUM_CUSTOM_UUID];
    UINT8* p_qntr_spec; /* {total, items {type, len, data}}, or NULL */
    /* no EIR is written while either runs */
    TIMER_LIST_ENT app_ready_timer;
    UINT8 app_ready_timer_running;
    UINT8 disable_timer_running;
    UINT8 amp_as_index; /* row of bta_dm_amp_switch_cfg in use */
    UINT16 amp_weight;  /* percent applied to the AMP thresholds */
} tBTA_DM_CB;
extern tBTA_DM_CB bta_dm_cb;

void bta_dm_set_eir(const char* local_name);
void bta_dm_app_ready_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);
void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
void bta_dm_update_eir_uuid(tBTA_DM_API_UPDATE_EIR_UUID* p_data);
UINT8 bta_dm_eir_add_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data);
UINT8 bta_dm_eir_remove_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data);

tBTA_DM_SEC_CBACK* bta_dm_sec_cback_get(void);
void bta_dm_report(UINT8 event, void* p_data);
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA* p_data);
void bta_dm_acl_change(BT_HDR* p_msg);
void bta_dm_policy_cback(UINT8 status, UINT8 id, UINT16 policy, BD_ADDR peer_addr);
void bta_dm_set_dev_name(BT_HDR* p_msg);
void bta_dm_set_visibility(BT_HDR* p_msg);
void bta_dm_rm_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_dm_adjust_roles(void);
void bta_dm_signal_strength(BT_HDR* p_msg);
void bta_dm_link_policy(BT_HDR* p_msg);
void bta_dm_disable_last_link_down(void);
tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer_addr);
void bta_dm_init_pm(void);
void bta_dm_disable_pm(void);
void bta_dm_pm_active(const BD_ADDR peer_addr);
void bta_dm_pm_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_dm_pm_btm_cback(BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status);
void bta_dm_pm_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);
void bta_dm_pm_btm_status(tBTA_DM_PM_BTM_STATUS* p_data);
void bta_dm_pm_timer(tBTA_DM_PM_TIMER* p_data);

/* AMP switch thresholds by link situation */
void bta_dm_update_as_threshold(void);
void BTA_DmSetASWeight(UINT16 percent);
BOOLEAN BTA_DmNeedAmp(UINT32 file_size);

/* security */
void bta_dm_sec_register(void);
/* TRUE when the message was a security request */
BOOLEAN bta_dm_sec_execute(BT_HDR* p_msg);
BOOLEAN bta_dm_api_execute(BT_HDR* p_msg);
extern UINT8 bta_dm_just_works_override;
void bta_dm_set_just_works(void);
/* the one device the override is for; NULL: none yet */
void bta_dm_set_just_works_peer(const BD_ADDR bd);
void bta_dm_reset_just_works(void);
/* TRUE when pairing with bd answers with authentication requirement 0 */
BOOLEAN bta_dm_just_works_applies(const BD_ADDR bd);

/* call-outs to the platform and the call-ins that answer them (the adaptation's
 * btapp_dm_co.cc answers the call-outs) */
void bta_dm_co_io_req(BD_ADDR bd, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req, BOOLEAN is_orig);
void bta_dm_co_io_rsp(BD_ADDR bd, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void bta_dm_co_lk_upgrade(BD_ADDR bd, BOOLEAN* p_upgrade);
void bta_dm_co_loc_oob(BOOLEAN valid, UINT8* c, UINT8* r);
void bta_dm_co_rmt_oob(BD_ADDR bd);
void bta_dm_co_amp_state_changed(UINT8 id, const BD_ADDR bd, BOOLEAN on_amp);
void bta_dm_ci_execute(BT_HDR* p_msg);

/* the search machine */
void bta_dm_search_init(void);
void bta_dm_search_link_down(const BD_ADDR bd);

#endif
