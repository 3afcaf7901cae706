/* Printing client adaptation: framework subsystem PR. Commands arrive on the framework socket
 * server's thread, are decoded from their flat payloads and only post API messages; the
 * client's callback runs in the stack task and sends the framework its events, the printer's
 * capabilities flattened into one message. */
#include "btapp_pr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "btapp_modules.h"
#include "btapp_pr_ser.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

// Turns the framework's printing commands into BTA printing client calls and the client's events
// into framework messages. A command passes from btapp_pr_on_rx_ctrl, which works out the payload
// length, to btapp_pr_handle_cmd, which decodes it and calls the matching BTA function. Results
// come back later through btui_pr_cback, which logs them and sends them with btapp_pr_send. The
// two directions share btui_pr_cb and the connection handle. btapp_pr_init must run before
// commands can arrive, and VMKIF_PR_ENABLE is what hands btui_pr_cback to the client.
#define PR_TAG "BTAPP_PR:"

tBTUI_PR_CB btui_pr_cb;
// Connection used for outgoing events. The socket thread refreshes it with each control message
// and the stack task reads it when sending.
static volatile int vmk_if_pr_handle = -1;

static void btapp_pr_send(UINT16 id, const UINT8* payload, UINT16 len) {
    VMK_IF_CtrlSend(vmk_if_pr_handle, SUB_PR, id, payload, len);
}

// The three tables are indexed directly by the status values of BTA_PR_JOB_STATUS_EVT, so the
// order of the entries matters. Read them through NAME_OF, which checks the range.
static const char* const job_state_str[] = {"reserved",  "Printing", "Waiting",   "Stopped",
                                            "Completed", "Aborted",  "Cancelled", "Unknown"};
static const char* const pr_state_str[] = {"reserved", "Idle", "Processing", "Stopped"};
static const char* const state_reason_str[] = {"reserved",
                                               "None",
                                               "Attention Required",
                                               "Media Jam",
                                               "Paused",
                                               "Door Open",
                                               "Media Low",
                                               "Media Empty",
                                               "Out Area Almost Full",
                                               "Out Area Full",
                                               "Marker Supply Low",
                                               "Marker Supply Empty",
                                               "Marker Failure"};
// Gives an empty string for a value past the table's end: job_state_str has 8 entries, so 7 gives
// "Unknown" and 8 gives "". tbl must be a real array, since sizeof on a pointer would give a wrong
// count. v is evaluated twice, so it must have no side effects.
#define NAME_OF(tbl, v) ((v) < sizeof(tbl) / sizeof(tbl[0]) ? tbl[v] : "")

// Writes the capabilities to the trace only; the message for the framework is built separately by
// AppendCapsStruct.
static void log_caps(const tBTA_PR_CAPS* c) {
    APPL_TRACE_EVENT(
        "Printer Client Caps services: 0x%X, bpp doc support: 0x%X, opp doc support: 0x%X, bip features: "
        "0x%X",
        (unsigned)c->services, (unsigned)c->bp_doc_fmts, (unsigned)c->op_doc_fmts, c->bi_features);
    // Either bit of 0x05 counts as image push, and 0x20 as advanced image print. A value of 0x24
    // sets both flags, 0x04 only push, and 0x02 neither, in which case no feature line is logged.
    BOOLEAN push = (c->bi_features & 0x05) != 0, adv = (c->bi_features & 0x20) != 0;
    if (push && adv)
        APPL_TRACE_EVENT("Supported BIP feature(s): %s.", "Image Push and Advanced Image Print");
    else if (push || adv)
        APPL_TRACE_EVENT("Supported BIP feature(s): %s.", push ? "Image Push" : "Advanced Image Print");
    const tBTA_PR_BP_ATTR* a = c->p_bp_attr;
    // The BPP attributes are optional, and the rest of the log reads through this pointer.
    if (a == NULL) return;
    APPL_TRACE_EVENT("*** Printer BPP Caps ***");
    APPL_TRACE_EVENT("\tName: %s", a->p_name ? a->p_name : "");
    APPL_TRACE_EVENT("\tBTAStatus: %d BPPStatus: %d MaxCopies: %d MaxNumUp: %d", a->status, a->bpp_status,
                     (int)a->max_copies, (int)a->max_numup);
    APPL_TRACE_EVENT("\tQueuedJobs: %d BTPWidth: %d BTPHeight: %d NumMedia: %d", (int)a->queued_jobs,
                     (int)a->btp_width, (int)a->btp_height, (int)a->num_media);
    APPL_TRACE_EVENT(
        "\tPrState: %d StateReason: %d Sides: %d Quality: %d Orientation: %d Color: %d Enhanced: %d",
        a->pr_state, a->state_reason, a->sides, a->quality, a->orientation, a->color, a->enhanced);
}

