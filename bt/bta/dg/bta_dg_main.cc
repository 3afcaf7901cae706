/* The data gateway's constant tables, its dispatcher and its state machine. */
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_int.h"
#include "gki.h"

// Routes each message to a control block and runs that block's state machine. bta_dg_hdl_event
// allocates a block for a listen or open, finds it by index for close, shutdown and search
// results, and by port for the rest. bta_dg_sm_execute then reads a row of up to two actions and a
// next state from the current state's table. Blocks live in bta_dg_cb, and the port map in it must
// agree with their port handles; bta_dg_scb_dealloc clears both together.
tBTA_DG_CB bta_dg_cb;

/* indexed by service id; entry 0 is unused */
const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES + 1] = {0, 0x1101, 0x1103, 0x1111, 0x1102};
const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES + 1] = {0, 1, 3, 11, 1};
// The MTU asked for, per service: dial-up networking, UUID 0x1103, is entry 2 and gets 1670.
static const UINT16 bta_dg_cfg[BTA_DG_NUM_SERVICES + 1] = {0, 1670, 1670, 1670, 330};
const UINT16* p_bta_dg_cfg = bta_dg_cfg;

typedef void (*tBTA_DG_ACTION)(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);

// Positions in bta_dg_action, so both lists must keep the same order. BTA_DG_IGNORE is last and
// has no entry there; bta_dg_sm_execute skips it before indexing.
enum {
    BTA_DG_DEL_RECORD,
    BTA_DG_SHUTDOWN,
    BTA_DG_CLOSE,
    BTA_DG_SET_DEALLOC,
    BTA_DG_RX_PATH,
    BTA_DG_TX_PATH,
    BTA_DG_FC_STATE,
    BTA_DG_WRITEBUF,
    BTA_DG_CONTROL,
    BTA_DG_RFC_CONTROL,
    BTA_DG_RFC_OPEN,
    BTA_DG_RFC_CLOSE,
    BTA_DG_DEALLOC,
    BTA_DG_DISC_RESULT,
    BTA_DG_DO_DISC,
    BTA_DG_OPEN,
    BTA_DG_FREE_DB,
    BTA_DG_SETUP_SERVER,
    BTA_DG_IGNORE
};

static const tBTA_DG_ACTION bta_dg_action[] = {
    bta_dg_del_record, bta_dg_shutdown,  bta_dg_close,       bta_dg_set_dealloc, bta_dg_rx_path,
    bta_dg_tx_path,    bta_dg_fc_state,  bta_dg_writebuf,    bta_dg_control,     bta_dg_rfc_control,
    bta_dg_rfc_open,   bta_dg_rfc_close, bta_dg_dealloc,     bta_dg_disc_result, bta_dg_do_disc,
    bta_dg_open,       bta_dg_free_db,   bta_dg_setup_server};

#define X BTA_DG_IGNORE
/* {first action, second action, next state}, by event */
static const UINT8 bta_dg_st_init[BTA_DG_NUM_SM_EVTS][3] = {{X, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_SHUTDOWN, BTA_DG_DEALLOC, BTA_DG_INIT_ST},
                                                            {BTA_DG_SETUP_SERVER, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_DO_DISC, X, BTA_DG_OPENING_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_WRITEBUF, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_RFC_OPEN, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_RFC_CONTROL, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST},
                                                            {X, X, BTA_DG_INIT_ST}};

