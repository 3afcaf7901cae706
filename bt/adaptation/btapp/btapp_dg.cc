/*
 * The data gateway's adaptation: serial-port applications (app ids 0 to 4) and the three
 * dial-up ports (app ids 5 to 7) between the framework's SPP and DUN subsystems and the
 * call-outs' queues. A dial-up port answers AT commands itself until the peer dials, then
 * bridges the peer to the PPP helper's data channel (or, with port redirection, to the
 * kernel serial port).
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "btapp_core_if.h"
#include "bt_trace.h"
#include "bta_dg_api.h"
#include "bta_dg_co.h"
#include "bta_sys.h"
#include "btapp_dg.h"
#include "btapp_dg_modem.h"
#include "btapp_dg_pppd.h"
#include "btapp_modules.h"
#include "btport.h"
#include "gki.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

// Moves bytes and control messages between the framework's data channels and the gateway's serial
// and dial-up connections. btapp_dg_init prepares the tables and enables the gateway; bta_dg_cback
// then registers a data and a control callback for each subsystem and handles the connection
// events. Framework data lands in a registered receive buffer, is queued on the application's rx_q
// and announced with bta_dg_ci_rx_ready. Peer data goes to the data channel, or to the AT emulator
// while a dial-up port has neither helper nor redirection. btui_dg_cb holds the state per
// application, dport_cb the extra state of dial-up ports.
#define VMKIF_DG_ENABLE 0x114A
#define VMKIF_DG_DISABLE 0x114B
#define VMKIF_DG_LISTEN 0x114C
#define VMKIF_DG_OPEN 0x114D
#define VMKIF_DG_CLOSE 0x114E
#define VMKIF_DG_SHUTDOWN 0x114F
#define VMKIF_DG_ENABLE_EVT 0x11D6
#define VMKIF_DG_DISABLE_EVT 0x11D7
#define VMKIF_DG_LISTEN_EVT 0x11D8
#define VMKIF_DG_OPENING_EVT 0x11D9
#define VMKIF_DG_OPEN_EVT 0x11DA
#define VMKIF_DG_CLOSE_EVT 0x11DB

#define DG_POOL 3
#define DG_BUF_OFFSET 20
// Reading from a data channel stops when a tenth buffer is queued toward the peer and may resume
// once nine or fewer are left. The dial-up counter and the length of the serial-port queue are
// both held against this value.
#define DG_FLOW_OFF_ABOVE 9
// This id is an ordinary serial-port application while port redirection is off. With redirection
// on it belongs to the kernel serial port, and framework requests for it are refused.
#define DG_SPP_RESERVED_APP 4
#define DG_DUN_SEC_MASK 1 /* authenticate and encrypt: the link carries the phone's data */

// State of one dial-up port. port is -1 until a peer connects and dhdl is -1 until there is a data
// channel; 0 can't mark "none" because it is a valid index and descriptor. For server_handle 0
// does mean none, and dun_init_port leaves it alone because the server outlives a single
// connection.
typedef struct {
    UINT16 server_handle;
    int port;
    int dhdl;
    // Buffers counted as queued on the port's rx_q. Changes are made under gkibuf_mutex, together
    // with dun_buf_total_cnt.
    int buf_cnt;
    int pppd_pid_set; /* the helper has been started for this connection */
    int data_port;
    // Copied from btui_dg_cb when the peer connects; it is the size of each read registered on the
    // data channel, so it must be set before the channel arrives.
    int mtu;
    /* a listener waits for the helper's data channel; the server drops every listener of
     * the subsystem whenever it takes one channel */
    int listening;
} tDUN_PORT;

static tDUN_PORT dport_cb[BTAPP_DUN_NUM_PORTS];
/* A command line put together until its carriage return: a dialer that writes a line a
 * character at a time would otherwise get an answer per character. */
#define DUN_LINE_MAX 128
// The text is not NUL-terminated; its length is in dun_line_len, which is always below
// DUN_LINE_MAX between two characters.
static UINT8 dun_line[BTAPP_DUN_NUM_PORTS][DUN_LINE_MAX];
static int dun_line_len[BTAPP_DUN_NUM_PORTS];
// Handle of the current connection per application id, used to close it. The handle that shuts a
// server down is a different one, kept in server_handle.
static UINT16 conn_handle[BTUI_DG_NUM_APPS];
// Sum of the buf_cnt fields. It is only traced; flow control looks at the count of the single
// port.
static int dun_buf_total_cnt;
static int dun_nbr_open_ports;
// Control channels on which events go back to the framework. They are replaced by the handle of an
// attach message or of certain requests, so events follow the latest such client.
static int btapp_spp_ctrl = -1, btapp_dun_ctrl = -1;
static pthread_mutex_t gkibuf_mutex = PTHREAD_MUTEX_INITIALIZER;
/* the receive buffer registered per serial-port app id and dial-up port */
static BT_HDR* spp_rx_buf[DG_SPP_RESERVED_APP + 1];
// As with the serial-port table, a non-NULL entry is a buffer whose address has been given to the
// framework server. It leaves the table when the data callback takes it over or when the server
// names it in VMKIF_DISC_RX_BUF_PENDING.
static BT_HDR* dun_rx_buf[BTAPP_DUN_NUM_PORTS];

// Callers index conn_handle and btui_dg_cb with the id once this returns 0, so it is their range
// check too. Id 3 passes, ids 5 to 7 are refused, and id 4 depends on whether port redirection is
// enabled.
static int spp_is_reserved_app_id(UINT8 app_id) {
    if (app_id > DG_SPP_RESERVED_APP || (app_id == DG_SPP_RESERVED_APP && BTPORT_IsEnabled())) {
        APPL_TRACE_API("BTAPP_DG: reserved or invalid application id (%d)", app_id);
        return 1;
    }
    return 0;
}

