/* Test mode. */
#include "btapp_modules.h"
#include "gki.h"

int VMK_TestmodeInit(int param) { return 0; }
UINT8 VMK_TstHandleTestModeEvent(BT_HDR* p) { return 1; }
UINT8 ZQE_TstHandleHciCbackEvent(BT_HDR* p) { return 1; }
