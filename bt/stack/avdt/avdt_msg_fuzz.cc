/* A hostile peer's signalling packets: each input is a run of packets (a length byte, then
 * the packet) fed to reassembly; every whole message is parsed as command, answer and
 * reject of its signal, and configurations parsed are built again. */
#include <stdlib.h>
#include <string.h>

#include "avdt_int.h"

// The pool and the two allocated control blocks are set up once and last across inputs, while rx,
// the message being reassembled, belongs to a single input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        avdt_cb.trace_level = 0;
        // Slots 0 and 2 stand for SEIDs 1 and 3, so an input can name known stream endpoints with
        // an unknown one, 2, between them.
        avdt_cb.scb[0].allocated = TRUE;
        avdt_cb.scb[2].allocated = TRUE;
        init = true;
    }
    BT_HDR* rx = NULL;
    while (size > 0) {
        size_t n = data[0];
        data++;
        size--;
        // A length byte that promises more than is left is clipped: 200 with 3 bytes remaining
        // gives a 3-byte packet, and the loop then ends.
        if (n > size) n = size;
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
        if (p == NULL) break;
        // The packet sits 8 bytes past the header. As n comes from one byte, at most 8 + 255 = 263
        // bytes of the buffer are used.
        p->offset = 8;
        p->len = (UINT16)n;
        memcpy((UINT8*)(p + 1) + 8, data, n);
        data += n;
        size -= n;
        // p is handed over here and not touched again; only a returned message is freed in this
        // loop.
        BT_HDR* msg = avdt_msg_asmbl(&rx, p);
        if (msg == NULL) continue;
        const UINT8* m = (const UINT8*)(msg + 1) + msg->offset;
        if (msg->len >= 2) {
            UINT8 sig = (UINT8)(m[1] & 0x3F);
            const UINT8* b = m + 2;
            UINT16 len = (UINT16)(msg->len - 2);
            tAVDT_CFG cfg;
            tAVDT_SEP_INFO seps[8];
            tAVDT_MSG pm;
            memset(&pm, 0, sizeof(pm));
            pm.p_cfg = &cfg;
            pm.p_sep_info = seps;
            pm.num_sep_info = 8;
            UINT8 out[600];
            if (avdt_msg_prs_cmd(&pm, b, len, sig) == 0 &&
                (sig == AVDT_SIG_SETCONFIG || sig == AVDT_SIG_RECONFIG)) {
                UINT8* q = out;
                avdt_msg_bld_rsp(AVDT_SIG_GETCONFIG, &q, &pm);
                if (q > out + sizeof(out)) abort();
            }
            // The command parse has written its results into pm. num_sep_info in particular has to
            // go back to 8, since the answer parser takes it as the capacity of seps and returns
            // the count in it.
            memset(&pm, 0, sizeof(pm));
            pm.p_cfg = &cfg;
            pm.p_sep_info = seps;
            pm.num_sep_info = 8;
            if (avdt_msg_prs_rsp(&pm, b, len, sig) == 0 &&
                (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP)) {
                UINT8* q = out;
                avdt_msg_bld_rsp(AVDT_SIG_GET_ALLCAP, &q, &pm);
                if (q > out + sizeof(out)) abort();
                /* what is built reads back the same */
                tAVDT_CFG again;
                UINT8 elem;
                if (avdt_msg_prs_cfg(&again, out, (UINT16)(q - out), &elem, AVDT_SIG_GET_ALLCAP) != 0)
                    abort();
                // An answer carries at most one codec element, so the count is reduced to 0 or 1
                // before comparing.
                if (again.num_codec != (cfg.num_codec ? 1 : 0)) abort();
                // The first byte of codec_info counts the bytes after it, hence the + 1 to cover
                // the count itself.
                if (cfg.num_codec && memcmp(again.codec_info, cfg.codec_info, cfg.codec_info[0] + 1)) abort();
            }
            avdt_msg_prs_rej(&pm, b, len, sig);
        }
        GKI_freebuf(msg);
    }
    // An input may stop between a start and its end packet, which leaves a partial message in rx.
    if (rx) GKI_freebuf(rx);
    return 0;
}
