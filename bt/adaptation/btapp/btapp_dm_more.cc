/* The framework's device-manager methods for names, local OOB data and the SDP records it
 * publishes (socket server thread; the name result comes in the stack task). */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "btapp_core_if.h"
#include "bt_trace.h"
#include "bta_api.h"
#include "bta_fts_api.h"
#include "btapp_bts.h"
#include "btapp_dm_args.h"
#include "btapp_dm_methods.h"
#include "btm_int.h"
#include "btui.h"
#include "dtun.h"
#include "gki.h"
#include "btapp_modules.h"
#include "vmk_cfg.h"
#include "platform/platform.h"
#include "sdp_api.h"
#include "sdp_int.h"

// Carries out the framework's requests for peer names, local OOB data, SDP records, test mode and
// a peer's Device ID records. Requests arrive as tunnel messages, are checked by btapp_dm_args_ok
// and read as little-endian fields. Some are answered with a signal at once, while names and
// Device ID records come back later through a callback or completion. The Device ID part shares
// one buffer, btui_cb.p_di_db, and btapp_di_mu with its running flag decides who may use or free
// it.
#define BTAPP_DM_TAG "VMK-BTAPP_DM"

// Kept beyond btapp_dm_ResolveName because the callback takes the peer's address from here when it
// reports the name.
static BD_ADDR rname_bdaddr;

static void send_u32_sig(UINT16 id, UINT32 v) {
    UINT8 sig[DTUN_HDR_LEN + 4] = {(UINT8)id, (UINT8)(id >> 8), 4, 0};
    // Lowest byte first: 0x00010005 is sent as 05 00 01 00.
    for (int i = 0; i < 4; i++) sig[DTUN_HDR_LEN + i] = (UINT8)(v >> (8 * i));
    dtun_server_send_signal(sig);
}

static void btapp_dm_rname_cback(void* p_data) {
    tBTM_REMOTE_DEV_NAME* r = (tBTM_REMOTE_DEV_NAME*)p_data;
    // A failed or empty lookup ends here, and the framework gets no name signal for it.
    if (r == NULL || r->status != BTM_SUCCESS || r->length == 0) return;
    char name[BTAPP_DM_NAME_MAX];
    // The length is cut to leave room for the terminator, which is added after the copy because
    // memcpy brings none.
    size_t n = r->length < BTAPP_DM_NAME_MAX - 1 ? r->length : BTAPP_DM_NAME_MAX - 1;
    memcpy(name, r->remote_bd_name, n);
    name[n] = 0;
    btapp_dm_send_rmt_name(rname_bdaddr, name);
}

void btapp_dm_ResolveName(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_ResolveName")) return;
    memcpy(rname_bdaddr, msg + DTUN_HDR_LEN, BD_ADDR_LEN);
    UINT8 st = BTM_ReadRemoteDeviceName(rname_bdaddr, btapp_dm_rname_cback);
    // The name itself comes later in btapp_dm_rname_cback. Any status but "started" is only
    // logged.
    if (st != BTM_CMD_STARTED)
        __android_log_print(ANDROID_LOG_ERROR, BTAPP_DM_TAG, "%s: status = %d", "btapp_dm_ResolveName", st);
}

void btapp_dm_ReadLocalOobData(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_ReadLocalOobData")) return;
    const UINT8* c = btui_cb.loc_oob_c;
    // Only the first four bytes are tested. btapp_dm_init clears the array, so a non-zero byte
    // means the data has been read since then.
    if (c[0] | c[1] | c[2] | c[3]) return; /* the framework has them already */
    BTA_DmLocalOob();
}

void btapp_dm_DelSdpRec(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_DelSdpRec")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    UINT32 h = (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
    printf("%s : delete sdp handle %u\n", "btapp_dm_DelSdpRec", (unsigned)h);
    // Logs and deletes without sending a signal, unlike btapp_dm_sdp_remove_record, which reports
    // the result.
    BTM_DelSDPRecord(h);
}

