// SAPS control frames of any id and payload to the SIM access adaptation, with the module
// and the call-outs behind it and a client connected: each value is read from inside its
// payload and every posted message is run and freed. The first two bytes of each frame are
// its id's offset from the first SAPS id and its length.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_sc_api.h"
#include "bta_sc_int.h"
#include "btapp_sc.h"
#include "btapp_sc_test_stubs.h"
#include "gki.h"
#include "sap_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool gki = false;
    if (!gki) GKI_init();
    gki = true;
    sc_fake_reset();
    btapp_sc_init();
    btapp_sc_on_rx_ctrl_len(3, VMKIF_SAPS_ENABLE, nullptr, 0);
    UINT8 addr[6] = {0, 0x11, 0x22, 0, 0, 0x0b};
    bta_sc_sap_cback(SAP_RFC_OPEN_EVT, addr);
    UINT16 mss = 256;
    bta_sc_sap_cback(SAP_CONNECT_REQ_EVT, &mss);
    sc_fake_pump();
    size_t off = 0;
    while (off + 2 <= size) {
        UINT16 id = (UINT16)(VMKIF_SAPS_ENABLE + (data[off] % 12));
        size_t n = data[off + 1];
        off += 2;
        if (n > size - off) n = size - off;
        std::vector<UINT8> payload(data + off, data + off + n);
        btapp_sc_on_rx_ctrl_len(3, id, payload.empty() ? nullptr : payload.data(), (UINT16)n);
        off += n;
        // a client request between frames
        if (n > 0) bta_sc_sap_cback((UINT8)(SAP_DISCONNECT_REQ_EVT + payload[0] % 7), nullptr);
        sc_fake_pump();
    }
    btapp_sc_on_rx_ctrl_len(3, VMKIF_SAPS_DISABLE, nullptr, 0);
    sc_fake_pump();
    sc_fake.sap.clear();
    return 0;
}
