/*
 * AMP manager internals: the control block amp_cb with its tables, the logical-link state
 * machine, the A2MP messages and the hooks of the physical side. Stack task only.
 */
#ifndef AMP_INT_H
#define AMP_INT_H

#include "amp_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "l2c_int.h"

#define AMP_MAX_LOCAL_CTRLS 1
#define AMP_MAX_REMOTE_HOSTS 4
#define AMP_MAX_REMOTE_CTRLS 2
#define AMP_MAX_RCB MAX_L2CAP_CLIENTS
#define AMP_MAX_LLCB MAX_L2CAP_CHANNELS
#define AMP_MAX_CRIT_MAP 16
#define AMP_FIRST_LCID L2CAP_BASE_APPL_CID

#define AMP_A2MP_CID 0x0003
#define AMP_LOCAL_MTU 670
#define AMP_MSG_OFFSET 15 /* room for the lower layers in front of an A2MP message */
#define AMP_HDR_LEN 4
#define AMP_CRITERIA_MASK 0x7FFFFFFFu

#define AMP_NOT_FOUND 0xFFFF
#define AMP_NO_INDEX 255

/* A2MP codes */
#define AMP_CMD_REJECT 1
#define AMP_DISCOVER_REQ 2
#define AMP_DISCOVER_RSP 3
#define AMP_CHANGE_NOTIFY 4
#define AMP_CHANGE_RSP 5
#define AMP_GET_INFO_REQ 6
#define AMP_GET_INFO_RSP 7
#define AMP_GET_AMP_ASSOC_REQ 8
#define AMP_GET_AMP_ASSOC_RSP 9
#define AMP_CREATE_PHYS_LINK_REQ 10
#define AMP_CREATE_PHYS_LINK_RSP 11
#define AMP_DISCONN_PHYS_LINK_REQ 12
#define AMP_DISCONN_PHYS_LINK_RSP 13
#define AMP_MAX_CODE 13

/* timer types */
#define BTU_TTYPE_AMP_DISCOVER 86
#define BTU_TTYPE_AMP_RC_REQ 87
#define BTU_TTYPE_AMP_PL_DISC 88
#define BTU_TTYPE_AMP_RH_AS 89
#define BTU_TTYPE_AMP_LC_REQ 90
#define BTU_TTYPE_AMP_RC_AS 91
#define BTU_TTYPE_AMP_PL_HCI 92
#define BTU_TTYPE_AMP_PL_INACT 93
#define BTU_TTYPE_AMP_LL 94
#define BTU_TTYPE_AMP_LL_MOVE 95
#define BTU_TTYPE_AMP_LL_RELEASE 96

/* logical-link states */
#define AMP_LLCB_NONE 0
#define AMP_LOG_LINK_WAITING 1
#define AMP_AMP_CONFIG 2
#define AMP_LOG_LINK_OPERATIONAL 3
#define AMP_LOG_LINK_DISCONNECTING 4
#define AMP_BR_EDR 5
#define AMP_BR_EDR_CONFIG 6
#define AMP_LOG_LINK_MOVING 7
#define AMP_LL_NUM_STATES 8

/* waiting substates */
#define AMP_WAIT_IDLE 0
#define AMP_WAIT_REMOTE_HOST_PAGING 1
#define AMP_WAIT_LOCAL_CTRLR 2
#define AMP_WAIT_REMOTE_CONTROLLER_INFO 3
#define AMP_WAIT_REMOTE_CONTROLLER_ASSOC 4
#define AMP_WAIT_SECURITY_VERIFICATION 5
#define AMP_WAIT_PHYSICAL_LINK_CREATION 6
#define AMP_WAIT_OLD_PHYS_LINK_DISC 7

/* configuration substates */
#define AMP_WAIT_CONFIG 1
#define AMP_WAIT_SEND_CONFIG 2
#define AMP_WAIT_CONFIG_REQ_RSP 3
#define AMP_WAIT_CONFIG_RSP 4
#define AMP_WAIT_CONFIG_REQ 5
#define AMP_WAIT_CONFIG_IND_FIN_RSP 6
#define AMP_WAIT_CONFIG_FINAL_RESP 7
#define AMP_WAIT_CONFIG_CONTROL_IND 8

/* disconnecting substates */
#define AMP_DISC_LOCAL_REQ 1
#define AMP_DISC_CFG_MISMATCH 2
#define AMP_DISC_WAIT_UL_RSP 3
#define AMP_DISC_PEER_NO_ACK 4
#define AMP_DISC_UL_ANSWERED 5
#define AMP_DISC_L2CAP_CFM 6

