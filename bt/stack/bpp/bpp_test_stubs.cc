// The stack task's mailbox around the printing core, for its fuzz targets and tests; the
// device manager, GOEP's registration and SDP are the shared recorded edges.
#include "bpp_test_stubs.h"

#include <string.h>

#include "bpp_int.h"
#include "btu.h"
#include "goep_api.h"

std::deque<BT_HDR*> bpp_test_q;

void bpp_test_start_obj_service(const void* p_co, const BD_ADDR printer_addr) {
    bpp_snd_cb.co = *(const tBPP_FS_CO*)p_co;
    bpp_snd_cb.job.state = BPP_ST_CONN;
    memcpy(bpp_snd_cb.job.peer, printer_addr, BD_ADDR_LEN);
    tBPP_SR_CB* s = &bpp_snd_cb.obj_srv;
    s->fd = -1;
    s->p_co = &bpp_snd_cb.co;
    tBPP_MSG* st = bpp_msg_alloc(BPP_SR_API_START_EVT, BPP_OBJ_CHNL, 1, 0);
    st->start.scn = 9;
    bpp_test_q.push_back(&st->hdr);
}

int bpp_test_drain(int max) {
    int n = 0;
    for (; n < max && !bpp_test_q.empty(); n++) {
        BT_HDR* p = bpp_test_q.front();
        bpp_test_q.pop_front();
        if ((p->event & 0xFF00) == 0x6100)
            bpp_pr_proc_event(p);
        else
            bpp_snd_proc_event(p);
        GKI_freebuf(p);
    }
    return n;
}

void GOEP_SendMsg(void* p) {
    if (p) bpp_test_q.push_back((BT_HDR*)p);
}
