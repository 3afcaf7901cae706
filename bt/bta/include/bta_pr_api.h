/*
 * The printing client (BTA id 12): prints a file on a printer by Basic Printing, by the
 * imaging client (image push) or by a plain object push, whichever of the allowed services
 * the printer offers first; also fetches a printer's capabilities.
 *
 * Ground rules
 * - The API only posts messages; the client runs in the stack task, one job at a time.
 * - Results reach the one callback given at enable, in the stack task.
 */
#ifndef BTA_PR_API_H
#define BTA_PR_API_H

#include "bt_types.h"

/* allowed services */
#define BTA_BPP_SERVICE_MASK 0x1000
#define BTA_BIP_SERVICE_MASK 0x2000
#define BTA_OPP_SERVICE_MASK 0x0080

/* connected services */
#define BTA_PR_SVC_BPP 12
#define BTA_PR_SVC_BIP 13
#define BTA_PR_SVC_OPP 7

/* document formats (the printing adaptation's type table numbers the others 0..9) */
#define BTA_PR_OTHER_FMT 11
#define BTA_PR_ADV_IMAGE_FMT 23
#define BTA_PR_IMAGE_FMT 24

/* callback events */
#define BTA_PR_ENABLE_EVT 0
#define BTA_PR_OPEN_EVT 1
#define BTA_PR_PROGRESS_EVT 2
#define BTA_PR_CLOSE_EVT 3
#define BTA_PR_GETCAPS_EVT 4
#define BTA_PR_AUTH_EVT 5
#define BTA_PR_THUMBNAIL_EVT 6
#define BTA_PR_PARTIAL_IMAGE_EVT 7
#define BTA_PR_GET_OBJ_EVT 8
#define BTA_PR_BP_DOC_CMPL_EVT 9
#define BTA_PR_JOB_STATUS_EVT 10

/* close statuses */
#define BTA_PR_OK 0
#define BTA_PR_FAIL 1
#define BTA_PR_NO_PERMISSION 2
#define BTA_PR_NOT_FOUND 3
#define BTA_PR_ABORTED 6
#define BTA_PR_NO_SERVICE 7

#define BTA_PR_MAX_PATH 294
#define BTA_PR_MIME_LEN 60
#define BTA_PR_EVT_LEN 212

/* the imaging print parameters: an image descriptor (24 bytes) */
typedef struct {
    UINT32 size;
    UINT16 w1, h1, w2, h2;
    char encoding[10];
    UINT8 transform;
    UINT8 pad;
} tBTA_PR_BI_DESC;

/* the Basic Printing parameters (52 bytes) */
typedef struct {
    UINT32 copies;
    UINT32 number_up;
    char media_size[32];
    UINT16 media_type;
    UINT16 orientation;
    UINT16 sides;
    UINT16 quality;
    UINT8 ref_chnl;
    UINT8 precise_job;
    UINT8 pad[2];
} tBTA_PR_BP_PARAMS;

/* the printer's capabilities, as the capabilities event gives them */
typedef struct {
    char content_type[21];
    char charset[11];
} tBTA_PR_ATT_FMT;

typedef struct {
    tBTA_PR_BI_DESC preferred;
    tBTA_PR_BI_DESC* p_img_fmt;
    tBTA_PR_ATT_FMT* p_att_fmt;
    UINT8 filter[4]; /* created, modified, encoding, pixel */
    UINT8 elems;
    UINT8 num_img_fmt;
    UINT8 num_att_fmt;
    UINT8 dpof[4]; /* standard, index, multiple-image, specific-size */
    UINT8 num_sets;
    UINT8 char_stamp;
    UINT8 trimming;
} tBTA_PR_BI_CAPS;

typedef struct tBTA_PR_LIST {
    struct tBTA_PR_LIST* p_next;
    char* p_text;
} tBTA_PR_LIST;

typedef struct {
    UINT16 type;
    char* p_size;
} tBTA_PR_MEDIUM;

#define BTA_PR_MAX_MEDIA 8

typedef struct {
    UINT8 status; /* 0 the answer came, else failed */
    UINT16 bpp_status;
    UINT32 max_copies;
    UINT32 max_numup;
    UINT32 queued_jobs;
    UINT32 btp_width;
    UINT32 btp_height;
    UINT32 num_media;
    UINT32 media_types[2]; /* low word first */
    UINT8 char_rep[16];
    char* p_name;
    char* p_location;
    tBTA_PR_MEDIUM media[BTA_PR_MAX_MEDIA];
    UINT16 pr_state;
    UINT16 state_reason;
    UINT16 sides;
    UINT16 quality;
    UINT16 orientation;
    UINT8 color;
    UINT8 enhanced;
    tBTA_PR_LIST* p_doc_fmts;
    tBTA_PR_LIST* p_media_sizes;
    tBTA_PR_LIST* p_img_fmts;
} tBTA_PR_BP_ATTR;

typedef struct {
    UINT32 services;
    UINT32 bp_doc_fmts;
    UINT32 op_doc_fmts;
    UINT16 bi_features;
    tBTA_PR_BI_CAPS* p_bi_caps;
    tBTA_PR_BP_ATTR* p_bp_attr;
} tBTA_PR_CAPS;

typedef struct {
    UINT32 obj_size; /* 0xFFFFFFFF: none */
    UINT32 bytes;
} tBTA_PR_PROGRESS;

typedef struct {
    UINT16 job_state;
    UINT16 pr_state;
    UINT16 state_reason;
} tBTA_PR_JOB_STATUS;

typedef struct {
    UINT8 userid_required;
    UINT8 realm_len;
    UINT8 realm[30];
} tBTA_PR_AUTH;

typedef union {
    UINT8 service;
    UINT8 status;
    tBTA_PR_PROGRESS prog;
    tBTA_PR_CAPS caps;
    tBTA_PR_AUTH auth;
    tBTA_PR_JOB_STATUS job;
    char name[BTA_PR_EVT_LEN];
    UINT8 raw[BTA_PR_EVT_LEN];
} tBTA_PR;

typedef void(tBTA_PR_CBACK)(UINT8 event, tBTA_PR* p_data);

void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK* p_cback, UINT8 app_id);
void BTA_PrDisable(void);
void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services);
void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, UINT8 format, const char* p_mime, const char* p_path,
                 const tBTA_PR_BI_DESC* p_bi_params, const tBTA_PR_BP_PARAMS* p_bp_params);
void BTA_PrAuthRsp(const char* p_password, const char* p_userid);
void BTA_PrAbort(void);
void BTA_PrPartialImageRsp(const char* p_path);
void BTA_PrRefObjRsp(const char* p_path);
void BTA_PrCancelBpStatus(void);

/* the imaging client's start-up state */
void BTA_BicInit(void);

#endif