// Runs in the stack task. Single-byte and flat payloads are built on the stack; only the
// capabilities message needs the heap.
void btui_pr_cback(UINT8 event, tBTA_PR* p_data) {
    switch (event) {
        case BTA_PR_ENABLE_EVT:
            btui_pr_cb.enabled = TRUE;
            APPL_TRACE_EVENT("Printer Client ENABLED");
            btapp_pr_send(VMKIF_PR_ENABLE_EVT, NULL, 0);
            break;
        case BTA_PR_OPEN_EVT: {
            UINT8 s = p_data->service;
            APPL_TRACE_EVENT("Printer Client CONNECTED: %s", s == BTA_PR_SVC_BPP   ? "BPP"
                                                             : s == BTA_PR_SVC_BIP ? "BIP"
                                                             : s == BTA_PR_SVC_OPP ? "OPP"
                                                                                   : "unknown");
            // A new connection starts its byte count at zero; progress events then overwrite it
            // with their own running value.
            btui_pr_cb.bytes_sent = 0;
            btapp_pr_send(VMKIF_PR_OPEN_EVT, &s, 1);
            break;
        }
        case BTA_PR_PROGRESS_EVT: {
            btui_pr_cb.bytes_sent = p_data->prog.bytes;
            // An object size of 0xFFFFFFFF is treated as no known total, so the trace leaves it
            // out. The message below still carries the value unchanged, and the framework has to
            // recognise it.
            if (p_data->prog.obj_size == 0xFFFFFFFF)
                APPL_TRACE_EVENT("Printer Client PROGRESS (%d bytes total)...", (int)p_data->prog.bytes);
            else
                APPL_TRACE_EVENT("Printer Client PROGRESS (%d of %d total)...", (int)p_data->prog.bytes,
                                 (int)p_data->prog.obj_size);
            // Object size in bytes 0 to 3 and bytes sent in 4 to 7, both little-endian whatever
            // the host's order. A size of 0x00012345 goes out as 45 23 01 00.
            UINT8 m[8];
            for (int i = 0; i < 4; i++) {
                m[i] = (UINT8)(p_data->prog.obj_size >> (8 * i));
                m[4 + i] = (UINT8)(p_data->prog.bytes >> (8 * i));
            }
            btapp_pr_send(VMKIF_PR_PROGRESS_EVT, m, 8);
            break;
        }
        // Passes on the closing status but leaves enabled set, because losing a connection does
        // not disable the client.
        case BTA_PR_CLOSE_EVT:
            APPL_TRACE_EVENT("Printer Client DISCONNECTED (status %d)", p_data->status);
            btapp_pr_send(VMKIF_PR_CLOSE_EVT, &p_data->status, 1);
            break;
        case BTA_PR_GETCAPS_EVT: {
            log_caps(&p_data->caps);
            UINT8* m = (UINT8*)malloc(BTAPP_PR_MSG_MAX);
            // If the allocation fails the event is dropped, and the framework gets no capabilities
            // message for its request.
            if (m == NULL) {
                __android_log_print(ANDROID_LOG_ERROR, PR_TAG,
                                    "Can not allocate memory for p_vmk_if_params\n");
                break;
            }
            // Returns the number of bytes written, so only the filled part of the buffer is sent.
            size_t n = AppendCapsStruct(&p_data->caps, m, BTAPP_PR_MSG_MAX);
            btapp_pr_send(VMKIF_PR_GETCAPS_EVT, m, (UINT16)n);
            free(m);
            break;
        }
        case BTA_PR_AUTH_EVT: {
            // The raw event bytes come first and the realm follows directly at BTA_PR_EVT_LEN. The
            // buffer has room for the longest realm, but the length sent covers only the bytes
            // present.
            UINT8 m[BTA_PR_EVT_LEN + sizeof p_data->auth.realm];
            memcpy(m, p_data->raw, BTA_PR_EVT_LEN);
            // A realm length larger than the array is taken as 0, which keeps the copy inside both
            // buffers; the event then goes out without a realm.
            UINT8 n = p_data->auth.realm_len <= sizeof p_data->auth.realm ? p_data->auth.realm_len : 0;
            memcpy(m + BTA_PR_EVT_LEN, p_data->auth.realm, n);
            btapp_pr_send(VMKIF_PR_AUTH_EVT, m, (UINT16)(BTA_PR_EVT_LEN + n));
            break;
        }
        case BTA_PR_THUMBNAIL_EVT:
            // The thumbnail starts a count of its own, so the bytes of the previous object are not
            // carried over.
            btui_pr_cb.bytes_sent = 0;
            btapp_pr_send(VMKIF_PR_THUMBNAIL_EVT, NULL, 0);
            break;
        case BTA_PR_PARTIAL_IMAGE_EVT:
            // The precision bounds how far the trace reads into the name.
            APPL_TRACE_DEBUG("ui iname: %.211s", p_data->name);
            btapp_pr_send(VMKIF_PR_PARTIAL_IMAGE_EVT, p_data->raw, BTA_PR_EVT_LEN);
            break;
        case BTA_PR_GET_OBJ_EVT: {
            char name[BTA_PR_EVT_LEN];
            // The precision stops reading after BTA_PR_EVT_LEN - 1 bytes, so the name in the event
            // need not be terminated, while the local copy always is.
            snprintf(name, sizeof name, "%.*s", (int)sizeof name - 1, p_data->name);
            APPL_TRACE_EVENT("Ref Obj Name: %s", name);
            UINT8 m[BTA_PR_EVT_LEN + 4 + BTAPP_PR_STR_LIMIT];
            memcpy(m, p_data->raw, BTA_PR_EVT_LEN);
            // The writer starts with BTA_PR_EVT_LEN bytes already counted as used, so the string
            // lands behind the raw event. w.len afterwards is the total to send, and the buffer
            // size given here is the writer's limit.
            tBTAPP_PR_WR w = {m, BTA_PR_EVT_LEN, sizeof m};
            AppendStructString(&w, name, BTAPP_PR_STR_LIMIT);
            btapp_pr_send(VMKIF_PR_GET_OBJ_EVT, m, (UINT16)w.len);
            break;
        }
        case BTA_PR_BP_DOC_CMPL_EVT:
            // Status 0 means the document was spooled; any other value is logged as an error. The
            // framework gets the status byte in both cases.
            if (p_data->status == 0)
                APPL_TRACE_EVENT("Printer Client BP Document Sent (Spooled):");
            else
                APPL_TRACE_ERROR("Printer Client BP Document Not Sent (Error: %d):", p_data->status);
            btapp_pr_send(VMKIF_PR_BP_DOC_CMPL_EVT, &p_data->status, 1);
            break;
        case BTA_PR_JOB_STATUS_EVT: {
            const tBTA_PR_JOB_STATUS* j = &p_data->job;
            APPL_TRACE_EVENT("Printer Client BP JOB STATUS:");
            APPL_TRACE_EVENT("    Job State: (%d) [%s]", j->job_state, NAME_OF(job_state_str, j->job_state));
            APPL_TRACE_EVENT("    Printer State: (%d) [%s]", j->pr_state, NAME_OF(pr_state_str, j->pr_state));
            APPL_TRACE_EVENT("    Printer State Reason: (%d) [%s]", j->state_reason,
                             NAME_OF(state_reason_str, j->state_reason));
            // Three 16-bit values, low byte first: job state, printer state, reason. A completed
            // job (4) on an idle printer (1) with reason None (1) goes out as 04 00 01 00 01 00.
            // The numbers are sent as received, even those without a name in the tables.
            UINT8 m[6] = {(UINT8)j->job_state,    (UINT8)(j->job_state >> 8),
                          (UINT8)j->pr_state,     (UINT8)(j->pr_state >> 8),
                          (UINT8)j->state_reason, (UINT8)(j->state_reason >> 8)};
            btapp_pr_send(VMKIF_PR_JOB_STATUS_EVT, m, 6);
            break;
        }
        // Unknown events are logged and not forwarded.
        default:
            APPL_TRACE_WARNING("Unexpected event received (%d)", event);
            break;
    }
}

