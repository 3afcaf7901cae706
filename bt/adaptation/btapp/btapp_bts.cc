/*
 * The Java socket adaptation: the framework's Java RFCOMM sockets (multi-client subsystem
 * BTS) over the Java socket layer. Each socket is a channel in one list; control messages
 * become Java-layer calls, Java-layer events become control messages, and the bytes of a
 * socket move between its data connection and its RFCOMM port.
 *
 * The socket server thread (control and data callbacks) and the stack task (Java-layer
 * callbacks) both use the channel list: one recursive lock serialises them (recursive
 * because the socket server reports some local events from inside the calls made here).
 */
#include "btapp_bts.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_jv_api.h"
#include "bta_pbs_int.h"
#include "bta_sys.h"
#include "btm_int.h"
#include "gki.h"
#include "port_api.h"
#include "sdp_api.h"
#include "vmk_if_server.h"

/* control messages of the subsystem */
#define VMKIF_BTS_RFC_BIND_REQ 0x1176
#define VMKIF_BTS_RFC_BIND_RSP 0x1177
// Server side: a bind reserves a data port and a channel, a listen starts the RFCOMM server,
// CON_IND reports a client, and its ACK has this side connect the data path. LISTEN_CANCEL ends
// the server.
#define VMKIF_BTS_RFC_LISTEN_REQ 0x1178
#define VMKIF_BTS_RFC_LISTEN_RSP 0x1179
#define VMKIF_BTS_RFC_LISTEN_CANCEL 0x117A
#define VMKIF_BTS_RFC_CON_IND 0x117B
#define VMKIF_BTS_RFC_CON_IND_ACK 0x117C
// Client side: CON_REQ opens the connection and CON_RSP reports the result with the data port, to
// which the framework then connects.
#define VMKIF_BTS_RFC_CON_REQ 0x117D
#define VMKIF_BTS_RFC_CON_RSP 0x117E
#define VMKIF_BTS_RFC_CLOSE 0x117F
#define VMKIF_BTS_RFC_CLOSE_CFM 0x1180
// Sent when the remote end closed. The channel's data connection is kept until the framework
// answers with the ACK.
#define VMKIF_BTS_RFC_DISC_IND 0x1181
#define VMKIF_BTS_RFC_DISC_IND_ACK 0x1182
#define VMKIF_BTS_RFC_LST_NOTIFY_DSOCK 0x1183

#define BTS_BUF_POOL 3
// Free bytes kept in front of the data, so that lower layers can put their headers there without
// copying the payload.
#define BTS_BUF_OFFSET 20
// Limit for tx_q, the posted buffer included. When it is reached, reading from the data connection
// pauses until writes complete.
#define BTS_MAX_TX_Q 15
#define BTS_NO_HDL (-1)
#define BTS_NO_PORT 0xFFFF

/* standard output, flushed at once: a reader of the daemon's output sees each line as it comes */
__attribute__((format(printf, 1, 2))) static void bts_out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
#define INFO(...)                 \
    do {                          \
        printf("%s: ", __func__); \
        bts_out(__VA_ARGS__);     \
    } while (0)
#define ERR(fmt, ...)                                                                   \
    do {                                                                                \
        fprintf(stderr, "##### ERROR : %s:  " fmt " #####\n", __func__, ##__VA_ARGS__); \
    } while (0)
// This only prints a line; execution goes on. Code that uses it therefore still needs its own
// check, as the NULL tests after the lookups show.
#define ASSERTC(cond, text, val)                                                                        \
    do {                                                                                                \
        if (!(cond))                                                                                    \
            fprintf(stderr, "##### ERROR : %s:  ### ASSERT : %s line %d %s (%d) ### #####\n", __func__, \
                    __FILE__, __LINE__, text, (int)(val));                                              \
    } while (0)

// One Java socket, listening or connected. A channel is made by a bind or a connect request and is
// released through bts_chan_free. Unset handles and socket numbers hold -1, because 0 could be a
// real value.
typedef struct t_bts_chan {
    struct t_bts_chan* next;
    struct t_bts_chan* prev;
    // The control connection of the client that owns the channel; replies go there, and its detach
    // frees the channel.
    INT32 ctrl_hdl;
    // The port number from wrp_alloc_dynamicport. The socket server's calls take it less
    // VMKIF_BTS_DYN_BASE.
    UINT16 data_port;
    UINT8 type;
    // Descriptor of the data connection to the framework, or -1 while there is none.
    INT32 dhdl;
    // The Java layer's handle: BTA_JV_PENDING_HDL between a request and its first event, -1 before
    // that and after a failure or the end of a client connection.
    INT32 bta_hdl;
    // The RFCOMM port of a live connection, or BTS_NO_PORT. On a listener it tells whether a
    // client is connected, which decides if a cancel can be carried out at once.
    UINT16 phdl;
    // Largest number of bytes the peer takes in one frame; each read from the data connection is
    // posted with this size.
    UINT16 peer_mtu;
    UINT8 sec_id, use_co;
    INT32 scn;
    // The framework's channel number. For a client it equals scn, and jv_rfc_close relies on that.
    INT32 rc_chan;
    // The two socket numbers belong to the framework. They are stored, compared and sent back, but
    // not used here as descriptors.
    INT32 listen_sock;
    INT32 data_sock;
    // 1 when the listener was cancelled while a client was connected; the server is then removed
    // when that connection ends.
    INT32 lst_pend;
    BUFFER_Q cong_q; /* filled buffers waiting for their turn, in the order they were read */
    BOOLEAN wr_busy; /* one write is with the Java layer */
    BOOLEAN cong;    /* the port refused a write and has not been released */
    // Buffers in hand: the one posted for reading, those waiting in cong_q and the one being
    // written.
    INT32 tx_q;
    // The buffer posted to the socket server for the next read. It moves to cong_q when data
    // arrives.
    BT_HDR* tx_buf;
    INT32 max_tx_q, rx_q, max_rx_q;
} tBTS_CHAN;

// A circular list with a fixed head: an empty list is the head pointing at itself, so linking and
// unlinking need no special case for the ends.
typedef struct {
    tBTS_CHAN head; /* only the links are used */
    INT32 count;
} tBTS_MAIN;

static tBTS_MAIN bts_main;
static pthread_mutex_t bts_lock;
static pthread_once_t bts_lock_once = PTHREAD_ONCE_INIT;

static void bts_lock_init(void) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&bts_lock, &a);
    pthread_mutexattr_destroy(&a);
}

namespace {
// Holds the lock for a scope. The mutex is set up on first use through pthread_once, so a call
// that comes before btapp_bts_init can lock too.
struct BtsLock {
    BtsLock() {
        pthread_once(&bts_lock_once, bts_lock_init);
        pthread_mutex_lock(&bts_lock);
    }
    ~BtsLock() { pthread_mutex_unlock(&bts_lock); }
};
}  // namespace

/* ---- channel list ---- */

enum { KEY_RC_CHAN_LISTEN, KEY_RC_CHAN, KEY_DHDL, KEY_BTA_HDL, KEY_SOCK, KEY_SCN, KEY_DATA_PORT };

static void bts_list_init(void) {
    bts_main.head.next = bts_main.head.prev = &bts_main.head;
    bts_main.count = 0;
}

static void bts_chan_dump_all(void) {
    INFO("### channel list ###\n");
    for (tBTS_CHAN* p = bts_main.head.next; p != &bts_main.head; p = p->next)
        INFO("%s type %d, dhdl %d, bta_hdl %d, scn %d, phdl %d, lstpnd %d, %d:%d (L:D)\n", "chan", p->type,
             (int)p->dhdl, (int)p->bta_hdl, (int)p->scn, p->phdl, (int)p->lst_pend, (int)p->listen_sock,
             (int)p->data_sock);
}

