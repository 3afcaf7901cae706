/* A hostile peer's media and report packets: the first byte picks the reader, the rest is
 * the packet. None may read past the packet or hand out a payload outside it. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "avdt_int.h"

static const UINT8* g_lo;
static const UINT8* g_hi;

static BOOLEAN piece(const tAVDT_AL_PIECE* x, void*) {
    if (x->len && (x->p < g_lo || x->p + x->len > g_hi)) abort();
    return x->tsid != 0x1F;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    avdt_cb.trace_level = 0;
    if (size < 1 || size > 4000) return 0;
    std::vector<UINT8> mem(sizeof(BT_HDR) + 4 + size);
    BT_HDR* p = (BT_HDR*)mem.data();
    p->offset = 4;
    p->len = (UINT16)(size - 1);
    memcpy(mem.data() + sizeof(BT_HDR) + 4, data + 1, size - 1);
    g_lo = mem.data() + sizeof(BT_HDR) + 4;
    g_hi = g_lo + p->len;
    switch (data[0] % 3) {
        case 0: {
            tAVDT_MEDIA_HDR h;
            if (avdt_pkt_prs_media(p, &h)) {
                const UINT8* d = (const UINT8*)(p + 1) + p->offset;
                if (d < g_lo || d + p->len > g_hi) abort();
            }
            break;
        }
        case 1: {
            UINT8 pt;
            tAVDT_REPORT_DATA r;
            if (avdt_pkt_prs_report(g_lo, p->len, &pt, &r) && pt == AVDT_RTCP_PT_SDES &&
                strnlen((const char*)r.cname, sizeof(r.cname)) > AVDT_MAX_CNAME_SIZE)
                abort();
            break;
        }
        default:
            avdt_pkt_walk_al(g_lo, p->len, piece, NULL);
            break;
    }
    return 0;
}
