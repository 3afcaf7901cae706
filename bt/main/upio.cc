/* Power and wake lines of the controller. */
#include "upio.h"

void UPIO_Init(void* p_cfg) {}
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state) {}
