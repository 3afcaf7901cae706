// The world the AMP fuzz targets run in: the stack set up once per process, then for every
// input a fresh stack with one connected link to the peer `a` whose A2MP channel is up (the
// link is returned).
#ifndef AMP_FUZZ_WORLD_H
#define AMP_FUZZ_WORLD_H

#include <stdlib.h>

#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"

static inline void drain(void) {
    void* p;
    while ((p = gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

// `amp_credits`: the AMP controller (command queue 1) may take commands too.
static inline l2c_lcb* amp_fuzz_world(BD_ADDR a, bool amp_credits) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
    }
    ZQE_Init();
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
    btm_init();
    l2c_init();
    amp_init();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btu_cb.cmd_ctrl[0].credits = 50;
    if (amp_credits) btu_cb.cmd_ctrl[1].credits = 50;
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    l2c_link_processs_num_bufs(8);
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->link_state = LINK_CONNECTED;
    l->handle = 1;
    l->peer_chnl_mask[0] = 0x0E;
    amp_sign_connect_ind(a, TRUE, 0);
    return l;
}

#endif