/* events of the logical-link state machine */
#define AMP_EVT_PEER_CREATE_CHAN_REQ 10
#define AMP_EVT_PEER_CONN_REQ 11
#define AMP_EVT_PEER_CONF_REQ 12
#define AMP_EVT_PEER_CONF_RESP 13
#define AMP_EVT_PEER_DISC_REQ 14
#define AMP_EVT_PEER_DISC_CFM 15
#define AMP_EVT_PEER_DISC_IND 16
#define AMP_EVT_PEER_MOVE_REQ 17
#define AMP_EVT_PEER_MOVE_RSP 18
#define AMP_EVT_PEER_MOVE_CFM 19
#define AMP_EVT_PEER_DATA_IND 20
#define AMP_EVT_UL_CONN_REQ 30
#define AMP_EVT_UL_CONF_REQ 31
#define AMP_EVT_UL_CONF_RESP 32
#define AMP_EVT_UL_DISC_REQ 33
#define AMP_EVT_UL_DISC_RESP 34
#define AMP_EVT_UL_MOVE_REQ 35
#define AMP_EVT_UL_DATA_REQ 37
#define AMP_EVT_UL_INIT_LL_ENTRY 38
#define AMP_EVT_UL_GO_TO_WAIT 39
#define AMP_EVT_UL_CREATE_FROM_NONE 40
#define AMP_EVT_UL_CREATE_FROM_WAIT 41
#define AMP_EVT_UL_BR_EDR_FROM_NONE 42
#define AMP_EVT_UL_USE_BR_EDR 43
#define AMP_EVT_UL_SECUR_RES 44
#define AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT 45
#define AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ 46
#define AMP_EVT_UL_TRY_TO_MOVE_TO_AMP 47
#define AMP_EVT_UL_PSM_DEREGISTER 48
#define AMP_EVT_HCI_LOG_LINK_STAT 50
#define AMP_EVT_HCI_LOG_LINK_COMPL 51
#define AMP_EVT_HCI_DISC_LOG_LINK_STAT 52
#define AMP_EVT_HCI_DISC_LOG_LINK_COMPL 53
#define AMP_EVT_HCI_LOG_LINK_CANCEL_COMPL 54
#define AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT 55
#define AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL 56
#define AMP_EVT_HCI_FLOW_SPEC_MODIF_STAT 57
#define AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE 58
#define AMP_EVT_LOG_LINK_TIMEOUT 60
#define AMP_EVT_DISCON_AFTER_RELEASE_TIMEOUT 61

/* results of the machine */
#define AMP_SM_OK 0
#define AMP_SM_UNKNOWN_STATE 1
#define AMP_SM_REFUSED 2
#define AMP_SM_NOT_IN_USE 3
#define AMP_SM_IGNORED_SUBST 4
#define AMP_SM_IGNORED_STATE 5
#define AMP_SM_BAD_ARG 6
#define AMP_SM_DATA_SENT 7
#define AMP_SM_DATA_CONGESTED 8
#define AMP_SM_DATA_NOT_SENT 9

/* logical-link operations and their results */
#define AMP_LL_OP_CREATE 1
#define AMP_LL_OP_ACCEPT 2
#define AMP_LL_OP_DISC 3
#define AMP_LL_OP_MODIFY 4
#define AMP_LL_OP_MOVE_CREATE 5
#define AMP_LL_OP_MOVE_ACCEPT 6
#define AMP_LL_OP_MOVE_DISC 7
#define AMP_LL_OP_MOVE_MODIFY 8
#define AMP_LL_NOT_DONE 0
#define AMP_LL_DONE 1
#define AMP_LL_HCI_SENT 2
#define AMP_LL_WAIT 3

#define AMP_STYPE_NO_TRAFFIC 0
#define AMP_STYPE_BEST_EFFORT 1
#define AMP_STYPE_GUARANTEED 2

/* physical-link states the manager's channel side looks at */
#define AMP_PL_IDLE 0
#define AMP_PL_STARTING 1
#define AMP_PL_CONNECTING 2
#define AMP_PL_OPERATIONAL 3
#define AMP_PL_DISCONNECTING 4
#define AMP_PL_SUBST_CREATION_FAILED 22

#define AMP_MOVE_STATE_GET_INFO 1
#define AMP_MOVE_STATE_GET_ASSOC 2
#define AMP_MOVE_STATE_CREATE_PHY 3
#define AMP_MOVE_SENT_MOVE_REQ 4
#define AMP_MOVE_RCVD_MOVE_IND 5
#define AMP_MOVE_SENT_FINAL_MOVE_RSP 6
#define AMP_MOVE_RCVD_FINAL_MOVE_RSP 7
/* move logical link status */
#define AMP_MOVE_LL_CREATED 0
#define AMP_MOVE_LL_FAILED 1
#define AMP_MOVE_LL_IN_PROGRESS 2
#define AMP_MOVE_LL_NOT_STARTED 3

#define AMP_LC_IN_USE 2

/* remote controller states */
#define AMP_RC_LISTED 0
#define AMP_RC_INFO_REQ_SENT 1
#define AMP_RC_INFO_KNOWN 2
#define AMP_RC_ASSOC_REQ_SENT 3
#define AMP_RC_ASSOC_KNOWN 4
#define AMP_RC_FAILED 5

/* remote host discovery states */
#define AMP_RH_DISC_REQ_SENT 1
#define AMP_RH_DISC_RSP_RCVD 2
#define AMP_RH_DISC_REQ_FIRST 3

#define AMP_BR_EDR_AS_COUNT_ARRAY_SIZE 7
#define AMP_AMP_AS_COUNT_ARRAY_SIZE 10
#define AMP_MAX_ASSOC_FRAG 248

/* service UUID as the manager keeps it: length 2, 4 or 16, then the value */
typedef struct {
    UINT16 len;
    UINT8 value[16];
} tAMP_UUID;

typedef struct {
    UINT8 valid;
    UINT8 status;
    UINT16 handle;
} tAMP_LOG_LINK;

