/* The rest of the device manager's public calls: controller settings and test mode (posted
 * to the stack task like the others), the AMP key of a peer, and the direct reads and
 * registrations that run in the caller's thread. */
#include <string.h>

#include "amp_api.h"
#include "bt_trace.h"
#include "bta_api.h"
#include "bta_dm_int.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "btm_int.h"
#include "btu_ext.h"
#include "gki.h"
#include "sdp_api.h"

#define BTA_DM_API_SET_AFH_CHANNELS_EVT ((BTA_ID_DM << 8) | 4)
#define BTA_DM_API_REG_WIFI_CHAN_EVT ((BTA_ID_DM << 8) | 5)
#define BTA_DM_API_WRITE_INQ_TX_POWER_EVT ((BTA_ID_DM << 8) | 7)
#define BTA_DM_API_ADD_AMP_KEY_EVT ((BTA_ID_DM << 8) | 22)
#define BTA_DM_API_ENABLE_TEST_MODE_EVT ((BTA_ID_DM << 8) | 24)
#define BTA_DM_API_DISABLE_TEST_MODE_EVT ((BTA_ID_DM << 8) | 25)
#define BTA_DM_API_AFH_ASSESSMENT_EVT ((BTA_ID_DM << 8) | 26)

typedef struct {
    BT_HDR hdr;
    UINT8 a, b;
    INT8 power;
    tBTA_DM_WIFI_CHAN_CBACK* p_wifi_cback;
    BD_ADDR bd_addr;
    UINT8 key[BTA_DM_AMP_KEY_LEN];
    UINT8 key_type;
} tBTA_DM_API_SETTING;

static tBTA_DM_API_SETTING* bta_dm_api_msg(UINT16 event) {
    tBTA_DM_API_SETTING* p = (tBTA_DM_API_SETTING*)GKI_getbuf(sizeof *p);
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    return p;
}

void BTA_DmSetAfhChannels(UINT8 first, UINT8 last) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_SET_AFH_CHANNELS_EVT);
    if (p == NULL) return;
    p->a = first;
    p->b = last;
    bta_sys_sendmsg(p);
}

void BTA_DmSetAfhChannelAssessment(UINT8 enable) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_AFH_ASSESSMENT_EVT);
    if (p == NULL) return;
    p->a = enable;
    bta_sys_sendmsg(p);
}

void BTA_DmRegWifiChanNotif(tBTA_DM_WIFI_CHAN_CBACK* p_cback, BOOLEAN reg) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_REG_WIFI_CHAN_EVT);
    if (p == NULL) return;
    p->a = reg;
    p->p_wifi_cback = p_cback;
    bta_sys_sendmsg(p);
}

void BTA_DmWriteInqTxPower(INT8 tx_power) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_WRITE_INQ_TX_POWER_EVT);
    if (p == NULL) return;
    p->power = tx_power;
    bta_sys_sendmsg(p);
}

void BTA_DmAddAmpKey(const BD_ADDR bd_addr, const UINT8* p_key, UINT8 key_type) {
    if (bd_addr == NULL || p_key == NULL) return;
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_ADD_AMP_KEY_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    memcpy(p->key, p_key, BTA_DM_AMP_KEY_LEN);
    p->key_type = key_type;
    bta_sys_sendmsg(p);
}

int BTA_EnableTestMode(void) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_ENABLE_TEST_MODE_EVT);
    if (p == NULL) return 1;
    bta_sys_sendmsg(p);
    return 0;
}

void BTA_DisableTestMode(void) {
    tBTA_DM_API_SETTING* p = bta_dm_api_msg(BTA_DM_API_DISABLE_TEST_MODE_EVT);
    if (p != NULL) bta_sys_sendmsg(p);
}

