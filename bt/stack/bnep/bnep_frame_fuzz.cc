// Received BNEP frames on a connected channel and on one still being set up, and single
// control messages as extension headers carry them. The first byte picks the case.
#include <string.h>

#include "bnep_test_stubs.h"

// Feeds input to BNEP's receive side through the callbacks it registered with L2CAP. bring_up
// opens and configures channel 0x41 and, for modes 0 and 2, completes the setup as well. The input
// then goes in as one frame or as a chain of control messages. Two writes afterwards run against
// whatever filters the input left behind, and tear_down releases the blocks before the next run.
static void on_state(UINT16, BD_ADDR, tBNEP_RESULT, BOOLEAN) {}
static void on_conn_ind(UINT16 handle, BD_ADDR, tBT_UUID*, tBT_UUID*, BOOLEAN) {
    // Accepting inside the indication means the connection is up by the time the setup frame's
    // data callback returns.
    BNEP_ConnectResp(handle, BNEP_SUCCESS);
}
static void on_data(UINT16, UINT8*, UINT8*, UINT16, BT_HDR* p_buf, BOOLEAN) {
    GKI_freebuf(p_buf);
}

static void bring_up(bool connected) {
    static bool gki = false;
    if (!gki) GKI_init();
    gki = true;
    bnep_edges_reset();
    BNEP_Init();
    BNEP_SetTraceLevel(0);
    tBNEP_REGISTER reg = {on_conn_ind, on_state, NULL, on_data, NULL, NULL, NULL};
    BNEP_Register(&reg);
    static const BD_ADDR peer = {0, 0x11, 0x22, 0, 0, 0x0b};
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConnectInd_Cb((UINT8*)peer, 0x41, BNEP_PSM, 1);
    l2c_cfg_info cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = 1691;
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigInd_Cb(0x41, &cfg);
    l2c_cfg_info ok{};
    bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_ConfigCfm_Cb(0x41, &ok);
    if (connected) {
        // Control frame, setup request, UUID size 2, destination 0x1116, source 0x1115.
        static const UINT8 setup[] = {0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15};
        BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 20 + sizeof setup);
        p->offset = 20;
        p->len = sizeof setup;
        memcpy((UINT8*)(p + 1) + 20, setup, sizeof setup);
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(0x41, p);
    }
}

static void tear_down() {
    for (int i = 0; i < BNEP_MAX_CONNS; i++)
        if (bnep_cb.bcb[i].con_state) bnepu_release_bcb(&bnep_cb.bcb[i]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4000) return 0;
    // Example: 0x81 is 129, so mode 0 with ext set; 0x80 is 128, so mode 2 with ext set.
    UINT8 mode = data[0] % 3;
    BOOLEAN ext = (data[0] & 0x80) != 0;
    data++;
    size--;
    bring_up(mode != 1);
    if (mode < 2) {
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 20 + size));
        p->offset = 20;
        p->len = (UINT16)size;
        memcpy((UINT8*)(p + 1) + 20, data, size);
        bt_edge::l2ca_registered(BNEP_PSM)->pL2CA_DataInd_Cb(0x41, p);
    } else {
        std::vector<UINT8> copy(data, data + size);
        UINT16 rem = (UINT16)size;
        UINT8* p = copy.data();
        // Stops at a malformed message (NULL), at the end of the input, or once a message has
        // released the block.
        while (p && rem && bnep_cb.bcb[0].con_state)
            p = bnep_process_control_packet(&bnep_cb.bcb[0], p, &rem, TRUE);
    }
    // what the filters now allow
    if (bnep_cb.bcb[0].con_state == BNEP_STATE_CONNECTED) {
        UINT8 mc[6] = {0x01, 0, 0x5e, 0, 0, 1}, d[8] = {0, 2, 0x11, 0x22, 0, 5, 0x08, 0};
        BNEP_Write(1, mc, d, sizeof d, 0x8100, NULL, ext);
        BNEP_Write(1, mc, d, sizeof d, 0x0800, NULL, FALSE);
    }
    tear_down();
    return 0;
}
