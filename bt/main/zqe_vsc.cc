/* Diagnostic vendor commands; multi-byte values are little-endian. */
#include "zqe_vsc.h"

#include <string.h>

#include "hcidefs.h"

static void le32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
    p[2] = (UINT8)(v >> 16);
    p[3] = (UINT8)(v >> 24);
}

UINT8 zqe_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[2] = {1, reg};
    return BTM_VendorSpecificCommand(0xFC0A, 2, p, p_cb);
}

UINT8 zqe_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[3] = {2, reg, value};
    return BTM_VendorSpecificCommand(0xFC0A, 3, p, p_cb);
}

UINT8 zqe_vsc_super_peek_armmem(UINT32 addr, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[5] = {4};
    le32(p + 1, addr);
    return BTM_VendorSpecificCommand(0xFC0A, 5, p, p_cb);
}

UINT8 zqe_vsc_super_poke_armmem(UINT32 addr, UINT32 value, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[9] = {5};
    le32(p + 1, addr);
    le32(p + 5, value);
    return BTM_VendorSpecificCommand(0xFC0A, 9, p, p_cb);
}

UINT8 zqe_vsc_read_ram(UINT32 addr, UINT8 len, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[5];
    le32(p, addr);
    p[4] = len;
    return BTM_VendorSpecificCommand(0xFC4D, 5, p, p_cb);
}

UINT8 zqe_vsc_write_ram(UINT32 addr, UINT16 len, const UINT8* p_data, tBTM_VSC_CMPL_CB* p_cb) {
    if (len > 251) len = 251;
    UINT8 p[255];
    le32(p, addr);
    if (len) memcpy(p + 4, p_data, len);
    return BTM_VendorSpecificCommand(HCI_VSC_WRITE_RAM, (UINT8)(4 + len), p, p_cb);
}

UINT8 zqe_vsc_write_local_features(const UINT8* p_features, tBTM_VSC_CMPL_CB* p_cb) {
    if (p_features == NULL) return BTM_ILLEGAL_VALUE;
    return BTM_VendorSpecificCommand(0xFC0B, 8, p_features, p_cb);
}

UINT8 QTX70XX_set_pcm_mute(BOOLEAN first, BOOLEAN mute) {
    UINT8 b = (UINT8)((first ? 1 : 0) | (mute ? 2 : 0));
    return BTM_VendorSpecificCommand(0xFC5E, 1, &b, NULL);
}

UINT8 QTX70XX_set_tx_carrier_frequency(const UINT8* p_params, tBTM_VSC_CMPL_CB* p_cb) {
    return BTM_VendorSpecificCommand(0xFC14, 5, p_params, p_cb);
}

UINT8 QTX70XX_set_encryption_key_size(UINT16 size, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 p[2] = {(UINT8)size, (UINT8)(size >> 8)};
    return BTM_VendorSpecificCommand(0xFC16, 2, p, p_cb);
}

UINT8 QTX70XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 b = (setting == 1 || setting == 2) ? setting : 1;
    return BTM_VendorSpecificCommand(HCI_VSC_UART_CLOCK, 1, &b, p_cb);
}

UINT8 QTX70XX_set_bd_addr(const UINT8* p_addr, tBTM_VSC_CMPL_CB* p_cb) {
    return BTM_VendorSpecificCommand(HCI_VSC_WRITE_BD_ADDR, 6, p_addr, p_cb);
}

UINT8 QTX70XX_write_rf_reprogramming_table(const UINT8* p_table, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 buf[28]; /* the table's room: a count and at most 13 entries */
    UINT8 n = p_table[0];
    if (n > 13) n = 13;
    buf[0] = n;
    memcpy(buf + 1, p_table + 1, (size_t)2 * n);
    return BTM_VendorSpecificCommand(0xFC3C, (UINT8)(2 * n + 1), buf, p_cb);
}

UINT8 QTX70XX_write_rf_attenuation_table(const UINT8* p_table, tBTM_VSC_CMPL_CB* p_cb) {
    UINT8 buf[36]; /* two counts and at most 17 entries, the first list at most 8 */
    UINT8 a = p_table[0], b = p_table[1];
    if (a > 8) a = 8;
    if (a + b > 17) b = (UINT8)(17 - a);
    buf[0] = a;
    buf[1] = b;
    memcpy(buf + 2, p_table + 2, (size_t)2 * a);
    memcpy(buf + 2 + 2 * a, p_table + 18, (size_t)2 * b);
    return BTM_VendorSpecificCommand(0xFC43, (UINT8)(2 + 2 * a + 2 * b), buf, p_cb);
}
