/* The extended inquiry response: built from the local name, the services the profiles
 * announce, the framework's UUIDs and the vendor-aware items, and rewritten whenever one
 * of them changes. */
#include <string.h>

#include "bt_trace.h"
#include "bta_dm_int.h"
#include "btm_api.h"
#include "btm_int.h"
#include "vmk_cfg.h"

#define BTM_EIR_FLAGS_TYPE 0x01
#define BTM_EIR_MORE_16BITS_UUID_TYPE 0x02
#define BTM_EIR_COMPLETE_16BITS_UUID_TYPE 0x03
#define BTM_EIR_MORE_32BITS_UUID_TYPE 0x04
#define BTM_EIR_COMPLETE_32BITS_UUID_TYPE 0x05
#define BTM_EIR_MORE_128BITS_UUID_TYPE 0x06
#define BTM_EIR_COMPLETE_128BITS_UUID_TYPE 0x07
#define BTM_EIR_SHORTENED_LOCAL_NAME_TYPE 0x08
#define BTM_EIR_COMPLETE_LOCAL_NAME_TYPE 0x09
#define BTM_EIR_MANUFACTURER_SPECIFIC_TYPE 0xFF

#define BTA_DM_EIR_LEN 240
/* room the builder plans with; the rest of the 240 bytes stays 0 */
#define BTA_DM_EIR_ROOM 222
#define BTA_DM_EIR_MAX_UUID16 111
/* the EIR data follows the command's opcode, length and FEC byte */
#define BTA_DM_EIR_OFFSET 4
#define BTA_DM_QNTR_SPEC_BUF 240
#define BTA_DM_EIR_MAX_NAME 248

tBTA_DM_CB bta_dm_cb;

static BOOLEAN bta_dm_cfg_allows(UINT16 uuid16) {
    UINT32 one[2] = {0, 0};
    BTM_AddEirService(one, uuid16);
    if (!one[0] && !one[1]) return FALSE; /* not a service the core can announce */
    return ((one[0] & p_bta_dm_eir_cfg->uuid_mask[0]) | (one[1] & p_bta_dm_eir_cfg->uuid_mask[1])) != 0;
}