/* physical link (one per local controller) */
typedef struct {
    UINT8 in_use;
    UINT8 state;
    UINT8 subst;
    UINT8 handle;
    UINT8 initiator;  /* we create it */
    UINT8 accepting;  /* we accept the peer's */
    UINT8 peer_knows; /* the peer asked for the disconnection, won the race or is gone */
    UINT8 hci_disc_sent;
    UINT16 i_lc;
    UINT8 amp_idx;
    UINT16 i_rh;
    UINT16 i_rc;
    UINT8 rc_id;
    UINT16 num_chan; /* logical links using it */
    UINT16 num_be_chan;
    tAMP_LOG_LINK be_ll;
    UINT8 disc_msg_id;
    UINT8 create_msg_id;
    tGKI_TIMER_LIST_ENTRY timer;        /* A2MP Disconnect Physical Link Request */
    tGKI_TIMER_LIST_ENTRY create_timer; /* A2MP Create Physical Link Request */
    tGKI_TIMER_LIST_ENTRY inact_timer;  /* the HCI timer: create/accept/disconnect, or inactivity */
    UINT16 assoc_len;                   /* of the assoc held in p_assoc */
    UINT16 assoc_off;                   /* bytes of it already written or read */
    BT_HDR* p_assoc;                    /* the peer's assoc while accepting, our own while creating */
    BD_ADDR bd_addr;                    /* the peer's */
    /* the key the link is created or accepted with */
    UINT8 key_type_to_save; /* 0 none, 1 802.11 dedicated, 2 ECMA dedicated, 255 no BR/EDR key */
    UINT8 key_len;
    UINT8 link_key_type;
    UINT8 key[32];
} tAMP_PLCB;

/* static information of a controller, as Get Info Response carries it */
typedef struct {
    UINT32 total_bw;
    UINT32 max_guar_bw;
    UINT32 min_latency;
    UINT16 pal_caps;
    UINT16 max_assoc_len;
    UINT16 max_pdu;
    UINT8 ctrl_type;
    UINT8 amp_status;
    UINT32 max_flush_to;
    UINT32 be_flush_to;
} tAMP_CTRL_INFO;

/* peers waiting for one local read (Get Info or Get AMP Assoc); the timer's parameter is
 * the set itself */
typedef struct {
    UINT8 pending;
    UINT8 id[4];
    UINT16 i_rh[4];
    tGKI_TIMER_LIST_ENTRY timer;
    UINT8 sub_type; /* 1 info, 2 assoc */
    struct tAMP_LCCB_s* p_lc;
} tAMP_REQ_SET;

typedef struct tAMP_LCCB_s {
    UINT8 in_use;
    UINT8 state;
    UINT8 lc_id;
    UINT8 amp_idx;
    UINT8 counted;
    UINT8 placeholder;
    UINT8 hci_info_valid;
    tAMP_CTRL_INFO info;
    tAMP_REQ_SET get_info;
    tAMP_REQ_SET get_assoc;
    UINT8 cur_num_phs_lnks;
    UINT8 held_conn_id;
    struct amp_llcb* p_held_conn;
    struct amp_llcb* p_held_move;
    tAMP_PLCB plcb;
    UINT16 assoc_len;
    BT_HDR* p_assoc;
} tAMP_LCCB;

/* one controller of a remote host */
typedef struct {
    UINT8 in_use;
    UINT8 state;
    UINT8 id;
    UINT8 ctrl_type;
    UINT8 amp_status;
    UINT8 info_valid;
    tAMP_CTRL_INFO info;
    UINT8 get_info_id;
    UINT8 get_assoc_id;
    BT_HDR* p_assoc;
    UINT16 assoc_len;
    UINT16 i_rh;
    tGKI_TIMER_LIST_ENTRY info_timer;
    tGKI_TIMER_LIST_ENTRY assoc_timer;
    /* AMP to BR/EDR auto-switch counting */
    UINT8 as_run;
    UINT32 as_cnt[AMP_AMP_AS_COUNT_ARRAY_SIZE];
    UINT16 as_ind;
    UINT32 as_periods;
    tGKI_TIMER_LIST_ENTRY as_timer;
    UINT8 as_pause;
    UINT32 as_pause_bytes;
} tAMP_RC;

typedef struct {
    UINT8 in_use;
    UINT8 state;
    BD_ADDR bd_addr;
    UINT16 mtu;    /* the peer's A2MP MTU */
    UINT8 next_id; /* last identifier used towards it */
    UINT8 disc_id; /* identifier of the pending Discover Request, 0 none */
    UINT8 chg_id;  /* identifier of the pending Change Notify, 0 none */
    UINT8 disc_rsp_rcvd;
    UINT8 discovered_us; /* it sent us a Discover Request */
    UINT8 threshold_exceeded;
    UINT16 ext_feat_mask; /* the peer's first mask word */
    UINT8 num_rc;
    tAMP_RC rc[AMP_MAX_REMOTE_CTRLS];
    tGKI_TIMER_LIST_ENTRY disc_timer;
    tGKI_TIMER_LIST_ENTRY chg_timer;
    /* BR/EDR to AMP auto-switch counting */
    UINT8 as_run;
    UINT32 as_cnt[AMP_BR_EDR_AS_COUNT_ARRAY_SIZE];
    UINT16 as_ind;
    tGKI_TIMER_LIST_ENTRY as_timer;
} tAMP_RHCB;

typedef struct {
    UINT8 in_use;
    UINT16 psm;
    UINT32 default_criteria;
    tAMP_CLIENT_CBACKS cb;
} amp_rcb;

