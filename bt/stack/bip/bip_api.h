/* The imaging core: services, operations, application parameters, image handles and the
 * imaging XML objects (descriptors in Img-Description headers, listings, properties and
 * capabilities in bodies). Runs in "BTU". */
#ifndef BIP_API_H
#define BIP_API_H

#include "bt_types.h"

/* role handles */
#define BIP_INITIATOR_HANDLE 4
#define BIP_SEC_SERVER_HANDLE 5
#define BIP_SEC_CLIENT_HANDLE 6
#define BIP_RESPONDER_HANDLE 7

/* API results */
#define BIP_OK 0
#define BIP_NO_RESOURCES 3
#define BIP_BAD_PARAM 4
#define BIP_NOT_CLIENT 6

/* services (1-based; the index of the tables is the service minus 1) */
#define BIP_SVC_PUSH 1
#define BIP_SVC_PULL 2
#define BIP_SVC_PRINT 3
#define BIP_SVC_ARCHIVE 4
#define BIP_SVC_CAMERA 5
#define BIP_SVC_DISPLAY 6
#define BIP_SVC_REF_OBJ 7
#define BIP_SVC_ARCH_OBJ 8
#define BIP_NUM_SVC 8

extern const UINT8 bip_target_servers[BIP_NUM_SVC][16];
extern const UINT16 bip_svc_features[BIP_NUM_SVC]; /* feature bits that accept a target */
extern const UINT32 bip_ir_max_funcs[BIP_NUM_SVC];
extern const UINT32 bip_rr_max_funcs[BIP_NUM_SVC];

/* operations and the functions that carry them */
#define BIP_OP_GET_CAPS 1
#define BIP_OP_GET_LIST 2
#define BIP_OP_GET_PROPS 3
#define BIP_OP_GET_IMAGE 4
#define BIP_OP_GET_THM 5
#define BIP_OP_GET_ATT 6
#define BIP_OP_GET_PARTIAL 7
#define BIP_OP_GET_MONITOR 8
#define BIP_OP_GET_STATUS 9
#define BIP_OP_PUT_IMAGE 0x80
#define BIP_OP_PUT_THM 0x81
#define BIP_OP_PUT_ATT 0x82
#define BIP_OP_REMOTE_DISPLAY 0x83
#define BIP_OP_DELETE 0x84
#define BIP_OP_START_PRINT 0x85
#define BIP_OP_START_ARCHIVE 0x86
#define BIP_OP_STORE_NAME 0x87 /* not an operation: the file a put's body goes to */

typedef struct {
    const char* type;
    UINT32 fn_bit;
} tBIP_OP_INFO;
/* code 1..9 at [code - 1], then an end entry whose type is NULL */
extern const tBIP_OP_INFO bip_get_op_array[10];
/* code 0x80..0x86 at [code - 0x80], then an end entry */
extern const tBIP_OP_INFO bip_put_op_array[8];
/* the operation info of a get or put code, NULL for any other */
const tBIP_OP_INFO* bip_op_info(UINT8 op);
/* the service (1..8) whose target this is, 0 for none */
UINT8 bip_svc_of_target(const UINT8* p_target, UINT16 len);

/* Whether a role may run an operation: its bit in the allowed functions and, for every role
 * but the responder, in the maximum functions of the role's service. */
BOOLEAN bip_op_allowed(UINT8 role_handle, UINT8 service, UINT32 allowed, UINT8 op);
/* A responder's supported functions, capabilities and features checked against each other:
 * the number of feature groups (targets) accepted, 0 when they do not fit; the functions a
 * connection may then use into *p_allowed. */
UINT8 bip_validate_features(UINT32 fns, UINT8 caps, UINT16 features, UINT32* p_allowed);