static tBTS_CHAN* bts_chan_alloc_add(int ctrl_hdl) {
    tBTS_CHAN* p = (tBTS_CHAN*)GKI_getbuf(sizeof(tBTS_CHAN));
    if (p == NULL) {
        ERR("no memory for a channel");
        return NULL;
    }
    memset(p, 0, sizeof(*p));
    p->ctrl_hdl = ctrl_hdl;
    p->type = 3;
    // Zero would let a fresh channel match a lookup for descriptor or handle 0, so these fields
    // start at -1.
    p->dhdl = p->bta_hdl = p->scn = p->rc_chan = p->listen_sock = p->data_sock = -1;
    p->phdl = BTS_NO_PORT;
    p->sec_id = p->use_co = 0xFF;
    GKI_init_q(&p->cong_q);
    // New channels go to the tail, so a lookup returns the oldest match.
    p->prev = bts_main.head.prev;
    p->next = &bts_main.head;
    bts_main.head.prev->next = p;
    bts_main.head.prev = p;
    bts_main.count++;
    bts_out("%s: success (tot %d)\n", "bts_chan_alloc_add", (int)bts_main.count);
    bts_chan_dump_all();
    return p;
}

static tBTS_CHAN* bts_chan_find_by_key(int key, INT32 v) {
    for (tBTS_CHAN* p = bts_main.head.next; p != &bts_main.head; p = p->next) {
        switch (key) {
            case KEY_RC_CHAN_LISTEN:
                // The framework's channel number can belong to a listener or to a connection; the
                // two keys tell them apart by whether listen_sock is set.
                if (p->rc_chan == v && p->listen_sock != -1) return p;
                break;
            case KEY_RC_CHAN:
                if (p->rc_chan == v && p->listen_sock == -1) return p;
                break;
            case KEY_DHDL:
                if (p->dhdl == v) return p;
                break;
            case KEY_BTA_HDL:
                if (p->bta_hdl == v) return p;
                break;
            case KEY_SOCK:
                // Matches either socket of a channel, so a close can name the listening socket or
                // the accepted one.
                if (p->listen_sock == v || p->data_sock == v) return p;
                break;
            case KEY_SCN:
                if (p->scn == v) return p;
                break;
            case KEY_DATA_PORT:
                if (p->data_port == v) return p;
                break;
            default:
                ASSERTC(0, "invalid key", key);
                return NULL;
        }
    }
    return NULL;
}

// Releases the posted buffer but leaves tx_q alone: the callers either reset the count or free the
// channel.
static void bts_free_tx_buf(tBTS_CHAN* p) {
    if (p->tx_buf != NULL) {
        INFO("tx_q:%d, GKI_free:%p, free left over tx_q buffer\n", (int)p->tx_q, (void*)p->tx_buf);
        GKI_freebuf(p->tx_buf);
        p->tx_buf = NULL;
    }
}

// Releases all that the channel owns except its server channel number and its RFCOMM server.
// Callers must stop the server and free the number themselves beforehand. The pointer is invalid
// afterwards.
static void bts_chan_free(tBTS_CHAN* p) {
    INFO("p = 0x%lx, tx_q:%d, tx_buf:%p\n", (unsigned long)(uintptr_t)p, (int)p->tx_q, (void*)p->tx_buf);
    /* the socket server may still read into a posted buffer: stop reading first */
    if (p->dhdl >= 0) {
        // The disconnect may report VMKIF_DISC_RX_BUF_PENDING from inside this call, and that
        // handler finds the channel by dhdl. So dhdl is reset after the call, and bts_free_tx_buf
        // copes with a buffer already freed there.
        VMK_IF_DisconnectDatapath(p->dhdl);
        p->dhdl = -1;
    }
    bts_free_tx_buf(p);
    VMK_IF_CancelListener(p->ctrl_hdl, SUB_BTS, (UINT16)(p->data_port - VMKIF_BTS_DYN_BASE));
    if (p->data_port >= VMKIF_BTS_DYN_BASE) wrp_free_dynamicport(SUB_BTS, p->data_port);
    p->prev->next = p->next;
    p->next->prev = p->prev;
    void* b;
    // What still waits is dropped. A buffer that is with the Java layer is not in this queue; it
    // comes back with its write event, and jv_rfc_write frees it when the channel is gone.
    while ((b = GKI_dequeue(&p->cong_q)) != NULL) {
        ERR("free congested buffer [%lx]", (unsigned long)(uintptr_t)b);
        GKI_freebuf(b);
    }
    // Kept for the trace below, because the channel is freed before it is printed.
    INT32 hdl = p->bta_hdl;
    GKI_freebuf(p);
    bts_main.count--;
    INFO("success, bta hdl %d (tot %d)\n", (int)hdl, (int)bts_main.count);
    bts_chan_dump_all();
}

/* ---- messages to the framework ---- */

static void put32(UINT8*& q, INT32 v) {
    // Writes least significant byte first and moves the caller's pointer on by four, so messages
    // are built by calls in a row. 0x1176 becomes 76 11 00 00.
    UINT32 u = (UINT32)v;
    *q++ = (UINT8)u;
    *q++ = (UINT8)(u >> 8);
    *q++ = (UINT8)(u >> 16);
    *q++ = (UINT8)(u >> 24);
}

static INT32 get32(const UINT8* p) {
    // The reverse of put32. The bytes are widened to unsigned before shifting, so a top byte of
    // 0x80 or more does not overflow a signed int; FF FF FF FF gives -1.
    return (INT32)((UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24));
}

static void bts_send_listen_rsp(int ctrl, INT32 rc_chan, UINT8 scn, INT32 bta_hdl, INT32 status,
                                INT32 lsock) {
    // 17 bytes: channel number 4, server channel 1, handle 4, status 4, listening socket 4.
    // Failures send 0xFF as server channel, -1 as handle and 1 as status.
    UINT8 b[17] = {0}, *q = b;
    put32(q, rc_chan);
    *q++ = scn;
    put32(q, bta_hdl);
    put32(q, status);
    put32(q, lsock);
    VMK_IF_CtrlSend(ctrl, SUB_BTS, VMKIF_BTS_RFC_LISTEN_RSP, b, sizeof(b));
}

static void bts_send_con_rsp(const tBTS_CHAN* p, UINT8 status, const BD_ADDR bd) {
    // 20 bytes: status 1, handle 4, data port 4, address 6, channel 1, socket 4. On failure the
    // handle is -1 and the address stays zero, but its six bytes are still skipped so that the
    // later fields keep their places.
    UINT8 b[20] = {0}, *q = b;
    *q++ = status;
    put32(q, status ? -1 : p->bta_hdl);
    put32(q, p->data_port);
    if (!status && bd) memcpy(q, bd, BD_ADDR_LEN); /* most significant byte first, as the stack holds it */
    q += BD_ADDR_LEN;
    *q++ = (UINT8)p->rc_chan;
    put32(q, p->data_sock);
    VMK_IF_CtrlSend(p->ctrl_hdl, SUB_BTS, VMKIF_BTS_RFC_CON_RSP, b, sizeof(b));
}

/* ---- buffers from the data connection ---- */

