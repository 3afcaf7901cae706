/* The audio gateway's public functions and call-ins: each fills a message and posts it to
 * the stack task; nothing is done in the caller's thread. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

// The API calls take a zeroed GKI buffer from bta_ag_msg, already stamped with an event and a
// handle, copy their arguments in and give it up to bta_sys_sendmsg. The handle travels in
// layer_specific and is zero for enable, disable and register, which name no instance.
// BTA_AgEnable has to come first, because it registers the handlers that later messages are meant
// for. Callers learn nothing of a failure: with no buffer left the request is dropped.
static void* bta_ag_msg(UINT16 size, UINT16 event, UINT16 handle) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
    if (p == NULL) return NULL;
    memset(p, 0, size);
    p->event = event;
    p->layer_specific = handle;
    return p;
}

#ifdef VMKD_TEST_ENTRY
int bta_ag_test_entry(const char* cmd, const char* const* arg);
#endif

void BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback) {
#ifdef VMKD_TEST_ENTRY
    btm_test_entry_set_ext(bta_ag_test_entry);
#endif
    GKI_sched_lock();
    // The handler table goes in before the enable message is posted, so the task already has
    // somewhere to deliver it.
    bta_sys_register(BTA_ID_AG, &bta_ag_reg);
    GKI_sched_unlock();
    tBTA_AG_API_ENABLE* p = (tBTA_AG_API_ENABLE*)bta_ag_msg(sizeof(*p), BTA_AG_API_ENABLE_EVT, 0);
    if (p == NULL) return;
    p->parse_mode = parse_mode;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
}

void BTA_AgDisable(void) {
    bta_sys_deregister(BTA_ID_AG);
    BT_HDR* p = (BT_HDR*)bta_ag_msg(sizeof(BT_HDR), BTA_AG_API_DISABLE_EVT, 0);
    if (p != NULL) bta_sys_sendmsg(p);
}

void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* p_service_names[],
                    UINT8 app_id) {
    tBTA_AG_API_REGISTER* p = (tBTA_AG_API_REGISTER*)bta_ag_msg(sizeof(*p), BTA_AG_API_REGISTER_EVT, 0);
    if (p == NULL) return;
    // The caller's array needs BTA_AG_NUM_IDX entries, but an entry or the whole array may be
    // NULL, which leaves that name empty. Longer names are cut to BTA_AG_SERVICE_NAME_LEN
    // characters; strncpy adds no terminator then, so the next line does.
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if (p_service_names != NULL && p_service_names[i] != NULL) {
            strncpy(p->p_name[i], p_service_names[i], BTA_AG_SERVICE_NAME_LEN);
            p->p_name[i][BTA_AG_SERVICE_NAME_LEN] = '\0';
        }
    }
    p->services = services;
    p->sec_mask = sec_mask;
    p->features = features;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

static void bta_ag_post_simple(UINT16 event, UINT16 handle) {
    BT_HDR* p = (BT_HDR*)bta_ag_msg(sizeof(BT_HDR), event, handle);
    if (p != NULL) bta_sys_sendmsg(p);
}

void BTA_AgDeregister(UINT16 handle) {
    bta_ag_post_simple(BTA_AG_API_DEREGISTER_EVT, handle);
}

void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services) {
    tBTA_AG_API_OPEN* p = (tBTA_AG_API_OPEN*)bta_ag_msg(sizeof(*p), BTA_AG_API_OPEN_EVT, handle);
    if (p == NULL) return;
    bdcpy(p->bd_addr, bd_addr);
    p->services = services;
    p->sec_mask = sec_mask;
    bta_sys_sendmsg(p);
}

void BTA_AgClose(UINT16 handle) {
    bta_ag_post_simple(BTA_AG_API_CLOSE_EVT, handle);
}

void BTA_AgAudioOpen(UINT16 handle) {
    bta_ag_post_simple(BTA_AG_API_AUDIO_OPEN_EVT, handle);
}

void BTA_AgAudioClose(UINT16 handle) {
    bta_ag_post_simple(BTA_AG_API_AUDIO_CLOSE_EVT, handle);
}

void BTA_AgResult(UINT16 handle, tBTA_AG_RES result, const tBTA_AG_RES_DATA* p_data) {
    tBTA_AG_API_RESULT* p = (tBTA_AG_API_RESULT*)bta_ag_msg(sizeof(*p), BTA_AG_API_RESULT_EVT, handle);
    if (p == NULL) return;
    p->result = result;
    // Without data the fields stay zero from bta_ag_msg, and that has meaning: an audio_handle of
    // 0 on a connected call asks for audio to be closed.
    if (p_data != NULL) {
        p->data = *p_data;
        p->data.str[sizeof(p->data.str) - 1] = '\0';
    }
    bta_sys_sendmsg(p);
}

void BTA_AgSetCodec(UINT16 handle, UINT16 codec) {
    tBTA_AG_API_SETCODEC* p = (tBTA_AG_API_SETCODEC*)bta_ag_msg(sizeof(*p), BTA_AG_API_SETCODEC_EVT, handle);
    if (p == NULL) return;
    p->codec = codec;
    bta_sys_sendmsg(p);
}

void bta_ag_ci_rx_write(UINT16 handle, const char* p_data, UINT16 len) {
    // Data longer than BTA_AG_CI_WRITE_MAX goes out in order as several messages: MAX + 10 bytes
    // become one of MAX and one of 10. If a buffer runs out midway, the pieces already posted
    // still go and the rest is lost.
    while (len > 0) {
        UINT16 piece = (len > BTA_AG_CI_WRITE_MAX) ? BTA_AG_CI_WRITE_MAX : len;
        BT_HDR* p_buf = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + piece + 1));
        if (p_buf == NULL) {
            APPL_TRACE_ERROR("ERROR: Unable to allocate buffer to hold AT response code. len=%i", len);
            return;
        }
        p_buf->event = BTA_AG_CI_RX_WRITE_EVT;
        p_buf->layer_specific = handle;
        p_buf->len = piece;
        p_buf->offset = 0;
        char* p = (char*)(p_buf + 1);
        memcpy(p, p_data, piece);
        p[piece] = '\0';
        bta_sys_sendmsg(p_buf);
        p_data += piece;
        len = (UINT16)(len - piece);
    }
}

void bta_ag_ci_slc_ready(UINT16 handle) {
    bta_ag_post_simple(BTA_AG_CI_SLC_READY_EVT, handle);
}