/* application parameters */
#define BIP_APH_NB_RET_HDL 1
#define BIP_APH_LIST_START 2
#define BIP_APH_LATEST 3
#define BIP_APH_PART_LEN 4
#define BIP_APH_PART_OFFSET 5
#define BIP_APH_TOTAL_SIZE 6
#define BIP_APH_END_FLAG 7
#define BIP_APH_REMOTE_DISPLAY 8
#define BIP_APH_SERVICE_ID 9
#define BIP_APH_STORE_FLAG 10
#define BIP_APH_MAX_TAG 10
extern const UINT8 bip_aph_size[BIP_APH_MAX_TAG + 1]; /* triplet size by tag, 0 unknown */

/* Walks an Application Parameters value (the bytes after the header's id and length):
 * every item advances by its own length byte; an item whose tag is one of the expected and
 * whose length is that tag's value size fills the slot of that tag; others are passed
 * over. Returns the number of expected tags found; p_vals[i] is NULL for one not found. A
 * length running past the end stops the walk. */
UINT8 bip_walk_aparams(const UINT8* p, UINT16 len, const UINT8* p_tags, UINT8 num, const UINT8** p_vals);

/* image handles: seven digits and a NUL */
#define BIP_HANDLE_LEN 7
/* a handle a peer sent is accepted only as exactly seven digits */
BOOLEAN bip_handle_valid(const char* p_handle);

/* Img-Handle: adding writes seven digits (or, for NULL, the terminator alone) and refuses
 * anything else; reading gives TRUE and the handle only for exactly seven digits, else
 * an empty handle */
BOOLEAN bip_add_handle_hdr(BT_HDR* p_pkt, const char* p_handle);
BOOLEAN bip_read_handle_hdr(BT_HDR* p_pkt, char p_handle[BIP_HANDLE_LEN + 1]);
/* Img-Description: the bytes of an XML object */
BOOLEAN bip_add_desc_hdr(BT_HDR* p_pkt, const UINT8* p_xml, UINT16 len);
BOOLEAN bip_read_desc_hdr(BT_HDR* p_pkt, UINT8** pp_xml, UINT16* p_len);
/* the imaging parameters of a packet's Application Parameters header, as the walk */
UINT8 bip_read_aparams(BT_HDR* p_pkt, const UINT8* p_tags, UINT8 num, const UINT8** p_vals);

/* ---- XML records ---- */
typedef struct {
    UINT16 w1, h1, w2, h2;
} tBIP_PIXEL;

#define BIP_TRANS_NONE 0
#define BIP_TRANS_STRETCH 1
#define BIP_TRANS_CROP 2
#define BIP_TRANS_FILL 3

typedef struct {
    UINT32 size;
    tBIP_PIXEL pixel;
    char encoding[10];
    UINT8 transform;
} tBIP_IMAGE_DESC;

/* image-handles filter presence */
#define BIP_FLT_CREATED 0x02
#define BIP_FLT_MODIFIED 0x04
#define BIP_FLT_ENCODING 0x10
#define BIP_FLT_PIXEL 0x20

typedef struct {
    tBIP_PIXEL pixel;
    UINT8 present;
    char created_from[17], created_to[17];
    char modified_from[17], modified_to[17];
    char encoding[10];
} tBIP_IMG_HDL_FILTER;

typedef struct {
    char handle[8];
    char created[17];
    char modified[17];
} tBIP_LIST_ENTRY;

/* attachment descriptor presence */
#define BIP_ATT_CONTENT_TYPE 0x01
#define BIP_ATT_CHARSET 0x02
#define BIP_ATT_NAME 0x04
#define BIP_ATT_SIZE 0x08
#define BIP_ATT_CREATED 0x10

typedef struct {
    UINT8 present;
    UINT32 size;
    char charset[11];
    char content_type[21];
    char created[17];
    char name[201];
} tBIP_ATT_DESC;

typedef struct {
    UINT32 size;
    char content_type[21];
    char charset[11];
    char name[201];
    char created[17];
    char modified[17];
} tBIP_ATTACHMENT;

typedef struct {
    char content_type[21];
    char charset[11];
} tBIP_ATT_FORMAT;

#define BIP_MAX_ENTRIES 255 /* the entry counts are u8 */

