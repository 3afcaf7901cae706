/* The audio gateway's adaptation: the gateway runs in pass-through mode and the framework
 * parses the AT commands. One connection record binds the framework's channel number and
 * data channel to the gateway handle; two listener records hold the framework's listens
 * (hands-free first, then headset). The record and the listeners are touched by the
 * adaptation task and by the socket server thread, under one lock. */
#include "btapp_ag.h"

#include <pthread.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "bta_dm_int.h"
#include "btapp_dm_methods.h"
#include "btui.h"
#include "gki.h"
#include "l2c_api.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

// Links one headset or hands-free connection of the gateway to the framework's control, data and
// voice channels. Gateway events enter through btui_ag_cback, which copies those that touch the
// connection into messages for APPL_TASK, where BTAPP_AgHandleEvents acts on them. Framework
// requests come in through the callbacks registered by btapp_ag_enable and end in gateway calls.
// AT text from the peer waits on the record's queue until the data channel is known, while text
// from the framework goes straight to the gateway. The registration event has to fill in the
// gateway handle before a connection can be opened.
#define BTAPP_AG_MSG_EVT 0x0205
#define BTAPP_AG_APP_ID 0
#define BTAPP_AG_HS_LISTENER 1
#define BTAPP_AG_HF_LISTENER 0

static int btapp_ag_vmkif_chdl = -1;
static int btapp_ag_sco_chdl = -1;
// The record is bound while rf_chan is not -1. The gateway handle stays in it after a connection
// ends, so a matching handle alone does not prove that a connection exists. dhdl is
// BTAPP_AG_NO_DATA until the framework's data channel is known.
static tBTAPP_AG_CONN_INFO btapp_ag_conn_info_tbl[1];
static tBTAPP_AG_LISTENER btapp_ag_listener_info_tbl[BTAPP_AG_NUM_LISTENERS];
// One connect request that came while the record was in use: six address bytes and two channel
// bytes, exactly as received. It is valid only while pending_req_set is TRUE.
static UINT8 pending_req[8];
static BOOLEAN pending_req_set;
static UINT16 btapp_ag_bound; /* bound connections: 0 or 1 */

// State for one application id, used as index 0 or 1, so the id has to be checked against 2 before
// any access.
typedef struct {
    UINT16 handle;
    UINT8 service_id;
    UINT8 is_open;
    UINT8 is_audio_open;
    UINT8 vr_active;
    UINT8 spk_volume;
    UINT8 mic_volume;
    tBTUI_REM_DEVICE peer_dev; /* the peer of the open connection */
} tBTUI_AG_INST;

// audio_req also decides who owns a connection: while it is set, open and close events bypass the
// connection record, and the framework is not told of them.
static struct {
    tBTUI_AG_INST inst[2];
    UINT8 enabled;
    UINT8 audio_req;       /* open the audio once connected (a local connect asked for it) */
    UINT8 audio_req_state; /* 2: the audio was asked for */
    UINT16 last_open_handle;
    UINT16 peer_features;
} btui_ag_cb;

// Recursive because the close and failed-open handlers replay a parked request while they hold the
// lock, and the request handler takes it again. A plain mutex would block the thread on itself
// there.
static pthread_mutex_t btapp_ag_mu = [] {
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
    return m;
}();

namespace {
// Releases the lock at the end of the scope, which the many early returns in the handlers depend
// on.
struct Lock {
    Lock() { pthread_mutex_lock(&btapp_ag_mu); }
    ~Lock() { pthread_mutex_unlock(&btapp_ag_mu); }
};
}  // namespace

// Most framework messages carry the address backwards: 06 05 04 03 02 01 becomes 01 02 03 04 05
// 06. The two arrays must not overlap, since writing would destroy bytes that are still to be
// read.
static void reverse_bdaddr(BD_ADDR out, const UINT8* in) {
    for (int i = 0; i < BD_ADDR_LEN; i++) out[i] = in[BD_ADDR_LEN - 1 - i];
}

// The length lies little-endian in front of the payload, so p must point behind a frame header and
// not at a bare buffer. The bytes 0A 00 give 10, less 2 for the sub field, so 8 payload bytes. A
// length below 2 gives 0 instead of wrapping round.
UINT16 btapp_ag_payload_len(const UINT8* p) {
    UINT16 frame_len = (UINT16)(p[-4] | (p[-3] << 8)); /* the sub field counts */
    return frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
}

// Little-endian, whatever the host's byte order: 1F 00 gives 31.
static UINT16 rd16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}

/* ---- the connection record ---- */
static tBTAPP_AG_CONN_INFO* btapp_ag_get_active_conn_info(void) {
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    return c->rf_chan != -1 ? c : NULL;
}

// Compares the handle only and also returns an unbound record. Callers that need a live connection
// test rf_chan themselves; the close handler relies on getting the record either way.
static tBTAPP_AG_CONN_INFO* btapp_ag_handle_to_conn_info(UINT16 handle) {
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    return c->ag_handle == handle ? c : NULL;
}

// Goes through the active record because unbinding leaves the old address in place, and a stale
// address must not match.
static tBTAPP_AG_CONN_INFO* btapp_bda_to_conn_info(const BD_ADDR bd) {
    tBTAPP_AG_CONN_INFO* c = btapp_ag_get_active_conn_info();
    return (c && bdcmp(c->bd_addr, bd) == 0) ? c : NULL;
}

static tBTAPP_AG_CONN_INFO* btapp_ag_get_conn_info_sco(void) {
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    return c->sco_up ? c : NULL;
}

static tBTAPP_AG_LISTENER* btapp_ag_handle_to_listener_info(UINT16 handle) {
    // The busy test matters because a listener keeps its last handle after the connection has
    // closed.
    for (auto& l : btapp_ag_listener_info_tbl)
        if (l.busy && l.ag_handle == handle) return &l;
    return NULL;
}

// A descriptor that is not the current data channel gives BTAPP_AG_UNBOUND, which makes the data
// handler drop the bytes.
static UINT16 btapp_ag_data_handle_to_ag_handle(int fd) {
    tBTAPP_AG_CONN_INFO* c = btapp_ag_get_active_conn_info();
    return (c && c->dhdl == fd) ? c->ag_handle : BTAPP_AG_UNBOUND;
}

static void free_tx_q(tBTAPP_AG_CONN_INFO* c) {
    void* p;
    while ((p = GKI_dequeue(&c->tx_q)) != NULL) GKI_freebuf(p);
}

