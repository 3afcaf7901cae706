// The dial-up modem emulator on any bytes from the peer.
#include <stdint.h>

#include <vector>

#include "btapp_dg_modem.h"

static void on_answer(int, const UINT8*, UINT16) {}
static void on_dcd(int) {}
static int no_call(void) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static const tBTAPP_DG_MODEM_IO io = {on_answer, on_dcd, no_call};
    // an exact-size copy, so that any read past the data is caught
    std::vector<UINT8> b(data, data + size);
    fake_modem(0, b.data(), (int)b.size(), &io);
    return 0;
}