static void bts_update_stats(tBTS_CHAN* p) {
    tPORT_STATUS st;
    memset(&st, 0, sizeof(st));
    // Without a port, or when the query fails, rx_q keeps its last value. The maxima are
    // high-water marks for the trace.
    if (p->phdl != BTS_NO_PORT && PORT_GetQueueStatus(p->phdl, &st) == PORT_SUCCESS)
        p->rx_q = st.in_queue_size;
    if (p->rx_q > p->max_rx_q) p->max_rx_q = p->rx_q;
    if (p->tx_q > p->max_tx_q) p->max_tx_q = p->tx_q;
    INFO("[%s] ts %10d, bta hdl %d, diff %08d, tx_q %d (%d), rx_q %d (%d)\n", "update stats", 0,
         (int)p->bta_hdl, 0, (int)p->tx_q, (int)p->max_tx_q, (int)p->rx_q, (int)p->max_rx_q);
}

// Posts one buffer for the next read from the data connection. The bytes land directly in the
// buffer that RFCOMM will send, so they are not copied. Needs dhdl and peer_mtu to be set.
static void rfc_setup_rx_buf(tBTS_CHAN* p) {
    APPL_TRACE_DEBUG("%s on btahdl %d", __func__, (int)p->bta_hdl);
    if (p->dhdl < 0) return;
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(BTS_BUF_POOL);
    if (b != NULL) {
        b->offset = BTS_BUF_OFFSET;
        b->len = 0;
        bts_out("%s: hdr:%p, max %d, offset %d, len %d \n", "bts_alloc_buf", (void*)b, GKI_get_buf_size(b),
                b->offset, b->len);
        bts_out("%s: peer mtu %d\n", "bts_alloc_buf", p->peer_mtu);
        // Room left behind the buffer header and the reserved offset. A peer MTU of 0 means it was
        // not learned; that, or an MTU larger than the room, stops the read from being posted.
        UINT16 room = (UINT16)(GKI_get_buf_size(b) - sizeof(BT_HDR) - BTS_BUF_OFFSET);
        if (room < p->peer_mtu || p->peer_mtu == 0) {
            ASSERTC(0, "rfcomm pool not tuned", p->peer_mtu);
            GKI_freebuf(b);
            b = NULL;
        }
    }
    if (b == NULL) {
        ERR("out of buffers");
        return;
    }
    p->tx_q++;
    // Recorded before the buffer is posted, because vmkif_bts_api_data_cb takes the buffer from
    // this field. If posting fails, the count and the field are taken back.
    p->tx_buf = b;
    bts_update_stats(p);
    UINT8* data = (UINT8*)(b + 1) + BTS_BUF_OFFSET;
    INFO("hdr:%p, rx buf:%p\n", (void*)b, (void*)data);
    if (VMK_IF_SetupRxBuf(p->dhdl, data, p->peer_mtu) != 0) {
        ERR("setup rx buffer failed");
        p->tx_q--;
        p->tx_buf = NULL;
        GKI_freebuf(b);
        return;
    }
    // The buffer just posted can still be filled, but with 15 in hand no further bytes are taken.
    // jv_rfc_write turns the flow on again once the count is below the limit.
    if (p->tx_q >= BTS_MAX_TX_Q) {
        APPL_TRACE_DEBUG(" %s Tx queue full, flow off on btahdl %d", __func__, (int)p->bta_hdl);
        VMK_IF_SetupRxFlow(p->dhdl, FALSE);
    }
}

/* Hands the oldest waiting buffer to the Java layer. One write at a time: a write posted
 * while an earlier one is refused for congestion would otherwise overtake it. */
static void bts_send_next(tBTS_CHAN* p) {
    // The loop goes round only when the Java layer refuses a write outright. An accepted write
    // returns and the write event continues the chain.
    while (!p->wr_busy && !p->cong) {
        BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->cong_q);
        if (b == NULL) return;
        p->wr_busy = TRUE;
        // The buffer's address serves as the request id. While the write is out the buffer belongs
        // to that request, and the event hands it back for freeing or another try.
        if (BTA_JvRfcommWrite((UINT32)p->bta_hdl, (uintptr_t)b, (UINT8*)(b + 1) + b->offset, b->len) ==
            BTA_JV_SUCCESS)
            return;
        /* the socket is gone: what was read goes nowhere */
        p->wr_busy = FALSE;
        GKI_freebuf(b);
        p->tx_q--;
    }
}

static void vmkif_bts_api_data_cb(int fd, UINT8* bytes, int count) {
    BtsLock l;
    INFO("vmkif_bts_api_data_cb : hdl %d, len %d\n", fd, count);
    // Runs on the socket server thread after a posted read was filled. A read on an unknown
    // connection, or with no posted buffer, is ignored.
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_DHDL, fd);
    ASSERTC(p != NULL, "channel not found", fd);
    if (p == NULL || p->tx_buf == NULL) return;
    BT_HDR* b = p->tx_buf;
    /* the bytes are already in the posted buffer */
    (void)bytes;
    b->event = 0;
    b->len = (UINT16)count;
    b->layer_specific = 0;
    // The buffer is taken out of the field first, so that the cleanup paths do not free it while
    // it waits in the queue.
    p->tx_buf = NULL;
    // Nothing was read: the buffer is returned, the count corrected and no new read posted.
    if (count <= 0) {
        GKI_freebuf(b);
        p->tx_q--;
        return;
    }
    APPL_TRACE_DEBUG("<-- bts-tx %d bytes on bta hdl %d [nocopy]", count, (int)p->bta_hdl);
    // New data joins the end of the queue even when the port is idle, so it cannot pass older
    // data. Then a write is tried and the next read posted.
    GKI_enqueue(&p->cong_q, b);
    bts_send_next(p);
    rfc_setup_rx_buf(p);
}

/* ---- Java-layer events ---- */

static void bts_retrieve_port_handle(tBTS_CHAN* p) {
    p->phdl = BTA_JvRfcommGetPortHdl((UINT32)p->bta_hdl);
    if (p->phdl == BTS_NO_PORT)
        ERR("failed to get port handle, bta hdl %d", (int)p->bta_hdl);
    else
        INFO("port handle %d\n", p->phdl);
}

static void bts_retrieve_peer_mtu(tBTS_CHAN* p) {
    ASSERTC(p->phdl != BTS_NO_PORT, "port handle not set", p->bta_hdl);
    // If the query fails, peer_mtu keeps its value. On a new channel that is 0, and
    // rfc_setup_rx_buf then refuses to post a read.
    tPORT_STATUS st;
    memset(&st, 0, sizeof(st));
    if (p->phdl != BTS_NO_PORT && PORT_GetQueueStatus(p->phdl, &st) == PORT_SUCCESS)
        p->peer_mtu = st.mtu_size;
    INFO("retrieved peer mtu = %d\n", p->peer_mtu);
}

static void bts_flow_off_until_data(tBTS_CHAN* p) {
    APPL_TRACE_EVENT("Set rfc flow off until data socket up");
    // Holds the peer back, since its data would have nowhere to go before the data connection
    // exists. bts_flow_on undoes this once the first read is posted.
    if (p->phdl != BTS_NO_PORT) PORT_FlowControl(p->phdl, FALSE);
}

static void bts_flow_on(tBTS_CHAN* p) {
    APPL_TRACE_EVENT("Set rfc flow on");
    if (p->phdl != BTS_NO_PORT) PORT_FlowControl(p->phdl, TRUE);
}

