/* Message store call-ins: each copies the answer and its data into a message for the stack
 * task, so that the server's records are only ever written there. */
#include <stdio.h>
#include <string.h>

#include "bta_mse_int.h"

// Carries the message store's answers back to the session that asked. A call-in names the session
// and the event to post, and this helper prepares the zeroed message that the call-in completes
// and sends. The event has to be the one that belongs to the call-in, because the receiver picks
// the union member by it. Without a buffer the answer is not posted.
static tBTA_MSE_CI_MSG* bta_mse_ci_msg(UINT16 evt, UINT16 session, tBTA_MA_STATUS status) {
    tBTA_MSE_CI_MSG* p = (tBTA_MSE_CI_MSG*)GKI_getbuf(sizeof(tBTA_MSE_CI_MSG));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = evt;
    p->session = session;
    p->status = status;
    return p;
}

void bta_mse_ci_get_folder_entry(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                 const tBTA_MSE_CO_FOLDER_ENTRY* p_entry) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p == NULL) return;
    if (p_entry) {
        // The assignment also copies the caller's name pointer, which may be stale by the time the
        // stack task runs. It is cleared, and the text travels in the message's own array, cut to
        // BTA_MSE_MAX_NAME characters.
        p->u.fentry.rec = *p_entry;
        p->u.fentry.rec.p_name = NULL;
        if (p_entry->p_name) snprintf(p->u.fentry.name, sizeof p->u.fentry.name, "%s", p_entry->p_name);
    }
    bta_sys_sendmsg(p);
}

void bta_mse_ci_get_msg_list_info(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                  const tBTA_MSE_CO_MSG_LIST_INFO* p_info) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p == NULL) return;
    // With a NULL record the zeroes stay, and the status has to tell the receiver that there is no
    // data.
    if (p_info) p->u.info = *p_info;
    bta_sys_sendmsg(p);
}

void bta_mse_ci_get_msg_list_entry(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                   const tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p == NULL) return;
    if (p_entry) p->u.entry = *p_entry;
    bta_sys_sendmsg(p);
}

void bta_mse_ci_get_msg(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 filled, UINT8 multi_pkt_status,
                        UINT8 frac_deliver, UINT16 evt, const char* p_file) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p == NULL) return;
    // The count and flags travel with the file name; no message bytes are copied here.
    p->filled = filled;
    p->multi_pkt = multi_pkt_status;
    p->frac_deliver = frac_deliver;
    if (p_file) snprintf(p->u.file, sizeof p->u.file, "%s", p_file);
    bta_sys_sendmsg(p);
}

void bta_mse_ci_push_msg(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT8 last_pkt,
                         const tBTA_MA_MSG_HANDLE handle, UINT16 evt) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p == NULL) return;
    p->last_pkt = last_pkt;
    // Copied as a fixed number of bytes, not as text; NULL leaves a zero handle.
    if (handle) memcpy(p->handle, handle, BTA_MA_HANDLE_SIZE);
    bta_sys_sendmsg(p);
}

void bta_mse_ci_set_msg_delete_status(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt) {
    tBTA_MSE_CI_MSG* p = bta_mse_ci_msg(evt, mas_session_id, status);
    if (p) bta_sys_sendmsg(p);
}
