/* Message access server helpers: the XML objects. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "bta_mse_xml.h"

UINT16 bta_mse_build_folder_line(const char* p_name, char* p_buf, UINT16 size) {
    if (p_name == NULL || p_name[0] == '\0' || strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0)
        return 0;
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, (UINT8*)p_buf, size);
    bta_ma_stream_str(&s, " <folder name=\"");
    bta_ma_stream_xml_text(&s, p_name);
    bta_ma_stream_str(&s, "\"/>\n");
    return bta_ma_stream_ok(&s) ? bta_ma_stream_used_size(&s) : 0;
}

/* a double quote closing the previous value, a space, the name, " = " and the opening quote */
static void bta_mse_attr(tBTA_MA_STREAM* p_s, const char* p_name) {
    bta_ma_stream_str(p_s, "\" ");
    bta_ma_stream_str(p_s, p_name);
    bta_ma_stream_str(p_s, " = \"");
}

UINT16 bta_mse_build_msg_listing_obj(const tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT8* p_buf, UINT16 size) {
    if (p_entry == NULL || p_buf == NULL) return 0;
    const UINT32 mask = p_entry->parameter_mask;
    const char* p_type = bta_ma_msg_typ_to_string(p_entry->type);
    const char* p_rcv = bta_ma_rcv_status_to_string(p_entry->reception_status);
    if (((mask & BTA_MA_ML_MASK_TYPE) && p_type == NULL) ||
        ((mask & BTA_MA_ML_MASK_RECEPTION_STATUS) && p_rcv == NULL)) {
        APPL_TRACE_ERROR("bta_mse_build_msg_listing_obj: type %d or reception status %d has no name",
                         p_entry->type, p_entry->reception_status);
        return 0;
    }
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, p_buf, size);
    bta_ma_stream_str(&s, "<msg ");
    bta_ma_stream_str(&s, "handle = \"");
    bta_ma_stream_handle(&s, p_entry->msg_handle);

    struct {
        UINT32 bit;
        const char* name;
        const char* text;
    } texts[] = {
        {BTA_MA_ML_MASK_SUBJECT, "subject", p_entry->subject},
        {BTA_MA_ML_MASK_DATETIME, "datetime", p_entry->date_time},
        {BTA_MA_ML_MASK_SENDER_NAME, "sender_name", p_entry->sender_name},
        {BTA_MA_ML_MASK_SENDER_ADDR, "sender_addressing", p_entry->sender_addressing},
        {BTA_MA_ML_MASK_REPLYTO_ADDR, "replyto_addressing", p_entry->replyto_addressing},
        {BTA_MA_ML_MASK_RECIPIENT_NAME, "recipient_name", p_entry->recipient_name},
        {BTA_MA_ML_MASK_RECIPIENT_ADDR, "recipient_addressing", p_entry->recipient_addressing},
    };
    char text[BTA_MSE_MAX_NAME_LEN];
    for (auto& t : texts) {
        if (!(mask & t.bit)) continue;
        bta_mse_attr(&s, t.name);
        /* the store's texts are fixed arrays: never read past them */
        size_t n = strnlen(t.text, BTA_MSE_MAX_NAME_LEN - 1);
        memcpy(text, t.text, n);
        text[n] = '\0';
        bta_ma_stream_xml_text(&s, text);
    }
    if (mask & BTA_MA_ML_MASK_TYPE) {
        bta_mse_attr(&s, "type");
        bta_ma_stream_str(&s, p_type);
    }
    if (mask & BTA_MA_ML_MASK_SIZE) {
        bta_mse_attr(&s, "size");
        bta_ma_stream_value(&s, p_entry->org_msg_size);
    }
    if (mask & BTA_MA_ML_MASK_TEXT) {
        bta_mse_attr(&s, "text");
        bta_ma_stream_boolean_yes_no(&s, p_entry->text);
    }
    if (mask & BTA_MA_ML_MASK_RECEPTION_STATUS) {
        bta_mse_attr(&s, "reception_status");
        bta_ma_stream_str(&s, p_rcv);
    }
    if (mask & BTA_MA_ML_MASK_ATTACHMENT_SIZE) {
        bta_mse_attr(&s, "attachment_size");
        bta_ma_stream_value(&s, p_entry->attachment_size);
    }
    struct {
        UINT32 bit;
        const char* name;
        UINT8 flag;
    } flags[] = {
        {BTA_MA_ML_MASK_PRIORITY, "priority", p_entry->high_priority},
        {BTA_MA_ML_MASK_READ, "read", p_entry->read},
        {BTA_MA_ML_MASK_SENT, "sent", p_entry->sent},
        {BTA_MA_ML_MASK_PROTECTED, "protected", p_entry->is_protected},
    };
    for (auto& f : flags) {
        if (!(mask & f.bit)) continue;
        bta_mse_attr(&s, f.name);
        bta_ma_stream_boolean_yes_no(&s, f.flag);
    }
    bta_ma_stream_str(&s, "\"/> ");
    if (!bta_ma_stream_ok(&s)) {
        APPL_TRACE_ERROR("bta_mse_build_msg_listing_obj: element does not fit in %d bytes", size);
        return 0;
    }
    return bta_ma_stream_used_size(&s);
}

UINT16 bta_mse_build_map_event_rpt_obj(UINT8 evt_type, const tBTA_MA_MSG_HANDLE handle, const char* p_folder,
                                       const char* p_old_folder, UINT8 msg_type, UINT8* p_buf, UINT16 size) {
    if (p_buf == NULL) return 0;
    if (size > BTA_MSE_EVT_RPT_SIZE) size = BTA_MSE_EVT_RPT_SIZE;
    tBTA_MA_STREAM s;
    BTA_MaInitMemStream(&s, p_buf, size);
    const char* p_evt = bta_ma_evt_typ_to_string(evt_type);
    bta_ma_stream_str(&s, "<MAP-event-report version=\"1.0\">\n");
    bta_ma_stream_str(&s, "<event type = \"");
    bta_ma_stream_str(&s, p_evt ? p_evt : "");
    if (evt_type != BTA_MA_EVT_MEMORY_FULL && evt_type != BTA_MA_EVT_MEMORY_AVAILABLE) {
        bta_mse_attr(&s, "handle");
        bta_ma_stream_handle(&s, handle);
        if (p_folder != NULL && p_folder[0] != '\0') {
            bta_mse_attr(&s, "folder");
            bta_ma_stream_xml_text(&s, p_folder);
        }
        if (evt_type == BTA_MA_EVT_MSG_SHIFT && p_old_folder != NULL && p_old_folder[0] != '\0') {
            bta_mse_attr(&s, "old_folder");
            bta_ma_stream_xml_text(&s, p_old_folder);
        }
        const char* p_mt = bta_ma_msg_typ_to_string(msg_type);
        bta_mse_attr(&s, "msg_type");
        bta_ma_stream_str(&s, p_mt ? p_mt : "");
    }
    bta_ma_stream_str(&s, "\" />\n</MAP-event-report>");
    if (!bta_ma_stream_ok(&s)) {
        APPL_TRACE_ERROR("bta_mse_build_map_event_rpt_obj: report larger than %d bytes", size);
        return 0;
    }
    return bta_ma_stream_used_size(&s);
}
