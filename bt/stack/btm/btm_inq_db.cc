/* The inquiry database (40 devices that answered an inquiry) and the EIR helpers:
 * the service bitmap over the well-known 16-bit UUIDs, element lookup and UUID lists.
 * Stack task only. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

// Keeps a fixed array of inquiry answers in btm_cb and turns raw EIR bytes into service bits and
// UUID lists. Lookups and walks hand out pointers straight into the array slots, so adding,
// clearing or sorting entries can change what a held pointer describes. On the EIR side, the list
// and bitmap readers go through one element walker. UUIDs of all three sizes are reduced to 16
// bits before they reach the bitmap, which spans two 32-bit words. A single registered callback
// hears of removals.
#define BTM_EIR_MAX_SERVICES 46

/* bit i of an EIR service bitmap stands for entry i */
static const UINT16 BTM_EIR_UUID_LKUP_TBL[BTM_EIR_MAX_SERVICES] = {
    0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B,
    0x110C, 0x110E, 0x1110, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
    0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x1125, 0x1126, 0x1127, 0x112D, 0x112E,
    0x112F, 0x1130, 0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402};

/* the base UUID, in EIR (little-endian) order */
static const UINT8 base_uuid_le[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                       0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

#define EIR_UUID16_PART 0x02
#define EIR_UUID16_CMPL 0x03
#define EIR_UUID32_PART 0x04
#define EIR_UUID32_CMPL 0x05
#define EIR_UUID128_PART 0x06
#define EIR_UUID128_CMPL 0x07

/* ---------------- database ---------------- */

void btm_inq_db_init(void) {
    btm_cb.no_inc_ssp = 0;
}

// Passes a pointer into the slot itself, so it must run before the slot is wiped or refilled.
static void report_removed(tINQ_DB_ENT* p) {
    if (btm_cb.btm_inq_vars.p_inq_change_cb) btm_cb.btm_inq_vars.p_inq_change_cb(&p->inq_info.results, FALSE);
}

tINQ_DB_ENT* btm_inq_db_find(const BD_ADDR p_bda) {
    for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
        tINQ_DB_ENT* p = &btm_cb.btm_inq_db[i];
        if (p->in_use && !memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN)) return p;
    }
    return NULL;
}

// Does not look for an existing entry with this address. A caller that skips btm_inq_db_find first
// can end up with two slots for one device, of which lookups return only the lower.
tINQ_DB_ENT* btm_inq_db_new(const BD_ADDR p_bda) {
    tINQ_DB_ENT* p_new = NULL;
    for (int i = 0; i < BTM_INQ_DB_SIZE && !p_new; i++)
        if (!btm_cb.btm_inq_db[i].in_use) p_new = &btm_cb.btm_inq_db[i];
    if (!p_new) {
        /* full: the oldest answer goes, the lowest index among equals */
        p_new = &btm_cb.btm_inq_db[0];
        for (int i = 1; i < BTM_INQ_DB_SIZE; i++)
            if (btm_cb.btm_inq_db[i].time_of_resp < p_new->time_of_resp) p_new = &btm_cb.btm_inq_db[i];
        // The callback still sees the evicted device's results here; the memset below erases them.
        report_removed(p_new);
    }
    // Clears time_of_resp too. Until the caller stores a real time, the new entry counts as the
    // oldest and would be the next one evicted.
    memset(p_new, 0, sizeof *p_new);
    memcpy(p_new->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN);
    p_new->in_use = TRUE;
    return p_new;
}

tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda) {
    BTM_TRACE_API("BTM_InqDbRead: bd addr [%02x%02x%02x%02x%02x%02x]", p_bda[0], p_bda[1], p_bda[2], p_bda[3],
                  p_bda[4], p_bda[5]);
    tINQ_DB_ENT* p = btm_inq_db_find(p_bda);
    return p ? &p->inq_info : NULL;
}

// Matches by slot address, not by in_use, so a walk can go on from an entry that was cleared
// meanwhile. A pointer from outside the array, such as a copy of the info, gives -1 and ends the
// walk.
static int index_of(const tBTM_INQ_INFO* p_cur) {
    for (int i = 0; i < BTM_INQ_DB_SIZE; i++)
        if (&btm_cb.btm_inq_db[i].inq_info == p_cur) return i;
    return -1;
}

static tBTM_INQ_INFO* next_from(int start, BOOLEAN last_only) {
    for (int i = start; i < BTM_INQ_DB_SIZE; i++) {
        tINQ_DB_ENT* p = &btm_cb.btm_inq_db[i];
        if (!p->in_use) continue;
        // An entry belongs to the last inquiry when its inq_count is one below inq_counter: with
        // the counter at 5, entries stamped 4 are returned and those stamped 3 are skipped.
        if (last_only && p->inq_count + 1 != btm_cb.btm_inq_vars.inq_counter) continue;
        return &p->inq_info;
    }
    return NULL;
}

