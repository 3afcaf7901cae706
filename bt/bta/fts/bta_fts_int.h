/* The file transfer server's control block, messages and actions. */
#ifndef BTA_FTS_INT_H
#define BTA_FTS_INT_H

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fts_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "obx_int.h"

enum {
    BTA_FTS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_FTS),
    BTA_FTS_API_AUTHRSP_EVT,
    BTA_FTS_API_ACCESSRSP_EVT,
    BTA_FTS_API_CLOSE_EVT,
    BTA_FTS_CI_WRITE_EVT,
    BTA_FTS_CI_READ_EVT,
    BTA_FTS_CI_OPEN_EVT,
    BTA_FTS_CI_DIRENTRY_EVT,
    BTA_FTS_OBX_CONN_EVT,
    BTA_FTS_OBX_DISC_EVT,
    BTA_FTS_OBX_ABORT_EVT,
    BTA_FTS_OBX_PASSWORD_EVT,
    BTA_FTS_OBX_CLOSE_EVT,
    BTA_FTS_OBX_PUT_EVT,
    BTA_FTS_OBX_GET_EVT,
    BTA_FTS_OBX_SETPATH_EVT,
    BTA_FTS_CI_SESSION_EVT,
    BTA_FTS_OBX_ACTION_EVT,
    BTA_FTS_APPL_TOUT_EVT,
    BTA_FTS_DISC_ERR_EVT,
    BTA_FTS_GASP_ERR_EVT,
    BTA_FTS_CLOSE_CMPL_EVT,
    BTA_FTS_DISABLE_CMPL_EVT,
    BTA_FTS_API_ENABLE_EVT,
    BTA_FTS_AMP_EVT,
    BTA_FTS_BREDR_EVT,
};

/* states */
#define BTA_FTS_IDLE_ST 0
#define BTA_FTS_LISTEN_ST 1
#define BTA_FTS_W4_AUTH_ST 2
#define BTA_FTS_CONN_ST 3
#define BTA_FTS_CLOSING_ST 4

/* current operation */
#define FTS_OP_NONE 0
#define FTS_OP_LISTING 1
#define FTS_OP_GET_FILE 2
#define FTS_OP_PUT_FILE 3
#define FTS_OP_RESUME 0x10

/* power-management report state */
#define BTA_FTS_PM_BUSY 0
#define BTA_FTS_PM_IDLE 1
#define BTA_FTS_PM_AMP 2

/* a listing step that asked for the next entry and sends nothing yet */
#define BTA_FTS_LIST_PENDING 0x26

typedef struct {
    BT_HDR hdr;
    tBTA_FTS_CBACK* p_cback;
    char servname[36];
    char* p_root_path;
    UINT8 realm[OBX_MAX_REALM_LEN];
    UINT8 realm_len;
    UINT8 sec_mask;
    UINT8 app_id;
    BOOLEAN auth_enabled;
    char root_path[BTA_FTS_MAX_PATH + 1];
} tBTA_FTS_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    UINT8 password[16];
    UINT8 p_len;
    UINT8 userid[30];
    UINT8 uid_len;
} tBTA_FTS_API_AUTHRSP;

typedef struct {
    BT_HDR hdr;
    char* p_name;
    UINT8 oper;
    UINT8 flag;
    char name[BTA_FTS_MAX_PATH + 1];
} tBTA_FTS_API_ACCESSRSP;

typedef struct {
    BT_HDR hdr;
    tOBX_HANDLE handle;
    UINT8 obx_event;
    UINT8 rsp_code; /* of the error rows */
    tOBX_EVENT_DATA param;
    BT_HDR* p_pkt;
    UINT8 sess_info[32];
} tBTA_FTS_OBX_EVT;

typedef union {
    BT_HDR hdr;
    tBTA_FTS_API_ENABLE api_enable;
    tBTA_FTS_API_AUTHRSP auth_rsp;
    tBTA_FTS_API_ACCESSRSP access_rsp;
    tBTA_FTS_OBX_EVT obx_evt;
    tBTA_FS_CI_OPEN_MSG open_evt;
    tBTA_FS_CI_READ_MSG read_evt;
    tBTA_FS_CI_WRITE_MSG write_evt;
    tBTA_FS_CI_STATUS_MSG status_evt;
} tBTA_FTS_DATA;