typedef struct amp_llcb {
    UINT8 in_use;
    UINT8 locally_init;
    UINT8 state;
    UINT8 subst;
    UINT16 cid;
    BD_ADDR bd_addr;
    tAMP_UUID uuid;
    amp_rcb* p_rcb;
    tAMP_LOG_LINK ll;
    tAMP_PLCB* p_pl;
    UINT8 amp_idx;
    UINT32 criteria;
    l2c_cfg_info local_cfg;
    l2c_cfg_info peer_cfg;
    UINT8 ul_disc_rsp_given;
    UINT8 disc_cfm_owed;
    UINT8 disc_ind_owed;
    UINT8 l2c_awaits_disc_rsp;
    UINT8 logical_link_disced;
    UINT8 sign_disc;
    UINT16 disc_result;
    tGKI_TIMER_LIST_ENTRY timer;
    UINT16 move_rsp_result;
    UINT8 move_ll_status;
    tGKI_TIMER_LIST_ENTRY release_timer;
    UINT16 i_lc;
    UINT16 i_rh;
    UINT16 i_rc;
    tAMP_LOG_LINK move_ll;
    tAMP_PLCB* p_move_pl;
    UINT8 move_amp_idx;
    UINT16 psm;
    BUFFER_Q held_data;
    UINT8 cfg_kind;
    UINT8 std_proc;
    UINT8 move_back;
    UINT8 tx_fs_id;
} amp_llcb;

typedef struct {
    UINT8 in_use;
    BD_ADDR bd_addr;
    tAMP_UUID uuid;
    UINT32 criteria;
} amp_crit_map_entry;

typedef struct {
    UINT16 local_mtu;
    UINT16 ext_feature_mask;
    UINT8 lcs_num;
    tAMP_LCCB lccb[AMP_MAX_LOCAL_CTRLS];
    UINT8 rhs_num;
    tAMP_RHCB rhcb[AMP_MAX_REMOTE_HOSTS];
    l2c_amp_cbacks l2c_amp_cb;
    l2c_appl_info l2c_reg;
    amp_rcb rcb[AMP_MAX_RCB];
    amp_llcb llcb[AMP_MAX_LLCB];
    UINT8 last_pl_handle;
    UINT16 num_br_edr_chan;
    UINT8 fs_id_counter;
    UINT8 trace_level;
    UINT32 notif_mask;
    tAMP_STATUS_CBACK* p_notif_cb;
    amp_crit_map_entry crit_map[AMP_MAX_CRIT_MAP];
    UINT32 threshold_on_br_edr;
    UINT32 threshold_on_amp;
} tAMP_CB;

extern tAMP_CB amp_cb;

#define AMP_TRACE(lvl, word, ...)                                    \
    do {                                                             \
        if (amp_cb.trace_level > (lvl)) LogMsg((word), __VA_ARGS__); \
    } while (0)
#define AMP_TRACE_ERROR(...) AMP_TRACE(0, 0x00210000, __VA_ARGS__)
#define AMP_TRACE_WARNING(...) AMP_TRACE(1, 0x00210001, __VA_ARGS__)
#define AMP_TRACE_API(...) AMP_TRACE(2, 0x00210002, __VA_ARGS__)
#define AMP_TRACE_EVENT(...) AMP_TRACE(3, 0x00210003, __VA_ARGS__)
#define AMP_TRACE_DEBUG(...) AMP_TRACE(4, 0x00210004, __VA_ARGS__)

#define AMP_BDA_HI(a) \
    (UINT32)(((UINT32)(a)[0] << 24) + ((UINT32)(a)[1] << 16) + ((UINT32)(a)[2] << 8) + (a)[3])
#define AMP_BDA_LO(a) (UINT32)(((UINT32)(a)[4] << 8) + (a)[5])

/* ---- control blocks, lookups and the controller-pair choice (amp_utils.cc) ---- */
void amp_uuid_set(tAMP_UUID* p_dst, const tSDP_UUID* p_src);
BOOLEAN amp_uuid_equal(const tAMP_UUID* a, const tAMP_UUID* b);
amp_llcb* amp_find_llcb_by_cid(UINT16 cid);
UINT16 amp_get_llcb_ind(const amp_llcb* p);
UINT16 amp_get_lc_ind(const tAMP_LCCB* p);
UINT16 amp_get_rh_ind(const tAMP_RHCB* p);
UINT16 amp_get_rc_ind(const tAMP_RHCB* p_rh, const tAMP_RC* p_rc);
UINT16 amp_get_pl_ind(const tAMP_PLCB* p);
UINT16 amp_find_i_rh_by_bd_addr(const BD_ADDR bd_addr);
tAMP_RHCB* amp_find_p_rh_by_bd_addr(const BD_ADDR bd_addr);
UINT16 amp_find_rhcb_free(void);
tAMP_LCCB* amp_find_lccb_by_lc_id(UINT8 lc_id);
tAMP_LCCB* amp_find_lccb_by_amp_idx(UINT8 amp_idx);
UINT16 amp_find_rc_by_rh_rc_id(UINT16 i_rh, UINT8 rc_id);
tAMP_RC* amp_match_get_info_msg_id(tAMP_RHCB* p_rh, UINT8 id);
tAMP_RC* amp_match_get_amp_assoc_msg_id(tAMP_RHCB* p_rh, UINT8 id);
amp_rcb* amp_find_rcb_by_psm(UINT16 psm);
amp_crit_map_entry* amp_find_crit_map_entry_by_uuid(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid);
amp_llcb* amp_find_llcb_by_bd_addr(const BD_ADDR bd_addr);
UINT16 amp_find_llcb_by_bd_addr_uuid_starting(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid, UINT16 start);
UINT16 amp_find_br_edr_conn_starting(const BD_ADDR bd_addr, UINT16 start);
UINT16 amp_find_waiting_llcb_by_rh_starting(UINT16 i_rh, UINT16 start);
UINT16 amp_find_waiting_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 start);
amp_llcb* amp_find_waiting_llcb_by_rh_rc_lc(UINT16 i_rh, UINT16 i_rc);
/* Logical links from index start on: in a state and substate (AMP_ANY_SUBST: any) toward
 * that host, controller and local controller 0; moving toward that host and controller,
 * or off local controller 0; operational on a physical link to that host and controller.
 * The index, or AMP_NOT_FOUND. */
