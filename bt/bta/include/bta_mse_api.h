/*
 * Message access server: the records it shares with the message store call-outs and the
 * adaptation.
 */
#ifndef BTA_MSE_API_H
#define BTA_MSE_API_H

#include "bta_ma_api.h"
#include "bt_types.h"

#define BTA_MSE_MAX_NAME_LEN 256
#define BTA_MSE_DATETIME_SIZE 21

/* parameter-mask bits of the message listing */
#define BTA_MA_ML_MASK_SUBJECT 0x0001
#define BTA_MA_ML_MASK_DATETIME 0x0002
#define BTA_MA_ML_MASK_SENDER_NAME 0x0004
#define BTA_MA_ML_MASK_SENDER_ADDR 0x0008
#define BTA_MA_ML_MASK_RECIPIENT_NAME 0x0010
#define BTA_MA_ML_MASK_RECIPIENT_ADDR 0x0020
#define BTA_MA_ML_MASK_TYPE 0x0040
#define BTA_MA_ML_MASK_SIZE 0x0080
#define BTA_MA_ML_MASK_RECEPTION_STATUS 0x0100
#define BTA_MA_ML_MASK_TEXT 0x0200
#define BTA_MA_ML_MASK_ATTACHMENT_SIZE 0x0400
#define BTA_MA_ML_MASK_PRIORITY 0x0800
#define BTA_MA_ML_MASK_READ 0x1000
#define BTA_MA_ML_MASK_SENT 0x2000
#define BTA_MA_ML_MASK_PROTECTED 0x4000
#define BTA_MA_ML_MASK_REPLYTO_ADDR 0x8000

/* one message-listing entry, as the message store fills it */
typedef struct {
    UINT32 refdata;
    UINT32 parameter_mask;
    UINT32 org_msg_size;
    UINT32 attachment_size;
    UINT8 text;
    UINT8 high_priority;
    UINT8 read;
    UINT8 sent;
    UINT8 is_protected;
    tBTA_MA_MSG_HANDLE msg_handle;
    UINT8 type;
    UINT8 reception_status;
    char subject[BTA_MSE_MAX_NAME_LEN];
    char date_time[BTA_MSE_DATETIME_SIZE];
    char sender_name[BTA_MSE_MAX_NAME_LEN];
    char sender_addressing[BTA_MSE_MAX_NAME_LEN];
    char recipient_name[BTA_MSE_MAX_NAME_LEN];
    char recipient_addressing[BTA_MSE_MAX_NAME_LEN];
    char replyto_addressing[BTA_MSE_MAX_NAME_LEN];
} tBTA_MSE_CO_MSG_LIST_ENTRY;

/* one folder of a folder listing */
#define BTA_MSE_A_RDONLY 0x01
#define BTA_MSE_A_DIR 0x02
#define BTA_MSE_CRTIME_SIZE 17
typedef struct {
    char* p_name; /* BTA_MSE_MAX_NAME_LEN + 1 bytes */
    UINT32 refdata;
    UINT32 filesize;
    char crtime[BTA_MSE_CRTIME_SIZE];
    UINT8 mode;
} tBTA_MSE_CO_FOLDER_ENTRY;

/* what a message listing says besides its entries */
#define BTA_MSE_MSE_TIME_SIZE 17
typedef struct {
    UINT16 num_msg;
    UINT8 mse_time_len;
    char mse_time[BTA_MSE_MSE_TIME_SIZE];
    UINT8 new_msg;
} tBTA_MSE_CO_MSG_LIST_INFO;

/* the filters and mask of a message listing */
#define BTA_MSE_PERIOD_SIZE 16
#define BTA_MSE_FILTER_SIZE 256
typedef struct {
    UINT32 parameter_mask;
    UINT16 max_list_cnt;
    UINT16 list_start_offset;
    UINT8 subject_length;
    UINT8 filter_msg_type;
    char period_begin[BTA_MSE_PERIOD_SIZE];
    char period_end[BTA_MSE_PERIOD_SIZE];
    UINT8 read_status;
    char recipient[BTA_MSE_FILTER_SIZE];
    char originator[BTA_MSE_FILTER_SIZE];
    UINT8 priority;
} tBTA_MSE_MSG_LIST_PARAMS;

