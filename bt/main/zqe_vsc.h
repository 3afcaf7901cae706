/* Diagnostic and configuration vendor commands of the controller: parameter layouts
 * sent through BTM_VendorSpecificCommand, whose result each returns (0 sent without
 * callback, 1 started, 3 no buffer). */
#ifndef ZQE_VSC_H
#define ZQE_VSC_H

#include "btm_api.h"

UINT8 zqe_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_super_peek_armmem(UINT32 addr, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_super_poke_armmem(UINT32 addr, UINT32 value, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_read_ram(UINT32 addr, UINT8 len, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_write_ram(UINT32 addr, UINT16 len, const UINT8* p_data, tBTM_VSC_CMPL_CB* p_cb);
UINT8 zqe_vsc_write_local_features(const UINT8* p_features, tBTM_VSC_CMPL_CB* p_cb);
UINT8 QTX70XX_set_pcm_mute(BOOLEAN first, BOOLEAN mute);
UINT8 QTX70XX_set_tx_carrier_frequency(const UINT8* p_params, tBTM_VSC_CMPL_CB* p_cb);
UINT8 QTX70XX_set_encryption_key_size(UINT16 size, tBTM_VSC_CMPL_CB* p_cb);
UINT8 QTX70XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB* p_cb);
UINT8 QTX70XX_set_bd_addr(const UINT8* p_addr, tBTM_VSC_CMPL_CB* p_cb);
/* table: count n, then n entries of 2 bytes (at most 13) */
UINT8 QTX70XX_write_rf_reprogramming_table(const UINT8* p_table, tBTM_VSC_CMPL_CB* p_cb);
/* table: counts a and b, the first list (8 entries of 2 bytes), then the second list */
UINT8 QTX70XX_write_rf_attenuation_table(const UINT8* p_table, tBTM_VSC_CMPL_CB* p_cb);

#endif
