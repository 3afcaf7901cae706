/* Message store call-outs: each request of the message access server becomes a SUB_MSE
 * message to the framework, whose answer (on the socket server's thread) goes back to the
 * server only as a call-in message. A request that cannot be sent, or names no session, is
 * answered at once with a failure, so the server never waits for nothing. Pushed bMessages
 * are collected in files of their own (created exclusively), bounded in size, checked, and
 * deleted when the check or the hand-over fails. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "bta_mse_co.h"
#include "btapp_mse.h"
#include "platform/platform.h"

#define CO_TAG "BTA_MSE_CO:"
#define BTAPP_TAG "VMK-BTAPP_MSE:"

static void put16(UINT8* p, UINT16 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}
static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}
static UINT32 get32(const UINT8* p) {
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static void put_text(UINT8* p, size_t size, const char* s) {
    if (s == NULL) return;
    size_t n = strnlen(s, size - 1);
    memcpy(p, s, n);
}
/* a text field of the framework's answer, cut to the out size and terminated */
static void get_text(char* out, size_t out_size, const UINT8* p, size_t field) {
    size_t n = strnlen((const char*)p, field);
    if (n > out_size - 1) n = out_size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
}

static tBTAPP_MSE_SESSION* bta_mse_co_session(UINT16 id) {
    tBTAPP_MSE_SESSION* p = btapp_get_session_by_id(id);
    if (p == NULL) __android_log_print(ANDROID_LOG_ERROR, CO_TAG, "Error getting session for ID 0x%x", id);
    return p;
}

static BOOLEAN bta_mse_co_send(UINT16 id, const UINT8* p, UINT16 len, const char* what) {
    int r = btapp_mse_send(id, p, len);
    if (r != 0) __android_log_print(ANDROID_LOG_ERROR, CO_TAG, "Error sending %s event 0x%x", what, r);
    return r == 0;
}

/* ---- listings --------------------------------------------------------------------------- */

void bta_mse_co_get_folder_entry(UINT16 sess, const char* p_path, BOOLEAN first,
                                 tBTA_MSE_CO_FOLDER_ENTRY* p_entry, UINT16 evt, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_get_folder_entry");
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_get_folder_entry(sess, BTA_MA_STATUS_FAIL, evt, NULL);
        return;
    }
    UINT8 m[524];
    memset(m, 0, sizeof m);
    put32(m, sess);
    put_text(m + 4, 512, p_path);
    put32(m + 516, first ? 1 : 0);
    put32(m + 520, p_entry ? p_entry->refdata : 0);
    s->fentry_evt = evt;
    if (!bta_mse_co_send(VMKIF_MSE_GET_FOLDER_ENTRY_EVT, m, sizeof m, "GET_FOLDER_ENTRY")) {
        s->fentry_evt = 0;
        bta_mse_ci_get_folder_entry(sess, BTA_MA_STATUS_FAIL, evt, NULL);
    }
}

void bta_mse_co_get_msg_list_info(UINT16 sess, const char* p_name, const tBTA_MSE_MSG_LIST_PARAMS* lp,
                                  tBTA_MSE_CO_MSG_LIST_INFO*, UINT16 evt, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_get_msg_list_info");
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_get_msg_list_info(sess, BTA_MA_STATUS_FAIL, evt, NULL);
        return;
    }
    UINT8 m[1078];
    memset(m, 0, sizeof m);
    put32(m, sess);
    put_text(m + 4, 512, p_name);
    put32(m + 516, lp->parameter_mask);
    put16(m + 520, lp->max_list_cnt);
    put16(m + 522, lp->list_start_offset);
    m[524] = lp->subject_length;
    m[525] = lp->filter_msg_type;
    put_text(m + 526, 16, lp->period_begin);
    put_text(m + 544, 16, lp->period_end);
    m[562] = lp->read_status;
    put_text(m + 564, 256, lp->recipient);
    put_text(m + 821, 256, lp->originator);
    m[1077] = lp->priority;
    s->ml_info_evt = evt;
    if (!bta_mse_co_send(VMKIF_MSE_GET_MSG_LIST_EVT, m, sizeof m, "GET_msg_list")) {
        s->ml_info_evt = 0;
        bta_mse_ci_get_msg_list_info(sess, BTA_MA_STATUS_FAIL, evt, NULL);
    }
}

