/* The local class of device, kept by the device manager. */
#include "btm_api.h"
#include "gap_api.h"

BOOLEAN GAP_SetDeviceClass(const tGAP_COD* p_cod, UINT8 cmd) {
    DEV_CLASS next;
    if (!gap_cod_update(BTM_ReadDeviceClass(), p_cod, cmd, next)) return FALSE;
    UINT8 rc = BTM_SetDeviceClass(next);
    /* before the controller is up the class is kept and written at its reset */
    return rc == BTM_SUCCESS || rc == BTM_DEV_RESET;
}
