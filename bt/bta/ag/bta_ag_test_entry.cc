/* Test builds only: the gateway in parse mode through the daemon's test entry, with the
 * application's side played here. "ag-parse N FEATURES" re-enables the gateway in parse
 * mode with N instances of both services; "ag-result HANDLE CODE NUM [TEXT]" gives a
 * result; "ag-audio HANDLE open|close" opens or closes the voice link. The callback events
 * are logged as "vmkd-test: ag ..." lines, and AT+CIND? is answered with fixed values. */
#ifdef VMKD_TEST_ENTRY
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

#define TLOG(...) LogMsg(0x000D0002, __VA_ARGS__)

static void bta_ag_test_cback(UINT8 event, tBTA_AG* p) {
    switch (event) {
        case BTA_AG_ENABLE_EVT:
            TLOG("vmkd-test: ag enabled");
            break;
        case BTA_AG_OPEN_EVT:
            TLOG("vmkd-test: ag open handle %d service %d status %d", p->open.hdr.handle, p->open.service_id,
                 p->open.status);
            break;
        case BTA_AG_CONN_EVT:
            TLOG("vmkd-test: ag conn handle %d features 0x%x", p->conn.hdr.handle, p->conn.peer_feat);
            break;
        case BTA_AG_AT_CIND_EVT: {
            TLOG("vmkd-test: ag evt %d handle %d", event, p->val.hdr.handle);
            tBTA_AG_RES_DATA d;
            memset(&d, 0, sizeof(d));
            strcpy(d.str, "0,0,1,4,0,3,0");
            BTA_AgResult(p->val.hdr.handle, BTA_AG_CIND_RES, &d);
            break;
        }
        default:
            if (event >= BTA_AG_SPK_EVT && event <= BTA_AG_AT_CBC_EVT)
                TLOG("vmkd-test: ag evt %d handle %d num %d idx %d str [%.80s]", event, p->val.hdr.handle,
                     p->val.num, p->val.idx, p->val.str);
            else
                TLOG("vmkd-test: ag evt %d handle %d", event, p ? p->hdr.handle : 0);
            break;
    }
}

int bta_ag_test_entry(const char* cmd, const char* const* arg) {
    if (strcmp(cmd, "ag-parse") == 0 && arg[0] && arg[1]) {
        int n = atoi(arg[0]);
        if (n < 1 || n > BTA_AG_NUM_SCB) return -1;
        BTA_AgDisable();
        BTA_AgEnable(BTA_AG_PARSE, bta_ag_test_cback);
        const char* names[2] = {"Headset Gateway", "Handsfree Gateway"};
        for (int i = 0; i < n; i++)
            BTA_AgRegister(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, 0x36,
                           (UINT32)strtoul(arg[1], NULL, 0), names, (UINT8)i);
        return 0;
    }
    if (strcmp(cmd, "ag-result") == 0 && arg[0] && arg[1] && arg[2]) {
        tBTA_AG_RES_DATA d;
        memset(&d, 0, sizeof(d));
        d.num = (UINT16)strtoul(arg[2], NULL, 0);
        if (arg[3]) snprintf(d.str, sizeof(d.str), "%s", arg[3]);
        d.state = (UINT8)d.num;
        d.audio_handle = (UINT16)atoi(arg[0]);
        BTA_AgResult((UINT16)atoi(arg[0]), (tBTA_AG_RES)atoi(arg[1]), &d);
        return 0;
    }
    if (strcmp(cmd, "ag-audio") == 0 && arg[0] && arg[1]) {
        if (strcmp(arg[1], "open") == 0)
            BTA_AgAudioOpen((UINT16)atoi(arg[0]));
        else
            BTA_AgAudioClose((UINT16)atoi(arg[0]));
        return 0;
    }
    return -1;
}
#endif
