/* The GAP connection layer as the object-exchange cores use it: so far the local class of
 * device. */
#ifndef GAP_API_H
#define GAP_API_H

#include "bt_types.h"

typedef struct {
    UINT8 minor;    /* minor device class, as it stands in the class's low byte */
    UINT8 major;    /* major device class (5 bits) */
    UINT16 service; /* service class bits: the class's high byte, then its bits 15-13 */
} tGAP_COD;

#define GAP_SET_MAJOR_MINOR 0x01
#define GAP_SET_SERVICE_CLASS 0x02
#define GAP_CLR_SERVICE_CLASS 0x04
#define GAP_SET_COD_ALL 0x08 /* major and minor, and add the service bits */
#define GAP_INIT_COD 0x0A    /* all three as given */

/* The class of device after the command, from the current three bytes (high byte first, as
 * the device manager keeps them); FALSE for an unknown command, out untouched. */
BOOLEAN gap_cod_update(const UINT8* cur, const tGAP_COD* p_cod, UINT8 cmd, UINT8* out);
/* updates the local class of device through the device manager */
BOOLEAN GAP_SetDeviceClass(const tGAP_COD* p_cod, UINT8 cmd);

#endif
