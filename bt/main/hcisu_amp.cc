/* The AMP controller's HCI transport: what the transport task hands to a controller id
 * other than 0 goes to the WLAN driver; what the driver's receivers read goes to the
 * stack task. Presence changes reach the device manager in the stack task too. */
#include <pthread.h>
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "disp_gates.h"
#include "gki.h"
#include "hcisu.h"
#include "uamp_linux.h"

#define HCISU_AMP_PORT_CLOSED 0
#define HCISU_AMP_PORT_OPEN 2
#define HCISU_AMP_MAX_EVT 652

#define AMP_HCI_TRACE(...)                                                                          \
    do {                                                                                            \
        if (btu_cb.trace_level != 0)                                                                \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_HCI, LOGMSG_ORG_STACK, LOGMSG_SEV_ERROR), __VA_ARGS__); \
    } while (0)

typedef struct {
    UINT8 ctrl_id;
    UINT8 port_state;
} tHCISU_AMP_CB;

static tHCISU_AMP_CB hcisu_amp_cb;
/* the receivers' error report and recovery run beside the application task's start and stop */
static pthread_mutex_t hcisu_amp_mu = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* The device manager hears of the controller in the stack task. */
static void hcisu_amp_post_presence(UINT8 present) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) {
        AMP_HCI_TRACE("hcisu_amp: no buffer to report the controller %s", present ? "present" : "absent");
        return;
    }
    p->event = (UINT16)(BTU_MSG_HCI_LINK + hcisu_amp_cb.ctrl_id);
    p->len = 0;
    p->offset = 0;
    p->layer_specific = present;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

int HCISU_AmpInit(void) {
    pthread_mutex_lock(&hcisu_amp_mu);
    hcisu_amp_cb.ctrl_id = UAMP_CTRL_ID;
    hcisu_amp_cb.port_state = HCISU_AMP_PORT_CLOSED;
    UAMP_Init();
    int ok = UAMP_Open(hcisu_amp_cb.ctrl_id);
    if (ok) {
        hcisu_amp_cb.port_state = HCISU_AMP_PORT_OPEN;
        hcisu_amp_post_presence(1);
    } else {
        AMP_HCI_TRACE("%s: unable to open AMP port", "hcisu_amp_open");
    }
    pthread_mutex_unlock(&hcisu_amp_mu);
    return ok ? 1 : 0;
}

void HCISU_AmpShutdown(UINT8 report_absent) {
    pthread_mutex_lock(&hcisu_amp_mu);
    if (report_absent) hcisu_amp_post_presence(0);
    UAMP_Close(UAMP_CTRL_ID);
    hcisu_amp_cb.port_state = HCISU_AMP_PORT_CLOSED;
    pthread_mutex_unlock(&hcisu_amp_mu);
}

UINT8 hcisu_amp_send(UINT8 ctrl_id, BT_HDR* p_msg) {
    UINT16 kind = p_msg->event & 0xFF00;
    if (kind != HCISU_MSG_HCI_CMD && kind != HCISU_MSG_ACL_DATA) {
        AMP_HCI_TRACE("hcisu_amp_send: does not support sending event 0x%x", p_msg->event);
        GKI_freebuf(p_msg);
        return 0;
    }
    const UINT8* p = (const UINT8*)(p_msg + 1) + p_msg->offset;
    UINT8 w = kind == HCISU_MSG_HCI_CMD ? UAMP_WRITE_CMD : UAMP_WRITE_ACL;
    if (UAMP_Write(ctrl_id, p, p_msg->len, w) != p_msg->len || p_msg->len == 0)
        AMP_HCI_TRACE(
            "hcisu_amp_send(): UAMP_Write(ch: %d)(ctrl_id:%d) did not send entire buffer: msg_len: %d", w,
            ctrl_id, p_msg->len);
    GKI_freebuf(p_msg);
    return 1;
}

void hcisu_handle_amp_evt_buf(const UINT8* p_evt, UINT16 len) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p == NULL) {
        AMP_HCI_TRACE("hcisu_handle_amp_evt_buf: no buffer for data");
        return;
    }
    if (len >= HCISU_AMP_MAX_EVT || (size_t)len + sizeof(BT_HDR) > GKI_get_buf_size(p)) {
        AMP_HCI_TRACE("hcisu_handle_amp_evt_buf: buffer too small for event size %i", len);
        GKI_freebuf(p);
        return;
    }
    p->event = (UINT16)(BTU_MSG_HCI_EVT + UAMP_CTRL_ID);
    p->len = len;
    p->offset = 0;
    p->layer_specific = 0;
    memcpy(p + 1, p_evt, len);
    DispHciEvt(p);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

void hcisu_amp_error(void) {
    AMP_HCI_TRACE("hcisu_amp_error: lost contact with amp driver");
    pthread_mutex_lock(&hcisu_amp_mu);
    if (hcisu_amp_cb.port_state == HCISU_AMP_PORT_OPEN) HCISU_AmpShutdown(1);
    pthread_mutex_unlock(&hcisu_amp_mu);
}

/* The driver is back: the port is opened again on fresh sockets before the controller is
 * reported present, else its events would have no receiver. */
void hcisu_amp_dev_present(void) {
    AMP_HCI_TRACE("hcisu_amp_dev_present: Re-stored contact with amp driver");
    pthread_mutex_lock(&hcisu_amp_mu);
    if (hcisu_amp_cb.port_state != HCISU_AMP_PORT_OPEN && UAMP_Open(UAMP_CTRL_ID))
        hcisu_amp_cb.port_state = HCISU_AMP_PORT_OPEN;
    if (hcisu_amp_cb.port_state == HCISU_AMP_PORT_OPEN) hcisu_amp_post_presence(1);
    pthread_mutex_unlock(&hcisu_amp_mu);
}

UINT8 hcisu_amp_port_state(void) {
    return hcisu_amp_cb.port_state;
}