static void jv_rfc_srv_listen_started(tBTA_JV_RFCOMM_START* e) {
    INFO("handle %u\n", (unsigned)e->handle);
    // The event brings a handle that no channel knows yet, so the channel is found by the
    // placeholder that vmkif_rfc_listen_req stored.
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, BTA_JV_PENDING_HDL);
    ASSERTC(p != NULL, "chan not found", e->handle);
    if (p == NULL) return;
    if (e->status == BTA_JV_SUCCESS) {
        p->bta_hdl = (INT32)e->handle;
        bts_send_listen_rsp(p->ctrl_hdl, p->rc_chan, (UINT8)p->scn, p->bta_hdl, 0, p->listen_sock);
    } else {
        // The channel stays in the list with its listening socket, so a later LISTEN_CANCEL still
        // finds it and gives back the server channel number.
        ERR("failed with status %d", e->status);
        p->bta_hdl = -1;
        bts_send_listen_rsp(p->ctrl_hdl, p->rc_chan, 0xFF, -1, 1, p->listen_sock);
    }
}

static void jv_rfc_srv_connect_ind(tBTA_JV_RFCOMM_OPEN* e) {
    INFO("jvapi_rfcomm_connect_ind, handle %u, status %d\n", (unsigned)e->handle, e->status);
    // The low byte of the handle picks the listener: 0x0103 is looked up as 3. A connection
    // without a listener is closed at once.
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)(e->handle & 0xFF));
    if (p == NULL) {
        INFO("No listener channel found, disconnect connection\n");
        BTA_JvRfcommClose(e->handle);
        return;
    }
    // The port handle must come first, because both the MTU query and the flow control work on it.
    bts_retrieve_port_handle(p);
    bts_retrieve_peer_mtu(p);
    bts_flow_off_until_data(p);
    // 15 bytes: status 1, handle 4, address 6, listening socket 4. The address order differs from
    // that in CON_RSP.
    UINT8 b[15] = {0}, *q = b;
    *q++ = e->status;
    put32(q, p->bta_hdl);
    for (int i = 0; i < BD_ADDR_LEN; i++)
        *q++ = e->rem_bda[BD_ADDR_LEN - 1 - i]; /* least significant first */
    put32(q, p->listen_sock);
    VMK_IF_CtrlSend(p->ctrl_hdl, SUB_BTS, VMKIF_BTS_RFC_CON_IND, b, sizeof(b));
}

static void jv_rfc_write(tBTA_JV_RFCOMM_WRITE* e) {
    // The request id is the buffer given to BTA_JvRfcommWrite, so the write event hands over its
    // ownership and each path below frees or queues it.
    BT_HDR* b = (BT_HDR*)e->req_id;
    APPL_TRACE_DEBUG("buffer transmitted (%lx), status %d", (unsigned long)e->req_id, e->status);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)e->handle);
    if (p == NULL) {
        if (b) GKI_freebuf(b);
        return;
    }
    p->wr_busy = FALSE;
    // Example: of 600 bytes at offset 20 the port took 200. The buffer now starts at 220 with 400
    // left and goes back to the head of the queue, ahead of later data. tx_q does not change,
    // because the buffer is still in hand.
    if (e->status == BTA_JV_SUCCESS && b && e->len < b->len) {
        /* RFCOMM took only what fits below its send queue's mark: the rest goes next */
        b->offset = (UINT16)(b->offset + e->len);
        b->len = (UINT16)(b->len - e->len);
        GKI_enqueue_head(&p->cong_q, b);
        bts_send_next(p);
        return;
    }
    if (e->status == BTA_JV_SUCCESS) {
        if (b) GKI_freebuf(b);
        p->tx_q--;
        bts_update_stats(p);
        bts_send_next(p);
        /* a completed write makes room: read the data connection again */
        if (p->dhdl >= 0 && !p->cong && p->tx_q < BTS_MAX_TX_Q) VMK_IF_SetupRxFlow(p->dhdl, TRUE);
        return;
    }
    // The refused buffer returns to the head, so the order is kept. cong blocks bts_send_next, and
    // reading pauses, until jv_rfc_cong reports that the port is free.
    if (e->cong) {
        INFO("write failed due to %d, enqueue in congested queue\n", e->status);
        p->cong = TRUE;
        if (b) GKI_enqueue_head(&p->cong_q, b);
        if (p->dhdl >= 0) VMK_IF_SetupRxFlow(p->dhdl, FALSE);
        return;
    }
    /* refused without congestion: the port is going down */
    ERR("write failed due to %d", e->status);
    if (b) GKI_freebuf(b);
    // The buffer is gone and so is its place in the count; the next one is tried in case the port
    // still takes it.
    p->tx_q--;
    bts_send_next(p);
}

static void jv_rfc_cong(tBTA_JV_RFCOMM_CONG* e) {
    APPL_TRACE_DEBUG("jv_rfc_cong hdl %u, cong %d, status %d", (unsigned)e->handle, e->cong, e->status);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)e->handle);
    if (p == NULL) {
        ERR("chan not found");
        return;
    }
    // On release the waiting buffers are served before reading resumes, so the backlog starts to
    // shrink before new data is let in.
    p->cong = e->cong;
    if (e->cong) {
        if (p->dhdl >= 0) VMK_IF_SetupRxFlow(p->dhdl, FALSE);
        return;
    }
    if (!GKI_queue_is_empty(&p->cong_q))
        INFO("flow enabled, flush congested queue [p_buf = %p]\n", GKI_getfirst(&p->cong_q));
    bts_send_next(p);
    if (p->dhdl >= 0) VMK_IF_SetupRxFlow(p->dhdl, TRUE);
}

static void jv_forward_data_to_jni(tBTA_JV_DATA_IND* e) {
    INFO("BTA_JV_RFCOMM_DATA_IND_EVT bta hdl %u\n", (unsigned)e->handle);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)e->handle);
    if (p == NULL) {
        ERR("chan not found");
        return;
    }
    ASSERTC(p->dhdl >= 0, "data socket not up", p->bta_hdl);
    if (p->phdl == BTS_NO_PORT) return;
    BT_HDR* b = NULL;
    // Takes one buffer from the port. It now belongs to this method, which frees it at the end.
    int rc = PORT_Read(p->phdl, &b);
    if (rc != PORT_SUCCESS) {
        ERR("PORT_ReadData error status:%d", rc);
        // A line error stays set on the port until it is cleared, so it is read and cleared here.
        if (rc == PORT_LINE_ERR) {
            UINT16 errs;
            tPORT_STATUS st;
            PORT_ClearError(p->phdl, &errs, &st);
        }
        return;
    }
    if (b == NULL) return;
    APPL_TRACE_DEBUG("jv_forward_data_to_jni %d bytes on hdl %u", b->len, (unsigned)e->handle);
    bts_update_stats(p);
    // The buffer is freed right after this call, so the socket server must be done with the bytes
    // when it returns. Without a data connection the bytes are dropped.
    if (p->dhdl >= 0) VMK_IF_SendData(p->dhdl, (UINT8*)(b + 1) + b->offset, b->len);
    GKI_freebuf(b);
}

