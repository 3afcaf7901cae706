// Hostile sequences for the security manager: events for known and unknown handles,
// replies out of order, repeated notifications, application answers at any time, and
// raw events of any length. After each sequence every link is dropped and the pairing
// timer is let run out; the pairing must then be idle and no check may wait.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "btm_sec_int.h"
#include "fuzz_world.h"
#include "hcimsgs.h"

namespace {

UINT8 on_sp(UINT8, tBTM_SP_EVT_DATA*) {
    return BTM_CMD_STARTED;
}
UINT8 on_pin(BD_ADDR, DEV_CLASS, UINT8*) {
    return 0;
}
UINT8 on_authorize(BD_ADDR, DEV_CLASS, UINT8*, UINT8*, UINT8, BOOLEAN) {
    return BTM_CMD_STARTED;
}
void on_sec(BD_ADDR, void*, UINT8) {}

const tBTM_APPL_INFO kApp = {on_authorize, on_pin, NULL, NULL, NULL, NULL, NULL, on_sp};

void peer_addr(UINT8 n, BD_ADDR a) {
    const BD_ADDR b = {0x00, 0x1B, 0xDC, 0x00, 0x00, (UINT8)(n & 3)};
    memcpy(a, b, BD_ADDR_LEN);
}

// one event of exactly the given parameters, in a buffer of its own
void event(UINT8 code, const UINT8* params, UINT8 len) {
    UINT8 e[2 + 255];
    e[0] = code;
    e[1] = len;
    memcpy(e + 2, params, len);
    bt_edge::hci_event(0, e, 2u + len);
}

void drain(void) {
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
    btu_cb.cmd_ctrl[0].credits = 100;
}

// builds a well-formed security event for peer n from 5 argument bytes
void typed_event(UINT8 kind, UINT8 n, const UINT8* arg) {
    BD_ADDR a;
    peer_addr(n, a);
    UINT8 w[6];
    for (int i = 0; i < 6; i++) w[i] = a[5 - i];
    UINT16 h = (UINT16)(0x40 + (n & 3));
    UINT8 b[64];
    memset(b, 0, sizeof b);
    switch (kind % 20) {
        case 0:  // connection complete
            b[0] = arg[0] & 0x0F ? 0 : arg[1];
            b[1] = (UINT8)h;
            memcpy(b + 3, w, 6);
            b[9] = 1;
            b[10] = arg[2] & 1;
            event(0x03, b, 11);
            break;
        case 1:  // connection request
            memcpy(b, w, 6);
            b[6] = arg[0];
            b[7] = arg[1];
            b[9] = 1;
            event(0x04, b, 10);
            break;
        case 2:  // disconnection complete
            b[1] = (UINT8)h;
            b[3] = arg[0];
            event(0x05, b, 4);
            break;
        case 3:  // authentication complete
            b[0] = arg[0] & 1 ? 0 : arg[1];
            b[1] = (UINT8)h;
            event(0x06, b, 3);
            break;
        case 4:  // remote name
            b[0] = arg[0] & 1 ? 0 : arg[1];
            memcpy(b + 1, w, 6);
            memcpy(b + 7, "Fz", 2);
            event(0x07, b, 64);
            break;
        case 5:  // encryption change
            b[0] = arg[0] & 1 ? 0 : arg[1];
            b[1] = (UINT8)h;
            b[3] = arg[2] & 1;
            event(0x08, b, 4);
            break;
        case 6:  // link-key change complete
            b[0] = arg[0];
            b[1] = (UINT8)h;
            event(0x09, b, 3);
            break;
        case 7:  // role change
            b[0] = arg[0] & 1 ? 0 : arg[1];
            memcpy(b + 1, w, 6);
            b[7] = arg[2] & 1;
            event(0x12, b, 8);
            break;
        case 8:  // PIN code request
            event(0x16, w, 6);
            break;
        case 9:  // link key request
            event(0x17, w, 6);
            break;
        case 10:  // link key notification
            memcpy(b, w, 6);
            memset(b + 6, arg[0], 16);
            b[22] = arg[1] % 8;
            event(0x18, b, 23);
            break;
        case 11:  // IO capability request
            event(0x31, w, 6);
            break;
        case 12:  // IO capability response
            memcpy(b, w, 6);
            b[6] = arg[0];
            b[7] = arg[1];
            b[8] = arg[2];
            event(0x32, b, 9);
            break;
        case 13:  // user confirmation request
        case 14:  // passkey notification
            memcpy(b, w, 6);
            memcpy(b + 6, arg + 1, 4);
            event(kind % 20 == 13 ? 0x33 : 0x3B, b, 10);
            break;
        case 15:  // passkey request
            event(0x34, w, 6);
            break;
        case 16:  // remote OOB data request
            event(0x35, w, 6);
            break;
        case 17:  // simple pairing complete
            b[0] = arg[0] & 1 ? 0 : arg[1];
            memcpy(b + 1, w, 6);
            event(0x36, b, 7);
            break;
        case 18:  // remote host features
            memcpy(b, w, 6);
            b[6] = arg[0];
            event(0x3D, b, 14);
            break;
        default:  // mode change
            b[0] = arg[0] & 1 ? 0 : arg[1];
            b[1] = (UINT8)h;
            b[3] = arg[2] % 4;
            event(0x14, b, 6);
            break;
    }
}

void api_call(UINT8 kind, UINT8 n, const UINT8* arg) {
    BD_ADDR a;
    peer_addr(n, a);
    UINT32 v = (UINT32)arg[1] | ((UINT32)arg[2] << 8) | ((UINT32)arg[3] << 16);
    UINT8 cr[16];
    memset(cr, arg[4], sizeof cr);
    switch (kind % 16) {
        case 0:
            BTM_SecBond(a, arg[0] % 18, (const UINT8*)"0123456789abcdefg", NULL);
            break;
        case 1:
            BTM_SecBondCancel(a);
            break;
        case 2:
            BTM_PINCodeReply(a, arg[0] & 1 ? 0 : arg[1], arg[2] % 18, (const UINT8*)"0123456789abcdefg",
                             NULL);
            break;
        case 3:
            BTM_ConfirmReqReply(arg[0] % 18, a);
            break;
        case 4:
            BTM_PasskeyReqReply(arg[0] & 1 ? 0 : arg[1], a, v * 16);
            break;
        case 5:
            BTM_RemoteOobDataReply(arg[0] & 1, a, cr, cr);
            break;
        case 6:
            BTM_IoCapRsp(a, arg[0] % 5, arg[1] % 3, arg[2]);
            break;
        case 7:
            btm_sec_l2cap_access_req(a, (UINT16)(arg[0] & 1 ? 0x0019 : 0x1001), (UINT16)(0x40 + (n & 3)),
                                     arg[1] & 1, on_sec, NULL);
            break;
        case 8:
            btm_sec_mx_access_request(a, 3, arg[0] & 1, 3, arg[1] % 3, on_sec, NULL);
            break;
        case 9:
            BTM_SetEncryption(a, on_sec, NULL);
            break;
        case 10:
            BTM_DeviceAuthorized(a, arg[0] & 1 ? 0 : 11, NULL);
            break;
        case 11:
            BTM_SwitchRole(a, arg[0] & 1, NULL);
            break;
        case 12:
            BTM_ChangeLinkKey(a, NULL);
            break;
        case 13:
            btm_sec_pairing_timeout(&btm_cb.pairing_tle);
            break;
        case 14:
            btm_sec_collision_timeout(&btm_cb.sec_collision_tle);
            break;
        default:
            btm_sec_abort_access_req(a);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    bt_edge::fuzz_btm_world();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_cb.devcb.local_version.hci_version = 4;
    btu_cb.cmd_ctrl[0].credits = 100;
    BTM_SecRegister(&kApp);
    if (size > 0) {
        btm_cb.devcb.local_features[0] = 0x20;
        if (data[0] & 1) {
            btm_cb.devcb.local_features[6] = 0x08;
            btm_cb.security_mode = BTM_SEC_MODE_SP;
        } else {
            btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
        }
        btm_cb.devcb.local_features[5] = data[0] & 2 ? 0x04 : 0;
    }
    BTM_SetSecurityLevel(FALSE, "A", 8, 0x0007, 0x0019, 0, 0);
    BTM_SetSecurityLevel(TRUE, "A", 8, 0x0038, 0x0019, 0, 0);
    BTM_SetSecurityLevel(FALSE, "M", 9, 0x0006, 3, 3, 1);
    BTM_SetSecurityLevel(TRUE, "M", 9, 0x0030, 3, 3, 1);
    size_t i = 1;
    while (i + 7 <= size) {
        UINT8 op = data[i];
        UINT8 n = data[i + 1];
        const UINT8* arg = data + i + 2;
        i += 7;
        if (op < 0x80) {
            typed_event(op, n, arg);
        } else if (op < 0xF0) {
            api_call(op, n, arg);
        } else {
            // a raw event: a code of the security range and as many bytes as the input says
            static const UINT8 codes[] = {0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x12, 0x16, 0x17, 0x18,
                                          0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x3D, 0x0E};
            UINT8 len = (UINT8)(arg[0] % 40);
            if (i + len > size) len = (UINT8)(size - i);
            event(codes[n % sizeof codes], data + i, len);
            i += len;
        }
        drain();
    }
    // the links go and the timer runs out: nothing may be left pairing or waiting
    for (int k = 0; k < MAX_L2CAP_LINKS; k++)
        if (btm_cb.acl_db[k].in_use) {
            UINT8 b[4] = {0, (UINT8)btm_cb.acl_db[k].hci_handle, (UINT8)(btm_cb.acl_db[k].hci_handle >> 8),
                          0x08};
            event(0x05, b, 4);
        }
    for (int k = 0; k < BTM_SEC_MAX_DEVICE_RECORDS; k++) {
        tBTM_SEC_DEV_REC* r = &btm_cb.sec_dev_rec[k];
        if ((r->sec_flags & BTM_SEC_IN_USE) && r->hci_handle != 0xFFFF) {
            UINT8 b[4] = {0, (UINT8)r->hci_handle, (UINT8)(r->hci_handle >> 8), 0x08};
            event(0x05, b, 4);
        }
    }
    for (int k = 0; k < 3 && btm_cb.pairing_state != BTM_PAIR_STATE_IDLE; k++)
        btm_sec_pairing_timeout(&btm_cb.pairing_tle);
    drain();
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
        fprintf(stderr, "stuck state %d flags %x bda %02x\n", btm_cb.pairing_state, btm_cb.pairing_flags,
                btm_cb.pairing_bda[5]);
        abort();
    }
    for (int k = 0; k < BTM_SEC_MAX_DEVICE_RECORDS; k++) {
        tBTM_SEC_DEV_REC* r = &btm_cb.sec_dev_rec[k];
        if ((r->sec_flags & BTM_SEC_IN_USE) && r->hci_handle == 0xFFFF && r->p_callback &&
            r->sec_state != BTM_SEC_STATE_IDLE && r->sec_state != BTM_SEC_STATE_DELAY_FOR_ENC)
            abort();  // a check still waits on a link that is gone
    }
    btm_inq_db_reset();
    btm_acl_reset_paging();
    void* q;
    while ((q = GKI_dequeue(&btm_cb.sec_pending_q)) != NULL) GKI_freebuf(q);
    return 0;
}