tBTM_INQ_INFO* BTM_InqDbFirst(void) {
    return next_from(0, FALSE);
}
// NULL starts from the first slot, so a loop may begin with either this or BTM_InqDbFirst.
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
    if (!p_cur) return next_from(0, FALSE);
    int i = index_of(p_cur);
    return i < 0 ? NULL : next_from(i + 1, FALSE);
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
    return next_from(0, TRUE);
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
    if (!p_cur) return next_from(0, TRUE);
    int i = index_of(p_cur);
    return i < 0 ? NULL : next_from(i + 1, TRUE);
}

UINT16 BTM_ReadNumInqDbEntries(void) {
    UINT16 n = 0;
    for (int i = 0; i < BTM_INQ_DB_SIZE; i++)
        if (btm_cb.btm_inq_db[i].in_use) n++;
    return n;
}

// A NULL address clears every used slot. There is no check for a running inquiry here;
// BTM_ClearInqDb adds it.
void btm_clr_inq_db(const BD_ADDR p_bda) {
    for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
        tINQ_DB_ENT* p = &btm_cb.btm_inq_db[i];
        if (!p->in_use) continue;
        if (p_bda && memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN)) continue;
        // Only the flag is dropped, so the results stay readable for the callback, while a lookup
        // made from inside it no longer finds the device.
        p->in_use = FALSE;
        report_removed(p);
    }
}

UINT8 BTM_ClearInqDb(const BD_ADDR p_bda) {
    tBTM_INQUIRY_VAR_ST* v = &btm_cb.btm_inq_vars;
    if (v->inq_active != BTM_INQUIRY_INACTIVE || v->inqfilt_active) return BTM_BUSY;
    btm_clr_inq_db(p_bda);
    return BTM_SUCCESS;
}

// Exchange sort of the first n slots, strongest RSSI first: -70, -40, -55 becomes -40, -55, -70.
// Whole entries are swapped, so a pointer taken earlier may name another device afterwards.
// Without a swap buffer the order is left as it was.
void btm_sort_inq_result(void) {
    int n = btm_cb.btm_inq_vars.inq_cmpl_info.num_resp;
    // The response count is not bounded by the array size, so it is cut before being used as an
    // index limit.
    if (n > BTM_INQ_DB_SIZE) n = BTM_INQ_DB_SIZE;
    tINQ_DB_ENT* tmp = (tINQ_DB_ENT*)GKI_getbuf(sizeof(tINQ_DB_ENT));
    if (!tmp) return;
    for (int i = 0; i < n - 1; i++)
        for (int j = i + 1; j < n; j++) {
            tINQ_DB_ENT* a = &btm_cb.btm_inq_db[i];
            tINQ_DB_ENT* b = &btm_cb.btm_inq_db[j];
            if (a->inq_info.results.rssi < b->inq_info.results.rssi) {
                memcpy(tmp, a, sizeof *tmp);
                memcpy(a, b, sizeof *tmp);
                memcpy(b, tmp, sizeof *tmp);
            }
        }
    GKI_freebuf(tmp);
}

// There is one callback slot. Registering over an existing callback returns BTM_BUSY, even for the
// same function; pass NULL first to free the slot.
UINT8 BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb) {
    if (p_cb && btm_cb.btm_inq_vars.p_inq_change_cb) return BTM_BUSY;
    btm_cb.btm_inq_vars.p_inq_change_cb = p_cb;
    return BTM_SUCCESS;
}

/* ---------------- EIR ---------------- */

static int uuid_index(UINT16 uuid16) {
    for (int i = 0; i < BTM_EIR_MAX_SERVICES; i++)
        if (BTM_EIR_UUID_LKUP_TBL[i] == uuid16) return i;
    return -1;
}

BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16) {
    int i = uuid_index(uuid16);
    if (i < 0) return FALSE;
    // Entry 39 (0x1200), for example, is bit 7 of word 1, so the caller's array needs two words.
    return (p_eir_uuid[i / 32] >> (i % 32)) & 1 ? TRUE : FALSE;
}

// Returns 0 when the service is listed, 1 when it is not and the 16-bit list was complete, and 2
// when the list was partial or missing, so absence proves nothing.
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16) {
    if (BTM_HasEirService(p_results->eir_uuid, uuid16)) return 0;
    return p_results->eir_complete_list ? 1 : 2;
}

void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
    int i = uuid_index(uuid16);
    if (i >= 0) p_eir_uuid[i / 32] |= (UINT32)1 << (i % 32);
}

