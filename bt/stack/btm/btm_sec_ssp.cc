/* Security manager: simple pairing. Answers the controller's IO capability, numeric
 * comparison, passkey and out-of-band requests with the application's help and moves
 * the pairing state on; builds and reads the out-of-band data block. Stack task only.
 * Passkeys, numeric values, hashes and randomizers never reach a log line. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btm_sec_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

// For log lines only: with lo2 it prints an address as one number, a[0] first, so
// 00:11:22:33:44:55 comes out as 00112233 followed by 4455.
static UINT32 hi4(const UINT8* a) {
    return ((UINT32)a[0] << 24) | ((UINT32)a[1] << 16) | ((UINT32)a[2] << 8) | a[3];
}
static UINT32 lo2(const UINT8* a) {
    return ((UINT32)a[4] << 8) | a[5];
}

/* event parameters hold addresses least significant byte first */
static void read_bda(BD_ADDR a, const UINT8* p) {
    // The copy reverses the order, so a[0] is the most significant byte, as in the stored
    // addresses it is compared with.
    for (int i = 0; i < BD_ADDR_LEN; i++) a[i] = p[BD_ADDR_LEN - 1 - i];
}
// Least significant byte first: 40 E2 01 00 gives 0x0001E240, which is 123456.
static UINT32 read_u32(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

// Compares the address alone. A caller that needs a running pairing must test pairing_state as
// well.
static BOOLEAN is_pairing_bda(const BD_ADDR a) {
    return !memcmp(btm_cb.pairing_bda, a, BD_ADDR_LEN);
}

// The class saved for the connection being set up belongs to one address. For another device the
// record keeps the class it has.
static void class_from_connecting(tBTM_SEC_DEV_REC* p) {
    if (!memcmp(p->bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN))
        memcpy(p->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
}

// Common end of the immediate answer in btm_io_capabilities_req and the late one in BTM_IoCapRsp.
static void send_io_caps(const BD_ADDR a, UINT8 io_cap, UINT8 oob, UINT8 auth_req) {
    // In a dedicated bonding of ours only the MITM bit of the asked value survives and the bonding
    // bits become 2: 5 turns into 3, and 0 into 2.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) auth_req = (UINT8)((auth_req & 0x01) | 0x02);
    // The values really sent are kept, after the change above, because btm_proc_sp_req_evt weighs
    // them against the peer's to tell just works from a comparison the user must make.
    btm_cb.loc_auth_req = auth_req;
    btm_cb.loc_io_caps = io_cap;
    BTM_TRACE_EVENT("btm_io_capabilities_req: State: %s  IO_CAP:%d oob_data:%d auth_req:%d",
                    btm_pair_state_descr(btm_cb.pairing_state), io_cap, oob, auth_req);
    btsnd_hcic_io_cap_req_reply(a, io_cap, oob, auth_req);
}

// Works out from the pairing state who started, picks the authentication requirement, lets the
// application change the proposal and then answers. A refused request leaves pairing state and
// address as they were.
void btm_io_capabilities_req(UINT8* p) {
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    tBTM_SP_IO_REQ* r = &d.io_req;
    read_bda(r->bd_addr, p);
    r->io_cap = btm_cb.loc_io_caps;
    BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s", btm_pair_state_descr(btm_cb.pairing_state));
    tBTM_SEC_DEV_REC* rec = btm_find_or_alloc_dev(r->bd_addr);
    // The service is logged as its index in the table plus one, so that 0 can mean none.
    BTM_TRACE_EVENT("btm_io_capabilities_req() State: %s  Flags: 0x%04x  p_cur_service: 0x%08x",
                    btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags,
                    rec->p_cur_service ? (UINT32)(rec->p_cur_service - btm_cb.sec_serv_rec) + 1 : 0);
    // A controller asks for IO capabilities only in simple pairing, so the request itself shows
    // that the peer supports it.
    rec->sm4 |= BTM_SM4_TRUE;
    UINT8 err = 0;
    switch (btm_cb.pairing_state) {
        // Nothing has come from the peer yet, so the pairing is ours.
        case BTM_PAIR_STATE_IDLE:
            r->is_orig = TRUE;
            break;
        // btm_io_capabilities_rsp set this state: the peer's capabilities arrived first, so the
        // peer started.
        case BTM_PAIR_STATE_INCOMING_SSP:
            r->is_orig = FALSE;
            // A peer that asked for dedicated bonding is answered in kind, with MITM protection: 1
            // for MITM plus 2 for dedicated bonding.
            if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) r->auth_req = 3;
            break;
        // Our own bonding did not know beforehand whether a PIN or simple pairing would follow.
        // This request settles it, but only for the device being bonded.
        case BTM_PAIR_STATE_WAIT_PIN_REQ:
            if (is_pairing_bda(r->bd_addr)) {
                r->is_orig = TRUE;
                r->auth_req = 3;
                break;
            }
            err = 0x38;
            break;
        default:
            err = 0x38;
            break;
    }
    /* a pairing for another device must not be joined, even by the same answer */
    if (!err && btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && !is_pairing_bda(r->bd_addr)) err = 0x38;
    // Tested last so that its reason replaces 0x38 when both apply.
    if (btm_cb.pairing_disabled) err = 0x18;
    if (err) {
        btsnd_hcic_io_cap_req_neg_reply(r->bd_addr, err);
        return;
    }
    // A check for an outgoing service started this pairing, so its flags decide: 1 when it wants
    // MITM, else 0. This replaces the value set in the switch, but not when we are in a dedicated
    // bonding.
    if (r->is_orig && !(btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && rec->p_cur_service &&
        (rec->p_cur_service->security_flags & BTM_SEC_OUT_AUTHENTICATE))
        r->auth_req = (rec->p_cur_service->security_flags & BTM_SEC_OUT_MITM) ? 1 : 0;
    btm_up_l2c_pin_code_request(r->bd_addr);
    // Address and state must be in place before the callback runs, because BTM_IoCapRsp ignores an
    // answer that does not match both.
    memcpy(btm_cb.pairing_bda, r->bd_addr, BD_ADDR_LEN);
    class_from_connecting(rec);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);
    // The mark serves for one pairing and is cleared here. The application is not asked again, and
    // 5 demands MITM with general bonding, since the pairing is repeated to get a better key.
    if (rec->sm4 & BTM_SM4_UPGRADE) {
        rec->sm4 &= (UINT8)~BTM_SM4_UPGRADE;
        r->auth_req = 5;
    } else if (btm_cb.api.p_sp_callback) {
        UINT8 rc = btm_cb.api.p_sp_callback(BTM_SP_IO_REQ_EVT, &d);
        // Only oob_data set to 2 together with a result other than success postpones the answer.
        // With another oob_data the reply below goes out at once, whatever the callback returned.
        if (rc != BTM_SUCCESS && r->oob_data == 2) return; /* BTM_IoCapRsp answers */
    }
    // The callback may have written to the record, so both values are brought back into range
    // before they reach the controller. A capability above 3 falls back to our current one.
    if (r->oob_data > 1) r->oob_data = 0;
    if (r->io_cap > 3) r->io_cap = btm_cb.loc_io_caps;
    send_io_caps(r->bd_addr, r->io_cap, r->oob_data, r->auth_req);
}

// The late answer, for an application that set oob_data to 2 in its callback.
void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req) {
    BTM_TRACE_EVENT("BTM_IoCapRsp: state: %s  oob: %d io_cap: %d", btm_pair_state_descr(btm_cb.pairing_state),
                    oob, io_cap);
    if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS || !is_pairing_bda(bd_addr)) return;
    // Values out of range send nothing, and the pairing goes on waiting for a proper answer or for
    // its timer.
    if (oob > 1 || io_cap > 3) return;
    send_io_caps(bd_addr, io_cap, oob, auth_req);
}

