/* The adaptation's module handlers and mail handlers that the application task calls. */
#ifndef BTAPP_MODULES_H
#define BTAPP_MODULES_H

#include "bt_types.h"
#include "bta_api.h"
#include "hcisu.h"

void btapp_dg_init(void);
void btapp_dg_disable(void);
int btapp_ag_enable(void);
void btapp_ag_disable(void);
void btapp_opc_init(void);
void BTA_OpcDisable(void);
void btapp_ops_init(void);
void BTA_OpsDisable(void);
void btapp_fts_init(void);
void btapp_fts_disable(void);
void btapp_pr_init(void);
void BTA_PrDisable(void);
void btapp_sc_init(void);
void btapp_sc_disable(void);
void btapp_av_enable(int on);
void btapp_hh_init(void);
void btapp_hh_disable(void);
void btapp_pbs_init(void);
void btapp_pbs_disable(void);
void btapp_bts_init(void);
void btapp_mse_init(void);
void btapp_mse_disable(void);
void btapp_fm_init(void);
void btapp_fm_disable(void);
void btapp_fmtx_init(void);
void btapp_fmtx_disable(void);
/* a SUB_FMTX control frame's payload (socket server thread) */
void vmkif_fmtx_api_ctrl_cb(int handle, UINT16 id, UINT8* p);
void btapp_tappet_init(void);

UINT8 BTAPP_AgHandleEvents(BT_HDR* p);
UINT8 BTAPP_OpcHandleEvents(BT_HDR* p);
UINT8 BTAPP_OpsHandleEvents(BT_HDR* p);
UINT8 BTAPP_FtsHandleEvents(BT_HDR* p);
UINT8 BTAPP_AvHandleEvents(BT_HDR* p);
UINT8 BTAPP_FmHandleEvents(BT_HDR* p);
UINT8 BTAPP_BusappHandleEvents(BT_HDR* p);

/* test mode (the daemon core's) */
int VMK_TestmodeInit(int param);
UINT8 VMK_TstHandleTestModeEvent(BT_HDR* p);
UINT8 ZQE_TstHandleHciCbackEvent(BT_HDR* p);

/* the application task's own */
int BTAPP_enable_bta(const UINT32* masks);
int BTAPP_disable_bta(const UINT32* masks);
int BTAPP_dtun_set_server_state(int state);
int btapp_HCILP_Enable(int enable, tHCISU_CBACK* p_cback);
void zqe_start_lpm_amp(int start_lpm, void* p_marker);
void btapp_dm_amp_status_cback(int event, void* p_data);
int BTAPP_BtNiceChange(int id, unsigned change);
int btapp_platform_btamp_busy_change(int change);
UINT8 zqe_appl_enable_state(void);
/* a re-enable after a soft off waits for the device manager to be down */
BOOLEAN zqe_appl_reenable_pending(void);
/* the low-power configuration of the application task (sleep mode byte 1 or 0) */
void zqe_appl_lp_config(UINT8* cfg, UINT8 sleep_mode);

/* of the device-manager adaptation and the application layer */
void BTA_FmEstNoiseFloor(UINT8 level);
/* low power and the AMP transport */
void HCILP_Init(UINT8 port);
int HCISU_AmpInit(void);

#endif