// Works in two ways. With BTAPP_AG_UNBOUND it claims the record for an outgoing request and
// returns NULL if it is taken. With a real handle it binds the record that owns this handle, even
// over an existing binding, as an incoming connection needs. The caller sets outgoing afterwards,
// since this function leaves it alone.
static tBTAPP_AG_CONN_INFO* btapp_ag_bind_skt_to_handle(INT32 rf_chan, const BD_ADDR bd, UINT16 handle) {
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    APPL_TRACE_DEBUG("btapp_ag_bind_skt_to_handle rfcomm_chan %d\n", rf_chan);
    if (handle == BTAPP_AG_UNBOUND) {
        if (c->rf_chan != -1) return NULL;
        APPL_TRACE_DEBUG("btapp_ag_bind_skt_to_handle rfcomm_chan %d at index %d\n", rf_chan, 0);
    } else if (c->ag_handle != handle) {
        return NULL;
    }
    c->rf_chan = rf_chan;
    c->sco_up = 0;
    c->disc_req = 0;
    bdcpy(c->bd_addr, bd);
    // Text for an earlier connection must not reach the new one. Initialising the queue before
    // emptying it would lose the buffers still on it.
    free_tx_q(c);
    GKI_init_q(&c->tx_q);
    c->dhdl = BTAPP_AG_NO_DATA;
    // Binding over a bound record must not count twice, so the counter stays at 1.
    if (btapp_ag_bound < 1) btapp_ag_bound++;
    return c;
}

// Harmless when repeated: another handle or a free record returns at once, so the counter drops
// once per binding. The data channel, disc_req and the handle are left alone because the close
// handler still reads them after this call.
static void btapp_ag_unbind_skt_to_handle(UINT16 handle) {
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    if (c->ag_handle != handle || c->rf_chan == -1) return;
    APPL_TRACE_DEBUG("btapp_ag: unbinding rf_chan 0x%x from ag_handle %i", c->rf_chan, handle);
    c->rf_chan = -1;
    if (btapp_ag_bound > 0) btapp_ag_bound--;
    free_tx_q(c);
}

static BOOLEAN btapp_ag_store_client_listening_hdl(int chdl, INT32 rf_chan) {
    for (int i = 0; i < BTAPP_AG_NUM_LISTENERS; i++) {
        tBTAPP_AG_LISTENER* l = &btapp_ag_listener_info_tbl[i];
        // The first free slot is taken, and its index decides the role: slot 0 serves hands-free
        // and slot 1 headset connections. The order of the framework's listen requests therefore
        // matters. With both slots filled, a third request is logged and gives FALSE.
        if (l->rf_chan == -1) {
            l->chdl = chdl;
            l->rf_chan = rf_chan;
            l->busy = 0;
            APPL_TRACE_DEBUG("Stored listener handle 0x%x rfcomm_chan %i (listener idx=%i)", chdl, rf_chan,
                             i);
            return TRUE;
        }
    }
    APPL_TRACE_ERROR("Error: unable to store listener handle 0x%x rfcomm_chan %i", chdl, rf_chan);
    return FALSE;
}

// Needs a bound record, because the power mode and idle timeout are set by peer address. Without
// one it logs and returns, and no close is sent to the gateway.
static void btapp_ag_exit_sniff_and_close(UINT16 handle) {
    APPL_TRACE_DEBUG("exit sniff and close for ag hdl %d", handle);
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(handle);
    if (c == NULL || c->rf_chan == -1) {
        APPL_TRACE_ERROR("conn info not found for ag hdl %d", handle);
        return;
    }
    bta_dm_pm_active(c->bd_addr);
    L2CA_SetIdleTimeoutByBdAddr(c->bd_addr, 0);
    BTA_AgClose(handle);
}

static void ag_send_tx_write_data(tBTAPP_AG_CONN_INFO* c) {
    tBTA_AG_CO_TX_MSG* m;
    // Sends in order of arrival, so dhdl has to be set before this is called. A message leaves the
    // queue before it is sent and is freed here afterwards.
    while ((m = (tBTA_AG_CO_TX_MSG*)GKI_dequeue(&c->tx_q)) != NULL) {
        APPL_TRACE_DEBUG("ag_send_tx_write_data(): Dequeuing and sending %d bytes", m->len);
        VMK_IF_SendData(c->dhdl, m->data, m->len);
        GKI_freebuf(m);
    }
}

BOOLEAN btapp_ag_service_connected(const tBTUI_REM_DEVICE* p_dev, UINT8 service_id) {
    if (p_dev == NULL) return FALSE;
    Lock l;
    tBTAPP_AG_CONN_INFO* c = btapp_bda_to_conn_info(p_dev->bd_addr);
    return c != NULL && c->service_id == service_id;
}

/* ---- gateway callback (stack task): copies for the adaptation task ---- */
static void btui_ag_post(UINT8 event, const tBTA_AG* p_data) {
    if (event == BTA_AG_OPEN_EVT) {
        tBTAPP_AG_OPEN_MSG* m = (tBTAPP_AG_OPEN_MSG*)GKI_getbuf(sizeof(*m));
        // Without a buffer the event is dropped, and the adaptation task does not learn of it.
        if (m == NULL) return;
        m->hdr.event = BTAPP_AG_MSG_EVT;
        m->hdr.len = 12;
        m->hdr.offset = 0;
        // All gateway messages share one event code in the header, so the real event travels in
        // layer_specific, where BTAPP_AgHandleEvents looks for it.
        m->hdr.layer_specific = event;
        m->handle = p_data->open.hdr.handle;
        m->app_id = p_data->open.hdr.app_id;
        bdcpy(m->bd_addr, p_data->open.bd_addr);
        m->service_id = p_data->open.service_id;
        m->status = p_data->open.status;
        // From here the message belongs to the receiving task and must not be touched again.
        GKI_send_msg(APPL_TASK, 0, m);
        return;
    }
    tBTAPP_AG_HDR_MSG* m = (tBTAPP_AG_HDR_MSG*)GKI_getbuf(sizeof(*m));
    if (m == NULL) return;
    m->hdr.event = BTAPP_AG_MSG_EVT;
    m->hdr.len = 4;
    m->hdr.offset = 0;
    m->hdr.layer_specific = event;
    m->handle = p_data->hdr.handle;
    m->app_id = p_data->hdr.app_id;
    GKI_send_msg(APPL_TASK, 0, m);
}

