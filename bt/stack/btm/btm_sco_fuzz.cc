// The SCO/eSCO records under a sequence of arbitrary HCI events and calls. The input is
// a list of steps {length u8, bytes}: a step of length 0 takes one more byte and makes a
// device-manager call; any other step is one HCI event, in a buffer of exactly its length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "fuzz_world.h"
#include "hcimsgs.h"

static void on_sco(UINT16) {}
static void on_esco(UINT8, tBTM_ESCO_EVT_DATA*) {}
static void on_ind(UINT16) {}

static void drain(void) {
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
    for (int c = 0; c < BTU_MAX_LOCAL_CTRLS; c++) btu_cb.cmd_ctrl[c].credits = 50;
}

static void event(const uint8_t* d, size_t n) {
    bt_edge::hci_event_exact(0, d, n);
}

static void call(uint8_t op) {
    static const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x01};
    UINT16 idx = (UINT16)((op >> 4) & 3);
    UINT16 ignored;
    tBTM_CHG_ESCO_PARAMS chg = {(UINT16)(op << 2), 10, (UINT8)(op & 3)};
    tBTM_ESCO_PARAMS parms = {8000, 8000, 10, 0x0060, (UINT16)(op * 7), 1};
    switch (op & 0x0F) {
        case 0:
            BTM_CreateSco(peer, TRUE, (UINT16)(op << 2), &ignored, on_sco, on_sco);
            break;
        case 1:
            BTM_CreateSco(peer, FALSE, 0, &ignored, on_sco, on_sco);
            break;
        case 2:
            BTM_CreateSco(NULL, FALSE, 0, &ignored, on_sco, on_sco);
            break;
        case 3:
            BTM_RemoveSco(idx);
            break;
        case 4:
            BTM_ChangeEScoLinkParms(idx, &chg);
            break;
        case 5:
            BTM_EScoConnRsp(idx, (UINT8)(op >> 6), (op & 0x40) ? &parms : NULL);
            break;
        case 6:
            BTM_RegForEScoEvts(idx, on_esco);
            break;
        case 7:
            BTM_SetEScoMode((op & 0x10) ? 2 : 0, &parms);
            break;
        case 8:
            btm_sco_acl_removed((op & 0x10) ? NULL : peer);
            break;
        case 9:
            btm_sco_chk_pend_rolechange(0x0011);
            break;
        case 10:
            btm_set_sco_ind_cback((op & 0x10) ? on_ind : NULL);
            break;
        case 11:
            btm_remove_sco_links(peer);
            break;
        default:
            BTM_SetScoPacketTypes(idx, (UINT16)(op * 3));
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bt_edge::fuzz_btm_world();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btm_cb.devcb.local_version.hci_version = 4;
    drain();
    if (size < 1) return 0;
    // the controller: eSCO or not, and its synchronous packet types
    btm_cb.esco_supported = data[0] & 1;
    btm_cb.devcb.btm_sco_pkt_types_supported = (UINT16)((data[0] >> 1) * 9);
    data++;
    size--;
    // an ACL link to the peer the calls name
    static const uint8_t conn[] = {0x03, 11, 0, 0x11, 0, 0x01, 0, 0, 0xDC, 0x1B, 0x00, 1, 0};
    event(conn, sizeof conn);
    while (size > 0) {
        size_t n = data[0];
        data++;
        size--;
        if (n == 0) {
            if (size == 0) break;
            call(data[0]);
            data++;
            size--;
        } else {
            if (n > size) n = size;
            event(data, n);
            data += n;
            size -= n;
        }
        drain();
    }
    btm_set_sco_ind_cback(NULL);
    btm_inq_db_reset();
    btm_acl_reset_paging();
    drain();
    return 0;
}
