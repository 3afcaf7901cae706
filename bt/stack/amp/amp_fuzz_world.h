// The world the AMP fuzz targets run in, on the shared fuzz world: for every input a fresh
// stack with one connected link to the peer `a` whose A2MP channel is up (the link is
// returned).
#ifndef AMP_FUZZ_WORLD_H
#define AMP_FUZZ_WORLD_H

#include "amp_int.h"
#include "fuzz_world.h"

static inline void drain(void) {
    bt_edge::drop_hci_out();
}

// `amp_credits`: the AMP controller (command queue 1) may take commands too.
static inline l2c_lcb* amp_fuzz_world(BD_ADDR a, bool amp_credits) {
    bt_edge::fuzz_btm_world();
    l2c_init();
    amp_init();
    bt_edge::fuzz_l2cap_ready(1021);
    if (amp_credits) btu_cb.cmd_ctrl[1].credits = 50;
    l2c_lcb* l = bt_edge::fuzz_link(a);
    l->peer_chnl_mask[0] = 0x0E;
    amp_sign_connect_ind(a, TRUE, 0);
    return l;
}

#endif
