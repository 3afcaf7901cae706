// Requests from the air into the printing servers: a run of packets, each a request of the
// operation the input chooses with whatever headers follow, into a printer's job server
// (documents, SOAP requests, aborts) or, with BPP_FUZZ_OBJ, into the sender's
// referenced-object service. OBEX is the real one over the scripted port (the answers go to
// a session it does not have and are dropped there); the file call-outs answer at once. No
// read outside a packet, no buffer kept past the run.
#include <stdint.h>
#include <string.h>

#include <deque>

#include "bpp_int.h"
#include "btm_int.h"
#include "bpp_test_stubs.h"
#include "btm_edge.h"
#include "btu_timer_edge.h"
#include "goep_edge.h"
#include "port_edge.h"
#include "sdp_api_edge.h"

namespace {

int files;  // open file handles of the call-outs

void answer(UINT16 evt, const tBPP_CI& ci) {
    tBPP_MSG* p = (tBPP_MSG*)GKI_getbuf(sizeof(tBPP_MSG));
    if (p == NULL) return;
    memset((void*)p, 0, sizeof(*p));
    p->hdr.event = evt;
    p->ci = ci;
    bpp_test_q.push_back(&p->hdr);
}

const uint8_t* g_in;
size_t g_left;
UINT8 take() {
    if (g_left == 0) return 0;
    g_left--;
    return *g_in++;
}

void co_open(const char*, UINT16, UINT32, UINT16 evt, UINT8) {
    UINT8 b = take();
    tBPP_CI ci{};
    ci.fd = (b & 3) == 3 ? -1 : 3 + files;
    ci.status = (b & 3) == 3 ? 1 : ((b & 0x0C) == 0x0C ? 2 : 0);
    if (ci.status) ci.fd = -1;
    ci.size = (UINT32)take() << 4;
    if (ci.fd >= 0) files++;
    answer(evt, ci);
}
void co_close(INT32 fd, UINT8) {
    if (fd >= 0) files--;
}
void co_write(INT32 fd, const UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    volatile UINT8 sink = n ? p[n - 1] : 0;
    (void)sink;
    tBPP_CI ci{};
    ci.fd = fd;
    ci.status = take() == 0xFF ? 1 : 0;
    answer(evt, ci);
}
void co_read(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    UINT8 b = take();
    tBPP_CI ci{};
    ci.fd = (b & 0x80) ? fd + 1 : fd;
    UINT16 got = (UINT16)(b & 0x3F) < n ? (UINT16)(b & 0x3F) : n;
    memset(p, 'x', got);
    ci.num_read = got;
    ci.status = (b & 0x40) ? 4 : 0;
    answer(evt, ci);
}
void co_seek(INT32, UINT32, UINT8, UINT8) {}
void cback(UINT8 handle, UINT8 chnl, UINT8 event, void*) {
    /* the application answers what it is asked, as the input says */
    UINT8 b = take();
    if (chnl == BPP_OBJ_CHNL && event == BPP_SND_GET_REF_OBJ_EVT) {
        BPP_GetRefObjRsp((b & 1) ? "obj" : NULL);
    } else if (event == BPP_PR_DOC_EVT || event == BPP_PR_DOC_JOB_EVT) {
        BPP_NameRsp(handle, (b & 1) ? "doc" : "", (b & 2) ? OBX_RSP_OK : (UINT8)(0x20 + (b >> 2)));
    } else if (event == BPP_OP_GET_PR_ATTRS) {
        tBPP_ATTR_LIST l(1);
        l[0].attr = 1;
        l[0].type = BPP_IT_TEXT;
        l[0].text.push_back('p');
        BPP_GetPrAttrsRsp(handle, chnl, &l, 0);
    } else if (event == BPP_OP_CREATE_JOB) {
        BPP_CreateJobRsp(handle, b, 0);
    } else if (event == BPP_OP_GET_EVENT) {
        BPP_GetEventRsp(handle, NULL, 0);
    } else if (event == BPP_OP_CANCEL_JOB) {
        BPP_CancelJobRsp(handle, chnl, b, 0);
    }
}
const tBPP_FS_CO co = {co_open, co_close, co_write, co_read, co_seek, cback};

void drain() {
    bpp_test_drain(400);
    /* what a loop may have left: freed as the stack task would after handling */
    while (!bpp_test_q.empty()) {
        tBPP_MSG* m = (tBPP_MSG*)bpp_test_q.front();
        bpp_test_q.pop_front();
        if (m->hdr.event == BPP_SR_API_GET_RSP_EVT && m->hdr.offset != BPP_OBJ_CHNL) bpp_free_soap(m);
        GKI_freebuf(m);
    }
}

void post_obx(UINT8 chnl, UINT8 handle, UINT16 code, UINT8 obx_evt, BT_HDR* pkt, UINT8 final) {
    tBPP_MSG* p = (tBPP_MSG*)GKI_getbuf(sizeof(tBPP_MSG));
    if (p == NULL) {
        if (pkt) GKI_freebuf(pkt);
        return;
    }
    memset((void*)p, 0, sizeof(*p));
    p->hdr.event = code;
    p->hdr.offset = chnl;
    p->hdr.layer_specific = handle;
    p->obx.obx_handle = 0x7F7F; /* no session of OBEX's: every answer is dropped there */
    p->obx.obx_event = obx_evt;
    p->obx.p_pkt = pkt;
    p->obx.data.req.final = final;
    bpp_test_q.push_back(&p->hdr);
    drain();
}

[[maybe_unused]] const BD_ADDR peer = {0, 0x11, 0x22, 0, 0, 0x0a};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        OBX_Init();
        return true;
    }();
    (void)init;
    if (size > 20000) return 0;
    g_in = data;
    g_left = size;
    bt_edge::btm_reset();
    bt_edge::goep_reset();
    bt_edge::sdp_api_reset();
    bt_edge::port_reset();
    bt_edge::btu_timers_reset();
    BPP_Init();
    bpp_cb.trace_level = 0;
