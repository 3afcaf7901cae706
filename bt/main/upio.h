/* Power and wake lines of the controller: the Bluetooth rfkill switch, and BT_WAKE
 * through rfkill1 or through the UART driver. */
#ifndef UPIO_H
#define UPIO_H

#include "bt_types.h"

#define UPIO_GENERAL 4
#define UPIO_BT_POWER 4  /* HCILP_BT_POWER_GPIO */
#define UPIO_BT_WAKE 1   /* HCILP_BT_WAKE_GPIO */
#define UPIO_HOST_WAKE 2 /* HCILP_HOST_WAKE_GPIO */
#define UPIO_OFF 0
#define UPIO_ON 1

void UPIO_Init(void* p_cfg);
void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state);
UINT8 UPIO_Read(UINT8 type, UINT8 pio);
void UPIO_Config(UINT8 type, UINT8 pio);

#endif