static void jv_rfc_close(tBTA_JV_RFCOMM_CLOSE* e) {
    INFO("hdl %u, status %d, remotely initiated %d, result %d, port status %u\n", (unsigned)e->handle,
         e->status, e->async, e->status, (unsigned)e->port_status);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)e->handle);
    if (p == NULL) {
        INFO("channel already disconnected\n");
        return;
    }
    if (p->dhdl >= 0) VMK_IF_SetupRxFlow(p->dhdl, FALSE);
    bts_free_tx_buf(p);
    p->tx_q = 0;
    // A remote close sends DISC_IND with the server channel and the socket, 9 bytes. A close
    // requested here sends CLOSE_CFM with the handle, 5 bytes.
    if (e->async) {
        // A listener is named by its listening socket. After a cancel that is -1, and the accepted
        // socket is used.
        INT32 sock = p->listen_sock != -1 ? p->listen_sock : p->data_sock;
        ASSERTC(sock != -1, "no valid sockets", p->bta_hdl);
        UINT8 b[9] = {0}, *q = b;
        *q++ = (UINT8)e->port_status;
        put32(q, p->scn);
        put32(q, sock);
        INFO("scn  %d, sock %d\n", (int)p->scn, (int)sock);
        VMK_IF_CtrlSend(p->ctrl_hdl, SUB_BTS, VMKIF_BTS_RFC_DISC_IND, b, sizeof(b));
    } else {
        UINT8 b[5] = {0}, *q = b;
        *q++ = (UINT8)e->port_status;
        put32(q, p->bta_hdl);
        VMK_IF_CtrlSend(p->ctrl_hdl, SUB_BTS, VMKIF_BTS_RFC_CLOSE_CFM, b, sizeof(b));
    }
    /* a client's Java socket is gone with its connection */
    if (p->listen_sock == -1 && p->lst_pend == 0 && p->scn != -1 && p->rc_chan == p->scn) p->bta_hdl = -1;
}

/* the events servers and clients share; FALSE for one this does not handle */
static BOOLEAN kv_if_rfcomm_common(tBTA_JV_EVT event, tBTA_JV* p_data) {
    switch (event) {
        case BTA_JV_RFCOMM_CLOSE_EVT:
            jv_rfc_close(&p_data->rfc_close);
            return TRUE;
        case BTA_JV_RFCOMM_DATA_IND_EVT:
            jv_forward_data_to_jni(&p_data->data_ind);
            return TRUE;
        case BTA_JV_RFCOMM_CONG_EVT:
            jv_rfc_cong(&p_data->rfc_cong);
            return TRUE;
        case BTA_JV_RFCOMM_WRITE_EVT:
            jv_rfc_write(&p_data->rfc_write);
            return TRUE;
        default:
            return FALSE;
    }
}

static void kv_if_rfcomm_srv_cback(tBTA_JV_EVT event, tBTA_JV* p_data) {
    BtsLock l;
    // The name table is read only up to BTA_JV_MAX_EVT; a number above it prints a question mark.
    APPL_TRACE_DEBUG("event=%s", event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
    if (event == BTA_JV_RFCOMM_START_EVT) {
        bts_out("%s: [BTA_JV_RFCOMM_START_EVT] start status: %d, handle:%u, security id: %d\n", __func__,
                p_data->rfc_start.status, (unsigned)p_data->rfc_start.handle, p_data->rfc_start.sec_id);
        jv_rfc_srv_listen_started(&p_data->rfc_start);
    } else if (event == BTA_JV_RFCOMM_OPEN_EVT) {
        jv_rfc_srv_connect_ind(&p_data->rfc_open);
    } else {
        kv_if_rfcomm_common(event, p_data);
    }
}

static void jv_rfc_cl_init_evt(tBTA_JV_RFCOMM_CL_INIT* e) {
    bts_out("%s: CL init status: %d, handle:%u, security id: %d\n", __func__, e->status, (unsigned)e->handle,
            e->sec_id);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, BTA_JV_PENDING_HDL);
    ASSERTC(p != NULL, "chan not found", e->handle);
    if (p == NULL) return;
    // Success only records the handle; the framework gets its answer with the open event. A
    // failure is answered here.
    if (e->status == BTA_JV_SUCCESS) {
        p->bta_hdl = (INT32)e->handle;
        p->sec_id = e->sec_id;
        p->use_co = e->use_co;
        return;
    }
    // The reply reads fields of the channel, so it has to go out before the channel is freed.
    bts_send_con_rsp(p, 1, NULL);
    bts_chan_free(p);
}

static void jv_rfc_cl_open_evt(tBTA_JV_RFCOMM_OPEN* e) {
    bts_out("%s: handle %u, status %d, bd %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, (unsigned)e->handle,
            e->status, e->rem_bda[0], e->rem_bda[1], e->rem_bda[2], e->rem_bda[3], e->rem_bda[4],
            e->rem_bda[5]);
    tBTS_CHAN* p = bts_chan_find_by_key(KEY_BTA_HDL, (INT32)e->handle);
    ASSERTC(p != NULL, "chan not found", e->handle);
    if (p == NULL) return;
    bts_retrieve_port_handle(p);
    bts_retrieve_peer_mtu(p);
    bts_flow_off_until_data(p);
    // The data port is opened before the reply names it, because the framework may connect as soon
    // as it has read the reply. VMKIF_DATA_CHAN_IND then brings the connection.
    VMK_IF_SetupListener(p->ctrl_hdl, SUB_BTS, (UINT16)(p->data_port - VMKIF_BTS_DYN_BASE));
    bts_send_con_rsp(p, e->status ? 1 : 0, e->rem_bda);
}