// Marks the client enabled before the stack has confirmed it; BTA_PR_ENABLE_EVT sets the flag
// again and is what informs the framework.
void btapp_pr_enable(void) {
    btui_pr_cb.enabled = TRUE;
    btui_pr_cb.caps_pending = FALSE;
    BTA_PrEnable(0, btui_pr_cback, 0);
}

void btapp_pr_abort(void) {
    BTA_PrAbort();
}

// Decodes a print command into c, logs it and hands it to the client. The MIME type and path may
// be NULL, which is why the trace replaces them with empty strings.
static void btapp_pr_print(const UINT8* p, UINT16 len) {
    tBTAPP_PR_PRINT_CMD c;
    // A payload that cannot be decoded ends here, before any field of c is read, and the framework
    // is sent no event for it.
    if (!btapp_pr_decode_print(p, len, &c)) {
        APPL_TRACE_WARNING("btapp_pr_on_rx_ctrl: print command of %d bytes refused", len);
        return;
    }
    const UINT8* a = c.bd_addr;
    APPL_TRACE_EVENT("Address:  %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    APPL_TRACE_EVENT("Services: 0x%04x", (unsigned)c.services);
    APPL_TRACE_EVENT("Format:   %d", c.format);
    APPL_TRACE_EVENT("MimeType: %s", c.p_mime ? c.p_mime : "");
    APPL_TRACE_EVENT("Name:     %s", c.p_path ? c.p_path : "");
    // has_bi and has_bp tell which optional parameter blocks the command carried. The fields of a
    // block are meaningful only when its flag is set, so the same flags decide below whether
    // BTA_PrPrint gets a pointer or NULL.
    if (c.has_bi) {
        APPL_TRACE_EVENT("*** BIP Parameters ***");
        APPL_TRACE_EVENT("Size:      %d", (int)c.bi.size);
        APPL_TRACE_EVENT("Pixel-X:   %d", c.bi.w1);
        APPL_TRACE_EVENT("Pixel-Y:   %d", c.bi.h1);
        APPL_TRACE_EVENT("Pixel-X2:  %d", c.bi.w2);
        APPL_TRACE_EVENT("Pixel-Y2:  %d", c.bi.h2);
        APPL_TRACE_EVENT("Transform: %d", c.bi.transform);
    }
    if (c.has_bp) {
        APPL_TRACE_EVENT("*** BPP Parameters ***");
        APPL_TRACE_EVENT("Copies:      %d", (int)c.bp.copies);
        APPL_TRACE_EVENT("Num-up:      %d", (int)c.bp.number_up);
        APPL_TRACE_EVENT("MediaSize:   %s", c.bp.media_size);
        APPL_TRACE_EVENT("MediaType:   %d", c.bp.media_type);
        APPL_TRACE_EVENT("Orientation: %d", c.bp.orientation);
        APPL_TRACE_EVENT("Sides:       %d", c.bp.sides);
        APPL_TRACE_EVENT("Quality:     %d", c.bp.quality);
        APPL_TRACE_EVENT("Ref Channel: %s", c.bp.ref_chnl ? "Yes" : "No");
        APPL_TRACE_EVENT("Precise Job: %s", c.bp.precise_job ? "Yes" : "No");
    }
    BTA_PrPrint(c.bd_addr, c.services, c.format, c.p_mime, c.p_path, c.has_bi ? &c.bi : NULL,
                c.has_bp ? &c.bp : NULL);
    // Must follow BTA_PrPrint, whose arguments point into c.
    btapp_pr_print_free(&c);
}

// Reads a payload that consists of one string. Success is reported through p_ok and not by the
// pointer, so the caller can tell a payload that failed to decode from a result that is merely
// NULL. The caller frees the string.
static char* btapp_pr_one_string(const UINT8* p, UINT16 len, BOOLEAN* p_ok) {
    tBTAPP_PR_RD r;
    btapp_pr_rd_init(&r, p, len);
    char* s = ExtractBulkString(&r);
    *p_ok = !r.failed;
    return s;
}

// Works on a plain payload and its length and does not look at the frame header, unlike
// btapp_pr_on_rx_ctrl. Commands whose payload fails to decode are logged and dropped.
void btapp_pr_handle_cmd(UINT16 msg_id, const UINT8* p, UINT16 len) {
    switch (msg_id) {
        case VMKIF_PR_ENABLE:
            btapp_pr_enable();
            break;
        case VMKIF_PR_DISABLE:
            // Cleared as soon as the command is handled, without waiting for an event from the
            // client.
            btui_pr_cb.enabled = FALSE;
            BTA_PrDisable();
            break;
        case VMKIF_PR_GET_CAPS: {
            BD_ADDR bd;
            UINT32 services = 0;
            if (!btapp_pr_decode_get_caps(p, len, bd, &services)) {
                APPL_TRACE_WARNING("btapp_pr_on_rx_ctrl: capabilities command of %d bytes refused", len);
                break;
            }
            BTA_PrGetCaps(bd, services);
            break;
        }
        case VMKIF_PR_AUTH_RSP: {
            // Both start as NULL, and the later steps allow for a string that is still NULL after
            // decoding.
            char *pw = NULL, *uid = NULL;
            if (!btapp_pr_decode_auth(p, len, &pw, &uid)) {
                APPL_TRACE_WARNING("btapp_pr_on_rx_ctrl: authentication answer of %d bytes refused", len);
                break;
            }
            BTA_PrAuthRsp(pw, uid);
            // The cleanup has to come after BTA_PrAuthRsp, which takes both strings. strlen and
            // memset need a real string, hence the test, whereas free accepts NULL.
            if (pw) memset(pw, 0, strlen(pw));
            free(pw);
            free(uid);
            break;
        }
        case VMKIF_PR_PRINT:
            btapp_pr_print(p, len);
            break;
        case VMKIF_PR_PARTIAL_IMAGE_RSP:
        // Both answers carry a single string, so they share the decoding and differ only in the
        // client function that receives it.
        case VMKIF_PR_REF_OBJ_RSP: {
            BOOLEAN ok;
            char* s = btapp_pr_one_string(p, len, &ok);
            if (!ok) {
                APPL_TRACE_WARNING("btapp_pr_on_rx_ctrl: answer of %d bytes refused", len);
                break;
            }
            if (msg_id == VMKIF_PR_PARTIAL_IMAGE_RSP)
                BTA_PrPartialImageRsp(s);
            else
                BTA_PrRefObjRsp(s);
            // Released only after the chosen client function has been given the string.
            free(s);
            break;
        }
        case VMKIF_PR_ABORT:
            btapp_pr_abort();
            break;
        case VMKIF_PR_CANCEL_BP_STATUS:
            BTA_PrCancelBpStatus();
            break;
        // The three conversion commands are recognised but do nothing: no event is sent back, and
        // they do not reach the trace for unsupported commands.
        case VMKIF_PR_CARD_TO_XHTML:
        case VMKIF_PR_CAL_TO_XHTML:
        case VMKIF_PR_NOTE_TO_XHTML:
            break;
        default:
            APPL_TRACE_DEBUG("%s: Command not supported (%d)", "btapp_pr_on_rx_ctrl", msg_id);
            break;
    }
}

// p must point into a complete frame, because the length field is read from the bytes in front of
// it.
void btapp_pr_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    vmk_if_pr_handle = handle;
    // Attach and detach notices carry no printing command; storing their handle is all that is
    // done with them.
    if (msg_id == VMKIF_SUBSYSTEM_ATTACHED || msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    // Little-endian length that includes the two bytes between the length field and the payload. A
    // field of 10 therefore gives a payload of 8 bytes, while 0 or 1 gives an empty one instead of
    // wrapping round.
    UINT16 frame_len = (UINT16)(p[-4] | (p[-3] << 8));
    btapp_pr_handle_cmd(msg_id, p, frame_len >= 2 ? (UINT16)(frame_len - 2) : 0);
}

// Prepares the socket server and registers btapp_pr_on_rx_ctrl for SUB_PR. The printing client is
// not started here; that waits for VMKIF_PR_ENABLE.
void btapp_pr_init(void) {
    int r = VMK_IF_ServerInit();
    APPL_TRACE_DEBUG("Initialized IFS (res = %d)", r);
    int h = -1;
    r = VMK_IF_RegisterSubSystem(&h, SUB_PR, NULL, btapp_pr_on_rx_ctrl);
    vmk_if_pr_handle = h;
    APPL_TRACE_DEBUG("Registered IFS (res = %d)", r);
}
