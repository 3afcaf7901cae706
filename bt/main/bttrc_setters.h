/* Trace-level setters of every layer reached through the layer-id map. Each takes a
 * level (255: only report) and returns the layer's level in force afterwards. */
#ifndef BTTRC_SETTERS_H
#define BTTRC_SETTERS_H

#include "bt_types.h"

UINT8 BTU_SetTraceLevel(UINT8 level);
UINT8 L2CA_SetTraceLevel(UINT8 level);
UINT8 PORT_SetTraceLevel(UINT8 level);
UINT8 OBX_SetTraceLevel(UINT8 level);
UINT8 AVDT_SetTraceLevel(UINT8 level);
UINT8 AVRC_SetTraceLevel(UINT8 level);
UINT8 A2D_SetTraceLevel(UINT8 level);
UINT8 BIP_SetTraceLevel(UINT8 level);
UINT8 BNEP_SetTraceLevel(UINT8 level);
UINT8 BPP_SetTraceLevel(UINT8 level);
UINT8 BTM_SetTraceLevel(UINT8 level);
UINT8 DUN_SetTraceLevel(UINT8 level);
UINT8 GAP_SetTraceLevel(UINT8 level);
UINT8 GOEP_SetTraceLevel(UINT8 level);
UINT8 PAN_SetTraceLevel(UINT8 level);
UINT8 SDP_SetTraceLevel(UINT8 level);
UINT8 AMP_SetTraceLevel(UINT8 level);
UINT8 BTAPP_SetTraceLevel(UINT8 level);
UINT8 ZQE_SetProtocolTrace(UINT8 level);

#endif