void bta_mse_co_get_msg_list_entry(UINT16 sess, const char* p_name, const tBTA_MSE_MSG_LIST_PARAMS*,
                                   BOOLEAN first, tBTA_MSE_CO_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "%s p_entry=0x%x", "bta_mse_co_get_msg_list_entry",
                        (unsigned)(uintptr_t)p_entry);
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_get_msg_list_entry(sess, BTA_MA_STATUS_FAIL, evt, NULL);
        return;
    }
    UINT8 m[521];
    memset(m, 0, sizeof m);
    put32(m, sess);
    put_text(m + 4, 512, p_name);
    m[516] = first ? 1 : 0;
    put32(m + 517, p_entry ? p_entry->refdata : 0);
    s->ml_entry_evt = evt;
    if (!bta_mse_co_send(VMKIF_MSE_GET_MSG_LIST_ENTRY_EVT, m, sizeof m, "GET_msg_list_entry")) {
        s->ml_entry_evt = 0;
        bta_mse_ci_get_msg_list_entry(sess, BTA_MA_STATUS_FAIL, evt, NULL);
    }
}

/* ---- get message ------------------------------------------------------------------------ */

static void bta_mse_co_end_get(tBTAPP_MSE_SESSION* s) {
    if (s->p_get_file) fclose(s->p_get_file);
    s->p_get_file = NULL;
    if (s->get_file[0]) {
        char real[BTAPP_MSE_FILE_LEN + 64];
        if (platform_path(s->get_file, real, sizeof real) != NULL) unlink(real);
    }
    s->get_file[0] = '\0';
}

/* reads the next block; *p_final when the message ended with it */
static UINT16 bta_mse_co_read_block(tBTAPP_MSE_SESSION* s, UINT8* p_buf, UINT16 size, BOOLEAN* p_final) {
    *p_final = TRUE;
    if (s->p_get_file == NULL) {
        *p_final = size != 0;
        return 0;
    }
    size_t n = size ? fread(p_buf, 1, size, s->p_get_file) : 0;
    if (n < size) {
        bta_mse_co_end_get(s);
    } else {
        *p_final = FALSE;
    }
    __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "btapp_mse_get_msg msg size=%d buf_size=%d", (int)n,
                        size);
    return (UINT16)n;
}

static UINT8 bta_mse_co_frac(const tBTAPP_MSE_SESSION* s) {
    return s->get_param.fraction_request == 2 ? 2 : 1;
}

void bta_mse_co_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size,
                        UINT8* p_buf, UINT16 evt, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "%s first_get = %d, buffer_size = %d", "bta_mse_co_get_msg",
                        first, buf_size);
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_get_msg(sess, BTA_MA_STATUS_FAIL, 0, 1, 2, evt, NULL);
        return;
    }
    if (!first) {
        BOOLEAN final;
        UINT16 n = bta_mse_co_read_block(s, p_buf, buf_size, &final);
        bta_mse_ci_get_msg(sess, BTA_MA_STATUS_OK, n, final ? 1 : 0, bta_mse_co_frac(s), evt, NULL);
        return;
    }
    bta_mse_co_end_get(s);
    s->get_param = *p_param;
    UINT8 m[14];
    memset(m, 0, sizeof m);
    put32(m, sess);
    m[4] = p_param->attachment;
    memcpy(m + 5, p_param->handle, BTA_MA_HANDLE_SIZE);
    m[13] = p_param->charset;
    s->get_evt = evt;
    if (!bta_mse_co_send(VMKIF_MSE_GET_MSG_EVT, m, sizeof m, "GET_MSG")) {
        s->get_evt = 0;
        bta_mse_ci_get_msg(sess, BTA_MA_STATUS_FAIL, 0, 1, 2, evt, NULL);
    }
}

/* A message file the framework names is an absolute path of plain components. */
static BOOLEAN bta_mse_co_file_ok(const char* p) {
    return p[0] == '/' && strstr(p, "/../") == NULL &&
           strcmp(p + strlen(p) - (strlen(p) >= 3 ? 3 : 0), "/..") != 0;
}