#define AMP_ANY_SUBST 255
UINT16 amp_find_llcb_by_state_subst_rh_rc_lc(UINT8 state, UINT8 subst, UINT16 i_rh, UINT16 i_rc,
                                             UINT16 start);
UINT16 amp_find_move_llcb_by_rh_rc_starting(UINT8 subst, UINT16 i_rh, UINT16 i_rc, UINT16 start);
UINT16 amp_find_move_llcb_by_lc_starting(UINT8 subst, UINT16 start);
UINT16 amp_find_operating_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 start);
tAMP_PLCB* amp_find_plcb_by_handle(UINT8 handle, UINT8 amp_idx);
tAMP_PLCB* amp_find_plcb_by_lc_rh(UINT16 i_lc, UINT16 i_rh);
tAMP_PLCB* amp_find_plcb_by_lc_rh_rc(UINT16 i_lc, UINT16 i_rh, UINT16 i_rc);
amp_llcb* amp_find_ll_by_ll_handle(UINT8 amp_idx, UINT16 handle);
/* Logical links from index start on in a state and substate (AMP_ANY_SUBST: any) whose own
 * physical link (or move target) is the one with that handle on that controller. */
UINT16 amp_find_ll_on_pl_in_state_starting(UINT8 amp_idx, UINT8 pl_handle, UINT8 state, UINT8 subst,
                                           UINT16 start);
UINT16 amp_find_ll_move_on_pl_in_state_starting(UINT8 amp_idx, UINT8 pl_handle, UINT8 state, UINT8 subst,
                                                UINT16 start);
/* The channel whose logical link before its move had that handle; NULL (traced) when that
 * channel is no longer in BR_EDR or LOG_LINK_OPERATIONAL, *p_found telling it was there. */
amp_llcb* amp_find_ll_by_ll_move_handle_after_move(UINT16 handle, BOOLEAN* p_found);
/* The channel whose logical link on that physical link (own or move target) has that
 * transmit flow spec identifier: the one a Logical Link Cancel was for. */
amp_llcb* amp_find_canceled_ll(const tAMP_PLCB* pl, UINT8 tx_fs_id);
/* The physical link toward that host awaiting a Create or Disconnect answer with that
 * identifier (0 never matches). */
tAMP_PLCB* amp_find_plcb_by_rh_msg_id(UINT16 i_rh, UINT8 id);
BOOLEAN amp_no_local_ctrlrs(void);
amp_rcb* amp_allocate_rcb(UINT16 psm);
void amp_deallocate_rcb(amp_rcb* p);
tAMP_PLCB* amp_allocate_plcb(tAMP_LCCB* p_lc);
UINT32 amp_usable_bw(UINT32 total_bw, UINT8 amp_status);
BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, UINT8 excl_rc_id, tAMP_LCCB** pp_best_lc,
                                     tAMP_RC** pp_best_rc);
BOOLEAN amp_find_pair_to_move_to(UINT16 cid, UINT8* p_lc_id, UINT8* p_rc_id);
void amp_build_controller_list(UINT8* p_out, UINT16* p_len, UINT16 room);

/* ---- A2MP messages (amp_utils.cc) ---- */
typedef struct {
    UINT8 code;
    UINT8 id;
    UINT16 len;      /* length field: bytes after the header */
    const UINT8* p;  /* the command data */
    UINT16 data_len; /* bytes of command data actually present */
} tAMP_MSG_HDR;
/* TRUE when the header is present and the length field fits the bytes given */
BOOLEAN amp_parse_msg_hdr(const UINT8* p, UINT16 len, tAMP_MSG_HDR* p_hdr);
/* Fields of a received message by code, checked against its minimum length. */
typedef struct {
    UINT16 reason; /* Command Reject */
    UINT16 mtu;    /* Discover Request / Response */
    UINT8 num_masks;
    UINT16 masks[8];
    UINT8 num_ctrls; /* Discover Response, Change Notify */
    UINT8 ctrl_id[16], ctrl_type[16], ctrl_status[16];
    UINT8 ctrl;        /* Get Info / Get AMP Assoc requests, sender of the others */
    UINT8 remote_ctrl; /* receiver's controller id */
    UINT8 status;
    tAMP_CTRL_INFO info;  /* Get Info Response */
    const UINT8* p_assoc; /* Get AMP Assoc Response, Create Physical Link Request */
    UINT16 assoc_len;
} tAMP_MSG_FIELDS;
/* TRUE when the message of that code is well formed; FALSE for a malformed or unknown one */
BOOLEAN amp_parse_msg(const tAMP_MSG_HDR* p_hdr, tAMP_MSG_FIELDS* p_f);
UINT8 amp_next_msg_id(tAMP_RHCB* p_rh);
BOOLEAN amp_send_command_reject(tAMP_RHCB* p_rh, UINT8 id, UINT16 reason);
BOOLEAN amp_send_discov_request(tAMP_RHCB* p_rh);
BOOLEAN amp_send_discov_response(tAMP_RHCB* p_rh, UINT8 id, UINT16 peer_mtu);
BOOLEAN amp_send_change_notify(tAMP_RHCB* p_rh);
BOOLEAN amp_send_change_response(tAMP_RHCB* p_rh, UINT8 id);
BOOLEAN amp_send_get_info_request(tAMP_RHCB* p_rh, tAMP_RC* p_rc);
BOOLEAN amp_send_get_info_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id);
BOOLEAN amp_send_get_info_rsp_status(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id, UINT8 status,
                                     const tAMP_CTRL_INFO* p_info);
