// The RDS decoder on arbitrary triples cut into chunks of arbitrary sizes: every text it
// reports ends within its buffer, AF lists and RT+ records stay within their sizes and
// the statistics never count more blocks than came.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_rds_api.h"

static UINT32 g_blocks;
static void cback(UINT8 evt, void* p, UINT8) {
    switch (evt) {
        case BTA_RDS_PS_EVT:
        case BTA_RDS_TPYN_EVT:
            if (memchr(p, 0, 9) == NULL) __builtin_trap();
            break;
        case BTA_RDS_TPY_EVT:
            if (strlen(((tBTA_RDS_PTY*)p)->p_name) != 8) __builtin_trap();
            break;
        case BTA_RDS_RT_EVT:
            if (memchr(((tBTA_RDS_RT*)p)->p_text, 0, 65) == NULL) __builtin_trap();
            break;
        case BTA_RDS_AF_EVT: {
            const tBTA_RDS_AF_LIST* l = (const tBTA_RDS_AF_LIST*)p;
            if (l->num_af > BTA_RDS_MAX_AF || l->cur_idx > BTA_RDS_MAX_AF) __builtin_trap();
            break;
        }
        case BTA_RDS_EON_EVT: {
            const tBTA_RDS_EON* e = (const tBTA_RDS_EON*)p;
            if (e->type == BTA_RDS_EON_PS && memchr(e->u.p_ps, 0, 9) == NULL) __builtin_trap();
            if (e->type == BTA_RDS_EON_PTY && strlen(e->u.p_pty) != 8) __builtin_trap();
            if (e->type > BTA_RDS_EON_LINKAGE) __builtin_trap();
            break;
        }
        case BTA_RDS_RTP_EVT:
            if (((const tBTA_RDS_RTP*)p)->count > BTA_RDS_RTP_MAX) __builtin_trap();
            break;
        case BTA_RDS_TDC_EVT: {
            UINT8 n = ((const tBTA_RDS_TDC*)p)->length;
            if (n != 2 && n != 4) __builtin_trap();
            break;
        }
        case BTA_RDS_STATS_EVT: {
            const UINT32* s = (const UINT32*)p;
            if (s[0] + s[1] + s[2] + s[3] > g_blocks) __builtin_trap();
            break;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    UINT8 mode = data[0] & 1, seed = data[1];
    data += 2;
    size -= 2;
    BTA_FmRDSInitDecoder();
    BTA_FmRDSRegister(mode, 0xFFFFFFFFu, cback, 1);
    BTA_FmRDSResetDecoder(1);
    g_blocks = 0;
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + (seed % 24);
        seed = (UINT8)(seed * 37 + 11);
        if (n > size - i) n = size - i;
        // an exact copy, so that a read past the chunk is caught
        std::vector<UINT8> chunk(data + i, data + i + n);
        g_blocks += (UINT32)(n / 3);
        BTA_FmRDSDecode(1, chunk.data(), (UINT16)n);
        i += n;
    }
    return 0;
}
