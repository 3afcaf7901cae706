// Inquiry results of the three kinds and EIR data, each in a buffer of exactly the
// length given, so that a read past it shows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "fuzz_world.h"

static void on_result(tBTM_INQ_RESULTS*, UINT8*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bt_edge::fuzz_btm_world();
    if (size < 2 || size > 256) return 0;
    UINT8 kind = data[0] % 4;
    UINT8 len = (UINT8)(size - 1);
    UINT8* p = (UINT8*)malloc(len);
    memcpy(p, data + 1, len);
    if (kind < 3) {
        // an inquiry that reports duplicates and stops after a few, so that both paths run
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
        tBTM_INQ_PARMS parms = {0, 1, (UINT8)(data[0] >> 4), 1, 0, {0}};
        BTM_StartInquiry(&parms, on_result, NULL);
        btm_cb.btm_inq_vars.state = BTM_INQ_ACTIVE_STATE;
        btm_cb.btm_inq_vars.inqfilt_active = FALSE;
        btm_cb.btm_inq_vars.p_bd_db = (tINQ_BDADDR*)GKI_getbuf(BTM_INQ_BD_DB_BYTES);
        btm_cb.btm_inq_vars.max_bd_entries = btm_cb.btm_inq_vars.p_bd_db ? 142 : 0;
        btm_process_inq_results(p, len, kind);
        btm_process_inq_results(p, len, kind);
        btm_inq_db_reset();
    } else {
        tBTM_INQ_RESULTS r;
        memset(&r, 0, sizeof r);
        btm_set_eir_uuid_len(p, len, &r);
        UINT8 n;
        for (UINT8 t = 0; t < 10; t++) btm_eir_find(p, len, t, &n);
        // the fixed-size entry points read the whole 240-byte area the controller gives
        UINT8 area[BTM_EIR_MAX_LEN];
        memset(area, 0, sizeof area);
        memcpy(area, p, len < sizeof area ? len : sizeof area);
        UINT8 list[16 * 16];
        BTM_GetEirUuidList(area, 2, &n, list, 16);
        BTM_GetEirUuidList(area, 4, &n, list, 16);
        BTM_GetEirUuidList(area, 16, &n, list, 16);
        BTM_CheckEirData(area, 0x09, &n);
    }
    free(p);
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
    return 0;
}