// Reached by clients only, while they search and then connect. A found channel frees the database
// before the connect; a failed search frees it and ends the open through BTA_DG_RFC_CLOSE.
static const UINT8 bta_dg_st_opening[BTA_DG_NUM_SM_EVTS][3] = {
    {BTA_DG_CLOSE, X, BTA_DG_CLOSING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {BTA_DG_WRITEBUF, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {BTA_DG_RFC_OPEN, X, BTA_DG_OPEN_ST},
    {BTA_DG_RFC_CLOSE, X, BTA_DG_INIT_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {X, X, BTA_DG_OPENING_ST},
    {BTA_DG_RFC_CONTROL, X, BTA_DG_OPENING_ST},
    {BTA_DG_DISC_RESULT, X, BTA_DG_OPENING_ST},
    {BTA_DG_FREE_DB, BTA_DG_OPEN, BTA_DG_OPENING_ST},
    {BTA_DG_FREE_DB, BTA_DG_RFC_CLOSE, BTA_DG_INIT_ST}};

// The names follow the application's side: TX carries data from the port to the call-outs, RX the
// other way. So RFCOMM's received-data event runs BTA_DG_TX_PATH, and its transmit-empty and flow
// control events run BTA_DG_RX_PATH.
static const UINT8 bta_dg_st_open[BTA_DG_NUM_SM_EVTS][3] = {{BTA_DG_CLOSE, X, BTA_DG_CLOSING_ST},
                                                            {BTA_DG_SHUTDOWN, X, BTA_DG_CLOSING_ST},
                                                            {X, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_TX_PATH, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_RX_PATH, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_FC_STATE, BTA_DG_TX_PATH, BTA_DG_OPEN_ST},
                                                            {BTA_DG_WRITEBUF, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_CONTROL, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_RFC_CLOSE, X, BTA_DG_INIT_ST},
                                                            {BTA_DG_RX_PATH, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_TX_PATH, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_RX_PATH, X, BTA_DG_OPEN_ST},
                                                            {BTA_DG_RFC_CONTROL, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_OPEN_ST},
                                                            {X, X, BTA_DG_OPEN_ST}};

// A close can cross with work under way. If the connection still comes up, BTA_DG_RFC_OPEN_EVT
// closes it again; if a search result arrives, no connect follows and the block ends as if closed.
// A shutdown now deletes the record and marks the block for freeing.
static const UINT8 bta_dg_st_closing[BTA_DG_NUM_SM_EVTS][3] = {
    {X, X, BTA_DG_CLOSING_ST},
    {BTA_DG_DEL_RECORD, BTA_DG_SET_DEALLOC, BTA_DG_CLOSING_ST},
    {X, X, BTA_DG_CLOSING_ST},
    {X, X, BTA_DG_CLOSING_ST},
    {BTA_DG_TX_PATH, X, BTA_DG_CLOSING_ST},
    {X, X, BTA_DG_CLOSING_ST},
    {BTA_DG_FC_STATE, BTA_DG_TX_PATH, BTA_DG_CLOSING_ST},
    {BTA_DG_WRITEBUF, X, BTA_DG_CLOSING_ST},
    {BTA_DG_CONTROL, X, BTA_DG_CLOSING_ST},
    {BTA_DG_CLOSE, X, BTA_DG_CLOSING_ST},
    {BTA_DG_RFC_CLOSE, X, BTA_DG_INIT_ST},
    {BTA_DG_RX_PATH, X, BTA_DG_CLOSING_ST},
    {BTA_DG_TX_PATH, X, BTA_DG_CLOSING_ST},
    {BTA_DG_RX_PATH, X, BTA_DG_CLOSING_ST},
    {BTA_DG_RFC_CONTROL, X, BTA_DG_CLOSING_ST},
    {BTA_DG_FREE_DB, BTA_DG_RFC_CLOSE, BTA_DG_INIT_ST},
    {X, X, BTA_DG_CLOSING_ST},
    {X, X, BTA_DG_CLOSING_ST}};
#undef X

typedef const UINT8 (*tBTA_DG_ST_TBL)[3];
// Must follow the order of the state enum, as the state is the index.
static const tBTA_DG_ST_TBL bta_dg_st_tbl[] = {bta_dg_st_init, bta_dg_st_opening, bta_dg_st_open,
                                               bta_dg_st_closing};

// Handles start at 1, so scb[0] is handle 1; 0 can then mean no block in the port map.
UINT16 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb) {
    return (UINT16)(p_scb - bta_dg_cb.scb) + 1;
}

// Takes an index that came from the application, so it is checked for range, 1 to BTA_DG_NUM_CONN,
// and for a block in use. NULL makes the caller drop the message.
tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx) {
    if (idx < 1 || idx > BTA_DG_NUM_CONN) {
        APPL_TRACE_WARNING("scb idx %d out of range", idx);
        return NULL;
    }
    tBTA_DG_SCB* p_scb = &bta_dg_cb.scb[idx - 1];
    if (!p_scb->in_use) {
        APPL_TRACE_WARNING("scb idx %d not allocated", idx);
        return NULL;
    }
    return p_scb;
}

// Works in two steps, port handle to block index and index to block. Port 7 reads port_map[6]; if
// that holds 2, the block is scb[1]. The result is NULL for a handle outside the map, an entry of
// 0 or a block no longer in use.
tBTA_DG_SCB* bta_dg_scb_by_port(UINT16 port_handle) {
    if (port_handle >= 1 && port_handle <= BTA_DG_NUM_PORT_MAP) {
        UINT8 idx = bta_dg_cb.port_map[port_handle - 1];
        if (idx >= 1 && idx <= BTA_DG_NUM_CONN && bta_dg_cb.scb[idx - 1].in_use)
            return &bta_dg_cb.scb[idx - 1];
    }
    APPL_TRACE_WARNING("No scb for port handle %d", port_handle);
    return NULL;
}

void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb) {
    // The map entry is cleared only if it still names this block, so a port that now belongs to
    // another block keeps its mapping. This has to precede the memset, which wipes port_handle.
    if (p_scb->port_handle >= 1 && p_scb->port_handle <= BTA_DG_NUM_PORT_MAP &&
        bta_dg_cb.port_map[p_scb->port_handle - 1] == bta_dg_scb_to_idx(p_scb))
        bta_dg_cb.port_map[p_scb->port_handle - 1] = 0;
    // Covers a block that goes away while its search buffer is still held.
    if (p_scb->p_disc_buf != NULL) GKI_freebuf(p_scb->p_disc_buf);
    memset(p_scb, 0, sizeof(*p_scb));
}

