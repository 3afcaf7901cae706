/* The HCI transport task: moves packets between the stack task and the UART and runs the
 * transport's control requests in the same thread as the traffic. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "disp_gates.h"
#include "hcisu.h"
#include "upio.h"
#include "userial.h"
#include "zqe_main.h"

const tHCISU_IF* p_hcisu_if;
const void* p_hcisu_cfg;
tHCISU_H4_CFG zqe_hcisu_h4_cfg = {0, 7, 0x0209, 0};
tGKI_TIMER_LIST hcisu_quick_timer_queue;

void zqe_hcisu_select_h4(void) {
    p_hcisu_cfg = &zqe_hcisu_h4_cfg;
    p_hcisu_if = &hcisu_h4;
}

static BT_HDR* hcisu_msg(UINT16 event, UINT16 data_len) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + data_len));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof(BT_HDR) + data_len);
    p->event = event;
    return p;
}

static void hcisu_post(BT_HDR* p) {
    GKI_send_msg(HCI_TASK, TASK_MBOX_2, p);
}

/* Control message layouts (data area, native order). The callback sits at the next
 * word boundary after the fields in front of it. */
typedef struct {
    UINT32 kind;
    UINT8 cfg[14];
    tHCISU_CBACK* p_cback;
} tHCISU_RECFG_MSG;
typedef struct {
    UINT8 baud;
    UINT8 pad[3];
    UINT32 clock;
    tHCISU_CBACK* p_cback;
} tHCISU_BAUD_MSG;
typedef struct {
    UINT8 has_cfg;
    UINT8 pad;
    UINT8 cfg[14];
    tHCISU_CBACK* p_cback;
} tHCISU_LP_MSG;
typedef struct {
    tHCISU_CBACK* p_cback;
    UINT8 port;
    UINT8 op;
    UINT8 option;
} tHCISU_USERIAL_MSG;

void zqe_hcisu_send(BT_HDR* p_msg, UINT16 event) {
    p_msg->event = event;
    UINT8 ctrl = (UINT8)(event & 0xFF);
    /* the capture records these once the transport has written them */
    switch (event & 0xFF00) {
        case HCISU_MSG_HCI_CMD:
            DispHciTxCmd(p_msg);
            break;
        case HCISU_MSG_ACL_DATA:
            DispL2CCmd(p_msg, 0);
            DispHciTxAclData(p_msg);
            break;
        case HCISU_MSG_SCO_DATA:
            DispHciTxScoData(p_msg);
            break;
        default:
            break;
    }
    if (ctrl == 0) {
        GKI_send_msg(HCI_TASK, TASK_MBOX_2, p_msg);
    } else {
        p_msg->event &= 0xFF00;
        hcisu_amp_send(ctrl, p_msg);
    }
}

void zqe_hcisu_lp_enable(const UINT8* p_cfg, tHCISU_CBACK* p_cback) {
    BT_HDR* p = hcisu_msg(HCISU_MSG_LP_ENABLE, 20);
    if (p == NULL) return;
    tHCISU_LP_MSG m;
    memset(&m, 0, sizeof m);
    if (p_cfg != NULL) {
        m.has_cfg = 1;
        memcpy(m.cfg, p_cfg, sizeof m.cfg);
    }
    m.p_cback = p_cback;
    memcpy(p + 1, &m, sizeof m);
    hcisu_post(p);
}

void zqe_hcisu_lp_disable(tHCISU_CBACK* p_cback) {
    BT_HDR* p = hcisu_msg(HCISU_MSG_LP_DISABLE, 20);
    if (p == NULL) return;
    tHCISU_LP_MSG m;
    memset(&m, 0, sizeof m);
    m.p_cback = p_cback;
    memcpy(p + 1, &m, sizeof m);
    hcisu_post(p);
}

static void hcisu_post_plain(UINT16 event) {
    BT_HDR* p = hcisu_msg(event, 20);
    if (p != NULL) hcisu_post(p);
}

void zqe_hcisu_lp_app_sleeping(void) {
    hcisu_post_plain(HCISU_MSG_LP_APP_SLEEPING);
}
void zqe_hcisu_lp_allow_bt_device_sleep(void) {
    hcisu_post_plain(HCISU_MSG_LP_ALLOW_SLEEP);
}
void zqe_hcisu_lp_wakeup_host(void) {
    hcisu_post_plain(HCISU_MSG_LP_WAKEUP_HOST);
}