typedef struct {
    tBTA_FTS_CBACK* p_cback;
    char* p_name;      /* Name of the current request */
    char* p_dest_name; /* destination of an ACTION */
    char* p_path;      /* full path of the object being handled */
    char* p_rootpath;  /* root and current folder share one buffer */
    char* p_workdir;
    BT_HDR* p_pkt; /* packet being built or consumed */
    UINT8* p_start;
    UINT16 offset;
    UINT16 bytes_left;
    BOOLEAN final_pkt;
    tBTA_FS_DIRENTRY* p_dirent;
    BOOLEAN is_root;
    BOOLEAN list_pending; /* the kept entry waits for the next packet */
    UINT32 sdp_handle;
    UINT32 file_length;
    int fd;
    BD_ADDR bd_addr;
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT16 psm;
    UINT8 perms[3];
    UINT8 scn;
    UINT8 state;
    UINT8 obx_oper;
    UINT8 app_id;
    BOOLEAN auth_enabled;
    BOOLEAN cout_active;
    UINT8 acc_active;
    BOOLEAN suspending;
    UINT8 resume_ssn;
    BOOLEAN disable_pending;
    UINT8 pm_state;
} tBTA_FTS_CB;

extern tBTA_FTS_CB bta_fts_cb;

BOOLEAN bta_fts_hdl_event(BT_HDR* p_msg);
void bta_fts_sm_execute(tBTA_FTS_CB* p_cb, UINT16 event, tBTA_FTS_DATA* p_data);
void bta_fts_obx_cback(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt);
void bta_fts_enable(tBTA_FTS_CB* p_cb, tBTA_FTS_API_ENABLE* p_data);
void bta_fts_sdp_register(tBTA_FTS_CB* p_cb, const char* p_service_name);

/* actions */
typedef void (*tBTA_FTS_ACTION)(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_api_disable(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_api_authrsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_api_accessrsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_api_close(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_ci_write(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_ci_read(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_ci_open(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_ci_direntry(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_connect(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_disc(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_close(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_abort(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_password(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_put(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_get(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_setpath(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_ci_resume(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_obx_action(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_session_req(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_appl_tout(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_conn_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_disc_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_gasp_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_close_complete(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);
void bta_fts_disable_cmpl(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data);

/* utilities */
void bta_fts_req_app_access(UINT8 oper, tBTA_FTS_CB* p_cb);
void bta_fts_getdirlist(const char* p_name);
void bta_fts_end_of_list(UINT8 rsp_code);
UINT8 bta_fts_add_list_entry(void);
void bta_fts_proc_get_file(const char* p_name);
void bta_fts_proc_put_file(BT_HDR* p_pkt, const char* p_name, BOOLEAN final_pkt, UINT8 oper);
void bta_fts_put_file_rsp(UINT8 rsp_code, UINT16 num_written);
void bta_fts_delete(tBTA_FTS_OBX_EVT* p_evt, const char* p_name);
UINT8 bta_fts_chdir(BT_HDR* p_pkt, BOOLEAN backup_flag);
UINT8 bta_fts_mkdir(BT_HDR* p_pkt, BOOLEAN* p_set_path);
void bta_fts_clean_getput(tBTA_FTS_CB* p_cb, BOOLEAN is_aborted);
void bta_fts_clean_list(tBTA_FTS_CB* p_cb);
void bta_fts_discard_data(UINT16 event, tBTA_FTS_DATA* p_data);

/* Joins folder, '/', name into out (BTA_FTS_MAX_PATH + 1 bytes); FALSE when it does not fit. */
BOOLEAN bta_fts_join(const char* p_folder, const char* p_name, char* out);
/* Formats one folder-listing line of the entry into out; its length, or 0 for "." and "..". */
UINT16 bta_fts_list_line(const tBTA_FS_DIRENTRY* p_entry, char* out, UINT16 out_len);
/* The answered path lies below the root, fits, and names plain components only. */
BOOLEAN bta_fts_path_in_root(const char* p_root, const char* p_path);

#endif
