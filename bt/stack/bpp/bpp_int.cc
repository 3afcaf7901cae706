/* The printing core's control blocks, the stack task's two handlers, and helpers both
 * roles share. */
#include <string.h>

#include "bpp_int.h"
#include "btu.h"

#define BPP_UUID16(u)                                                                                    \
    {                                                                                                    \
        0x00, 0x00, (UINT8)((u) >> 8), (UINT8)(u), 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, \
            0x9B, 0x34, 0xFB                                                                             \
    }
const UINT8 bpp_job_target[16] = BPP_UUID16(0x1118);
const UINT8 bpp_sts_target[16] = BPP_UUID16(0x1123);
const UINT8 bpp_ref_obj_target[16] = BPP_UUID16(0x1120);

const UINT8* bpp_target_of(UINT8 chnl) {
    switch (chnl) {
        case BPP_JOB_CHNL:
            return bpp_job_target;
        case BPP_STS_CHNL:
            return bpp_sts_target;
        default:
            return bpp_ref_obj_target;
    }
}

BOOLEAN bpp_target_matches(UINT8 chnl, const UINT8* p, UINT16 len) {
    const UINT8* t = bpp_target_of(chnl);
    if (len == 16 || len == 4) return memcmp(p, t, len) == 0;
    if (len == 2) return memcmp(p, t + 2, 2) == 0;
    return FALSE;
}

static void bpp_route_pr(BT_HDR* p) {
    bpp_pr_proc_event(p);
    GKI_freebuf(p);
}

static void bpp_route_snd(BT_HDR* p) {
    bpp_snd_proc_event(p);
    GKI_freebuf(p);
}

void BPP_Init(void) {
    /* the blocks hold only plain fields and pointers */
    memset((void*)&bpp_cb, 0, sizeof(bpp_cb));
    memset((void*)&bpp_snd_cb, 0, sizeof(bpp_snd_cb));
    bpp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    /* the stack task hands the two message ranges over; the handlers free nothing */
    btu_register_event_range(BTU_MSG_BPP_PR, bpp_route_pr);
    btu_register_event_range(BTU_MSG_BPP_SND, bpp_route_snd);
}

UINT16 bpp_ci_event_id(UINT8 handle, UINT8 chnl) {
    return (UINT16)((handle << 3) | (chnl << 6));
}

void bpp_close_fd(INT32* p_fd, tBPP_CO_CLOSE* p_close, UINT8 app_id) {
    if (*p_fd >= 0 && p_close) p_close(*p_fd, app_id);
    *p_fd = -1;
}

void bpp_free_pkt(BT_HDR** pp) {
    if (*pp) GKI_freebuf(*pp);
    *pp = NULL;
}

void bpp_put_u32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)(v >> 24);
    p[1] = (UINT8)(v >> 16);
    p[2] = (UINT8)(v >> 8);
    p[3] = (UINT8)v;
}

UINT32 bpp_get_u32(const UINT8* p) {
    return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

/* the SOAP text line by line at debug level; the packet is left as it was */
void bpp_int_trace_soap(const UINT8* p, UINT16 len) {
    if (bpp_cb.trace_level < 5 || p == NULL) return;
    UINT16 i = 0;
    while (i < len) {
        UINT16 s = i;
        while (i < len && p[i] != '\r' && p[i] != '\n') i++;
        BPP_TRACE_DEBUG("%.*s", (int)(i - s), (const char*)p + s);
        if (i < len && p[i] == '\r') i++;
        if (i < len && p[i] == '\n') i++;
    }
}

/* the packet of an OBEX event message that no action took */
static void bpp_free_obx_pkt(tBPP_MSG* p, UINT16 first) {
    if (p->hdr.event >= first && p->hdr.event <= first + 3 && p->obx.p_pkt) {
        GKI_freebuf(p->obx.p_pkt);
        p->obx.p_pkt = NULL;
    }
}

/* a file call-in answer carries its block in the event: restore it */
static void bpp_decode_ci(BT_HDR* p, UINT16 base) {
    UINT16 e = p->event;
    p->event = (UINT16)(base | (e & 7));
    p->layer_specific = (e >> 3) & 7;
    p->offset = (e >> 6) & 3;
    BPP_TRACE_EVENT("bpp_proc_ci_event handle: %d, chnl: %d, event: 0x%x", p->layer_specific, p->offset,
                    p->event);
}

void bpp_snd_proc_event(BT_HDR* p_hdr) {
    tBPP_MSG* p = (tBPP_MSG*)p_hdr;
    if (p_hdr->event > 0x6212) bpp_decode_ci(p_hdr, 0x6200);
    UINT8 chnl = (UINT8)p_hdr->offset, handle = (UINT8)p_hdr->layer_specific;
    if (chnl == BPP_OBJ_CHNL) {
        if (handle >= 1 && handle <= BPP_MAX_INST)
            bpp_cl_sm_execute(&bpp_cb.inst[handle - 1].obj, p_hdr->event, p);
    } else if (chnl == BPP_JOB_CHNL || chnl == BPP_STS_CHNL) {
        tBPP_CL_CB* cb = chnl == BPP_JOB_CHNL ? &bpp_snd_cb.job : &bpp_snd_cb.sts;
        if (p_hdr->event == BPP_CL_API_START_EVT) {
            if (chnl == BPP_JOB_CHNL)
                bpp_job_clt_start(cb, p);
            else
                bpp_sts_clt_start(cb, p);
        } else {
            bpp_cl_sm_execute(cb, p_hdr->event, p);
        }
    }
    if (p_hdr->event == BPP_CL_API_GET_EVT && chnl != BPP_OBJ_CHNL) bpp_free_soap(p);
    bpp_free_obx_pkt(p, BPP_CL_OBX_CONN_RSP_EVT);
}

void bpp_pr_proc_event(BT_HDR* p_hdr) {
    tBPP_MSG* p = (tBPP_MSG*)p_hdr;
    BPP_TRACE_EVENT("bpp_pr_proc_event handle: %d, chnl: %d, event: 0x%x", p_hdr->layer_specific,
                    p_hdr->offset, p_hdr->event);
    if (p_hdr->event > 0x610E) bpp_decode_ci(p_hdr, 0x6100);
    UINT8 chnl = (UINT8)p_hdr->offset, handle = (UINT8)p_hdr->layer_specific;
    if (chnl == 0 || chnl > BPP_OBJ_CHNL) {
        BPP_TRACE_ERROR("invalid channel");
    } else if (chnl == BPP_OBJ_CHNL) {
        if (p_hdr->event == BPP_SR_API_START_EVT)
            bpp_start_object_chnl(p);
        else
            bpp_sr_sm_execute(&bpp_snd_cb.obj_srv, p_hdr->event, p);
    } else if (handle == BPP_SND_HANDLE) {
        BPP_TRACE_EVENT("req: %d", p->setup.req);
        if (p->setup.req == 0)
            bpp_start_printer(p);
        else if (p->setup.req == 1)
            bpp_stop_printer(p);
    } else if (handle >= 1 && handle <= bpp_cb.num_inst) {
        tBPP_SR_CB* cb = chnl == BPP_JOB_CHNL ? &bpp_cb.inst[handle - 1].job : &bpp_cb.sts[handle - 1];
        bpp_sr_sm_execute(cb, p_hdr->event, p);
    } else {
        BPP_TRACE_EVENT("illegal BPP handle: %d", handle);
    }
    if (p_hdr->event == BPP_SR_API_GET_RSP_EVT && chnl != BPP_OBJ_CHNL) bpp_free_soap(p);
    bpp_free_obx_pkt(p, BPP_SR_OBX_CONN_EVT);
}
