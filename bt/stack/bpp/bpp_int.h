/* Printing core internals: control blocks, messages, the two state machines. */
#ifndef BPP_INT_H
#define BPP_INT_H

#include <string>

#include "bpp_api.h"
#include "bt_trace.h"
#include "gki.h"
#include "obx_int.h"
#include "sdp_api.h"

#define BPP_MTU OBX_MAX_MTU
#define BPP_MAX_INST 3
#define BPP_NAME_MAX 200
#define BPP_DB_SIZE 600

/* message codes: the low byte is the state machine's event */
#define BPP_SR_CI_OPEN_EVT 0x6101
#define BPP_SR_CI_READ_EVT 0x6102
#define BPP_SR_CI_WRITE_EVT 0x6103
#define BPP_SR_OBX_CONN_EVT 0x6104
#define BPP_SR_OBX_PSWD_EVT 0x6105
#define BPP_SR_OBX_CLOSE_EVT 0x6106
#define BPP_SR_OBX_EVT 0x6107
#define BPP_SR_CLOSE_CMPL_EVT 0x6108
#define BPP_SR_API_START_EVT 0x6109
#define BPP_SR_API_STOP_EVT 0x610A
#define BPP_SR_API_PSWD_EVT 0x610B
#define BPP_SR_API_GET_RSP_EVT 0x610C
#define BPP_SR_API_PUT_RSP_EVT 0x610D

#define BPP_CL_CI_OPEN_EVT 0x6201
#define BPP_CL_CI_READ_EVT 0x6202
#define BPP_CL_CI_WRITE_EVT 0x6203
#define BPP_CL_OBX_CONN_RSP_EVT 0x6204
#define BPP_CL_OBX_PSWD_EVT 0x6205
#define BPP_CL_OBX_CLOSE_EVT 0x6206
#define BPP_CL_OBX_EVT 0x6207
#define BPP_CL_CLOSE_CMPL_EVT 0x6208
#define BPP_CL_API_START_EVT 0x6209
#define BPP_CL_API_STOP_EVT 0x620A
#define BPP_CL_API_AUTH_EVT 0x620B
#define BPP_CL_API_PUT_EVT 0x620C
#define BPP_CL_API_GET_EVT 0x620D
#define BPP_CL_API_ABORT_EVT 0x620E
#define BPP_CL_SDP_EVT 0x620F
#define BPP_CL_SEND_ABORT_EVT 0x6210
#define BPP_CL_API_FREE_MEM_EVT 0x6211

/* states */
#define BPP_ST_FREE 0
#define BPP_ST_IDLE 1 /* servers: listening */
#define BPP_ST_W4_CONN 2
#define BPP_ST_CONN 3
#define BPP_ST_CLOSING 4

/* client flags */
#define BPP_CF_OUTSTANDING 0x01 /* a request is out (Put running; more response packets) */
#define BPP_CF_MORE_REQ 0x02    /* the SOAP request has parts to send */
#define BPP_CF_EMPTY_END 0x04   /* the text is out: one empty final Get follows */
#define BPP_CF_ABORT 0x10       /* abort wanted */
#define BPP_CF_GET_W4_ABORT 0x20
#define BPP_CF_CI 0x40
#define BPP_CF_STOP 0x80

/* server flags */
#define BPP_SF_MORE_REQ 0x01
#define BPP_SF_MORE_RSP 0x02 /* SOAP response packets remain, or an object transfer runs */
#define BPP_SF_GET_EVENT 0x04
#define BPP_SF_STOPPED 0x08
#define BPP_SF_ABORT 0x10
#define BPP_SF_LAST_BODY 0x20
#define BPP_SF_CI 0x40
#define BPP_SF_STOP 0x80

#define BPP_OP_PUT 0x80

/* Application Parameters tags */
#define BPP_AP_OFFSET 1
#define BPP_AP_COUNT 2
#define BPP_AP_JOB_ID 3
#define BPP_AP_FILE_SIZE 4

