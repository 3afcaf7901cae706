/* Role switch and link-key change: two per-link procedures that first bring the link
 * out of sniff or park and, when the link is encrypted and not both controllers can
 * pause encryption, switch encryption off around the procedure's command. Stack task
 * only. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_sec_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

// Each procedure has its own state in the link's tACL_CONN, rs_st for the role switch and
// change_key_state for the key change, while encrypt_state is shared by both. BTM_SwitchRole and
// BTM_ChangeLinkKey start at the first step the link needs, and events carry the procedure on:
// btm_cont_rswitch_or_chglinkkey after a mode change, btm_acl_encrypt_change after encryption goes
// off or on, btm_acl_role_changed and btm_acl_link_key_change when the command itself completes.
// The callbacks and their result data live in btm_cb, one set for all links. Both procedures may
// run on one link, and then share one encryption pause.
#define BTM_ACL_SWKEY_STATE_IDLE 0
// The long way is MODE_CHANGE, ENCRYPTION_OFF, SWITCHING, ENCRYPTION_ON, IDLE; a link that needs
// neither step goes from IDLE to IN_PROGRESS and back.
#define BTM_ACL_SWKEY_STATE_MODE_CHANGE 1
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF 2
// The procedure's command is out and encryption was switched off for it, so its completion must
// ask for encryption again.
#define BTM_ACL_SWKEY_STATE_SWITCHING 3
#define BTM_ACL_SWKEY_STATE_ENCRYPTION_ON 4
// The command is out with encryption left as it was, so its completion leads straight to IDLE.
#define BTM_ACL_SWKEY_STATE_IN_PROGRESS 5

#define BTM_ACL_ENCRYPT_STATE_IDLE 0
// Encryption has been asked off. The second procedure sees this and does not send the request
// again.
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF 1
#define BTM_ACL_ENCRYPT_STATE_TEMP_FUNC 2
#define BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON 3

#define BTM_PM_CLIENT_ID 128

static tACL_CONN* acl_by_handle(UINT16 handle) {
    UINT8 i = btm_handle_to_acl_index(handle);
    // An index of MAX_L2CAP_LINKS or more means that no link has the handle.
    return i < MAX_L2CAP_LINKS ? &btm_cb.acl_db[i] : NULL;
}

/* the link is encrypted and not both sides can pause encryption */
static BOOLEAN must_pause_encryption(const tACL_CONN* p, const tBTM_SEC_DEV_REC* d) {
    // A device without a security record counts as not encrypted.
    if (!d || !(d->sec_flags & BTM_SEC_ENCRYPTED)) return FALSE;
    // Both ends need the bit: with 0x04 on the remote and 0x00 here the answer is TRUE, and
    // encryption has to be switched off by command.
    return !((p->features[5] & 0x04) && (btm_cb.devcb.local_features[5] & 0x04));
}

// The later steps work out the wanted role from the current one, because the requested role is
// stored only when a callback was given. This holds since BTM_SwitchRole returns early when the
// link already has that role.
static UINT8 opposite_role(UINT8 role) {
    return role == 0 ? 1 : 0;
}

// Tells the registered listener, if it asked for role changes. The event and the address it points
// to are on the stack, so they are valid only during the callback.
static void give_role_change_event(const BD_ADDR bda, UINT8 role, UINT8 status, UINT8 rs_st) {
    if (btm_cb.p_bl_changed_cb && (btm_cb.bl_evt_mask & BTM_BL_ROLE_CHG_MASK)) {
        BD_ADDR a;
        memcpy(a, bda, BD_ADDR_LEN);
        tBTM_BL_EVENT_DATA e;
        memset(&e, 0, sizeof e);
        e.role_chg.event = BTM_BL_ROLE_CHG_EVT;
        e.role_chg.p_bda = &a;
        e.role_chg.new_role = role;
        e.role_chg.hci_status = status;
        btm_cb.p_bl_changed_cb(&e);
    }
    BTM_TRACE_EVENT("Role Switch Event: new_role 0x%02x, HCI Status 0x%02x, rs_st:%d", role, status, rs_st);
}

