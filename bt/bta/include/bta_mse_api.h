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

#endif
