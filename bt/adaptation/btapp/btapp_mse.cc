/* Message access adaptation: framework subsystem MSE. The framework's control messages
 * arrive on the socket server's thread and only call the server's API or post call-ins; the
 * server's callback runs in the stack task and sends framework messages. */
#include "btapp_mse.h"

#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_sys.h"
#include "btapp_modules.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

#define TAG "VMK-BTAPP_MSE:"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

tBTAPP_MSE_CB btapp_mse_cb;

static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}
static UINT32 get32(const UINT8* p) {
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static void get_text(char* out, size_t out_size, const UINT8* p, size_t field) {
    size_t n = strnlen((const char*)p, field);
    if (n > out_size - 1) n = out_size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
}

int btapp_mse_send(UINT16 id, const UINT8* p, UINT16 len) {
    return VMK_IF_CtrlSend(btapp_mse_cb.handle, SUB_MSE, id, p, len);
}

tBTAPP_MSE_SESSION* btapp_get_session_by_id(UINT16 session_id) {
    for (auto& s : btapp_mse_cb.sessions)
        if (s.in_use && s.session_id == session_id) return &s;
    LOGE("%s no session for sessionid = 0x%x", "btapp_get_session_by_id", session_id);
    return NULL;
}

static tBTAPP_MSE_SESSION* btapp_get_free_mse_session(void) {
    for (auto& s : btapp_mse_cb.sessions) {
        if (!s.in_use) {
            memset(&s, 0, sizeof s);
            s.push_fd = -1;
            s.in_use = 1;
            return &s;
        }
    }
    return NULL;
}

static tBTAPP_MSE_INST* btapp_get_mse(UINT32 state, UINT32 new_state) {
    for (auto& r : btapp_mse_cb.inst) {
        if (r.state == state) {
            if (new_state != BTAPP_MSE_ST_KEEP) r.state = new_state;
            return &r;
        }
    }
    return NULL;
}

static tBTAPP_MSE_INST* is_mse_registered(const char* p_name, UINT8 types) {
    for (auto& r : btapp_mse_cb.inst) {
        if (r.state != BTAPP_MSE_ST_FREE && r.msg_types == types && strcmp(r.name, p_name) == 0) {
            LOGI("%s info = 0x%x %s", "is_mse_registered", types, p_name);
            return &r;
        }
    }
    LOGE("%s no instance found", "is_mse_registered");
    return NULL;
}

static tBTAPP_MSE_INST* btapp_mse_inst_by_id(UINT8 id) {
    for (auto& r : btapp_mse_cb.inst)
        if (r.inst_id == id) return &r;
    return NULL;
}

static void btapp_mse_send_started(const tBTAPP_MSE_INST* r, UINT8 status) {
    UINT8 m[57];
    memset(m, 0, sizeof m);
    if (r) {
        memcpy(m, r->name, strnlen(r->name, BTAPP_MSE_NAME_LEN - 1));
        m[50] = r->msg_types;
        put32(m + 53, r->inst_id);
    }
    m[51] = status;
    int rc = btapp_mse_send(VMKIF_MSE_STARTED_EVT, m, sizeof m);
    if (rc != 0) LOGE("Error sending STARTED event 0x%x", rc);
}

static void btapp_mse_free_inst(tBTAPP_MSE_INST* r) {
    UINT8 id = r->inst_id;
    memset(r, 0, sizeof *r);
    r->inst_id = id;
}

static void btapp_mse_start(const UINT8* p, UINT16 len) {
    if (len < 563) {
        LOGE("start request of %d bytes refused", len);
        btapp_mse_send_started(NULL, 1);
        return;
    }
    char name[BTAPP_MSE_NAME_LEN], root[BTAPP_MSE_PATH_LEN];
    get_text(name, sizeof name, p, BTAPP_MSE_NAME_LEN);
    get_text(root, sizeof root, p + 50, BTAPP_MSE_PATH_LEN);
    UINT8 types = (UINT8)(p[562] & 0x0F);
    LOGI("%s", "btapp_vmkif_msetype_to_bta_msetype");
    tBTAPP_MSE_INST* r = is_mse_registered(name, types);
    if (r != NULL && r->state == BTAPP_MSE_ST_STARTED) {
        LOGI("Instance of MSE instance name=%s, root_path = %s, type = 0x%x,instanceid= 0x%x already running",
             r->name, r->root_path, r->msg_types, r->inst_id);
        btapp_mse_send_started(r, 0);
        return;
    }
    if (r != NULL) {
        /* the same instance, still starting: its own answer will come */
        LOGI("Instance of MSE instance name=%s still starting", r->name);
        return;
    }
    r = btapp_get_mse(BTAPP_MSE_ST_FREE, BTAPP_MSE_ST_RESERVED);
    if (r == NULL) {
        btapp_mse_send_started(NULL, 1);
        return;
    }
    snprintf(r->name, sizeof r->name, "%s", name);
    snprintf(r->root_path, sizeof r->root_path, "%s", root);
    LOGI("%s mse_type from client =  0x%x", "btapp_mse_start", p[562]);
    r->msg_types = types;
    if (btapp_mse_cb.enabled) {
        LOGI("%s : mse_type = 0x%x", "btapp_mse_start", r->msg_types);
        r->state = BTAPP_MSE_ST_START_REQ;
        BTA_MseStart(r->inst_id, 1, r->name, r->root_path, r->msg_types);
    } else {
        /* one enable serves every start that waits for it */
        BOOLEAN pending = FALSE;
        for (auto& x : btapp_mse_cb.inst)
            if (&x != r && x.state == BTAPP_MSE_ST_RESERVED) pending = TRUE;
        if (!pending) {
            LOGI("enabling MAP subsystem");
            BTA_MseEnable(btapp_mse_callback, 0);
        }
    }
}

static void btapp_mse_stop(const UINT8* p, UINT16 len) {
    if (len < 4) return;
    UINT8 id = (UINT8)get32(p);
    LOGI("**** Stopping MSE Instance **** ID=0x%x", id);
    BTA_MseStop(id);
}

static void btapp_mse_notify_msg(const UINT8* p, UINT16 len) {
    if (len < 1038) {
        LOGE("notification request of %d bytes refused", len);
        return;
    }
    char folder[BTAPP_MSE_PATH_LEN], old_folder[BTAPP_MSE_PATH_LEN];
    get_text(folder, sizeof folder, p + 13, 512);
    get_text(old_folder, sizeof old_folder, p + 525, 512);
    static const BD_ADDR none = {0};
    BTA_MseSendNotif((UINT8)get32(p), p[4], p + 5, folder, old_folder, p[1037], none);
}

static void btapp_mse_notify_registration_msg(const UINT8* p, UINT16 len) {
    if (len < 5) return;
    UINT16 id = (UINT16)get32(p);
    if (btapp_get_session_by_id(id) == NULL) {
        LOGE("No session found for session id 0x%x", id);
        return;
    }
    BTA_MseSetNotifRegRsp(id, p[4]);
}

void btapp_mse_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
    btapp_mse_cb.handle = handle;
    LOGI("%s id=0x%x", "vmk_if_mse_ctrl_callback", msg_id);
    switch (msg_id) {
        case VMKIF_SUBSYSTEM_ATTACHED:
        case VMKIF_SUBSYSTEM_DETACHED:
            break;
        case VMKIF_MSE_START_REQ:
            btapp_mse_start(p, len);
            break;
        case VMKIF_MSE_STOP_REQ:
            btapp_mse_stop(p, len);
            break;
        case VMKIF_MSE_FOLDER_ENTRY_RSP:
            btapp_mse_folder_listing(p, len);
            break;
        case VMKIF_MSE_MSG_LIST_INFO_RSP:
            btapp_mse_msg_listing(p, len);
            break;
        case VMKIF_MSE_MSG_LIST_ENTRY_RSP:
            btapp_mse_msg_entry(p, len);
            break;
        case VMKIF_MSE_GET_MSG_RSP:
            btapp_mse_get_msg(p, len);
            break;
        case VMKIF_MSE_PUSH_MSG_RSP:
            btapp_mse_push_msg(p, len);
            break;
        case VMKIF_MSE_SET_STATUS_RSP:
            btapp_mse_set_status_msg(p, len);
            break;
        case VMKIF_MSE_NOTIF_REG_RSP:
            btapp_mse_notify_registration_msg(p, len);
            break;
        case VMKIF_MSE_SEND_NOTIF_REQ:
            btapp_mse_notify_msg(p, len);
            break;
        default:
            LOGE("Got unknown message id=0x%x", msg_id);
            break;
    }
}