// The peer's capabilities. When this event comes before our own request the peer started the
// pairing, and what is stored here steers btm_io_capabilities_req and the numeric comparison.
void btm_io_capabilities_rsp(UINT8* p) {
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    tBTM_SP_IO_RSP* r = &d.io_rsp;
    read_bda(r->bd_addr, p);
    r->io_cap = p[6];
    r->oob_data = p[7];
    r->auth_req = p[8];
    tBTM_SEC_DEV_REC* rec = btm_find_or_alloc_dev(r->bd_addr);
    if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
        memcpy(btm_cb.pairing_bda, r->bd_addr, BD_ADDR_LEN);
        btm_sec_change_pairing_state(BTM_PAIR_STATE_INCOMING_SSP);
        // A peer that pairs anew loses the services it was trusted for, so authorization is asked
        // again.
        memset(rec->trusted_mask, 0, sizeof rec->trusted_mask);
        btm_inq_stop_on_ssp();
    }
    btm_up_l2c_pin_code_request(r->bd_addr);
    class_from_connecting(rec);
    // Bit 0x02 asks for dedicated bonding: 0x03 sets the flag, 0x04 does not. In a pairing we
    // started the state is another one and the flag stays clear.
    if (btm_cb.pairing_state == BTM_PAIR_STATE_INCOMING_SSP && (r->auth_req & 0x02))
        btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PEER_STARTED_DD;
    rec->rmt_auth_req = r->auth_req;
    rec->rmt_io_caps = r->io_cap;
    if (btm_cb.api.p_sp_callback) btm_cb.api.p_sp_callback(BTM_SP_IO_RSP_EVT, &d);
}