/* the first UUID of the record's service class list, as the EIR takes it; FALSE when none */
static BOOLEAN btapp_dm_sdp_class_uuid(UINT32 handle, tBT_UUID* u) {
    tSDP_RECORD* rec = sdp_db_find_record(handle);
    if (rec == NULL) return FALSE;
    // The same id as both ends of the range limits the search to attribute 0x0001.
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(rec, 0x0001, 0x0001);
    if (a == NULL || a->type != DATA_ELE_SEQ_DESC_TYPE) return FALSE;
    const UINT8* v = a->value_ptr;
    UINT32 len = a->len;
    // The shortest usable list is one header byte and a 16-bit UUID, so v[0] to v[2] can be read
    // from here on. The longer forms test their own length.
    if (len < 3) return FALSE;
    memset(u, 0, sizeof *u);
    // The first byte is the SDP element header, giving the type UUID and its size: 0x19 for 2
    // bytes, 0x1A for 4 and 0x1C for 16. Values are big-endian, so 19 11 05 gives 0x1105.
    if (v[0] == 0x19) {
        u->len = LEN_UUID_16;
        u->uu.uuid16 = (UINT16)(v[1] << 8 | v[2]);
    } else if (v[0] == 0x1A && len >= 5) {
        u->len = LEN_UUID_32;
        u->uu.uuid32 = (UINT32)v[1] << 24 | (UINT32)v[2] << 16 | (UINT32)v[3] << 8 | v[4];
    } else if (v[0] == 0x1C && len >= 17) {
        u->len = LEN_UUID_128;
        memcpy(u->uu.uuid128, v + 1, LEN_UUID_128);
    } else {
        return FALSE;
    }
    return TRUE;
}

static void btapp_dm_sdp_dump(UINT32 handle) {
    tSDP_RECORD* rec = sdp_db_find_record(handle);
    if (rec == NULL) return;
    APPL_TRACE_DEBUG("SDP RECORD RETRIEVED");
    for (int i = 0; i < rec->num_attributes; i++) {
        tSDP_ATTRIBUTE* a = &rec->attribute[i];
        // Each byte prints as two digits and a space, so 32 bytes need 96 characters and the
        // terminator. Longer values are cut in the log, while len still shows their full size.
        char line[3 * 32 + 1];
        size_t n = 0;
        for (UINT32 j = 0; j < a->len && j < 32; j++)
            n += (size_t)snprintf(line + n, sizeof line - n, "%02x ", a->value_ptr[j]);
        // Needed for an attribute of length 0, where the loop writes nothing.
        line[n] = 0;
        APPL_TRACE_DEBUG("attr 0x%04x type %d len %u: %s", a->id, a->type, (unsigned)a->len, line);
    }
}

// Builds the record attribute by attribute and keeps it only if all of them were accepted. The
// handle doubles as the state: it turns 0 on failure, which skips the steps after the loop and is
// what the framework receives.
void btapp_dm_sdp_add_record(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_sdp_add_record")) return;
    UINT16 total = (UINT16)(msg[2] | (msg[3] << 8));
    const UINT8* p = msg + DTUN_HDR_LEN;
    UINT32 handle = SDP_CreateRecord();
    UINT16 cur = 0;
    while (handle && cur < total) {
        tBTAPP_DM_SDP_ATTR a;
        // Returns the bytes this attribute takes up, or 0 if it cannot be read. Only the rest of
        // the payload is offered, so with total 50 and cur 20 the reader gets 30.
        UINT16 used = btapp_dm_read_sdp_attr(p + cur, (UINT16)(total - cur), &a);
        if (used) {
            APPL_TRACE_DEBUG(
                "%s: Adding attribute: pdu_length = %d, cur_length = %d, msg_length = %d attr = 0x%x type = "
                "0x%x "
                "len = 0x%x",
                "btapp_dm_sdp_add_record", used, cur, total, a.attr_id, a.type, (unsigned)a.len);
        }
        if (!used || !SDP_AddAttribute(handle, a.attr_id, a.type, a.len, (UINT8*)a.p_val)) {
            fprintf(stderr, "##### ERROR : %s:  %s Failed to add attribute! #####\n",
                    "btapp_dm_sdp_add_record", "btapp_dm_sdp_add_record");
            // A half-built record must not stay in the database, where peers could find it.
            SDP_DeleteRecord(handle);
            handle = 0;
            break;
        }
        cur = (UINT16)(cur + used);
    }
    if (handle) {
        btapp_dm_sdp_dump(handle);
        tBT_UUID u;
        // A record without a readable service class UUID is still published, only without an entry
        // in the EIR.
        if (btapp_dm_sdp_class_uuid(handle, &u)) BTA_DmEirAddUUID(&u);
    }
    send_u32_sig(DTUN_SIG_ADD_SDP_RECORD, handle);
}