void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
    int i = uuid_index(uuid16);
    if (i >= 0) p_eir_uuid[i / 32] &= ~((UINT32)1 << (i % 32));
}

// Writes UUIDs low byte first in table order and leaves *p just past the last one. The caller
// provides room for 2 * max_num_uuid16 bytes.
UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16) {
    *p_num_uuid16 = 0;
    for (int i = 0; i < BTM_EIR_MAX_SERVICES; i++) {
        if (!((p_eir_uuid[i / 32] >> (i % 32)) & 1)) continue;
        // Reached only when another set bit is left over. With a maximum of 2, two set bits return
        // the complete type and three return the partial type after writing two.
        if (*p_num_uuid16 >= max_num_uuid16) return EIR_UUID16_PART;
        (*p)[0] = (UINT8)BTM_EIR_UUID_LKUP_TBL[i];
        (*p)[1] = (UINT8)(BTM_EIR_UUID_LKUP_TBL[i] >> 8);
        *p += 2;
        (*p_num_uuid16)++;
    }
    return EIR_UUID16_CMPL;
}

/* Elements are {length, type, data[length - 1]}; a zero length ends the data. An element
 * that would run past the data is not taken: the walk stops there. */
const UINT8* btm_eir_find(const UINT8* p_eir, UINT16 len, UINT8 type, UINT8* p_out_len) {
    *p_out_len = 0;
    if (!p_eir) return NULL;
    UINT16 off = 0;
    while (off < len) {
        UINT8 el = p_eir[off];
        if (el == 0) break;
        // Also protects the type read below, since el is at least 1 here. With len 240, an element
        // of length 1 fits at offset 238 but not at 239.
        if ((UINT32)off + 1 + el > len) break;
        if (p_eir[off + 1] == type) {
            *p_out_len = (UINT8)(el - 1);
            // Only the first element of a type is found. Length 1 gives a non-NULL pointer with
            // *p_out_len 0, so callers must check the length before reading.
            return p_eir + off + 2;
        }
        off = (UINT16)(off + el + 1);
    }
    return NULL;
}

UINT8* BTM_CheckEirData(UINT8* p_eir, UINT8 type, UINT8* p_length) {
    BTM_TRACE_API("BTM_CheckEirData type=0x%02X", type);
    // Always walks up to BTM_EIR_MAX_LEN, so p_eir must point to a buffer of that size; the same
    // holds for BTM_GetEirUuidList and btm_set_eir_uuid.
    return (UINT8*)btm_eir_find(p_eir, BTM_EIR_MAX_LEN, type, p_length);
}

static const UINT8* find_uuid_list(const UINT8* p_eir, UINT16 len, UINT8 uuid_size, UINT8* p_len,
                                   UINT8* p_type) {
    UINT8 cmpl, part;
    switch (uuid_size) {
        case 2:
            cmpl = EIR_UUID16_CMPL;
            part = EIR_UUID16_PART;
            break;
        case 4:
            cmpl = EIR_UUID32_CMPL;
            part = EIR_UUID32_PART;
            break;
        case 16:
            cmpl = EIR_UUID128_CMPL;
            part = EIR_UUID128_PART;
            break;
        default:
            *p_len = 0;
            *p_type = 0;
            return NULL;
    }
    // A complete list wins over a partial one wherever they stand in the data; the two are not
    // merged.
    const UINT8* d = btm_eir_find(p_eir, len, cmpl, p_len);
    *p_type = cmpl;
    if (!d) {
        d = btm_eir_find(p_eir, len, part, p_len);
        *p_type = d ? part : 0;
    }
    return d;
}