static int dun_app(int port) {
    return BTUI_DG_FIRST_DUN_APP + port;
}

/* ---- receive buffers ------------------------------------------------------------------------- */

static BT_HDR* setup_buf(int dhdl, int mtu, const char* who) {
    // Takes a pool buffer and registers the area behind its header and offset as the target of the
    // next read. On success the caller must keep the pointer, since the data callback later has to
    // match it; on failure the buffer is freed here and NULL returned.
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(DG_POOL);
    if (p == NULL) {
        APPL_TRACE_ERROR("%s: Out of buffers", who);
        return NULL;
    }
    p->offset = DG_BUF_OFFSET;
    p->len = 0;
    // The room is what remains of the real buffer after the header and the 20 bytes of offset. A
    // read longer than that would run past the end of the buffer, hence the check against the MTU
    // before registering.
    int room = (int)GKI_get_buf_size(p) - (int)sizeof(BT_HDR) - DG_BUF_OFFSET;
    if (mtu > room || mtu <= 0 || VMK_IF_SetupRxBuf(dhdl, (UINT8*)(p + 1) + DG_BUF_OFFSET, mtu) != 0) {
        APPL_TRACE_ERROR("%s: setup rx buffer failed", who);
        GKI_freebuf(p);
        return NULL;
    }
    return p;
}

static void spp_setup_rx_buffer(UINT8 app_id) {
    tBTUI_DG_APP_CB* cb = &btui_dg_cb[app_id];
    if (cb->mtu > 1684) {
        APPL_TRACE_ERROR("error : gki buffer smaller than peer mtu");
        return;
    }
    APPL_TRACE_DEBUG("spp_setup_rx_buffer : max %d, offset %d, len %d, mtu %d", 1712, DG_BUF_OFFSET, 0,
                     cb->mtu);
    spp_rx_buf[app_id] = setup_buf(cb->dhdl, cb->mtu, "spp_setup_rx_buffer");
}

// Needs dhdl and mtu of the port to be set already. When it fails the slot becomes NULL, or stays
// as it was if the MTU is above the limit, and no new read is registered.
static void setup_rx_buf(int port) {
    tDUN_PORT* d = &dport_cb[port];
    if (d->mtu > 1684) {
        APPL_TRACE_WARNING("warning : gki buffer too small !");
        return;
    }
    APPL_TRACE_DEBUG("setup_rx_buf : max %d, offset %d, len %d ", 1712, DG_BUF_OFFSET, 0);
    APPL_TRACE_DEBUG("setup_rx_buf on dunport %d", port);
    dun_rx_buf[port] = setup_buf(d->dhdl, d->mtu, "setup_rx_buf");
}

// The server names a buffer by its data address, so the header is found by comparing that address
// with the data area of each registered buffer. Both tables are searched because both subsystems'
// control callbacks come here.
static void free_rx_buf_pending(const tVMKIF_RX_BUF_PENDING* pend) {
    for (int i = 0; i <= DG_SPP_RESERVED_APP; i++)
        if (spp_rx_buf[i] && (UINT8*)(spp_rx_buf[i] + 1) + DG_BUF_OFFSET == pend->buf) {
            GKI_freebuf(spp_rx_buf[i]);
            spp_rx_buf[i] = NULL;
            printf("%s: free rx buf (0x%lx)\n", __func__, (unsigned long)(uintptr_t)pend->buf);
        }
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++)
        if (dun_rx_buf[i] && (UINT8*)(dun_rx_buf[i] + 1) + DG_BUF_OFFSET == pend->buf) {
            GKI_freebuf(dun_rx_buf[i]);
            dun_rx_buf[i] = NULL;
            printf("%s: free rx buf (0x%lx)\n", __func__, (unsigned long)(uintptr_t)pend->buf);
        }
}

/* ---- dial-up ports --------------------------------------------------------------------------- */

static void empty_q(BUFFER_Q* q) {
    void* p;
    while ((p = GKI_dequeue(q)) != NULL) GKI_freebuf(p);
}

// Returns a port to the state without a peer. It doesn't stop the helper or close the channel, so
// a connected port has to go through dun_close_port or dun_close_connection first.
static void dun_init_port(int port) {
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) {
        APPL_TRACE_ERROR("dun_init_port : invalid port (%d)", port);
        return;
    }
    tDUN_PORT* d = &dport_cb[port];
    d->port = d->dhdl = d->data_port = -1;
    d->pppd_pid_set = 0;
    d->listening = 0;
    dun_line_len[port] = 0;
    pthread_mutex_lock(&gkibuf_mutex);
    // The port's share leaves the total before its own count is cleared. With 4 buffers on this
    // port and 6 in all, the total becomes 2; in the opposite order it would stay at 6.
    dun_buf_total_cnt -= d->buf_cnt;
    d->buf_cnt = 0;
    pthread_mutex_unlock(&gkibuf_mutex);
    // Emptying the queue doesn't touch the counters, which were already settled above. A late call
    // of btapp_dg_dun_tx_dequeued finds a count of 0 and leaves it there, so it can't go negative.
    empty_q(&btui_dg_cb[dun_app(port)].rx_q);
}

static void dun_close_port(int port) {
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) {
        APPL_TRACE_ERROR("dun_close_port : invalid subport (%d)", port);
        return;
    }
    APPL_TRACE_DEBUG("#### dun_close_port %d ####", port);
    stop_pppd(port);
    dun_init_port(port);
}

// Undoes whatever dg_open or the data channel set up: the redirection, a listener still waiting,
// or an established channel. This must come before dun_close_port, which resets dhdl to -1 and
// with it the information needed to choose.
static void dun_close_connection(int port) {
    tDUN_PORT* d = &dport_cb[port];
    if (BTPORT_IsEnabled()) {
        BTPORT_StopRedirection(BTA_DG_SERVICE_DUN, d->dhdl);
    } else if (d->dhdl < 0) {
        VMK_IF_CancelListener(btapp_dun_ctrl, SUB_DUN, (UINT16)port);
    } else {
        VMK_IF_DisconnectDatapath(d->dhdl);
    }
    dun_close_port(port);
}