// Runs one event to its end. Actions may raise further events for the same block, so calls can
// nest.
void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data) {
    if (event != BTA_DG_CI_TX_READY_EVT && event != BTA_DG_CI_RX_READY_EVT && event != BTA_DG_RFC_TX_EVT &&
        event != BTA_DG_RFC_RX_EVT)
        APPL_TRACE_EVENT("DG scb=%d event=0x%x state=%d", bta_dg_scb_to_idx(p_scb), event, p_scb->state);
    // The low byte is the row, which holds only while BTA_SYS_EVT_START leaves that byte 0 for the
    // first event.
    UINT8 n = (UINT8)(event & 0xFF);
    if (n >= BTA_DG_NUM_SM_EVTS || p_scb->state > BTA_DG_CLOSING_ST) return;
    const UINT8* row = bta_dg_st_tbl[p_scb->state][n];
    // The state changes before the actions run, so an event raised inside an action meets the new
    // state. For example, BTA_DG_DISC_FAIL_EVT does nothing in INIT but ends the open in OPENING.
    // Set afterwards, it would also overwrite a state left by a nested event, or write into a
    // freed block.
    p_scb->state = row[2];
    for (int i = 0; i < 2; i++) {
        /* an action may free the block; nothing after it may touch a freed block */
        if (row[i] == BTA_DG_IGNORE) continue;
        bta_dg_action[row[i]](p_scb, p_data);
    }
}

// Takes the lowest free block, so handles are reused soon: once handle 2 is freed while 1 is busy,
// the next server or client gets 2.
static tBTA_DG_SCB* bta_dg_scb_alloc(void) {
    for (int i = 0; i < BTA_DG_NUM_CONN; i++) {
        if (!bta_dg_cb.scb[i].in_use) {
            memset(&bta_dg_cb.scb[i], 0, sizeof(bta_dg_cb.scb[i]));
            bta_dg_cb.scb[i].in_use = TRUE;
            APPL_TRACE_DEBUG("bta_dg_scb_alloc %d", i + 1);
            return &bta_dg_cb.scb[i];
        }
    }
    APPL_TRACE_WARNING("Out of scbs");
    return NULL;
}