// Enable, registration and service-connected events are dealt with on the spot. Open, close and
// audio events are posted, because their handling changes the connection record and talks to the
// framework.
void btui_ag_cback(UINT8 event, tBTA_AG* p_data) {
    static const char* const names[] = {"Enable Evt",  "Register Evt", "Open Evt",    "Close Evt",
                                        "Connect Evt", "Audio Opened", "Audio Closed"};
    APPL_TRACE_DEBUG("btui_ag_cback( Event %d (%s) )", event, event < 7 ? names[event] : "Other");
    switch (event) {
        case BTA_AG_ENABLE_EVT:
            btui_ag_cb.enabled = 1;
            vmk_av_sco_status(0);
            break;
        case BTA_AG_REGISTER_EVT: {
            APPL_TRACE_DEBUG("btui_ag_cback( BTA_AG_REGISTER_EVT:: handle:%d app_id:%d )", p_data->reg.handle,
                             p_data->reg.app_id);
            if (p_data->reg.app_id < 2) btui_ag_cb.inst[p_data->reg.app_id].handle = p_data->reg.handle;
            Lock l;
            // Registration gives the record its gateway handle and marks it free. Until then the
            // handle is BTAPP_AG_UNBOUND, and events for a real handle find no record.
            tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
            c->rf_chan = -1;
            c->sco_up = 0;
            c->ag_handle = p_data->reg.handle;
            c->app_id = p_data->reg.app_id;
            c->outgoing = 0;
            c->disc_req = 0;
            break;
        }
        case BTA_AG_OPEN_EVT:
            APPL_TRACE_DEBUG("btui_ag_cback( handle:%d app_id:%d service_id:%d status:%d )",
                             p_data->open.hdr.handle, p_data->open.hdr.app_id, p_data->open.service_id,
                             p_data->open.status);
            btui_ag_post(event, p_data);
            break;
        case BTA_AG_CLOSE_EVT:
            btui_ag_post(event, p_data);
            break;
        case BTA_AG_CONN_EVT:
            APPL_TRACE_DEBUG("btui_ag_cback( BTA_AG_CONN_EVT::handle:%d app_id:%d features:0x%x )",
                             p_data->conn.hdr.handle, p_data->conn.hdr.app_id, p_data->conn.peer_feat);
            btui_ag_cb.peer_features = p_data->conn.peer_feat;
            // A local connect wanted audio, which can be asked for once the service connection is
            // up. State 2 later tells the audio-open handler that the framework did not ask for
            // this audio.
            if (btui_ag_cb.audio_req) {
                btui_ag_cb.audio_req_state = 2;
                APPL_TRACE_WARNING("btui_ag_cback(): sending BTUI_MMI_AG_FM_OPEN");
                BTA_AgAudioOpen(btui_ag_cb.last_open_handle);
            }
            break;
        case BTA_AG_AUDIO_OPEN_EVT:
            // Changed here and not when the message is handled, so the flag can be ahead of the
            // events still waiting in the adaptation task's queue.
            if (p_data->hdr.app_id < 2) btui_ag_cb.inst[p_data->hdr.app_id].is_audio_open = 1;
            btui_ag_post(event, p_data);
            break;
        case BTA_AG_AUDIO_CLOSE_EVT:
            if (p_data->hdr.app_id < 2) btui_ag_cb.inst[p_data->hdr.app_id].is_audio_open = 0;
            btui_ag_post(event, p_data);
            break;
        default:
            APPL_TRACE_DEBUG("btui_ag_cback( unhandled event %d )", event);
            break;
    }
}

/* ---- adaptation task ---- */
static void btapp_ag_handle_outgoing_connection_failure(UINT16 handle) {
    APPL_TRACE_DEBUG("Unable to open connection to headset (ag_handle=%i)", handle);
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(handle);
    // Tells the framework that its request failed, with the same code 3 that a connect request
    // gets when neither the record nor the parking slot is free.
    if (c != NULL && btapp_ag_bound <= 1) VMKIF_AG_ConnectRsp(btapp_ag_vmkif_chdl, 3, 0);
    btapp_ag_unbind_skt_to_handle(handle);
}

static void btapp_ag_on_incoming(tBTAPP_AG_OPEN_MSG* m) {
    APPL_TRACE_DEBUG("Incoming connection for ag_handle %i", m->handle);
    // The service chooses the listener, so a headset connection is not given to a waiting
    // hands-free listener, nor the other way round.
    int li = (m->service_id == BTA_HFP_SERVICE_ID) ? BTAPP_AG_HF_LISTENER : BTAPP_AG_HS_LISTENER;
    tBTAPP_AG_LISTENER* l = &btapp_ag_listener_info_tbl[li];
    // A slot can be used if a listen request has filled it and no connection is running on it.
    if (l->rf_chan == -1 || l->busy) {
        APPL_TRACE_ERROR(
            "Error: unable to find available listener for incoming hs connection. Closing connection...");
        /* the record must name the peer for the close to find it */
        tBTAPP_AG_CONN_INFO* c = btapp_ag_bind_skt_to_handle(0, m->bd_addr, m->handle);
        if (c != NULL) {
            btapp_ag_exit_sniff_and_close(m->handle);
            // Unbinding at once keeps this refused connection from the framework: the later close
            // event finds the record unbound and sends no disconnect message. Channel 0 above
            // serves as a placeholder, since any value but -1 counts as bound.
            btapp_ag_unbind_skt_to_handle(m->handle);
        } else {
            BTA_AgClose(m->handle);
        }
        return;
    }
    if (li == BTAPP_AG_HF_LISTENER)
        APPL_TRACE_DEBUG(
            "Using HFP listener handle for incoming hs connection (chdl=0x%x, rfchan=%i, ag_handle=%i)",
            l->chdl, l->rf_chan, m->handle);
    else
        APPL_TRACE_DEBUG(
            "Using HSP listener handle for incoming hs connection (chdl=0x%x, rfchan=%i, ag_handle=%i)",
            l->chdl, l->rf_chan, m->handle);
    // The flag and the handle together let the close event find this listener and free it for the
    // next connection.
    l->busy = 1;
    l->ag_handle = m->handle;
    bdcpy(l->bd_addr, m->bd_addr);
    tBTAPP_AG_CONN_INFO* c = btapp_ag_bind_skt_to_handle(l->rf_chan, m->bd_addr, m->handle);
    if (c == NULL) return;
    c->outgoing = 0;
    c->service_id = m->service_id;
    APPL_TRACE_DEBUG("Calling VMKIF_AG_ConnectInd. rf_chan=%i", l->rf_chan);
    APPL_TRACE_DEBUG("    BD_ADDR=%02x:%02x:%02x:%02x:%02x:%02x", m->bd_addr[0], m->bd_addr[1], m->bd_addr[2],
                     m->bd_addr[3], m->bd_addr[4], m->bd_addr[5]);
    if (btapp_ag_bound <= 1) VMKIF_AG_ConnectInd(l->chdl, m->bd_addr, (UINT16)l->rf_chan);
}

static void btapp_ag_replay_pending(void);