// Calls the waiting caller back only when bda is the link it asked about, so a switch on another
// link leaves it waiting. The stored data is zeroed on the way: whoever still needs the role or
// status must read it before this call.
void btm_acl_report_role_change(UINT8 hci_status, const BD_ADDR bda) {
    tBTM_CMPL_CB* cb = btm_cb.p_switch_role_cb;
    if (!cb || !bda || memcmp(btm_cb.switch_role_ref_data.remote_bd_addr, bda, BD_ADDR_LEN)) return;
    (void)hci_status;
    /* its only user ignores the contents */
    memset(&btm_cb.switch_role_ref_data, 0, sizeof btm_cb.switch_role_ref_data);
    // Cleared before the call, so that the callback can start another switch without meeting
    // BTM_BUSY.
    btm_cb.p_switch_role_cb = NULL;
    cb(&btm_cb.switch_role_ref_data);
}

static void report_key_change(void) {
    tBTM_CMPL_CB* cb = btm_cb.p_chg_link_key_cb;
    // Cleared first, so that a key change started from within the callback keeps its own callback.
    btm_cb.p_chg_link_key_cb = NULL;
    if (cb) cb(&btm_cb.chg_link_key_ref_data);
}

// Asks for active mode in the name of the stack itself. Other results, BTM_SUCCESS included,
// become BTM_WRONG_MODE: the callers wait for a mode change, and a request that is already met
// sends no command.
static UINT8 make_active(const BD_ADDR bda) {
    tBTM_PM_PWR_MD active;
    memset(&active, 0, sizeof active);
    active.mode = BTM_PM_MD_ACTIVE;
    UINT8 r = BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, bda, &active);
    /* a request the power manager holds is sent by it when it can */
    return (r == BTM_CMD_STARTED || r == BTM_CMD_STORED) ? BTM_CMD_STARTED : BTM_WRONG_MODE;
}

// p_cb is kept only when BTM_CMD_STARTED is returned; with any other result, BTM_SUCCESS for a
// role already held included, it is not called. A null p_cb skips the check for a switch some
// caller is waiting on.
UINT8 BTM_SwitchRole(const BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB* p_cb) {
    const UINT8* a = remote_bd_addr;
    BTM_TRACE_API("BTM_SwitchRole BDA: %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    // Bit 0x20 of the first feature byte is role switch.
    if (!(btm_cb.devcb.local_features[0] & 0x20)) return BTM_MODE_UNSUPPORTED;
    if (btm_cb.p_switch_role_cb && p_cb) {
        const UINT8* w = btm_cb.switch_role_ref_data.remote_bd_addr;
        BTM_TRACE_DEBUG("Role switch on other device is in progress 0x%02x%02x%02x%02x%02x%02x", w[0], w[1],
                        w[2], w[3], w[4], w[5]);
        return BTM_BUSY;
    }
    tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
    if (!p) return BTM_UNKNOWN_ADDR;
    if (p->link_role == new_role) return BTM_SUCCESS;
    if (btm_is_sco_active_by_bdaddr(remote_bd_addr)) return BTM_NO_RESOURCES;
    if (p->rs_st != BTM_ACL_SWKEY_STATE_IDLE) {
        BTM_TRACE_DEBUG("BTM_SwitchRole busy: %d", p->rs_st);
        return BTM_BUSY;
    }
    UINT8 mode;
    UINT8 st = BTM_ReadPowerMode(remote_bd_addr, &mode);
    if (st != BTM_SUCCESS) return st;
    // A request held by the power manager adds a flag to the mode; left in, a sniffing link would
    // not compare equal to BTM_PM_MD_SNIFF.
    mode &= (UINT8)~BTM_PM_STORED_MASK;
    tBTM_SEC_DEV_REC* d = btm_find_dev(remote_bd_addr);
    if (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK) {
        // The state moves on only after the step's request was taken, here and in the branches
        // below, so an early return leaves rs_st idle and the call can be repeated.
        if (make_active(remote_bd_addr) != BTM_CMD_STARTED) return BTM_WRONG_MODE;
        p->rs_st = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
    } else if (must_pause_encryption(p, d)) {
        // When a key change has already asked for encryption off, nothing is sent: the one
        // encryption event will carry both procedures on.
        if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF &&
            !btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE))
            return BTM_NO_RESOURCES;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
        p->rs_st = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
    } else {
        if (!btsnd_hcic_switch_role(remote_bd_addr, new_role)) return BTM_NO_RESOURCES;
        p->rs_st = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    }
    // Stored last, so that a failed start leaves no callback behind. The answers are handled later
    // on this same task and so cannot come before it.
    if (p_cb) {
        memcpy(btm_cb.switch_role_ref_data.remote_bd_addr, remote_bd_addr, BD_ADDR_LEN);
        btm_cb.switch_role_ref_data.role = new_role;
        btm_cb.switch_role_ref_data.hci_status = 0x11;
        btm_cb.p_switch_role_cb = p_cb;
    }
    return BTM_CMD_STARTED;
}