#define BPP_SOAP_TYPE "x-obex/bt-SOAP"
#define BPP_REF_OBJ_TYPE "x-obex/referencedobject"
#define BPP_REF_OBJ_SRV_NAME "BPP REF OBJ SRV"

#define BPP_SEC_JOB 22
#define BPP_SEC_STS 23
#define BPP_SEC_OBJ 24

/* a SOAP request or answer in a message: the message points at it and owns it */
typedef struct {
    tBPP_SOAP_MSG m;
    std::string media_size, margins;
} tBPP_SOAP_HOLD;

/* the file call-in answers (GOEP's layout) */
typedef struct {
    INT32 fd;
    UINT16 status;
    UINT16 num_read; /* read answers */
    UINT32 size;     /* open answers */
} tBPP_CI;

typedef struct {
    tOBX_HANDLE obx_handle;
    UINT8 obx_event;
    tOBX_EVENT_DATA data;
    BT_HDR* p_pkt;
    UINT8 rsp_code;
} tBPP_OBX_MSG;

typedef struct {
    BT_HDR hdr;
    union {
        tBPP_CI ci;
        tBPP_OBX_MSG obx;
        tBPP_SENDER_START snd_start;
        struct {
            UINT8 req; /* 0 start, 1 stop, 2 close */
            tBPP_PRINTER_START rec;
        } setup;
        struct {
            UINT8 service; /* 2: a referenced-object client */
            UINT8 scn;
            UINT8 app_id;
        } start;
        struct {
            UINT16 op;
            UINT16 op_status;
            tBPP_SOAP_HOLD* p_soap;
        } soap;
        struct {
            UINT32 job_id;
            UINT8 ref_objs;
            const char* p_name;
            const char* p_mime;
        } put;
        struct {
            const char* p_name;
            const char* p_obj_id;
            UINT32 offset, count;
            UINT8 with_size;
        } get_obj;
        struct {
            const char* p_name; /* GetRefObjRsp, NameRsp */
            UINT8 rsp;
        } name;
        struct {
            UINT8 password[16];
            UINT8 password_len;
            UINT8 userid[30];
            UINT8 userid_len;
        } pswd;
        struct {
            UINT16 status;
            UINT8 scn;
        } sdp;
        struct {
            void* p_result;
        } free_mem;
    };
} tBPP_MSG;

typedef struct {
    tSDP_DISCOVERY_DB* p_db;
    INT32 fd;
    UINT32 file_size;
    char* p_name;
    tOBX_HANDLE obx_handle;
    UINT8 chnl;
    UINT8 handle;
    UINT8 b_op;
    BD_ADDR peer;
    UINT8 state;
    UINT8 last_put_rsp;
    UINT8 service;
    UINT8 sec_mask;
    tBPP_SOAP_PARSER* p_parse;
    UINT16 soap_op;
    BT_HDR* p_pkt;
    UINT8 rsp_code;
    UINT8* p_req; /* the request text, sent up to req_off */
    UINT32 req_len, req_off;
    UINT16 bld_status;
    UINT8 flags;
    const tBPP_FS_CO* p_co;
    UINT8 app_id;
} tBPP_CL_CB;

typedef struct {
    INT32 fd;
    BD_ADDR peer;
    tOBX_HANDLE obx_handle; /* the server */
    tOBX_HANDLE sess;       /* the session of the request in hand */
    UINT8 handle;
    UINT8 scn;
    UINT8 chnl;
    UINT8 state;
    UINT32 obj_size, offset, count;
    tBPP_SOAP_PARSER* p_parse;
    UINT16 req_op;
    BT_HDR* p_pkt;
    UINT16 room;
    UINT8 final_rsp;
    UINT8 pkt_final; /* the request in hand is its operation's last packet */
    UINT8* p_rsp;    /* the answer text, sent up to rsp_off */
    UINT32 rsp_len, rsp_off;
    char* p_name;
    UINT8 flags;
    UINT8 tgt_note;
    UINT8 want_size;
    const tBPP_FS_CO* p_co;
    UINT8 app_id;
    UINT32 total_sent;
} tBPP_SR_CB;