// Ends in one of three ways: a failed open is reported and unbound, an open that matches the
// framework's own request confirms it, and any other open is treated as incoming. The lock is held
// throughout, so a framework request cannot change the record halfway.
static void btapp_ag_on_open_evt(tBTAPP_AG_OPEN_MSG* m) {
    APPL_TRACE_DEBUG("%s: status=%i", "btapp_ag_on_open_evt", m->status);
    Lock lk;
    if (m->status != BTA_AG_SUCCESS) {
        btapp_ag_handle_outgoing_connection_failure(m->handle);
        /* no close follows a failed open: a parked request is served now */
        btapp_ag_replay_pending();
        return;
    }
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(m->handle);
    if (c != NULL && c->rf_chan != -1 && c->outgoing) {
        // An incoming connection can arrive on the handle while an outgoing one is under way, so
        // the peer and the service must both match the request. With a request for channel 8, a
        // headset open from the same address fits, but a hands-free open does not.
        BOOLEAN fits = bdcmp(c->bd_addr, m->bd_addr) == 0 &&
                       ((m->service_id == BTA_HFP_SERVICE_ID && (c->rf_chan == 30 || c->rf_chan == 31)) ||
                        (m->service_id == BTA_HSP_SERVICE_ID && (c->rf_chan == 8 || c->rf_chan == 9)));
        if (!fits) {
            APPL_TRACE_DEBUG("Cancelling outgoing connection on handle %i", m->handle);
            /* text the unit sent already belongs to this very connection, now served as incoming:
             * it must outlive the cancelled attempt's record */
            BUFFER_Q early;
            GKI_init_q(&early);
            void* p;
            while ((p = GKI_dequeue(&c->tx_q)) != NULL) GKI_enqueue(&early, p);
            // This unbinds the record and empties its queue, which is why the early text was moved
            // away first.
            btapp_ag_handle_outgoing_connection_failure(m->handle);
            btapp_ag_on_incoming(m);
            // Looked up again because the incoming path may have refused the connection and
            // unbound the record. In that case the saved buffers are freed, otherwise they are
            // queued in their old order.
            tBTAPP_AG_CONN_INFO* n = btapp_bda_to_conn_info(m->bd_addr);
            while ((p = GKI_dequeue(&early)) != NULL) {
                if (n != NULL && n->ag_handle == m->handle)
                    GKI_enqueue(&n->tx_q, p);
                else
                    GKI_freebuf(p);
            }
            return;
        }
        c->service_id = m->service_id;
        APPL_TRACE_DEBUG("Calling VMK_IF_SetupListener. rf_chan=%i", c->rf_chan);
        // The listener is set up before the framework hears of success, so that it is not told to
        // go on ahead of that step.
        if (btapp_ag_bound <= 1) {
            VMK_IF_SetupListener(btapp_ag_vmkif_chdl, SUB_AG, (UINT16)c->rf_chan);
            APPL_TRACE_DEBUG("Notifying vmk-f that ag connection is up. ag_handle=%i, chdl=0x%x", m->handle,
                             btapp_ag_vmkif_chdl);
            VMKIF_AG_ConnectRsp(btapp_ag_vmkif_chdl, 0, 0);
        }
        return;
    }
    btapp_ag_on_incoming(m);
}

static void btapp_ag_replay_pending(void) {
    if (!pending_req_set) return;
    UINT8 req[8 + 4];
    /* a frame header before the payload, as the server hands it over */
    req[0] = (UINT8)(VMKIF_CONNECT_REQ & 0xFF);
    req[1] = (UINT8)(VMKIF_CONNECT_REQ >> 8);
    req[2] = 10;
    req[3] = 0;
    memcpy(req + 4, pending_req, 8);
    // Cleared before the handler runs, because the handler may park the request again if the
    // record is still taken. Clearing it afterwards would throw that request away.
    pending_req_set = FALSE;
    btapp_ag_on_rx_ctrl(btapp_ag_vmkif_chdl, VMKIF_CONNECT_REQ, req + 4);
}

static void btapp_ag_on_close_evt(tBTAPP_AG_HDR_MSG* m) {
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(m->handle);
    APPL_TRACE_DEBUG("%s: ag_handle %i closed. Clean up chnd=0x%x dhnd=0x%x", "btapp_ag_on_close_evt",
                     m->handle, btapp_ag_vmkif_chdl, c ? c->dhdl : -1);
    if (c == NULL) {
        APPL_TRACE_ERROR("%s: error: unable to find chdl for ag_handle %i.", "btapp_ag_on_close_evt",
                         m->handle);
        return;
    }
    // Read before unbinding, which sets rf_chan to -1 and would hide that the framework still has
    // to be told.
    BOOLEAN was_bound = c->rf_chan != -1;
    // Incoming connections occupy a listener; an outgoing one has none to release.
    if (!c->outgoing) {
        tBTAPP_AG_LISTENER* l = btapp_ag_handle_to_listener_info(m->handle);
        if (l != NULL)
            l->busy = 0;
        else
            APPL_TRACE_ERROR("%s: error: could not find listener_info for ag_handle %i",
                             "btapp_ag_on_close_evt", m->handle);
    }
    btapp_ag_unbind_skt_to_handle(m->handle);
    if (was_bound) {
        // A close that the framework asked for is answered with a response, while any other close
        // is announced as an indication.
        if (c->disc_req) {
            VMKIF_AG_DisconnectRsp(btapp_ag_vmkif_chdl, 0xFFFF);
            c->disc_req = 0;
        } else {
            VMKIF_AG_DisconnectInd(btapp_ag_vmkif_chdl, 0xFFFF);
        }
        if (c->dhdl != BTAPP_AG_NO_DATA) VMK_IF_DisconnectDatapath(c->dhdl);
    }
    // The fields are cleaned before the replay below. The replay can bind the record again and set
    // outgoing, and a later reset would wipe that new state.
    c->dhdl = BTAPP_AG_NO_DATA;
    c->outgoing = 0;
    c->sco_up = 0;
    btapp_ag_replay_pending();
}

static void btapp_ag_on_sco_open_evt(tBTAPP_AG_HDR_MSG* m) {
    APPL_TRACE_DEBUG("%s", "btapp_ag_on_sco_open_evt");
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(m->handle);
    // A matching handle is not enough here: without a bound record there is no framework
    // connection to which the voice link could belong.
    if (c == NULL || c->rf_chan == -1) {
        APPL_TRACE_DEBUG("%s: No conn_info found for ag_handle %i", "btapp_ag_on_sco_open_evt", m->handle);
        return;
    }
    // Set before the response is sent, so a repeated voice request can be answered from this flag
    // and needs no second open.
    c->sco_up = 1;
    APPL_TRACE_DEBUG("%s: Notifying vmk-f that sco connection is up. ag_handle=%i, sco shdl=0x%x",
                     "btapp_ag_on_sco_open_evt", m->handle, btapp_ag_sco_chdl);
    VMK_IF_SendMsgNoParams(btapp_ag_sco_chdl, SUB_SCO, VMKIF_CONNECT_RSP);
}

static void btapp_ag_on_sco_close_evt(tBTAPP_AG_HDR_MSG* m) {
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(m->handle);
    // Unlike the open handler this accepts an unbound record, since the service connection may
    // have closed before its voice link.
    if (c == NULL) {
        APPL_TRACE_ERROR("%s: error: unable to find conn info for ag_handle %i.", "btapp_ag_on_sco_close_evt",
                         m->handle);
        return;
    }
    c->sco_up = 0;
    APPL_TRACE_DEBUG("%s: ag_handle %i closed. Clean up sco chnd=0x%x", "btapp_ag_on_sco_close_evt",
                     m->handle, btapp_ag_sco_chdl);
    VMK_IF_SendMsgNoParams(btapp_ag_sco_chdl, SUB_SCO, VMKIF_DISCONNECT_IND);
}