tBTA_MA_STATUS bta_mse_co_get_msg_file(UINT16 sess, const char* p_file, UINT16 buf_size, UINT8* p_buf,
                                       UINT16* p_filled, BOOLEAN* p_final) {
    *p_filled = 0;
    *p_final = TRUE;
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) return BTA_MA_STATUS_FAIL;
    bta_mse_co_end_get(s);
    char real[BTAPP_MSE_FILE_LEN + 64];
    int fd = -1;
    if (bta_mse_co_file_ok(p_file) && platform_path(p_file, real, sizeof real) != NULL)
        fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    s->p_get_file = fd >= 0 ? fdopen(fd, "rb") : NULL;
    if (s->p_get_file == NULL) {
        if (fd >= 0) close(fd);
        __android_log_print(ANDROID_LOG_ERROR, BTAPP_TAG, " %s Cannot open stream %s", "btapp_mse_get_msg",
                            p_file);
        return BTA_MA_STATUS_FAIL;
    }
    snprintf(s->get_file, sizeof s->get_file, "%s", p_file);
    *p_filled = bta_mse_co_read_block(s, p_buf, buf_size, p_final);
    return BTA_MA_STATUS_OK;
}

/* ---- push message ----------------------------------------------------------------------- */

static UINT32 bta_mse_co_push_max(void) {
    char v[92];
    property_get(BTAPP_MSE_PUSH_MAX_PROP, v, "");
    char* end = NULL;
    unsigned long n = strtoul(v, &end, 10);
    return (v[0] && end && *end == '\0' && n > 0) ? (UINT32)n : BTAPP_MSE_PUSH_MAX_DEFAULT;
}

static void bta_mse_co_drop_push(tBTAPP_MSE_SESSION* s) {
    if (s->push_fd >= 0) close(s->push_fd);
    s->push_fd = -1;
    if (s->push_file[0]) {
        char real[BTAPP_MSE_FILE_LEN + 64];
        if (platform_path(s->push_file, real, sizeof real) != NULL) unlink(real);
    }
    s->push_file[0] = '\0';
}

/* a new push file: the time in seconds names it, a counter keeps two in one second apart */
static BOOLEAN bta_mse_co_create_push(tBTAPP_MSE_SESSION* s) {
    long now = (long)time(NULL);
    for (unsigned k = 0; k < 1000; k++) {
        if (k == 0)
            snprintf(s->push_file, sizeof s->push_file, "/data/bmsg_%ld.txt", now);
        else
            snprintf(s->push_file, sizeof s->push_file, "/data/bmsg_%ld_%u.txt", now, k);
        char real[BTAPP_MSE_FILE_LEN + 64];
        if (platform_path(s->push_file, real, sizeof real) == NULL) break;
        int fd = open(real, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd >= 0) {
            s->push_fd = fd;
            return TRUE;
        }
        if (errno != EEXIST) break;
    }
    s->push_file[0] = '\0';
    return FALSE;
}

static BOOLEAN bta_mse_co_check_push(tBTAPP_MSE_SESSION* s, const char* p_folder) {
    tBTA_MA_BMSG* p_msg = BTA_MaBmsgCreate();
    if (p_msg == NULL) return TRUE; /* no buffer: the check is skipped */
    tBTA_MA_STREAM st;
    BOOLEAN ok = FALSE;
    if (BTA_MaInitFileStream(&st, s->push_file, BTA_MA_O_RDONLY)) {
        ok = bta_ma_check_map_bmsg_obj(p_msg, &st) == BTA_MA_STATUS_OK;
        BTA_MaCloseStream(&st);
    }
    if (ok) {
        APPL_TRACE_EVENT("Parsed object OK %s", s->push_file);
        const char* f = BTA_MaBmsgGetFolder(p_msg);
        APPL_TRACE_EVENT(" %s ** Folder from param (%s) Folder from msg (%s)", "bta_mse_co_push_msg",
                         p_folder ? p_folder : "", f ? f : "");
    } else {
        APPL_TRACE_ERROR("Error parsing bMessage %s", s->push_file);
    }
    BTA_MaBmsgFree(p_msg);
    return ok;
}

