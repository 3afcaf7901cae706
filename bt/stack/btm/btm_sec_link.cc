/* Security manager: the link-level events (link keys, authentication and encryption
 * results with the collision retry, connection and disconnection, remote names) and the
 * operations on them (encryption on request, authorization answers). Stack task only.
 * Link keys never reach a log line. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btm_sec_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

static UINT32 hi4(const UINT8* a) {
    return ((UINT32)a[0] << 24) | ((UINT32)a[1] << 16) | ((UINT32)a[2] << 8) | a[3];
}
static UINT32 lo2(const UINT8* a) {
    return ((UINT32)a[4] << 8) | a[5];
}
static UINT32 hi2(const UINT8* a) {
    return ((UINT32)a[0] << 8) | a[1];
}
static UINT32 lo4(const UINT8* a) {
    return ((UINT32)a[2] << 24) | ((UINT32)a[3] << 16) | ((UINT32)a[4] << 8) | a[5];
}

static void call_auth_complete(tBTM_SEC_DEV_REC* p, int result) {
    if (btm_cb.api.p_auth_complete_callback)
        btm_cb.api.p_auth_complete_callback(p->bd_addr, p->dev_class, p->sec_bd_name, result);
}

static void continue_check(tBTM_SEC_DEV_REC* p) {
    UINT8 r = btm_sec_execute_procedure(p);
    if (r != BTM_CMD_STARTED) btm_sec_dev_rec_cback_event(p, r);
}

static BOOLEAN is_pairing_device(const BD_ADDR a) {
    return btm_cb.pairing_state != BTM_PAIR_STATE_IDLE && !memcmp(btm_cb.pairing_bda, a, BD_ADDR_LEN);
}

/* a new key goes to the application and to AMP key derivation */
static void report_link_key(tBTM_SEC_DEV_REC* p) {
    p->link_key_not_sent = FALSE;
    btm_sec_clear_amp_keys(p);
    btm_up_amp_sec_get_new_gamp(p->bd_addr, p->link_key, NULL);
    if (btm_cb.api.p_link_key_callback)
        btm_cb.api.p_link_key_callback(p->bd_addr, p->dev_class, p->sec_bd_name, p->link_key,
                                       p->link_key_type);
}

void btm_sec_link_key_request(UINT8* p_bda) {
    tBTM_SEC_DEV_REC* p = btm_find_or_alloc_dev(p_bda);
    BTM_TRACE_EVENT("btm_sec_link_key_request()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", p_bda[0], p_bda[1],
                    p_bda[2], p_bda[3], p_bda[4], p_bda[5]);
    BTM_TRACE_EVENT("btm_sec_link_key_request() : sec_flags=0x%x", p->sec_flags);
    if (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) {
        btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
        return;
    }
    btm_up_l2c_pin_code_request(p_bda);
    if (is_pairing_device(p_bda) || !btm_cb.api.p_link_key_req_callback ||
        btm_cb.api.p_link_key_req_callback(p_bda, p->link_key)) {
        btsnd_hcic_link_key_neg_reply(p_bda);
        return;
    }
    BTM_TRACE_EVENT("btm_sec_link_key_request() : p_link_key_req_callback");
    btsnd_hcic_link_key_req_reply(p_bda, p->link_key);
}

void btm_sec_link_key_notification(UINT8* p_bda, UINT8* p_link_key, UINT8 key_type) {
    tBTM_SEC_DEV_REC* p = btm_find_or_alloc_dev(p_bda);
    BTM_TRACE_EVENT("btm_sec_link_key_notification()  BDA:%04x%08x, TYPE: %d", hi2(p_bda), lo4(p_bda),
                    key_type);
    btm_sec_restore_mode();
    p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    if (btm_cb.devcb.local_version.hci_version == 0) p->link_key_type = 0xFF;
    if (key_type != 6) p->link_key_type = key_type;
    memcpy(p->link_key, p_link_key, 16);
    BOOLEAN pairing_dev = is_pairing_device(p_bda);
    if (pairing_dev && !(btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD))
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && (p->dev_class[1] & 0x1F) != 5) {
        p->link_key_not_sent = TRUE;
        BTM_TRACE_EVENT("btm_sec_link_key_notification()  Delayed BDA: %08x%04x Type:%d", hi4(p_bda),
                        lo2(p_bda), key_type);
        if (pairing_dev && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD))
            btsnd_hcic_rmt_name_req(p_bda, 1, 0, 0);
        BTM_TRACE_EVENT("rmt_io_caps:%d, sec_flags:x%x, dev_class[1]:x%02x", p->rmt_io_caps, p->sec_flags,
                        p->dev_class[1]);
        return;
    }
    if (!(p->security_required & BTM_SEC_OUT_AUTHENTICATE)) call_auth_complete(p, 0);
    report_link_key(p);
}

