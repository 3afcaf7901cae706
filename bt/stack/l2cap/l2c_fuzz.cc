// L2CAP's receive side on one connected link with an open channel and a channel being
// configured. The first byte chooses: even, the rest is one signalling payload, given to
// the parser in a buffer of exactly its length so that a read past it shows; odd, the
// rest is a stream of ACL fragments {flags byte, length u16, bytes} joined by the
// transport's hooks and routed by the receive path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"
#include "l2c_hooks.h"
#include "l2c_int.h"

static void ind(BD_ADDR, UINT16, UINT16, UINT8) {}
static void cfg(UINT16, l2c_cfg_info*) {}
static void disc(UINT16, BOOLEAN) {}
static void data(UINT16, BT_HDR* p) {
    GKI_freebuf(p);
}
static const l2c_appl_info appl = {ind, NULL, NULL, cfg, cfg, disc, NULL, NULL, data, NULL, NULL};

static void drain(void) {
    void* p;
    while ((p = gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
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
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btu_cb.cmd_ctrl[0].credits = 50;
    btu_cb.hcit_acl_data_size = 27;
    btu_cb.hcit_acl_pkt_size = 31;
    l2c_link_processs_num_bufs(8);
    L2CA_Register(0x1001, &appl);
    const BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->link_state = LINK_CONNECTED;
    l->handle = 1;
    l2c_ccb* open = l2cu_allocate_ccb(l, 0);
    open->p_rcb = l2cu_find_rcb_by_psm(0x1001);
    open->remote_cid = 0x80;
    open->chnl_state = CST_OPEN;
    l2c_ccb* conf = l2cu_allocate_ccb(l, 0);
    conf->p_rcb = open->p_rcb;
    conf->remote_cid = 0x81;
    conf->chnl_state = CST_CONFIG;
    if (size >= 1 && size <= 4096) {
        if (!(in[0] & 1)) {
            UINT16 n = (UINT16)(size - 1);
            UINT8* p = (UINT8*)malloc(n ? n : 1);
            if (n) memcpy(p, in + 1, n);
            process_l2cap_cmd(l, p, n);
            free(p);
        } else {
            size_t at = 1;
            while (at + 3 <= size) {
                UINT8 flags = in[at];
                UINT16 len = (UINT16)(in[at + 1] | (in[at + 2] << 8));
                at += 3;
                if (len > size - at) len = (UINT16)(size - at);
                BT_HDR* m = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
                if (!m) break;
                m->event = BTU_MSG_ACL_DATA;
                m->offset = 0;
                m->layer_specific = 0;
                UINT8* h = (UINT8*)(m + 1);
                h[0] = 1;
                h[1] = (UINT8)((flags & 0x30) | ((flags & 0x80) ? 0x02 : 0)); /* sometimes another handle */
                h[2] = (UINT8)len;
                h[3] = (UINT8)(len >> 8);
                m->len = 4;
                m = l2cap_link_chk_pkt_start(m);
                /* what the transport does: the payload only when it fits its buffer */
                if (m && (UINT32)m->offset + m->len + len + sizeof(BT_HDR) <= GKI_get_buf_size(m)) {
                    memcpy((UINT8*)(m + 1) + m->offset + m->len, in + at, len);
                    m->len = (UINT16)(m->len + len);
                    if (len == 0 || l2cap_link_chk_pkt_end()) l2c_rcv_acl_data(m);
                } else if (m) {
                    /* the transport drops what does not fit; L2CAP must not keep it */
                    if (l->in_use && l->p_hcit_rcv_acl == m) l->p_hcit_rcv_acl = NULL;
                    GKI_freebuf(m);
                }
                at += len;
                drain();
            }
        }
    }
    drain();
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use) l2cu_release_lcb(&l2cb.lcb_pool[i]);
    for (int i = 0; i < MAX_L2CAP_CHANNELS; i++)
        if (l2cb.ccb_pool[i].in_use) l2cu_release_ccb(&l2cb.ccb_pool[i]);
    void* b;
    while ((b = GKI_dequeue(&l2cb.rcv_hold_q)) != NULL) GKI_freebuf(b);
    btu_stop_timer(&l2cb.rcv_hold_tle);
    drain();
    return 0;
}
