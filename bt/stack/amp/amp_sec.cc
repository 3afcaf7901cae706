/* AMP keys: the general AMP link key (GAMP_LK) from the BR/EDR link key and the
 * dedicated key of each physical link from it, with HMAC-SHA-256. Keys are held least
 * significant byte first, so the hash sees them reversed. Key bytes never reach a trace.
 * Stack task only. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include "amp_int.h"
#include "btm_int.h"

#define AMP_KEY_TEXT_LEN 4

static const UINT8 amp_text_gamp[AMP_KEY_TEXT_LEN] = {'g', 'a', 'm', 'p'};
static const UINT8 amp_text_802b[AMP_KEY_TEXT_LEN] = {'8', '0', '2', 'b'};
static const UINT8 amp_text_ecma[AMP_KEY_TEXT_LEN] = {'e', 'c', 'm', 'a'};

BOOLEAN amp_sec_hmac(const UINT8* p_text, const UINT8* p_key, UINT8* p_out) {
    if (!p_text || !p_key || !p_out) {
        AMP_TRACE_ERROR("amp_sec_hmac  rcvd NULL ptr");
        return FALSE;
    }
    UINT8 key[AMP_KEY_LEN], mac[AMP_KEY_LEN];
    for (int i = 0; i < AMP_KEY_LEN; i++) key[i] = p_key[AMP_KEY_LEN - 1 - i];
    unsigned int mac_len = 0;
    BOOLEAN ok = HMAC(EVP_sha256(), key, AMP_KEY_LEN, p_text, AMP_KEY_TEXT_LEN, mac, &mac_len) != NULL &&
                 mac_len == AMP_KEY_LEN;
    if (ok)
        for (int i = 0; i < AMP_KEY_LEN; i++) p_out[i] = mac[AMP_KEY_LEN - 1 - i];
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(mac, sizeof mac);
    return ok;
}

void amp_sec_calc_gamp(const BD_ADDR bd_addr, const UINT8* p_input, UINT8* p_out) {
    UINT8 gamp[AMP_KEY_LEN];
    AMP_TRACE_DEBUG("AMP - amp_sec_calc_gamp: Calculating GAMP_LK");
    if (!amp_sec_hmac(amp_text_gamp, p_input, gamp)) return;
    btm_sec_save_amp_key(bd_addr, AMP_KEY_GAMP, gamp, TRUE);
    if (p_out) memcpy(p_out, gamp, AMP_KEY_LEN);
    OPENSSL_cleanse(gamp, sizeof gamp);
}

/* A new BR/EDR link key ends the physical link that was secured with the old one. */
void amp_all_rcs_on_rh_disconn_starts(const BD_ADDR bd_addr) {
    AMP_TRACE_API("AMP    amp_all_rcs_on_rh_disconn_starts() for BDA: %08x%04x", AMP_BDA_HI(bd_addr),
                  AMP_BDA_LO(bd_addr));
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    tAMP_PLCB* pl = &lc->plcb;
    if (lc->in_use && pl->in_use && memcmp(pl->bd_addr, bd_addr, BD_ADDR_LEN) == 0)
        amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_REQ, NULL);
}

void amp_sec_get_new_gamp(const BD_ADDR bd_addr, const UINT8* link_key, UINT8* p_gamp_out) {
    if (!bd_addr || !link_key) {
        AMP_TRACE_ERROR("amp_sec_get_new_gamp  rcvd NULL ptr");
        return;
    }
    AMP_TRACE_DEBUG("AMP - amp_sec_get_new_gamp: Calculating GAMP_LK");
    UINT8 input[AMP_KEY_LEN];
    memcpy(input, link_key, 16);
    memcpy(input + 16, link_key, 16);
    amp_sec_calc_gamp(bd_addr, input, p_gamp_out);
    OPENSSL_cleanse(input, sizeof input);
    amp_all_rcs_on_rh_disconn_starts(bd_addr);
}

BOOLEAN amp_sec_prepare_pl_key(tAMP_PLCB* p_pl, UINT8 ctrl_type) {
    BOOLEAN is_802 = ctrl_type == 1;
    UINT8 type = is_802 ? AMP_KEY_802_11 : AMP_KEY_ECMA;
    p_pl->key_len = is_802 ? 32 : 16;
    p_pl->key_type_to_save = type;
    if (btm_sec_get_amp_key(p_pl->bd_addr, type, &p_pl->link_key_type, p_pl->key)) {
        /* stored for this peer already: nothing new to save */
        p_pl->key_type_to_save = 0;
        return TRUE;
    }
    UINT8 gamp[AMP_KEY_LEN];
    UINT8 lk_type = 0;
    if (!btm_sec_get_amp_key(p_pl->bd_addr, AMP_KEY_GAMP, &lk_type, gamp)) {
        UINT8 lk[16];
        if (!btm_sec_get_bt_key(p_pl->bd_addr, &lk_type, lk)) {
            AMP_TRACE_ERROR("AMP    PLh: Wrong (%d) or Missing BR/EDR Link Key...Abort connection!!",
                            lk_type);
            p_pl->key_type_to_save = AMP_KEY_NO_BR_EDR;
            return FALSE;
        }
        amp_sec_get_new_gamp(p_pl->bd_addr, lk, gamp);
        OPENSSL_cleanse(lk, sizeof lk);
    }
    p_pl->link_key_type = lk_type;
    AMP_TRACE_DEBUG(is_802 ? "AMP    Calculating 802.11 Dedicated Key"
                           : "AMP    Calculating ECMA Dedicated Key");
    BOOLEAN ok = amp_sec_hmac(is_802 ? amp_text_802b : amp_text_ecma, gamp, p_pl->key);
    OPENSSL_cleanse(gamp, sizeof gamp);
    return ok;
}

void amp_pl_save_amp_key(tAMP_PLCB* p_pl) {
    /* a stored dedicated key was used: nothing new, and GAMP_LK stays as it is */
    if (p_pl->key_type_to_save != AMP_KEY_802_11 && p_pl->key_type_to_save != AMP_KEY_ECMA) return;
    btm_sec_save_amp_key(p_pl->bd_addr, p_pl->key_type_to_save, p_pl->key, TRUE);
    UINT8 gamp[AMP_KEY_LEN], lk_type = 0;
    if (btm_sec_get_amp_key(p_pl->bd_addr, AMP_KEY_GAMP, &lk_type, gamp)) {
        AMP_TRACE_DEBUG("Refreshing GAMP_LK");
        amp_sec_calc_gamp(p_pl->bd_addr, gamp, NULL);
    } else {
        AMP_TRACE_API("AMP    Cannot Refresh GAMP_LK, no existing GAMP_LK");
    }
    OPENSSL_cleanse(gamp, sizeof gamp);
}
