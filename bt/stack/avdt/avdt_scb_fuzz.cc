/* A hostile peer against whole streams: the signalling channel, a media channel and this
 * side's requests, through the stream machine, the channel machine and the adaptation
 * layer over a stand-in L2CAP. Each input is a run of steps (an op byte, a length byte,
 * then that many bytes). Whatever goes out must fit the channel's MTU, and every buffer
 * handed to AVDTP must come back (the sanitizer's leak check). */
#include <stdlib.h>
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "l2c_api.h"
#include "l2ca_edge.h"

const l2c_appl_info* avdt_l2c_appl_info(void);

static tBTM_SEC_CBACK* g_sec_cb;

/* the peer's MTU of every channel here is 48, media packets aside */
static void check_write(UINT16, const BT_HDR* p) {
    if (p->layer_specific == AVDT_CHAN_SIG && p->len > 48) abort();
}
UINT8 btm_sec_mx_access_request(BD_ADDR, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* cb, void*) {
    g_sec_cb = cb;
    return BTM_CMD_STARTED;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p, UINT16 type, UINT32) {
    p->event = type;
    p->active = 1;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p) {
    p->active = 0;
}
BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void DispAvdtMsg(BT_HDR*, BOOLEAN) {}

static BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
static void cback(UINT8, BD_ADDR, UINT8, void*) {}
static void strm(UINT8 hdl, BD_ADDR, UINT8 event, void* p) {
    /* the upper layer accepts what the peer configures */
    if (event == AVDT_CONFIG_IND_EVT) AVDT_ConfigRsp(hdl, ((tAVDT_MSG*)p)->label, 0, 0);
}

static void security_done(void) {
    if (g_sec_cb == NULL) return;
    tBTM_SEC_CBACK* cb = g_sec_cb;
    g_sec_cb = NULL;
    cb(kPeer, NULL, BTM_SUCCESS);
}