BOOLEAN amp_send_get_amp_assoc_rsp_status(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id, UINT8 status);
BOOLEAN amp_send_get_amp_assoc_request(tAMP_RHCB* p_rh, tAMP_RC* p_rc);
BOOLEAN amp_send_get_amp_assoc_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id);
BOOLEAN amp_send_create_phys_link_request(tAMP_RHCB* p_rh, tAMP_LCCB* p_lc, UINT8 rc_id);
BOOLEAN amp_send_create_phys_link_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 requester_id, UINT8 status);
BOOLEAN amp_send_disconnect_phys_link_request(tAMP_RHCB* p_rh, tAMP_LCCB* p_lc, tAMP_PLCB* p_pl);
BOOLEAN amp_send_disconnect_phys_link_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 requester_id, UINT8 status);

/* ---- L2CAP interface (amp_l2cap_if.cc) ---- */
void amp_l2cap_if_init(void);
void amp_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void amp_connect_cfm(UINT16 lcid, UINT16 result);
void amp_connect_pnd(UINT16 lcid);
void amp_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg);
void amp_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg);
void amp_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed);
void amp_disconnect_cfm(UINT16 lcid, UINT16 result);
void amp_qos_violation(BD_ADDR bd_addr);
void amp_data_ind(UINT16 lcid, BT_HDR* p_buf);
void amp_congestion_ind(UINT16 lcid, BOOLEAN congested);
void amp_tx_complete_ind(UINT16 lcid, UINT16 num_sdu);
void amp_chan_create_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id, UINT8 ctrl_id);
void amp_chan_create_cfm(UINT16 lcid, UINT16 result);
void amp_chan_move_ind(UINT16 lcid, UINT8 new_ctrl_id);
void amp_chan_move_resp_conf(UINT16 lcid, UINT16 result, BOOLEAN is_response);
void amp_chan_move_conf_resp(UINT16 lcid);
BOOLEAN amp_get_tx_ext_flow_spec(UINT8 amp_idx, UINT16 ll_handle, UINT8* p_out);
void amp_sign_connect_ind(BD_ADDR bd_addr, BOOLEAN connected, UINT16 reason);
void amp_sig_data_ind(BD_ADDR bd_addr, BT_HDR* p_buf);

/* ---- logical-link state machine (amp_ll_sm.cc) and configuration (amp_ll_cfg.cc) ---- */
typedef struct {
    BD_ADDR bd_addr;
    UINT16 psm;
    UINT8 id;
    UINT8 ctrl_id;
    UINT8 subst;
    UINT32 criteria;
    const tAMP_UUID* p_uuid;
    UINT16 i_lc, i_rh, i_rc;
    UINT8 status;
    UINT16 handle;
    UINT16 result;
    l2c_cfg_info* p_cfg;
    BT_HDR* p_buf;
    UINT16 cid;
    UINT8 lc_id, rc_id;
} tAMP_LL_EVT_DATA;

UINT16 amp_ll_sm_exec(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* p_data);
const char* amp_ll_state_name(UINT8 state);
const char* amp_ll_evt_name(UINT8 event);
const char* amp_cfg_subst_name(UINT8 subst);
amp_llcb* amp_allocate_llcb(UINT16 cid, UINT16 psm);
void amp_deallocate_llcb(UINT16 cid);
UINT16 amp_pass_data_to_l2cap(amp_llcb* p, BT_HDR* p_buf);
void amp_pass_data_to_client(amp_llcb* p, BT_HDR* p_buf);
void amp_deallocate_move_data(amp_llcb* p);
void amp_full_disconnect(amp_llcb* p);
void amp_ll_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void amp_free_held_data(amp_llcb* p);
/* the configuration states */
UINT16 amp_sm_br_edr_config(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* p_data);
UINT16 amp_sm_amp_config(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* p_data);
UINT8 amp_sm_start_log_link_oper(amp_llcb* p, UINT8 oper);
UINT8 amp_sm_start_log_link_oper_immediately(amp_llcb* p, UINT8 oper);
UINT8 amp_flow_spec_mod_for_be_log_chan_is_req(amp_llcb* p, UINT8 oper);
void amp_save_bell_handle(amp_llcb* p, BOOLEAN is_move);
void amp_set_be_flow_spec(l2c_ext_flow_spec* p_fs);
UINT8 amp_next_fs_id(void);
void amp_sm_proc_final_cfg(amp_llcb* p);
void amp_combine_config_req_conf(l2c_cfg_info* p_dst, const l2c_cfg_info* p_rsp);
void amp_adjust_config_confirm(amp_llcb* p, const l2c_cfg_info* p_rsp);
BOOLEAN amp_is_best_effort(const amp_llcb* p);