/* the framework socket server's callback: the frame's length sits before the payload */
static void vmk_if_mse_ctrl_callback(int handle, UINT16 msg_id, UINT8* p) {
    UINT16 len = 0;
    if (p != NULL && msg_id != VMKIF_SUBSYSTEM_ATTACHED && msg_id != VMKIF_SUBSYSTEM_DETACHED) {
        UINT16 frame_len = get16(p - 4);
        len = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
    }
    btapp_mse_ctrl(handle, msg_id, p, len);
}

/* ---- the server's events (stack task) --------------------------------------------------- */

static void ProcessEvt_Start(tBTA_MSE_START_STOP* p) {
    LOGI("ProcessEvt_Start");
    tBTAPP_MSE_INST* r = btapp_mse_inst_by_id(p->mas_instance_id);
    if (p->status == BTA_MA_STATUS_OK && r && r->state == BTAPP_MSE_ST_START_REQ) {
        r->state = BTAPP_MSE_ST_STARTED;
        LOGI("Started MSE instance name=%s, root_path = %s, type = 0x%x,instanceid= 0x%x", r->name,
             r->root_path, r->msg_types, r->inst_id);
        btapp_mse_send_started(r, 0);
        return;
    }
    LOGE("Error starting MSE instance name=%s, root_path = %s, type = 0x%x,error= 0x%x", r ? r->name : "",
         r ? r->root_path : "", r ? r->msg_types : 0, p->status);
    /* a record whose start failed is free again: it never runs, so it may not answer for it */
    if (r && r->state == BTAPP_MSE_ST_START_REQ) btapp_mse_free_inst(r);
    btapp_mse_send_started(NULL, 1);
}