// The test for dhdl >= 0 keeps ports without a channel from matching a negative handle.
static int dun_port_by_dhdl(int dhdl) {
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++)
        if (dport_cb[i].dhdl >= 0 && dport_cb[i].dhdl == dhdl) return i;
    return -1;
}

/* counts one more buffer of the port queued toward the peer; 1 when reading must stop */
static int dun_count_queued(int port) {
    pthread_mutex_lock(&gkibuf_mutex);
    // The count is copied while the lock is held, so the decision after unlocking rests on the
    // value this call produced: 9 returns 0, 10 returns 1.
    int cnt = ++dport_cb[port].buf_cnt;
    dun_buf_total_cnt++;
    APPL_TRACE_DEBUG("      ++ dun port buf usage %d (%d)", cnt, dun_buf_total_cnt);
    pthread_mutex_unlock(&gkibuf_mutex);
    return cnt > DG_FLOW_OFF_ABOVE;
}

// Queues a copy of the emulator's answer toward the peer, along the same path as data from the PPP
// helper. It is counted in the same way, because btapp_dg_dun_tx_dequeued takes one off for
// whatever buffer leaves the queue. With no pool buffer the answer is dropped, and one longer than
// the buffer's room is cut.
static void tx_data_copy(UINT8 app_id, const UINT8* p_data, UINT16 len) {
    if (app_id >= BTUI_DG_NUM_APPS || app_id < BTUI_DG_FIRST_DUN_APP) {
        APPL_TRACE_ERROR("tx_data_copy :  invalid app_id (%d)", app_id);
        return;
    }
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(DG_POOL);
    if (p == NULL) return;
    int room = (int)GKI_get_buf_size(p) - (int)sizeof(BT_HDR) - DG_BUF_OFFSET;
    if (len > room) len = (UINT16)room;
    p->offset = DG_BUF_OFFSET;
    p->len = len;
    memcpy((UINT8*)(p + 1) + DG_BUF_OFFSET, p_data, len);
    tBTUI_DG_APP_CB* cb = &btui_dg_cb[app_id];
    int port = app_id - BTUI_DG_FIRST_DUN_APP;
    GKI_enqueue(&cb->rx_q, p);
    if (dun_count_queued(port) && dport_cb[port].dhdl >= 0) VMK_IF_SetupRxFlow(dport_cb[port].dhdl, FALSE);
    bta_dg_ci_rx_ready(cb->port_handle);
    APPL_TRACE_DEBUG("bt <-- dun %d bytes on app id %d [copy]", len, app_id);
}

static void modem_answer(int port, const UINT8* p, UINT16 len) {
    tx_data_copy((UINT8)dun_app(port), p, len);
}
static void modem_set_dcd(int port) {
    bta_dg_ci_control(btui_dg_cb[dun_app(port)].port_handle, BTA_DG_CD, BTA_DG_CD);
}
// What fake_modem may do to the outside: send an answer to the peer, raise carrier detect, and ask
// whether a call is active. The last goes through the daemon core's table and answers 0 when no
// handler is registered.
static const tBTAPP_DG_MODEM_IO modem_io = {modem_answer, modem_set_dcd,
                                            btapp_core_vmk_cfg_get_call_active_status};

static void dun_start_pppd(int port) {
    /* the listener this port's helper needs may have gone with another port's channel */
    tDUN_PORT* d = &dport_cb[port];
    // Without redirection, a port that has neither a channel nor a waiting listener gets one
    // before the helper starts, so the helper finds something to connect to. The listening flag
    // keeps the listener set up in dg_open from being requested twice.
    if (!BTPORT_IsEnabled() && d->dhdl < 0 && !d->listening &&
        VMK_IF_SetupListener(btapp_dun_ctrl, SUB_DUN, (UINT16)port) == 0)
        d->listening = 1;
    /* a failed exec is reported as a helper that ended: the port then answers AT again */
    if (start_pppd(port, dport_cb[port].data_port, BTPORT_IsEnabled()) == 0) dport_cb[port].pppd_pid_set = 1;
}

// Handles data from the peer in one of two modes. With redirection or a started helper the bytes
// pass through unchanged; otherwise they are modem commands for fake_modem, whose non-zero result
// means that the peer has dialled and the helper must start.
void btapp_dg_dun_rx_data(UINT8 app_id, BT_HDR* p_buf) {
    int port = app_id - BTUI_DG_FIRST_DUN_APP;
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) return;
    const UINT8* data = (const UINT8*)(p_buf + 1) + p_buf->offset;
    APPL_TRACE_DEBUG("bt --> dun : len %d, appid %d [bt]", p_buf->len, app_id);
    tDUN_PORT* d = &dport_cb[port];
    /* a helper that ended on its own (or never ran) gives the port back to the emulator */
    if (d->pppd_pid_set && d->dhdl < 0 && pppd_reap(port)) d->pppd_pid_set = 0;
    if (BTPORT_IsEnabled() || d->pppd_pid_set) {
        // Between the start of the helper and the arrival of its channel dhdl is still -1, and
        // what the peer sends in that time is dropped, not kept for later.
        if (d->dhdl >= 0) VMK_IF_SendData(d->dhdl, data, p_buf->len);
        return;
    }
    /* PPP frames go to the emulator as they come; command text by whole lines */
    if (memchr(data, BTAPP_PPP_FLAG, p_buf->len) != NULL) {
        // A half-collected command is discarded, since the frame doesn't continue it. The frame
        // bypasses the line collector because CR and LF bytes inside it would split it.
        dun_line_len[port] = 0;
        if (fake_modem(port, data, p_buf->len, &modem_io)) dun_start_pppd(port);
        return;
    }
    // For "AT\r\n" the loop stores two characters, hands over a line of length 2 at the CR and
    // skips the LF because the line is empty again. A line may also be spread over several
    // buffers, as its length is kept per port between calls.
    for (UINT16 i = 0; i < p_buf->len; i++) {
        UINT8 c = data[i];
        if (c == '\n' && dun_line_len[port] == 0) continue; /* the rest of a CR LF */
        if (c != '\r' && c != '\n') {
            dun_line[port][dun_line_len[port]++] = c;
            // A line without an end is handed over once it is full: the 128th character is stored
            // at index 127, the length reaches DUN_LINE_MAX and control falls through. The index
            // therefore never passes the end of the array.
            if (dun_line_len[port] < DUN_LINE_MAX) continue;
        }
        int len = dun_line_len[port];
        // The length is reset before the emulator runs, so the next character starts a new line
        // even if this one makes the function return.
        dun_line_len[port] = 0;
        if (len == 0) continue;
        if (fake_modem(port, dun_line[port], len, &modem_io)) {
            dun_start_pppd(port);
            // The rest of the buffer is dropped once the peer has dialled, for example the LF
            // after the dial command's CR, as it no longer belongs to the command dialogue.
            return;
        }
    }
}

