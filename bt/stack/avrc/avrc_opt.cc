/* AVRCP connections over AVCTP: opening and closing, and AVCTP's events as AVRCP's. */
#include <string.h>

#include "avct_api.h"
#include "avrc_int.h"

#define AVRC_PID 0x110E

/* AVCTP's events 0..11 as AVRCP reports them */
static const UINT8 avrc_ctrl_event_map[] = {
    AVRC_OPEN_IND_EVT,         AVRC_OPEN_IND_EVT,        AVRC_CLOSE_IND_EVT,
    AVRC_CLOSE_IND_EVT,        AVRC_CONG_IND_EVT,        AVRC_UNCONG_IND_EVT,
    AVRC_BROWSE_OPEN_IND_EVT,  AVRC_BROWSE_OPEN_IND_EVT, AVRC_BROWSE_CLOSE_IND_EVT,
    AVRC_BROWSE_CLOSE_IND_EVT, AVRC_BROWSE_CONG_IND_EVT, AVRC_BROWSE_UNCONG_IND_EVT};

static void avrc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr) {
    if (event >= sizeof(avrc_ctrl_event_map) || handle >= AVRC_NUM_CONN) return;
    tAVRC_CTRL_CBACK* cb = avrc_cb.ccb[handle].p_ctrl_cback;
    if (cb == NULL) return;
    UINT8 e = avrc_ctrl_event_map[event];
    /* a failed connection is a closed one */
    if (event == AVCT_CONNECT_CFM_EVT && result != 0) e = AVRC_CLOSE_IND_EVT;
    cb(handle, e, result, peer_addr);
}

UINT16 AVRC_Open(UINT8* p_handle, tAVRC_CONN_CB* p_ccb, BD_ADDR peer_addr) {
    tAVCT_CONN_CREATE cc = {avrc_ctrl_cback, avrc_msg_cback, AVRC_PID, p_ccb->conn, p_ccb->control};
    UINT8 h = 0xFF;
    /* the record is in place before AVCTP can report anything on the handle */
    UINT16 status = AVCT_CreateConn(&h, &cc, peer_addr);
    if (status == AVCT_SUCCESS && h < AVRC_NUM_CONN) {
        avrc_cb.ccb[h] = *p_ccb;
        *p_handle = h;
    }
    AVRC_TRACE_DEBUG("AVRC_Open role: %d, control:%d status:%d, handle:%d", p_ccb->conn, p_ccb->control,
                     status, h);
    return status;
}

UINT16 AVRC_Close(UINT8 handle) {
    AVRC_TRACE_DEBUG("AVRC_Close handle:%d", handle);
    return AVCT_RemoveConn(handle);
}