// Takes the answer to a numeric comparison, from the application or from btm_proc_sp_req_evt
// itself.
void BTM_ConfirmReqReply(UINT8 res, const BD_ADDR bd_addr) {
    BTM_TRACE_EVENT("BTM_ConfirmReqReply() State: %s  Res: %u", btm_pair_state_descr(btm_cb.pairing_state),
                    res);
    if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_NUM_CONFIRM || !is_pairing_bda(bd_addr)) return;
    // Leaving the waiting state first makes a second answer to the same request fall out at the
    // test above.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    // BTM_SUCCESS_NO_SECURITY accepts too, but without marking the link key as authenticated.
    if (res == BTM_SUCCESS || res == BTM_SUCCESS_NO_SECURITY) {
        // Clears a reason that an earlier refusal may have left.
        btm_cb.acl_disc_reason = 0;
        if (res == BTM_SUCCESS) {
            tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
            if (p) p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
        }
        btsnd_hcic_user_conf_reply(bd_addr, TRUE);
    } else {
        btm_cb.acl_disc_reason = 14;
        btsnd_hcic_user_conf_reply(bd_addr, FALSE);
    }
}

void BTM_PasskeyReqReply(UINT8 res, const BD_ADDR bd_addr, UINT32 passkey) {
    BTM_TRACE_API("BTM_PasskeyReqReply: State: %s  res:%d", btm_pair_state_descr(btm_cb.pairing_state), res);
    if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !is_pairing_bda(bd_addr)) return;
    // The passkey is already on display or already entered, so no request is open that could be
    // answered. A refusal now can only end the link, or the bonding when there is no link yet.
    if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE && res != BTM_SUCCESS) {
        tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
        if (p) {
            btm_cb.acl_disc_reason = 14;
            if (p->hci_handle == 0xFFFF)
                BTM_SecBondCancel(bd_addr);
            else
                btm_sec_send_hci_disconnect(p, 0x05);
            // The key must not outlive a pairing the user broke off.
            p->sec_flags &= (UINT8) ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        }
        return;
    }
    if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY) return;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    // A passkey has at most six decimal digits. 1000000 is answered like a refusal, so the
    // controller still gets its reply.
    if (res == BTM_SUCCESS && passkey <= 999999) {
        btm_cb.acl_disc_reason = 0;
        btsnd_hcic_user_passkey_reply(bd_addr, passkey);
    } else {
        btm_cb.acl_disc_reason = 14;
        btsnd_hcic_user_passkey_neg_reply(bd_addr);
    }
}

