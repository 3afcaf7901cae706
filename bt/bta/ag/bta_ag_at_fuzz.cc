// AT framing, table lookup and both command tables on arbitrary peer bytes: the first byte
// picks the service (headset or hands-free) and the local features, the rest arrives in
// reads of the sizes that the following bytes give. The gateway must stay in bounds and
// answer every complete line with text that fits a result line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_ag_test_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        return true;
    }();
    (void)init;
    if (size < 1) return 0;
    ag_fake.reset();
    BTA_AgEnable(BTA_AG_PARSE, ag_cback);
    ag_pump();
    UINT8 sel = data[0];
    UINT32 features = (sel & 0x80) ? 0x7FFFF : 0x101E2;
    const char* names[2] = {"h", "f"};
    BTA_AgRegister(0x60, 0, features, names, 0);
    ag_pump();
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[0];
    int svc = (sel & 1) ? BTA_AG_HFP : BTA_AG_HSP;
    UINT16 port = p_scb->serv_handle[svc];
    if (port == 0) abort();
    bt_edge::PortRecord& rfc = bt_edge::port;
    auto conn = rfc.conns.find(port);
    if (conn == rfc.conns.end()) abort();
    rfc.peer_of[port].assign(BD_ADDR_LEN, 0);
    conn->second.mgmt(PORT_SUCCESS, port);
    ag_pump();
    if (sel & 2) p_scb->peer_version = 0x0105;
    data++;
    size--;
    while (size > 0) {
        size_t n = (data[0] % 64) + 1;
        data++;
        size--;
        if (n > size) n = size;
        rfc.rx_of[port].assign((const char*)data, n);
        rfc.event_cbs[port](PORT_EV_RXCHAR, port);
        ag_pump();
        data += n;
        size -= n;
    }
    // answers are whole result lines
    const std::string& tx = rfc.tx_of[port];
    if (!tx.empty() && (tx.compare(0, 2, "\r\n") != 0 || tx.compare(tx.size() - 2, 2, "\r\n") != 0)) abort();
    BTA_AgDisable();
    ag_pump();
    return 0;
}
