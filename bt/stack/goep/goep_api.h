/* GOEP: the SDP records and security of OBEX services, and the file call-in answers of the
 * imaging and printing cores. */
#ifndef GOEP_API_H
#define GOEP_API_H

#include "bt_types.h"

#define GOEP_SUCCESS 0
#define GOEP_ERROR 1
#define GOEP_RESOURCES 2
#define GOEP_INVALID_PARAM 3
typedef UINT8 tGOEP_ERRORS;

#define GOEP_PSM_ATTR_ID 0x0200

void GOEP_Init(void);
UINT8 GOEP_SetTraceLevel(UINT8 level);
const char* GOEP_ErrorName(tGOEP_ERRORS status);
tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_sdp_handle, UINT8 scn, UINT8 num_srv_class,
                           UINT16* p_service_class, UINT16 profile_id, UINT16 version);
tGOEP_ERRORS GOEP_Register2(const char* p_name, UINT32* p_sdp_handle, UINT16 psm, UINT8 num_srv_class,
                            UINT16* p_service_class, UINT16 profile_id, UINT16 version);
tGOEP_ERRORS GOEP_AddProtoLists(UINT32 sdp_handle, UINT8 scn);
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT8 sec_level,
                              UINT8 scn);
void GOEP_SendMsg(void* p_msg);
void GOEP_FreeBuf(void** p_buf);
void GOEP_OpenRsp(INT32 fd, UINT16 status, UINT32 file_size, UINT16 event);
void GOEP_ReadRsp(INT32 fd, UINT16 status, UINT16 num_read, UINT16 event);
void GOEP_WriteRsp(INT32 fd, UINT16 status, UINT16 event);
void GOEP_DirentryRsp(UINT16 status, UINT16 event);

#endif
