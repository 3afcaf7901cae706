// What the imaging roles call below OBEX beside the shared edges of GOEP and SDP (records
// and security always granted, no SDP search ever started): GAP's class of device.
#include "gap_api.h"

UINT16 GAP_SetDeviceClass(tGAP_COD*, UINT8) {
    return GAP_SUCCESS;
}
