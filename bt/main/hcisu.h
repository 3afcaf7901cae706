/*
 * The HCI transport task ("HCI", task 0) and its transport interface.
 *
 * Only this task writes to the UART; other tasks hand it packets and control requests
 * through its mailbox 2 with the zqe_hcisu_ calls, which give up silently when no buffer
 * is free. Complete received packets go to the stack task's mailbox 0.
 */
#ifndef HCISU_H
#define HCISU_H

#include "bt_types.h"
#include "gki.h"

#define HCISU_MSG_HCI_CMD 0x2000
#define HCISU_MSG_ACL_DATA 0x2100
#define HCISU_MSG_SCO_DATA 0x2200
#define HCISU_MSG_LM_DIAG 0x2C00
#define HCISU_MSG_RECONFIG 0x5001
#define HCISU_MSG_UPDATE_BAUD 0x5002
#define HCISU_MSG_LP_ENABLE 0x5003
#define HCISU_MSG_LP_DISABLE 0x5004
#define HCISU_MSG_LP_APP_SLEEPING 0x5005
#define HCISU_MSG_LP_ALLOW_SLEEP 0x5006
#define HCISU_MSG_LP_WAKEUP_HOST 0x5007
#define HCISU_MSG_START_QUICK_TIMER 0x500A
#define HCISU_MSG_USERIAL_OP 0x5080

#define HCISU_EVT_RX 0x0100
#define HCISU_RECFG_LP 0
#define HCISU_RECFG_BAUD 0x100

typedef void(tHCISU_CBACK)(UINT8 result);

/* The transport interface, in table order. */
typedef struct {
    void (*init)(UINT8 rcv_task, UINT8 sig_task, UINT16 rcv_evt);
    UINT8 (*open)(const void* p_cfg);
    void (*close)(void);
    UINT8 (*send)(BT_HDR* p_msg);
    UINT32 (*handle_event)(UINT16 events);
    void (*recfg)(UINT16 kind, UINT8* p_cfg, tHCISU_CBACK* p_cback);
} tHCISU_IF;

/* the H4 configuration: port, speed index, format, flags */
typedef struct {
    UINT8 port;
    UINT8 baud;
    UINT16 fmt;
    UINT32 flags;
} tHCISU_H4_CFG;
#define HCISU_H4_CFG_FLOW 0x1
#define HCISU_H4_CFG_DISCARD 0x2

extern const tHCISU_IF* p_hcisu_if;
extern const void* p_hcisu_cfg;
extern tHCISU_H4_CFG zqe_hcisu_h4_cfg;
extern const tHCISU_IF hcisu_h4;

void zqe_hcisu_task(UINT32 param);
void zqe_hcisu_send(BT_HDR* p_msg, UINT16 event);
void zqe_hcisu_lp_enable(const UINT8* p_cfg, tHCISU_CBACK* p_cback);
void zqe_hcisu_lp_disable(tHCISU_CBACK* p_cback);
void zqe_hcisu_lp_app_sleeping(void);
void zqe_hcisu_lp_allow_bt_device_sleep(void);
void zqe_hcisu_lp_wakeup_host(void);
void zqe_hcisu_update_baud_rate(UINT8 baud, UINT32 clock_rate, tHCISU_CBACK* p_cback);
void zqe_hcisu_reconfig(UINT16 kind, const UINT8* p_cfg, tHCISU_CBACK* p_cback);
void zqe_hcisu_userial_oper(tHCISU_CBACK* p_cback, UINT8 port, UINT8 op, UINT8 option);
void zqe_hcisu_start_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 ticks);
void zqe_hcisu_stop_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle);
UINT32 zqe_hcisu_reset_slip(UINT32 x);
UINT32 zqe_hcisu_lp_h4ibss_evt(UINT32 x);
/* Selects the H4 transport (start-up, before the task runs). */
void zqe_hcisu_select_h4(void);
extern tGKI_TIMER_LIST hcisu_quick_timer_queue;

/* AMP transport over the WLAN driver (controller id 1). HCISU_AmpInit returns 1 when the
 * port opened; hcisu_amp_send takes a command or ACL buffer (1) or refuses it (0), and
 * frees it either way; HCISU_AmpShutdown with a non-zero flag first reports the
 * controller absent. */
int HCISU_AmpInit(void);
UINT8 hcisu_amp_send(UINT8 ctrl_id, BT_HDR* p_msg);
void HCISU_AmpShutdown(UINT8 report_absent);
UINT8 hcisu_amp_port_state(void);

/* low power and speed change, run in this task */
void HCILP_Enable(const UINT8* p_cfg, tHCISU_CBACK* p_cback);
void HCILP_Disable(tHCISU_CBACK* p_cback);
void HCILP_AppSleeping(void);
void HCILP_AllowBTDeviceSleep(void);
void HCILP_WakeupHost(void);
void HCILP_WakeupBTDevice(void);
void HCILP_IsTxDoneCplted(UINT8 done);
UINT8 HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock_rate, tHCISU_CBACK* p_cback);

#endif