static void kv_if_rfcomm_cl_cback(tBTA_JV_EVT event, tBTA_JV* p_data) {
    BtsLock l;
    bts_out("%s: kv_if_rfcomm_cl_cback event=%s\n", __func__, event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
    if (event == BTA_JV_RFCOMM_CL_INIT_EVT)
        jv_rfc_cl_init_evt(&p_data->rfc_cl_init);
    else if (event == BTA_JV_RFCOMM_OPEN_EVT)
        jv_rfc_cl_open_evt(&p_data->rfc_open);
    else if (event == BTA_JV_RFCOMM_READ_EVT)
        bts_out("%s: BTA_JV_RFCOMM_READ_EVT   FIXME \n", __func__);
    else
        kv_if_rfcomm_common(event, p_data);
}

static void jvapi_if_dm_cback(tBTA_JV_EVT event, tBTA_JV*) {
    bts_out("%s: #### kv_if_dm_cback ev %s ####\n", __func__, event <= BTA_JV_MAX_EVT ? jv_evt[event] : "?");
}

/* ---- control messages ---- */

static void vmkif_rfc_bind_req(int ctrl, const UINT8* p) {
    // The request carries the framework's channel number and its socket. The reply is status, data
    // port and the same socket, 12 bytes, with status 1 and port 0 on failure.
    INT32 rc_chan = get32(p), sock = get32(p + 4);
    int port = wrp_alloc_dynamicport(SUB_BTS, sock);
    UINT8 b[12] = {0}, *q = b;
    if (port < 1) {
        ERR("no ports available");
        put32(q, 1);
        put32(q, 0);
        put32(q, sock);
        VMK_IF_CtrlSend(ctrl, SUB_BTS, VMKIF_BTS_RFC_BIND_RSP, b, sizeof(b));
        return;
    }
    tBTS_CHAN* c = bts_chan_alloc_add(ctrl);
    if (c == NULL) {
        // No channel owns the port yet, so it has to be given back here; later bts_chan_free does
        // it.
        wrp_free_dynamicport(SUB_BTS, port);
        put32(q, 1);
        put32(q, 0);
        put32(q, sock);
        VMK_IF_CtrlSend(ctrl, SUB_BTS, VMKIF_BTS_RFC_BIND_RSP, b, sizeof(b));
        return;
    }
    c->rc_chan = rc_chan;
    c->data_port = (UINT16)port;
    c->type = 0;
    put32(q, 0);
    put32(q, port);
    put32(q, sock);
    VMK_IF_CtrlSend(ctrl, SUB_BTS, VMKIF_BTS_RFC_BIND_RSP, b, sizeof(b));
}

static void vmkif_rfc_listen_req(int ctrl, const UINT8* p) {
    UINT8 want = (UINT8)get32(p);
    INT32 auth = get32(p + 4), enc = get32(p + 8), master = get32(p + 12), lsock = get32(p + 16),
          dport = get32(p + 20);
    // The data port was handed out by the bind and identifies the channel now. No bind means no
    // channel, and the listen is refused.
    tBTS_CHAN* c = bts_chan_find_by_key(KEY_DATA_PORT, dport);
    ASSERTC(c != NULL, "bts chan not found", dport);
    if (c == NULL) {
        bts_send_listen_rsp(ctrl, -1, 0xFF, -1, 1, lsock);
        return;
    }
    UINT8 scn;
    // The wanted number is used if it is free. A request for 0, or for a number already taken,
    // gets one chosen by the stack, so the reply may name another than was asked for.
    if (want != 0 && BTM_TryAllocateSCN(want)) {
        scn = want;
        INFO("Allocated supplied server channel %d\n", scn);
    } else {
        scn = BTM_AllocateSCN();
        INFO("Allocated dynamic server channel %d (supplied %d)\n", scn, want);
    }
    // No server channel number is left. The channel goes too, so the framework has to bind again.
    if (scn == 0) {
        ERR("start server failed due to %d", 0);
        bts_send_listen_rsp(ctrl, c->rc_chan, 0xFF, -1, 1, lsock);
        bts_chan_free(c);
        return;
    }
    c->scn = scn;
    c->listen_sock = lsock;
    // Set before the server is started, because the start event looks for the channel under this
    // placeholder.
    c->bta_hdl = BTA_JV_PENDING_HDL;
    bts_chan_dump_all();
    // Servers and clients use different bits for the same wishes: with authentication and
    // encryption a server gets 0x06 and vmkif_rfc_connect_req gets 0x30.
    UINT8 sec = (UINT8)((auth ? 0x02 : 0) | (enc ? 0x04 : 0));
    UINT8 role = master == 0 ? 1 : 0;
    INFO("start rfcomm server on scn %d, role %d, sec_mask 0x%x, vmkifport %d\n", scn, role, sec,
         c->data_port);
    tBTA_JV_STATUS st = BTA_JvRfcommStartServer(sec, role, scn, 1, kv_if_rfcomm_srv_cback);
    if (st != BTA_JV_SUCCESS) {
        ERR("start server failed due to %d", st);
        bts_send_listen_rsp(ctrl, c->rc_chan, 0xFF, -1, 1, lsock);
        // bts_chan_free does not give the number back, so it is done here; otherwise it would stay
        // taken.
        BTM_FreeSCN(scn);
        bts_chan_free(c);
    }
}

static void vmkif_rfc_connect_ind_ack(const UINT8* p) {
    INT32 hdl = get32(p);
    tBTS_CHAN* c = bts_chan_find_by_key(KEY_BTA_HDL, hdl);
    ASSERTC(c != NULL, "chan not found", hdl);
    if (c == NULL) return;
    int fd = -1;
    // For a server this side connects to the framework's acceptor on the data port; for a client
    // the framework connects here.
    if (VMK_IF_ConnectDatapath(c->ctrl_hdl, &fd, SUB_BTS, (UINT16)(c->data_port - VMKIF_BTS_DYN_BASE)) != 0) {
        ASSERTC(0, "no acceptor setup", c->data_port);
        return;
    }
    // The order matters: rfc_setup_rx_buf needs the descriptor, and the peer is released last,
    // when its data can be delivered.
    c->dhdl = fd;
    rfc_setup_rx_buf(c);
    bts_flow_on(c);
}

static void vmkif_rfc_connect_req(int ctrl, const UINT8* p) {
    UINT8 scn = p[0];
    BD_ADDR bd;
    // The address comes least significant byte first and is turned round: p[6] becomes bd[0] and
    // p[1] becomes bd[5]. The four integers follow at offsets 7, 11, 15 and 19.
    for (int i = 0; i < BD_ADDR_LEN; i++) bd[i] = p[1 + BD_ADDR_LEN - 1 - i];
    INT32 auth = get32(p + 7), enc = get32(p + 11), master = get32(p + 15), sock = get32(p + 19);
    int port = wrp_alloc_dynamicport(SUB_BTS, sock);
    tBTS_CHAN* c = port >= 1 ? bts_chan_alloc_add(ctrl) : NULL;
    if (c == NULL) {
        /* no data port (or no memory): nothing can carry the socket's bytes */
        ERR("no ports available");
        // The port may have been had while the channel was not, so only a real port is given back.
        // The reply is built by hand, because bts_send_con_rsp needs a channel.
        if (port >= 1) wrp_free_dynamicport(SUB_BTS, port);
        UINT8 b[20] = {0}, *q = b;
        *q++ = 1;
        put32(q, -1);
        put32(q, 0);
        q += BD_ADDR_LEN;
        *q++ = scn;
        put32(q, sock);
        VMK_IF_CtrlSend(ctrl, SUB_BTS, VMKIF_BTS_RFC_CON_RSP, b, sizeof(b));
        return;
    }
    c->type = 0;
    // For a client scn is the number at the remote end. It is not allocated here and must not be
    // given to BTM_FreeSCN.
    c->scn = c->rc_chan = scn;
    c->data_sock = sock;
    c->data_port = (UINT16)port;
    c->bta_hdl = BTA_JV_PENDING_HDL;
    UINT8 sec = (UINT8)((auth ? 0x10 : 0) | (enc ? 0x20 : 0));
    UINT8 role = master == 0 ? 1 : 0;
    INFO(
        "bts_rfcomm_connect_req : bd %02x:%02x:%02x:%02x:%02x:%02x, sec_mask %x, role %d, scn %d, vmkifport "
        "%d\n",
        bd[0], bd[1], bd[2], bd[3], bd[4], bd[5], sec, role, scn, c->data_port);
    if (BTA_JvRfcommConnect(sec, role, scn, bd, kv_if_rfcomm_cl_cback) != BTA_JV_SUCCESS) {
        bts_send_con_rsp(c, 1, NULL);
        bts_chan_free(c);
    }
}

static void vmkif_rfc_close(const UINT8* p) {
    INT32 scn = get32(p), sock = get32(p + 4);
    INFO("scn %d, sock %d\n", (int)scn, (int)sock);
    // The socket alone decides; the server channel number in the message is used for the trace.
    tBTS_CHAN* c = bts_chan_find_by_key(KEY_SOCK, sock);
    if (c == NULL) {
        INFO("channel not found scn %d, sock %d\n", (int)scn, (int)sock);
        return;
    }
    bts_chan_dump_all();
    // A cancelled listener has listen_sock -1 but still owns an RFCOMM server, so lst_pend counts
    // as listening too.
    BOOLEAN listener = c->listen_sock != -1 || c->lst_pend;
    if (c->bta_hdl == -1) {
        INFO("rfcomm connection already closed\n");
    } else if (!listener || c->phdl != BTS_NO_PORT) {
        INFO("close rfcomm connection\n");
        BTA_JvRfcommClose((UINT32)c->bta_hdl);
    }
    // The connection that delayed a cancel is closing, so the server is stopped and its number
    // returned now, before the channel goes.
    if (c->lst_pend) {
        BTA_JvRfcommStopServer((UINT8)c->scn);
        BTM_FreeSCN((UINT8)c->scn);
        c->lst_pend = 0;
        bts_chan_free(c);
        return;
    }
    // A client ends with its connection. A close event that arrives later finds no channel and is
    // ignored.
    if (!listener) {
        bts_chan_free(c);
        return;
    }
    if (c->dhdl >= 0) {
        VMK_IF_DisconnectDatapath(c->dhdl);
        c->dhdl = -1;
    }
    // The listener itself stays. Clearing the accepted socket and the port makes it ready for the
    // next client and lets a later cancel act at once.
    c->data_sock = -1;
    c->phdl = BTS_NO_PORT;
}

static void vmkif_rfc_disc_ind_ack(const UINT8* p) {
    // Byte 0 is skipped: like DISC_IND, the message has a one-byte field before the server channel
    // and the socket.
    INT32 scn = get32(p + 1), sock = get32(p + 5);
    INFO("scn remote %d\n", (int)scn);
    tBTS_CHAN* c = bts_chan_find_by_key(KEY_SOCK, sock);
    if (c == NULL) {
        INFO("bts channel already closed\n");
        return;
    }
    // The framework has seen the remote close, so the data connection can go. Then a cancelled
    // listener is removed, a live one is kept for the next client, and a client's channel is
    // freed.
    if (c->dhdl >= 0) {
        VMK_IF_DisconnectDatapath(c->dhdl);
        c->dhdl = -1;
    }
    if (c->lst_pend) {
        INFO("connection down, pending listener cancel found\n");
        BTA_JvRfcommStopServer((UINT8)c->scn);
        BTM_FreeSCN((UINT8)c->scn);
        bts_chan_free(c);
        return;
    }
    if (c->listen_sock != -1) {
        c->phdl = BTS_NO_PORT;
        c->data_sock = -1;
        return;
    }
    bts_chan_free(c);
}

static void vmkif_rfc_listen_cancel(const UINT8* p) {
    INT32 lsock = get32(p + 4);
    tBTS_CHAN* c = bts_chan_find_by_key(KEY_SOCK, lsock);
    ASSERTC(c != NULL, "chan not found", lsock);
    if (c == NULL) return;
    bts_chan_dump_all();
    // Stopping the server now would end the connected client as well. So the channel only loses
    // its listening socket, which hides it from the channel number lookup, and lst_pend leaves the
    // rest to the close or DISC_IND_ACK.
    if (c->phdl != BTS_NO_PORT) {
        c->listen_sock = -1;
        c->lst_pend = 1;
        INFO("active connection for this port, mark channel and remove server once connection is closed\n");
        return;
    }
    if (c->scn > 0) {
        BTA_JvRfcommStopServer((UINT8)c->scn);
        BTM_FreeSCN((UINT8)c->scn);
    }
    bts_chan_free(c);
}

static void bts_chan_free_all(int ctrl) {
    INFO("bts_chan_free_all hdl %d\n", ctrl);
    tBTS_CHAN* p = bts_main.head.next;
    while (p != &bts_main.head) {
        // Read before the channel is freed, since its links are gone afterwards.
        tBTS_CHAN* next = p->next;
        if (p->ctrl_hdl == ctrl) {
            INFO("free ?\n");
            INFO("free bts chan resources (bta hdl %d, dhdl %d)\n", (int)p->bta_hdl, (int)p->dhdl);
            BOOLEAN listener = p->listen_sock != -1 || p->lst_pend;
            // Listeners stop their server and return the number; connected clients are closed. A
            // client whose handle is still pending has nothing to close yet, and its channel is
            // just freed.
            if (listener && p->scn > 0) {
                BTA_JvRfcommStopServer((UINT8)p->scn);
                BTM_FreeSCN((UINT8)p->scn);
            } else if (p->bta_hdl != -1 && p->bta_hdl != BTA_JV_PENDING_HDL) {
                BTA_JvRfcommClose((UINT32)p->bta_hdl);
            }
            bts_chan_free(p);
        }
        p = next;
    }
    INFO("done\n");
}

static void vmkif_bts_api_ctrl_cb(int handle, UINT16 id, UINT8* p) {
    BtsLock l;
    bts_out("%s: vmkif_bts_api_ctrl_cb : id %s (%d) on hdl %d\n", __func__, dump_msg_id(id), id, handle);
    switch (id) {
        case VMKIF_BTS_RFC_BIND_REQ:
            vmkif_rfc_bind_req(handle, p);
            break;
        case VMKIF_BTS_RFC_LISTEN_REQ:
            vmkif_rfc_listen_req(handle, p);
            break;
        case VMKIF_BTS_RFC_LISTEN_CANCEL:
            vmkif_rfc_listen_cancel(p);
            break;
        case VMKIF_BTS_RFC_CON_IND_ACK:
            vmkif_rfc_connect_ind_ack(p);
            break;
        case VMKIF_BTS_RFC_CON_REQ:
            vmkif_rfc_connect_req(handle, p);
            break;
        case VMKIF_BTS_RFC_CLOSE:
            vmkif_rfc_close(p);
            break;
        case VMKIF_BTS_RFC_DISC_IND_ACK:
            vmkif_rfc_disc_ind_ack(p);
            break;
        case VMKIF_BTS_RFC_LST_NOTIFY_DSOCK: {
            // Ties the socket that the framework accepted to the listener's channel, so that a
            // later close or ACK naming that socket finds it.
            INT32 lsock = get32(p), dsock = get32(p + 4);
            INFO("listen_fd %d, dsock %d\n", (int)lsock, (int)dsock);
            tBTS_CHAN* c = bts_chan_find_by_key(KEY_SOCK, lsock);
            ASSERTC(c != NULL, "ch not found", lsock);
            if (c) c->data_sock = dsock;
            break;
        }
        case VMKIF_DATA_CHAN_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            // The event names the port relative to the subsystem, and wrp_getport turns it into
            // the number stored in data_port.
            tBTS_CHAN* c = bts_chan_find_by_key(KEY_DATA_PORT, wrp_getport(SUB_BTS, ind->sub_port));
            if (c == NULL) {
                INFO("bts channel already closed\n");
                break;
            }
            // As after a connection indication: first the descriptor, then the posted read, then
            // the peer is released.
            c->dhdl = ind->fd;
            INFO("connected, set dhdl %d\n", (int)c->dhdl);
            rfc_setup_rx_buf(c);
            bts_flow_on(c);
            break;
        }
        case VMKIF_DATA_CH_DISC_IND: {
            const tVMKIF_DATA_CHAN_IND* ind = (const tVMKIF_DATA_CHAN_IND*)p;
            INFO("disconnected hdl %d\n", (int)ind->fd);
            tBTS_CHAN* c = bts_chan_find_by_key(KEY_DHDL, ind->fd);
            if (c == NULL) {
                INFO("bts channel already closed\n");
                break;
            }
            // Only the data connection is gone. The channel stays until the framework sends a
            // close or detaches.
            c->dhdl = -1;
            break;
        }
        case VMKIF_DISC_RX_BUF_PENDING: {
            const tVMKIF_RX_BUF_PENDING* pend = (const tVMKIF_RX_BUF_PENDING*)p;
            tBTS_CHAN* c = bts_chan_find_by_key(KEY_DHDL, pend->fd);
            // The reported address is compared with the data start of the posted buffer, computed
            // as in rfc_setup_rx_buf. Only a match is freed, so a late report cannot hit another
            // buffer.
            if (c && c->tx_q > 0 && c->tx_buf && (UINT8*)(c->tx_buf + 1) + BTS_BUF_OFFSET == pend->buf) {
                INFO("free rx buf %p, GKI_free:%p\n", (void*)pend->buf, (void*)c->tx_buf);
                GKI_freebuf(c->tx_buf);
                c->tx_buf = NULL;
                c->tx_q--;
            }
            break;
        }
        case VMKIF_SUBSYSTEM_ATTACHED:
            INFO("client attached ctrl handle %d\n", handle);
            break;
        case VMKIF_SUBSYSTEM_DETACHED:
            INFO("client detached ctrl handle %d\n", handle);
            // A client that goes away may leave sockets open; those of its control connection are
            // ended here and other clients keep theirs.
            bts_chan_free_all(handle);
            break;
        default:
            INFO("not implemented\n");
            break;
    }
}