void zqe_hcisu_update_baud_rate(UINT8 baud, UINT32 clock_rate, tHCISU_CBACK* p_cback) {
    BT_HDR* p = hcisu_msg(HCISU_MSG_UPDATE_BAUD, sizeof(tHCISU_BAUD_MSG));
    if (p == NULL) return;
    tHCISU_BAUD_MSG m;
    memset(&m, 0, sizeof m);
    m.baud = baud;
    m.clock = clock_rate;
    m.p_cback = p_cback;
    memcpy(p + 1, &m, sizeof m);
    hcisu_post(p);
}

void zqe_hcisu_reconfig(UINT16 kind, const UINT8* p_cfg, tHCISU_CBACK* p_cback) {
    if (p_hcisu_if == NULL || p_hcisu_if->recfg == NULL) {
        if (p_cback) p_cback(0);
        return;
    }
    BT_HDR* p = hcisu_msg(HCISU_MSG_RECONFIG, sizeof(tHCISU_RECFG_MSG));
    if (p == NULL) return;
    tHCISU_RECFG_MSG m;
    memset(&m, 0, sizeof m);
    m.kind = kind;
    if (p_cfg) memcpy(m.cfg, p_cfg, sizeof m.cfg);
    m.p_cback = p_cback;
    memcpy(p + 1, &m, sizeof m);
    hcisu_post(p);
}

void zqe_hcisu_userial_oper(tHCISU_CBACK* p_cback, UINT8 port, UINT8 op, UINT8 option) {
    BT_HDR* p = hcisu_msg(HCISU_MSG_USERIAL_OP, sizeof(tHCISU_USERIAL_MSG));
    if (p == NULL) return;
    tHCISU_USERIAL_MSG m;
    memset(&m, 0, sizeof m);
    m.p_cback = p_cback;
    m.port = port;
    m.op = op;
    m.option = option;
    memcpy(p + 1, &m, sizeof m);
    hcisu_post(p);
}

void zqe_hcisu_start_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 ticks) {
    GKI_disable();
    BOOLEAN was_empty = hcisu_quick_timer_queue.first == NULL;
    GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
    p_tle->event = type;
    p_tle->ticks = (INT32)ticks;
    GKI_add_to_timer_list(&hcisu_quick_timer_queue, p_tle);
    GKI_enable();
    if (!was_empty) return;
    if (GKI_get_taskid() == HCI_TASK) {
        GKI_start_timer(TIMER_2, 1, TRUE);
    } else {
        BT_HDR* p = hcisu_msg(HCISU_MSG_START_QUICK_TIMER, 0);
        if (p != NULL) hcisu_post(p);
    }
}

void zqe_hcisu_stop_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (p_tle == NULL || !p_tle->active) return;
    GKI_disable();
    GKI_remove_from_timer_list(&hcisu_quick_timer_queue, p_tle);
    BOOLEAN empty = hcisu_quick_timer_queue.first == NULL;
    GKI_enable();
    if (empty) GKI_stop_timer(TIMER_2);
}

UINT32 zqe_hcisu_reset_slip(UINT32 x) {
    return x;
}
UINT32 zqe_hcisu_lp_h4ibss_evt(UINT32 x) {
    return x;
}

static void hcisu_userial_op(const tHCISU_USERIAL_MSG* m) {
    if (btu_cb.trace_level > 3)
        LogMsg(0x70003, "hcisu_userial_op( port: %d, op: %d, option: %d)", m->port, m->op, m->option);
    if (m->op == 1) {
        if (m->option == 1) {
            UPIO_Set(UPIO_GENERAL, UPIO_BT_POWER, UPIO_OFF);
            UPIO_Set(UPIO_GENERAL, UPIO_BT_WAKE, UPIO_OFF);
        }
        USERIAL_Close(m->port);
    } else {
        APPL_TRACE_WARNING("hcisu_userial_op(): unknown op: %d", m->op);
    }
    if (m->p_cback) m->p_cback(1);
}

