/* A hostile peer's AVCTP packets: runs of (length byte, packet) on the control channel,
 * or one packet on the browsing channel when the first byte is odd. */
#include <stdlib.h>
#include <string.h>

#include "avct_int.h"

// Builds one link and one connection for PID 0x110E by hand in a zeroed avct_cb, then hands the
// input to the receive path packet by packet. Buffers that come out, as answers or as delivered
// messages, are freed in L2CA_DataWrite and msg_cback.
UINT8 L2CA_DataWrite(UINT16, BT_HDR* p) {
    GKI_freebuf(p);
    return 1;
}
void DispAvct(BT_HDR*, BOOLEAN) {}

static void msg_cback(UINT8, UINT8, UINT8, BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    volatile UINT8 sum = 0;
    // Reads each delivered byte, so a memory checker notices a length that runs past the buffer;
    // volatile keeps the loop from being optimised away.
    for (UINT16 i = 0; i < p->len; i++) sum = (UINT8)(sum + d[i]);
    GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    if (size < 1) return 0;
    memset(&avct_cb, 0, sizeof(avct_cb));
    tAVCT_LCB* lcb = &avct_cb.lcb[0];
    lcb->allocated = 1;
    lcb->peer_mtu = 48;
    GKI_init_q(&lcb->tx_q);
    avct_cb.ccb[0].p_msg_cback = msg_cback;
    avct_cb.ccb[0].pid = 0x110E;
    avct_cb.ccb[0].role = 1;
    avct_cb.ccb[0].control = 0;
    avct_cb.ccb[0].p_lcb = lcb;
    avct_cb.ccb[0].allocated = 1;
    BOOLEAN browse = data[0] & 1;
    data++;
    size--;
    while (size > 0) {
        size_t n = data[0];
        data++;
        size--;
        // A length beyond the input is cut: 200 with 10 bytes left gives 10.
        if (n > size) n = size;
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        if (p == NULL) break;
        p->offset = 8;
        p->len = (UINT16)n;
        memcpy((UINT8*)(p + 1) + 8, data, n);
        data += n;
        size -= n;
        if (browse)
            avct_bcb_msg_ind(lcb, p);
        else
            avct_lcb_msg_ind(lcb, p);
    }
    // The next run zeroes avct_cb, which would lose an unfinished message's buffer.
    if (lcb->p_rx_msg) GKI_freebuf(lcb->p_rx_msg);
    return 0;
}
