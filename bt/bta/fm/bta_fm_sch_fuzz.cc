// The preset list decoder and the noise-floor estimate on arbitrary controller data, with
// any search set-up: never more stations than whole records (at most 48), each one read
// from inside the data, and a noise floor that is a level the samples can give.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_fm_int.h"

static int g_found;
static void cback(UINT8 evt, void* p) {
    if (evt != BTA_FM_SEARCH_EVT) return;
    const tBTA_FM_EVT_DATA* d = (const tBTA_FM_EVT_DATA*)p;
    if (d->scan.rssi < 1 || d->scan.rssi > 128) __builtin_trap();
    g_found++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    tBTA_FM_CB* p_cb = &bta_fm_cb;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->p_cback = cback;
    p_cb->sch_method = (data[0] & 1) ? 3 : 1;
    p_cb->region = (UINT8)(data[0] >> 1) % 5;
    p_cb->combo_sch = data[1] & 0x11;
    p_cb->sch_mode = data[2];
    p_cb->combo_start = (UINT16)(data[3] | data[4] << 8);
    p_cb->combo_end = (UINT16)(data[5] | data[6] << 8);
    BOOLEAN nfe = data[7] & 1;
    data += 8;
    size -= 8;
    if (size > 253) size = 253;  // one read answer
    std::vector<UINT8> buf(data, data + size);
    g_found = 0;
    if (nfe) {
        UINT8 nf = bta_fm_start_nfe(buf.data(), (UINT16)buf.size());
        if (nf != 93 && (nf < 80 || nf > 128)) __builtin_trap();
    } else {
        bta_fm_decode_station(p_cb, buf.data(), (UINT16)buf.size());
        size_t rec = p_cb->sch_method == 3 ? 5 : 4;
        if (g_found > 48 || (size_t)g_found > size / rec) __builtin_trap();
        if (g_found == 0 && p_cb->status != BTA_FM_STATUS_NO_STATION) __builtin_trap();
    }
    memset(p_cb, 0, sizeof *p_cb);
    return 0;
}
