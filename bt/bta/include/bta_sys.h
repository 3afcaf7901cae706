/*
 * The application frame (system manager) of the application layer.
 *
 * Ground rules
 * - Every application-layer module runs in the stack task "BTU". A module registers a
 *   handler for its BTA id; public application-layer functions, on any thread, only fill
 *   a pool buffer and post it with bta_sys_sendmsg. The stack task hands each message of
 *   its mailbox 2 to the handler of the id in the event's high byte.
 * - A handler returns TRUE to let the frame free the buffer, FALSE when it kept it.
 * - Timers, connection hooks and the hardware-module manager run in the stack task; the
 *   call-ins of the hardware manager may be called anywhere (they only post).
 * - The registration table is written without a lock: a module registers before its
 *   first message can arrive.
 */
#ifndef BTA_SYS_H
#define BTA_SYS_H

#include "bt_types.h"
#include "gki.h"

/* ---- module ids: high byte of every application-layer event ---- */
#define BTA_ID_SYS 0
#define BTA_ID_DM 1
#define BTA_ID_DM_SEARCH 2
#define BTA_ID_DG 4
#define BTA_ID_AG 5
#define BTA_ID_OPC 6
#define BTA_ID_OPS 7
#define BTA_ID_FTS 8
#define BTA_ID_PR 12
#define BTA_ID_BIC 13
#define BTA_ID_SC 17
#define BTA_ID_AV 18
#define BTA_ID_AV2 19
#define BTA_ID_HH 23
#define BTA_ID_PBS 24
#define BTA_ID_JV 26
#define BTA_ID_MSE 28
#define BTA_ID_FM 31
#define BTA_ID_FMTX 32
#define BTA_ID_GPS 34
#define BTA_ID_PRM 35
#define BTA_ID_BUSAPP 38
#define BTA_ID_MAX 39

#define BTA_SYS_EVT_START(id) ((UINT16)((id) << 8))

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR* p_msg);
typedef void(tBTA_SYS_DISABLE)(void);

/* One constant record per module, owned by the module. */
typedef struct {
    tBTA_SYS_EVT_HDLR* hdl_event;
    tBTA_SYS_DISABLE* disable; /* may be NULL; run when the module's hardware is disabled */
} tBTA_SYS_ID_REG;

/* ---- hardware modules of the combined controller ---- */
#define BTA_SYS_HW_BLUETOOTH 1
#define BTA_SYS_HW_FMRX 2
#define BTA_SYS_HW_FMTX 3
#define BTA_SYS_HW_GPS 4
#define BTA_SYS_MAX_HW_MODULES 6

/* hardware-manager events (local events of id 0) */
#define BTA_SYS_API_ENABLE_EVT 0
#define BTA_SYS_EVT_ENABLED_EVT 1
#define BTA_SYS_EVT_STACK_ENABLED_EVT 2
#define BTA_SYS_API_DISABLE_EVT 3
#define BTA_SYS_EVT_DISABLED_EVT 4
#define BTA_SYS_ERROR_EVT 5
#define BTA_SYS_MAX_EVT 6

/* hardware-manager states */
#define BTA_SYS_HW_OFF 0
#define BTA_SYS_HW_STARTING 1
#define BTA_SYS_HW_ON 2
#define BTA_SYS_HW_STOPPING 3

/* A hardware-manager request or report: event (0 << 8) | hardware event. */
typedef struct {
    BT_HDR hdr;
    UINT16 hw_module;
} tBTA_SYS_HW_MSG;

/* 1: the controller is up for you; 0: it is off for you. */
typedef void(tBTA_SYS_HW_CBACK)(int event);

/* ---- the frame ---- */
void bta_sys_init(void);
void bta_sys_register(UINT8 id, const tBTA_SYS_ID_REG* p_reg);
void bta_sys_deregister(UINT8 id);
BOOLEAN bta_sys_is_register(UINT8 id);
/* Any thread: the buffer passes to the stack task. */
void bta_sys_sendmsg(void* p_msg);
/* Stack task: one message of its mailbox 2. */
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_set_trace_level(UINT8 level);
void bta_sys_disable_timers(void);
/* Stack task: each expiry of its timer 1. */
void bta_sys_timer_update(void);

/* hardware-module manager */
void bta_sys_hw_register(UINT8 module, tBTA_SYS_HW_CBACK* cback);
void bta_sys_hw_unregister(UINT8 module);
/* Runs the disable functions of the registered ids that belong to the module. */
void bta_sys_disable(UINT8 module);
BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg);
void bta_sys_hw_co_enable(UINT8 module);
void bta_sys_hw_co_disable(UINT8 module);
/* Any thread: posts a hardware-manager message for the module; FALSE when no buffer. */
BOOLEAN bta_sys_hw_send(UINT8 hw_evt, UINT16 module);
void bta_sys_hw_ci_enabled(UINT8 module);
void bta_sys_hw_ci_disabled(UINT8 module);
void bta_sys_hw_btm_cback(UINT8 status);