// Called for a buffer taken off a dial-up port's queue; it is the counterpart of dun_count_queued.
// Reading is switched on at each call that leaves nine or fewer, without remembering whether it
// was off.
void btapp_dg_dun_tx_dequeued(UINT8 app_id, BT_HDR*) {
    int port = app_id - BTUI_DG_FIRST_DUN_APP;
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS) return;
    pthread_mutex_lock(&gkibuf_mutex);
    if (dport_cb[port].buf_cnt > 0) {
        dport_cb[port].buf_cnt--;
        dun_buf_total_cnt--;
    }
    int cnt = dport_cb[port].buf_cnt;
    APPL_TRACE_DEBUG("      -- dun port buf usage %d (%d)", cnt, dun_buf_total_cnt);
    pthread_mutex_unlock(&gkibuf_mutex);
    if (cnt < DG_FLOW_OFF_ABOVE + 1 && dport_cb[port].dhdl >= 0)
        VMK_IF_SetupRxFlow(dport_cb[port].dhdl, TRUE);
}

// Takes over the filled receive buffer, queues it toward the peer and registers the next one. The
// buffer is accepted only if p is the address registered for this port; on any other address
// nothing is freed or queued.
static void vmkif_dun_ppp_data_cb(int dhdl, UINT8* p, int count) {
    int port = dun_port_by_dhdl(dhdl);
    if (port < 0) {
        APPL_TRACE_ERROR("dun_rx_ppp_data : ERROR, no dun port found for this handle (%d)", dhdl);
        return;
    }
    BT_HDR* b = dun_rx_buf[port];
    if (b == NULL || (UINT8*)(b + 1) + DG_BUF_OFFSET != p) return;
    // The slot is cleared before the buffer is freed or queued. From here on it belongs to this
    // function and then to rx_q, and a stale entry could lead free_rx_buf_pending to free it
    // again.
    dun_rx_buf[port] = NULL;
    if (count <= 0) {
        GKI_freebuf(b);
        return;
    }
    b->offset = DG_BUF_OFFSET;
    b->len = (UINT16)count;
    UINT8 app_id = (UINT8)dun_app(port);
    APPL_TRACE_DEBUG("bt <-- dun %d bytes on app id %d [ppp]", count, app_id);
    GKI_enqueue(&btui_dg_cb[app_id].rx_q, b);
    // Even when reading is stopped here, setup_rx_buf below registers a new buffer, so reading can
    // go on as soon as btapp_dg_dun_tx_dequeued turns the flow on again.
    if (dun_count_queued(port)) VMK_IF_SetupRxFlow(dhdl, FALSE);
    bta_dg_ci_rx_ready(btui_dg_cb[app_id].port_handle);
    setup_rx_buf(port);
}

// True once every dial-up port has a server handle. With handles 4, 0 and 6 it returns 0; when the
// listen event for the middle port has stored its handle, the next call returns 1.
static int dun_ports_have_state_enable(void) {
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) {
        APPL_TRACE_DEBUG("bta_dg_dun_ports_have_state(enable): port %d hdl = %d", i,
                         dport_cb[i].server_handle);
        if (dport_cb[i].server_handle == 0) return 0;
    }
    APPL_TRACE_DEBUG("bta_dg_dun_ports_have_state() returning TRUE");
    return 1;
}

static void dun_enable_ports(void) {
    // All handles are cleared before the first listen request, so that handles from an earlier
    // enable can't make dun_ports_have_state_enable report completion too early.
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) dport_cb[i].server_handle = 0;
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++)
        BTA_DgListen(BTA_DG_SERVICE_DUN, DG_DUN_SEC_MASK, "Dial-up Networking", (UINT8)dun_app(i));
    if (BTPORT_IsEnabled()) {
        APPL_TRACE_DEBUG("bta_dg_dun_enable_ports(): starting accompanying spp port %d", DG_SPP_RESERVED_APP);
        BTA_DgListen(BTA_DG_SERVICE_SPP, 0, "Serial Port", DG_SPP_RESERVED_APP);
    }
}

