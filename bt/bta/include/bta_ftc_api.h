/*
 * The file-transfer client (BTA id 10): folder and phonebook listings, PUT and GET of files
 * against a peer's file transfer or phonebook server.
 *
 * Ground rules
 * - Runs in the stack task; results reach the one callback of the client.
 * - Nothing in the daemon starts it; the test entry drives it.
 */
#ifndef BTA_FTC_API_H
#define BTA_FTC_API_H

#include "bt_types.h"

/* statuses */
#define BTA_FTC_OK 0
#define BTA_FTC_FAIL 1
#define BTA_FTC_NO_PERMISSION 2
#define BTA_FTC_NOT_FOUND 3
#define BTA_FTC_FULL 4
#define BTA_FTC_ABORTED 6
#define BTA_FTC_SERVICE_UNAVL 7

/* callback events */
#define BTA_FTC_ENABLE_EVT 0
#define BTA_FTC_OPEN_EVT 1
#define BTA_FTC_CLOSE_EVT 2
#define BTA_FTC_AUTH_EVT 3
#define BTA_FTC_LIST_EVT 4
#define BTA_FTC_PROGRESS_EVT 5
#define BTA_FTC_PUT_CMPL_EVT 6
#define BTA_FTC_GET_CMPL_EVT 7
#define BTA_FTC_BI_CAPS_EVT 8
#define BTA_FTC_THUMBNAIL_EVT 9
#define BTA_FTC_PB_PARAM_EVT 13

/* phonebook listing parameters; fields at their "none" value are not sent */
typedef struct {
    UINT8 order;      /* 3 or more: none */
    char value[64];   /* search value, empty: none */
    UINT8 attribute;  /* 3 or more: none */
    UINT16 max_count; /* 0xFFFF: none */
    UINT16 start_off; /* 0: none */
} tBTA_FTC_LST_PARAM;

typedef struct {
    UINT16 pb_size;
    BOOLEAN pb_size_present;
    UINT8 new_missed;
    BOOLEAN new_missed_present;
} tBTA_FTC_PB_PARAM;

typedef struct {
    UINT8* data;
    UINT16 len;
    BOOLEAN final;
    UINT8 status;
    tBTA_FTC_PB_PARAM* p_param;
} tBTA_FTC_LIST;

typedef struct {
    UINT32 file_size; /* 0xFFFFFFFF: unknown */
    UINT16 bytes;
} tBTA_FTC_PROGRESS;

typedef struct {
    const char* p_path; /* the image the thumbnail goes with */
    char img_handle[8];
} tBTA_FTC_THUMBNAIL;

typedef union {
    UINT8 status;
    UINT8 service;
    tBTA_FTC_THUMBNAIL thumb;
    void* p_bi_caps; /* the imaging responder's capabilities (tBTA_BIC_CAPS), kept by the client */
    tBTA_FTC_LIST list;
    tBTA_FTC_PROGRESS prog;
    tBTA_FTC_PB_PARAM pb;
} tBTA_FTC;

typedef void(tBTA_FTC_CBACK)(UINT8 event, tBTA_FTC* p_data);

/* the client's requests (they post messages to the stack task); a service of 0x111B opens
 * the peer's imaging responder for image pushes through the imaging client */
void bta_ftc_api_open(const BD_ADDR bd_addr, UINT8 scn, UINT16 service, tBTA_FTC_CBACK* p_cback);
void bta_ftc_api_list(const char* p_name, const tBTA_FTC_LST_PARAM* p_param);
void bta_ftc_api_put(const char* p_local_path);
void bta_ftc_api_get(const char* p_remote_name, const char* p_local_path);
void bta_ftc_api_abort(void);
void bta_ftc_api_auth_rsp(const char* p_password, const char* p_userid);
void bta_ftc_api_close(void);

/* the status of an OBEX response code */
UINT8 bta_ftc_convert_obx_to_ftc_status(UINT8 obx_rsp);

#endif
