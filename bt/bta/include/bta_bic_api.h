/*
 * The imaging client (BTA id 13): pushes images to an imaging responder through the imaging
 * core's initiator for one registered user at a time (the printing client, the file-transfer
 * client), with the imaging core's file call-outs on the device's files.
 *
 * Ground rules
 * - The API only posts messages; the client runs in the stack task.
 * - Results reach the callback given at registration, in the stack task.
 */
#ifndef BTA_BIC_API_H
#define BTA_BIC_API_H

#include "bip_api.h"
#include "bt_types.h"

/* a handle that is none: a refused registration */
#define BTA_BIC_NO_HANDLE 3
#define BTA_BIC_HANDLE 1

/* callback events */
#define BTA_BIC_REG_EVT 0
#define BTA_BIC_OPEN_EVT 1
#define BTA_BIC_AUTH_EVT 2
#define BTA_BIC_CLOSE_EVT 3
#define BTA_BIC_PROGRESS_EVT 4
#define BTA_BIC_PUT_CMPL_EVT 5
#define BTA_BIC_THUMB_REQ_EVT 7
#define BTA_BIC_CAPS_EVT 8
#define BTA_BIC_ABORT_EVT 15

/* statuses */
#define BTA_BIC_OK 0
#define BTA_BIC_FAIL 1
#define BTA_BIC_NO_SERVICE 7

/* the abort answer's results */
#define BTA_BIC_ABORT_NONE 0    /* nothing was running */
#define BTA_BIC_ABORT_DONE 1    /* the operation ended */
#define BTA_BIC_ABORT_REFUSED 5 /* the responder answered the operation instead */

/* kinds of a kept XML object */
#define BTA_BIC_XML_CAPS 1

/* a copy of an imaging-capabilities object, owned by the receiver of the event until it
 * gives it back to BTA_BicFreeXmlData */
typedef struct {
    tBIP_CAPABILITIES caps; /* its lists point into the arrays below */
    tBIP_IMAGE_DESC img_fmt[BIP_MAX_ENTRIES];
    tBIP_ATT_FORMAT att_fmt[BIP_MAX_ENTRIES];
} tBTA_BIC_CAPS;

typedef union {
    UINT8 handle; /* registered: BTA_BIC_NO_HANDLE when refused */
    struct {
        BD_ADDR bd_addr;
        UINT8 service;
    } open;
    struct {
        UINT8 userid_required;
        UINT8 realm_len;
        UINT8 realm[30];
    } auth;
    UINT8 status; /* closed */
    struct {
        UINT32 obj_size; /* 0xFFFFFFFF: unknown */
        UINT32 bytes;
    } prog;
    struct {
        UINT8 status;
        UINT8 rsp_code;
        char img_handle[BIP_HANDLE_LEN + 1]; /* empty when the answer had none */
    } put;
    struct {
        char img_handle[BIP_HANDLE_LEN + 1];
    } thumb;
    struct {
        UINT8 status;
        tBTA_BIC_CAPS* p_caps; /* NULL when the answer had none */
    } caps;
    struct {
        UINT8 result;
    } abort;
} tBTA_BIC;

typedef void(tBTA_BIC_CBACK)(UINT8 event, tBTA_BIC* p_data);

void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id);
void BTA_BicDeRegister(UINT8 handle);
/* connects to the peer's imaging responder for a service (BIP_SVC_PUSH, BIP_SVC_PRINT) */
void BTA_BicImagePush(UINT8 handle, const BD_ADDR bd_addr, UINT8 service);
void BTA_BicImagingCapabilities(UINT8 handle);
void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_DESC* p_desc);
void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_handle);
void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid);
void BTA_BicAbort(UINT8 handle);
/* whether the capabilities list an image format that takes this image (length bytes) */
BOOLEAN BTA_BicCheckImageFormat(const tBTA_BIC_CAPS* p_caps, const tBIP_IMAGE_DESC* p_desc, UINT32 length);
/* An image file's descriptor: the fields left 0 or empty are filled from the file at the
 * device path (its length, its encoding and pixel size from its header); FALSE when the file
 * cannot be read or is no JPEG or PNG. Reads the file at once. */
BOOLEAN bta_bi_file_desc(const char* p_path, tBIP_IMAGE_DESC* p_desc);
/* frees a kept XML object and clears the pointer */
void BTA_BicFreeXmlData(UINT8 kind, void** pp_obj);

#endif