static void dun_disable_ports(void) {
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) {
        // Either value shows that there is a connection to undo. Otherwise only a listener could
        // be left, and it is cancelled directly, except under redirection, where none is set up.
        if (dport_cb[i].port >= 0 || dport_cb[i].dhdl >= 0)
            dun_close_connection(i);
        else if (!BTPORT_IsEnabled())
            VMK_IF_CancelListener(btapp_dun_ctrl, SUB_DUN, (UINT16)i);
        if (dport_cb[i].server_handle != 0) {
            APPL_TRACE_DEBUG("bta_dg_dun_disable_ports(): shutting down port %d", i);
            // The server is shut down after its connection has been closed. dun_close_connection
            // has put port back to -1 by then, so a close event that follows doesn't close the
            // connection a second time in dg_close.
            BTA_DgShutdown(dport_cb[i].server_handle);
            dport_cb[i].server_handle = 0;
        }
    }
    if (BTPORT_IsEnabled()) {
        APPL_TRACE_DEBUG("bta_dg_dun_disable_ports(): shutting down accompanying spp port %d",
                         DG_SPP_RESERVED_APP);
        BTA_DgShutdown(btui_dg_cb[DG_SPP_RESERVED_APP].server_handle);
    }
    VMK_IF_SendMsgNoParams(btapp_dun_ctrl, SUB_DUN, VMKIF_DG_DISABLE_EVT);
    dun_nbr_open_ports = 0;
}

static void send_close_evt(int ctrl, UINT8 sub, UINT8 app_id, UINT8 flag) {
    UINT8 b[2] = {app_id, flag};
    VMK_IF_CtrlSend(ctrl, sub, VMKIF_DG_CLOSE_EVT, b, sizeof(b));
}

// Control messages of the dial-up subsystem. The message id decides how the payload is read, so p
// must point to a buffer large enough for the structure that belongs to the id.
static void vmkif_dun_ctrl_cb(int handle, UINT16 id, UINT8* p) {
    APPL_TRACE_DEBUG("vmkif_dun_ctrl_cb : id %s", dump_msg_id(id));
    switch (id) {
        case VMKIF_DATA_CHAN_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            if (ind->sub_port >= BTAPP_DUN_NUM_PORTS) {
                APPL_TRACE_ERROR("btapp_dun_receive_ctrl : VMKIF_DATA_CHAN_IND, invalid subport (%d)",
                                 ind->sub_port);
                break;
            }
            // The handle goes in first because setup_rx_buf registers its buffer on dport_cb's
            // dhdl. The listening flags of all ports are then cleared, which lets dun_start_pppd
            // ask for a new listener on a port that lost its own.
            dport_cb[ind->sub_port].dhdl = ind->fd;
            for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) dport_cb[i].listening = 0;
            APPL_TRACE_DEBUG("Got data channel fd %d", ind->fd);
            setup_rx_buf(ind->sub_port);
            break;
        }
        case VMKIF_DATA_CH_DISC_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            if (ind->sub_port >= BTAPP_DUN_NUM_PORTS) {
                APPL_TRACE_ERROR("btapp_dun_receive_ctrl : VMKIF_DATA_CHAN_DISC_IND, invalid subport (%d)",
                                 ind->sub_port);
                break;
            }
            int port = ind->sub_port;
            stop_pppd(port);
            /* the peer stays connected: it may dial again */
            dport_cb[port].dhdl = -1;
            dport_cb[port].pppd_pid_set = 0;
            break;
        }
        case VMKIF_DISC_RX_BUF_PENDING:
            free_rx_buf_pending((const tVMKIF_RX_BUF_PENDING*)p);
            break;
        case VMKIF_DG_ENABLE:
            btapp_dun_ctrl = handle;
            dun_enable_ports();
            break;
        case VMKIF_DG_DISABLE:
            dun_disable_ports();
            break;
        case VMKIF_DG_CLOSE: {
            /* a dial-up port is closed by the peer, not by the framework */
            UINT8 app_id = p[0];
            if (spp_is_reserved_app_id(app_id)) break;
            BTA_DgClose(conn_handle[app_id]);
            break;
        }
        case VMKIF_SUBSYSTEM_ATTACHED:
            btapp_dun_ctrl = handle;
            break;
        default:
            printf("%s: signal not handled\n", __func__);
            break;
    }
}

/* ---- serial-port applications ---------------------------------------------------------------- */

static int spp_app_by_dhdl(int dhdl) {
    for (int i = 0; i <= DG_SPP_RESERVED_APP; i++)
        if (btui_dg_cb[i].dhdl >= 0 && btui_dg_cb[i].dhdl == dhdl) return i;
    return -1;
}

