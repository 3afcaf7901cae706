/* The imaging core's tables, control block, application parameters and message routing. */
#include <string.h>

#include "bip_int.h"

tBIP_CB bip_cb;

#define BIP_BASE_UUID 0x46, 0x08, 0x11, 0xD5, 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E
#define BIP_OBJ_UUID 0x1A, 0x79, 0x11, 0xD4, 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34
const UINT8 bip_target_servers[BIP_NUM_SVC][16] = {
    {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7, 0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E},
    {0x8E, 0xE9, 0xB3, 0xD0, BIP_BASE_UUID},
    {0x92, 0x35, 0x33, 0x50, BIP_BASE_UUID},
    {0x94, 0x01, 0x26, 0xC0, BIP_BASE_UUID},
    {0x94, 0x7E, 0x74, 0x20, BIP_BASE_UUID},
    {0x94, 0xC7, 0xCD, 0x20, BIP_BASE_UUID},
    {0x8E, 0x61, 0xF9, 0x5D, BIP_OBJ_UUID},
    {0x8E, 0x61, 0xF9, 0x5E, BIP_OBJ_UUID}};
const UINT16 bip_svc_features[BIP_NUM_SVC] = {0x000F, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0, 0};
const UINT32 bip_ir_max_funcs[BIP_NUM_SVC] = {0x0F, 0x7E1, 0x10801, 0x12000, 0x41C0, 0x3B, 0x1000, 0x7E1};
const UINT32 bip_rr_max_funcs[BIP_NUM_SVC] = {0x0F, 0x7E1, 0x10801, 0x12000, 0x41C0, 0x3B, 0x1000, 0x7E1};

const tBIP_OP_INFO bip_get_op_array[10] = {{"x-bt/img-capabilities", 0x1}, {"x-bt/img-listing", 0x20},
                                           {"x-bt/img-properties", 0x40},  {"x-bt/img-img", 0x80},
                                           {"x-bt/img-thm", 0x100},        {"x-bt/img-attachment", 0x200},
                                           {"x-bt/img-partial", 0x1000},   {"x-bt/img-monitoring", 0x4000},
                                           {"x-bt/img-status", 0x10000},   {NULL, 0}};
const tBIP_OP_INFO bip_put_op_array[8] = {{"x-bt/img-img", 0x2},        {"x-bt/img-thm", 0x8},
                                          {"x-bt/img-attachment", 0x4}, {"x-bt/img-display", 0x10},
                                          {"x-bt/img-img", 0x400},      {"x-bt/img-print", 0x800},
                                          {"x-bt/img-archive", 0x2000}, {NULL, 0}};

const UINT8 bip_aph_size[BIP_APH_MAX_TAG + 1] = {0, 4, 4, 3, 6, 6, 6, 3, 3, 18, 3};

const tBIP_OP_INFO* bip_op_info(UINT8 op) {
    if (op >= BIP_OP_GET_CAPS && op <= BIP_OP_GET_STATUS) return &bip_get_op_array[op - 1];
    if (op >= BIP_OP_PUT_IMAGE && op <= BIP_OP_START_ARCHIVE) return &bip_put_op_array[op - 0x80];
    return NULL;
}

UINT8 bip_svc_of_target(const UINT8* p_target, UINT16 len) {
    if (p_target == NULL || len != 16) return 0;
    for (UINT8 i = 0; i < BIP_NUM_SVC; i++)
        if (memcmp(p_target, bip_target_servers[i], 16) == 0) return (UINT8)(i + 1);
    return 0;
}

UINT8 bip_walk_aparams(const UINT8* p, UINT16 len, const UINT8* p_tags, UINT8 num, const UINT8** p_vals) {
    UINT8 found = 0;
    for (UINT8 i = 0; i < num; i++) p_vals[i] = NULL;
    if (p == NULL) return 0;
    UINT16 at = 0;
    /* each item by its own length: a peer may send them in any order, add tags we do not
     * know, or give a known tag a wrong length (that item is not taken) */
    while (at + 2 <= len) {
        UINT8 tag = p[at], ilen = p[at + 1];
        if ((UINT32)at + 2 + ilen > len) {
            BIP_TRACE_WARNING("bip aparams: item 0x%x runs past the header", tag);
            break;
        }
        bool known = tag >= 1 && tag <= BIP_APH_MAX_TAG;
        for (UINT8 i = 0; i < num; i++) {
            if (p_tags[i] != tag || p_vals[i] != NULL) continue;
            if (known && ilen + 2 == bip_aph_size[tag]) {
                p_vals[i] = p + at + 2;
                found++;
            } else {
                BIP_TRACE_WARNING("bip aparams: tag 0x%x with length %d", tag, ilen);
            }
            break;
        }
        at = (UINT16)(at + 2 + ilen);
    }
    return found;
}

