/* Connection hooks: profiles tell the device manager and the AV profile about their
 * connections, SCO use and link-policy wishes. Stack task only. */
#include "bta_sys_int.h"
#include "btm_api.h"

void bta_sys_rm_register(tBTA_SYS_CONN_CBACK* p_cback) {
    bta_sys_cb.prm_cb = p_cback;
}
void bta_sys_pm_register(tBTA_SYS_CONN_CBACK* p_cback) {
    bta_sys_cb.ppm_cb = p_cback;
}
void bta_sys_policy_register(tBTA_SYS_CONN_POLICY_CBACK* p_cback) {
    bta_sys_cb.p_policy_cb = p_cback;
}
void bta_sys_sco_register(tBTA_SYS_CONN_SCO_CBACK* p_cback) {
    bta_sys_cb.p_sco_cb = p_cback;
}
void bta_sys_role_chg_register(tBTA_SYS_ROLE_SWITCH_CBACK* p_cback) {
    bta_sys_cb.p_role_cb = p_cback;
}
void bta_sys_eir_register(tBTA_SYS_EIR_CBACK* p_cback) {
    bta_sys_cb.eir_cb = p_cback;
}

static void bta_sys_rm(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    if (bta_sys_cb.prm_cb) bta_sys_cb.prm_cb(status, id, app_id, peer_addr);
}
static void bta_sys_pm(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    if (bta_sys_cb.ppm_cb) bta_sys_cb.ppm_cb(status, id, app_id, peer_addr);
}
static void bta_sys_sco(UINT8 status, UINT8 num, UINT8 app_id, BD_ADDR peer_addr) {
    if (bta_sys_cb.p_sco_cb) bta_sys_cb.p_sco_cb(status, num, app_id, peer_addr);
}
static void bta_sys_policy(UINT8 cmd, UINT8 id, UINT16 policy, BD_ADDR peer_addr) {
    if (bta_sys_cb.p_policy_cb) bta_sys_cb.p_policy_cb(cmd, id, policy, peer_addr);
}

void bta_sys_conn_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_rm(BTA_SYS_CONN_OPEN, id, app_id, peer_addr);
    bta_sys_pm(BTA_SYS_CONN_OPEN, id, app_id, peer_addr);
}

void bta_sys_conn_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_rm(BTA_SYS_CONN_CLOSE, id, app_id, peer_addr);
    bta_sys_pm(BTA_SYS_CONN_CLOSE, id, app_id, peer_addr);
}

void bta_sys_app_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_pm(BTA_SYS_APP_OPEN, id, app_id, peer_addr);
}

void bta_sys_app_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_pm(BTA_SYS_APP_CLOSE, id, app_id, peer_addr);
}

/* The audio gateway tells the SCO listener itself, through bta_sys_sco_use. */
void bta_sys_sco_open(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    if (id != BTA_ID_AG) bta_sys_sco(BTA_SYS_SCO_OPEN, 1, app_id, peer_addr);
    bta_sys_pm(BTA_SYS_SCO_OPEN, id, app_id, peer_addr);
}

void bta_sys_sco_close(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    if (id != BTA_ID_AG && bta_sys_cb.p_sco_cb)
        bta_sys_sco(BTA_SYS_SCO_CLOSE, (UINT8)BTM_GetNumScoLinks(), app_id, peer_addr);
    bta_sys_pm(BTA_SYS_SCO_CLOSE, id, app_id, peer_addr);
}

void bta_sys_sco_use(UINT8, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_sco(BTA_SYS_SCO_OPEN, 1, app_id, peer_addr);
}

void bta_sys_sco_unuse(UINT8, UINT8 app_id, BD_ADDR peer_addr) {
    if (bta_sys_cb.p_sco_cb) bta_sys_sco(BTA_SYS_SCO_CLOSE, (UINT8)BTM_GetNumScoLinks(), app_id, peer_addr);
}

void bta_sys_idle(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_rm(BTA_SYS_CONN_IDLE, id, app_id, peer_addr);
    bta_sys_pm(BTA_SYS_CONN_IDLE, id, app_id, peer_addr);
}

void bta_sys_busy(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_rm(BTA_SYS_CONN_BUSY, id, app_id, peer_addr);
    bta_sys_pm(BTA_SYS_CONN_BUSY, id, app_id, peer_addr);
}

void bta_sys_amp(UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    bta_sys_pm(BTA_SYS_CONN_AMP, id, app_id, peer_addr);
}

void bta_sys_set_policy(UINT8 id, UINT16 policy, BD_ADDR peer_addr) {
    bta_sys_policy(BTA_SYS_PLCY_SET, id, policy, peer_addr);
}

void bta_sys_clear_policy(UINT8 id, UINT16 policy, BD_ADDR peer_addr) {
    bta_sys_policy(BTA_SYS_PLCY_CLR, id, policy, peer_addr);
}

void bta_sys_set_default_policy(UINT8 id, UINT16 policy) {
    bta_sys_policy(BTA_SYS_PLCY_DEF_SET, id, policy, NULL);
}

void bta_sys_clear_default_policy(UINT8 id, UINT16 policy) {
    bta_sys_policy(BTA_SYS_PLCY_DEF_CLR, id, policy, NULL);
}

void bta_sys_notify_role_chg(BD_ADDR peer_addr, UINT8 new_role, UINT8 hci_status) {
    if (bta_sys_cb.p_role_cb) bta_sys_cb.p_role_cb(BTA_SYS_ROLE_CHANGE, new_role, hci_status, peer_addr);
}

void bta_sys_add_uuid(UINT16 uuid16) {
    if (bta_sys_cb.eir_cb) bta_sys_cb.eir_cb(uuid16, TRUE);
}

void bta_sys_remove_uuid(UINT16 uuid16) {
    if (bta_sys_cb.eir_cb) bta_sys_cb.eir_cb(uuid16, FALSE);
}
