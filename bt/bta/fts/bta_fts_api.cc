/* File transfer server API: every function fills a message and posts it to the stack task. */
#include <stdio.h>
#include <string.h>

#include "bta_fts_int.h"
#include "gki.h"

static const tBTA_SYS_ID_REG bta_fts_reg = {bta_fts_hdl_event, BTA_FtsDisable};

void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_FTS_CBACK* p_cback, UINT8 app_id) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_FTS, &bta_fts_reg);
    GKI_sched_unlock();
    tBTA_FTS_API_ENABLE* p = (tBTA_FTS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_FTS_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_FTS_API_ENABLE_EVT;
    p->p_cback = p_cback;
    if (p_service_name) snprintf(p->servname, sizeof p->servname, "%s", p_service_name);
    if (realm_len > OBX_MAX_REALM_LEN) realm_len = OBX_MAX_REALM_LEN;
    if (p_realm && realm_len) memcpy(p->realm, p_realm, realm_len);
    p->realm_len = p_realm ? realm_len : 0;
    p->sec_mask = sec_mask;
    p->app_id = app_id;
    p->auth_enabled = enable_authen;
    if (p_root_path) snprintf(p->root_path, sizeof p->root_path, "%s", p_root_path);
    p->p_root_path = p->root_path;
    bta_sys_sendmsg(p);
}

static void bta_fts_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

void BTA_FtsDisable(void) {
    bta_sys_deregister(BTA_ID_FTS);
    bta_fts_post(BTA_FTS_API_DISABLE_EVT);
}

void BTA_FtsClose(void) {
    bta_fts_post(BTA_FTS_API_CLOSE_EVT);
}

void BTA_FtsAuthRsp(const char* p_password, const char* p_userid) {
    tBTA_FTS_API_AUTHRSP* p = (tBTA_FTS_API_AUTHRSP*)GKI_getbuf(sizeof(tBTA_FTS_API_AUTHRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_FTS_API_AUTHRSP_EVT;
    if (p_password) {
        size_t n = strlen(p_password);
        p->p_len = (UINT8)(n > sizeof p->password ? sizeof p->password : n);
        memcpy(p->password, p_password, p->p_len);
    }
    if (p_userid) {
        size_t n = strlen(p_userid);
        p->uid_len = (UINT8)(n > sizeof p->userid ? sizeof p->userid : n);
        memcpy(p->userid, p_userid, p->uid_len);
    }
    bta_sys_sendmsg(p);
}

void BTA_FtsAccessRsp(UINT8 oper, UINT8 access, const char* p_name) {
    tBTA_FTS_API_ACCESSRSP* p = (tBTA_FTS_API_ACCESSRSP*)GKI_getbuf(sizeof(tBTA_FTS_API_ACCESSRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_FTS_API_ACCESSRSP_EVT;
    p->oper = oper;
    p->flag = access;
    /* a path that does not fit is sent empty, never cut into another path */
    if (p_name && strlen(p_name) < sizeof p->name) strcpy(p->name, p_name);
    p->p_name = p->name;
    bta_sys_sendmsg(p);
}
