// The AV tunnel methods 24, 25 and 26 on arbitrary payloads, as the framework socket server
// hands them over (a tunnel header whose length is the payload's). The first byte picks the
// method; nothing may read past the payload.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "btapp_av.h"
#include "btui_av.h"
#include "gki.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        return true;
    }();
    (void)init;
    if (size < 1 || size > 64) return 0;
    const UINT8 which = data[0] % 3;
    const size_t len = size - 1;
    std::vector<UINT8> msg(DTUN_HDR_LEN + len);
    const UINT16 id = (UINT16)(DTUN_METHOD_AM_AV_OPEN + which);
    msg[0] = (UINT8)id;
    msg[1] = (UINT8)(id >> 8);
    msg[2] = (UINT8)len;
    msg[3] = 0;
    if (len) memcpy(msg.data() + DTUN_HDR_LEN, data + 1, len);
    if (which == 0) btapp_am_AvOpen(msg.data());
    if (which == 1) btapp_am_AvDisc(msg.data());
    if (which == 2) btapp_am_AvStartStop(msg.data());
    // what the methods posted to the stack task is not run here: release it
    GKI_init();
    return 0;
}
