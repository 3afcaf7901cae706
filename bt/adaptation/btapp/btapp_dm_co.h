/* The device manager's call-outs as the adaptation answers them, and its helpers. */
#ifndef BTAPP_DM_CO_H
#define BTAPP_DM_CO_H

#include "bt_types.h"

#define BTAPP_AUTH_SPGB_NO 4
extern UINT8 btapp_dm_sp_auth_req;

void btapp_dm_proc_io_req(const BD_ADDR bd, UINT8 io_cap, UINT8* p_oob, UINT8* p_auth_req);
void btapp_dm_proc_io_rsp(const BD_ADDR bd, UINT8 io_cap, UINT8 auth_req);
void btapp_dm_proc_lk_upgrade(const BD_ADDR bd, BOOLEAN* p_upgrade);
UINT8 btapp_dm_dd_bond_end(const BD_ADDR bd);
void btapp_dm_return_loc_oob(void);
void btapp_dm_rmt_oob_reply(const BD_ADDR bd);

void bta_dm_co_io_req(BD_ADDR bd, UINT8* p_io_cap, UINT8* p_oob_data, UINT8* p_auth_req, BOOLEAN is_orig);
void bta_dm_co_io_rsp(BD_ADDR bd, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
void bta_dm_co_lk_upgrade(BD_ADDR bd, BOOLEAN* p_upgrade);
void bta_dm_co_loc_oob(BOOLEAN valid, UINT8* c, UINT8* r);
void bta_dm_co_rmt_oob(BD_ADDR bd);
void bta_dm_co_amp_state_changed(UINT8 id, const BD_ADDR bd, BOOLEAN on_amp);
BOOLEAN bta_dm_co_get_compress_memory(UINT8 id, UINT8** memory_p, UINT32* memory_size);

/* call-ins: answers that re-enter the device manager as messages; 0 without a buffer */
UINT8 bta_dm_ci_io_req(const BD_ADDR bd, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
UINT8 bta_dm_ci_rmt_oob(BOOLEAN accept, const BD_ADDR bd, const UINT8* c, const UINT8* r);

/* the framework socket's SUB_DM command subsystem */
void btapp_dm_cmd_init(void);
void btapp_dm_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);

#endif