/* ---- the physical side, channel moves, remote hosts (replaced when AMP controllers are in) ---- */
void amp_init(void);
void amp_manager_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
UINT8 amp_chan_move_req(UINT16 cid);
UINT16 amp_sm_moving(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* p_data);
UINT16 amp_sm_move_event(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* p_data);
tAMP_RHCB* amp_add_rem_host(const BD_ADDR bd_addr, UINT8 state);
void amp_remove_rem_host(tAMP_RHCB* p_rh);
void amp_rh_proc_get_info_req(tAMP_RHCB* p_rh, UINT8 id, UINT16 len, const tAMP_MSG_FIELDS* p_f);
void amp_rh_proc_get_assoc_req(tAMP_RHCB* p_rh, UINT8 id, UINT16 len, const tAMP_MSG_FIELDS* p_f);
void amp_phys_chan_proc_msg(UINT16 i_rh, const tAMP_MSG_HDR* p_hdr, const tAMP_MSG_FIELDS* p_f);
void amp_as_count(amp_llcb* p, UINT16 len);
void amp_as_start_rc_counting(amp_llcb* p);
void amp_lc_refresh_power_timer(UINT16 i_lc);
void amp_rh_prepare_info_or_assoc(amp_llcb* p);
void amp_pl_sm_create(tAMP_PLCB* p_pl, UINT16 i_rh, UINT8 rc_id);

/* ---- local controller (amp_main.cc) ---- */
BOOLEAN AMP_Add_LC(UINT16 i_lc, UINT8* p_hci_info);
BOOLEAN AMP_Remove_LC(UINT16 i_lc);
void AMP_DeviceResetComplete(UINT16 i_lc);
BOOLEAN amp_hcic_read_local_amp_info_resp(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_read_local_amp_assoc_resp(UINT8* p, UINT8 amp_idx, UINT16 param_len);
/* p: the bytes after the A2MP header; len: the whole message with its header */
void amp_process_rcvd_get_info_request(UINT8 id, const UINT8* p, UINT16 i_rh, UINT16 len);
void amp_process_rcvd_get_amp_assoc_request(UINT8 id, const UINT8* p, UINT16 i_rh, UINT16 len);
void amp_send_loc_amp_info_to_remotes(tAMP_LCCB* p_lc, BOOLEAN success);
void amp_send_loc_amp_assoc_to_remotes(tAMP_LCCB* p_lc, BOOLEAN success);
void amp_lc_get_tout(tAMP_REQ_SET* p_set);
void amp_request_acl_disconn(const BD_ADDR bd_addr);

/* ---- remote hosts, discovery and auto-switch (amp_rh.cc) ---- */
UINT16 amp_add_rh(const BD_ADDR bd_addr);
BOOLEAN amp_remove_rh(const BD_ADDR bd_addr);
void amp_remove_rh_by_ind(UINT16 i_rh);
UINT16 amp_num_entries_in_ctrlr_list(UINT8* p_list, UINT16 len);
void amp_process_discover_request(const UINT8* p, UINT16 len, UINT16 i_rh, UINT8 id);
BOOLEAN amp_save_discover_response(const UINT8* p, UINT16 len, UINT16 i_rh);
void amp_has_change_notify_to_send(void);
void amp_process_change_notify(const UINT8* p, UINT16 len, UINT16 i_rh);
BOOLEAN amp_prep_get_request(tAMP_RHCB* p_rh, tAMP_RC* p_rc, UINT8 code);
BOOLEAN amp_save_get_info_response(UINT16 i_rh, UINT16 i_rc, UINT16 len, const UINT8* p);
void amp_start_rcs_assoc_collect(UINT16 i_rh, UINT16 i_rc);
BOOLEAN amp_save_get_assoc_response(tAMP_RC* p_rc, UINT16 len, const UINT8* p);
UINT16 amp_new_best_pair(tAMP_LCCB* p_lc, tAMP_RHCB* p_rh, tAMP_RC* p_rc);
void amp_release_rc(tAMP_RHCB* p_rh, UINT16 i_rc);
void amp_incr_br_edr_auto_sw_cnt(amp_llcb* p, UINT16 len);
void amp_incr_amp_ctrl_auto_sw_cnt(amp_llcb* p, UINT16 len);
void amp_rh_auto_sw_tout(tAMP_RHCB* p_rh);
void amp_rc_auto_sw_tout(tAMP_RC* p_rc);

/* ---- physical-link state machine (amp_pl_sm.cc) ---- */
#define AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT 1
#define AMP_PL_SUBST_WAIT_WRITE_REM_ASSOC 2
#define AMP_PL_SUBST_WAIT_CHANN_SELECT 3
#define AMP_PL_SUBST_WAIT_READ_LOCAL_ASSOC 4
#define AMP_PL_SUBST_WAIT_CREATE_COMPL 5
#define AMP_PL_SUBST_WAIT_ACCEPT_STAT 11
#define AMP_PL_SUBST_ACC_WAIT_WRITE_REM_ASSOC 12
#define AMP_PL_SUBST_WAIT_ACCEPT_COMPL 13
#define AMP_PL_SUBST_DISCONN_FROM_OPERAT 21
#define AMP_PL_SUBST_DISCONN_FROM_CONN 22
#define AMP_PL_SUBST_DISCONN_TO_ACCEPT 23
/* events; the data each takes is given beside it */
#define AMP_PL_EVT_CREATE_REQ 20        /* tAMP_PL_CREATE_DATA */
#define AMP_PL_EVT_DISCON_REQ 21        /* none */
#define AMP_PL_EVT_DISCON_TO_ACCEPT 22  /* none */
#define AMP_PL_EVT_DISCON_DEAD_RH 23    /* none */
#define AMP_PL_EVT_CREATE_FAIL 24       /* none */
#define AMP_PL_EVT_PEER_CREATE_REQ 30   /* tAMP_PL_CREATE_DATA */
#define AMP_PL_EVT_HCI_CREATE_STAT 40   /* UINT8 status */
#define AMP_PL_EVT_HCI_WRITE_ASSOC 41   /* HCI bytes: status, handle */
#define AMP_PL_EVT_HCI_CHAN_SELECT 42   /* HCI bytes: handle */
#define AMP_PL_EVT_HCI_READ_ASSOC 43    /* UINT8 status */
#define AMP_PL_EVT_HCI_PL_COMPLETE 44   /* HCI bytes: status, handle */
#define AMP_PL_EVT_HCI_ACCEPT_STAT 45   /* UINT8 status */
#define AMP_PL_EVT_HCI_DISC_STAT 46     /* UINT8 status */
#define AMP_PL_EVT_HCI_DISC_COMPLETE 47 /* HCI bytes: status, handle, reason */
#define AMP_PL_EVT_TIMEOUT 50           /* none */
#define AMP_PL_EVT_LC_READY 70          /* none */
typedef struct {
    UINT16 i_lc;
    UINT16 rc_id;
    UINT16 i_rh;
} tAMP_PL_CREATE_DATA;
/* TRUE when the state took the event */
BOOLEAN amp_pl_sm_exec(tAMP_PLCB* p_pl, UINT8 event, void* p_data);
UINT16 amp_move_ll_from_pl(tAMP_PLCB* p_pl);
void amp_deallocate_plcb(tAMP_PLCB* p_pl, BOOLEAN counted);
void amp_pl_status_notification(tAMP_PLCB* p_pl);
void amp_pl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);