typedef struct {
    UINT8 attachment;
    tBTA_MA_MSG_HANDLE handle;
    UINT8 charset;
    UINT8 fraction_request; /* 2: none */
} tBTA_MSE_GET_MSG_PARAM;

typedef struct {
    char* p_folder;
    UINT8 transparent;
    UINT8 retry;
    UINT8 charset;
} tBTA_MSE_PUSH_MSG_PARAM;

/* ---- operations, access and application events ------------------------------------------ */
typedef UINT8 tBTA_MSE_OPER;
#define BTA_MSE_OPER_NONE 0
#define BTA_MSE_OPER_SETPATH 1
#define BTA_MSE_OPER_GET_FOLDER_LIST 2
#define BTA_MSE_OPER_GET_MSG_LIST 3
#define BTA_MSE_OPER_GET_MSG 4
#define BTA_MSE_OPER_SET_MSG_STATUS 5
#define BTA_MSE_OPER_DEL_MSG 6
#define BTA_MSE_OPER_PUSH_MSG 7
#define BTA_MSE_OPER_NOTIF_REG 8
#define BTA_MSE_OPER_UPDATE_INBOX 9

#define BTA_MSE_ACCESS_ALLOW 0
#define BTA_MSE_ACCESS_FORBID 1

#define BTA_MSE_ENABLE_EVT 0
#define BTA_MSE_DISABLE_EVT 1
#define BTA_MSE_ACCESS_EVT 2
#define BTA_MSE_OPER_CMPL_EVT 3
#define BTA_MSE_MA_OPEN_EVT 4
#define BTA_MSE_MA_CLOSE_EVT 5
#define BTA_MSE_NOTIF_REG_EVT 6
#define BTA_MSE_SET_NOTIF_REG_EVT 7
#define BTA_MSE_UPDATE_INBOX_EVT 8
#define BTA_MSE_GET_MSG_IN_PROG_EVT 9
#define BTA_MSE_PUSH_MSG_IN_PROG_EVT 10
#define BTA_MSE_SEND_NOTIF_EVT 11
#define BTA_MSE_MN_OPEN_EVT 12
#define BTA_MSE_MN_CLOSE_EVT 13
#define BTA_MSE_START_EVT 14
#define BTA_MSE_STOP_EVT 15

#define BTA_MSE_DEV_NAME_SIZE 249

typedef struct {
    UINT8 status;
    UINT8 app_id;
} tBTA_MSE_ENABLE;

typedef struct {
    UINT16 mas_session_id;
    UINT8 oper;
    char* p_path;
    char dev_name[BTA_MSE_DEV_NAME_SIZE];
    BD_ADDR bd_addr;
    tBTA_MA_MSG_HANDLE handle;
    UINT8 delete_sts;
} tBTA_MSE_ACCESS;

typedef struct {
    UINT32 obj_size;
    UINT16 mas_session_id;
    UINT8 operation;
    UINT8 status;
} tBTA_MSE_OPER_CMPL;

typedef struct {
    UINT8 mas_instance_id;
    UINT16 mas_session_id;
    char dev_name[BTA_MSE_DEV_NAME_SIZE];
    BD_ADDR bd_addr;
} tBTA_MSE_MA_OPEN;

typedef struct {
    UINT8 status;
    UINT16 mas_session_id;
    UINT8 mas_instance_id;
} tBTA_MSE_MA_CLOSE;

typedef struct {
    UINT16 mas_session_id;
    UINT8 mas_instance_id;
    UINT8 notif_status;
    BD_ADDR bd_addr;
} tBTA_MSE_NOTIF_REG;

typedef struct {
    UINT8 status;
    UINT16 mas_session_id;
    UINT8 mas_instance_id;
    UINT8 notif_status;
    BD_ADDR bd_addr;
} tBTA_MSE_SET_NOTIF_REG;

