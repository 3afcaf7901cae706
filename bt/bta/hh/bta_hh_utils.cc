/* Boot-protocol reports: keyboard reports against the keys the previous one held, mouse
 * reports as they are. */
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_int.h"

// Its kb_cb part carries the lock states and the held keys from one keyboard report to the next.
tBTA_HH_CTRL bta_hh_cb;

#define BTA_HH_KB_CAPS_LOCK 0x39
#define BTA_HH_KB_NUM_LOCK 0x53

// Each mask joins the left and right key of one modifier: 0x11 is bit 0 and bit 4 of the modifier
// byte.
static const UINT8 bta_hh_mod_key_mask[BTA_HH_MOD_MAX_KEY] = {0x11, 0x22, 0x44, 0x88};

/* p: the bytes after the report id, n of them (at least 2) */
static void bta_hh_parse_keybd_rpt(tBTA_HH_KEYBD_RPT* out, const UINT8* p, UINT16 n) {
    tBTA_HH_KB_CB* kb = &bta_hh_cb.kb_cb;
    memset(out, 0, sizeof(*out));
    UINT8 mod = p[0];
    for (int i = 0; i < BTA_HH_MOD_MAX_KEY; i++) {
        out->mod_key[i] = (mod & bta_hh_mod_key_mask[i]) != 0;
        if (out->mod_key[i]) APPL_TRACE_DEBUG("Mod Key[%02x] pressed", bta_hh_mod_key_mask[i]);
        kb->mod_key[i] = out->mod_key[i];
    }
    UINT16 keys = (UINT16)(n - 1);
    // Keeps the final memcpy within the BTA_HH_MAX_RPT_KEYS bytes that memchr searches.
    if (keys > BTA_HH_MAX_RPT_KEYS) keys = BTA_HH_MAX_RPT_KEYS;
    const UINT8* k = p + 1;
    BOOLEAN any_new = FALSE;
    int out_n = 0;
    for (UINT16 i = 0; i < keys; i++) {
        UINT8 c = k[i];
        if (c == 0) continue;
        /* a key the previous report held is still held, not pressed again */
        if (memchr(kb->last_report, c, BTA_HH_MAX_RPT_KEYS) != NULL) continue;
        any_new = TRUE;
        // Locks toggle on a new press only: a lock key held over two reports toggles once, and it
        // is not put in this_char.
        if (c == BTA_HH_KB_CAPS_LOCK)
            kb->caps_lock = !kb->caps_lock;
        else if (c == BTA_HH_KB_NUM_LOCK)
            kb->num_lock = !kb->num_lock;
        else if (out_n < BTA_HH_MAX_RPT_CHARS)
            out->this_char[out_n++] = c;
    }
    // Without a new key both lock fields stay 0 from the memset, whatever the stored state.
    if (any_new) {
        out->caps_lock = kb->caps_lock;
        out->num_lock = kb->num_lock;
    }
    // Must follow the loop, which compares with the old keys. After {4, 5}, a report of {5, 6}
    // yields only 6, and {5, 6} is kept; the memset drops leftovers when fewer keys arrive.
    memset(kb->last_report, 0, sizeof(kb->last_report));
    memcpy(kb->last_report, k, keys);
}

void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, UINT8* p_report, UINT16 report_len) {
    memset(p_data, 0, sizeof(*p_data));
    if (p_report == NULL || report_len < 1) return;
    UINT8 id = p_report[0];
    const UINT8* p = p_report + 1;
    UINT16 n = (UINT16)(report_len - 1);
    switch (id) {
        case BTA_HH_DEVT_KBD:
            p_data->dev_type = BTA_HH_DEVT_KBD;
            // A report that is too short still sets dev_type, with its data left zero.
            if (n >= 2) bta_hh_parse_keybd_rpt(&p_data->data_rpt.keybd_rpt, p, n);
            break;
        case BTA_HH_DEVT_MIC:
            p_data->dev_type = BTA_HH_DEVT_MIC;
            if (n >= 3) {
                p_data->data_rpt.mice_rpt.mouse_button = (UINT8)(p[0] & 0x07);
                // Movement is signed, so 0xFF becomes -1.
                p_data->data_rpt.mice_rpt.delta_x = (INT8)p[1];
                p_data->data_rpt.mice_rpt.delta_y = (INT8)p[2];
            }
            break;
        default:
            APPL_TRACE_DEBUG("Unknown boot report: %d", id);
            p_data->dev_type = BTA_HH_DEVT_UNKNOWN;
            break;
    }
}
