/* The FM receiver's call-outs: the RDS decoder is registered and reset from the stack task,
 * and the raw RDS bytes travel to the application task, where they are decoded. */
#include <string.h>

#include "bt_trace.h"
#include "bta_fm_co.h"
#include "bta_rds_api.h"
#include "btapp_fm.h"
#include "btapp_fm_msg.h"
#include "gki.h"

UINT8 bta_fm_co_init(UINT8 rbds) {
    BTA_FmRDSInitDecoder();
    BTA_FmRDSRegister(rbds, 0xFFFFFFFFu, btapp_fm_rdsp_cback, BTAPP_FM_RDS_APP_ID);
    BTA_FmRDSResetDecoder(BTAPP_FM_RDS_APP_ID);
    return 0;
}

void bta_fm_co_close(void) {
    BTA_FmRDSResetDecoder(BTAPP_FM_RDS_APP_ID);
}

void bta_fm_co_reset_rds_engine(void) {
    BTA_FmRDSResetDecoder(BTAPP_FM_RDS_APP_ID);
}

static void bta_fm_co_send_piece(const UINT8* p_data, UINT16 n) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BTAPP_FM_MSG_LEN));
    if (p == NULL) return; /* this piece is lost; the decoder drops the group it cut */
    memset(p, 0, sizeof(BT_HDR) + BTAPP_FM_MSG_LEN);
    p->event = BTAPP_FM_APPL_MAIL_EVT;
    p->len = BTAPP_FM_MSG_LEN;
    p->layer_specific = BTUI_FM_RDS_DATA_EVT;
    UINT8* q = (UINT8*)(p + 1);
    q[0] = (UINT8)n;
    q[1] = (UINT8)(n >> 8);
    memcpy(q + 2, p_data, n);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

UINT8 bta_fm_co_rds_data(UINT8* p_data, UINT16 size) {
    if (size == 0 || p_data == NULL) return 0;
    UINT16 i = 0;
    for (; size - i >= BTAPP_FM_RDS_PIECE; i = (UINT16)(i + BTAPP_FM_RDS_PIECE))
        bta_fm_co_send_piece(p_data + i, BTAPP_FM_RDS_PIECE);
    if (size - i > 0) bta_fm_co_send_piece(p_data + i, (UINT16)(size - i));
    APPL_TRACE_EVENT("bta_fm_co_rds_data - Send RDS data [%d bytes]", size);
    return 0;
}
