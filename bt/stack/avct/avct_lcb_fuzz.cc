/* A hostile peer against AVCTP's channels: each input is a run of steps (an op byte, a
 * length byte, then that many bytes) of L2CAP events on the control and browsing channels
 * and this side's requests, through the link and browsing machines. Whatever goes out
 * must fit the peer's MTU. */
#include <stdlib.h>
#include <string.h>

#include "avct_int.h"
#include "btm_int.h"
#include "l2ca_edge.h"

const l2c_appl_info* avct_l2c_appl_info(BOOLEAN browse);

static UINT16 g_peer_mtu[0x50];

static void check_write(UINT16 lcid, const BT_HDR* p) {
    if (lcid < 0x50 && g_peer_mtu[lcid] && p->len > g_peer_mtu[lcid]) abort();
}

void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return TRUE;
}
void DispAvct(BT_HDR*, BOOLEAN) {}

static BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
static void ctrl(UINT8, UINT8, UINT16, BD_ADDR) {}
static void msg(UINT8 h, UINT8 label, UINT8 cr, BT_HDR* p) {
    /* a target answers every command with what it got */
    if (cr == AVCT_CMD) {
        AVCT_MsgReq(h, label, AVCT_RSP, p);
        return;
    }
    GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    const l2c_appl_info* ctl = avct_l2c_appl_info(FALSE);
    const l2c_appl_info* br = avct_l2c_appl_info(TRUE);
    bt_edge::l2ca_reset();
    bt_edge::l2ca.lcid_limit = 0x4F;
    bt_edge::l2ca.keep_out = false;
    bt_edge::l2ca.on_write = check_write;
    memset(g_peer_mtu, 0, sizeof(g_peer_mtu));
    AVCT_Register(48, 1008, 0);
    UINT8 acp = 0xFF, intr = 0xFF;
    tAVCT_CONN_CREATE cc = {ctrl, msg, 0x110E, AVCT_ACP, AVCT_CONTROL_ACCEPT_COLLISION};
    AVCT_CreateConn(&acp, &cc, kPeer);
    AVCT_CreateBrowse(acp, AVCT_ACP);
    while (size >= 2) {
        UINT8 op = data[0];
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        const l2c_appl_info* a = (op & 0x10) ? br : ctl;
        UINT16 lcid = (UINT16)(0x40 + (n & 0x0F));
        switch (op & 0x0F) {
            case 0:
                a->pL2CA_ConnectInd_Cb(kPeer, lcid, (op & 0x10) ? AVCT_BR_PSM : AVCT_PSM, 1);
                break;
            case 1:
                a->pL2CA_ConnectCfm_Cb(lcid, (UINT16)(n >> 6));
                break;
            case 2: {
                l2c_cfg_info c;
                memset(&c, 0, sizeof(c));
                c.mtu_present = n & 0x20 ? TRUE : FALSE;
                c.mtu = (UINT16)(n * 9);
                /* The MTU is in force only where the channel takes the configuration: a control
                 * channel of that id, or a browsing one asked at least its minimum. */
                const UINT16 asked = c.mtu_present && c.mtu ? c.mtu : 672;
                if (op & 0x10) {
                    if (avct_bcb_by_lcid(lcid) != NULL && asked >= AVCT_BR_MTU_MIN)
                        g_peer_mtu[lcid] = asked > AVCT_BR_MTU_MAX ? AVCT_BR_MTU_MAX : asked;
                } else {
                    const tAVCT_LCB* l = avct_lcb_by_lcid(lcid);
                    if (l != NULL && l->ch_lcid == lcid) g_peer_mtu[lcid] = asked;
                }
                a->pL2CA_ConfigInd_Cb(lcid, &c);
                memset(&c, 0, sizeof(c));
                c.result = (UINT16)(n >> 7);
                a->pL2CA_ConfigCfm_Cb(lcid, &c);
                break;
            }
            case 3:
            case 4: { /* a packet on a channel */
                BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
                if (p == NULL) break;
                p->offset = 8;
                p->len = (UINT16)(n > 600 ? 600 : n);
                memcpy((UINT8*)(p + 1) + 8, data, p->len);
                a->pL2CA_DataInd_Cb((UINT16)(0x40 + (op >> 5)), p);
                break;
            }
            case 5:
                a->pL2CA_DisconnectInd_Cb(lcid, (BOOLEAN)(n & 1));
                break;
            case 6:
                a->pL2CA_DisconnectCfm_Cb(lcid, 0);
                break;
            case 7:
                a->pL2CA_CongestionStatus_Cb(lcid, (BOOLEAN)(n & 1));
                break;
            case 8: {
                tAVCT_CONN_CREATE ic = {ctrl, msg, (UINT16)(0x110E + (n & 1)), AVCT_INT, (UINT8)(n & 4)};
                AVCT_CreateConn(&intr, &ic, kPeer);
                break;
            }
            case 9:
                AVCT_RemoveConn((UINT8)(n % 4));
                break;
            case 10:
                AVCT_CreateBrowse((UINT8)(n % 4), (UINT8)(n >> 7));
                break;
            case 11:
                AVCT_RemoveBrowse((UINT8)(n % 4));
                break;
            default: { /* a message of ours */
                BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
                if (p == NULL) break;
                p->offset = 20;
                p->len = (UINT16)(n * 2);
                memset((UINT8*)(p + 1) + 20, 0x5A, p->len);
                p->layer_specific = (UINT16)(op & 0x10 ? 2 : 1);
                AVCT_MsgReq((UINT8)(n % 4), (UINT8)(n & 0x0F), (UINT8)(op & 0x20 ? AVCT_RSP : AVCT_CMD), p);
                break;
            }
        }
        data += n;
        size -= n;
    }
    /* the links go: what they held is released */
    for (UINT16 lcid = 0x40; lcid < 0x50; lcid++) {
        ctl->pL2CA_DisconnectInd_Cb(lcid, FALSE);
        br->pL2CA_DisconnectInd_Cb(lcid, FALSE);
    }
    for (UINT8 h = 0; h < AVCT_NUM_CONN; h++) AVCT_RemoveConn(h);
    for (UINT16 lcid = 0x40; lcid < 0x50; lcid++) {
        ctl->pL2CA_DisconnectCfm_Cb(lcid, 0);
        br->pL2CA_DisconnectCfm_Cb(lcid, 0);
    }
    return 0;
}