static void configure(const l2c_appl_info* l2c, UINT16 lcid, UINT16 mtu) {
    l2c_cfg_info c;
    memset(&c, 0, sizeof(c));
    c.mtu_present = TRUE;
    c.mtu = mtu;
    l2c->pL2CA_ConfigInd_Cb(lcid, &c);
    memset(&c, 0, sizeof(c));
    l2c->pL2CA_ConfigCfm_Cb(lcid, &c);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    const l2c_appl_info* l2c = avdt_l2c_appl_info();
    bt_edge::l2ca_reset();
    bt_edge::l2ca.next_lcid = 0x41;
    bt_edge::l2ca.lcid_limit = 0x49;
    bt_edge::l2ca.keep_out = false;
    bt_edge::l2ca.on_write = check_write;
    g_sec_cb = NULL;
    tAVDT_REGISTRATION reg = {48, 4, 4, 2, 0};
    AVDT_Register(&reg, cback);
    static const UINT8 sbc[] = {6, 0, 0, 0xFF, 0xFF, 2, 53};
    for (UINT8 tsep = 0; tsep < 2; tsep++) {
        tAVDT_STREAM_CREATE cs;
        memset(&cs, 0, sizeof(cs));
        memcpy(cs.cfg.codec_info, sbc, sizeof(sbc));
        cs.cfg.num_codec = 1;
        cs.cfg.psc_mask = (UINT16)(AVDT_PSC_TRANS | (tsep ? AVDT_PSC_REPORT : 0));
        cs.p_ctrl_cback = strm;
        cs.mtu = 672;
        cs.tsep = tsep;
        cs.nsc_mask = tsep ? AVDT_NSC_SUSPEND : 0;
        UINT8 h;
        AVDT_CreateStream(&h, &cs);
    }
    /* the peer opens the signalling channel */
    l2c->pL2CA_ConnectInd_Cb(kPeer, 0x40, AVDT_PSM, 1);
    security_done();
    configure(l2c, 0x40, 48);
    tAVDT_CFG cfg;
    memset(&cfg, 0, sizeof(cfg));
    memcpy(cfg.codec_info, sbc, sizeof(sbc));
    cfg.num_codec = 1;
    cfg.psc_mask = AVDT_PSC_TRANS;
    while (size >= 2) {
        UINT8 op = data[0];
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        UINT8 hdl = (UINT8)(1 + (op >> 4) % 2);
        switch (op & 0x0F) {
            case 0:
            case 1:
            case 2: { /* a packet on a channel: signalling, or the one after it */
                UINT16 lcid = (UINT16)(0x40 + (op & 0x0F));
                BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
                if (p == NULL) break;
                p->offset = 8;
                p->len = (UINT16)(n > 600 ? 600 : n);
                memcpy((UINT8*)(p + 1) + 8, data, p->len);
                l2c->pL2CA_DataInd_Cb(lcid, p);
                break;
            }
            case 3: /* the peer connects a transport channel */
                l2c->pL2CA_ConnectInd_Cb(kPeer, (UINT16)(0x41 + (n & 3)), AVDT_PSM, 2);
                configure(l2c, (UINT16)(0x41 + (n & 3)), (UINT16)(48 + n));
                break;
            case 4: /* one of ours connects */
                l2c->pL2CA_ConnectCfm_Cb((UINT16)(0x41 + (n & 3)), (UINT16)(n & 0x10 ? 4 : 0));
                configure(l2c, (UINT16)(0x41 + (n & 3)), 672);
                break;
            case 5:
                l2c->pL2CA_DisconnectInd_Cb((UINT16)(0x40 + (n & 3)), TRUE);
                break;
            case 6:
                AVDT_OpenReq(hdl, kPeer, (UINT8)(1 + (n & 3)), &cfg);
                break;
            case 7:
                AVDT_StartReq(&hdl, 1);
                break;
            case 8:
                AVDT_SuspendReq(&hdl, 1);
                break;
            case 9:
                AVDT_CloseReq(hdl);
                break;
            case 10:
                AVDT_AbortReq(hdl);
                break;
            case 11: { /* media to write */
                BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
                if (p == NULL) break;
                p->offset = 20;
                p->len = (UINT16)n;
                AVDT_WriteReq(hdl, p, 0, 96);
                break;
            }
            case 12: { /* a timer runs out */
                tAVDT_SCB* s = avdt_scb_by_hdl(hdl);
                if (n & 1) {
                    if (s && s->timer_entry.active) avdt_process_timeout(&s->timer_entry);
                } else if (avdt_cb.ccb[0].allocated && avdt_cb.ccb[0].timer_entry.active) {
                    avdt_process_timeout(&avdt_cb.ccb[0].timer_entry);
                }
                break;
            }
            case 13:
                l2c->pL2CA_CongestionStatus_Cb((UINT16)(0x40 + (n & 3)), (BOOLEAN)(n >> 7));
                break;
            case 14:
                AVDT_RemoveStream(hdl);
                break;
            default:
                if (n & 1) {
                    /* multiplexed media from a buffer that outlives the run */
                    static UINT8 media[255 * 9];
                    tAVDT_SCB* s = avdt_scb_by_hdl(hdl);
                    if (s) s->curr_cfg.mux_tsid_media = (UINT8)(n >> 3);
                    AVDT_WriteDataReq(hdl, media, (UINT32)(n * 9), 0, 96, 0);
                } else {
                    AVDT_DiscoverReq(kPeer, NULL, 0, cback);
                }
                break;
        }
        data += n;
        size -= n;
    }
    /* the link goes: everything it held is released */
    l2c->pL2CA_DisconnectInd_Cb(0x40, FALSE);
    for (UINT16 lcid = 0x41; lcid < 0x4A; lcid++) l2c->pL2CA_DisconnectInd_Cb(lcid, FALSE);
    for (UINT8 h = 1; h <= AVDT_NUM_SCB; h++) {
        tAVDT_SCB* s = avdt_scb_by_hdl(h);
        if (s && s->p_pkt) {
            GKI_freebuf(s->p_pkt);
            s->p_pkt = NULL;
        }
    }
    return 0;
}