typedef struct {
    char handle[8];
    char friendly_name[21];
    tBIP_IMAGE_DESC native;
    UINT8 num_variant;
    tBIP_IMAGE_DESC* p_variant;
    UINT8 num_attach;
    tBIP_ATTACHMENT* p_attach;
} tBIP_PROPERTIES;

/* capabilities elements */
#define BIP_CAPS_PREFERRED 0x01
#define BIP_CAPS_FILTER 0x02
#define BIP_CAPS_DPOF 0x04
/* filtering support */
#define BIP_FSUP_CREATED 0x01
#define BIP_FSUP_MODIFIED 0x02
#define BIP_FSUP_ENCODING 0x04
#define BIP_FSUP_PIXEL 0x08
/* DPOF options */
#define BIP_DPOF_STANDARD 0x01
#define BIP_DPOF_INDEX 0x02
#define BIP_DPOF_MULTIPLE 0x04
#define BIP_DPOF_SPECIFIC 0x08
#define BIP_DPOF_CHAR_STAMP 0x10
#define BIP_DPOF_TRIMMING 0x20

typedef struct {
    UINT8 elems;
    tBIP_IMAGE_DESC preferred;
    UINT8 num_img_fmt;
    tBIP_IMAGE_DESC* p_img_fmt;
    UINT8 num_att_fmt;
    tBIP_ATT_FORMAT* p_att_fmt;
    UINT8 filter;
    UINT8 dpof;
    UINT16 number_sets;
} tBIP_CAPABILITIES;

/* ---- builders ---- */
#define BIP_BLD_CONTINUE 0x10
#define BIP_BLD_OK 0x20
#define BIP_BLD_FAIL 8

/* image descriptor forms */
#define BIP_DESC_PIXEL_REQ 0x01
#define BIP_DESC_RANGE 0x02
#define BIP_DESC_EMPTY_PIXEL 0x04
#define BIP_DESC_SIZE 0x08
#define BIP_DESC_GET_IMAGE 7
#define BIP_DESC_PUT_IMAGE 9

/* Descriptors for an Img-Description header, written at *pp before p_end (and *pp
 * advanced): BIP_BLD_OK or BIP_BLD_FAIL, nothing of a failed object written. */
UINT8 bip_bld_image_desc(UINT8** pp, UINT8* p_end, const tBIP_IMAGE_DESC* p_desc, UINT8 form);
UINT8 bip_bld_handles_desc(UINT8** pp, UINT8* p_end, const tBIP_IMG_HDL_FILTER* p_flt);
UINT8 bip_bld_att_desc(UINT8** pp, UINT8* p_end, const tBIP_ATT_DESC* p_att);

/* A body object over as many responses as it needs: each call writes whole elements into
 * [p, p_end) and says how many bytes; BIP_BLD_CONTINUE while parts remain, BIP_BLD_OK with
 * the last, BIP_BLD_FAIL when it cannot be built (or a single element cannot fit an empty
 * body). The records are copied at the first call. */
typedef struct tBIP_BLD_STATE tBIP_BLD_STATE;
tBIP_BLD_STATE* bip_bld_list_start(const tBIP_LIST_ENTRY* p_entries, UINT16 num);
tBIP_BLD_STATE* bip_bld_props_start(const tBIP_PROPERTIES* p_props);
tBIP_BLD_STATE* bip_bld_caps_start(const tBIP_CAPABILITIES* p_caps);
UINT8 bip_bld_next(tBIP_BLD_STATE* p_st, UINT8* p, UINT8* p_end, UINT16* p_len);
void bip_bld_free(tBIP_BLD_STATE* p_st);

/* ---- parser ---- */
#define BIP_OBJ_IMAGE_DESC 1
#define BIP_OBJ_HANDLES_DESC 2
#define BIP_OBJ_LISTING 3
#define BIP_OBJ_ATT_DESC 4
#define BIP_OBJ_PROPERTIES 5
#define BIP_OBJ_CAPABILITIES 6

