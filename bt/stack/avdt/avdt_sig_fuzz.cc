/* A hostile peer on an open signalling channel: each input is a run of steps (an op byte,
 * a length byte, then a packet). Packets go through reassembly, parsing and the channel
 * machine; some ops first send one of this side's commands so that answers have
 * something to match. Whatever goes out must fit the peer's MTU. */
#include <stdlib.h>
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_timer_edge.h"
#include "btm_edge.h"

static UINT16 g_mtu = 48;

void avdt_ad_open_req(UINT8, tAVDT_CCB*, tAVDT_SCB*, UINT8) {}
void avdt_ad_close_req(UINT8, tAVDT_CCB*, tAVDT_SCB*) {}
UINT8 avdt_ad_write_req(UINT8, tAVDT_CCB*, tAVDT_SCB*, BT_HDR* p) {
    if (p->len > g_mtu) abort();
    GKI_freebuf(p);
    return 1;
}
UINT16 avdt_ad_sig_peer_mtu(tAVDT_CCB*) {
    return g_mtu;
}
void avdt_scb_event(tAVDT_SCB*, UINT8, void*) {}

static void cback(UINT8, BD_ADDR, UINT8, void*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    memset(&avdt_cb, 0, sizeof(avdt_cb));
    bt_edge::btu_timers_reset();
    bt_edge::btm_reset();
    avdt_cb.rcb.p_ctrl_cback = cback;
    avdt_cb.rcb.ret_tout = 4;
    avdt_cb.rcb.sig_tout = 4;
    avdt_ccb_init();
    static const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
    tAVDT_CCB* ccb = avdt_ccb_alloc(addr);
    for (int i = 0; i < 3; i++) {
        avdt_cb.scb[i].allocated = TRUE;
        avdt_cb.scb[i].p_ccb = ccb;
        avdt_cb.scb[i].state = (UINT8)(AVDT_SCB_OPEN_ST + (i & 1));
        avdt_cb.scb[i].nsc_mask = (UINT8)(i == 2 ? AVDT_NSC_SUSPEND : 0);
        avdt_cb.scb[i].cfg.num_codec = 1;
        avdt_cb.scb[i].cfg.codec_info[0] = 6;
    }
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    avdt_ccb_event(ccb, AVDT_CCB_LL_OPEN_EVT, &e);
    tAVDT_SEP_INFO seps[4];
    tAVDT_CFG cfg;
    while (size >= 2 && ccb->allocated) {
        UINT8 op = data[0];
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        memset(&e, 0, sizeof(e));
        e.p_cback = cback;
        /* one procedure at a time, as the interface allows */
        if (((op & 0x0F) == 1 || (op & 0x0F) == 2) && ccb->proc_busy) op = 0;
        switch (op & 0x0F) {
            case 1:
                e.p_data = seps;
                e.num_seps = 4;
                avdt_ccb_event(ccb, AVDT_CCB_API_DISCOVER_REQ_EVT, &e);
                break;
            case 2:
                e.p_data = &cfg;
                e.seid = 1;
                e.num_seps = (op & 0x10) ? AVDT_SIG_GET_ALLCAP : AVDT_SIG_GETCAP;
                avdt_ccb_event(ccb, AVDT_CCB_API_GETCAP_REQ_EVT, &e);
                break;
            case 3:
                e.hdls[0] = 1;
                e.hdls[1] = 2;
                e.num_hdls = 2;
                avdt_ccb_event(ccb, (op & 0x10) ? AVDT_CCB_API_SUSPEND_REQ_EVT : AVDT_CCB_API_START_REQ_EVT,
                               &e);
                break;
            case 4:
                e.err_code = AVDT_ERR_TIMEOUT;
                avdt_ccb_event(ccb, AVDT_CCB_RSP_TOUT_EVT, &e);
                break;
            default:
                break;
        }
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        if (p == NULL) break;
        p->offset = 8;
        p->len = (UINT16)n;
        memcpy((UINT8*)(p + 1) + 8, data, n);
        data += n;
        size -= n;
        avdt_msg_ind(ccb, p);
    }
    if (ccb->allocated) avdt_ccb_event(ccb, AVDT_CCB_LL_CLOSE_EVT, NULL);
    return 0;
}