void bta_dm_set_eir(const char* local_name) {
    if (bta_dm_cb.app_ready_timer_running || bta_dm_cb.disable_timer_running) return;

    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p_buf == NULL) {
        APPL_TRACE_ERROR("bta_dm_set_eir couldn't allocate buffer");
        return;
    }
    UINT8* const start = BT_HDR_DATA(p_buf) + BTA_DM_EIR_OFFSET;
    UINT8* p = start;
    memset(start, 0, BTA_DM_EIR_LEN);
    APPL_TRACE_DEBUG("BTA is generating EIR");

    char* name = NULL;
    if (local_name == NULL) {
        if (BTM_ReadLocalDeviceName(&name) != BTM_SUCCESS) {
            APPL_TRACE_WARNING("Fail to read local device name for EIR");
            name = NULL;
        }
        local_name = name;
    }

    int room;
    if (local_name == NULL || local_name[0] == 0) {
        *p++ = 1;
        *p++ = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
        room = BTA_DM_EIR_ROOM;
    } else {
        size_t len = strnlen(local_name, BTA_DM_EIR_MAX_NAME);
        UINT8 type = BTM_EIR_COMPLETE_LOCAL_NAME_TYPE;
        if (len > p_bta_dm_eir_cfg->bta_dm_eir_min_name_len) {
            UINT8 scratch[2 * BTA_DM_EIR_MAX_UUID16];
            UINT8* q = scratch;
            UINT8 n = 0;
            BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &q, BTA_DM_EIR_MAX_UUID16, &n);
            if (220 - 2 * (int)n < (int)len) {
                APPL_TRACE_WARNING("BTA EIR: local name is shortened");
                len = p_bta_dm_eir_cfg->bta_dm_eir_min_name_len;
                type = BTM_EIR_SHORTENED_LOCAL_NAME_TYPE;
            }
        }
        *p++ = (UINT8)(len + 1);
        *p++ = type;
        memcpy(p, local_name, len);
        p += len;
        room = BTA_DM_EIR_ROOM - (int)len;
    }

    if (room > 1) {
        UINT8* hdr = p;
        p += 2;
        UINT8 max = (UINT8)((room - 2) / 2);
        UINT8 n = 0;
        UINT8 type = BTM_GetEirSupportedServices(bta_dm_cb.eir_uuid, &p, max, &n);
        for (int i = 0; i < BTA_EIR_SERVER_NUM_CUSTOM_UUID; i++) {
            if (bta_dm_cb.custom_uuid[i].len != LEN_UUID_16) continue;
            if (n >= max) {
                type = BTM_EIR_MORE_16BITS_UUID_TYPE;
                break;
            }
            UINT16 u = bta_dm_cb.custom_uuid[i].uu.uuid16;
            *p++ = (UINT8)u;
            *p++ = (UINT8)(u >> 8);
            n++;
        }
        if (type == BTM_EIR_MORE_16BITS_UUID_TYPE)
            APPL_TRACE_WARNING("BTA EIR: UUID 16-bit list is truncated");
        hdr[0] = (UINT8)(2 * n + 1);
        hdr[1] = type;
        room -= 2 * n + 2;
    }

    if (room > 1) {
        UINT8* hdr = p;
        p += 2;
        int max = (room - 2) / 4;
        int n = 0;
        UINT8 type = BTM_EIR_COMPLETE_32BITS_UUID_TYPE;
        for (int i = 0; i < BTA_EIR_SERVER_NUM_CUSTOM_UUID; i++) {
            if (bta_dm_cb.custom_uuid[i].len != LEN_UUID_32) continue;
            if (n >= max) {
                type = BTM_EIR_MORE_32BITS_UUID_TYPE;
                APPL_TRACE_WARNING("BTA EIR: UUID 32-bit list is truncated");
                break;
            }
            UINT32 u = bta_dm_cb.custom_uuid[i].uu.uuid32;
            for (int b = 0; b < 4; b++) *p++ = (UINT8)(u >> (8 * b));
            n++;
        }
        hdr[0] = (UINT8)(4 * n + 1);
        hdr[1] = type;
        room -= 4 * n + 2;
    }

    if (room > 1) {
        UINT8* hdr = p;
        p += 2;
        int max = (room - 2) / 16;
        int n = 0;
        UINT8 type = BTM_EIR_COMPLETE_128BITS_UUID_TYPE;
        for (int i = 0; i < BTA_EIR_SERVER_NUM_CUSTOM_UUID; i++) {
            if (bta_dm_cb.custom_uuid[i].len != LEN_UUID_128) continue;
            if (n >= max) {
                type = BTM_EIR_MORE_128BITS_UUID_TYPE;
                APPL_TRACE_WARNING("BTA EIR: UUID 128-bit list is truncated");
                break;
            }
            for (int b = 0; b < LEN_UUID_128; b++)
                *p++ = bta_dm_cb.custom_uuid[i].uu.uuid128[LEN_UUID_128 - 1 - b];
            n++;
        }
        hdr[0] = (UINT8)(16 * n + 1);
        hdr[1] = type;
        room -= 16 * n + 2;
    }

    UINT8 flag_len = p_bta_dm_eir_cfg->bta_dm_eir_flag_len;
    if (p_bta_dm_eir_cfg->bta_dm_eir_flags && flag_len && flag_len + 1 < room) {
        *p++ = (UINT8)(flag_len + 1);
        *p++ = BTM_EIR_FLAGS_TYPE;
        memcpy(p, p_bta_dm_eir_cfg->bta_dm_eir_flags, flag_len);
        p += flag_len;
        room -= flag_len + 2;
    }

    UINT8* p_manu = NULL;
    UINT8 manu_len = p_bta_dm_eir_cfg->bta_dm_eir_manufac_spec_len;
    if (p_bta_dm_eir_cfg->bta_dm_eir_manufac_spec && manu_len && manu_len + 1 < room) {
        p_manu = p;
        *p++ = (UINT8)(manu_len + 1);
        *p++ = BTM_EIR_MANUFACTURER_SPECIFIC_TYPE;
        memcpy(p, p_bta_dm_eir_cfg->bta_dm_eir_manufac_spec, manu_len);
        p += manu_len;
        room -= manu_len + 2;
    }

    if (bta_dm_cb.p_qntr_spec) {
        UINT8 n = bta_dm_cb.p_qntr_spec[0];
        if (n + 3 < room) {
            if (p_manu) {
                memcpy(p, bta_dm_cb.p_qntr_spec + 1, n);
                p += n;
                p_manu[0] = (UINT8)(p_manu[0] + n);
                room -= n;
            } else {
                *p++ = (UINT8)(n + 3);
                *p++ = BTM_EIR_MANUFACTURER_SPECIFIC_TYPE;
                *p++ = (UINT8)(VMK_MAKER_COMPANY_ID & 0xFF);
                *p++ = (UINT8)(VMK_MAKER_COMPANY_ID >> 8);
                memcpy(p, bta_dm_cb.p_qntr_spec + 1, n);
                p += n;
                room -= n + 4;
            }
        }
    }

    if (room > 0) *p = 0;
    BTM_WriteEIR(p_buf);
}