/* The actions of the messages above, in the stack task; FALSE for other events. */
BOOLEAN bta_dm_api_execute(BT_HDR* p_msg) {
    tBTA_DM_API_SETTING* p = (tBTA_DM_API_SETTING*)p_msg;
    switch (p_msg->event) {
        case BTA_DM_API_SET_AFH_CHANNELS_EVT:
            BTM_SetAfhChannels(p->a, p->b);
            return TRUE;
        case BTA_DM_API_AFH_ASSESSMENT_EVT:
            BTM_SetAfhChannelAssessment(p->a);
            return TRUE;
        case BTA_DM_API_REG_WIFI_CHAN_EVT:
            BTM_RegForWifiChanNotif(p->p_wifi_cback, p->a);
            return TRUE;
        case BTA_DM_API_WRITE_INQ_TX_POWER_EVT:
            if (BTM_WriteInquiryTxPower(p->power) == BTM_ILLEGAL_VALUE)
                APPL_TRACE_ERROR("Invalid Inquiry Tx Power: %d", p->power);
            return TRUE;
        case BTA_DM_API_ADD_AMP_KEY_EVT:
            if (!BTM_SecAddAmpKey(p->bd_addr, p->key, p->key_type))
                APPL_TRACE_ERROR("BTA_DM: Error adding AMP Key for device %08x%04x",
                                 (unsigned)(p->bd_addr[0] << 24 | p->bd_addr[1] << 16 | p->bd_addr[2] << 8 |
                                            p->bd_addr[3]),
                                 (unsigned)(p->bd_addr[4] << 8 | p->bd_addr[5]));
            return TRUE;
        case BTA_DM_API_ENABLE_TEST_MODE_EVT:
            BTM_EnableTestMode();
            return TRUE;
        case BTA_DM_API_DISABLE_TEST_MODE_EVT:
            /* only a reset takes the controller out of test mode */
            BTM_DeviceReset(NULL);
            return TRUE;
    }
    return FALSE;
}

BOOLEAN BTA_DmIsDeviceUp(void) {
    return BTM_IsDeviceUp();
}

int BTA_DmGetCachedRemoteName(const BD_ADDR remote_device, UINT8** pp_cached_name) {
    UINT8* name = remote_device ? BTM_SecReadDevName(remote_device) : NULL;
    if (pp_cached_name) *pp_cached_name = name;
    return name != NULL ? 0 : 1;
}

int BTA_DmSwitchStack(int x) {
    return x;
}

int BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD* p_device_info, UINT32* p_handle) {
    if (p_device_info == NULL || p_handle == NULL) return 1;
    tSDP_DI_GET_RECORD r;
    memset(&r, 0, sizeof r);
    if (SDP_GetLocalDiRecord(&r, p_handle) != SDP_SUCCESS) return 1;
    p_device_info->spec_id = r.spec_id;
    p_device_info->rec.vendor = r.rec.vendor;
    p_device_info->rec.vendor_id_source = r.rec.vendor_id_source;
    p_device_info->rec.product = r.rec.product;
    p_device_info->rec.version = r.rec.version;
    p_device_info->rec.primary_record = r.rec.primary_record;
    memcpy(p_device_info->rec.client_executable_url, r.rec.client_executable_url, BTA_DI_MAX_URL);
    memcpy(p_device_info->rec.service_description, r.rec.service_description, BTA_DI_MAX_URL);
    memcpy(p_device_info->rec.documentation_url, r.rec.documentation_url, BTA_DI_MAX_URL);
    return 0;
}

/* The AMP manager's status reaches the registered callback as it comes (stack task). */
static tBTA_DM_AMP_STATUS_CBACK* bta_dm_amp_status_cb;

static void bta_dm_amp_status_cback(UINT16 event, tAMP_STATUS_NOTIF* p_data) {
    tBTA_DM_AMP_STATUS_CBACK* cb = bta_dm_amp_status_cb;
    if (cb) cb((int)event, p_data);
}

void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8 reg, UINT8 mask) {
    UINT8 r;
    if (reg) {
        r = AMP_RegisterForStatusNotif(p_cback ? bta_dm_amp_status_cback : NULL, TRUE, mask);
        /* registered already (a second enable): the status goes on reaching the newest
         * callback; a refused one leaves the registration as it was */
        if (p_cback && (r == AMP_STATUS_OK || r == AMP_STATUS_ALREADY_REGISTERED))
            bta_dm_amp_status_cb = p_cback;
    } else {
        r = AMP_RegisterForStatusNotif(NULL, FALSE, mask);
        bta_dm_amp_status_cb = NULL;
    }
    if (r != AMP_STATUS_OK) APPL_TRACE_ERROR("BTA_DmRegAmpStatusNotif() failed with AMP error: %d", r);
}
