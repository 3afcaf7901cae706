/* The message access server's XML objects: folder-listing lines, message-listing elements
 * and event reports, written by hand into caller buffers. */
#ifndef BTA_MSE_XML_H
#define BTA_MSE_XML_H

#include "bta_mse_api.h"

#define BTA_MSE_FOLDER_LIST_HEAD                                     \
    "<?xml version=\"1.0\"?>\n"                                      \
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n" \
    "<folder-listing version=\"1.0\">\n"
#define BTA_MSE_FOLDER_LIST_PARENT " <parent-folder/>\n"
#define BTA_MSE_FOLDER_LIST_END "</folder-listing>"
#define BTA_MSE_MSG_LIST_HEAD "<MAP-msg-listing version=\"1.0\">\n"
#define BTA_MSE_MSG_LIST_END "</MAP-msg-listing>"

/* Room for the largest element: every text at its longest and escaped at six bytes a
 * character, and every attribute with its name and quotes. */
#define BTA_MSE_ML_TEXT_MAX (6 * (BTA_MSE_MAX_NAME_LEN - 1))
#define BTA_MSE_ML_ENTRY_MAX (6 * BTA_MSE_ML_TEXT_MAX + 6 * (BTA_MSE_DATETIME_SIZE - 1) + 512)
#define BTA_MSE_EVT_RPT_SIZE 1536

/* the folder line of one subfolder into p_buf; its length, 0 when it does not fit (or
 * for "." and "..", which are never listed) */
UINT16 bta_mse_build_folder_line(const char* p_name, char* p_buf, UINT16 size);
/* one message-listing element; its length, 0 when the type or reception status has no
 * name or the element does not fit */
UINT16 bta_mse_build_msg_listing_obj(const tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT8* p_buf, UINT16 size);
/* an event report of at most BTA_MSE_EVT_RPT_SIZE bytes; its length, 0 when it is larger */
UINT16 bta_mse_build_map_event_rpt_obj(UINT8 evt_type, const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                                       const char* p_old_folder, UINT8 msg_type, UINT8* p_buf, UINT16 size);

#endif