static void ProcessEvt_Stop(tBTA_MSE_START_STOP* p) {
    LOGI("%s instanceIDSend by mse = 0x%x", "ProcessEvt_Stop", p->mas_instance_id);
    for (auto& r : btapp_mse_cb.inst) {
        LOGI("%s mseinstance nState=0x%x, ID=0x%x", "ProcessEvt_Stop", r.state, r.inst_id);
        if (r.state == BTAPP_MSE_ST_STARTED && r.inst_id == p->mas_instance_id) {
            LOGI("Stopping instance id=0x%x", r.inst_id);
            UINT8 m[6];
            put32(m, r.inst_id);
            m[4] = p->status;
            m[5] = 0;
            btapp_mse_send(VMKIF_MSE_STOPPED_EVT, m, sizeof m);
            btapp_mse_free_inst(&r);
        }
    }
}

static void ProcessEvt_Open(tBTA_MSE_MA_OPEN* p) {
    tBTAPP_MSE_SESSION* s = btapp_get_free_mse_session();
    if (s == NULL) {
        LOGE("Error getting free MAP session.  All sessions used.");
        /* a connection nobody can serve is closed, not left open and unreported */
        BTA_MseMaCloseSession(p->mas_session_id);
        return;
    }
    bdcpy(s->bd_addr, p->bd_addr);
    snprintf(s->dev_name, sizeof s->dev_name, "%s", p->dev_name);
    s->inst_id = p->mas_instance_id;
    s->session_id = p->mas_session_id;
    LOGI("Client connected to MSE rem dev_Name=%s,  instanceid= 0x%x, session_id 0x%x", s->dev_name,
         s->inst_id, s->session_id);
    UINT8 m[256];
    memset(m, 0, sizeof m);
    put32(m, s->inst_id);
    put32(m + 4, s->session_id);
    const UINT8* a = s->bd_addr;
    snprintf((char*)m + 8, sizeof m - 8, "0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x", a[0], a[1], a[2], a[3],
             a[4], a[5]);
    btapp_mse_send(VMKIF_MSE_OPEN_EVT, m, sizeof m);
}

static void ProcessEvt_Close(tBTA_MSE_MA_CLOSE* p) {
    LOGI("ProcessEvt_Close");
    tBTAPP_MSE_SESSION* s = NULL;
    for (auto& x : btapp_mse_cb.sessions)
        if (x.in_use && x.session_id == p->mas_session_id) s = &x;
    if (s == NULL) {
        LOGE("Error getting MAP session.  mse_instance_id = 0x%x, session_id = 0x%x", p->mas_instance_id,
             p->mas_session_id);
        return;
    }
    LOGI("Session closed - status code 0x%x", p->status);
    bta_mse_co_session_closed(s->session_id);
    s->in_use = 0;
    UINT8 m[8];
    put32(m, s->inst_id);
    put32(m + 4, s->session_id);
    btapp_mse_send(VMKIF_MSE_CLOSE_EVT, m, sizeof m);
}