/* An LMP transaction collision: retried 2 s later while the series is young. */
static void handle_collision(UINT16 handle) {
    UINT32 now = GKI_get_tick_count();
    if (!btm_cb.collision_start_time) btm_cb.collision_start_time = now ? now : 1;
    if (now - btm_cb.collision_start_time >= btm_cb.max_collision_delay) return;
    tBTM_SEC_DEV_REC* p = handle == 0xFFFF ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_AUTHENTICATING)
                                           : btm_find_dev_by_handle(handle);
    if (!p) return;
    /* an encryption that collided is asked again too, so it may not stay in its state */
    if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING || p->sec_state == BTM_SEC_STATE_ENCRYPTING)
        p->sec_state = BTM_SEC_STATE_IDLE;
    btm_cb.p_collided_dev_rec = p;
    btm_cb.sec_collision_tle.param = (uintptr_t)btm_sec_collision_timeout;
    btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, 2);
}

void btm_sec_collision_timeout(tGKI_TIMER_LIST_ENTRY*) {
    BTM_TRACE_EVENT("btm_sec_collision_timeout()");
    btm_cb.sec_collision_tle.param = 0;
    tBTM_SEC_DEV_REC* p = btm_cb.p_collided_dev_rec;
    if (!p || !(p->sec_flags & BTM_SEC_IN_USE)) return;
    continue_check(p);
}

void btm_sec_auth_complete(UINT16 handle, UINT8 status) {
    tBTM_SEC_DEV_REC* p = handle == 0xFFFF ? NULL : btm_find_dev_by_handle(handle);
    if (p)
        BTM_TRACE_EVENT(
            "Security Manager: auth_complete PairState: %s  handle:%u  status:%d  dev->sec_state: %u  "
            "Bda:%08x, "
            "RName:%s",
            btm_pair_state_descr(btm_cb.pairing_state), handle, status, p->sec_state, hi4(p->bd_addr),
            p->sec_bd_name);
    else
        BTM_TRACE_EVENT("Security Manager: auth_complete PairState: %s  handle:%u  status:%d",
                        btm_pair_state_descr(btm_cb.pairing_state), handle, status);
    if (status == 0x23 || status == 0x2A) {
        handle_collision(handle);
        return;
    }
    btm_cb.collision_start_time = 0;
    btm_sec_restore_mode();
    /* a failed command status has no handle: the device that asked */
    if (!p && handle == 0xFFFF) p = btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_AUTHENTICATING);
    if (!p) return;
    if ((btm_cb.pairing_flags & (BTM_PAIR_FLAGS_WE_STARTED_DD | BTM_PAIR_FLAGS_DISC_WHEN_DONE)) ==
            BTM_PAIR_FLAGS_WE_STARTED_DD &&
        !memcmp(p->bd_addr, btm_cb.pairing_bda, BD_ADDR_LEN)) {
        p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
        btm_up_l2cu_start_post_bond_timer(p->hci_handle);
    }
    BOOLEAN was_retry = (p->sm4 & BTM_SM4_RETRY) != 0;
    p->sm4 &= (UINT8)~BTM_SM4_RETRY;
    BOOLEAN was_pairing = btm_cb.pairing_state != BTM_PAIR_STATE_IDLE;
    BOOLEAN bonding_dev = was_pairing && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
                          !memcmp(p->bd_addr, btm_cb.pairing_bda, BD_ADDR_LEN);
    if (was_pairing) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    if (p->sec_state != BTM_SEC_STATE_AUTHENTICATING) {
        if (was_pairing && status != 0) call_auth_complete(p, status);
        return;
    }
    if (status == 0x0C && (p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) ==
                              (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED))
        status = 0;
    if (was_pairing) call_auth_complete(p, status);
    p->sec_state = BTM_SEC_STATE_IDLE;
    if (bonding_dev) {
        p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
        if (status != 0) {
            if (p->hci_handle != 0xFFFF) btm_sec_send_hci_disconnect(p, 0x13);
        } else {
            btm_up_l2cu_start_post_bond_timer(p->hci_handle);
        }
        return;
    }
    if (status == 0) {
        p->sec_flags |= BTM_SEC_AUTHENTICATED;
        continue_check(p);
        return;
    }
    if (status == 0x06 && p->sm4 == BTM_SM4_TRUE && !was_retry) {
        p->sm4 |= BTM_SM4_RETRY;
        p->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_KNOWN;
        BTM_TRACE_DEBUG("Retry for missing key sm4:x%x sec_flags:0x%x", p->sm4, p->sec_flags);
        continue_check(p);
        return;
    }
    btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
}