static void btapp_ag_disable_vr(UINT8 app_id) {
    // The flag is tested and cleared first, so one active session sends one result and a repeated
    // call sends none.
    if (app_id >= 2 || !btui_ag_cb.inst[app_id].vr_active) return;
    btui_ag_cb.inst[app_id].vr_active = 0;
    APPL_TRACE_DEBUG("btapp_ag_disable_vr: Sending BVRA:0 for handle %d", btui_ag_cb.inst[0].handle);
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    d.state = 0;
    BTA_AgResult(btui_ag_cb.inst[0].handle, BTA_AG_BVRA_RES, &d);
}

/* Raw AT bytes from the peer; FALSE when the buffer was kept on the queue. */
static BOOLEAN btapp_ag_on_tx_data(UINT16 handle, tBTA_AG_CO_TX_MSG* m) {
    APPL_TRACE_DEBUG("btapp_ag_on_tx_data( ag handle:%d, tx_write.len: %d )", handle, m->len);
    // Voice recognition commands are answered here and kept from the framework. Seven characters
    // are compared, so "AT+BVRA=1" is caught too. The reply is 9 bytes long: two line ends of 2
    // bytes around the 5 letters of ERROR.
    if (m->len >= 7 && memcmp(m->data, "AT+BVRA", 7) == 0) {
        APPL_TRACE_DEBUG("AT+BVRA not supported.");
        bta_ag_ci_rx_write(handle, "\r\nERROR\r\n", 9);
        return TRUE;
    }
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_ag_handle_to_conn_info(handle);
    if (c == NULL || c->rf_chan == -1) {
        APPL_TRACE_ERROR("Unable to find conn info for ag_handle %d", handle);
        return TRUE;
    }
    if (c->dhdl == BTAPP_AG_NO_DATA) {
        APPL_TRACE_DEBUG("Data channel not up yet. Enqueuing... handle is %d", handle);
        // The queue owns the buffer from here on. Returning FALSE tells the caller not to free it;
        // it is freed after sending or when the record is cleared.
        GKI_enqueue(&c->tx_q, m);
        return FALSE;
    }
    APPL_TRACE_DEBUG("%s calling VMK_IF_SendData dhandle=0x%x", "btapp_ag_on_tx_data", c->dhdl);
    VMK_IF_SendData(c->dhdl, m->data, m->len);
    return TRUE;
}

// The return value is about ownership and not success: TRUE lets the caller free the message,
// FALSE means that it sits on the transmit queue. Failed opens and unknown events therefore return
// TRUE as well.
UINT8 BTAPP_AgHandleEvents(BT_HDR* p_msg) {
    UINT16 event = p_msg->layer_specific;
    if (event == BTA_AG_CO_TX_WRITE_EVT) {
        tBTA_AG_CO_TX_MSG* m = (tBTA_AG_CO_TX_MSG*)p_msg;
        return btapp_ag_on_tx_data(m->handle, m);
    }
    tBTAPP_AG_HDR_MSG* h = (tBTAPP_AG_HDR_MSG*)p_msg;
    static const char* const names[] = {"Enable Evt",  "Register Evt", "Open Evt",    "Close Evt",
                                        "Connect Evt", "Audio Opened", "Audio Closed"};
    APPL_TRACE_EVENT("BTAPP_AgHandleEvents( Event %d (%s), handle: %d, app_id: %d )", event,
                     event < 7 ? names[event] : "Other", h->handle, h->app_id);
    // An id outside the table is mapped to 0, which keeps the accesses below within the two
    // entries.
    UINT8 app = h->app_id < 2 ? h->app_id : 0;
    switch (event) {
        case BTA_AG_OPEN_EVT: {
            tBTAPP_AG_OPEN_MSG* m = (tBTAPP_AG_OPEN_MSG*)p_msg;
            if (m->status == BTA_AG_SUCCESS) {
                btui_ag_cb.inst[app].is_open = 1;
                btui_ag_cb.inst[app].vr_active = 0;
                btui_ag_cb.inst[app].service_id = m->service_id;
                /* an unknown peer still gets a record carrying its address */
                tBTUI_REM_DEVICE* d = btui_get_device_record(m->bd_addr);
                tBTUI_REM_DEVICE* dst = &btui_ag_cb.inst[app].peer_dev;
                if (d != NULL) {
                    *dst = *d;
                } else {
                    memset(dst, 0, sizeof(*dst));
                    bdcpy(dst->bd_addr, m->bd_addr);
                }
            } else {
                APPL_TRACE_WARNING(
                    "BTAPP_AgHandleEvents(BTA_AG_OPEN_EVT::FAILED (page timeout or protocol), status %d)",
                    m->status);
            }
            // Noted for failed opens too; the service-connected event uses this handle when it
            // asks for audio.
            btui_ag_cb.last_open_handle = m->handle;
            vmk_av_sco_status(0);
            /* a local connect with audio is not the framework's connection */
            if (!btui_ag_cb.audio_req) btapp_ag_on_open_evt(m);
            break;
        }
        case BTA_AG_CLOSE_EVT:
            btui_ag_cb.inst[app].is_open = 0;
            vmk_av_sco_status(0);
            // A local connection with audio ends with two events in either order. If the service
            // closes first while audio is open, audio_req stays set and the audio-close case
            // clears it. If the audio closes first, is_open is still 1 there, and the flag is
            // cleared here.
            if (btui_ag_cb.audio_req) {
                if (!btui_ag_cb.inst[app].is_audio_open) btui_ag_cb.audio_req = 0;
            } else {
                btapp_ag_on_close_evt(h);
            }
            break;
        case BTA_AG_AUDIO_OPEN_EVT:
            vmk_av_sco_status(1);
            // Audio asked for by a local connect is not reported, because the framework has no
            // voice request waiting for an answer.
            if (!(btui_ag_cb.audio_req && btui_ag_cb.audio_req_state == 2)) btapp_ag_on_sco_open_evt(h);
            break;
        case BTA_AG_AUDIO_CLOSE_EVT:
            btapp_ag_disable_vr(app);
            vmk_av_sco_status(0);
            btapp_ag_on_sco_close_evt(h);
            if (!btui_ag_cb.inst[app].is_open) btui_ag_cb.audio_req = 0;
            break;
        default:
            APPL_TRACE_WARNING("BTAPP_AgHandleEvents( unhandled event %d )", event);
            break;
    }
    return TRUE;
}

/* ---- framework handlers (socket server thread) ---- */
static BOOLEAN btapp_ag_long_enough(UINT16 msg_id, UINT8* p, UINT16 need, const char* who) {
    // Runs before a handler reads its fields. A connect request needs 8 bytes, six for the address
    // and two for the channel, so one with 7 is logged and dropped without an answer.
    UINT16 have = btapp_ag_payload_len(p);
    if (have >= need) return TRUE;
    APPL_TRACE_ERROR("%s: message 0x%04x of %d bytes refused (%d needed)", who, msg_id, have, need);
    return FALSE;
}