// Serves three events: numeric comparison, passkey entry and passkey display. It sets the state
// that the matching reply function demands, then asks the application, or decides alone when no
// callback is registered.
void btm_proc_sp_req_evt(UINT8 event, UINT8* p) {
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    BD_ADDR a;
    read_bda(a, p);
    // A passkey request ends after the address, so bytes 6 to 9 are read for the other two events
    // only.
    UINT32 value = (event == BTM_SP_CFM_REQ_EVT || event == BTM_SP_KEY_NOTIF_EVT) ? read_u32(p + 6) : 0;
    BTM_TRACE_EVENT("btm_proc_sp_req_evt() BDA: %08x%04x event: 0x%x, State: %s", hi4(a), lo2(a), event,
                    btm_pair_state_descr(btm_cb.pairing_state));
    tBTM_SEC_DEV_REC* rec = btm_find_dev(a);
    // A request outside the running pairing is still answered, or the controller would wait. A
    // passkey display has no reply command, so there the link is dropped if it exists.
    if (!rec || btm_cb.pairing_state == BTM_PAIR_STATE_IDLE || !is_pairing_bda(a)) {
        btm_cb.acl_disc_reason = 14;
        if (event == BTM_SP_CFM_REQ_EVT)
            btsnd_hcic_user_conf_reply(a, FALSE);
        else if (event == BTM_SP_KEY_NOTIF_EVT) {
            if (rec && rec->hci_handle != 0xFFFF) btm_sec_send_hci_disconnect(rec, 0x05);
        } else
            btsnd_hcic_user_passkey_neg_reply(a);
        return;
    }
    /* the three records begin alike: address, class, name */
    memcpy(d.cfm_req.bd_addr, a, BD_ADDR_LEN);
    memcpy(d.cfm_req.dev_class, rec->dev_class, DEV_CLASS_LEN);
    // The name is passed as a pointer into the record, not as a copy.
    d.cfm_req.bd_name = rec->sec_bd_name;
    if (event == BTM_SP_KEY_NOTIF_EVT) {
        d.key_notif.passkey = value;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    } else if (event == BTM_SP_KEY_REQ_EVT) {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_KEY_ENTRY);
    } else {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_NUM_CONFIRM);
        d.cfm_req.num_val = value;
        // The user has to compare only if both sides have a display with yes/no keys (1) and at
        // least one asks for MITM. Peer 1 with 0x03 and us 1 gives FALSE; a peer with capability 3
        // gives TRUE.
        d.cfm_req.just_works = TRUE;
        if (rec->rmt_io_caps == 1 && btm_cb.loc_io_caps == 1 &&
            ((rec->rmt_auth_req & 0x01) || (btm_cb.loc_auth_req & 0x01)))
            d.cfm_req.just_works = FALSE;
        BTM_TRACE_DEBUG("btm_proc_sp_req_evt()  just_works:%d, io loc:%d, rmt:%d, auth loc:%d, rmt:%d",
                        d.cfm_req.just_works, btm_cb.loc_io_caps, rec->rmt_io_caps, btm_cb.loc_auth_req,
                        rec->rmt_auth_req);
    }
    if (btm_cb.api.p_sp_callback) {
        UINT8 rc = btm_cb.api.p_sp_callback(event, &d);
        // Refused on the spot. With another result the application answers later through the reply
        // functions.
        if (rc == BTM_NOT_AUTHORIZED) {
            if (event == BTM_SP_CFM_REQ_EVT)
                BTM_ConfirmReqReply(BTM_NOT_AUTHORIZED, a);
            else if (event == BTM_SP_KEY_REQ_EVT)
                BTM_PasskeyReqReply(BTM_NOT_AUTHORIZED, a, 0);
        }
        return;
    }
    // Nobody can look at the number, so just works is accepted and a real comparison refused. A
    // passkey cannot be entered either.
    if (event == BTM_SP_CFM_REQ_EVT)
        BTM_ConfirmReqReply(d.cfm_req.just_works ? BTM_SUCCESS : BTM_ERR_PROCESSING, a);
    else if (event == BTM_SP_KEY_REQ_EVT)
        BTM_PasskeyReqReply(BTM_ERR_PROCESSING, a, 0);
}

void btm_keypress_notif_evt(UINT8* p) {
    if (!btm_cb.api.p_sp_callback) return;
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    read_bda(d.key_press.bd_addr, p);
    d.key_press.notif_type = p[6];
    btm_cb.api.p_sp_callback(BTM_SP_KEYPRESS_EVT, &d);
}

void btm_rem_oob_req(UINT8* p) {
    BD_ADDR a;
    read_bda(a, p);
    BTM_TRACE_EVENT("btm_rem_oob_req() BDA: %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                    a[5]);
    tBTM_SEC_DEV_REC* rec = btm_find_dev(a);
    /* the answer goes to the pairing device only: another pairing is not joined */
    BOOLEAN other = btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && !is_pairing_bda(a);
    if (rec && btm_cb.api.p_sp_callback && !other) {
        tBTM_SP_EVT_DATA d;
        memset(&d, 0, sizeof d);
        memcpy(d.rmt_oob.bd_addr, a, BD_ADDR_LEN);
        memcpy(d.rmt_oob.dev_class, rec->dev_class, DEV_CLASS_LEN);
        d.rmt_oob.bd_name = rec->sec_bd_name;
        // The pairing may still be idle here, so the address is taken over before the state
        // changes. BTM_RemoteOobDataReply needs both, even when the callback refuses at once.
        memcpy(btm_cb.pairing_bda, a, BD_ADDR_LEN);
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP);
        if (btm_cb.api.p_sp_callback(BTM_SP_RMT_OOB_EVT, &d) == BTM_NOT_AUTHORIZED)
            BTM_RemoteOobDataReply(1, a, NULL, NULL);
        return;
    }
    btm_cb.acl_disc_reason = 14;
    btsnd_hcic_rem_oob_neg_reply(a);
}