// Data for an application without a channel is dropped with a warning. The id is used as an index
// unchecked, so the caller must pass one within btui_dg_cb.
void btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR* p_buf) {
    APPL_TRACE_DEBUG(" bt --> spp : len %d, appid %d %d [bt]", p_buf->len, app_id, btui_dg_cb[app_id].dhdl);
    if (btui_dg_cb[app_id].dhdl < 0) {
        APPL_TRACE_WARNING("%s data socket invalid", __func__);
        return;
    }
    VMK_IF_SendData(btui_dg_cb[app_id].dhdl, (const UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
}

// left is the number of buffers still queued after the removal. At 10 reading stays off, at 9 it
// is turned on; no separate counter is needed because the queue's own length is used.
void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR*, UINT16 left) {
    if (app_id > DG_SPP_RESERVED_APP || left > DG_FLOW_OFF_ABOVE || btui_dg_cb[app_id].dhdl < 0) return;
    APPL_TRACE_DEBUG("%s  turn on the receiving socket %d", __func__, btui_dg_cb[app_id].dhdl);
    VMK_IF_SetupRxFlow(btui_dg_cb[app_id].dhdl, TRUE);
}

// The serial-port twin of vmkif_dun_ppp_data_cb, with the same address check and the same handover
// of the buffer. Flow control reads rx_q.count after the enqueue, so the tenth waiting buffer
// stops the channel.
static void vmkif_dg_spp_on_rx_data(int dhdl, UINT8* p, int count) {
    int app_id = spp_app_by_dhdl(dhdl);
    if (app_id < 0) return;
    APPL_TRACE_DEBUG(" %s %d bytes data received on port %d", __func__, count, app_id);
    BT_HDR* b = spp_rx_buf[app_id];
    if (b == NULL || (UINT8*)(b + 1) + DG_BUF_OFFSET != p) return;
    spp_rx_buf[app_id] = NULL;
    if (count <= 0) {
        GKI_freebuf(b);
        return;
    }
    b->offset = DG_BUF_OFFSET;
    b->len = (UINT16)count;
    tBTUI_DG_APP_CB* cb = &btui_dg_cb[app_id];
    APPL_TRACE_DEBUG("bt <-- spp %d bytes on app id %d [spp] port handle is %d ", count, app_id,
                     cb->port_handle);
    GKI_enqueue(&cb->rx_q, b);
    if (cb->rx_q.count > DG_FLOW_OFF_ABOVE) {
        APPL_TRACE_DEBUG("Turn the receiving socket off");
        VMK_IF_SetupRxFlow(dhdl, FALSE);
    }
    bta_dg_ci_rx_ready(cb->port_handle);
    spp_setup_rx_buffer((UINT8)app_id);
}

static const char* spp_msg_name(UINT16 id) {
    switch (id) {
        case VMKIF_DG_LISTEN:
            return "VMKIF_DG_LISTEN";
        case VMKIF_DG_OPEN:
            return "VMKIF_DG_OPEN";
        case VMKIF_DG_CLOSE:
            return "VMKIF_DG_CLOSE";
        case VMKIF_DG_SHUTDOWN:
            return "VMKIF_DG_SHUTDOWN";
        default:
            return dump_msg_id(id);
    }
}

/* the service name of a request: NUL-terminated within what the frame can hold */
static void copy_name(char* out, const UINT8* p) {
    // Reads the full name length whatever the request contained, so the payload must extend that
    // far, and out needs one byte more than BTA_DG_SERVICE_NAME_LEN for the terminator.
    memcpy(out, p, BTA_DG_SERVICE_NAME_LEN);
    out[BTA_DG_SERVICE_NAME_LEN] = 0;
}

// Control messages of the serial-port subsystem. A listen or open request makes its sender the
// receiver of later events, even when its application id is then refused.
static void vmkif_dg_spp_on_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    APPL_TRACE_API("vmkif_dg_spp_on_rx_ctrl called with event %s", spp_msg_name(id));
    char name[BTA_DG_SERVICE_NAME_LEN + 1];
    switch (id) {
        case VMKIF_DATA_CHAN_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            APPL_TRACE_DEBUG("Received Data Channel Connected on Port %d Handle is %d", ind->sub_port,
                             ind->fd);
            if (ind->sub_port > DG_SPP_RESERVED_APP) break;
            // Stored before the buffer is set up, since spp_setup_rx_buffer takes the handle from
            // btui_dg_cb. The MTU is read from the same entry.
            btui_dg_cb[ind->sub_port].dhdl = ind->fd;
            spp_setup_rx_buffer((UINT8)ind->sub_port);
            break;
        }
        case VMKIF_DATA_CH_DISC_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            APPL_TRACE_DEBUG("Received Data Channel Disconnected on Port %d Handle is %d", ind->sub_port,
                             ind->fd);
            if (ind->sub_port > DG_SPP_RESERVED_APP) break;
            // The channel is released before the handle is forgotten. At -1 later peer data is
            // dropped and dg_close cancels a listener instead of disconnecting.
            if (btui_dg_cb[ind->sub_port].dhdl >= 0)
                VMK_IF_DisconnectDatapath(btui_dg_cb[ind->sub_port].dhdl);
            btui_dg_cb[ind->sub_port].dhdl = -1;
            break;
        }
        case VMKIF_DISC_RX_BUF_PENDING:
            free_rx_buf_pending((const tVMKIF_RX_BUF_PENDING*)p);
            break;
        case VMKIF_DG_LISTEN:
            btapp_spp_ctrl = handle;
            if (spp_is_reserved_app_id(p[1])) break;
            // In a listen request the application id is byte 1 and the name starts at byte 2. An
            // open request has the address in bytes 0 to 5, the application id in byte 7 and the
            // name from byte 8.
            copy_name(name, p + 2);
            APPL_TRACE_DEBUG("%s VMKIF_DG_LISTEN %s %d", __func__, name, p[1]);
            BTA_DgListen(BTA_DG_SERVICE_SPP, 0, name, p[1]);
            break;
        case VMKIF_DG_OPEN: {
            btapp_spp_ctrl = handle;
            BD_ADDR bd;
            memcpy(bd, p, BD_ADDR_LEN);
            if (spp_is_reserved_app_id(p[7])) break;
            APPL_TRACE_DEBUG("%s Rx VMKIF_DG_OPEN", __func__);
            copy_name(name, p + 8);
            BTA_DgOpen(bd, BTA_DG_SERVICE_SPP, p[6], name, p[7]);
            break;
        }
        case VMKIF_DG_CLOSE:
            if (spp_is_reserved_app_id(p[0])) break;
            APPL_TRACE_DEBUG("%s Rx VMKIF_DG_CLOSE app_id = %d port_handle = %d", __func__, p[0],
                             conn_handle[p[0]]);
            BTA_DgClose(conn_handle[p[0]]);
            break;
        case VMKIF_DG_SHUTDOWN:
            if (spp_is_reserved_app_id(p[0])) break;
            APPL_TRACE_DEBUG("%s Rx VMKIF_DG_SHUTDOWN app_id = %d port_handle = %d", __func__, p[0],
                             btui_dg_cb[p[0]].server_handle);
            BTA_DgShutdown(btui_dg_cb[p[0]].server_handle);
            break;
        case VMKIF_SUBSYSTEM_ATTACHED:
            btapp_spp_ctrl = handle;
            break;
        default:
            break;
    }
}