// Called by the socket server and also by the replay of a parked request, then with the lock
// already held. p points at the payload, and the length check reads the bytes in front of it.
void btapp_ag_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    APPL_TRACE_DEBUG("btapp_ag_on_rx_ctrl( hdl=%i msg id=%i )", handle, msg_id);
    BD_ADDR bd;
    switch (msg_id) {
        case VMKIF_CONNECT_REQ: {
            if (!btapp_ag_long_enough(msg_id, p, 8, "btapp_ag_on_rx_ctrl")) return;
            reverse_bdaddr(bd, p);
            INT32 rf_chan = rd16(p + 6);
            APPL_TRACE_DEBUG("\tReceived AG config :: rf_chan %d", rf_chan);
            APPL_TRACE_DEBUG("\t   bd [%02x:%02x:%02x:%02x:%02x:%02x]", bd[0], bd[1], bd[2], bd[3], bd[4],
                             bd[5]);
            Lock lk;
            // Passing BTAPP_AG_UNBOUND means that the free record is wanted. NULL says that a
            // connection or an attempt is still using it.
            tBTAPP_AG_CONN_INFO* c = btapp_ag_bind_skt_to_handle(rf_chan, bd, BTAPP_AG_UNBOUND);
            if (c != NULL) {
                c->outgoing = 1;
                APPL_TRACE_DEBUG("btapp_ag: binding skt_fd 0x%x to ag_handle %i", handle, c->ag_handle);
                /* the call audio and the caller's number follow: the servers' authentication and
                 * encryption go with the outgoing connection too */
                BTA_AgOpen(c->ag_handle, bd, BTAPP_AG_SECURITY, BTAPP_AG_SERVICES);
            } else if (!pending_req_set) {
                // The raw payload is kept and goes through this same case once the current
                // connection closes or its open fails. Of three requests in a row, the first
                // opens, the second is parked and the third is refused with code 3.
                memcpy(pending_req, p, 8);
                pending_req_set = TRUE;
            } else {
                APPL_TRACE_ERROR("btapp_ag: no available ag_handle to bind skt_fd 0x%x", handle);
                VMKIF_AG_ConnectRsp(btapp_ag_vmkif_chdl, 3, 0);
            }
            break;
        }
        case VMKIF_DISCONNECT_REQ: {
            APPL_TRACE_DEBUG("Received VMKIF_DISCONNECT_REQ :: chdl=0x%x", handle);
            if (!btapp_ag_long_enough(msg_id, p, 8, "btapp_ag_on_rx_ctrl")) return;
            // In this message the address starts at offset 2 and not at 0, which is why 8 bytes
            // are needed here as well.
            reverse_bdaddr(bd, p + 2);
            Lock lk;
            tBTAPP_AG_CONN_INFO* c =
                btapp_ag_bound <= 1 ? btapp_ag_get_active_conn_info() : btapp_bda_to_conn_info(bd);
            if (c == NULL) {
                APPL_TRACE_ERROR("\tCould not find conn_info for chdl=0x%x", handle);
                return;
            }
            // Set before the close is issued, so that the close event finds it and answers with a
            // response instead of an indication.
            c->disc_req = 1;
            btapp_ag_exit_sniff_and_close(c->ag_handle);
            break;
        }
        case VMKIF_LISTEN_REQ: {
            if (!btapp_ag_long_enough(msg_id, p, 8, "btapp_ag_on_rx_ctrl")) return;
            INT32 rf_chan = rd16(p + 6);
            APPL_TRACE_DEBUG("\tReceived listen req :: chdl=%x rf_chan %d", handle, rf_chan);
            Lock lk;
            btapp_ag_store_client_listening_hdl(handle, rf_chan);
            BTA_DmSetVisibility(0, 1);
            break;
        }
        case VMKIF_DATA_CHAN_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            APPL_TRACE_DEBUG("\tReceived VMKIF_DATA_CHAN_IND :: chdl=0x%x dhdl 0x%x", handle, ind->fd);
            Lock lk;
            tBTAPP_AG_CONN_INFO* c = btapp_ag_get_active_conn_info();
            if (c == NULL) {
                APPL_TRACE_ERROR("Unable to find conn info for vmk-if chdl %x", handle);
                return;
            }
            // The descriptor must be stored first, because the flush sends to c->dhdl. With the
            // lock held over both steps, new text cannot overtake the text that was queued.
            c->dhdl = ind->fd;
            ag_send_tx_write_data(c);
            break;
        }
        case VMKIF_CONNECT_IND_ACK: {
            if (!btapp_ag_long_enough(msg_id, p, 8, "btapp_ag_on_rx_ctrl")) return;
            // Copied as it stands: the connect indication sent the address in the stack's own
            // order, unlike the reversed requests above.
            memcpy(bd, p, BD_ADDR_LEN);
            Lock lk;
            tBTAPP_AG_CONN_INFO* c = btapp_bda_to_conn_info(bd);
            if (c == NULL) {
                APPL_TRACE_DEBUG("VMKIF_CONNECT_IND_ACK : Couldn't find conn info");
                return;
            }
            int fd = -1;
            // On failure dhdl keeps its old value. If that is BTAPP_AG_NO_DATA, the peer's text
            // stays queued until a data channel indication brings a descriptor.
            if (VMK_IF_ConnectDatapath(btapp_ag_vmkif_chdl, &fd, SUB_AG, (UINT16)c->rf_chan) == 0)
                c->dhdl = fd;
            APPL_TRACE_DEBUG("VMK_IF_ConnectDatapath returned with dhdl=0x%x", c->dhdl);
            if (c->dhdl != BTAPP_AG_NO_DATA) ag_send_tx_write_data(c);
            break;
        }
        case VMKIF_NOTIFY_SLC_ESTABLISHED: {
            if (!btapp_ag_long_enough(msg_id, p, 6, "btapp_ag_on_rx_ctrl")) return;
            reverse_bdaddr(bd, p);
            Lock lk;
            tBTAPP_AG_CONN_INFO* c = btapp_bda_to_conn_info(bd);
            if (c == NULL) {
                APPL_TRACE_DEBUG("VMKIF_NOTIFY_SLC_ESTABLISHED : Couldn't find conn info");
                return;
            }
            APPL_TRACE_DEBUG("%s: Successfully Notified!", "btapp_ag_on_rx_ctrl");
            // The framework reads the AT commands itself in pass-through mode, so it has to tell
            // the gateway when the service connection is complete.
            bta_ag_ci_slc_ready(c->ag_handle);
            break;
        }
        default:
            break;
    }
}

void btapp_ag_on_rx_data(int fd, UINT8* p, int count) {
    UINT16 handle;
    {
        // The lock covers the lookup only and is released before the gateway is called.
        Lock lk;
        handle = btapp_ag_data_handle_to_ag_handle(fd);
    }
    if (handle == BTAPP_AG_UNBOUND || count <= 0) return;
    while (count > 0) {
        // The gateway takes a 16-bit length, so larger blocks are split: 70000 bytes go out as
        // 65535 and then 4465.
        UINT16 n = count > 0xFFFF ? 0xFFFF : (UINT16)count;
        bta_ag_ci_rx_write(handle, (const char*)p, n);
        p += n;
        count -= n;
    }
}

