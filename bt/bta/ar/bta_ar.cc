/* The AV registration arbiter: each protocol registered for its first user and
 * deregistered after its last, AVDTP's control events to both users, and one set of
 * AVRCP records for both. Stack task only. */
#include <string.h>

#include "avct_api.h"
#include "avrc_api.h"
#include "bta_ar_api.h"
#include "bta_sys.h"
#include "sdp_api.h"

// Shares one AVDTP registration, one AVCTP registration and one pair of AVRCP records between two
// users, 18 and 19. Each user is a bit in a mask kept in bta_ar_cb: the lower layer is registered
// while the mask is still 0 and deregistered when a user's leaving brings it back to 0. AVDTP
// events enter through one callback and fan out to the users' stored callbacks. bta_ar_init must
// run before the other functions, since it wipes the masks and record handles they decide by.
#define UUID_SERVCLASS_AV_REM_CTRL_TARGET 0x110C
#define UUID_SERVCLASS_AV_REMOTE_CONTROL 0x110E

typedef struct {
    tAVDT_CTRL_CBACK* p_av_conn_cback;  /* user 18 */
    tAVDT_CTRL_CBACK* p_vdp_conn_cback; /* user 19 */
    UINT8 avdt_registered;
    UINT8 avct_registered;
    UINT32 sdp_tg_handle;
    UINT32 sdp_ct_handle;
    // Indexed by the user's mask minus 1: user 18 has slot 0 and user 19 slot 1.
    UINT16 ct_categories[2];
    UINT8 tg_registered;
} tBTA_AR_CB;

static tBTA_AR_CB bta_ar_cb;

/* the user's bit, 0 for anyone else */
static UINT8 bta_ar_id(UINT8 sys_id) {
    return sys_id == BTA_ID_AV ? 0x01 : sys_id == BTA_ID_AV2 ? 0x02 : 0;
}

void bta_ar_init(void) {
    memset(&bta_ar_cb, 0, sizeof(bta_ar_cb));
}

// The one callback AVDTP knows; a user that has not registered, or has left, has a NULL pointer
// and is skipped.
static void bta_ar_avdt_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data) {
    if (bta_ar_cb.p_av_conn_cback) bta_ar_cb.p_av_conn_cback(handle, bd_addr, event, p_data);
    if (bta_ar_cb.p_vdp_conn_cback) bta_ar_cb.p_vdp_conn_cback(handle, bd_addr, event, p_data);
}

void bta_ar_reg_avdt(tAVDT_REGISTRATION* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    if (mask == 0) return;
    if (mask == 0x01)
        bta_ar_cb.p_av_conn_cback = p_cback;
    else
        bta_ar_cb.p_vdp_conn_cback = p_cback;
    // Runs for the first user alone, so the second user's p_reg has no effect. The callback is
    // stored before this, ready for an event raised during registration.
    if (bta_ar_cb.avdt_registered == 0) AVDT_Register(p_reg, bta_ar_avdt_cback);
    bta_ar_cb.avdt_registered |= mask;
}

void bta_ar_dereg_avdt(UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    if (mask == 0x01) bta_ar_cb.p_av_conn_cback = NULL;
    if (mask == 0x02) bta_ar_cb.p_vdp_conn_cback = NULL;
    bta_ar_cb.avdt_registered &= (UINT8)~mask;
    // The mask test keeps an unknown id from deregistering AVDTP when no user is registered.
    if (mask != 0 && bta_ar_cb.avdt_registered == 0) AVDT_Deregister();
}

void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr) {
    tAVDT_CTRL_CBACK* other = sys_id == BTA_ID_AV    ? bta_ar_cb.p_vdp_conn_cback
                              : sys_id == BTA_ID_AV2 ? bta_ar_cb.p_av_conn_cback
                                                     : NULL;
    if (other == NULL) return;
    // The other user's callback gets a zeroed message rather than a null pointer.
    tAVDT_MSG data;
    memset(&data, 0, sizeof(data));
    other(0, bd_addr, BTA_AR_AVDT_CONN_EVT, &data);
}

void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    if (mask == 0) return;
    // The first user's MTUs and security mask stand; those of a second user are dropped.
    if (bta_ar_cb.avct_registered == 0) AVCT_Register(mtu, mtu_br, sec_mask);
    bta_ar_cb.avct_registered |= mask;
}

void bta_ar_dereg_avct(UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    bta_ar_cb.avct_registered &= (UINT8)~mask;
    if (mask != 0 && bta_ar_cb.avct_registered == 0) AVCT_Deregister();
}

static void write_categories(UINT16 categories) {
    // SDP integers go high byte first: 0x0102 becomes 01 02.
    UINT8 f[2] = {(UINT8)(categories >> 8), (UINT8)categories};
    SDP_AddAttribute(bta_ar_cb.sdp_ct_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, f);
}

void bta_ar_reg_avrc(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 categories,
                     UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    if (mask == 0 || categories == 0) return;
    if (service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET) {
        // A second request is dropped, not remembered: once the owner leaves, the other user has
        // to register again to get a record.
        if (bta_ar_cb.sdp_tg_handle != 0) return; /* its first owner keeps it */
        bta_ar_cb.tg_registered = mask;
        bta_ar_cb.sdp_tg_handle = SDP_CreateRecord();
        AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, categories, bta_ar_cb.sdp_tg_handle);
        bta_sys_add_uuid(service_uuid);
    } else if (service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL) {
        bta_ar_cb.ct_categories[mask - 1] = categories;
        // The record offers the union: 0x0002 from user 18 and 0x0001 from user 19 give 0x0003.
        UINT16 all = (UINT16)(bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1]);
        if (bta_ar_cb.sdp_ct_handle != 0) {
            write_categories(all);
            return;
        }
        bta_ar_cb.sdp_ct_handle = SDP_CreateRecord();
        AVRC_AddRecord(service_uuid, p_service_name, p_provider_name, all, bta_ar_cb.sdp_ct_handle);
        bta_sys_add_uuid(service_uuid);
    }
}

void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id) {
    UINT8 mask = bta_ar_id(sys_id);
    if (mask == 0) return;
    if (service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET) {
        // A user that does not own the record cannot delete it.
        if (bta_ar_cb.tg_registered != mask || bta_ar_cb.sdp_tg_handle == 0) return;
        SDP_DeleteRecord(bta_ar_cb.sdp_tg_handle);
        bta_ar_cb.sdp_tg_handle = 0;
        bta_ar_cb.tg_registered = 0;
        bta_sys_remove_uuid(service_uuid);
    } else if (service_uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL) {
        if (bta_ar_cb.sdp_ct_handle == 0) return;
        bta_ar_cb.ct_categories[mask - 1] = 0;
        UINT16 rest = (UINT16)(bta_ar_cb.ct_categories[0] | bta_ar_cb.ct_categories[1]);
        // While the other user still has categories the record stays and is narrowed to them; its
        // UUID stays too.
        if (rest != 0) {
            write_categories(rest);
            return;
        }
        SDP_DeleteRecord(bta_ar_cb.sdp_ct_handle);
        bta_ar_cb.sdp_ct_handle = 0;
        bta_sys_remove_uuid(service_uuid);
    }
}