/* ---- data gateway events ----------------------------------------------------------------------- */

static void send_open_evt(int ctrl, UINT8 sub, const tBTA_DG_OPEN* o, UINT8 flag) {
    // Fixed layout of 41 bytes: the address in 0 to 5, the application id in 7, the redirection
    // flag in 40, and zero in the others. The array is cleared first so that no stack contents are
    // sent.
    UINT8 b[41];
    memset(b, 0, sizeof(b));
    memcpy(b, o->bd_addr, BD_ADDR_LEN);
    b[7] = o->app_id;
    b[40] = flag;
    VMK_IF_CtrlSend(ctrl, sub, VMKIF_DG_OPEN_EVT, b, sizeof(b));
}

// Connects a newly opened gateway connection to its framework side: a listener for a data channel,
// or the kernel serial port under redirection. The open event is sent last, so a client that
// reacts to it finds the listener already requested.
static void dg_open(const tBTA_DG_OPEN* o) {
    if (o->app_id >= BTUI_DG_NUM_APPS) return;
    conn_handle[o->app_id] = o->handle;
    tBTUI_DG_APP_CB* cb = &btui_dg_cb[o->app_id];
    if (o->service == BTA_DG_SERVICE_SPP) {
        APPL_TRACE_DEBUG("DG-SPP [BTA_DG_OPEN_EVT] :  port %d, handle %d", o->app_id, o->handle);
        UINT8 flag = 0;
        if (o->app_id == DG_SPP_RESERVED_APP && BTPORT_IsEnabled()) {
            BTPORT_StartRedirection(btapp_spp_ctrl, BTA_DG_SERVICE_SPP, o->app_id, cb->port_handle);
            flag = 1;
        } else {
            VMK_IF_SetupListener(btapp_spp_ctrl, SUB_SPP, o->app_id);
        }
        send_open_evt(btapp_spp_ctrl, SUB_SPP, o, flag);
        return;
    }
    if (o->service != BTA_DG_SERVICE_DUN || o->app_id < BTUI_DG_FIRST_DUN_APP) return;
    int port = o->app_id - BTUI_DG_FIRST_DUN_APP;
    dun_nbr_open_ports++;
    // Six bytes as two hex digits each make 12 characters, plus the terminator.
    char addr[13];
    snprintf(addr, sizeof(addr), "%02x%02x%02x%02x%02x%02x", o->bd_addr[0], o->bd_addr[1], o->bd_addr[2],
             o->bd_addr[3], o->bd_addr[4], o->bd_addr[5]);
    APPL_TRACE_API("DUN client connected [%s] (servers in use %d out of %d)", addr, dun_nbr_open_ports,
                   BTAPP_DUN_NUM_PORTS);
    APPL_TRACE_DEBUG(
        "DG-DUN [BTA_DG_OPEN_EVT] : remote bd %s, hdl %d, svc %d, app_id %d, port handle %d, nbr open ports "
        "%d",
        addr, o->handle, o->service, o->app_id, cb->port_handle, dun_nbr_open_ports);
    tDUN_PORT* d = &dport_cb[port];
    // These fields are filled before the listener is requested, because the channel callback needs
    // the MTU and dun_start_pppd needs data_port. A port value of 0 or more also marks the peer as
    // connected for dg_close.
    d->mtu = cb->mtu;
    d->port = port;
    d->data_port = wrp_getport(SUB_DUN, port);
    UINT8 flag = 0;
    if (BTPORT_IsEnabled()) {
        /* the kernel's dial-up node is always DUN sub-port 0 */
        if (BTPORT_StartRedirection(btapp_dun_ctrl, BTA_DG_SERVICE_DUN, o->app_id, cb->port_handle) == 0)
            d->dhdl = get_btport_fd_by_app_id(o->app_id);
        flag = 1;
    } else if (VMK_IF_SetupListener(btapp_dun_ctrl, SUB_DUN, (UINT16)port) == 0) {
        d->listening = 1;
    }
    send_open_evt(btapp_dun_ctrl, SUB_DUN, o, flag);
}

// Takes down the framework side of a closed connection and reports it. The service comes from
// btui_dg_cb, and the close event is sent for a dial-up port even if no peer had connected.
static void dg_close(const tBTA_DG_CLOSE* c) {
    UINT8 app_id = c->app_id;
    if (app_id >= BTUI_DG_NUM_APPS) return;
    UINT8 service = btui_dg_cb[app_id].service;
    if (service == BTA_DG_SERVICE_DUN) {
        int port = app_id - BTUI_DG_FIRST_DUN_APP;
        APPL_TRACE_DEBUG("DG-DUN [BTA_DG_CLOSE_EVT] : hdl %d, app_id %d, dp %d", c->handle, app_id,
                         dport_cb[port].data_port);
        /* the server whose listen failed was never counted or connected */
        if (dport_cb[port].port >= 0) {
            dun_close_connection(port);
            if (dun_nbr_open_ports > 0) dun_nbr_open_ports--;
        } else if (dport_cb[port].server_handle == c->handle) {
            dport_cb[port].server_handle = 0;
        }
        send_close_evt(btapp_dun_ctrl, SUB_DUN, app_id, (UINT8)BTPORT_IsEnabled());
    } else if (service == BTA_DG_SERVICE_SPP) {
        APPL_TRACE_DEBUG("DG-SPP [BTA_DG_CLOSE_EVT] : app id %d", app_id);
        UINT8 flag = 0;
        if (app_id == DG_SPP_RESERVED_APP && BTPORT_IsEnabled()) {
            BTPORT_StopRedirection(BTA_DG_SERVICE_SPP, get_btport_fd_by_app_id(app_id));
            // The flag tells the framework that the port was redirected, matching the one in the
            // open event.
            flag = 1;
        } else if (btui_dg_cb[app_id].dhdl < 0) {
            APPL_TRACE_DEBUG("%s CLOSE EVT Cancel Listener on Port %d", __func__, app_id);
            VMK_IF_CancelListener(btapp_spp_ctrl, SUB_SPP, app_id);
        } else {
            VMK_IF_DisconnectDatapath(btui_dg_cb[app_id].dhdl);
            btui_dg_cb[app_id].dhdl = -1;
        }
        send_close_evt(btapp_spp_ctrl, SUB_SPP, app_id, flag);
    } else if (service != BTA_DG_SERVICE_FAX) {
        APPL_TRACE_ERROR("Invalid service id %d", service);
    }
}