/* AMP keys (32 bytes, least significant byte first) */
#define AMP_KEY_LEN 32
#define AMP_KEY_GAMP 0
#define AMP_KEY_802_11 1
#define AMP_KEY_ECMA 2
#define AMP_KEY_NO_BR_EDR 255
BOOLEAN amp_sec_hmac(const UINT8* p_text, const UINT8* p_key, UINT8* p_out);
void amp_sec_calc_gamp(const BD_ADDR bd_addr, const UINT8* p_input, UINT8* p_out);
void amp_all_rcs_on_rh_disconn_starts(const BD_ADDR bd_addr);
/* Prepares the dedicated key of a new physical link to pl->bd_addr for a local controller
 * of ctrl_type; FALSE (key type to save 255) when there is no BR/EDR link key. */
BOOLEAN amp_sec_prepare_pl_key(tAMP_PLCB* p_pl, UINT8 ctrl_type);
void amp_pl_save_amp_key(tAMP_PLCB* p_pl);
void amp_pl_disconnect(tAMP_PLCB* p_pl);
void amp_pl_start_inact_timer(tAMP_PLCB* p_pl, UINT32 secs);
void amp_pl_stop_inact_timer(tAMP_PLCB* p_pl);
tAMP_PLCB* amp_find_operational_pl(const BD_ADDR bd_addr, tAMP_LCCB* p_lc);
void amp_waiting_use_br_edr(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc);
void btm_amp_dev_enable(UINT8 index, UINT8 enable);

/* ---- the physical channel: A2MP physical-link requests and HCI events (amp_phys_chan.cc) ---- */
/* Create Physical Link Response and Disconnect Physical Link Response status values */
#define AMP_CPL_SUCCESS 0
#define AMP_CPL_INVALID_CTRL_ID 1
#define AMP_CPL_CANT_START 2
#define AMP_CPL_COLLISION 3
#define AMP_CPL_ALREADY_EXISTS 5
#define AMP_CPL_SECURITY 6
#define AMP_DPL_SUCCESS 0
#define AMP_DPL_INVALID_CTRL_ID 1
#define AMP_DPL_NO_LINK 2
/* Each takes the whole message from its code byte and the bytes of it at hand. */
UINT8 amp_rcvd_create_phys_link_request(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh);
UINT8 amp_rcvd_create_phys_link_response(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh);
UINT8 amp_rcvd_disconnect_phys_link_request(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh);
UINT8 amp_rcvd_disconnect_phys_link_response(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh);
UINT8 amp_start_phys_link_creation(UINT16 i_rh, UINT16 i_rc);
void amp_sec_comp(BD_ADDR bd_addr, void* p_ref_data, UINT8 result);
tAMP_PLCB* amp_find_phys_link_to_rc(tAMP_LCCB* p_lc, const tAMP_RC* p_rc);
tAMP_PLCB* amp_find_operational_phys_link_to_bd_addr(tAMP_LCCB* p_lc, const BD_ADDR bd_addr);
BOOLEAN amp_save_amp_assoc_to_accept(tAMP_PLCB* p_pl, UINT16 len, const UINT8* p_assoc);
BOOLEAN amp_win_race(UINT16 i_rh);

/* ---- channels waiting for a physical link (amp_wait.cc) ---- */
UINT16 amp_start_l2cap_conn_for_pl(tAMP_PLCB* p_pl);
UINT16 amp_start_l2cap_conn_with_cid(UINT16 i_lc, UINT16 i_pl, amp_llcb* p);
UINT16 amp_use_br_edr_for_one(amp_llcb* p);
UINT8 amp_use_br_edr_for_all_on_rh(UINT16 i_rh);
UINT8 amp_use_br_edr_for_all_on_rh_rc(UINT16 i_rh, UINT16 i_rc);
UINT8 amp_use_br_edr_for_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc);
UINT8 amp_amp_mgr_is_absent_on_rh(UINT16 i_rh);
void amp_process_held_requests(tAMP_LCCB* p_lc, tAMP_PLCB* p_pl);
/* a peer's move request held for the physical link: pending answer, then the logical link */
void amp_move_resume_held(amp_llcb* p);
/* criteria as the physical side reads them: the auto-switch bit off once the peer's
 * BR/EDR traffic is above the threshold */
UINT32 amp_effective_criteria(const amp_llcb* p, const tAMP_RHCB* p_rh);

#endif