/* what a parse fills: the record of its kind; the lists point into the result's own
 * arrays */
typedef struct {
    UINT8 obj; /* the root element seen, 0 none */
    tBIP_IMAGE_DESC desc;
    tBIP_IMG_HDL_FILTER filter;
    tBIP_ATT_DESC att;
    tBIP_PROPERTIES props;
    tBIP_CAPABILITIES caps;
    UINT8 num_entries;
    UINT16 dropped; /* list entries past BIP_MAX_ENTRIES, not kept */
    tBIP_LIST_ENTRY entries[BIP_MAX_ENTRIES];
    tBIP_IMAGE_DESC formats[BIP_MAX_ENTRIES]; /* variants or image formats */
    tBIP_ATTACHMENT attach[BIP_MAX_ENTRIES];
    tBIP_ATT_FORMAT att_fmt[BIP_MAX_ENTRIES];
} tBIP_XML_RESULT;

#define BIP_XP_DONE 0   /* the object is complete */
#define BIP_XP_MORE 1   /* more data is wanted */
#define BIP_XP_BROKEN 2 /* malformed, or a construct too long for the carry */

typedef struct tBIP_XP tBIP_XP;
/* a fresh parser for one object filling p_res (cleared here) */
tBIP_XP* bip_xp_init(tBIP_XML_RESULT* p_res);
/* one piece of the object; last: no more pieces follow */
UINT8 bip_xp_parse(tBIP_XP* p_xp, const UINT8* p, UINT16 len, BOOLEAN last);
void bip_xp_free(tBIP_XP* p_xp);

/* pixel text, as written and read in the objects */
void bip_pixel_parse(const char* p, UINT16 len, tBIP_PIXEL* p_px);

/* ---- roles ---- */
/* events and data of the role callbacks */
#define BIP_START_EVT 0
#define BIP_CONNECT_EVT 1
#define BIP_PASSWORD_EVT 2
#define BIP_ERROR_EVT 3
#define BIP_CLOSE_EVT 4
#define BIP_TIMEOUT_EVT 5
#define BIP_ABORT_EVT 6       /* server; the client's SDP result */
#define BIP_SDP_EVT 6         /* client */
#define BIP_GET_CMPL_SR 7     /* server: a get operation finished */
#define BIP_CL_ABORT_EVT 7    /* client: an abort finished */
#define BIP_PUT_CMPL_EVT 8    /* client: a put finished */
#define BIP_GET_CMPL_EVT 9    /* client: a get finished */
#define BIP_PUT_STORED_EVT 14 /* server: a put's body is stored */
/* the request events of the server and the response events of the client come from the
 * operation tables */

typedef void(tBIP_CBACK)(UINT8 event, void* p_data, UINT8 status);

/* the file call-outs; each answers through the GOEP call-ins with the event it was given */
typedef void(tBIP_FS_OPEN)(const char* p_name, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id);
typedef void(tBIP_FS_CLOSE)(INT32 fd, UINT8 app_id);
typedef void(tBIP_FS_READ)(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id);
typedef void(tBIP_FS_WRITE)(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id);
typedef void(tBIP_FS_SEEK)(INT32 fd, INT32 offset, UINT8 origin, UINT8 app_id);
typedef struct {
    tBIP_FS_OPEN* p_open;
    tBIP_FS_CLOSE* p_close;
    tBIP_FS_READ* p_read;
    tBIP_FS_WRITE* p_write;
    tBIP_FS_SEEK* p_seek;
} tBIP_FS_CBACKS;
#define BIP_OPEN_READ 0
#define BIP_OPEN_WRITE_TRUNC 0x1101
#define BIP_OPEN_WRITE 0x0101
#define BIP_FS_OK 0
#define BIP_FS_EOF 4

#define BIP_FILE_LEN 204
#define BIP_NAME_LEN 201

