/* Security of the device manager: known devices go to the core's security records. */
#include <string.h>

#include "bta_api.h"
#include "btm_api.h"
#include "btm_int.h"

void BTA_DmAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* link_key,
                     UINT32 trusted_service_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap) {
    (void)trusted_service_mask;
    (void)is_trusted;
    BOOLEAN dc_known = dev_class && (dev_class[0] | dev_class[1] | dev_class[2]);
    BTM_SecAddDevice(bd_addr, dc_known ? dev_class : NULL, NULL, NULL, NULL, link_key, key_type, io_cap);
}
