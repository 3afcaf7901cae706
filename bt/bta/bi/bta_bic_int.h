/* The imaging client's and server's internals: their messages and control blocks. */
#ifndef BTA_BIC_INT_H
#define BTA_BIC_INT_H

#include "bta_bic_api.h"
#include "bta_bis_api.h"
#include "bta_sys.h"
#include "bt_types.h"

/* the first registration still has to register the module with the frame */
#define BTA_BIC_REG_MARKER 0x88

enum {
    BTA_BIC_API_REG_EVT = BTA_SYS_EVT_START(BTA_ID_BIC),
    BTA_BIC_API_DEREG_EVT,
    BTA_BIC_RESERVED2_EVT,
    BTA_BIC_RESERVED3_EVT,
    BTA_BIC_RESERVED4_EVT,
    BTA_BIC_API_REQ_EVT, /* 0x0D05: one imaging-client request, by its operation */
    BTA_BIC_RESERVED6_EVT,
    BTA_BIC_RESERVED7_EVT,
    BTA_BIS_API_ENABLE_EVT, /* 0x0D08: the imaging server's control */
    BTA_BIS_API_DISABLE_EVT,
    BTA_BIS_API_START_IS_EVT,
    BTA_BIS_API_CLOSE_EVT,
};
/* the file call-in answers: one event per imaging role (its index in bits 6-7 of the imaging
 * core's answer event), so that two roles' answers never meet */
#define BTA_BI_CI_OPEN_EVT(ind) ((UINT16)(BTA_SYS_EVT_START(BTA_ID_BIC) | 0x10 | (ind)))
#define BTA_BI_CI_READ_EVT(ind) ((UINT16)(BTA_SYS_EVT_START(BTA_ID_BIC) | 0x14 | (ind)))
#define BTA_BI_CI_WRITE_EVT(ind) ((UINT16)(BTA_SYS_EVT_START(BTA_ID_BIC) | 0x18 | (ind)))
#define BTA_BI_ROLE_OF(evt) ((UINT8)(((evt) >> 6) & 3))

/* request operations */
#define BTA_BIC_OP_PUSH 1
#define BTA_BIC_OP_CAPS 2
#define BTA_BIC_OP_PUT_IMAGE 3
#define BTA_BIC_OP_PUT_THM 4
#define BTA_BIC_OP_AUTH 5
#define BTA_BIC_OP_ABORT 6

typedef struct {
    BT_HDR hdr;
    tBTA_BIC_CBACK* p_cback;
    UINT8 app_id;
} tBTA_BIC_API_REG;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
} tBTA_BIC_API_DEREG;

typedef struct {
    BT_HDR hdr;
    UINT8 op;
    UINT8 handle;
    BD_ADDR bd_addr;
    UINT8 service;
    tBIP_IMAGE_DESC desc;
    char img_handle[BIP_HANDLE_LEN + 1];
    char path[BIP_FILE_LEN];
    BOOLEAN path_cut; /* the path did not fit */
    char password[17];
    UINT8 password_len;
    char userid[31];
    UINT8 userid_len;
} tBTA_BIC_API_REQ;

/* client states */
#define BTA_BIC_ST_IDLE 0
#define BTA_BIC_ST_CONNECTING 1
#define BTA_BIC_ST_CONNECTED 2
#define BTA_BIC_ST_CLOSING 3

typedef struct {
    int fd;
    UINT8 reg_marker;
    UINT8 handle; /* BTA_BIC_NO_HANDLE while nobody is registered */
    UINT8 app_id;
    tBTA_BIC_CBACK* p_cback;
    UINT8 state;
    BD_ADDR bd_addr;
    UINT8 service;
    UINT8 op;          /* the operation running, 0 none */
    BOOLEAN aborting;  /* an abort was asked for the operation */
    BOOLEAN dereg;     /* deregistered while connected: the close ends it */
    BOOLEAN caps_sent; /* the capabilities of the running get were given */
    UINT8 close_status;
    UINT32 obj_size, sent;
} tBTA_BIC_CB;

extern tBTA_BIC_CB bta_bic_cb;

typedef struct {
    BT_HDR hdr;
    tBTA_BIS_CBACK* p_cback;
    tBTA_BIS_START start;
} tBTA_BIS_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    BOOLEAN archive;
} tBTA_BIS_API_START_IS;

typedef struct {
    tBTA_BIS_CBACK* p_cback;
    UINT8 app_id;
    BOOLEAN enabled; /* the responder was asked to start, or runs */
    UINT8 scn;
    BOOLEAN scn_alloc; /* the channel is ours to free */
    BOOLEAN is_on;     /* the secondary server was asked to start, or runs */
    UINT8 is_scn;
    UINT16 is_uuid; /* added to the local services, 0 none */
} tBTA_BIS_CB;
extern tBTA_BIS_CB bta_bis_cb;

BOOLEAN bta_bis_hdl_event(BT_HDR* p_msg);
void bta_bis_start_rp(tBTA_BIS_CB* p_cb, const tBTA_BIS_API_ENABLE* p_msg);
void bta_bis_start_is(tBTA_BIS_CB* p_cb, const tBTA_BIS_API_START_IS* p_msg);
void bta_bis_con_close(tBTA_BIS_CB* p_cb);
void bta_bis_disable(tBTA_BIS_CB* p_cb);
UINT8 bta_bis_ls_bi_evt(UINT8 role_handle);
void bta_bi_rp_cback(UINT8 event, void* p_data, UINT8 status);
void bta_bi_is_cback(UINT8 event, void* p_data, UINT8 status);
void bta_bis_ci_open(const BT_HDR* p_msg, UINT8 ind);
void bta_bis_ci_read(const BT_HDR* p_msg, UINT8 ind);
void bta_bis_ci_write(const BT_HDR* p_msg, UINT8 ind);

/* the imaging answer events of the file call-outs waiting, by role */
typedef struct {
    UINT16 open_evt[4], read_evt[4], write_evt[4];
} tBTA_BI_FS;
extern tBTA_BI_FS bta_bi_fs;

BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg);

/* actions */
void bta_bic_start_client(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req);
void bta_bic_snd_req(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req);
void bta_bic_connected(tBTA_BIC_CB* p_cb, const BD_ADDR bd_addr);
void bta_bic_con_bi_evt(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req);
void bta_bic_auth_rsp(tBTA_BIC_CB* p_cb, const tBTA_BIC_API_REQ* p_req);
void bta_bic_stop_client(tBTA_BIC_CB* p_cb);
void bta_bic_ip_cback(UINT8 event, void* p_data, UINT8 status);
void bta_bic_ci_open(const BT_HDR* p_msg);
void bta_bic_ci_read(const BT_HDR* p_msg);
void bta_bic_ci_write(const BT_HDR* p_msg);

/* the imaging core's file call-outs, shared by the client and the server */
void bta_bi_open(const char* p_name, UINT16 flags, UINT32 size, UINT16 evt, UINT8 app_id);
void bta_bi_close(INT32 fd, UINT8 app_id);
void bta_bi_read(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id);
void bta_bi_write(INT32 fd, UINT8* p_data, UINT16 nbytes, UINT16 evt, UINT8 app_id);
void bta_bi_seek(INT32 fd, INT32 offset, UINT8 origin, UINT8 app_id);
/* the frame's registration and the call-outs, once */
void bta_bi_install(void);
/* bta_bi_install on the first use of the client or the server */
void bta_bi_first_use(void);

#endif