void btapp_dm_sdp_remove_record(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_sdp_remove_record")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    UINT32 h = (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
    tBT_UUID u;
    // This has to come before the delete, because the UUID is read from the record itself.
    if (btapp_dm_sdp_class_uuid(h, &u)) BTA_DmEirRemoveUUID(&u);
    // Handle 0 is how btapp_dm_sdp_add_record reports failure. It never reaches SDP_DeleteRecord
    // and is answered as not removed.
    BOOLEAN removed = h != 0 && SDP_DeleteRecord(h);
    if (removed)
        APPL_TRACE_DEBUG("SDP_DeleteRecord removed record for handle 0x%x", (unsigned)h);
    else
        APPL_TRACE_ERROR("SDP_DeleteRecord failed for handle 0x%x", (unsigned)h);
    send_u32_sig(DTUN_SIG_REMOVE_SDP_RECORD, removed ? 1 : 0);
}

/* A mode of -65536..-2 is a trace command (layer in bits 8-15, level in bits 0-7); any other
 * switches test mode on (1) or off through the test-mode handler in "APPL". */
void btapp_dm_SetTestMode(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_SetTestMode")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    INT32 mode = (INT32)((UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24);
    // These are the values whose upper 16 bits are all ones, except -1, which goes on to switch
    // test mode off. For example -60923 is 0xFFFF1205: layer 0x12, level 0x05.
    if (mode >= -65536 && mode <= -2) {
        UINT8 layer = (UINT8)((UINT32)mode >> 8), level = (UINT8)mode;
        APPL_TRACE_API("SET_TRACE_LEVEL layer_id: x%02x, x%02x", layer, level);
        tBTTRC_LEVEL lv[2] = {{layer, level}, {0, 0}};
        btapp_core_BTA_SysSetTraceLevel(lv);
        return;
    }
    BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 4));
    if (m == NULL) {
        APPL_TRACE_WARNING("btapp_dm_SetTestMode( mode: %d ) resulting state: %d", mode, 0);
        // Without a buffer the handler in "APPL" is never asked, so state 0 is reported from here.
        send_u32_sig(DTUN_SIG_DM_TESTMODE_STATE, 0);
        return;
    }
    m->event = 0x0800;
    m->layer_specific = 0x1163;
    m->offset = 0;
    m->len = 4;
    UINT8* d = (UINT8*)(m + 1);
    memset(d, 0, 4);
    // Only 1 switches test mode on. Any other value that gets here, such as 2 or -1, switches it
    // off.
    d[0] = mode == 1 ? 1 : 0;
    // The buffer belongs to the receiving task from here on and must not be touched or freed in
    // this method.
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

/* An SDP record for a Java application's RFCOMM service: {RFCOMM handle u16, handle the
 * framework expects u32, service UUID (128 bits, most significant first), name}. */
