// What OBEX's tests and fuzzers link beside the shared edges of the layers below (RFCOMM's
// ports, the stack task's timers, the AMP manager, L2CAP, the device manager): the message
// display it calls, and the device manager's control block it reads.
#include "btm_int.h"

void DispObxMsg(BT_HDR*, BOOLEAN) {}
tBTM_CB btm_cb;
