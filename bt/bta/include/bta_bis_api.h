/*
 * The imaging server (on BTA id 13 beside the imaging client): the imaging core's responder
 * and its secondary (referenced or archived objects) server for one application, with the
 * imaging core's file call-outs on the device's files.
 *
 * Ground rules
 * - The control API only posts messages; the answers to requests go straight to the imaging
 *   core, which copies them, so they too may come from any thread.
 * - Events reach the callback given at enable, in the stack task; a request's record is
 *   valid during the callback only.
 */
#ifndef BTA_BIS_API_H
#define BTA_BIS_API_H

#include "bip_api.h"
#include "bt_types.h"

/* callback events */
#define BTA_BIS_ENABLE_EVT 0 /* status; p_data: the RFCOMM channel (UINT8) */
#define BTA_BIS_OPEN_EVT 1   /* p_data: the connection's service (UINT8) */
#define BTA_BIS_AUTH_EVT 2   /* the client's challenge, as the imaging core gives it */
#define BTA_BIS_CLOSE_EVT 3
#define BTA_BIS_REQ_EVT 4      /* p_data: tBTA_BIS_REQ */
#define BTA_BIS_STORED_EVT 5   /* a put's body is stored: answer the operation */
#define BTA_BIS_ABORT_EVT 6    /* p_data: the aborted file's name or NULL */
#define BTA_BIS_ERROR_EVT 7    /* p_data: text */
#define BTA_BIS_GET_DONE_EVT 8 /* a get operation finished */
#define BTA_BIS_REF_EVT 9      /* the secondary server started: status; p_data: its channel */
#define BTA_BIS_DISABLE_EVT 10

/* a request of a client: the imaging core's request event and record */
typedef struct {
    UINT8 bip_evt;
    void* p_rec;
} tBTA_BIS_REQ;

typedef void(tBTA_BIS_CBACK)(UINT8 event, UINT8 role_handle, void* p_data, UINT8 status);

typedef struct {
    UINT32 functions;
    UINT8 capabilities;
    UINT16 features;
    UINT8 capacity[8];
    char name[22];
    UINT8 scn; /* 0: a channel is allocated */
    UINT8 sec_mask;
    UINT8 authenticate;
    UINT8 app_id;
    UINT8 major, minor; /* the device class the responder gives the phone */
} tBTA_BIS_START;

/* the imaging configuration */
typedef struct {
    UINT8 service_id[16]; /* the ServiceID of the secondary server's record */
} tBTA_BI_CFG;
extern const tBTA_BI_CFG* p_bta_bi_cfg;

void BTA_BisEnable(tBTA_BIS_CBACK* p_cback, const tBTA_BIS_START* p_start);
void BTA_BisDisable(void);
/* the secondary server: archived objects when archive, else referenced objects */
void BTA_BisStartRefService(BOOLEAN archive);
/* ends the responder's connection */
void BTA_BisClose(void);
/* answers, as BIP_GetResponse and BIP_PutResponse take them */
UINT8 BTA_BisGetRsp(UINT8 role_handle, UINT8 op, const void* p_param);
UINT8 BTA_BisPutRsp(UINT8 role_handle, UINT8 code, const void* p_param);
UINT8 BTA_BisAuthRsp(UINT8 role_handle, const char* p_password, const char* p_userid);

#endif