void BTM_RemoteOobDataReply(UINT8 res, const BD_ADDR bd_addr, const UINT8* c, const UINT8* r) {
    BTM_TRACE_EVENT("BTM_RemoteOobDataReply():  State: %s  res:%d",
                    btm_pair_state_descr(btm_cb.pairing_state), res);
    if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP || !is_pairing_bda(bd_addr)) return;
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    // A missing hash or randomizer counts as a refusal. The state has already moved on, so the
    // request gets exactly one answer.
    if (res != 0 || !c || !r) {
        btm_cb.acl_disc_reason = 14;
        btsnd_hcic_rem_oob_neg_reply(bd_addr);
    } else {
        btm_cb.acl_disc_reason = 0;
        btsnd_hcic_rem_oob_reply(bd_addr, c, r);
    }
}

// The status byte comes first, so the address starts at p + 1.
void btm_simple_pair_complete(UINT8* p) {
    UINT8 status = p[0];
    BD_ADDR a;
    read_bda(a, p + 1);
    tBTM_SEC_DEV_REC* rec = btm_find_dev(a);
    if (!rec) {
        BTM_TRACE_ERROR("btm_simple_pair_complete() with unknown BDA: %08x%04x", hi4(a), lo2(a));
        return;
    }
    BTM_TRACE_EVENT("btm_simple_pair_complete()  Pair State: %s  Status:%d  sec_state: %u",
                    btm_pair_state_descr(btm_cb.pairing_state), status, rec->sec_state);
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    static UINT8 empty_name[1];
    memcpy(d.complt.bd_addr, a, BD_ADDR_LEN);
    memcpy(d.complt.dev_class, rec->dev_class, DEV_CLASS_LEN);
    // The application gets an empty string here and never a null name.
    d.complt.bd_name = empty_name;
    if (status == 0) {
        rec->sec_flags |= BTM_SEC_AUTHENTICATED;
        d.complt.status = BTM_SUCCESS;
    } else if (status == 0x18) {
        d.complt.status = BTM_ERR_PROCESSING;
        // With no pairing running the address is taken over, so that the timer below knows whose
        // link to drop. A pairing with another device is left alone.
        if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) memcpy(btm_cb.pairing_bda, a, BD_ADDR_LEN);
        if (is_pairing_bda(a)) {
            /* the link is dropped when the short timer expires */
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_DISCONNECT);
            btm_cb.pairing_tle.param = (uintptr_t)btm_sec_pairing_timeout;
            btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, 2);
        }
    } else {
        d.complt.status = BTM_ERR_PROCESSING;
        if (is_pairing_bda(a)) btu_stop_timer(&btm_cb.pairing_tle);
        // A link in the authenticating state is not dropped here.
        if (rec->sec_state != BTM_SEC_STATE_AUTHENTICATING && rec->hci_handle != 0xFFFF)
            btm_sec_send_hci_disconnect(rec, 0x05);
    }
    if (btm_cb.api.p_sp_callback) btm_cb.api.p_sp_callback(BTM_SP_COMPLT_EVT, &d);
}

void btm_sec_rmt_host_support_feat_evt(UINT8* p) {
    BD_ADDR a;
    read_bda(a, p);
    tBTM_SEC_DEV_REC* rec = btm_find_or_alloc_dev(a);
    BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt  sm4: 0x%x  p[0]: 0x%x", rec->sm4, p[6]);
    // The first answer stands: once the support is known, later events change nothing.
    if (rec->sm4 & (BTM_SM4_HOST_SP | BTM_SM4_KNOWN)) return;
    /* the support is known now: a check held for it must go on, or it waits for ever
     * (the extended features that follow no longer see it held) */
    BOOLEAN held = (rec->sm4 & BTM_SM4_REQ_PEND) != 0;
    rec->sm4 = (UINT8)((rec->sm4 & ~(BTM_SM4_TRUE | BTM_SM4_REQ_PEND)) | BTM_SM4_KNOWN);
    if (p[6] & 0x01) rec->sm4 |= BTM_SM4_TRUE;
    BTM_TRACE_EVENT("btm_sec_rmt_host_support_feat_evt sm4: 0x%x features[0]: 0x%x", rec->sm4, p[6]);
    if (held) btm_sec_features_known(rec);
}

