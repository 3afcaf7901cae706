/* Test builds only: "mse-mn-abort INSTANCE [HANDLE FOLDER]" aborts the event report in
 * progress to the peers registered on that message access instance, as an application
 * would. With HANDLE (hex) and FOLDER a NewMessage report is asked first, so that the Abort
 * finds it in progress: both are posted before the stack task reads either. */
#ifdef VMKD_TEST_ENTRY
#include <stdlib.h>
#include <string.h>

#include "bta_mse_int.h"
#include "btm_int.h"

int bta_mse_test_entry(const char* cmd, const char* const* arg) {
    if (strcmp(cmd, "mse-mn-abort") || !arg[0]) return -1;
    UINT8 inst = (UINT8)atoi(arg[0]);
    if (arg[1] && arg[2]) {
        unsigned long long v = strtoull(arg[1], NULL, 16);
        tBTA_MA_MSG_HANDLE h;
        for (int i = BTA_MA_HANDLE_SIZE - 1; i >= 0; i--, v >>= 8) h[i] = (UINT8)v;
        static const BD_ADDR none = {0};
        BTA_MseSendNotif(inst, BTA_MA_EVT_NEW_MSG, h, arg[2], NULL, BTA_MA_MSG_TYPE_SMS_GSM, none);
    }
    BTA_MseMnAbort(inst);
    return 0;
}
#endif
