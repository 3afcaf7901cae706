// The A2MP receive side: one connected link whose A2MP channel is up, so that the peer is
// a known remote host. The first byte chooses: even, the rest goes through the message
// readers alone, in a buffer of exactly its length so that a read past it shows; odd, the
// rest is a stream of messages {length u16, bytes} each handed to the fixed channel's data
// callback as L2CAP would, the answers going to the transport.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "gki_int.h"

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
    btm_init();
    l2c_init();
    amp_init();
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    btu_cb.cmd_ctrl[0].credits = 50;
    btu_cb.hcit_acl_data_size = 1021;
    btu_cb.hcit_acl_pkt_size = 1025;
    l2c_link_processs_num_bufs(8);
    BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->link_state = LINK_CONNECTED;
    l->handle = 1;
    l->peer_chnl_mask[0] = 0x0E;
    amp_sign_connect_ind(a, TRUE, 0);
    if (size >= 1 && size <= 8192) {
        if ((in[0] & 1) == 0) {
            std::vector<UINT8> msg(in + 1, in + size);
            tAMP_MSG_HDR h;
            tAMP_MSG_FIELDS f;
            if (amp_parse_msg_hdr(msg.data(), (UINT16)msg.size(), &h)) amp_parse_msg(&h, &f);
        } else {
            size_t at = 1;
            while (at + 2 <= size) {
                size_t n = (size_t)(in[at] | (in[at + 1] << 8)) % 700;
                at += 2;
                if (n > size - at) n = size - at;
                BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
                if (!p) break;
                p->offset = 0;
                p->len = (UINT16)n;
                memcpy(p + 1, in + at, n);
                at += n;
                amp_sig_data_ind(a, p);
                drain();
            }
        }
    }
    drain();
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
    l2cu_release_lcb(l);
    drain();
    return 0;
}
