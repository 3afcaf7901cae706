/* Patch RAM download: the application-frame module (id 35) that reads the patch file
 * through the file call-outs, and the loader that speaks the controller's vendor
 * commands (Download Minidriver, Write RAM, Launch RAM). Runs in the stack task. */
#ifndef ZQE_PATCHRAM_H
#define ZQE_PATCHRAM_H

#include "btm_api.h"

typedef void(tBTA_PRM_CBACK)(UINT8 status);     /* 0 success, 1 failure */
typedef void(tQTX7304_PRM_CBACK)(UINT8 status); /* 0 more data, 1 launched, 2 failed */

#define PRM_DEFAULT_RAM_ADDR 0x00085D00u
#define PRM_RAW_CHUNK 250
#define PRM_RECORD_BUF 260

BOOLEAN BTA_PatchRam(tBTA_PRM_CBACK* p_cback, const char* p_name, UINT8 app_id, UINT32 address);
BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg);
void bta_lower_level_prm_cback(UINT8 status);

void QTX7304_PrmInit(tQTX7304_PRM_CBACK* p_cb, BOOLEAN use_internal, UINT32 dest_ram_addr, UINT8 format);
BOOLEAN QTX7304_PrmLoadData(UINT8* p_data, UINT16 len);
BOOLEAN QTX7304_PrmLaunchRam(void);
UINT8 QTX7304_PRM_Get_State(void);
int QTX7304_PRM_Reset_H5(int x);

#endif