BOOLEAN bip_handle_valid(const char* p_handle) {
    if (p_handle == NULL) return FALSE;
    for (int i = 0; i < BIP_HANDLE_LEN; i++)
        if (p_handle[i] < '0' || p_handle[i] > '9') return FALSE;
    return p_handle[BIP_HANDLE_LEN] == 0;
}

UINT8 BIP_SetTraceLevel(UINT8 level) {
    /* the byte is stored as given, 255 included */
    bip_cb.trace_level = level;
    return bip_cb.trace_level;
}

BOOLEAN bip_op_allowed(UINT8 role_handle, UINT8 service, UINT32 allowed, UINT8 op) {
    const tBIP_OP_INFO* info = bip_op_info(op);
    if (info == NULL || (allowed & info->fn_bit) == 0) return FALSE;
    if (role_handle == BIP_RESPONDER_HANDLE) return TRUE; /* the connection's own functions */
    if (service < 1 || service > BIP_NUM_SVC) return FALSE;
    UINT32 max;
    switch (role_handle) {
        case BIP_INITIATOR_HANDLE:
        case BIP_SEC_SERVER_HANDLE:
            max = bip_ir_max_funcs[service - 1];
            break;
        case BIP_SEC_CLIENT_HANDLE:
            max = bip_rr_max_funcs[service - 1];
            break;
        default:
            return FALSE;
    }
    BIP_TRACE(LOGMSG_SEV_DEBUG, 4, "service: %d, fns:x%x, fn:x%x", service, (unsigned)allowed,
              (unsigned)info->fn_bit);
    return (max & info->fn_bit) != 0;
}

UINT8 bip_validate_features(UINT32 fns, UINT8 caps, UINT16 features, UINT32* p_allowed) {
    struct Group {
        UINT16 feature;
        UINT32 needs, adds;
        const char* fail;
    };
    static const Group groups[] = {
        {0x0010, 0x1E1, 0x7E1, "failed validating pull"},
        {0x0020, 0x10801, 0x10801, "failed validating advanced image print"},
        {0x0040, 0x12000, 0x12000, "failed validating automatic archive"},
        {0x0080, 0x41C0, 0x41C0, "failed validating remote camera"},
        {0x0100, 0x33, 0x3B, "failed validating remote display"},
    };
    UINT32 a = 0;
    UINT8 count = 0;
    if (p_allowed) *p_allowed = 0;
    if (features & 0x000F) {
        UINT16 push = features & 0x000F;
        if ((push & (push - 1)) != 0 || (fns & 0x3) != 0x3) {
            BIP_TRACE_WARNING("failed validating push");
            return 0;
        }
        a = 0xF;
        count = 1;
        BIP_TRACE(LOGMSG_SEV_DEBUG, 3, "using push target");
    }
    for (const Group& g : groups) {
        if ((features & g.feature) == 0) continue;
        if ((fns & g.needs) != g.needs) {
            BIP_TRACE_WARNING("%s", g.fail);
            return 0;
        }
        a |= g.adds;
        count++;
    }
    if ((fns & ~a) != 0 || (features & 0xFE00) != 0) {
        BIP_TRACE_WARNING("failed validating supported functions");
        return 0;
    }
    bool caps_ok = (!(caps & 0x01) || (features & 0x001F)) && (!(caps & 0x02) || (features & 0x0080)) &&
                   (!(caps & 0x04) || ((features & 0x000F) && (features & 0x0020))) &&
                   (!(caps & 0x08) || (features & 0x0100));
    if (!caps_ok) {
        BIP_TRACE_WARNING("failed validating capabilities:x%x, features:x%x", caps, features);
        return 0;
    }
    BIP_TRACE_DEBUG("num_targets: %d", count);
    if (p_allowed) *p_allowed = a;
    return count;
}
