/* The SIM access call-outs, with no SIM behind them: the card is taken through power and
 * reset, gives a fixed ATR, and every APDU is refused with a result code. Each answers at
 * once through its call-in. */
#include "bta_sc_co.h"

#include "bta_sc_api.h"
#include "platform/platform.h"
#include "sap_api.h"

// Plays the SIM side of SIM access without a card: power, reset, ATR and APDU requests call their
// call-in before returning, while open and close just log. Reset, on and off record the card's
// state in btapp_sc_cb, and reset also decides whether the card is handed over at once or waits
// for a call to end.
#define TAG "BTA_SC_CO:"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

tBTAPP_SC_CB btapp_sc_cb;

const UINT8 btapp_sc_atr[5] = {0x01, 0x03, 0x3F, 0x00, 0xC0};

namespace {

struct Ins {
    UINT8 ins;
    const char* name;
};
const Ins btapp_sc_apdu_ins_table[] = {
    {0xA4, "SELECT"},      {0xF2, "STATUS"},        {0xB0, "READ BINARY"},  {0xD6, "UPDATE BINARY"},
    {0xB2, "READ RECORD"}, {0xDC, "UPDATE RECORD"}, {0xA2, "SEEK"},         {0x32, "INCREASE"},
    {0x20, "VERIFY CHV"},  {0x24, "CHANGE CHV"},    {0x26, "DISABLE CHV"},  {0x28, "ENABLE CHV"},
    {0x2C, "UNBLOCK CHV"}, {0x04, "INVALIDATE"},    {0x44, "REHABILITATE"}, {0x88, "RUN GSM ALGORITHM"},
    {0xFA, "SLEEP"},       {0xC0, "GET RESPONSE"}};

#define BTAPP_SC_GSM_CLASS 0xA0

}  // namespace

// A linear search over the table; the result is a string literal, so the caller does not free it.
const char* btapp_sc_apdu_ins_name(UINT8 ins) {
    for (const Ins& i : btapp_sc_apdu_ins_table)
        if (i.ins == ins) return i.name;
    return nullptr;
}

void bta_sc_co_sim_open(void) {
    LOGI("%s:", __func__);
}

void bta_sc_co_sim_close(void) {
    LOGI("%s:", __func__);
}

void bta_sc_co_sim_reset(void) {
    LOGI("%s:", __func__);
    // A removed card stays removed: the reset answers with an error and changes no state.
    if (btapp_sc_cb.sim_state == BTAPP_SC_SIM_REMOVED) {
        bta_sc_ci_sim_reset(SAP_RESULT_ERROR);
        return;
    }
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_ON;
    // A reset during a call turns CONNECTED into WAIT_CALL_END and says so in its answer. Without
    // a call, or in another state, the card counts as handed over at once.
    if (btapp_sc_cb.sap_state == BTAPP_SC_SAP_CONNECTED && btapp_sc_cb.call_active) {
        btapp_sc_cb.sap_state = BTAPP_SC_SAP_WAIT_CALL_END;
        bta_sc_ci_sim_reset(BTA_SC_CI_RESET_CALL_ACTIVE);
        return;
    }
    btapp_sc_cb.sap_state = BTAPP_SC_SAP_SIM_HANDED_OVER;
    bta_sc_ci_sim_reset(SAP_RESULT_OK);
}

void bta_sc_co_sim_on(void) {
    LOGI("%s:", __func__);
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_ON;
    bta_sc_ci_sim_on(SAP_RESULT_OK);
}

void bta_sc_co_sim_off(void) {
    LOGI("%s:", __func__);
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_OFF;
    bta_sc_ci_sim_off(SAP_RESULT_OK);
}

void bta_sc_co_atr(void) {
    LOGI("%s:", __func__);
    bta_sc_ci_atr(SAP_RESULT_OK, btapp_sc_atr, sizeof(btapp_sc_atr));
}

void bta_sc_co_apdu(const UINT8* p_apdu, UINT16 len, UINT16 msg_size) {
    LOGI("%s: req_len = %d", __func__, len);
    // The length is tested before either header byte is read, so an empty or one-byte APDU is
    // refused without reading past its end. For A0 A4 the name SELECT is found, and the answer is
    // still that no data is available.
    UINT8 cla = len > 0 ? p_apdu[0] : 0;
    if (len == 0 || cla != BTAPP_SC_GSM_CLASS) {
        LOGE("%s: Received non-GSM APDU command class (0x%x)", __func__, cla);
        bta_sc_ci_apdu(SAP_RESULT_ERROR, nullptr, 0);
        return;
    }
    UINT8 ins = len > 1 ? p_apdu[1] : 0;
    const char* name = len > 1 ? btapp_sc_apdu_ins_name(ins) : nullptr;
    if (name == nullptr) {
        LOGE("%s: Received unrecognized APDU command '0x%x'", __func__, ins);
        bta_sc_ci_apdu(SAP_RESULT_ERROR, nullptr, 0);
        return;
    }
    LOGI("%s: Received APDU command '%s'", __func__, name);
    bta_sc_ci_apdu(SAP_RESULT_DATA_NOT_AVAILABLE, nullptr, 0);
}
