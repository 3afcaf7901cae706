/* Entry points of the decoders that are not built yet: nothing is decoded. The HCI
 * decoders and the capture writer are defined in the analyser itself. */
#include "disp_if.h"

VMK_WEAK void RPC_DispBnep(BT_HDR*, BOOLEAN) {}