typedef struct {
    UINT8 service;
    tBIP_CBACK* p_cback;
    BD_ADDR bd_addr;
    UINT8 sec_mask;
    UINT8 scn;
    UINT8 app_id;
} tBIP_INITIATOR_START;

typedef struct {
    UINT32 functions;
    UINT8 scn;
    UINT8 service_id[16];
    char name[23];
    tBIP_CBACK* p_cback;
    UINT8 service;
    UINT8 sec_mask;
    UINT8 app_id;
} tBIP_SECONDARY_START;

typedef struct {
    UINT8 minor;
    UINT8 major;
    UINT16 service;
} tBIP_COD;

typedef struct {
    tBIP_CBACK* p_cback;
    tBIP_COD cod;
    UINT8 cod_cmd;
    UINT32 functions;
    UINT8 scn;
    UINT8 capabilities;
    UINT16 features;
    UINT8 capacity[8];
    char name[22];
    UINT8 sec_mask;
    UINT8 authenticate;
    UINT8 app_id;
} tBIP_RESPONDER_START;

typedef struct {
    tBIP_CBACK* p_cback;
    UINT8 service;
    UINT8 service_id[16];
    UINT8 sec_mask;
    UINT8 app_id;
} tBIP_SECONDARY_CLIENT_START;

typedef struct {
    const UINT8* p_password;
    const UINT8* p_userid;
    UINT8 password_len;
    UINT8 userid_len;
} tBIP_AUTH_RSP;

/* client requests */
typedef struct {
    tBIP_IMG_HDL_FILTER filter;
    UINT16 nb_handles;
    UINT16 start_offset;
    UINT8 latest;
} tBIP_GET_LIST_REQ;
typedef struct {
    char handle[8];
} tBIP_HANDLE_REC; /* GetImageProperties, DeleteImage, the server's handle records */
typedef struct {
    tBIP_IMAGE_DESC* p_desc;
    char handle[8];
    char file[BIP_FILE_LEN];
} tBIP_GET_IMAGE_REQ;
typedef struct {
    char handle[8];
    char file[BIP_NAME_LEN];
} tBIP_GET_THM_REQ;
typedef struct {
    char handle[8];
    char att_name[BIP_NAME_LEN];
    char file[BIP_NAME_LEN];
} tBIP_GET_ATT_REQ;
typedef struct {
    UINT32 length;
    UINT32 offset;
    char name[BIP_NAME_LEN];
    char file[BIP_FILE_LEN];
} tBIP_GET_PARTIAL_REQ;
typedef struct {
    UINT8 store;
    char file[BIP_NAME_LEN];
} tBIP_GET_MONITOR_REQ;
typedef struct {
    tBIP_IMAGE_DESC desc;
    char name[BIP_NAME_LEN];
    char file[BIP_FILE_LEN];
} tBIP_PUT_IMAGE_REQ;
typedef struct {
    char file[BIP_NAME_LEN];
    char handle[8];
} tBIP_PUT_THM_REQ;
typedef struct {
    char file[BIP_FILE_LEN];
    tBIP_ATT_DESC att;
    char handle[8];
} tBIP_PUT_ATT_REQ;
typedef struct {
    char* p_handle;
    UINT8 command; /* 1..4 */
} tBIP_DISPLAY_REQ;
typedef struct {
    UINT8 service_id[16];
    char file[BIP_NAME_LEN];
} tBIP_START_PRINT_REQ;
typedef struct {
    UINT8 service_id[17]; /* and a zero byte where the server reports it */
} tBIP_SERVICE_ID_REC;