void btapp_bts_on_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    vmkif_bts_api_ctrl_cb(handle, id, p);
}

void btapp_bts_init(void) {
    BtsLock l;
    INFO(" \n");
    // The list must be valid before the callbacks are registered, because they walk it. The lock
    // keeps them out until the set-up is done.
    bts_list_init();
    VMK_IF_RegisterSubSystemMultiClnt(SUB_BTS, vmkif_bts_api_data_cb, vmkif_bts_api_ctrl_cb);
    BTA_JvEnable(jvapi_if_dm_cback);
}

/* weak: the device manager's tests put one fixed Java socket in its place */
VMK_WEAK int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_chan) {
    BtsLock l;
    // Before btapp_bts_init the head's links are NULL and the list cannot be walked, so the answer
    // is -1, as for an unknown channel. Only channels that are listening match.
    tBTS_CHAN* c = bts_main.head.next ? bts_chan_find_by_key(KEY_RC_CHAN_LISTEN, rc_chan) : NULL;
    if (c == NULL) {
        ERR("rc chan %d not found", rc_chan);
        return -1;
    }
    INFO("found scn %d\n", (int)c->scn);
    return c->scn;
}

/* ---- SDP records for server sockets ---- */

static BOOLEAN bts_add_common(UINT32 h, UINT16 svc, UINT8 scn, BOOLEAN obex, const char* name,
                              BOOLEAN name_if_set) {
    tSDP_PROTOCOL_ELEM pl[3];
    memset(pl, 0, sizeof(pl));
    pl[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pl[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pl[1].num_params = 1;
    // The RFCOMM entry carries the server channel number, which a remote device needs to connect.
    pl[1].params[0] = scn;
    pl[2].protocol_uuid = 0x0008; /* OBEX */
    // From here the steps are chained through ok: after the first failure nothing more is added
    // and the caller gets FALSE.
    BOOLEAN ok = SDP_AddServiceClassIdList(h, 1, &svc);
    ok = ok && SDP_AddProtocolList(h, obex ? 3 : 2, pl);
    // The length counts the terminator, so "abc" is stored with 4 bytes. With name_if_set an empty
    // name adds no attribute; without it an empty name is stored with length 1. A NULL name is
    // left out in both cases.
    if (ok && name && (!name_if_set || name[0]))
        ok = SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strlen(name) + 1,
                              (UINT8*)name);
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    // Puts the record into the public browse group, where devices that browse for services find
    // it.
    ok = ok && SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    return ok;
}

UINT32 sdp_register_ftp_server(UINT8 scn, const char* name) {
    UINT32 h = SDP_CreateRecord();
    if (h == 0) {
        ERR("FTS SDP: Unable to register FTP Service");
        return 0;
    }
    BOOLEAN ok = bts_add_common(h, 0x1106, scn, TRUE, name, TRUE);
    ok = ok && SDP_AddProfileDescriptorList(h, 0x1106, 0x0100);
    // An incomplete record is deleted, so remote devices do not see it, and 0 tells the caller
    // that there is none.
    if (!ok) {
        ERR("bta_fts_sdp_register FAILED");
        SDP_DeleteRecord(h);
        return 0;
    }
    bta_sys_add_uuid(0x1106);
    fprintf(stderr, "##### ERROR : %s:  FTS:  SDP Registered (handle 0x%08x) #####\n", __func__, (unsigned)h);
    return h;
}

UINT32 bts_register_sdp_ftp(UINT8 scn, const char* name) {
    INFO("scn %d, service name %s\n", scn, name ? name : "");
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof(cod));
    // The service bit is added to the device class before the record is made, and it stays set if
    // the record fails.
    cod.service = 0x1000; /* object transfer */
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    return sdp_register_ftp_server(scn, name);
}