// Returns the element type the UUIDs came from, or 0 when there is no list or the size is not 2, 4
// or 16. p_uuid_list must hold max_num_uuid * uuid_size bytes.
UINT8 BTM_GetEirUuidList(UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid) {
    UINT8 len, type;
    *p_num_uuid = 0;
    const UINT8* d = find_uuid_list(p_eir, BTM_EIR_MAX_LEN, uuid_size, &len, &type);
    if (!d) return 0;
    // Trailing bytes that do not fill a UUID are ignored: 5 bytes of 16-bit UUIDs give 2.
    UINT8 n = (UINT8)(len / uuid_size);
    if (n > max_num_uuid) {
        BTM_TRACE_WARNING("BTM_GetEirUuidList number of uuid in EIR = %d, size of uuid list = %d", n,
                          max_num_uuid);
        n = max_num_uuid;
    }
    BTM_TRACE_DEBUG("BTM_GetEirUuidList type = %02X, number of uuid = %d", type, n);
    for (UINT8 i = 0; i < n; i++) {
        const UINT8* q = d + i * uuid_size;
        if (uuid_size == 2) {
            UINT16 u = (UINT16)(q[0] | (q[1] << 8));
            // Copied bytewise because the output is a plain byte array with no promised alignment.
            memcpy(p_uuid_list + i * 2, &u, 2); /* numbers in host order */
            BTM_TRACE_DEBUG("                     0x%04X", u);
        } else if (uuid_size == 4) {
            UINT32 u = (UINT32)q[0] | ((UINT32)q[1] << 8) | ((UINT32)q[2] << 16) | ((UINT32)q[3] << 24);
            memcpy(p_uuid_list + i * 4, &u, 4);
            BTM_TRACE_DEBUG("                     0x%08X", u);
        } else {
            char hex[33];
            UINT8* out = p_uuid_list + i * 16;
            for (int k = 0; k < 16; k++) {
                // 128-bit UUIDs are reversed to most significant byte first, whatever the host
                // order.
                out[k] = q[15 - k];
                snprintf(hex + 2 * k, 3, "%02X", out[k]);
            }
            BTM_TRACE_DEBUG("                     0x%s", hex);
        }
    }
    *p_num_uuid = n;
    return type;
}

// Only sets bits and never clears them, so p_results->eir_uuid must be zeroed beforehand unless
// the services are meant to add up.
void btm_set_eir_uuid_len(const UINT8* p_eir, UINT16 len, tBTM_INQ_RESULTS* p_results) {
    UINT8 n;
    const UINT8* d = btm_eir_find(p_eir, len, EIR_UUID16_CMPL, &n);
    // Describes the 16-bit list only; the wider lists below add bits but do not change it.
    p_results->eir_complete_list = d ? TRUE : FALSE;
    if (!d) d = btm_eir_find(p_eir, len, EIR_UUID16_PART, &n);
    BTM_TRACE_API("btm_set_eir_uuid eir_complete_list=0x%02X", p_results->eir_complete_list);
    // The data length is at most 254, so the UINT8 index cannot wrap before the loop ends.
    for (UINT8 i = 0; d && i + 1 < n; i = (UINT8)(i + 2))
        BTM_AddEirService(p_results->eir_uuid, (UINT16)(d[i] | (d[i + 1] << 8)));

    d = btm_eir_find(p_eir, len, EIR_UUID32_CMPL, &n);
    if (!d) d = btm_eir_find(p_eir, len, EIR_UUID32_PART, &n);
    for (UINT8 i = 0; d && i + 3 < n; i = (UINT8)(i + 4)) {
        UINT32 u =
            (UINT32)d[i] | ((UINT32)d[i + 1] << 8) | ((UINT32)d[i + 2] << 16) | ((UINT32)d[i + 3] << 24);
        // Only values that fit 16 bits can be in the table: 0x0000110B is added as 0x110B,
        // 0x0001110B is skipped.
        if (u >= 1 && u <= 0xFFFF) BTM_AddEirService(p_results->eir_uuid, (UINT16)u);
    }

    d = btm_eir_find(p_eir, len, EIR_UUID128_CMPL, &n);
    if (!d) d = btm_eir_find(p_eir, len, EIR_UUID128_PART, &n);
    for (UINT8 i = 0; d && i + 15 < n; i = (UINT8)(i + 16)) {
        const UINT8* q = d + i;
        // In little-endian order a shortened UUID sits in bytes 12 to 15, so the 12 bytes before
        // must equal the base and the top two must be zero. Bytes 12 and 13 of 0B 11 then give
        // 0x110B.
        if (memcmp(q, base_uuid_le, 12) || q[14] || q[15]) continue;
        UINT16 u = (UINT16)(q[12] | (q[13] << 8));
        if (u) BTM_AddEirService(p_results->eir_uuid, u);
    }
    BTM_TRACE_DEBUG("btm_set_eir_uuid eir_uuid=0x%08X %08X", p_results->eir_uuid[1], p_results->eir_uuid[0]);
}

void btm_set_eir_uuid(const UINT8* p_eir, tBTM_INQ_RESULTS* p_results) {
    btm_set_eir_uuid_len(p_eir, BTM_EIR_MAX_LEN, p_results);
}

// Takes over p_buff: it is handed to the HCI command or freed here, so the caller must not use it
// after either result.
UINT8 BTM_WriteEIR(BT_HDR* p_buff) {
    if (btm_cb.devcb.local_features[6] & 0x01) {
        BTM_TRACE_API("Write Extended Inquiry Response to controller");
        btsnd_hcic_write_ext_inquiry_response(p_buff, 1);
        return BTM_SUCCESS;
    }
    GKI_freebuf(p_buff);
    return BTM_MODE_UNSUPPORTED;
}
