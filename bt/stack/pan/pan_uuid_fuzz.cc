// Setup requests of any UUID size and value reaching the PAN core's role checks, against
// each set of roles; then a frame on whatever connection came up.
#include <string.h>

#include "bnep_test_stubs.h"
#include "pan_int.h"

static void on_state(UINT16, BD_ADDR, tPAN_RESULT, BOOLEAN, UINT8, UINT8) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 200) return 0;
    static bool gki = false;
    if (!gki) GKI_init();
    gki = true;
    bnep_edges_reset();
    BNEP_Init();
    BNEP_SetTraceLevel(0);
    PAN_Init();
    PAN_SetTraceLevel(0);
    tPAN_REGISTER reg = {on_state, NULL, NULL, NULL, NULL, NULL, NULL};
    PAN_Register(&reg);
    PAN_SetRole((UINT8)(data[0] & 7), NULL, NULL, NULL, NULL);
    static const BD_ADDR peer = {0, 0x11, 0x22, 0, 0, 0x0b};
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)peer, 0x41, BNEP_PSM, 1);
    l2c_cfg_info cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(0x41, &cfg);
    l2c_cfg_info ok{};
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigCfm_Cb(0x41, &ok);
    /* a setup request: the UUID size, then the bytes as given */
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + size + 1));
    p->offset = 20;
    p->len = (UINT16)(size + 1);
    UINT8* q = (UINT8*)(p + 1) + 20;
    q[0] = 0x01;
    q[1] = 0x01;
    memcpy(q + 2, data + 1, size - 1);
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(0x41, p);
    static const UINT8 frame[] = {0x02, 0x08, 0x00, 0x45};
    BT_HDR* f = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 20 + sizeof frame);
    f->offset = 20;
    f->len = sizeof frame;
    memcpy((UINT8*)(f + 1) + 20, frame, sizeof frame);
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(0x41, f);
    PAN_SetRole(0, NULL, NULL, NULL, NULL);
    for (int i = 0; i < BNEP_MAX_CONNS; i++)
        if (bnep_cb.bcb[i].con_state) bnepu_release_bcb(&bnep_cb.bcb[i]);
    return 0;
}