void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable) {
    tBTM_SEC_DEV_REC* p = handle == 0xFFFF ? btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_ENCRYPTING)
                                           : btm_find_dev_by_handle(handle);
    BTM_TRACE_EVENT("Security Manager: encrypt_change status:%d State:%d, encr_enable = %d", status,
                    p ? p->sec_state : 0, encr_enable);
    if (status == 0x23 || status == 0x2A) {
        handle_collision(handle == 0xFFFF && p ? p->hci_handle : handle);
        return;
    }
    btm_cb.collision_start_time = 0;
    if (!p) return;
    if (status == 0) {
        if (encr_enable)
            p->sec_flags |= (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED);
        else
            p->sec_flags &= (UINT8)~BTM_SEC_ENCRYPTED;
    }
    if (p->sec_state == BTM_SEC_STATE_ENCRYPTING) {
        p->sec_state = BTM_SEC_STATE_IDLE;
        if (status != 0)
            btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
        else
            continue_check(p);
    } else if (p->sec_state == BTM_SEC_STATE_DELAY_FOR_ENC) {
        p->p_callback = NULL;
        p->sec_state = BTM_SEC_STATE_IDLE;
        btm_up_l2cu_resubmit_pending_sec_req(p->bd_addr);
    }
}

void btm_sec_connected(BD_ADDR bda, UINT16 handle, UINT8 status, UINT8 enc_mode) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bda);
    btm_acl_resubmit_page();
    if (!p) {
        BTM_TRACE_EVENT(
            "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d enc_mode:%d  bda:%x",
            btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode, hi4(bda));
        if (status != 0) return;
        p = btm_sec_alloc_dev(bda);
    } else {
        BTM_TRACE_EVENT(
            "Security Manager: btm_sec_connected in state: %s  handle:%d status:%d enc_mode:%d  bda:%x "
            "RName:%s",
            btm_pair_state_descr(btm_cb.pairing_state), handle, status, enc_mode, hi4(bda), p->sec_bd_name);
        p->timestamp = btm_cb.dev_rec_count++;
        if ((p->sm4 & BTM_SM4_CONN_PEND) && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
            is_pairing_device(bda)) {
            if (status != 0 && btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ) {
                BTM_TRACE_WARNING(
                    "Security Manager: btm_sec_connected: incoming connection failed without asking PIN");
                p->sm4 &= (UINT8)~BTM_SM4_CONN_PEND;
                if (p->sec_flags & BTM_SEC_NAME_KNOWN) {
                    btm_cb.p_collided_dev_rec = p;
                    btm_cb.sec_collision_tle.param = (uintptr_t)btm_sec_connect_after_reject_timeout;
                    btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, 0);
                } else {
                    btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
                    BTM_ReadRemoteDeviceName(p->bd_addr, NULL);
                }
                return;
            }
            btm_up_l2cu_update_lcb_4_bonding(p->bd_addr, TRUE);
        }
        p->sm4 &= (UINT8)~BTM_SM4_CONN_PEND;
    }
    BOOLEAN pairing_dev = is_pairing_device(bda);
    if (pairing_dev) {
        if (status == 0x0F && (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT)) {
            BTM_TRACE_WARNING("Security Manager: btm_sec_connected: Rcvd HCI_Connection_Complete");
            btm_cb.pairing_flags &= (UINT8)~BTM_PAIR_FLAGS_REJECTED_CONNECT;
            if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN) return;
            btm_cb.p_collided_dev_rec = p;
            btm_cb.sec_collision_tle.param = (uintptr_t)btm_sec_connect_after_reject_timeout;
            btu_start_timer(&btm_cb.sec_collision_tle, BTU_TTYPE_USER_FUNC, 0);
            return;
        }
        if (status == 0x0B) {
            BTM_TRACE_WARNING("Security Manager: btm_sec_connected: Wait for incoming connection");
            return;
        }
    }
    btm_sec_restore_mode();
    if (status != 0) {
        if (pairing_dev) {
            p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
            p->sec_flags &= (UINT8) ~(BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
            BTM_TRACE_DEBUG("security_required:%x ", p->security_required);
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            call_auth_complete(p, status);
        } else if (status == 0x05 || status == 0x06 || status == 0x0E || status == 0x17 || status == 0x18 ||
                   status == 0x25 || status == 0x26 || status == 0x29) {
            p->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_KNOWN;
            p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
            call_auth_complete(p, status);
        }
        if (status == 0x04 || status == 0x08 || status == 0x1F || status == 0x22)
            btm_sec_dev_rec_cback_event(p, BTM_PEER_TIMEOUT);
        else
            btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
        return;
    }
    if (pairing_dev && (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) {
        /* the record follows the link even when the bonding ends here */
        p->hci_handle = handle;
        if (p->link_key_not_sent) report_link_key(p);
        p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
        call_auth_complete(p, 0);
        BOOLEAN bonding = (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) != 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        if (bonding) btm_up_l2cu_update_lcb_4_bonding(p->bd_addr, TRUE);
        return;
    }
    p->hci_handle = handle;
    btm_acl_created(bda, p->dev_class, p->sec_bd_name, handle, 1);
    p->sec_flags &=
        (UINT8) ~(BTM_SEC_AUTHORIZED | BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_ROLE_SWITCHED);
    if (enc_mode) p->sec_flags |= (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED);
    if (btm_cb.security_mode == BTM_SEC_MODE_LINK) p->sec_flags |= BTM_SEC_AUTHENTICATED;
    BTM_TRACE_DEBUG("is_originator:%d ", p->is_originator);
    if ((p->sec_flags & BTM_SEC_NAME_KNOWN) && !p->is_originator) return;
    continue_check(p);
}

void btm_sec_disconnected(UINT16 handle, UINT8 reason) {
    btm_acl_set_discing(FALSE);
    btm_acl_resubmit_page();
    tBTM_SEC_DEV_REC* p = btm_find_dev_by_handle(handle);
    if (!p) return;
    p->sm4 &= BTM_SM4_TRUE;
    BTM_TRACE_EVENT("btm_sec_disconnected() sec_req:x%x  State: %s   reason:%d bda:%04x%08x RName:%s",
                    p->security_required, btm_pair_state_descr(btm_cb.pairing_state), reason, hi2(p->bd_addr),
                    lo4(p->bd_addr), p->sec_bd_name);
    if (is_pairing_device(p->bd_addr)) {
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        call_auth_complete(p, reason);
    }
    p->p_callback = NULL;
    p->sec_flags &=
        (UINT8) ~(BTM_SEC_AUTHORIZED | BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED | BTM_SEC_ROLE_SWITCHED);
    p->security_required = 0;
    p->hci_handle = 0xFFFF;
    p->sec_state = BTM_SEC_STATE_IDLE;
}

void btm_sec_rmt_name_request_complete(UINT8* p_bd_addr, UINT8* p_bd_name, UINT8 status) {
    static const UINT8 empty[1] = {0};
    static DEV_CLASS no_class = {0, 0, 0};
    const UINT8* name = p_bd_name ? p_bd_name : empty;
    BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete");
    tBTM_SEC_DEV_REC* p = NULL;
    if (p_bd_addr) {
        if (!btm_bda_to_acl(p_bd_addr)) btm_acl_resubmit_page();
        p = btm_find_dev(p_bd_addr);
    } else {
        if (!btm_bda_to_acl(btm_cb.connecting_bda)) btm_acl_resubmit_page();
        p = btm_sec_find_dev_by_sec_state(BTM_SEC_STATE_GETTING_NAME);
    }
    if (!p) {
        BTM_TRACE_EVENT("Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d",
                        btm_pair_state_descr(btm_cb.pairing_state), name, status);
        if (p_bd_addr) {
            UINT8 nm[1] = {0};
            for (int i = 0; i < 2; i++)
                if (btm_cb.p_rmt_name_callback[i]) btm_cb.p_rmt_name_callback[i](p_bd_addr, no_class, nm);
        }
        return;
    }
    BTM_TRACE_EVENT(
        "Security Manager: rmt_name_complete PairState: %s  RemName: %s  status: %d State:%d  p_dev_rec: "
        "0x%08x ",
        btm_pair_state_descr(btm_cb.pairing_state), name, status, p->sec_state,
        (UINT32)(p - btm_cb.sec_dev_rec));
    UINT8 old_sec_state = p->sec_state;
    if (status == 0) {
        memset(p->sec_bd_name, 0, sizeof p->sec_bd_name);
        strncpy((char*)p->sec_bd_name, (const char*)name, BTM_MAX_REM_BD_NAME_LEN);
        p->sec_flags |= BTM_SEC_NAME_KNOWN;
        BTM_TRACE_EVENT("setting BTM_SEC_NAME_KNOWN sec_flags:0x%x", p->sec_flags);
    } else {
        memset(p->sec_bd_name, 0, sizeof p->sec_bd_name);
    }
    if (p->sec_state == BTM_SEC_STATE_GETTING_NAME) p->sec_state = BTM_SEC_STATE_IDLE;
    for (int i = 0; i < 2; i++)
        if (btm_cb.p_rmt_name_callback[i])
            btm_cb.p_rmt_name_callback[i](p->bd_addr, p->dev_class, p->sec_bd_name);
    BOOLEAN for_pairing_dev = p_bd_addr && !memcmp(p_bd_addr, btm_cb.pairing_bda, BD_ADDR_LEN);
    if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN && for_pairing_dev) {
        BTM_TRACE_EVENT(
            "btm_sec_rmt_name_request_complete() delayed pin now being requested flags:0x%x, "
            "(p_pin_callback=0x%p)",
            btm_cb.pairing_flags, (void*)btm_cb.api.p_pin_callback);
        /* our own bonding asks its user too: nothing else would answer the PIN request */
        if (!(btm_cb.pairing_flags & BTM_PAIR_FLAGS_PIN_REQD) && btm_cb.api.p_pin_callback) {
            btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
            BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete() calling pin_callback");
            btm_cb.api.p_pin_callback(p->bd_addr, p->dev_class, p->sec_bd_name);
        }
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
        return;
    }
    if (btm_cb.pairing_state == BTM_PAIR_STATE_GET_REM_NAME) {
        if (!for_pairing_dev) {
            BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: wrong BDA, retry with pairing BDA");
            BTM_ReadRemoteDeviceName(btm_cb.pairing_bda, NULL);
            return;
        }
        BTM_TRACE_EVENT("btm_sec_rmt_name_request_complete() continue bonding sm4: 0x%04x, status:0x%x",
                        p->sm4, status);
        if (status != 0) {
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            call_auth_complete(p, status);
            return;
        }
        if (!(p->sm4 & BTM_SM4_KNOWN)) p->sm4 |= BTM_SM4_KNOWN;
        if (p->sm4 == BTM_SM4_KNOWN && btm_sec_check_prefetch_pin(p)) return;
        if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
            BTM_TRACE_WARNING(
                "btm_sec_rmt_name_request_complete: waiting HCI_Connection_Complete after rejecting "
                "connection");
            return;
        }
        if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
            BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete: failed to start connection");
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            call_auth_complete(p, 0x07);
        }
        return;
    }
    if (p->link_key_not_sent) {
        if (p->hci_handle == 0xFFFF) return;
        report_link_key(p);
        if (!(p->security_required & BTM_SEC_OUT_AUTHENTICATE)) call_auth_complete(p, 0);
    }
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE &&
        (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && (p->sec_flags & BTM_SEC_AUTHENTICATED)) {
        BTM_TRACE_WARNING("btm_sec_rmt_name_request_complete (none/ce)");
        p->security_required &= (UINT16)~BTM_SEC_OUT_AUTHENTICATE;
        btm_up_l2cu_start_post_bond_timer(p->hci_handle);
        return;
    }
    if (old_sec_state != BTM_SEC_STATE_GETTING_NAME) return;
    if (status != 0) {
        btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
        return;
    }
    if (p->sm4 & BTM_SM4_REQ_PEND) {
        BTM_TRACE_EVENT("waiting for remote features!!");
        return;
    }
    continue_check(p);
}