// Handles the voice channel's requests. An open request is usually answered later, by the
// audio-open event, once the gateway has brought the link up.
void btapp_ag_on_rx_sco_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    APPL_TRACE_DEBUG("%s: chdl=%i msg id=%i", "btapp_ag_on_rx_sco_ctrl", handle, msg_id);
    switch (msg_id) {
        case VMKIF_CONNECT_REQ: {
            if (!btapp_ag_long_enough(msg_id, p, 8, "btapp_ag_on_rx_sco_ctrl")) return;
            BD_ADDR bd;
            reverse_bdaddr(bd, p);
            APPL_TRACE_DEBUG("%s: Received AG config :: rf_chan %d", "btapp_ag_on_rx_sco_ctrl", rd16(p + 6));
            APPL_TRACE_DEBUG("SCO Open request:bd [%02x:%02x:%02x:%02x:%02x:%02x]", bd[0], bd[1], bd[2],
                             bd[3], bd[4], bd[5]);
            Lock lk;
            /* the voice link goes only to the device that is connected */
            tBTAPP_AG_CONN_INFO* c = btapp_bda_to_conn_info(bd);
            if (c == NULL) {
                APPL_TRACE_ERROR("%s: unable to find active connection for this bdaddr",
                                 "btapp_ag_on_rx_sco_ctrl");
                return;
            }
            // With the link already up no new open event is to be expected, so the response is
            // sent right away.
            if (c->sco_up) {
                APPL_TRACE_DEBUG("%s: Sco is already up. Notifying vmk-f. ag_handle=%i, sco shdl=0x%x",
                                 "btapp_ag_on_rx_sco_ctrl", c->ag_handle, btapp_ag_sco_chdl);
                VMK_IF_SendMsgNoParams(btapp_ag_sco_chdl, SUB_SCO, VMKIF_CONNECT_RSP);
            } else {
                APPL_TRACE_DEBUG("Role already master");
                BTA_AgAudioOpen(c->ag_handle);
            }
            break;
        }
        case VMKIF_DISCONNECT_REQ: {
            APPL_TRACE_DEBUG("\tReceived VMKIF_DISCONNECT_REQ :: sco chdl=0x%x", handle);
            Lock lk;
            // Found by its voice link, since this request is served without reading an address.
            // The framework is told when the audio-close event arrives.
            tBTAPP_AG_CONN_INFO* c = btapp_ag_get_conn_info_sco();
            if (c == NULL) {
                APPL_TRACE_ERROR("\tCould not find conn_info with active SCO");
                return;
            }
            BTA_AgAudioClose(c->ag_handle);
            break;
        }
        case VMKIF_LISTEN_REQ:
            APPL_TRACE_DEBUG("\tReceived listen req :: chdl=%x", handle);
            break;
        case VMKIF_DATA_CHAN_IND:
            APPL_TRACE_DEBUG("\tReceived VMKIF_DATA_CHAN_IND :: chdl=0x%x dhdl 0x%x", handle,
                             ((const tVMKIF_DATA_CHAN_IND*)p)->fd);
            break;
        default:
            break;
    }
}

// Voice bytes from the client are logged by count and go no further.
void btapp_ag_on_rx_sco_data(int fd, UINT8*, int count) {
    APPL_TRACE_DEBUG("%s: (dhdl=0x%x) received %i sco bytes from client", "btapp_ag_on_rx_sco_data", fd,
                     count);
}

/* ---- the module switch ---- */
void btapp_ag_reset(void) {
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    // Must come before the memset, which would wipe the queue's pointers and leak the buffers on
    // it.
    free_tx_q(c);
    memset(c, 0, sizeof(*c));
    GKI_init_q(&c->tx_q);
    // Zero is not the free state: a cleared rf_chan would count as bound to channel 0, so -1 is
    // written into the record and the listeners.
    c->rf_chan = -1;
    c->dhdl = BTAPP_AG_NO_DATA;
    c->ag_handle = BTAPP_AG_UNBOUND;
    for (auto& l : btapp_ag_listener_info_tbl) {
        memset(&l, 0, sizeof(l));
        l.rf_chan = -1;
        l.chdl = -1;
    }
    pending_req_set = FALSE;
    btapp_ag_bound = 0;
    memset(&btui_ag_cb, 0, sizeof(btui_ag_cb));
}

int btapp_ag_enable(void) {
    // Runs before anything is registered, since the registration event fills the record and a
    // later reset would erase its handle.
    btapp_ag_reset();
    int r = VMK_IF_RegisterSubSystem(&btapp_ag_vmkif_chdl, SUB_AG, btapp_ag_on_rx_data, btapp_ag_on_rx_ctrl);
    APPL_TRACE_DEBUG("%s: VMK_IF_RegisterSubSystem called for SUB_AG. Returned handle=0x%x",
                     "btapp_ag_enable", btapp_ag_vmkif_chdl);
    (void)r;
    r = VMK_IF_RegisterSubSystem(&btapp_ag_sco_chdl, SUB_SCO, btapp_ag_on_rx_sco_data,
                                 btapp_ag_on_rx_sco_ctrl);
    APPL_TRACE_DEBUG("%s: VMK_IF_RegisterSubSystem called for SUB_SCO. Returned handle=0x%x",
                     "btapp_ag_enable", btapp_ag_sco_chdl);
    // Comes after both sub-systems are registered, so their handles are in place when gateway
    // events start to be reported to the framework.
    BTA_AgEnable(BTA_AG_PASS_THROUGH, btui_ag_cback);
    UINT32 features = BTAPP_AG_FEATURES;
    if (zqe_appl_cfg.three_way_support) features |= BTA_AG_FEAT_3WAY;
    APPL_TRACE_DEBUG("%s: features=0x%x", "btapp_ag_enable", (unsigned)features);
    const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
    BTA_AgRegister(BTAPP_AG_SERVICES, BTAPP_AG_SECURITY, features, names, BTAPP_AG_APP_ID);
    return 96;
}

void btapp_ag_disable(void) {
    // Uses the handle stored by the registration event, so btui_ag_cb must not be cleared before
    // this call. The service is withdrawn before the gateway itself is switched off.
    BTA_AgDeregister(btui_ag_cb.inst[0].handle);
    BTA_AgDisable();
    btui_ag_cb.enabled = 0;
}

/* ---- operations for the rest of the adaptation ---- */
static void btapp_ag_step_volume(UINT8 app_id, BOOLEAN up, BOOLEAN spk) {
    if (app_id >= 2) return;
    UINT8* v = spk ? &btui_ag_cb.inst[app_id].spk_volume : &btui_ag_cb.inst[app_id].mic_volume;
    // The volume stays within 0 to 15. At a limit it does not change but is still sent: a step up
    // from 15 sends 15 again.
    if (up && *v < 15)
        (*v)++;
    else if (!up && *v > 0)
        (*v)--;
    tBTA_AG_RES_DATA d;
    memset(&d, 0, sizeof(d));
    d.num = *v;
    BTA_AgResult(btui_ag_cb.inst[app_id].handle, spk ? BTA_AG_SPK_RES : BTA_AG_MIC_RES, &d);
}