/* ---- periodic timer service ---- */
/* In a tPTIM list an entry's ticks count milliseconds and its event is the message posted
 * at expiry when it has no callback. */
typedef struct {
    tGKI_TIMER_LIST timer_queue;
    INT32 period;
    UINT32 last_gki_ticks;
    UINT8 timer_id;
} tPTIM;

void ptim_init(tPTIM* p_cb, UINT16 period, UINT8 timer_id);
void ptim_start_timer(tPTIM* p_cb, tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, INT32 timeout);
void ptim_stop_timer(tPTIM* p_cb, tGKI_TIMER_LIST_ENTRY* p_tle);
void ptim_timer_update(tPTIM* p_cb);
/* the application layer's timers (1000 ms checks) */
void bta_sys_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, INT32 timeout);
void bta_sys_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle);

/* ---- connection hooks ---- */
#define BTA_SYS_CONN_OPEN 0
#define BTA_SYS_CONN_CLOSE 1
#define BTA_SYS_APP_OPEN 2
#define BTA_SYS_APP_CLOSE 3
#define BTA_SYS_SCO_OPEN 4
#define BTA_SYS_SCO_CLOSE 5
#define BTA_SYS_CONN_IDLE 6
#define BTA_SYS_CONN_BUSY 7
#define BTA_SYS_CONN_AMP 8
#define BTA_SYS_PLCY_SET 16
#define BTA_SYS_PLCY_CLR 17
#define BTA_SYS_PLCY_DEF_SET 18
#define BTA_SYS_PLCY_DEF_CLR 19
#define BTA_SYS_ROLE_CHANGE 20

typedef void(tBTA_SYS_CONN_CBACK)(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
typedef void(tBTA_SYS_CONN_SCO_CBACK)(UINT8 status, UINT8 num_sco_links, UINT8 app_id, BD_ADDR peer_addr);
typedef void(tBTA_SYS_CONN_POLICY_CBACK)(UINT8 status, UINT8 id, UINT16 policy, BD_ADDR peer_addr);
typedef void(tBTA_SYS_ROLE_SWITCH_CBACK)(UINT8 status, UINT8 new_role, UINT8 hci_status, BD_ADDR peer_addr);
typedef void(tBTA_SYS_EIR_CBACK)(UINT16 uuid16, BOOLEAN adding);

void bta_sys_rm_register(tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK* p_cback);
void bta_sys_policy_register(tBTA_SYS_CONN_POLICY_CBACK* p_cback);
void bta_sys_sco_register(tBTA_SYS_CONN_SCO_CBACK* p_cback);
void bta_sys_role_chg_register(tBTA_SYS_ROLE_SWITCH_CBACK* p_cback);
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK* p_cback);

void bta_sys_conn_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_conn_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_app_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_app_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_use(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_sco_unuse(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_idle(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_busy(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_amp(UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
void bta_sys_set_policy(UINT8 id, UINT16 policy, BD_ADDR peer_addr);
void bta_sys_clear_policy(UINT8 id, UINT16 policy, BD_ADDR peer_addr);
void bta_sys_set_default_policy(UINT8 id, UINT16 policy);
void bta_sys_clear_default_policy(UINT8 id, UINT16 policy);
void bta_sys_notify_role_chg(BD_ADDR peer_addr, UINT8 new_role, UINT8 hci_status);
void bta_sys_add_uuid(UINT16 uuid16);
void bta_sys_remove_uuid(UINT16 uuid16);

/* ---- utilities (reentrant) ---- */
#define BTA_UTL_SET_COD_MAJOR_MINOR 0x01
#define BTA_UTL_SET_COD_SERVICE_CLASS 0x02
#define BTA_UTL_CLR_COD_SERVICE_CLASS 0x04
#define BTA_UTL_SET_COD_ALL 0x08
#define BTA_UTL_INIT_COD 0x0a

typedef struct {
    UINT8 minor;
    UINT8 major;
    UINT16 service;
} tBTA_UTL_COD;

INT16 utl_str2int(const char* p_s);
int utl_strucmp(const char* p_s, const char* p_t);
UINT8 utl_itoa(UINT16 i, char* p_s);
BOOLEAN utl_isintstr(const char* p_s);
BOOLEAN utl_isdialstr(const char* p_s);
BOOLEAN utl_set_device_class(tBTA_UTL_COD* p_cod, UINT8 cmd);
void utl_freebuf(void** p);

extern const BD_ADDR bd_addr_any;
void bdcpy(BD_ADDR a, const BD_ADDR b);
int bdcmp(const BD_ADDR a, const BD_ADDR b);
int bdcmpany(const BD_ADDR a);
void bdsetany(BD_ADDR a);

#endif