/* the peer's simple-pairing support became known while checks waited for it: L2CAP asks
 * again, and a check of this device that stopped after the name goes on */
void btm_sec_features_known(tBTM_SEC_DEV_REC* p) {
    btm_up_l2cu_resubmit_pending_sec_req(p->bd_addr);
    if (p->p_callback && p->sec_state == BTM_SEC_STATE_IDLE && (p->sec_flags & BTM_SEC_NAME_KNOWN) &&
        p->hci_handle != 0xFFFF)
        continue_check(p);
}

void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg) {
    static BD_ADDR none = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    tBTM_SEC_DEV_REC* p = btm_find_dev_by_handle(handle);
    BTM_TRACE_EVENT("Security Manager: mkey comp status:%d State:%d", status, p ? p->sec_state : 0);
    if (btm_cb.mkey_cback) btm_cb.mkey_cback(p ? p->bd_addr : none, status, key_flg);
}

UINT8 BTM_SetEncryption(const BD_ADDR bd_addr, tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
    BD_ADDR a;
    memcpy(a, bd_addr, BD_ADDR_LEN);
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p || p->hci_handle == 0xFFFF) {
        BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption not connected");
        if (p_callback) p_callback(a, p_ref_data, BTM_WRONG_MODE);
        return BTM_WRONG_MODE;
    }
    if ((p->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) ==
        (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
        BTM_TRACE_EVENT("Security Manager: BTM_SetEncryption already encrypted");
        if (p_callback) p_callback(a, p_ref_data, BTM_SUCCESS);
        return BTM_SUCCESS;
    }
    if (p->p_callback) {
        BTM_TRACE_WARNING("Security Manager: BTM_SetEncryption busy");
        if (p_callback) p_callback(a, p_ref_data, BTM_BUSY);
        return BTM_BUSY;
    }
    p->p_ref_data = p_ref_data;
    p->security_required |= (BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT);
    p->is_originator = FALSE;
    p->p_callback = p_callback;
    BTM_TRACE_API("Security Manager: BTM_SetEncryption Handle:%d State:%d Flags:0x%x Required:0x%x",
                  p->hci_handle, p->sec_state, p->sec_flags, p->security_required);
    UINT8 rc = btm_sec_execute_procedure(p);
    if (rc != BTM_CMD_STARTED) {
        p->p_callback = NULL;
        if (p_callback) p_callback(a, p_ref_data, rc);
    }
    return rc;
}