typedef struct {
    UINT32 bytes;
    UINT16 mas_session_id;
    UINT16 pkt_len;
} tBTA_MSE_IN_PROG;

typedef struct {
    UINT8 status;
    UINT8 mas_instance_id;
    BD_ADDR bd_addr;
} tBTA_MSE_SEND_NOTIF;

typedef struct {
    char dev_name[BTA_MSE_DEV_NAME_SIZE];
    BD_ADDR bd_addr;
    UINT8 first_mas_instance_id;
} tBTA_MSE_MN_OPEN;

typedef struct {
    UINT8 status;
    UINT8 mas_instance_id;
} tBTA_MSE_START_STOP;

typedef union {
    tBTA_MSE_ENABLE enable;
    tBTA_MSE_ACCESS access;
    tBTA_MSE_OPER_CMPL oper_cmpl;
    tBTA_MSE_MA_OPEN ma_open;
    tBTA_MSE_MA_CLOSE ma_close;
    tBTA_MSE_NOTIF_REG notif_reg;
    tBTA_MSE_SET_NOTIF_REG set_notif_reg;
    UINT16 update_inbox_session;
    tBTA_MSE_IN_PROG in_prog;
    tBTA_MSE_SEND_NOTIF send_notif;
    tBTA_MSE_MN_OPEN mn_open;
    tBTA_MSE_MN_OPEN mn_close; /* first_mas_instance_id unused */
    tBTA_MSE_START_STOP start;
    tBTA_MSE_START_STOP stop;
} tBTA_MSE;

/* runs in the stack task; the data lives only during the call */
typedef void(tBTA_MSE_CBACK)(UINT8 event, tBTA_MSE* p_data);

/* ---- API: each posts one message to the stack task ------------------------------------- */
void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id);
void BTA_MseDisable(void);
void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                  UINT8 sup_msg_type);
void BTA_MseStop(UINT8 mas_inst_id);
void BTA_MseClose(UINT8 mas_inst_id);
void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id);
/* closes one session by its handle (a connection the application cannot take) */
void BTA_MseMaCloseSession(UINT16 mas_session_id);
void BTA_MseMnClose(const BD_ADDR bd_addr);
void BTA_MseAccessRsp(UINT16 mas_session_id, tBTA_MSE_OPER oper, UINT8 access, const char* p_path);
void BTA_MseUpdateInboxRsp(UINT16 mas_session_id, UINT8 update_status);
void BTA_MseSetNotifRegRsp(UINT16 mas_session_id, UINT8 status);
void BTA_MseSendNotif(UINT8 mas_inst_id, UINT8 notif_type, const tBTA_MA_MSG_HANDLE handle,
                      const char* p_folder, const char* p_old_folder, UINT8 msg_type,
                      const BD_ADDR excl_addr);
void BTA_MseMnAbort(UINT8 mas_inst_id);

/* ---- call-ins: any task; each posts the answer, with its data, to the stack task ------- */
void bta_mse_ci_get_folder_entry(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                 const tBTA_MSE_CO_FOLDER_ENTRY* p_entry);
void bta_mse_ci_get_msg_list_info(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                  const tBTA_MSE_CO_MSG_LIST_INFO* p_info);
void bta_mse_ci_get_msg_list_entry(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt,
                                   const tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry);
/* The store's answer to a get: either, from the stack task, the count of bytes it put in
 * the server's buffer, or, from another task, the file the store wrote (p_file), which the
 * server then reads in the stack task through bta_mse_co_get_msg_file. */
void bta_mse_ci_get_msg(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 filled, UINT8 multi_pkt_status,
                        UINT8 frac_deliver, UINT16 evt, const char* p_file);
void bta_mse_ci_push_msg(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT8 last_pkt,
                         const tBTA_MA_MSG_HANDLE handle, UINT16 evt);
void bta_mse_ci_set_msg_delete_status(UINT16 mas_session_id, tBTA_MA_STATUS status, UINT16 evt);

#endif