void bta_mse_co_push_msg(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data,
                         BOOLEAN first, BOOLEAN final, UINT16 evt, UINT8) {
    static const tBTA_MA_MSG_HANDLE zero = {0};
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_push_msg");
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_FAIL, FALSE, zero, evt);
        return;
    }
    if (first) {
        bta_mse_co_drop_push(s);
        s->push_bytes = 0;
        s->push_failed = FALSE;
        if (!bta_mse_co_create_push(s)) {
            __android_log_print(ANDROID_LOG_ERROR, CO_TAG, "Error creating a bMessage file: %s",
                                strerror(errno));
            bta_mse_ci_push_msg(sess, BTA_MA_STATUS_FAIL, FALSE, zero, evt);
            return;
        }
    }
    if (s->push_fd < 0) {
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_FAIL, FALSE, zero, evt);
        return;
    }
    /* refused before the disk fills: the bound is checked before each write */
    if ((UINT64)s->push_bytes + len > bta_mse_co_push_max()) {
        __android_log_print(ANDROID_LOG_ERROR, CO_TAG, "bMessage larger than %u bytes refused",
                            bta_mse_co_push_max());
        bta_mse_co_drop_push(s);
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_NO_RESOURCE, FALSE, zero, evt);
        return;
    }
    if (len && write(s->push_fd, p_data, len) != (ssize_t)len) {
        __android_log_print(ANDROID_LOG_ERROR, CO_TAG, "Error writing the bMessage file: %s",
                            strerror(errno));
        bta_mse_co_drop_push(s);
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_NO_RESOURCE, FALSE, zero, evt);
        return;
    }
    s->push_bytes += len;
    if (!final) {
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_OK, FALSE, zero, evt);
        return;
    }
    close(s->push_fd);
    s->push_fd = -1;
    if (!bta_mse_co_check_push(s, p_param->p_folder)) {
        bta_mse_co_drop_push(s);
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_FAIL, FALSE, zero, evt);
        return;
    }
    UINT8 m[1031];
    memset(m, 0, sizeof m);
    put32(m, sess);
    put_text(m + 4, 512, s->push_file);
    put_text(m + 516, 512, p_param->p_folder);
    m[1028] = p_param->transparent;
    m[1029] = p_param->retry;
    m[1030] = p_param->charset;
    s->push_evt = evt;
    if (!bta_mse_co_send(VMKIF_MSE_PUSH_MSG_EVT, m, sizeof m, "PUSH_MSG")) {
        s->push_evt = 0;
        bta_mse_co_drop_push(s);
        bta_mse_ci_push_msg(sess, BTA_MA_STATUS_FAIL, FALSE, zero, evt);
        return;
    }
}

/* ---- status, folders, inbox ------------------------------------------------------------- */

static BOOLEAN bta_mse_co_send_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 ind, UINT8 value,
                                      const char* what) {
    UINT8 m[14];
    memset(m, 0, sizeof m);
    put32(m, sess);
    memcpy(m + 4, handle, BTA_MA_HANDLE_SIZE);
    m[12] = ind;
    m[13] = value;
    return bta_mse_co_send(VMKIF_MSE_SET_STATUS_EVT, m, sizeof m, what);
}

UINT8 bta_mse_co_set_msg_read_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 read_sts, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_set_msg_read_status");
    /* a change that never reached the store is not reported done */
    if (bta_mse_co_session(sess) == NULL) return 1;
    return bta_mse_co_send_status(sess, handle, 1, read_sts, "READ_STATUS") ? 0 : 1;
}

void bta_mse_co_set_msg_delete_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 delete_sts,
                                      UINT16 evt, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_set_msg_delete_status");
    tBTAPP_MSE_SESSION* s = bta_mse_co_session(sess);
    if (s == NULL) {
        bta_mse_ci_set_msg_delete_status(sess, BTA_MA_STATUS_FAIL, evt);
        return;
    }
    s->del_evt = evt;
    if (!bta_mse_co_send_status(sess, handle, 2, delete_sts, "DELETE_STATUS")) {
        s->del_evt = 0;
        bta_mse_ci_set_msg_delete_status(sess, BTA_MA_STATUS_FAIL, evt);
    }
}

void bta_mse_co_set_folder(UINT16 sess, const char* p_path, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_set_folder");
    UINT8 m[516];
    memset(m, 0, sizeof m);
    put32(m, sess);
    put_text(m + 4, 512, p_path);
    bta_mse_co_send(VMKIF_MSE_SET_FOLDER_EVT, m, sizeof m, "SET_FOLDER");
}