// The result tells the caller who owns p_msg: TRUE leaves it to be freed by the caller, FALSE
// means it was passed on or freed here.
BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg) {
    tBTA_DG_DATA* p_data = (tBTA_DG_DATA*)p_msg;
    tBTA_DG_SCB* p_scb;
    switch (p_msg->event) {
        case BTA_DG_API_ENABLE_EVT:
            // Zeroing makes every block free and every port unmapped, so this has to be done
            // before any listen or open is handled.
            memset(&bta_dg_cb, 0, sizeof(bta_dg_cb));
            bta_dg_cb.p_cback = p_data->enable.p_cback;
            if (bta_dg_cb.p_cback != NULL) bta_dg_cb.p_cback(BTA_DG_ENABLE_EVT, NULL);
            return TRUE;
        case BTA_DG_API_DISABLE_EVT:
            for (int i = 0; i < BTA_DG_NUM_CONN; i++) {
                p_scb = &bta_dg_cb.scb[i];
                if (!p_scb->in_use) continue;
                // A waiting server is freed at once by its shutdown, while a connected server or a
                // client goes to CLOSING and is finished by a later event.
                bta_dg_sm_execute(p_scb, p_scb->is_server ? BTA_DG_API_SHUTDOWN_EVT : BTA_DG_API_CLOSE_EVT,
                                  p_data);
            }
            return TRUE;
        case BTA_DG_API_LISTEN_EVT:
        case BTA_DG_API_OPEN_EVT:
            // With all blocks taken the request is dropped; only the trace tells, as no event
            // reaches the application.
            if ((p_scb = bta_dg_scb_alloc()) != NULL) bta_dg_sm_execute(p_scb, p_msg->event, p_data);
            return TRUE;
        case BTA_DG_API_CLOSE_EVT:
        case BTA_DG_API_SHUTDOWN_EVT:
        case BTA_DG_DISC_RESULT_EVT:
            // A search result is found by index because a client has no port yet at that point.
            if ((p_scb = bta_dg_scb_by_idx(p_msg->layer_specific)) != NULL)
                bta_dg_sm_execute(p_scb, p_msg->event, p_data);
            return TRUE;
        case BTA_DG_RFC_PORT_EVT: {
            if ((p_scb = bta_dg_scb_by_port(p_msg->layer_specific)) == NULL) return TRUE;
            // One message can carry several port events at once; they are split into state machine
            // events in the fixed order below.
            UINT32 ev = p_data->port.events;
            /* each step may close the port and free the block: look it up again */
            static const struct {
                UINT32 bits;
                UINT16 event;
            } order[] = {{PORT_EV_FC, BTA_DG_RFC_FC_EVT},
                         {PORT_EV_TXEMPTY, BTA_DG_RFC_TX_EVT},
                         {PORT_EV_RXCHAR, BTA_DG_RFC_RX_EVT},
                         {PORT_EV_CTS | PORT_EV_DSR | PORT_EV_RING, BTA_DG_RFC_CONTROL_EVT}};
            for (const auto& o : order) {
                if (!(ev & o.bits)) continue;
                // A freed block is zeroed and would pass for one in INIT, where
                // BTA_DG_RFC_CONTROL_EVT still has an action, so the remaining events are skipped.
                if (!p_scb->in_use) break;
                bta_dg_sm_execute(p_scb, o.event, p_data);
            }
            return TRUE;
        }
        default:
            if ((p_scb = bta_dg_scb_by_port(p_msg->layer_specific)) == NULL) {
                // Here the message is the data buffer itself, and with no block to take it, it is
                // freed on the spot.
                if (p_msg->event == BTA_DG_CI_RX_WRITEBUF_EVT) {
                    GKI_freebuf(p_msg);
                    return FALSE;
                }
                return TRUE;
            }
            if (p_msg->event == BTA_DG_CI_RX_WRITEBUF_EVT) {
                /* the buffer travels on to RFCOMM, or is dropped here when nothing takes it */
                BOOLEAN to_port = BTA_DG_RX_TYPE(p_scb) == BTA_DG_RX_PUSH_BUF;
                // to_port is read before this call because an action may free the block and zero
                // path_cfg. Every state runs BTA_DG_WRITEBUF for this event, so a buffer on a
                // push-buffer path always reaches that action.
                bta_dg_sm_execute(p_scb, p_msg->event, p_data);
                if (!to_port) GKI_freebuf(p_msg);
                return FALSE;
            }
            bta_dg_sm_execute(p_scb, p_msg->event, p_data);
            return TRUE;
    }
}
