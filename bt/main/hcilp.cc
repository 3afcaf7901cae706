/* Controller low power and UART speed change, run in the HCI task. */
#include "hcisu.h"

void HCILP_Enable(const UINT8* p_cfg, tHCISU_CBACK* p_cback) {
    if (p_cback) p_cback(0);
}
void HCILP_Disable(tHCISU_CBACK* p_cback) {
    if (p_cback) p_cback(1);
}
void HCILP_AppSleeping(void) {}
void HCILP_AllowBTDeviceSleep(void) {}
void HCILP_WakeupHost(void) {}
void HCILP_WakeupBTDevice(void) {}
void HCILP_IsTxDoneCplted(UINT8 done) {}
void hcilp_do_allow_dev_sleep(void) {}
UINT8 HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock_rate, tHCISU_CBACK* p_cback) { return 0; }

/* The AMP transport is not part of this build: what reaches it is dropped. */
#include "gki.h"
VMK_WEAK void hcisu_amp_send(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
VMK_WEAK void HCISU_AmpShutdown(void) {}

#include <string.h>

#include "vmk_cfg.h"
void HCILP_Init(UINT8 port) {}
void zqe_appl_lp_config(UINT8* cfg, UINT8 sleep_mode) {
    memset(cfg, 0, 14);
    cfg[1] = sleep_mode;
    cfg[6] = zqe_appl_cfg.bt_wake_polarity;
    cfg[7] = zqe_appl_cfg.host_wake_polarity;
}