BOOLEAN btapp_ag_connect_device(const tBTUI_REM_DEVICE* p_dev, BOOLEAN audio) {
    if (p_dev == NULL) return FALSE;
    UINT16 handle;
    if (!btui_ag_cb.inst[0].is_open)
        handle = btui_ag_cb.inst[0].handle;
    else if (!btui_ag_cb.inst[1].is_open)
        handle = btui_ag_cb.inst[1].handle;
    else
        return FALSE;
    // Both fields are set before the open call, because the events that follow use them to tell a
    // local audio connection from a framework one. TRUE means that the open was requested; the
    // outcome arrives as an event.
    btui_ag_cb.audio_req = audio ? 1 : 0;
    btui_ag_cb.audio_req_state = 0;
    /* the connection carries call audio: it asks for the servers' security too */
    BTA_AgOpen(handle, p_dev->bd_addr, BTAPP_AG_SECURITY, BTAPP_AG_SERVICES & 0x60);
    return TRUE;
}

void btapp_ag_change_spk_volume(UINT8 app_id, BOOLEAN up) {
    btapp_ag_step_volume(app_id, up, TRUE);
}

void btapp_ag_change_mic_volume(UINT8 app_id, BOOLEAN up) {
    btapp_ag_step_volume(app_id, up, FALSE);
}

// Points into the live table, so a later open for the same id changes what the caller sees. Ids of
// 2 and above give NULL.
const tBTUI_REM_DEVICE* btapp_ag_peer_device(UINT8 app_id) {
    return app_id < 2 ? &btui_ag_cb.inst[app_id].peer_dev : NULL;
}

void btapp_remove_ag_conn_attempt(const BD_ADDR bd) {
    APPL_TRACE_DEBUG("Check for Authentication while connecting the headse");
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_bda_to_conn_info(bd);
    if (c == NULL) return;
    APPL_TRACE_DEBUG("CLOSE the AG conn: ag_handle: %d", c->ag_handle);
    // The record stays bound here; the close event that follows unbinds it and informs the
    // framework.
    BTA_AgClose(c->ag_handle);
}

void btapp_ag_on_skt_disconnect(void) {
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = &btapp_ag_conn_info_tbl[0];
    UINT16 handle = c->ag_handle;
    if (c->rf_chan != -1) {
        // Unbound before the close, so the later close event finds no binding and sends nothing to
        // a framework that has gone.
        btapp_ag_unbind_skt_to_handle(handle);
        btapp_ag_bound = 0;
    }
    if (handle != BTAPP_AG_UNBOUND) BTA_AgClose(handle);
}

void btapp_ag_do_sco_switch(const tBTAPP_AG_CONN_INFO* p_rec) {
    if (p_rec == NULL) return;
    UINT8 payload[8 + 4];
    payload[0] = (UINT8)(VMKIF_CONNECT_REQ & 0xFF);
    payload[1] = (UINT8)(VMKIF_CONNECT_REQ >> 8);
    payload[2] = 10;
    payload[3] = 0;
    // The request handler reverses the address again, so it is put in framework order here.
    // Channel 31 is written as 1F 00 at payload offsets 6 and 7.
    reverse_bdaddr(payload + 4, p_rec->bd_addr);
    payload[10] = (UINT8)p_rec->rf_chan;
    payload[11] = (UINT8)(p_rec->rf_chan >> 8);
    btapp_ag_on_rx_sco_ctrl(btapp_ag_sco_chdl, VMKIF_CONNECT_REQ, payload + 4);
}

void btapp_ag_on_btm_role_switch_complete(const BD_ADDR peer) {
    if (peer == NULL) return;
    Lock lk;
    tBTAPP_AG_CONN_INFO* c = btapp_ag_get_active_conn_info();
    if (c == NULL) {
        APPL_TRACE_DEBUG("No active connection");
        return;
    }
    APPL_TRACE_DEBUG(" Remote BDA [%02x:%02x:%02x:%02x:%02x:%02x]", peer[0], peer[1], peer[2], peer[3],
                     peer[4], peer[5]);
    APPL_TRACE_DEBUG("Remote BDA from conn [%02x:%02x:%02x:%02x:%02x:%02x]", c->bd_addr[0], c->bd_addr[1],
                     c->bd_addr[2], c->bd_addr[3], c->bd_addr[4], c->bd_addr[5]);
    // The role switch may concern some other device; audio is opened only if it was the connected
    // peer that switched.
    if (bdcmp(c->bd_addr, peer) != 0) {
        APPL_TRACE_DEBUG("Active connection does not match role switch bda");
        return;
    }
    BTA_AgAudioOpen(c->ag_handle);
}

// Gives the index that the next listen request will fill, or -1 when both are stored. A busy
// listener is not free, and neither is one waiting for a connection.
int get_free_listener(void) {
    Lock lk;
    for (int i = 0; i < BTAPP_AG_NUM_LISTENERS; i++)
        if (btapp_ag_listener_info_tbl[i].rf_chan == -1) return i;
    return -1;
}

void btapp_ag_set_device_default_headset(tBTUI_REM_DEVICE* p_rec) {
    if (p_rec == NULL) return;
    // All flags are cleared before the new one is set, since p_rec may itself be an entry of this
    // table and would lose its flag in the other order.
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) btui_device_db.device[i].is_default_headset = 0;
    p_rec->is_default_headset = 1;
    btui_store_device(p_rec);
}

void btapp_ag_set_audio_device_authorized(tBTUI_REM_DEVICE* p_rec) {
    if (p_rec == NULL) return;
    p_rec->is_authorized = 1;
    // Adds to the mask, so services already known for the device are kept. The record is complete
    // before it is stored and passed to the security database.
    p_rec->services |= 0x60; /* headset and hands-free */
    btui_store_device(p_rec);
    btapp_dm_sec_add_device(p_rec);
}

void coredump(const UINT8* p) {
    if (p == NULL) return;
    // Reads BD_ADDR_LEN bytes, so p must point at a whole device address.
    for (int i = 0; i < BD_ADDR_LEN; i++) APPL_TRACE_DEBUG("\n val at %d is %d", i, p[i]);
}

// Hands out the record itself without the lock. The pointer is valid even when nothing is
// connected, so callers have to look at rf_chan.
tBTAPP_AG_CONN_INFO* btapp_ag_get_conn_info(void) {
    return &btapp_ag_conn_info_tbl[0];
}
// The index must be below BTAPP_AG_NUM_LISTENERS; a slot that is not in use has rf_chan -1.
tBTAPP_AG_LISTENER* btapp_ag_get_listener(int idx) {
    return &btapp_ag_listener_info_tbl[idx];
}
BOOLEAN btapp_ag_pending(void) {
    return pending_req_set;
}