UINT8 BTM_ChangeLinkKey(const BD_ADDR remote_bd_addr, tBTM_CMPL_CB* p_cb) {
    tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
    if (!p) return BTM_UNKNOWN_ADDR;
    if (p->change_key_state != BTM_ACL_SWKEY_STATE_IDLE) {
        BTM_TRACE_DEBUG(
            "Link key change request declined since the previous request for this device has not completed ");
        return BTM_BUSY;
    }
    memset(&btm_cb.chg_link_key_ref_data, 0, sizeof btm_cb.chg_link_key_ref_data);
    UINT8 mode;
    UINT8 st = BTM_ReadPowerMode(remote_bd_addr, &mode);
    if (st != BTM_SUCCESS) return st;
    mode &= (UINT8)~BTM_PM_STORED_MASK;
    tBTM_SEC_DEV_REC* d = btm_find_dev(remote_bd_addr);
    // Park alone is left for a key change; unlike a role switch, it goes ahead on a link in sniff.
    if (mode == BTM_PM_MD_PARK) {
        if (make_active(remote_bd_addr) != BTM_CMD_STARTED) return BTM_WRONG_MODE;
        p->change_key_state = BTM_ACL_SWKEY_STATE_MODE_CHANGE;
    } else if (must_pause_encryption(p, d)) {
        if (p->encrypt_state != BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF &&
            !btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE))
            return BTM_NO_RESOURCES;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
        p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
    } else {
        if (!btsnd_hcic_change_link_key(p->hci_handle)) return BTM_NO_RESOURCES;
        p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
    }
    memcpy(btm_cb.chg_link_key_ref_data.remote_bd_addr, remote_bd_addr, BD_ADDR_LEN);
    btm_cb.p_chg_link_key_cb = p_cb;
    return BTM_CMD_STARTED;
}

// Takes up what was waiting for the link to become active. Both procedures may be waiting, so
// their states are tested separately throughout; without a waiting one the call does nothing.
void btm_cont_rswitch_or_chglinkkey(tACL_CONN* p, tBTM_SEC_DEV_REC* p_dev_rec, UINT8 hci_status) {
    if (p->rs_st != BTM_ACL_SWKEY_STATE_MODE_CHANGE && p->change_key_state != BTM_ACL_SWKEY_STATE_MODE_CHANGE)
        return;
    if (must_pause_encryption(p, p_dev_rec)) {
        if (btsnd_hcic_set_conn_encrypt(p->hci_handle, FALSE)) {
            if (p->rs_st == BTM_ACL_SWKEY_STATE_MODE_CHANGE) p->rs_st = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_OFF;
            if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE)
                p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF;
            // The procedures' own commands are sent by btm_acl_encrypt_change once encryption is
            // off.
            return;
        }
    }
    if (p->rs_st == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
        if (btsnd_hcic_switch_role(p->remote_addr, opposite_role(p->link_role))) {
            p->rs_st = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
        } else {
            // Idle before the report, so that the callback finds the link free for a new attempt.
            p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
            btm_acl_report_role_change(hci_status, p->remote_addr);
        }
    }
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_MODE_CHANGE) {
        if (btsnd_hcic_change_link_key(p->hci_handle)) {
            p->change_key_state = BTM_ACL_SWKEY_STATE_IN_PROGRESS;
        } else {
            p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
            btm_cb.chg_link_key_ref_data.hci_status = hci_status;
            report_key_change();
        }
    }
}

// One event serves both procedures, which is why the key change below is tested by itself and not
// as an alternative to the role switch. In ENCRYPTION_OFF the event sends the procedure's command,
// in ENCRYPTION_ON it ends the procedure and the caller is told.
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
    (void)status;
    tACL_CONN* p = acl_by_handle(handle);
    if (!p) return;
    if (p->rs_st == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
        // Encryption is still on, so there is nothing to restore later: the command is sent all
        // the same, and from IDLE its completion goes directly to the report.
        if (encr_enable) {
            p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        } else {
            p->rs_st = BTM_ACL_SWKEY_STATE_SWITCHING;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
        }
        if (!btsnd_hcic_switch_role(p->remote_addr, opposite_role(p->link_role))) {
            p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
            btm_acl_report_role_change(btm_cb.switch_role_ref_data.hci_status, p->remote_addr);
        }
    } else if (p->rs_st == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
        p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        /* the event carries the switch's outcome, taken before telling the caller clears it */
        UINT8 role = btm_cb.switch_role_ref_data.role;
        UINT8 st = btm_cb.switch_role_ref_data.hci_status;
        BD_ADDR a;
        memcpy(a, p->remote_addr, BD_ADDR_LEN);
        btm_acl_report_role_change(st, a);
        give_role_change_event(a, role, st, p->rs_st);
    }
    if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_OFF) {
        if (encr_enable) {
            p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        } else {
            p->change_key_state = BTM_ACL_SWKEY_STATE_SWITCHING;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_TEMP_FUNC;
        }
        if (!btsnd_hcic_change_link_key(p->hci_handle)) {
            p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
            report_key_change();
        }
    } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_ENCRYPTION_ON) {
        p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        report_key_change();
    }
}

