/*
 * The device manager (BTM). Runs only in the stack task and takes no lock. Results are
 * the btm_status codes; 1 means the result comes later through the callback given.
 */
#ifndef BTM_API_H
#define BTM_API_H

#include "bt_types.h"

#define BTM_SUCCESS 0
#define BTM_CMD_STARTED 1
#define BTM_BUSY 2
#define BTM_NO_RESOURCES 3
#define BTM_MODE_UNSUPPORTED 4
#define BTM_ILLEGAL_VALUE 5
#define BTM_WRONG_MODE 6
#define BTM_UNKNOWN_ADDR 7
#define BTM_ERR_PROCESSING 10
#define BTM_DEV_RESET 12
#define BTM_REM_NAME_FAILED 9

#define BTM_DEV_STATUS_UP 0
#define BTM_DEV_STATUS_DOWN 1
#define BTM_DEV_STATUS_CMD_TOUT 2

#define BTM_MAX_LOC_BD_NAME_LEN 248
#define BTM_MAX_REM_BD_NAME_LEN 248
#define BTM_MAX_VSE_CALLBACKS 3

typedef void(tBTM_CMPL_CB)(void* p1);
typedef void(tBTM_DEV_STATUS_CB)(UINT8 status);
typedef void(tBTM_VS_EVT_CB)(UINT8 len, UINT8* p);

/* what a vendor command's callback is given */
typedef struct {
    UINT16 opcode;
    UINT16 param_len;
    UINT8* p_param_buf;
} tBTM_VSC_CMPL;
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL* p1);

UINT8 BTM_SetTraceLevel(UINT8 level);
UINT16 BTM_GetNumAclLinks(void);
UINT16 BTM_GetNumScoLinks(void);

/* device control */
UINT8 BTM_DeviceReset(tBTM_CMPL_CB* p_cb);
void BTM_ContinueReset(void);
BOOLEAN BTM_IsDeviceUp(void);
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb);
UINT8 BTM_ReadLocalDeviceName(char** p_name);
UINT8 BTM_SetLocalDeviceName(const char* p_name);
UINT8 BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB* p_rln_cmpl_cback);
void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr);
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadLocalVersion(UINT8* p_vers);
UINT8* BTM_ReadDeviceClass(void);
UINT8* BTM_ReadLocalFeatures(void);
UINT8* BTM_ReadQntrFeatures(void);
UINT8 BTM_SetDeviceClass(const UINT8* dev_class);
UINT8 BTM_WritePageTimeout(UINT16 timeout);
UINT8 BTM_WriteVoiceSettings(UINT16 settings);
UINT8 BTM_SetAfhChannelAssessment(UINT8 mode);
UINT8 BTM_SetAfhChannels(UINT8 first, UINT8 last);
/* The same; when the command goes out, 1 (started) and p_cb later gets a pointer to the
 * controller's status byte (0x1F when it never answered). */
UINT8 BTM_SetAfhChannelsCb(UINT8 first, UINT8 last, tBTM_CMPL_CB* p_cb);
/* BTM_EnableTestMode whose p_cb gets a pointer to the controller's status for Enable
 * Device Under Test Mode; 1 (started) when the commands went out. */
UINT8 BTM_EnableTestModeCb(tBTM_CMPL_CB* p_cb);
UINT8 BTM_EnableTestMode(void);

/* vendor commands and events */
UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                tBTM_VSC_CMPL_CB* p_cb);
UINT8 BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register);
void btm_gps_vse_cback(UINT8 len, UINT8* p);

/* controller-stored link keys */
UINT8 BTM_ReadStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb);
UINT8 BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR* bd_addr, UINT8 (*link_key)[16], tBTM_CMPL_CB* p_cb);
UINT8 BTM_DeleteStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb);

#endif
