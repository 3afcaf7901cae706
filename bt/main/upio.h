/* Power and wake lines of the controller. */
#ifndef UPIO_H
#define UPIO_H

#include "bt_types.h"

#define UPIO_GENERAL 0
#define UPIO_BT_POWER 0
#define UPIO_BT_WAKE 1
#define UPIO_HOST_WAKE 2
#define UPIO_OFF 0
#define UPIO_ON 1

void UPIO_Init(void* p_cfg);
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);

#endif