void bta_dm_app_ready_timer_cback(TIMER_LIST_ENT*, UINT32) {
    bta_dm_cb.app_ready_timer_running = 0;
    bta_dm_set_eir(NULL);
}

void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding) {
    if (!bta_dm_cfg_allows(uuid16)) return;
    if (adding) {
        APPL_TRACE_EVENT("Adding UUID=0x%04X into EIR", uuid16);
        BTM_AddEirService(bta_dm_cb.eir_uuid, uuid16);
    } else {
        APPL_TRACE_EVENT("Removing UUID=0x%04X from EIR", uuid16);
        BTM_RemoveEirService(bta_dm_cb.eir_uuid, uuid16);
    }
    bta_dm_set_eir(NULL);
    APPL_TRACE_EVENT("bta_dm_eir_update_uuid UUID bit mask=0x%08X %08X", (unsigned)bta_dm_cb.eir_uuid[1],
                     (unsigned)bta_dm_cb.eir_uuid[0]);
}

static void bta_dm_post_eir_uuid(const tBT_UUID* p_uuid, UINT8 is_add) {
    tBTA_DM_API_UPDATE_EIR_UUID* p = (tBTA_DM_API_UPDATE_EIR_UUID*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_UPDATE_EIR_UUID_EVT;
    p->is_add = is_add;
    p->uuid = *p_uuid;
    bta_sys_sendmsg(p);
}

void BTA_DmEirAddUUID(const tBT_UUID* p_uuid) {
    bta_dm_post_eir_uuid(p_uuid, TRUE);
}

void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid) {
    bta_dm_post_eir_uuid(p_uuid, FALSE);
}