void btapp_mse_callback(UINT8 event, tBTA_MSE* p_data) {
    switch (event) {
        case BTA_MSE_ENABLE_EVT:
            if (p_data->enable.status != 0) {
                LOGE("Error enabling MSE error = 0x%x", p_data->enable.status);
                tBTAPP_MSE_INST* r = btapp_get_mse(BTAPP_MSE_ST_RESERVED, BTAPP_MSE_ST_KEEP);
                if (r) btapp_mse_free_inst(r);
                btapp_mse_send_started(NULL, 1);
                break;
            }
            btapp_mse_cb.enabled = 1;
            /* every start that waited for the server goes now */
            for (tBTAPP_MSE_INST* r;
                 (r = btapp_get_mse(BTAPP_MSE_ST_RESERVED, BTAPP_MSE_ST_START_REQ)) != NULL;) {
                LOGI("%s : mse_type = 0x%x", "ProcessEvt_Enable", r->msg_types);
                BTA_MseStart(r->inst_id, 1, r->name, r->root_path, r->msg_types);
            }
            break;
        case BTA_MSE_DISABLE_EVT:
            LOGI("ProcessEvt_Disable");
            btapp_mse_cb.enabled = 0;
            break;
        case BTA_MSE_ACCESS_EVT:
            LOGI("ProcessEvt_Access");
            BTA_MseAccessRsp(p_data->access.mas_session_id, p_data->access.oper, BTA_MSE_ACCESS_ALLOW, NULL);
            break;
        case BTA_MSE_MA_OPEN_EVT:
            ProcessEvt_Open(&p_data->ma_open);
            break;
        case BTA_MSE_MA_CLOSE_EVT:
            ProcessEvt_Close(&p_data->ma_close);
            break;
        case BTA_MSE_NOTIF_REG_EVT:
            BTA_MseSetNotifRegRsp(p_data->notif_reg.mas_session_id, 0);
            break;
        case BTA_MSE_SET_NOTIF_REG_EVT: {
            LOGI("ProcessEvt_Notif_Reg");
            tBTA_MSE_SET_NOTIF_REG* n = &p_data->set_notif_reg;
            BOOLEAN known = FALSE;
            for (auto& x : btapp_mse_cb.sessions)
                if (x.in_use && x.session_id == n->mas_session_id) known = TRUE;
            if (!known) {
                LOGE("Error getting MAP session.  mse_instance_id = 0x%x, session_id = 0x%x",
                     n->mas_instance_id, n->mas_session_id);
                break;
            }
            UINT8 m[5];
            put32(m, n->mas_session_id);
            m[4] = n->notif_status;
            btapp_mse_send(VMKIF_MSE_NOTIF_REG_EVT, m, sizeof m);
            break;
        }
        case BTA_MSE_UPDATE_INBOX_EVT:
            LOGI("ProcessEvt_Update_Inbox");
            BTA_MseUpdateInboxRsp(p_data->update_inbox_session, 0);
            break;
        case BTA_MSE_START_EVT:
            ProcessEvt_Start(&p_data->start);
            break;
        case BTA_MSE_STOP_EVT:
            ProcessEvt_Stop(&p_data->stop);
            break;
        case BTA_MSE_OPER_CMPL_EVT:
        case BTA_MSE_GET_MSG_IN_PROG_EVT:
        case BTA_MSE_PUSH_MSG_IN_PROG_EVT:
        case BTA_MSE_SEND_NOTIF_EVT:
            LOGI("ProcessEvt_Send_Notif status=%d instance=%d", p_data->send_notif.status,
                 p_data->send_notif.mas_instance_id);
            break;
        case BTA_MSE_MN_OPEN_EVT:
        case BTA_MSE_MN_CLOSE_EVT:
            break;
        default:
            LOGE("bta_mse_callback - Unhandled event %d", event);
            break;
    }
}

void btapp_mse_init(void) {
    LOGI("**** Initializeing MAP Subsystem ****");
    memset(&btapp_mse_cb, 0, sizeof btapp_mse_cb);
    for (UINT8 i = 0; i < BTAPP_MSE_NUM_INST; i++) btapp_mse_cb.inst[i].inst_id = i;
    for (auto& s : btapp_mse_cb.sessions) s.push_fd = -1;
    btapp_mse_cb.handle = -1;
    VMK_IF_ServerInit();
    int h = -1;
    int r = VMK_IF_RegisterSubSystem(&h, SUB_MSE, NULL, vmk_if_mse_ctrl_callback);
    btapp_mse_cb.handle = h;
    LOGI(" %s result=%d, handle=%d", "btapp_mse_init", r, h);
}

void btapp_mse_disable(void) {}