static void hcisu_handle_msg(BT_HDR* p) {
    switch (p->event & 0xFF00) {
        case HCISU_MSG_HCI_CMD:
        case HCISU_MSG_ACL_DATA:
        case HCISU_MSG_SCO_DATA:
        case HCISU_MSG_LM_DIAG: {
            UINT8 ctrl = (UINT8)(p->event & 0xFF);
            p->event &= 0xFF00;
            if (ctrl != 0)
                hcisu_amp_send(ctrl, p);
            else if (p_hcisu_if != NULL)
                p_hcisu_if->send(p);
            else
                GKI_freebuf(p);
            return;
        }
        default:
            break;
    }
    switch (p->event) {
        case HCISU_MSG_RECONFIG: {
            tHCISU_RECFG_MSG m;
            memcpy(&m, p + 1, sizeof m);
            if (p_hcisu_if && p_hcisu_if->recfg) p_hcisu_if->recfg((UINT16)m.kind, m.cfg, m.p_cback);
            break;
        }
        case HCISU_MSG_UPDATE_BAUD: {
            tHCISU_BAUD_MSG m;
            memcpy(&m, p + 1, sizeof m);
            if (!HCIUTIL_UpdateBaudRate(m.baud, m.clock, m.p_cback) && m.p_cback) m.p_cback(1);
            break;
        }
        case HCISU_MSG_LP_ENABLE: {
            tHCISU_LP_MSG m;
            memcpy(&m, p + 1, sizeof m);
            HCILP_Enable(m.has_cfg ? m.cfg : NULL, m.p_cback);
            break;
        }
        case HCISU_MSG_LP_DISABLE: {
            tHCISU_LP_MSG m;
            memcpy(&m, p + 1, sizeof m);
            HCILP_Disable(m.p_cback);
            break;
        }
        case HCISU_MSG_LP_APP_SLEEPING:
            HCILP_AppSleeping();
            break;
        case HCISU_MSG_LP_ALLOW_SLEEP:
            HCILP_AllowBTDeviceSleep();
            break;
        case HCISU_MSG_LP_WAKEUP_HOST:
            HCILP_WakeupHost();
            break;
        case HCISU_MSG_START_QUICK_TIMER:
            GKI_start_timer(TIMER_2, 1, TRUE);
            break;
        case HCISU_MSG_USERIAL_OP: {
            tHCISU_USERIAL_MSG m;
            memcpy(&m, p + 1, sizeof m);
            hcisu_userial_op(&m);
            break;
        }
        default:
            break;
    }
    GKI_freebuf(p);
}

void hcilp_do_allow_dev_sleep(void);

static void hcisu_process_quick_timers(void) {
    GKI_disable();
    GKI_update_timer_list(&hcisu_quick_timer_queue, 1);
    for (;;) {
        tGKI_TIMER_LIST_ENTRY* e = hcisu_quick_timer_queue.first;
        if (e == NULL || e->ticks > 0) break;
        GKI_remove_from_timer_list(&hcisu_quick_timer_queue, e);
        GKI_enable();
        if (e->event == 74) hcilp_do_allow_dev_sleep();
        GKI_disable();
    }
    BOOLEAN empty = hcisu_quick_timer_queue.first == NULL;
    GKI_enable();
    if (empty) GKI_stop_timer(TIMER_2);
}

void zqe_hcisu_task(UINT32 param) {
    UINT32 t = 0;
    GKI_init_timer_list(&hcisu_quick_timer_queue);
    if (p_hcisu_if != NULL) {
        p_hcisu_if->init(BTU_TASK, HCI_TASK, HCISU_EVT_RX);
        p_hcisu_if->open(p_hcisu_cfg);
        /* a port missing at start is retried like a lost one */
        t = p_hcisu_if->handle_event(0);
    }
    GKI_start_timer(TIMER_2, 1, TRUE);
    GKI_send_event(BTU_TASK, 0x0001);
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, t);
        /* a wait the transport asked for is measured by the transport itself: any wake-up
         * lets it see whether its time has come */
        if ((evt == 0 || (evt & HCISU_EVT_RX) || t != 0) && p_hcisu_if != NULL)
            t = p_hcisu_if->handle_event(evt);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if (evt & GKI_EVT_MBOX_2) {
            BT_HDR* p;
            while ((p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) != NULL) hcisu_handle_msg(p);
        }
        if (evt & GKI_EVT_TIMER_2) hcisu_process_quick_timers();
    }
    UPIO_Set(UPIO_GENERAL, UPIO_BT_POWER, UPIO_OFF);
    UPIO_Set(UPIO_GENERAL, UPIO_BT_WAKE, UPIO_OFF);
    USERIAL_Close(zqe_hcisu_h4_cfg.port);
    APPL_TRACE_DEBUG("hcisu_task EXIT");
}