void btm_acl_role_changed(UINT8 hci_status, BD_ADDR bd_addr, UINT8 new_role) {
    const UINT8* a = bd_addr ? bd_addr : btm_cb.switch_role_ref_data.remote_bd_addr;
    // A copy is needed: a may point into switch_role_ref_data, which the report zeroes before the
    // event at the end uses the address.
    BD_ADDR addr;
    memcpy(addr, a, BD_ADDR_LEN);
    tACL_CONN* p = btm_bda_to_acl(addr);
    if (!p) {
        if (hci_status != 0) btm_acl_report_role_change(hci_status, addr);
        return;
    }
    btm_cb.switch_role_ref_data.hci_status = hci_status;
    if (hci_status == 0) {
        btm_cb.switch_role_ref_data.role = new_role;
        p->link_role = new_role;
        memcpy(btm_cb.switch_role_ref_data.remote_bd_addr, addr, BD_ADDR_LEN);
        // Role 0 is the central, the side that sets the supervision timeout, so the link's value
        // is written again when this side takes that role.
        if (new_role == 0) BTM_SetLinkSuperTout(addr, p->link_super_tout);
    } else {
        // After a failure the event names the role the link still has.
        btm_cb.switch_role_ref_data.role = p->link_role;
    }
    btm_sco_chk_pend_rolechange(p->hci_handle);
    if (p->rs_st == BTM_ACL_SWKEY_STATE_SWITCHING) {
        // The key change still needs encryption off, so whichever command completes last asks for
        // it back. If the switch completes first, rs_st becomes ENCRYPTION_ON here without a
        // request; btm_acl_link_key_change then finds rs_st no longer SWITCHING and sends it, and
        // the one encryption event ends both.
        if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
            p->rs_st = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
            return;
        }
        if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
            p->rs_st = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
            // Nobody is told yet: the report and the event follow from btm_acl_encrypt_change once
            // encryption has changed.
            return;
        }
        /* encryption cannot be asked back on: the switch ends here */
        p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    } else if (p->rs_st == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
        p->rs_st = BTM_ACL_SWKEY_STATE_IDLE;
        p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
    }
    // Read before the report, which would zero it and make the event say role 0.
    UINT8 role = btm_cb.switch_role_ref_data.role;
    if (bd_addr) btm_acl_report_role_change(hci_status, addr);
    give_role_change_event(addr, role, hci_status, p->rs_st);
}

void btm_acl_link_key_change(UINT16 handle, UINT8 status) {
    // Stored at once, because this data is what the callback gets, possibly only after encryption
    // is back on.
    btm_cb.chg_link_key_ref_data.hci_status = status;
    tACL_CONN* p = acl_by_handle(handle);
    BTM_TRACE_ERROR("Change Link Key Complete Event: Handle 0x%02x, HCI Status 0x%02x", handle, status);
    if (p) {
        if (p->change_key_state == BTM_ACL_SWKEY_STATE_SWITCHING) {
            // The mirror of the role switch's case: its command is still out, so turning
            // encryption back on is left to btm_acl_role_changed.
            if (p->rs_st == BTM_ACL_SWKEY_STATE_SWITCHING) {
                p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
                return;
            }
            if (btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) {
                p->change_key_state = BTM_ACL_SWKEY_STATE_ENCRYPTION_ON;
                p->encrypt_state = BTM_ACL_ENCRYPT_STATE_ENCRYPT_ON;
                return;
            }
            p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        } else if (p->change_key_state == BTM_ACL_SWKEY_STATE_IN_PROGRESS) {
            p->change_key_state = BTM_ACL_SWKEY_STATE_IDLE;
            p->encrypt_state = BTM_ACL_ENCRYPT_STATE_IDLE;
        }
    }
    // Reached when no encryption has to be restored, or when it could not be asked back on.
    report_key_change();
}
