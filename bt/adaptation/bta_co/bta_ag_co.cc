/* The audio gateway's call-outs: the controller's voice and PCM set-up at enable, audio and
 * data-path notices, and the peer's raw AT bytes for the adaptation task. */
#include <string.h>

#include "bta_ag_api.h"
#include "btm_api.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

#define BTA_AG_CO_TAG "BTA_AG_CO: "
#define BTA_AG_CO_VSC_SCO_PCM 0x1C
#define BTA_AG_CO_VSC_PCM_CONFIG 0x1E

// Sends three settings in turn: the voice settings, the SCO PCM parameters and the PCM
// configuration. A refused vendor command is only logged; the next step still runs and the caller
// learns nothing of it. Both parameter arrays must hold at least 5 bytes, since 5 are logged and
// sent.
void bta_ag_co_init(void) {
    __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "bta_ag_co_init: ag_voice_settings = %d",
                        zqe_appl_cfg.voice_settings);
    BTM_WriteVoiceSettings(zqe_appl_cfg.voice_settings);

    const UINT8* s = zqe_appl_cfg.sco_pcm_params;
    __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG,
                        "bta_ag_co_init: ag_vsc_sco_pcm(%p) = {%d, %d, %d, %d, %d}", (const void*)s, s[0],
                        s[1], s[2], s[3], s[4]);
    // No completion callback is passed, so rc, the immediate result of the call, is all that is
    // checked here.
    UINT8 rc = BTM_VendorSpecificCommand(BTA_AG_CO_VSC_SCO_PCM, 5, s, NULL);
    if (rc != BTM_SUCCESS) {
        __android_log_print(ANDROID_LOG_ERROR, BTA_AG_CO_TAG,
                            "bta_ag_co_init: Failed to set SCO PCM interface, rc = %d", rc);
        __android_log_print(ANDROID_LOG_ERROR, BTA_AG_CO_TAG, "    ag_vsc_sco_pcm = {%d, %d, %d, %d, %d}",
                            s[0], s[1], s[2], s[3], s[4]);
    }

    const UINT8* c = zqe_appl_cfg.pcm_cfg;
    __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG,
                        "bta_ag_co_init: ag_vsc_pcm_config(%p) = {%d, %d, %d, %d, %d}", (const void*)c, c[0],
                        c[1], c[2], c[3], c[4]);
    rc = BTM_VendorSpecificCommand(BTA_AG_CO_VSC_PCM_CONFIG, 5, c, NULL);
    if (rc != BTM_SUCCESS) {
        __android_log_print(ANDROID_LOG_ERROR, BTA_AG_CO_TAG,
                            "bta_ag_co_init: Failed to set PCM interface configuration, rc = %d", rc);
        __android_log_print(ANDROID_LOG_ERROR, BTA_AG_CO_TAG, "    ag_vsc_pcm_config = {%d, %d, %d, %d, %d}",
                            c[0], c[1], c[2], c[3], c[4]);
    }
}

// Only logs. The second argument is ignored, and the transfer state gets its own text so that it
// is not read as an ordinary close.
void bta_ag_co_audio_state(UINT16 handle, UINT8, UINT8 state) {
    if (state == BTA_AG_CO_AUD_STATE_OFF_XFER)
        __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG,
                            "bta_ag_co_audio_state: handle %d, Closed (XFERRING)", handle);
    else
        __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "bta_ag_co_audio_state: handle %d, state %d",
                            handle, state);
}

void bta_ag_co_data_open(UINT16 handle, UINT8 service) {
    __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "bta_ag_co_data_open handle:%d service:%d", handle,
                        service);
}

void bta_ag_co_data_close(UINT16 handle) {
    __android_log_print(ANDROID_LOG_INFO, BTA_AG_CO_TAG, "bta_ag_co_data_close handle:%d", handle);
}

// Packs the bytes into one GKI message, header and data in a single buffer, and posts it to the
// application task. The data is copied, so p_data is not needed after the return.
void bta_ag_co_tx_write(UINT16 handle, UINT8* p_data, UINT16 len) {
    tBTA_AG_CO_TX_MSG* m = (tBTA_AG_CO_TX_MSG*)GKI_getbuf((UINT16)(sizeof(tBTA_AG_CO_TX_MSG) + len));
    // With no buffer the bytes are dropped with a warning; the function returns void, so the
    // caller cannot tell.
    if (m == NULL) {
        __android_log_print(ANDROID_LOG_WARN, BTA_AG_CO_TAG,
                            "bta_ag_co_tx_write( handle: %d, len: %d ) NO GKI BUFFER!", handle, len);
        return;
    }
    m->hdr.event = 0x0205;
    // The header length is the data length plus a fixed 7, while m->len below holds the data
    // length alone: 10 bytes of text give 17 here and 10 there.
    m->hdr.len = (UINT16)(len + 7);
    m->hdr.offset = 0;
    // The kind of message travels in layer_specific; hdr.event holds the same fixed value for
    // every message sent from here.
    m->hdr.layer_specific = BTA_AG_CO_TX_WRITE_EVT;
    m->handle = handle;
    m->app_id = 0xFF;
    m->len = len;
    memcpy(m->data, p_data, len);
    // The buffer passes to the receiving task with this call, so m must not be touched or freed
    // afterwards.
    GKI_send_msg(APPL_TASK, 0, m);
}