void bta_mse_co_update_inbox(UINT16 sess, UINT8) {
    __android_log_print(ANDROID_LOG_INFO, CO_TAG, "bta_mse_co_update_inbox");
    UINT8 m[4];
    put32(m, sess);
    bta_mse_co_send(VMKIF_MSE_UPDATE_INBOX_EVT, m, sizeof m, "UPDATE_INBOX");
}

void bta_mse_co_session_closed(UINT16 sess) {
    tBTAPP_MSE_SESSION* s = btapp_get_session_by_id(sess);
    if (s == NULL) return;
    bta_mse_co_end_get(s);
    /* a file handed to the framework is the framework's now */
    if (s->push_evt == 0)
        bta_mse_co_drop_push(s);
    else
        s->push_file[0] = '\0';
}

/* ---- the framework's answers (socket server thread) ------------------------------------- */

static tBTAPP_MSE_SESSION* bta_mse_co_answer_session(const UINT8* p, UINT16 len, UINT16 need) {
    if (len < need) {
        __android_log_print(ANDROID_LOG_ERROR, BTAPP_TAG, "answer of %d bytes, %d needed: dropped", len,
                            need);
        return NULL;
    }
    UINT16 id = (UINT16)get32(p);
    tBTAPP_MSE_SESSION* s = btapp_get_session_by_id(id);
    if (s == NULL)
        __android_log_print(ANDROID_LOG_ERROR, BTAPP_TAG, "No session found for session id 0x%x", id);
    return s;
}

/* the pending event of an answer, taken so that a repeated answer is not posted twice */
static UINT16 take_evt(UINT16* p_evt) {
    UINT16 e = *p_evt;
    *p_evt = 0;
    return e;
}

void btapp_mse_folder_listing(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 544);
    if (s == NULL || s->fentry_evt == 0) return;
    tBTA_MSE_CO_FOLDER_ENTRY e;
    char name[BTA_MSE_MAX_NAME_LEN + 1];
    memset(&e, 0, sizeof e);
    e.p_name = name;
    UINT8 st = p[4];
    e.refdata = get32(p + 5);
    e.filesize = get32(p + 9);
    get_text(name, sizeof name, p + 13, 512);
    get_text(e.crtime, sizeof e.crtime, p + 525, 17);
    e.mode = (UINT8)(BTA_MSE_A_DIR | (p[543] == 1 ? BTA_MSE_A_RDONLY : 0));
    __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s folder = %s, cr_time = %s",
                        "btapp_mse_folder_listing", name, e.crtime);
    UINT16 evt = take_evt(&s->fentry_evt);
    tBTA_MA_STATUS cs = st == 0 ? BTA_MA_STATUS_OK : st == 2 ? BTA_MA_STATUS_EOL : BTA_MA_STATUS_FAIL;
    if (cs == BTA_MA_STATUS_OK)
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s status == success", "btapp_mse_folder_listing");
    else
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s called the callin", "btapp_mse_folder_listing");
    bta_mse_ci_get_folder_entry(s->session_id, cs, evt, cs == BTA_MA_STATUS_OK ? &e : NULL);
}

void btapp_mse_msg_listing(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 27);
    if (s == NULL || s->ml_info_evt == 0) return;
    tBTA_MSE_CO_MSG_LIST_INFO info;
    memset(&info, 0, sizeof info);
    UINT8 st = p[4];
    tBTA_MA_STATUS cs = BTA_MA_STATUS_FAIL;
    if (st == 0) {
        memcpy(info.mse_time, p + 5, BTA_MSE_MSE_TIME_SIZE);
        info.mse_time_len = (UINT8)strnlen(info.mse_time, BTA_MSE_MSE_TIME_SIZE);
        info.new_msg = p[22];
        info.num_msg = (UINT16)get32(p + 23);
        cs = BTA_MA_STATUS_OK;
    } else if (st == 2) {
        cs = BTA_MA_STATUS_OK; /* an empty listing */
    }
    __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s list size = 0x%x, status=0x%x",
                        "btapp_mse_msg_listing", info.num_msg, st);
    bta_mse_ci_get_msg_list_info(s->session_id, cs, take_evt(&s->ml_info_evt), &info);
}

