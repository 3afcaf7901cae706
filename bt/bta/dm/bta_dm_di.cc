/* Local Device ID records while the application layer's device manager is not in the
 * build: the records are only kept (at most three); the device manager's own definition
 * replaces this and publishes them over SDP. */
#include <string.h>

#include "bta_api.h"

#define BTA_DI_NUM_MAX 3

tBTA_DI_RECORD bta_dm_di_records[BTA_DI_NUM_MAX];
UINT8 bta_dm_di_num;

VMK_WEAK int BTA_DmSetLocalDiRecord(tBTA_DI_RECORD* p_device_info, UINT32* p_handle) {
    if (bta_dm_di_num >= BTA_DI_NUM_MAX) return 1;
    bta_dm_di_records[bta_dm_di_num] = *p_device_info;
    if (!p_device_info->primary_record && p_handle != NULL) *p_handle = 0x00010000u + bta_dm_di_num;
    bta_dm_di_num++;
    return 0;
}
