/* Platform I/O start: wake lines, timers, the UART driver and the GPS tunnel. */
#include "bt_types.h"
#include "zqe_main.h"

void UPIO_Init(void* p_cfg) {}
void UTIMER_Init(void* p_cfg) {}
void USERIAL_Init(void* p_cfg) {}
void UIPC_Init(void* p_data) {}
void UIPC_Close(UINT8 ch_id) {}

/* The AMP transport is not part of this build; nothing starts it. */
VMK_WEAK void HCISU_AmpShutdown(void) {}