void btapp_mse_msg_entry(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 1589);
    if (s == NULL || s->ml_entry_evt == 0) return;
    UINT8 st = p[4];
    __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s status = 0x%x", "btapp_mse_msg_entry", st);
    tBTA_MSE_CO_MSG_LIST_ENTRY e;
    memset(&e, 0, sizeof e);
    tBTA_MA_STATUS cs = st == 0 ? BTA_MA_STATUS_OK : st == 2 ? BTA_MA_STATUS_EOL : BTA_MA_STATUS_FAIL;
    if (cs == BTA_MA_STATUS_OK) {
        e.refdata = get32(p + 5);
        e.parameter_mask = get32(p + 9);
        e.org_msg_size = get32(p + 13);
        e.attachment_size = get32(p + 17);
        e.text = p[21];
        e.high_priority = p[22];
        e.read = p[23];
        e.sent = p[24];
        e.is_protected = p[25];
        memcpy(e.msg_handle, p + 26, BTA_MA_HANDLE_SIZE);
        e.type = p[34];
        e.reception_status = p[35];
        get_text(e.subject, sizeof e.subject, p + 36, 256);
        get_text(e.date_time, sizeof e.date_time, p + 292, 17);
        get_text(e.sender_name, sizeof e.sender_name, p + 309, 256);
        get_text(e.sender_addressing, sizeof e.sender_addressing, p + 565, 256);
        get_text(e.recipient_name, sizeof e.recipient_name, p + 821, 256);
        get_text(e.recipient_addressing, sizeof e.recipient_addressing, p + 1077, 256);
        get_text(e.replyto_addressing, sizeof e.replyto_addressing, p + 1333, 256);
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s parameter_mask= 0x%x", "btapp_mse_msg_entry",
                            e.parameter_mask);
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s subject = %s", "btapp_mse_msg_entry", e.subject);
    }
    bta_mse_ci_get_msg_list_entry(s->session_id, cs, take_evt(&s->ml_entry_evt),
                                  cs == BTA_MA_STATUS_OK ? &e : NULL);
}

void btapp_mse_get_msg(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 14);
    if (s == NULL || s->get_evt == 0) return;
    UINT8 st = p[4];
    char file[BTAPP_MSE_FILE_LEN + 1];
    get_text(file, sizeof file, p + 13, (size_t)(len - 13));
    __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "%s filename=%s", "btapp_mse_get_msg", file);
    UINT16 evt = take_evt(&s->get_evt);
    if (st != 0 || file[0] == '\0') {
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG,
                            st == 2 ? "%s Error = message not found" : "%s Error = some other error",
                            "btapp_mse_get_msg");
        bta_mse_ci_get_msg(s->session_id, BTA_MA_STATUS_FAIL, 0, 1, 2, evt, NULL);
        return;
    }
    /* the file is opened and read in the stack task, into the server's own packet */
    bta_mse_ci_get_msg(s->session_id, BTA_MA_STATUS_OK, 0, 1, bta_mse_co_frac(s), evt, file);
}

void btapp_mse_push_msg(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 13);
    if (s == NULL || s->push_evt == 0) return;
    tBTA_MA_MSG_HANDLE h;
    memcpy(h, p + 4, BTA_MA_HANDLE_SIZE);
    UINT8 st = p[12];
    UINT16 evt = take_evt(&s->push_evt);
    /* the store kept the file when it took the message; a refused one is not left behind */
    if (st != 0) bta_mse_co_drop_push(s);
    s->push_file[0] = '\0';
    bta_mse_ci_push_msg(s->session_id, st == 0 ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL, TRUE, h, evt);
}

void btapp_mse_set_status_msg(const UINT8* p, UINT16 len) {
    tBTAPP_MSE_SESSION* s = bta_mse_co_answer_session(p, len, 6);
    if (s == NULL) return;
    if (p[4] == 1) {
        __android_log_print(ANDROID_LOG_INFO, BTAPP_TAG, "Ignoring read status response");
        return;
    }
    if (s->del_evt == 0) return;
    bta_mse_ci_set_msg_delete_status(s->session_id, p[5] == 0 ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL,
                                     take_evt(&s->del_evt));
}
