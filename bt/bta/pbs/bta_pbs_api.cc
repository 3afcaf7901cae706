/* Phonebook access server API: every function fills a message and posts it to the stack task. */
#include <stdio.h>
#include <string.h>

#include "bta_pbs_int.h"
#include "gki.h"

static const tBTA_SYS_ID_REG bta_pbs_reg = {bta_pbs_hdl_event, BTA_PbsDisable};

void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, UINT8 authenticate,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_PBS_CBACK* p_cback, UINT8 app_id) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_PBS, &bta_pbs_reg);
    GKI_sched_unlock();
    tBTA_PBS_API_ENABLE* p = (tBTA_PBS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_PBS_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_API_ENABLE_EVT;
    p->p_cback = p_cback;
    if (p_service_name) snprintf(p->servname, sizeof p->servname, "%s", p_service_name);
    if (realm_len > BTA_PBS_REALM_LEN) realm_len = BTA_PBS_REALM_LEN;
    if (p_realm && realm_len) memcpy(p->realm, p_realm, realm_len);
    p->realm_len = p_realm ? realm_len : 0;
    /* authentication and encryption are always demanded */
    p->sec_mask = (UINT8)(sec_mask | 0x36);
    p->app_id = app_id;
    p->auth_enabled = authenticate;
    if (p_root_path) snprintf(p->root_path, sizeof p->root_path, "%s", p_root_path);
    p->p_root_path = p->root_path;
    bta_sys_sendmsg(p);
}

static void bta_pbs_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

void BTA_PbsDisable(void) {
    bta_sys_deregister(BTA_ID_PBS);
    bta_pbs_post(BTA_PBS_API_DISABLE_EVT);
}

void BTA_PbsClose(void) {
    bta_pbs_post(BTA_PBS_API_CLOSE_EVT);
}

void BTA_PbsAuthRsp(const char* p_password, const char* p_userid) {
    tBTA_PBS_API_AUTHRSP* p = (tBTA_PBS_API_AUTHRSP*)GKI_getbuf(sizeof(tBTA_PBS_API_AUTHRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_API_AUTHRSP_EVT;
    if (p_password) {
        size_t n = strlen(p_password);
        p->key_len = (UINT8)(n > sizeof p->password ? sizeof p->password : n);
        memcpy(p->password, p_password, p->key_len);
    }
    if (p_userid) {
        size_t n = strlen(p_userid);
        p->userid_len = (UINT8)(n > sizeof p->userid ? sizeof p->userid : n);
        memcpy(p->userid, p_userid, p->userid_len);
    }
    bta_sys_sendmsg(p);
}

void BTA_PbsAccessRsp(UINT8 oper, UINT8 access, const char* p_name) {
    tBTA_PBS_API_ACCESSRSP* p = (tBTA_PBS_API_ACCESSRSP*)GKI_getbuf(sizeof(tBTA_PBS_API_ACCESSRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_API_ACCESSRSP_EVT;
    p->oper = oper;
    p->flag = access;
    if (p_name && strlen(p_name) < sizeof p->name) strcpy(p->name, p_name);
    p->p_name = p->name;
    bta_sys_sendmsg(p);
}
