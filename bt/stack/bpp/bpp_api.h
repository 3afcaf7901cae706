/* The printing profile over OBEX: the sender (job and status channels, and the service that
 * hands referenced objects to the printer) and the printer role (job and status servers per
 * instance, and the client that pulls referenced objects). The API only posts messages to
 * "BTU"; every result comes back through the role's event callback, in "BTU". */
#ifndef BPP_API_H
#define BPP_API_H

#include "bpp_soap.h"
#include "bt_types.h"

/* channels */
#define BPP_JOB_CHNL 1
#define BPP_STS_CHNL 2
#define BPP_OBJ_CHNL 3

/* the handle of the sender's channels and of the printer's setup messages */
#define BPP_SND_HANDLE 4

/* sender events */
#define BPP_SND_START_EVT 0
#define BPP_SND_CON_EVT 1
#define BPP_SND_CLOSE_EVT 2
#define BPP_SND_AUTH_EVT 3
#define BPP_SND_PROGRESS_EVT 4
#define BPP_SND_DOC_CMPL_EVT 5
#define BPP_SND_ABORT_EVT 6
#define BPP_SND_GET_PR_ATTR_EVT 7
#define BPP_SND_CREATE_JOB_EVT 8
#define BPP_SND_GET_JOB_ATTR_EVT 9
#define BPP_SND_CANCEL_JOB_EVT 10
#define BPP_SND_GET_EVENT_EVT 11
#define BPP_SND_CREATE_PREC_JOB_EVT 12
#define BPP_SND_GET_MARGIN_EVT 13
#define BPP_SND_GET_REF_OBJ_EVT 14
#define BPP_SND_TIMEOUT_EVT 15
#define BPP_SND_ERROR_EVT 16

/* printer events (7..13 are the SOAP requests of that operation) */
#define BPP_PR_START_EVT 0
#define BPP_PR_CON_EVT 1
#define BPP_PR_CLOSE_EVT 2
#define BPP_PR_AUTH_EVT 3
#define BPP_PR_DOC_EVT 4
#define BPP_PR_DOC_CMPL_EVT 5
#define BPP_PR_ABORT_EVT 6
#define BPP_PR_GET_EVENT_ABORT_EVT 14
#define BPP_PR_TIMEOUT_EVT 15
#define BPP_PR_DOC_JOB_EVT 16
#define BPP_PR_REF_OBJ_CMPL_EVT 17
#define BPP_PR_REF_OBJ_NO_SRV_EVT 18

/* document completion status */
#define BPP_DOC_OK 0
#define BPP_DOC_FAIL 1
#define BPP_DOC_REFUSED 2
#define BPP_DOC_READ_FAIL 4
#define BPP_DOC_UNSUPPORTED 8

/* file call-outs: the answers come back through GOEP_OpenRsp, GOEP_ReadRsp, GOEP_WriteRsp
 * with the given event */
#define BPP_OPEN_READ 0
#define BPP_OPEN_WRITE 0x1101
typedef void(tBPP_CO_OPEN)(const char* p_name, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id);
typedef void(tBPP_CO_CLOSE)(INT32 fd, UINT8 app_id);
typedef void(tBPP_CO_WRITE)(INT32 fd, const UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_CO_READ)(INT32 fd, UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id);
typedef void(tBPP_CO_SEEK)(INT32 fd, UINT32 offset, UINT8 origin, UINT8 app_id);
typedef void(tBPP_CBACK)(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data);

typedef struct {
    tBPP_CO_OPEN* open;
    tBPP_CO_CLOSE* close;
    tBPP_CO_WRITE* write;
    tBPP_CO_READ* read;
    tBPP_CO_SEEK* seek;
    tBPP_CBACK* p_cback;
} tBPP_FS_CO;

typedef struct {
    UINT8 service; /* 0: DirectPrinting; anything else is ignored */
    tBPP_FS_CO co;
    BD_ADDR peer;
    UINT8 scn; /* the printer's job channel; 0: found by SDP */
    UINT8 sec_mask;
    UINT8 app_id;
} tBPP_SENDER_START;

typedef struct {
    tBPP_FS_CO co;
    UINT8 job_scn;
    UINT8 sts_scn;
    UINT8 num_inst; /* clamped to 3 */
    UINT8 authenticate;
    UINT8 app_id;
} tBPP_PRINTER_START;

/* event data */
typedef struct {
    BD_ADDR peer;
    UINT16 mtu;
} tBPP_CONN_DATA;

typedef struct {
    UINT8* p_realm;
    UINT8 realm_len;
    UINT8 realm_charset;
    UINT8 userid_required;
} tBPP_AUTH_DATA;

typedef struct {
    UINT32 bytes;
    UINT32 total;
} tBPP_PROGRESS;

typedef struct {
    const char* p_type;
    const char* p_name;
    const char* p_descr;
    UINT32 job_id;
} tBPP_PR_DOC;

/* a SOAP request to the printer application: the operation and what it asked */
typedef struct {
    UINT16 op;
    const tBPP_PR_REQUEST* p_req;
    const char* p_media_size; /* GetMargins */
} tBPP_PR_SOAP_REQ;

typedef struct {
    const char* p_password;
    const char* p_userid;
    UINT8 password_len;
    UINT8 userid_len;
} tBPP_AUTH_RSP;

void BPP_Init(void);
UINT8 BPP_SetTraceLevel(UINT8 level);

/* sender */
void BPP_StartSender(const tBPP_SENDER_START* p_start);
void BPP_StopSender(void);
void BPP_ConnStatusService(void);
void BPP_DisconnStatusService(void);
void BPP_AuthRsp(const tBPP_AUTH_RSP* p_rsp);
UINT8 BPP_CreateJob(const tBPP_JOB_ATTR* p_job, UINT8 precise);
UINT8 BPP_SendDoc(UINT32 job_id, const char* p_file_name, const char* p_mime_type, UINT8 ref_objs);
UINT8 BPP_AbortDoc(UINT32 job_id, UINT8 chnl);
UINT8 BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl);
UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl);
UINT8 BPP_GetEvent(UINT32 job_id);
UINT8 BPP_GetMargin(const char* p_media_size, UINT32 media_type);
UINT8 BPP_FreePrAttrMem(void* p_result, UINT8 chnl);
void BPP_GetRefObjRsp(const char* p_file_name);

/* printer */
void BPP_StartPrinter(const tBPP_PRINTER_START* p_start);
void BPP_StopPrinter(void);
void BPP_PrClose(UINT8 handle);
void BPP_Password(UINT8 handle, const char* p_password, const char* p_userid);
void BPP_NameRsp(UINT8 handle, const char* p_file_name, UINT8 obx_rsp);
void BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status);
void BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status);
void BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 op_status);
void BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 op_status);
void BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST* p_list, UINT16 op_status);
void BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list,
                        UINT16 op_status);
void BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 op_status);
void BPP_ConRefObjService(UINT8 handle);
void BPP_DisconRefObjService(UINT8 handle);
void BPP_Abort(UINT8 handle);
void BPP_GetRefObj(UINT8 handle, const char* p_file_name, const char* p_obj_id, UINT32 offset, UINT32 count,
                   UINT8 with_size);

#endif
