/* Device-manager methods of the framework tunnel (socket server thread). */
#ifndef BTAPP_DM_METHODS_H
#define BTAPP_DM_METHODS_H

#include <pthread.h>

#include "bt_types.h"
#include "bta_api.h"
#include "btui.h"

extern UINT8 btapp_curr_set_mode;

/* 1 when the method's arguments fit it; otherwise the refusal is logged */
int btapp_dm_args_ok(const UINT8* msg, const char* fn);
void btapp_dm_apply_mode(UINT8 mode);
void btapp_dm_RecoverScanMode(void);
void btapp_dm_DisableScanMode(void);
void btapp_dm_SetMode(UINT8* msg);
void btapp_dm_SetName(UINT8* msg);
void btapp_dm_set_local_name(const char* name);
/* on: generally discoverable, else not; always connectable; store keeps it in the database */
void btapp_dm_set_visibility(BOOLEAN on, BOOLEAN store);
void btapp_dm_AddDevice(UINT8* msg);
void btapp_dm_BlockDev(UINT8* msg);
void btapp_dm_set_dev_block(const BD_ADDR bd, UINT8 block);
/* what the core asks for each incoming connection: 0 refuses it */
UINT8 btapp_dm_connect_filter(BD_ADDR bd_addr, DEV_CLASS dc);
void btapp_dm_block_list_reset(void);

/* device search and service queries */
extern UINT8 btapp_dm_discovery_in_progress;
void btapp_dm_DiscoverDevices(UINT8* msg);
void btapp_dm_CancelDiscovery(UINT8* msg);
void btapp_dm_GetRemoteServiceChannel(UINT8* msg);
void btapp_dm_GetRemoteServices(UINT8* msg);
void btapp_dm_GetAllRemoteServices(UINT8* msg);
void btapp_dm_cancel_search(void);
/* a services query of the client services; the answer comes as for the framework's query */
void btapp_dm_discover_device(const BD_ADDR bd, BOOLEAN sdp_search);
void btapp_dm_send_rmt_name(const BD_ADDR bd, const char* name);
/* the search and discover callbacks' messages in "APPL"; non-zero: free the buffer */
UINT8 btapp_dm_search_handle_events(BT_HDR* p_msg);

/* pairing and links */
void btapp_dm_sec_event(UINT8 event, void* p_data); /* stack task */
UINT8 btapp_dm_sec_handle_events(BT_HDR* p_msg);    /* "APPL" */
void btapp_dm_CreateBonding(UINT8* msg);
void btapp_dm_RemoveBonding(UINT8* msg);
void btapp_dm_PinReply(UINT8* msg);
void btapp_dm_PinNegReply(UINT8* msg);
void btapp_dm_AuthorizeRsp(UINT8* msg);
void btapp_dm_SspConfirmReply(UINT8* msg);
void btapp_dm_DiscRmtDev(UINT8* msg);
/* the device manager's answers for the peer being paired */
void btapp_dm_pin_code_reply(const BD_ADDR bd, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
void btapp_dm_confirm_reply(const BD_ADDR bd, BOOLEAN accept);
void btapp_dm_passkey_cancel(const BD_ADDR bd);
void btapp_dm_bond_cancel(const BD_ADDR bd);
/* The small API over the device manager and the known-device store (other adaptation
 * modules call it; the framework's methods go their own way). */
/* response 0: granted and the service trusted from now on (the record is created when the
 * peer has none, and saved); 1: granted once; anything else: refused */
void btapp_dm_authorize_resp(const tBTA_DM_AUTHORIZE* p_req, UINT8 response);
/* 0 when the record is full (nothing is trusted then) */
UINT8 btapp_dm_set_trusted(UINT32 services, tBTUI_REM_DEVICE* p_rec);
void btapp_dm_set_not_trusted(tBTUI_REM_DEVICE* p_rec);
void btapp_dm_sec_add_device(const tBTUI_REM_DEVICE* p_rec);
/* FALSE while another dedicated bond runs */
BOOLEAN btapp_dm_bond(tBTUI_REM_DEVICE* p_rec);
/* FALSE, and nothing changed, while the peer is connected */
BOOLEAN btapp_dm_delete_device(const BD_ADDR bd);
BOOLEAN btapp_dm_stored_device_unbond(const BD_ADDR bd);

/* names, OOB data and SDP records */
void btapp_dm_ResolveName(UINT8* msg);
void btapp_dm_ReadLocalOobData(UINT8* msg);
void btapp_dm_DelSdpRec(UINT8* msg);
void btapp_dm_sdp_add_record(UINT8* msg);
void btapp_dm_sdp_remove_record(UINT8* msg);
void btapp_dm_SetTestMode(UINT8* msg);
void btapp_dm_AddSdpRec(UINT8* msg);

/* Device ID records of a peer: method 21, its start in the search machine, the result in
 * "APPL", and the buffer that a link loss gives back */
void btapp_dm_FetchRemoteDiInfo(UINT8* msg);
void btapp_dm_di_discover_start(const BD_ADDR bd, void* p_db, UINT32 len);
void btapp_dm_di_disc_cmpl(const tBTA_DM_DI_DISC_CMPL* p);
void btapp_dm_di_free(void);

#endif