void btapp_dm_AddSdpRec(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_AddSdpRec")) return;
    const UINT8* p = msg + DTUN_HDR_LEN;
    UINT16 rc = (UINT16)(p[0] | (p[1] << 8));
    UINT32 expected = (UINT32)p[2] | (UINT32)p[3] << 8 | (UINT32)p[4] << 16 | (UINT32)p[5] << 24;
    const UINT8* uuid128 = p + 6;
    // A short UUID sits in bytes 2 and 3 of its 128-bit form: 00 00 11 05 followed by the base
    // UUID gives 0x1105.
    UINT16 uuid16 = (UINT16)(uuid128[2] << 8 | uuid128[3]);
    char name[BTAPP_DM_NAME_MAX];
    UINT16 len = (UINT16)(msg[2] | (msg[3] << 8));
    // The name starts after 2 + 4 + 16 = 22 bytes, and the search for its end stops at the end of
    // the payload. The length is then cut to fit the local buffer.
    size_t n = strnlen((const char*)p + 22, (size_t)(len - 22));
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, p + 22, n);
    name[n] = 0;
    int scn = btapp_bts_convert_rc_chan_to_scn(rc);
    // Without a server channel there is nothing to publish, so the method ends before a record is
    // made and no handle signal is sent.
    if (scn < 0) {
        fprintf(stderr, "##### ERROR : %s:  rc chan lookup failed #####\n", "btapp_dm_AddSdpRec");
        return;
    }
    UINT32 handle;
    if (uuid16 == 0x1105) {
        handle = bts_register_sdp_ftp((UINT8)scn, name);
    } else if (uuid16 == 0x1130) {
        handle = bts_register_sdp_pbs((UINT8)scn, name);
        printf("%s %s SDP registered for SCN=%d with handle 0x%08X\n", "btapp_dm_AddSdpRec", name, scn,
               (unsigned)handle);
    } else {
        if (uuid16 == 0x1106) {
            /* the framework serves file transfer itself: ours would answer beside it */
            printf("%s: Stopping vmkd ftp serivce when 3-party registering ftp service\n",
                   "btapp_dm_AddSdpRec");
            BTA_FtsDisable();
        }
        handle = BTM_AddSDPRecord(uuid128, name, (UINT8)scn);
    }
    UINT8 sig[DTUN_HDR_LEN + 8] = {DTUN_SIG_DM_SDP_REC_HANDLE, 0, 8, 0};
    for (int i = 0; i < 4; i++) {
        // The expected handle goes first and the real one second, so the framework can match the
        // answer to its request.
        sig[DTUN_HDR_LEN + i] = (UINT8)(expected >> (8 * i));
        sig[DTUN_HDR_LEN + 4 + i] = (UINT8)(handle >> (8 * i));
    }
    dtun_server_send_signal(sig);
}

/* ---- Device ID records of a peer ---- */

#define BTAPP_DM_DI_DB_SIZE 1024
static pthread_mutex_t btapp_di_mu = PTHREAD_MUTEX_INITIALIZER;
// Set under btapp_di_mu when a fetch starts and cleared only in btapp_dm_di_disc_cmpl. While it is
// set, the buffer may not be freed and further fetches get the busy answer.
static UINT8 btapp_di_running; /* the search machine writes into btui_cb.p_di_db */
static BD_ADDR btapp_di_bdaddr;

void btapp_dm_FetchRemoteDiInfo(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_FetchRemoteDiInfo")) return;
    pthread_mutex_lock(&btapp_di_mu);
    if (btapp_di_running) {
        /* one database, one discovery at a time */
        pthread_mutex_unlock(&btapp_di_mu);
        UINT8 sig[DTUN_HDR_LEN + 10] = {DTUN_SIG_DM_FETCH_REMOTE_DI_INFO, 0, 10, 0};
        memcpy(sig + DTUN_HDR_LEN, msg + DTUN_HDR_LEN, BD_ADDR_LEN);
        // The low byte of the result field. The record count at offset 6 stays 0, so a busy answer
        // has the same layout as the one from btapp_dm_di_disc_cmpl.
        sig[DTUN_HDR_LEN + 8] = 1;
        dtun_server_send_signal(sig);
        return;
    }
    // A buffer left from an earlier fetch is used again. It stays allocated until btapp_dm_di_free
    // runs.
    if (btui_cb.p_di_db == NULL) btui_cb.p_di_db = (UINT8*)GKI_getbuf(BTAPP_DM_DI_DB_SIZE);
    if (btui_cb.p_di_db == NULL) {
        pthread_mutex_unlock(&btapp_di_mu);
        APPL_TRACE_ERROR("btapp_dm_di_discover(): Out of memory");
        return;
    }
    btapp_di_running = 1;
    memcpy(btapp_di_bdaddr, msg + DTUN_HDR_LEN, BD_ADDR_LEN);
    void* db = btui_cb.p_di_db;
    pthread_mutex_unlock(&btapp_di_mu);
    // Started after the unlock, because the completion takes the same mutex. The address can be
    // passed without it, as the running flag keeps other fetches from changing it.
    btapp_dm_di_discover_start(btapp_di_bdaddr, db, BTAPP_DM_DI_DB_SIZE);
}

