/*
 * Message store call-outs of the message access server. Each runs in the stack task with
 * the event its answer must carry; the answer comes back as a call-in (bta_mse_ci_*), which
 * only posts a message. The server's records are never written from another task: the
 * call-ins carry the data.
 */
#ifndef BTA_MSE_CO_H
#define BTA_MSE_CO_H

#include "bta_mse_api.h"

void bta_mse_co_get_folder_entry(UINT16 mas_session_id, const char* p_path, BOOLEAN first,
                                 tBTA_MSE_CO_FOLDER_ENTRY* p_entry, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_info(UINT16 mas_session_id, const char* p_name,
                                  const tBTA_MSE_MSG_LIST_PARAMS* p_params, tBTA_MSE_CO_MSG_LIST_INFO* p_info,
                                  UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg_list_entry(UINT16 mas_session_id, const char* p_name,
                                   const tBTA_MSE_MSG_LIST_PARAMS* p_params, BOOLEAN first,
                                   tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8 app_id);
void bta_mse_co_get_msg(UINT16 mas_session_id, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first,
                        UINT16 buf_size, UINT8* p_buf, UINT16 evt, UINT8 app_id);
/* Opens the file the store named for a get and reads the first block into p_buf (stack
 * task). Returns the status; *p_filled bytes, *p_final when the message is complete. */
tBTA_MA_STATUS bta_mse_co_get_msg_file(UINT16 mas_session_id, const char* p_file, UINT16 buf_size,
                                       UINT8* p_buf, UINT16* p_filled, BOOLEAN* p_final);
void bta_mse_co_push_msg(UINT16 mas_session_id, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len,
                         const UINT8* p_data, BOOLEAN first, BOOLEAN final, UINT16 evt, UINT8 app_id);
/* 0 when the change went to the store */
UINT8 bta_mse_co_set_msg_read_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle, UINT8 read_sts,
                                     UINT8 app_id);
void bta_mse_co_set_msg_delete_status(UINT16 mas_session_id, const tBTA_MA_MSG_HANDLE handle,
                                      UINT8 delete_sts, UINT16 evt, UINT8 app_id);
void bta_mse_co_set_folder(UINT16 mas_session_id, const char* p_path, UINT8 app_id);
void bta_mse_co_update_inbox(UINT16 mas_session_id, UINT8 app_id);
/* the session is gone: what its pending requests hold (open files) is dropped */
void bta_mse_co_session_closed(UINT16 mas_session_id);

#endif
