// The AMP driver's frames on arbitrary bytes: event frames (type, length field, the HCI
// event inside) and data frames go through the receivers' parsers, then the stack task
// runs the AMP controller's event handlers on whatever was posted.
//
// Input: one byte for the controller record's state, then records {kind u8, length u16
// little-endian, bytes}: kind 0 a whole event frame as received, 1 a length field u16 and an HCI
// event, wrapped in a type-0x35 frame, 2 a data frame.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "fuzz_world.h"
#include "uamp_linux.h"

static void drain(void) {
    bt_edge::route_stack_in([](BT_HDR* p) {
        if (sizeof(BT_HDR) + p->offset + p->len > GKI_get_buf_size(p)) abort();
    });
    /* what went to the BR/EDR controller (AFH changes) */
    bt_edge::drop_hci_out();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once;
    if (!once) {
        once = true;
        /* no emulator: what the handlers send to the controller fails at once */
        setenv("PLATFORM_WLAN_SOCKET", "/nonexistent/wlan_amp", 1);
    }
    /* a fresh stack task each time: its timer list must not keep entries of the last run */
    bt_edge::fuzz_btm_world();
    l2c_init();
    amp_init();
    btu_cb.cmd_ctrl[0].credits = 1;
    btu_cb.cmd_ctrl[1].credits = 1;
    if (size < 1) return 0;
    static const UINT8 states[4] = {0, 1, 3, 4};
    btm_cb.devcb.amp.state = states[data[0] & 3];
    size_t i = 1;
    while (i + 3 <= size) {
        UINT8 kind = data[i];
        size_t n = (size_t)(data[i + 1] | (data[i + 2] << 8));
        i += 3;
        if (n > size - i) n = size - i;
        const UINT8* q = data + i;
        i += n;
        switch (kind % 3) {
            case 0:
                uamp_handle_event_frame(q, n);
                break;
            case 1: {
                static UINT8 frame[UAMP_EVT_BUF_SIZE];
                memset(frame, 0, UAMP_EVT_OFF_HCI);
                frame[31] = UAMP_EVT_TYPE_HCI;
                UINT32 lf = n >= 2 ? (UINT32)(q[0] | (q[1] << 8)) : 0; /* the length field may lie */
                frame[46] = (UINT8)(lf >> 8);
                frame[47] = (UINT8)lf;
                size_t body = n > 2 ? n - 2 : 0;
                if (body > sizeof frame - UAMP_EVT_OFF_HCI) body = sizeof frame - UAMP_EVT_OFF_HCI;
                if (body) memcpy(frame + UAMP_EVT_OFF_HCI, q + 2, body);
                uamp_handle_event_frame(frame, UAMP_EVT_OFF_HCI + body);
                break;
            }
            default: {
                BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
                if (!p) break;
                size_t cap = GKI_get_buf_size(p);
                size_t m = n < cap ? n : cap;
                memcpy(p, q, m);
                if (!uamp_handle_data_frame(p, m)) GKI_freebuf(p);
                break;
            }
        }
        drain();
    }
    drain();
    return 0;
}