UINT32 bts_register_sdp_pbs(UINT8 scn, const char* name) {
    INFO("scn %d, service name %s\n", scn, name ? name : "");
    UINT32 h = SDP_CreateRecord();
    if (h == 0) {
        ERR("PBS SDP: Unable to register PBS Service");
        return 0;
    }
    UINT8 features = p_bta_pbs_cfg->supported_features, repos = p_bta_pbs_cfg->supported_repositories;
    BOOLEAN ok = bts_add_common(h, 0x112F, scn, TRUE, name, TRUE);
    // The service class is the server's 0x112F, while the profile descriptor uses the profile's
    // own number, 0x1130, with version 1.1 written as 0x0101.
    ok = ok && SDP_AddProfileDescriptorList(h, 0x1130, 0x0101);
    ok = ok && SDP_AddAttribute(h, 0x0311, UINT_DESC_TYPE, 1, &features);
    ok = ok && SDP_AddAttribute(h, 0x0314, UINT_DESC_TYPE, 1, &repos);
    if (!ok) {
        ERR("bta_pbs_sdp_register FAILED");
        SDP_DeleteRecord(h);
        return 0;
    }
    // Announced only once the record is complete, so a failed registration leaves no UUID behind.
    bta_sys_add_uuid(0x112F);
    APPL_TRACE_EVENT("PBS:  SDP Registered (handle 0x%08x)", (unsigned)h);
    return h;
}

int bts_register_sdp_spp(UINT8 scn, const char* name) {
    INFO("scn %d, service name %s\n", scn, name ? name : "");
    UINT32 h = SDP_CreateRecord();
    // Unlike the other registrations this returns 0 for success and a code for the step that
    // failed: 517 the record, 519 the service class or browse group, 520 the protocols, 518 the
    // name. The record handle is not returned.
    if (h == 0) return 517;
    UINT16 svc = 0x1101;
    if (!SDP_AddServiceClassIdList(h, 1, &svc)) return 519;
    tSDP_PROTOCOL_ELEM pl[2];
    memset(pl, 0, sizeof(pl));
    pl[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pl[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pl[1].num_params = 1;
    pl[1].params[0] = scn;
    if (!SDP_AddProtocolList(h, 2, pl)) return 520;
    // A missing name becomes an empty one, so the record has a name attribute in either case.
    const char* n = name ? name : "";
    if (!SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strlen(n) + 1, (UINT8*)n))
        return 518;
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    if (!SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse)) return 519;
    return 0;
}

UINT32 bts_register_sdp_ops(UINT8 scn, const char* name) {
    INFO("scn %d, service name %s\n", scn, name ? name : "");
    UINT32 h = SDP_CreateRecord();
    if (h == 0) return 0;
    bts_add_common(h, 0x1105, scn, TRUE, name, FALSE);
    SDP_AddProfileDescriptorList(h, 0x1105, 0x0100);
    // The object formats on offer. SDP_AddSequence wants parallel arrays of type, length and
    // value, so the loop describes each as a one-byte unsigned integer and points into this array.
    UINT8 formats[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
    UINT8 types[7];
    UINT8 lens[7];
    UINT8* vals[7];
    for (int i = 0; i < 7; i++) {
        types[i] = UINT_DESC_TYPE;
        lens[i] = 1;
        vals[i] = &formats[i];
    }
    SDP_AddSequence(h, 0x0303, 7, types, lens, vals);
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof(cod));
    cod.service = 0x1000;
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    bta_sys_add_uuid(0x1105);
    return h;
}