typedef struct {
    tBPP_SR_CB job;
    tBPP_CL_CB obj;
} tBPP_INST;

typedef struct {
    tBPP_FS_CO co;
    tBPP_CL_CB job;
    tBPP_SR_CB obj_srv;
    tBPP_CL_CB sts;
    UINT8 obj_running;
    UINT8 obj_size_req;
    UINT8 app_id;
    UINT16 sdp_uuid;
    UINT32 sdp_handle;
} tBPP_SND_CB;

typedef struct {
    tBPP_FS_CO co;
    tBPP_INST inst[BPP_MAX_INST];
    tBPP_SR_CB sts[BPP_MAX_INST];
    UINT8 sdp_owner[BPP_MAX_INST];
    UINT8 job_scn, sts_scn;
    UINT16 sdp_uuid;
    UINT8 stop_mask;
    UINT8 num_inst;
    UINT8 app_id;
    UINT8 trace_level;
} tBPP_CB;

extern tBPP_CB bpp_cb;
extern tBPP_SND_CB bpp_snd_cb;

#define BPP_TRACE(sev, lvl, ...)                                                         \
    do {                                                                                 \
        if (bpp_cb.trace_level >= (lvl))                                                 \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_BPP, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define BPP_TRACE_ERROR(...) BPP_TRACE(LOGMSG_SEV_ERROR, 1, __VA_ARGS__)
#define BPP_TRACE_WARNING(...) BPP_TRACE(LOGMSG_SEV_WARNING, 2, __VA_ARGS__)
#define BPP_TRACE_EVENT(...) BPP_TRACE(LOGMSG_SEV_EVENT, 4, __VA_ARGS__)
#define BPP_TRACE_DEBUG(...) BPP_TRACE(LOGMSG_SEV_DEBUG, 5, __VA_ARGS__)

extern const UINT8 bpp_job_target[16];
extern const UINT8 bpp_sts_target[16];
extern const UINT8 bpp_ref_obj_target[16];
const UINT8* bpp_target_of(UINT8 chnl);
/* a received Target header of 16 or 4 bytes against the UUID's start, of 2 against its bytes 2..3 */
BOOLEAN bpp_target_matches(UINT8 chnl, const UINT8* p, UINT16 len);

tBPP_MSG* bpp_msg_alloc(UINT16 event, UINT8 chnl, UINT8 handle, UINT16 extra);
/* copies a text behind the fixed part of a message; NULL stays NULL */
const char* bpp_msg_str(tBPP_MSG* p, UINT16* p_used, const char* s);
UINT16 bpp_ci_event_id(UINT8 handle, UINT8 chnl);
void bpp_free_pkt(BT_HDR** pp);
void bpp_close_fd(INT32* p_fd, tBPP_CO_CLOSE* p_close, UINT8 app_id);
void bpp_int_trace_soap(const UINT8* p, UINT16 len);
void bpp_free_soap(tBPP_MSG* p);
void bpp_put_u32(UINT8* p, UINT32 v);
UINT32 bpp_get_u32(const UINT8* p);

void bpp_pr_proc_event(BT_HDR* p_msg);
void bpp_snd_proc_event(BT_HDR* p_msg);

/* client machine */
void bpp_cl_sm_execute(tBPP_CL_CB* p_cb, UINT16 event, tBPP_MSG* p_msg);
void bpp_job_clt_start(tBPP_CL_CB* p_cb, tBPP_MSG* p_msg);
void bpp_sts_clt_start(tBPP_CL_CB* p_cb, tBPP_MSG* p_msg);
void bpp_obx_cl_cback(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA evt_data,
                      BT_HDR* p_pkt);

/* server machine */
void bpp_sr_sm_execute(tBPP_SR_CB* p_cb, UINT16 event, tBPP_MSG* p_msg);
void bpp_start_object_chnl(tBPP_MSG* p_msg);
void bpp_start_printer(tBPP_MSG* p_msg);
void bpp_stop_printer(tBPP_MSG* p_msg);
void bpp_obx_sr_cback(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt);

#endif
