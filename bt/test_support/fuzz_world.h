// The worlds the stack's fuzz targets run in, on the shared edges: the stack task set up
// once per process, then for every input a fresh event layer, device manager and L2CAP,
// with one connected link where a target needs it, and everything left behind dropped.
#pragma once

#include "btm_int.h"
#include "hci_edge.h"
#include "l2c_int.h"
#include "l2cap_edge.h"
#include "upper_edge.h"

namespace bt_edge {

// A fresh event layer and device manager, ready.
inline void fuzz_btm_world() {
    fuzz_process_once();
    fresh_btu();
    btm_init();
}

// The device ready, commands let out at once and the controller taking ACL packets of
// `acl_data_size` bytes (eight buffers).
inline void fuzz_l2cap_ready(UINT16 acl_data_size) {
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btu_cb.cmd_ctrl[0].credits = 50;
    btu_cb.hcit_acl_data_size = acl_data_size;
    btu_cb.hcit_acl_pkt_size = (UINT16)(acl_data_size + 4);
    l2c_link_processs_num_bufs(8);
}

// A fresh event layer, device manager and L2CAP, ready.
inline void fuzz_l2cap_world(UINT16 acl_data_size) {
    fuzz_btm_world();
    l2c_init();
    fuzz_l2cap_ready(acl_data_size);
}

// A connected link to `a` on handle 1.
inline l2c_lcb* fuzz_link(const BD_ADDR a) {
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->link_state = LINK_CONNECTED;
    l->handle = 1;
    return l;
}

// Every link and channel released (the channels first, or the links with theirs first),
// held packets and their timer dropped, and whatever went to the transport thrown away.
inline void fuzz_l2cap_release(bool channels_first = false) {
    drop_hci_out();
    for (int pass = 0; pass < 2; pass++) {
        if ((pass == 0) == channels_first) {
            for (int i = 0; i < MAX_L2CAP_CHANNELS; i++)
                if (l2cb.ccb_pool[i].in_use) l2cu_release_ccb(&l2cb.ccb_pool[i]);
        } else {
            for (int i = 0; i < MAX_L2CAP_LINKS; i++)
                if (l2cb.lcb_pool[i].in_use) l2cu_release_lcb(&l2cb.lcb_pool[i]);
        }
    }
    void* b;
    while ((b = GKI_dequeue(&l2cb.rcv_hold_q)) != NULL) GKI_freebuf(b);
    btu_stop_timer(&l2cb.rcv_hold_tle);
    drop_hci_out();
}

}  // namespace bt_edge