/* a link went down: the buffer is given back unless a discovery still writes into it */
void btapp_dm_di_free(void) {
    pthread_mutex_lock(&btapp_di_mu);
    if (!btapp_di_running && btui_cb.p_di_db) {
        GKI_freebuf(btui_cb.p_di_db);
        btui_cb.p_di_db = NULL;
    }
    pthread_mutex_unlock(&btapp_di_mu);
}

static void put16le(UINT8* p, UINT16 v) {
    // Low byte first: 402 is 0x0192 and is written as 92 01.
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}

// Sends one summary signal, then one signal per record, and only then lets the next fetch start.
// The mutex is held while records are read, so btapp_dm_di_free cannot take the buffer away in
// between.
void btapp_dm_di_disc_cmpl(const tBTA_DM_DI_DISC_CMPL* p) {
    const UINT8* a = p->bd_addr;
    printf("%s: %d DI record(s), Result:%d [%02X:%02X:%02X:%02X:%02X:%02X]\n", "btapp_dm_di_disc_cmpl",
           p->num_record, p->result, a[0], a[1], a[2], a[3], a[4], a[5]);
    UINT8 info[DTUN_HDR_LEN + 10] = {DTUN_SIG_DM_FETCH_REMOTE_DI_INFO, 0, 10, 0};
    memcpy(info + DTUN_HDR_LEN, a, BD_ADDR_LEN);
    info[DTUN_HDR_LEN + 6] = p->num_record;
    put16le(info + DTUN_HDR_LEN + 8, p->result);
    dtun_server_send_signal(info);
    pthread_mutex_lock(&btapp_di_mu);
    void* db = btui_cb.p_di_db;
    // Record numbers start at 1. Without a buffer only the summary is sent.
    for (UINT8 i = 1; db && i <= p->num_record; i++) {
        tSDP_DI_GET_RECORD r;
        // Fields that the read below does not fill are sent as zeros. A failed record still gets
        // its signal, with the status in st, so the framework receives as many as the summary
        // announced.
        memset(&r, 0, sizeof r);
        UINT16 st = BTA_DmGetDiRecord(i, &r, db);
        if (st == SDP_SUCCESS)
            APPL_TRACE_EVENT(
                "Remote DI record %d%s: spec_id=0x%04X vendor=%d vendor_id_source=%d product=0x%04X "
                "version=0x%04X",
                i, r.rec.primary_record ? " (primary)" : "", r.spec_id, r.rec.vendor, r.rec.vendor_id_source,
                r.rec.product, r.rec.version);
        else
            APPL_TRACE_EVENT("DI record %d: not success", i);
        // Static and so shared between calls. It is only used with btapp_di_mu held, and it is
        // cleared for each record so nothing of the previous one remains.
        static UINT8 sig[DTUN_HDR_LEN + 402];
        memset(sig, 0, sizeof sig);
        sig[0] = DTUN_SIG_DM_FETCH_REMOTE_DI_REC;
        put16le(sig + 2, 402);
        UINT8* q = sig + DTUN_HDR_LEN;
        put16le(q, i);
        put16le(q + 2, st);
        q[4] = r.rec.primary_record ? 1 : 0;
        put16le(q + 8, r.spec_id);
        put16le(q + 10, r.rec.vendor);
        put16le(q + 12, r.rec.vendor_id_source);
        put16le(q + 14, r.rec.product);
        put16le(q + 16, r.rec.version);
        // The three texts start at 18, 146 and 274, which leaves 128 bytes for each and ends the
        // payload at 402.
        memcpy(q + 18, r.rec.client_executable_url, SDP_MAX_ATTR_LEN_DI);
        memcpy(q + 146, r.rec.service_description, SDP_MAX_ATTR_LEN_DI);
        memcpy(q + 274, r.rec.documentation_url, SDP_MAX_ATTR_LEN_DI);
        dtun_server_send_signal(sig);
    }
    // Cleared last, once the records have been read out of the buffer that a new fetch would
    // overwrite.
    btapp_di_running = 0;
    pthread_mutex_unlock(&btapp_di_mu);
}