#if defined(BPP_FUZZ_OBJ)
    const UINT8 chnl = BPP_OBJ_CHNL, handle = 1;
    bpp_test_start_obj_service(&co, peer);
    drain();
    memcpy(bpp_snd_cb.obj_srv.peer, peer, BD_ADDR_LEN);
#else
    const UINT8 chnl = BPP_JOB_CHNL, handle = 1;
    tBPP_PRINTER_START ps;
    memset(&ps, 0, sizeof(ps));
    ps.co = co;
    ps.job_scn = 6;
    ps.sts_scn = 7;
    ps.num_inst = 1;
    BPP_StartPrinter(&ps);
    drain();
#endif
    /* the connect that opens the channel, with the channel's target */
    BT_HDR* c = OBX_HdrInit(0, OBX_CMD_POOL_SIZE);
    OBX_AddTargetHdr(c, bpp_target_of(chnl), 16);
    post_obx(chnl, handle, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, c, 1);
    static const UINT8 evts[4] = {OBX_PUT_REQ_EVT, OBX_GET_REQ_EVT, OBX_ABORT_REQ_EVT,
                                  OBX_DISCONNECT_REQ_EVT};
    while (g_left >= 3) {
        UINT8 k = take();
        UINT16 n = (UINT16)((take() << 8) | take());
        if (n > g_left) n = (UINT16)g_left;
        UINT8 ev = evts[k & 3];
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + 3 + n));
        if (p == NULL) break;
        p->event = ev;
        p->offset = 8;
        p->len = (UINT16)(3 + n);
        p->layer_specific = 0;
        UINT8* d = (UINT8*)(p + 1) + 8;
        BOOLEAN final = (k & 4) != 0;
        d[0] = (UINT8)((ev == OBX_PUT_REQ_EVT ? OBX_REQ_PUT : OBX_REQ_GET) | (final ? OBX_FINAL : 0));
        d[1] = (UINT8)((3 + n) >> 8);
        d[2] = (UINT8)(3 + n);
        memcpy(d + 3, g_in, n);
        g_in += n;
        g_left -= n;
        post_obx(chnl, handle, BPP_SR_OBX_EVT, ev, p, final);
        if (k & 0x80) {
            /* the link goes away in the middle */
            post_obx(chnl, handle, BPP_SR_OBX_CLOSE_EVT, OBX_CLOSE_IND_EVT, NULL, 0);
            post_obx(chnl, handle, BPP_SR_OBX_CONN_EVT, OBX_CONNECT_REQ_EVT, NULL, 1);
        }
    }
    post_obx(chnl, handle, BPP_SR_OBX_CLOSE_EVT, OBX_CLOSE_IND_EVT, NULL, 0);
#if !defined(BPP_FUZZ_OBJ)
    BPP_StopPrinter();
#endif
    drain();
    /* nothing stays behind the run: the blocks own no buffer any more */
    tBPP_SR_CB* blocks[] = {&bpp_cb.inst[0].job, &bpp_cb.sts[0], &bpp_snd_cb.obj_srv};
    for (tBPP_SR_CB* b : blocks) {
        if (b->p_pkt) GKI_freebuf(b->p_pkt);
        free(b->p_name);
        free(b->p_rsp);
        bpp_soap_parser_free(b->p_parse);
    }
    files = 0;
    return 0;
}