void bta_dm_update_eir_uuid(tBTA_DM_API_UPDATE_EIR_UUID* p_data) {
    const tBT_UUID* u = &p_data->uuid;
    if (u->len != LEN_UUID_16 && u->len != LEN_UUID_32 && u->len != LEN_UUID_128) {
        APPL_TRACE_ERROR("UUID is not found for EIR");
        return;
    }
    int free_slot = -1, found = -1;
    for (int i = 0; i < BTA_EIR_SERVER_NUM_CUSTOM_UUID; i++) {
        tBT_UUID* s = &bta_dm_cb.custom_uuid[i];
        if (s->len == 0) {
            if (free_slot < 0) free_slot = i;
        } else if (found < 0 && s->len == u->len && memcmp(&s->uu, &u->uu, u->len) == 0) {
            found = i;
        }
    }
    if (p_data->is_add) {
        if (found >= 0) {
            APPL_TRACE_ERROR("UUID is already added for EIR");
            return;
        }
        if (free_slot < 0) {
            APPL_TRACE_ERROR("No space to add UUID for EIR");
            return;
        }
        bta_dm_cb.custom_uuid[free_slot] = *u;
    } else {
        if (found < 0) {
            APPL_TRACE_ERROR("UUID is not found for EIR");
            return;
        }
        memset(&bta_dm_cb.custom_uuid[found], 0, sizeof(tBT_UUID));
    }
    bta_dm_set_eir(NULL);
}

UINT8 bta_dm_eir_add_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data) {
    if (bta_dm_cb.p_qntr_spec == NULL) {
        bta_dm_cb.p_qntr_spec = (UINT8*)GKI_getpoolbuf(GKI_POOL_ID_2);
        if (bta_dm_cb.p_qntr_spec == NULL) {
            APPL_TRACE_ERROR("bta_dm_eir_add_qntr_spec(): GKI_getbuf() failed");
            return 0;
        }
        memset(bta_dm_cb.p_qntr_spec, 0, BTA_DM_QNTR_SPEC_BUF);
    }
    UINT8* b = bta_dm_cb.p_qntr_spec;
    if (b[0] + len > BTA_DM_EIR_QNTR_SPEC_MAX) {
        APPL_TRACE_ERROR("bta_dm_eir_add_qntr_spec(): Too much data");
        if (b[0] == 0) {
            GKI_freebuf(b);
            bta_dm_cb.p_qntr_spec = NULL;
        }
        return 0;
    }
    UINT8* p = b + 1 + b[0];
    *p++ = type;
    *p++ = len;
    if (len) memcpy(p, p_data, len);
    b[0] = (UINT8)(b[0] + len + 2);
    bta_dm_set_eir(NULL);
    return 1;
}

UINT8 bta_dm_eir_remove_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data) {
    UINT8* b = bta_dm_cb.p_qntr_spec;
    if (b == NULL) {
        APPL_TRACE_ERROR("bta_dm_eir_remove_qntr_spec(): No QNTR Aware data");
        return 0;
    }
    int total = b[0];
    int off = 0;
    while (off + 2 <= total) {
        UINT8* item = b + 1 + off;
        int size = item[1] + 2;
        if (off + size > total) break;
        if (item[0] == type && item[1] == len && (len == 0 || memcmp(item + 2, p_data, len) == 0)) {
            memmove(item, item + size, (size_t)(total - off - size));
            b[0] = (UINT8)(total - size);
            memset(b + 1 + b[0], 0, (size_t)size);
            if (b[0] == 0) {
                GKI_freebuf(b);
                bta_dm_cb.p_qntr_spec = NULL;
            }
            bta_dm_set_eir(NULL);
            return 1;
        }
        off += size;
    }
    APPL_TRACE_ERROR("bta_dm_eir_remove_qntr_spec(): Not found");
    return 0;
}

void BTA_GetEirService(UINT8* p_eir, UINT32* p_services) {
    UINT8 list[2 * 32];
    UINT8 n = 0;
    BTM_GetEirUuidList(p_eir, LEN_UUID_16, &n, list, 32);
    for (int i = 0; i < n && i < 32; i++) {
        UINT16 u;
        memcpy(&u, list + 2 * i, 2); /* the core hands them in host order */
        for (int id = 0; id < BTA_MAX_SERVICE_ID; id++)
            if (bta_service_id_to_uuid_lkup_tbl[id] == u) *p_services |= (UINT32)1 << id;
    }
}

UINT8* BTA_CheckEirData(UINT8* p_eir, UINT8 type, UINT8* p_length) {
    return BTM_CheckEirData(p_eir, type, p_length);
}
