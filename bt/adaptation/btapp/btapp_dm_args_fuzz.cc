// Device-manager method arguments as the tunnel hands them over: {id, len, payload} with
// len matching the payload, as the tunnel guarantees.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "btapp_dm_args.h"
#include "dtun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > DTUN_MAX_PAYLOAD + 2) return 0;
    size_t len = size - 2;
    // an exact-size copy, so that any read past the payload is caught
    std::vector<UINT8> msg(DTUN_HDR_LEN + len);
    msg[0] = data[0];
    msg[1] = data[1];
    msg[2] = (UINT8)len;
    msg[3] = (UINT8)(len >> 8);
    if (len) memcpy(msg.data() + DTUN_HDR_LEN, data + 2, len);
    const char* err = btapp_dm_check_args(msg.data());
    BD_ADDR a;
    UINT8 mode;
    char name[BTAPP_DM_NAME_MAX];
    tBTAPP_DM_ADD_DEV_ARGS add;
    tBTAPP_DM_BLOCK_ARGS blk;
    (void)err;
    btapp_dm_read_addr(msg.data(), a);
    btapp_dm_read_mode(msg.data(), &mode);
    btapp_dm_read_add_dev(msg.data(), &add);
    btapp_dm_read_block(msg.data(), &blk);
    // an SDP record's attribute entries, walked as the daemon walks them
    const UINT8* p = msg.data() + DTUN_HDR_LEN;
    UINT16 left = (UINT16)len;
    tBTAPP_DM_SDP_ATTR attr;
    for (UINT16 used; left && (used = btapp_dm_read_sdp_attr(p, left, &attr)) != 0; p += used, left -= used)
        if (attr.p_val < msg.data() || attr.p_val + attr.len > msg.data() + msg.size()) __builtin_trap();
    if (btapp_dm_read_name(msg.data(), name) == 0 && strlen(name) >= BTAPP_DM_NAME_MAX) __builtin_trap();
    return 0;
}
