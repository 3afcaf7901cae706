/* The data gateway adaptation's framework callbacks, for the fuzz targets. */
#ifndef BTAPP_DG_H
#define BTAPP_DG_H

#include "bt_types.h"

/* a control frame's payload of subsystem SPP / DUN (socket server thread) */
void btapp_dg_spp_on_rx_ctrl(int handle, UINT16 id, UINT8* p);
void btapp_dg_dun_on_rx_ctrl(int handle, UINT16 id, UINT8* p);

#endif
