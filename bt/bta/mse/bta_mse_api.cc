/* Message access server API: every function fills a message and posts it to the stack task;
 * a missing buffer drops the request. */
#include <stdio.h>
#include <string.h>

#include "bta_mse_int.h"
#ifdef VMKD_TEST_ENTRY
#include "btm_int.h"
#endif

// Lets the application drive the server without touching its control blocks. A call copies its
// arguments into a zeroed buffer, tags it with an event and hands it to bta_sys, which routes it
// to bta_mse_hdl_event. Enable has to come first, since it registers that handler. Results come
// back later through the callback given to enable, not as return values.
static const tBTA_SYS_ID_REG bta_mse_reg = {bta_mse_hdl_event, BTA_MseDisable};

// BT_HDR has to stay the first member of the message types for the callers' casts to hold. The
// zero fill gives an argument that is left out a defined value, such as an empty string.
static void* bta_mse_msg(UINT16 event, UINT16 size) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
    if (p == NULL) return NULL;
    memset(p, 0, size);
    p->event = event;
    return p;
}

#ifdef VMKD_TEST_ENTRY
int bta_mse_test_entry(const char* cmd, const char* const* arg);
#endif

void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id) {
#ifdef VMKD_TEST_ENTRY
    btm_test_entry_set_ext(bta_mse_test_entry);
#endif
    // Holds off other tasks while the registration table is changed. Registration precedes the
    // enable message because bta_sys finds the handler through it.
    GKI_sched_lock();
    bta_sys_register(BTA_ID_MSE, &bta_mse_reg);
    GKI_sched_unlock();
    tBTA_MSE_API_ENABLE* p =
        (tBTA_MSE_API_ENABLE*)bta_mse_msg(BTA_MSE_API_ENABLE_EVT, sizeof(tBTA_MSE_API_ENABLE));
    if (p == NULL) return;
    p->p_cback = p_cback;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

void BTA_MseDisable(void) {
    bta_sys_deregister(BTA_ID_MSE);
    void* p = bta_mse_msg(BTA_MSE_API_DISABLE_EVT, sizeof(BT_HDR));
    if (p) bta_sys_sendmsg(p);
}

// The bits are added to the caller's mask: 0 becomes 0x36 and 0x01 becomes 0x37.
void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                  UINT8 sup_msg_type) {
    tBTA_MSE_API_START* p =
        (tBTA_MSE_API_START*)bta_mse_msg(BTA_MSE_API_START_EVT, sizeof(tBTA_MSE_API_START));
    if (p == NULL) return;
    p->mas_inst_id = mas_inst_id;
    /* authentication and encryption in both directions, always */
    p->sec_mask = (UINT8)(sec_mask | 0x36);
    p->sup_msg_type = sup_msg_type;
    // Longer names are cut to 35 characters and paths to 294; a NULL pointer leaves an empty
    // string.
    if (p_service_name) snprintf(p->servname, sizeof p->servname, "%s", p_service_name);
    if (p_root_path) snprintf(p->root_path, sizeof p->root_path, "%s", p_root_path);
    bta_sys_sendmsg(p);
}

// One layout serves the stop, close and abort events. The handler reads the fields its event
// needs, so the callers pass 0 or NULL for the rest.
static void bta_mse_post_inst(UINT16 event, UINT8 id, const BD_ADDR bd_addr, UINT16 session) {
    tBTA_MSE_API_INST* p = (tBTA_MSE_API_INST*)bta_mse_msg(event, sizeof(tBTA_MSE_API_INST));
    if (p == NULL) return;
    p->mas_inst_id = id;
    p->session = session;
    if (bd_addr) memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    bta_sys_sendmsg(p);
}

void BTA_MseStop(UINT8 mas_inst_id) {
    bta_mse_post_inst(BTA_MSE_API_STOP_EVT, mas_inst_id, NULL, 0);
}
void BTA_MseClose(UINT8 mas_inst_id) {
    bta_mse_post_inst(BTA_MSE_API_CLOSE_EVT, mas_inst_id, NULL, 0);
}
void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id) {
    bta_mse_post_inst(BTA_MSE_API_MA_CLOSE_EVT, mas_inst_id, bd_addr, 0);
}
void BTA_MseMaCloseSession(UINT16 mas_session_id) {
    // Session 0 in the message selects the search by instance and address, so a zero id must not
    // be posted from here.
    if (mas_session_id != 0) bta_mse_post_inst(BTA_MSE_API_MA_CLOSE_EVT, 0, NULL, mas_session_id);
}
void BTA_MseMnClose(const BD_ADDR bd_addr) {
    bta_mse_post_inst(BTA_MSE_API_MN_CLOSE_EVT, 0, bd_addr, 0);
}
// Reaches the connected clients registered for this instance, which may be more than one.
void BTA_MseMnAbort(UINT8 mas_inst_id) {
    bta_mse_post_inst(BTA_MSE_API_MN_ABORT_EVT, mas_inst_id, NULL, 0);
}

// The session id is the OBEX handle of the session, by which the handler finds it again.
static void bta_mse_post_rsp(UINT16 event, UINT16 session, UINT8 oper, UINT8 value) {
    tBTA_MSE_API_RSP* p = (tBTA_MSE_API_RSP*)bta_mse_msg(event, sizeof(tBTA_MSE_API_RSP));
    if (p == NULL) return;
    p->session = session;
    p->oper = oper;
    p->value = value;
    bta_sys_sendmsg(p);
}

/* the path is not used by the server */
void BTA_MseAccessRsp(UINT16 mas_session_id, tBTA_MSE_OPER oper, UINT8 access, const char*) {
    bta_mse_post_rsp(BTA_MSE_API_ACCESSRSP_EVT, mas_session_id, oper, access);
}
void BTA_MseUpdateInboxRsp(UINT16 mas_session_id, UINT8 update_status) {
    bta_mse_post_rsp(BTA_MSE_API_UPD_IBX_RSP_EVT, mas_session_id, BTA_MSE_OPER_UPDATE_INBOX, update_status);
}
void BTA_MseSetNotifRegRsp(UINT16 mas_session_id, UINT8 status) {
    bta_mse_post_rsp(BTA_MSE_API_SET_NOTIF_REG_RSP_EVT, mas_session_id, BTA_MSE_OPER_NOTIF_REG, status);
}

// The message goes to the connected clients registered for the instance, except the device at
// excl_addr; NULL leaves that address all zero.
void BTA_MseSendNotif(UINT8 mas_inst_id, UINT8 notif_type, const tBTA_MA_MSG_HANDLE handle,
                      const char* p_folder, const char* p_old_folder, UINT8 msg_type,
                      const BD_ADDR excl_addr) {
    tBTA_MSE_API_SEND_NOTIF* p =
        (tBTA_MSE_API_SEND_NOTIF*)bta_mse_msg(BTA_MSE_API_SEND_NOTIF_EVT, sizeof(tBTA_MSE_API_SEND_NOTIF));
    if (p == NULL) return;
    p->mas_inst_id = mas_inst_id;
    p->notif_type = notif_type;
    p->msg_type = msg_type;
    if (handle) memcpy(p->handle, handle, BTA_MA_HANDLE_SIZE);
    if (p_folder) snprintf(p->folder, sizeof p->folder, "%s", p_folder);
    if (p_old_folder) snprintf(p->old_folder, sizeof p->old_folder, "%s", p_old_folder);
    if (excl_addr) memcpy(p->excl_addr, excl_addr, BD_ADDR_LEN);
    bta_sys_sendmsg(p);
}
