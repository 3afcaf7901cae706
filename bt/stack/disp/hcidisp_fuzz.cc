// Fuzz target for the HCI decoders: the first byte picks the decoder and its flags,
// the rest is the packet.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include "disp.h"
#include "platform/platform.h"

static size_t s_chars;

static void sink(int prio, const char* tag, const char* line, void* ctx) {
    s_chars += strlen(line);
}

// The lines are formatted and written as usual, but not kept.
static const int s_quiet = [] {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    platform_log_set_hook(sink, nullptr);
    return 0;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFF) return 0;
    uint8_t sel = data[0];
    const uint8_t* pkt = data + 1;
    uint16_t len = (uint16_t)(size - 1);
    switch (sel & 7) {
        case 0:
            disp_hci_cmd(pkt, len, sel >> 4);
            break;
        case 1:
            disp_hci_evt(pkt, len, sel >> 4);
            break;
        case 2:
            disp_hci_acl(pkt, len, (sel >> 3) & 1);
            break;
        case 3:
            disp_hci_sco(pkt, len, (sel >> 3) & 1);
            break;
        case 4:
            RPC_DispSlipPacket(pkt, len, (sel >> 3) & 1, (sel >> 4) & 1);
            break;
        case 5:
            RPC_DispRawFrame(pkt, len, (sel >> 3) & 1);
            break;
        default:
            // A Command Complete with the opcode from the input, so that every
            // return-parameter layout is reached.
            if (len >= 2) {
                uint8_t ev[258] = {0x0E, 0, 1, pkt[0], pkt[1]};
                size_t n = len - 2 < 252 ? len - 2 : 252;
                memcpy(ev + 5, pkt + 2, n);
                ev[1] = (uint8_t)(3 + n);
                disp_hci_evt(ev, (uint16_t)(5 + n), 0);
            }
            break;
    }
    return 0;
}