void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) {
        BTM_TRACE_WARNING(
            "Security Manager: Attempting Authorization of Unknown Device Address [%02x%02x%02x%02x%02x%02x]",
            bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
        return;
    }
    BTM_TRACE_EVENT("Security Manager: authorized status:%d State:%d Trusted:%08x %08x", res, p->sec_state,
                    trusted_mask ? trusted_mask[0] : 0, trusted_mask ? trusted_mask[1] : 0);
    if (res == BTM_SUCCESS) {
        p->sec_flags |= BTM_SEC_AUTHORIZED;
        if (trusted_mask) memcpy(p->trusted_mask, trusted_mask, sizeof p->trusted_mask);
    }
    if (p->sec_state != BTM_SEC_STATE_AUTHORIZING) return;
    p->sec_state = BTM_SEC_STATE_IDLE;
    if (res != BTM_SUCCESS) {
        btm_sec_dev_rec_cback_event(p, res);
        return;
    }
    continue_check(p);
}

BOOLEAN BTM_snd_conn_encrypt(UINT16 handle, BOOLEAN enable) {
    tBTM_SEC_DEV_REC* p = btm_find_dev_by_handle(handle);
    if (!p) {
        BTM_TRACE_EVENT("BTM_snd_conn_encrypt Error no  p_dev_rec : 0x%x\n", 0);
        return FALSE;
    }
    BTM_TRACE_EVENT("BTM_snd_conn_encrypt Security Manager: encrypt_change p_dev_rec : 0x%x, enable = %s",
                    (UINT32)(p - btm_cb.sec_dev_rec), enable ? "TRUE" : "FALSE");
    if (p->sec_state != BTM_SEC_STATE_IDLE) return FALSE;
    if (!btsnd_hcic_set_conn_encrypt(handle, enable)) return FALSE;
    p->sec_state = BTM_SEC_STATE_ENCRYPTING;
    return TRUE;
}

