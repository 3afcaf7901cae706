/*
 * The stack task ("BTU", task 1) and the HCI command and event layer.
 *
 * Ground rules
 * - Every protocol layer, its callbacks and its timers run in this task; the layers take
 *   no locks among themselves. Other tasks reach the stack only through mailbox 0
 *   (stack messages, HCI commands built elsewhere), mailbox 2 (application-layer
 *   messages) and the timer start/stop calls below.
 * - HCI commands queue per controller against the controller's credits; each sent
 *   command (but Reset and Host Number Of Completed Packets) is copied and timed (8 s).
 *   Completions come back by opcode to the layer's handler; events by event code.
 * - Buffers: a message read from mailbox 0 is freed here unless its route owns it.
 */
#ifndef BTU_H
#define BTU_H

#include "bt_types.h"
#include "btu_upper.h"
#include "gki.h"

/* mailbox-0 message classes */
#define BTU_MSG_HCI_EVT 0x1000
#define BTU_MSG_ACL_DATA 0x1100
#define BTU_MSG_SCO_DATA 0x1200
#define BTU_MSG_LM_DIAG 0x1300
#define BTU_MSG_HCI_CMD 0x1600
#define BTU_MSG_L2C_SEG_XMITTED 0x1900
/* from the transport: the controller link went away (layer_specific 0) or is back (1) */
#define BTU_MSG_HCI_LINK 0x1A00
#define BTU_MSG_OBX_CL_RFC 0x3100
#define BTU_MSG_OBX_SR_RFC 0x3200
#define BTU_MSG_OBX_CL_L2C 0x3400
#define BTU_MSG_OBX_SR_L2C 0x3500
#define BTU_MSG_SAP 0x3A00
#define BTU_MSG_START_TIMER 0x3E00
#define BTU_MSG_START_QUICK_TIMER 0x3F00
#define BTU_MSG_BPP_PR 0x6100
#define BTU_MSG_BPP_SND 0x6200
#define BTU_MSG_BIP 0x6300
#define BTU_MSG_MASK 0xFF00

/* timer types of the stack task's lists */
#define BTU_TTYPE_BTM_DEV_CTL 1
#define BTU_TTYPE_L2CAP_LINK 2
#define BTU_TTYPE_L2CAP_CHNL 3
#define BTU_TTYPE_L2CAP_HOLD 4
#define BTU_TTYPE_SDP 5
#define BTU_TTYPE_BTM_DISC 8
#define BTU_TTYPE_BTM_ACL 9
#define BTU_TTYPE_BTM_RMT_NAME 10
#define BTU_TTYPE_RFCOMM_MFC 11
#define BTU_TTYPE_RFCOMM_PORT 12
#define BTU_TTYPE_USER_FUNC 22
#define BTU_TTYPE_BNEP 50
#define BTU_TTYPE_OBX_CLIENT_TO 51
#define BTU_TTYPE_OBX_SERVER_TO 52
#define BTU_TTYPE_OBX_SVR_SESS_TO 53
#define BTU_TTYPE_AVDT_CCB_RET 61
#define BTU_TTYPE_AVDT_SCB_TC 64
#define BTU_TTYPE_HID_HOST_REPAGE_TO 66
#define BTU_TTYPE_SAP_TO 68
#define BTU_TTYPE_HCILP 74
#define BTU_TTYPE_L2CAP_FCR_ACK 78
#define BTU_TTYPE_L2CAP_INFO 79
#define BTU_TTYPE_BTU_CMD_CMPL 80
#define BTU_TTYPE_BTM_AMP 84
#define BTU_TTYPE_AMP_FIRST 86
#define BTU_TTYPE_AMP_LAST 96
#define BTU_TTYPE_BTA_FM 110   /* the FM receiver module (10 ms list) */
#define BTU_TTYPE_BTAPP_FM 111 /* the FM receiver adaptation (10 ms list) */
#define BTU_TTYPE_BTA_FMTX 112 /* the FM transmitter module (10 ms list) */

#define BTU_MAX_LOCAL_CTRLS 2
#define BTU_MAX_REG_TIMER 2
#define BTU_MAX_REG_EVENT 16
#define BTU_MAX_TIMER_ROUTES 24
#define BTU_CMD_CMPL_TIMEOUT 8
#define BTU_DEFAULT_ACL_PKT_SIZE 676

typedef void(tBTU_TIMER_CALLBACK)(tGKI_TIMER_LIST_ENTRY* p_tle);
typedef void(tBTU_EVENT_CALLBACK)(BT_HDR* p_msg);

typedef struct {
    tGKI_QUEUE pending_q;
    tGKI_QUEUE sent_q;
    UINT16 credits;
    tGKI_TIMER_LIST_ENTRY cmd_timer;
} tBTU_CMD_CTRL;