static void bta_dg_cback(tBTA_DG_EVT event, tBTA_DG* p) {
    switch (event) {
        case BTA_DG_ENABLE_EVT: {
            APPL_TRACE_DEBUG("DG-DUN [BTA_DG_ENABLE_EVT]");
            // The subsystems are registered only after the gateway has reported itself enabled, so
            // framework requests that lead to BTA_Dg calls come in after that point.
            VMK_IF_RegisterSubSystem(&btapp_dun_ctrl, SUB_DUN, vmkif_dun_ppp_data_cb, vmkif_dun_ctrl_cb);
            VMK_IF_RegisterSubSystem(&btapp_spp_ctrl, SUB_SPP, vmkif_dg_spp_on_rx_data,
                                     vmkif_dg_spp_on_rx_ctrl);
            tBTA_UTL_COD cod = {0, 0, 0x4200};
            utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
            break;
        }
        case BTA_DG_LISTEN_EVT: {
            UINT8 app_id = p->listen.app_id;
            if (app_id >= BTUI_DG_NUM_APPS) break;
            btui_dg_cb[app_id].server_handle = p->listen.handle;
            if (app_id < BTUI_DG_FIRST_DUN_APP) {
                APPL_TRACE_DEBUG("DG-SPP [BTA_DG_LISTEN_EVT] server handle %d on port %d", p->listen.handle,
                                 app_id);
                if (!spp_is_reserved_app_id(app_id))
                    VMK_IF_CtrlSend(btapp_spp_ctrl, SUB_SPP, VMKIF_DG_LISTEN_EVT, &app_id, 1);
                break;
            }
            int port = app_id - BTUI_DG_FIRST_DUN_APP;
            // Stored before the completeness check below, which counts this port too. The single
            // listen event is left out under redirection, while the enable event is sent in both
            // cases once the last port has its handle.
            dport_cb[port].server_handle = p->listen.handle;
            APPL_TRACE_DEBUG("DG-DUN [BTA_DG_LISTEN_EVT] dun_port %d, app_id %d, server handle %d", port,
                             app_id, p->listen.handle);
            if (!BTPORT_IsEnabled())
                VMK_IF_CtrlSend(btapp_dun_ctrl, SUB_DUN, VMKIF_DG_LISTEN_EVT, &app_id, 1);
            if (dun_ports_have_state_enable())
                VMK_IF_SendMsgNoParams(btapp_dun_ctrl, SUB_DUN, VMKIF_DG_ENABLE_EVT);
            break;
        }
        case BTA_DG_OPENING_EVT: {
            UINT8 app_id = p->opening.app_id;
            APPL_TRACE_DEBUG("DG [BTA_DG_OPENING_EVT] service %d, hdl %d, app_id %d",
                             app_id < BTUI_DG_NUM_APPS ? btui_dg_cb[app_id].service : 0, p->opening.handle,
                             app_id);
            // Only serial-port applications are told that a connection is being opened; for
            // dial-up ports the framework first hears of it with the open event.
            if (app_id < BTUI_DG_FIRST_DUN_APP)
                VMK_IF_CtrlSend(btapp_spp_ctrl, SUB_SPP, VMKIF_DG_OPENING_EVT, &app_id, 1);
            break;
        }
        case BTA_DG_OPEN_EVT:
            dg_open(&p->open);
            break;
        case BTA_DG_CLOSE_EVT:
            dg_close(&p->close);
            break;
        default:
            APPL_TRACE_ERROR("### DG unknown event:%d ###", event);
            break;
    }
}

void btapp_dg_spp_on_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    vmkif_dg_spp_on_rx_ctrl(handle, id, p);
}
void btapp_dg_dun_on_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    vmkif_dun_ctrl_cb(handle, id, p);
}

void btapp_dg_init(void) {
    memset(btui_dg_cb, 0, sizeof(btui_dg_cb));
    memset(conn_handle, 0, sizeof(conn_handle));
    for (int i = 0; i <= DG_SPP_RESERVED_APP; i++) {
        btui_dg_cb[i].service = BTA_DG_SERVICE_SPP;
        // After the memset the handle would be 0, which the tests for dhdl >= 0 take for an open
        // channel.
        btui_dg_cb[i].dhdl = -1;
    }
    memset(dport_cb, 0, sizeof(dport_cb));
    // Has to follow the memset for the same reason: a port left at 0 would look connected. The
    // cleared buf_cnt also makes the subtraction in dun_init_port harmless.
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) dun_init_port(i);
    dun_buf_total_cnt = 0;
    dun_nbr_open_ports = 0;
    BTPORT_Init();
    for (int i = BTUI_DG_FIRST_DUN_APP; i < BTUI_DG_NUM_APPS; i++) {
        btui_dg_cb[i].service = BTA_DG_SERVICE_DUN;
        btui_dg_cb[i].dhdl = -1;
    }
    // Comes last because the events delivered to bta_dg_cback work on the tables set up above.
    BTA_DgEnable(bta_dg_cback);
}

void btapp_dg_disable(void) {
    BTA_DgDisable();
}