UINT8 btm_sec_send_hci_disconnect(tBTM_SEC_DEV_REC* p, UINT8 reason) {
    BTM_TRACE_EVENT("btm_sec_send_hci_disconnect:  handle:0x%x, reason=0x%x", p->hci_handle, reason);
    if (p->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
    UINT8 old = p->sec_state;
    p->sec_state = BTM_SEC_STATE_DISCONNECTING;
    if (btsnd_hcic_disconnect(p->hci_handle, reason)) return BTM_CMD_STARTED;
    p->sec_state = old;
    return BTM_NO_RESOURCES;
}

UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
    tBTM_SEC_DEV_REC* p = btm_find_dev_by_handle(handle);
    if (!p) {
        btsnd_hcic_disconnect(handle, reason);
        return BTM_SUCCESS;
    }
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE &&
        (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
        !memcmp(p->bd_addr, btm_cb.pairing_bda, BD_ADDR_LEN)) {
        btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
        return BTM_BUSY;
    }
    return btm_sec_send_hci_disconnect(p, reason);
}

UINT8 btm_sec_create_conn(const BD_ADDR bda, UINT16 packet_types, UINT8 page_scan_rep_mode,
                          UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch) {
    tBTM_SEC_DEV_REC* p = btm_find_or_alloc_dev(bda);
    memcpy(btm_cb.connecting_bda, p->bd_addr, BD_ADDR_LEN);
    memcpy(btm_cb.connecting_dc, p->dev_class, DEV_CLASS_LEN);
    btm_cb.acl_disc_reason = 0xFF;
    p->sec_state = BTM_SEC_STATE_IDLE;
    p->role_master = TRUE;
    if (BTM_GetNumScoLinks()) allow_switch = 0;
    return btsnd_hcic_create_conn(bda, packet_types, page_scan_rep_mode, page_scan_mode, clock_offset,
                                  allow_switch);
}

void btm_sec_role_changed(tBTM_SEC_DEV_REC* p) {
    if (p->sec_state != BTM_SEC_STATE_SWITCHING_ROLE) return;
    BTM_TRACE_EVENT("Security Manager: role changed");
    UINT8 role = 0xFF;
    BTM_GetRole(p->bd_addr, &role);
    if (((p->security_required & BTM_SEC_FORCE_MASTER) && role != 0) ||
        ((p->security_required & BTM_SEC_FORCE_SLAVE) && role == 0)) {
        p->sec_state = BTM_SEC_STATE_IDLE;
        btm_sec_dev_rec_cback_event(p, BTM_ERR_PROCESSING);
        return;
    }
    p->security_required &= (UINT16)~0x0F00;
    p->sec_flags |= BTM_SEC_ROLE_SWITCHED;
    p->sec_state = BTM_SEC_STATE_IDLE;
    continue_check(p);
}