// After the status byte come hash and randomizer, 16 bytes each and least significant first. Both
// are turned round: c[0] is p[16] and r[0] is p[32]. On failure they stay zero.
void btm_read_local_oob_complete(UINT8* p) {
    BTM_TRACE_EVENT("btm_read_local_oob_complete:%d", p[0]);
    if (!btm_cb.api.p_sp_callback) return;
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.loc_oob.status = p[0] ? BTM_ERR_PROCESSING : BTM_SUCCESS;
    if (p[0] == 0)
        for (int i = 0; i < 16; i++) {
            d.loc_oob.c[i] = p[1 + 15 - i];
            d.loc_oob.r[i] = p[17 + 15 - i];
        }
    btm_cb.api.p_sp_callback(BTM_SP_LOC_OOB_EVT, &d);
}

UINT8 BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type) {
    if (btm_cb.pairing_state != BTM_PAIR_STATE_KEY_ENTRY) return BTM_WRONG_MODE;
    return btsnd_hcic_send_keypress_notif(bd_addr, type) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// Success means only that the command went out. The data arrives in btm_read_local_oob_complete.
UINT8 BTM_ReadLocalOobData(void) {
    return btsnd_hcic_read_local_oob_data() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// Layout: two bytes of total length, six of address, both least significant first, then fields of
// length, type and data, where the length counts the type byte. A field that does not fit is left
// out whole. Returns the bytes used, or 0 if not even the first 8 fit.
UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const UINT8* c, const UINT8* r, UINT8 name_len) {
    if (!p_data || max_len < 8) return 0;
    const UINT8* a = btm_cb.devcb.local_addr;
    for (int i = 0; i < BD_ADDR_LEN; i++) p_data[2 + i] = a[BD_ADDR_LEN - 1 - i];
    UINT16 len = 8;
    // Such a field takes 18 bytes. With max_len 26 the hash fits exactly and the randomizer is
    // dropped.
    if (max_len - len > 17) {
        p_data[len++] = 17;
        p_data[len++] = 0x0E;
        memcpy(p_data + len, c, 16);
        len += 16;
        if (max_len - len > 17) {
            p_data[len++] = 17;
            p_data[len++] = 0x0F;
            memcpy(p_data + len, r, 16);
            len += 16;
        }
    }
    if (max_len - len >= 5) {
        p_data[len++] = 4;
        p_data[len++] = 0x0D;
        for (int i = 0; i < DEV_CLASS_LEN; i++) p_data[len++] = btm_cb.devcb.dev_class[DEV_CLASS_LEN - 1 - i];
    }
    UINT16 n = (UINT16)strlen(btm_cb.local_name);
    UINT8 type = 0x09;
    // A name that just reaches name_len is marked as shortened too. "Phone" with a limit of 3
    // gives "Pho" and type 0x08.
    if (n >= name_len) {
        n = name_len;
        type = 0x08;
    }
    if (max_len - len >= n + 2) {
        p_data[len++] = (UINT8)(n + 1);
        p_data[len++] = type;
        memcpy(p_data + len, btm_cb.local_name, n);
        len += n;
    }
    p_data[0] = (UINT8)len;
    p_data[1] = (UINT8)(len >> 8);
    return len;
}

// Returns a pointer into the caller's block and the data length without the type byte, or NULL
// with length 0. The first field with the tag wins.
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len) {
    *p_len = 0;
    if (!p_data) return NULL;
    UINT16 total = (UINT16)(p_data[0] | (p_data[1] << 8));
    if (total <= 7) return NULL;
    // The address has a fixed place and no field header, so 12 is handled apart from the walk.
    if (eir_tag == 12) {
        *p_len = BD_ADDR_LEN;
        return p_data + 2;
    }
    UINT16 off = 8;
    while (off < total) {
        UINT8 flen = p_data[off];
        // A field takes 1 + flen bytes and must end inside the block. With total 54 and off 8,
        // flen may be 45 at most.
        if (flen == 0 || flen >= total - off) return NULL;
        if (p_data[off + 1] == eir_tag) {
            *p_len = (UINT8)(flen - 1);
            return p_data + off + 2;
        }
        off = (UINT16)(off + 1 + flen);
    }
    return NULL;
}