typedef struct {
    tGKI_TIMER_LIST_ENTRY* p_tle;
    tBTU_TIMER_CALLBACK* timer_cb;
} tBTU_TIMER_REG;

typedef struct {
    UINT16 event_range;
    tBTU_EVENT_CALLBACK* event_cb;
} tBTU_EVENT_REG;

/* The layer that handles a range of timer types on one of BTU's two lists. */
typedef struct {
    UINT16 first, last;
    BOOLEAN quick;
    tBTU_TIMER_CALLBACK* handler;
} tBTU_TIMER_ROUTE;

typedef struct {
    tBTU_TIMER_REG timer_reg[BTU_MAX_REG_TIMER];
    tBTU_EVENT_REG event_reg[BTU_MAX_REG_EVENT];
    tBTU_TIMER_ROUTE timer_route[BTU_MAX_TIMER_ROUTES];
    /* the handler tables of the layers above (btu_upper.h), from their inits */
    const tBTU_BTM_HANDLERS* btm_handlers;
    const tBTU_L2C_HANDLERS* l2c_handlers;
    const tBTU_SYS_HANDLERS* sys_handlers;
    tGKI_TIMER_LIST quick_timer_queue;
    tGKI_TIMER_LIST timer_queue;
    tBTU_CMD_CTRL cmd_ctrl[BTU_MAX_LOCAL_CTRLS];
    UINT16 hcit_acl_data_size; /* the controller's ACL data length */
    UINT16 hcit_acl_pkt_size;  /* that plus the 4-byte ACL header */
    UINT8 trace_level;
} tBTU_CB;

extern tBTU_CB btu_cb;

/* ---- the task ---- */
void ZQE_Init(void);
void btu_task(UINT32 param);
/* The daemon core hands BTU what the stack task runs first, once the transport is open:
 * the layers' inits in their start-up order and the application layer's start. Without it
 * the task traces an error and initialises no layer. */
typedef void(tBTU_STARTUP)(void);
void BTU_SetStartup(tBTU_STARTUP* p_startup);
UINT8 BTU_SetTraceLevel(UINT8 level);
/* Each layer's init routes its own timer types (first to last, on the quick list or the
 * seconds list) to its handler; BTU's timer lists dispatch through these routes, after
 * ZQE_Init cleared them. FALSE, and nothing routed, when a type of the range has another
 * handler or the table is full; routing the same range to the same handler again is kept
 * as it is. A timer of a type nobody routed is traced as an error and dropped. */
BOOLEAN btu_route_timer_types(UINT16 first, UINT16 last, BOOLEAN quick, tBTU_TIMER_CALLBACK* handler);
UINT16 BTU_AclPktSize(void);
/* Routes one mailbox-0 message; the buffer is freed unless its route owns it. */
void btu_route_mbox0_msg(BT_HDR* p_msg);
/* Ages a list by one and serves its expired head entries (quick = the 10 ms list). */
void btu_process_timer_list(BOOLEAN quick);

/* ---- timers (any task) ---- */
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec);
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle);
void btu_start_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_ticks);
void btu_stop_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle);
UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENTRY* p_tle);
void btu_register_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout, tBTU_TIMER_CALLBACK* cb);
void btu_deregister_timer(tGKI_TIMER_LIST_ENTRY* p_tle);
void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* cb);
void btu_deregister_event_range(UINT16 range);
void btu_uipc_rx_cback(BT_HDR* p_msg);
void btu_check_bt_sleep(void);

/* ---- HCI command and event layer ---- */
void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR* p_buf);
void btu_hcif_process_event(UINT8 controller_id, BT_HDR* p_msg);
void btu_hcif_cmd_timeout(UINT8 controller_id);
void btu_hcif_flush_cmd_queue(void);
void btu_hcif_command_complete_evt(UINT8 controller_id, UINT8* p, UINT16 evt_len);
void btu_hcif_command_status_evt(UINT8 controller_id, UINT8* p);
void btu_hcif_hdl_command_complete(UINT16 opcode, UINT8* p, UINT16 evt_len, void* p_cplt_cback,
                                   UINT8 controller_id);
void btu_hcif_hdl_command_status(UINT16 opcode, UINT8 status, UINT8* p_cmd, void* p_vsc_status_cback,
                                 UINT8 controller_id);
void btu_hcif_send_host_rdy_for_data(void);

/* the GPS tunnel's consolidation of queued 0xFC89 commands: 0 drop the hand, 1 stop,
 * 2 send the command now in hand (*pp_buf, which it may have changed) */
UINT8 btu_hcif_gps_consolidate(UINT8 controller_id, BT_HDR** pp_buf);
UINT8 btu_hcif_consolidate_gps(BT_HDR** pp, tGKI_QUEUE* q);
BOOLEAN btu_hcif_is_gps_cmd(BT_HDR* p);

#endif