/* server request records */
typedef struct {
    UINT16 nb_handles;
    UINT16 start_offset;
    UINT8 latest;
    tBIP_IMG_HDL_FILTER filter;
} tBIP_LIST_REQ_REC;
typedef struct {
    char handle[8];
    tBIP_IMAGE_DESC* p_desc;
    tBIP_IMAGE_DESC desc;
} tBIP_IMAGE_REQ_REC;
typedef struct {
    char name[BIP_NAME_LEN];
    char handle[8];
} tBIP_ATT_REQ_REC;
typedef struct {
    char name[BIP_NAME_LEN];
    UINT32 length;
    UINT32 offset;
    UINT32 sent; /* kept by the role while the operation runs */
} tBIP_PARTIAL_REQ_REC;
typedef struct {
    char name[BIP_NAME_LEN];
    tBIP_IMAGE_DESC desc;
} tBIP_PUT_IMAGE_REC;
typedef struct {
    char handle[8];
    tBIP_ATT_DESC att;
} tBIP_PUT_ATT_REC;
typedef struct {
    char* p_handle;
    UINT8 command;
    char handle[8];
} tBIP_DISPLAY_REC;

/* server answers */
typedef struct {
    UINT16 nb_handles;
    tBIP_IMG_HDL_FILTER filter;
    tBIP_LIST_ENTRY* p_entries;
} tBIP_LIST_RSP;
typedef struct {
    tBIP_PROPERTIES props;
    UINT8 rsp_code;
} tBIP_PROPS_RSP;
typedef struct {
    char file[BIP_NAME_LEN];
    UINT8 rsp_code;
} tBIP_FILE_RSP;
typedef struct {
    char* p_handle;
    char file[BIP_NAME_LEN];
} tBIP_MONITOR_RSP;
typedef struct {
    char handle[8];
    UINT8 rsp_code;
} tBIP_HANDLE_RSP; /* PutImage, RemoteDisplay */

/* client responses */
typedef struct {
    UINT16 nb_handles;
    tBIP_IMG_HDL_FILTER filter;
    UINT8 num_entries;
    tBIP_LIST_ENTRY* p_entries;
} tBIP_LIST_RESULT;
typedef struct {
    UINT32 length;
    UINT32 total;
    UINT8 end_flag;
} tBIP_PARTIAL_RESULT;
typedef struct {
    char* p_handle;
    UINT8 rsp_code;
} tBIP_PUT_RESULT;
typedef struct {
    UINT16 uuid;
    UINT32 functions;
    UINT8 scn;
    UINT8 capabilities;
    UINT16 features;
    UINT8 capacity[8];
    UINT16 version;
    UINT8 service_id[16];
} tBIP_SDP_RESULT;

/* ---- control ---- */
void BIP_Init(void);
UINT8 BIP_SetTraceLevel(UINT8 level);
void BIP_SetFsCbacks(tBIP_FS_OPEN* p_open, tBIP_FS_CLOSE* p_close, tBIP_FS_READ* p_read,
                     tBIP_FS_WRITE* p_write, tBIP_FS_SEEK* p_seek);
/* the role's service, 0 for none or another handle */
UINT8 BIP_CheckService(UINT8 role_handle);
UINT8 BIP_StartInitiator(const tBIP_INITIATOR_START* p_start);
UINT8 BIP_StartRefService(const tBIP_SECONDARY_START* p_start);
UINT8 BIP_StartResponder(const tBIP_RESPONDER_START* p_start);
UINT8 BIP_ConRefService(const tBIP_SECONDARY_CLIENT_START* p_start);
UINT8 BIP_StopInitiator(void);
UINT8 BIP_DisconRefService(void);
UINT8 BIP_StopRefService(void);
UINT8 BIP_StopResponder(void);
UINT8 BIP_Close(UINT8 role_handle);
UINT8 BIP_Auth(UINT8 role_handle, const tBIP_AUTH_RSP* p_auth);
UINT8 BIP_GetRequest(UINT8 role_handle, UINT8 op, const void* p_param);
UINT8 BIP_PutRequest(UINT8 role_handle, UINT8 op, const void* p_param);
UINT8 BIP_AbortRequest(UINT8 role_handle);
UINT8 BIP_GetResponse(UINT8 role_handle, UINT8 op, const void* p_param);
UINT8 BIP_PutResponse(UINT8 role_handle, UINT8 code, const void* p_param);
void bip_proc_btu_event(BT_HDR* p_msg);

#endif
