/* The printing client's actions: the choice of service and the printer's records, the
 * object push transfer over an OBEX client, the Basic Printing job glue over the printing
 * sender, closing and disabling. All run in "BTU". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_fs_co.h"
#include "bta_pr_int.h"
#include "btm_int.h"
#include "gki.h"
#include "goep_api.h"
#include "obx_int.h"

// Carries one printing job, or one capability query, from service choice to close on the single
// control block bta_pr_cb. An init action fills the candidate list, the search finds a channel,
// and bta_pr_start_client starts object push, imaging or the printing sender. Documents go out in
// rounds of read, put and answer, or are pulled by the sender. Many stack callbacks only post
// messages, so the work goes on in a later action. bta_pr_done reports the end of the transfer,
// close_status keeps the outcome, and bta_pr_close_complete gives it to the application.
static void bta_pr_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

// Takes over p_pkt: it travels in the message and the action that gets the event has to free it,
// or it is freed here if there is no buffer for the message. p_auth is copied, so it may live on
// the caller's stack.
static void bta_pr_post_obx(UINT16 event, UINT8 rsp, UINT8 status, BT_HDR* p_pkt,
                            const tBTA_PR_AUTH* p_auth) {
    tBTA_PR_OBX_EVT* m = (tBTA_PR_OBX_EVT*)GKI_getbuf(sizeof(tBTA_PR_OBX_EVT));
    if (m == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->rsp_code = rsp;
    m->status = status;
    m->p_pkt = p_pkt;
    if (p_auth) m->auth = *p_auth;
    bta_sys_sendmsg(m);
}

static void bta_pr_callback(tBTA_PR_CB* p_cb, UINT8 event, tBTA_PR* p_data) {
    if (p_cb->p_cback) p_cb->p_cback(event, p_data);
}

/* the transfer is over (once) */
static void bta_pr_done(tBTA_PR_CB* p_cb, UINT8 status) {
    // The flag drops later reports until bta_pr_new_job clears it, so a refused put followed by a
    // timeout posts one completion, with the status of the refusal.
    if (p_cb->cmpl_posted) return;
    p_cb->cmpl_posted = TRUE;
    bta_pr_post_obx(BTA_PR_OBX_CMPL_EVT, 0, status, NULL, NULL);
}

static const char* bta_pr_base(const char* p_path) {
    const char* b = strrchr(p_path, '/');
    return b ? b + 1 : p_path;
}

/* ---- service search ---- */

static UINT16 bta_pr_uuid(UINT32 svc) {
    // The search request and the lookup in its result both take the UUID from here, so they cannot
    // disagree.
    return svc == BTA_BPP_SERVICE_MASK ? 0x1118 : svc == BTA_BIP_SERVICE_MASK ? 0x111B : 0x1105;
}

/* the object push record's Supported Formats list as document-format bits */
static UINT32 bta_pr_op_formats(tSDP_DISC_REC* rec) {
    // Pairs of a listed format value and its result bit: a record that lists 1 and 3 sets bits 0
    // and 2, which gives 0x5. Values not in the table are passed over.
    static const UINT8 fmt_bit[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0303);
    UINT32 bits = 0;
    if (a == NULL) return 0;
    for (tSDP_DISC_ATTR* e = a->attr_value.p_sub_attr; e != NULL; e = e->p_next_attr) {
        UINT8 f = e->attr_value.u8;
        // This value ends the walk at once with the ten low bits set, whatever else the list
        // holds.
        if (f == 0xFF) return 0x3FF;
        for (const auto& m : fmt_bit)
            if (m[0] == f) bits |= 1u << m[1];
    }
    return bits;
}

// Posts the outcome of one search. A record without an RFCOMM channel counts as not found, because
// scn then stays 0.
static void bta_pr_sdp_cback(UINT16 status) {
    tBTA_PR_CB* p_cb = &bta_pr_cb;
    UINT32 svc = p_cb->cur_cand < p_cb->num_cand ? p_cb->cand[p_cb->cur_cand] : 0;
    tSDP_DISC_REC* rec =
        (status == 0 && p_cb->p_db && svc) ? SDP_FindServiceInDb(p_cb->p_db, bta_pr_uuid(svc), NULL) : NULL;
    UINT8 scn = 0;
    UINT32 fmts = 0;
    if (rec != NULL) {
        tSDP_PROTOCOL_ELEM pe;
        if (SDP_FindProtocolListElemInRec(rec, 0x0003, &pe) && pe.num_params > 0) scn = (UINT8)pe.params[0];
        if (svc == BTA_OPP_SERVICE_MASK) fmts = bta_pr_op_formats(rec);
    }
    if (scn == 0) {
        // With two candidates, cur_cand 0 gives 1 < 2 and the next one is tried; cur_cand 1 gives
        // 2 < 2, which is false, and the search as a whole fails.
        bta_pr_post((UINT8)(p_cb->cur_cand + 1) < p_cb->num_cand ? BTA_PR_SDP_NEXT_EVT : BTA_PR_SDP_FAIL_EVT);
        return;
    }
    tBTA_PR_SDP_OK* m = (tBTA_PR_SDP_OK*)GKI_getbuf(sizeof(tBTA_PR_SDP_OK));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_PR_SDP_OK_EVT;
    m->scn = scn;
    m->op_fmts = fmts;
    bta_sys_sendmsg(m);
}

// Starts the search for the candidate at cur_cand; the answer comes to bta_pr_sdp_cback. An empty
// list ends like a failed search, and bta_pr_close_complete turns that event into
// BTA_PR_NO_SERVICE if no other status is set.
void bta_pr_find_service(tBTA_PR_CB* p_cb, tBTA_PR_DATA*) {
    if (p_cb->cur_cand >= p_cb->num_cand) {
        APPL_TRACE_WARNING("BTA_PR no allowed service for this job");
        bta_pr_post(BTA_PR_SDP_FAIL_EVT);
        return;
    }
    UINT32 svc = p_cb->cand[p_cb->cur_cand];
    if (svc == BTA_BPP_SERVICE_MASK)
        APPL_TRACE_EVENT("BTA_PR looking for Basic Printing service.");
    else if (svc == BTA_BIP_SERVICE_MASK)
        APPL_TRACE_EVENT("BTA_PR looking for Basic Imaging service.");
    else
        APPL_TRACE_EVENT("BTA_PR looking for Object Push service.");
    // The buffer is kept from one candidate to the next and only set up anew, until bta_pr_free_db
    // or bta_pr_initialize releases it.
    if (p_cb->p_db == NULL) p_cb->p_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BTA_PR_DB_SIZE);
    tSDP_UUID u;
    memset(&u, 0, sizeof u);
    u.len = 2;
    u.uu.uuid16 = bta_pr_uuid(svc);
    UINT16 attrs[] = {0x0001, 0x0004, 0x0009, 0x0303};
    if (p_cb->p_db == NULL || !SDP_InitDiscoveryDb(p_cb->p_db, BTA_PR_DB_SIZE, 1, &u, 4, attrs) ||
        !SDP_ServiceSearchAttributeRequest(p_cb->bd_addr, p_cb->p_db, bta_pr_sdp_cback))
        bta_pr_post(BTA_PR_SDP_FAIL_EVT);
}

void bta_pr_sdp_next(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    p_cb->cur_cand++;
    bta_pr_find_service(p_cb, p_data);
}

void bta_pr_free_db(tBTA_PR_CB* p_cb, tBTA_PR_DATA*) {
    utl_freebuf((void**)&p_cb->p_db);
}

/* ---- requests ---- */

static void bta_pr_new_job(tBTA_PR_CB* p_cb) {
    // Clearing has to come before the init actions add candidates. A stale cmpl_posted would
    // swallow the new job's completion, and a stale close_status would be reported as its result.
    p_cb->num_cand = p_cb->cur_cand = 0;
    p_cb->found = p_cb->op_fmts = 0;
    p_cb->close_status = BTA_PR_OK;
    p_cb->cmpl_posted = FALSE;
    p_cb->service = 0;
    p_cb->sent = 0;
    // Stands for a size not yet known; bta_pr_ci_open puts in the real one.
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->abort_sent = FALSE;
    memset(&p_cb->bp_cb, 0, sizeof p_cb->bp_cb);
}

// Imaging is not asked for capabilities: with only that bit set the list stays empty and the
// search fails at once. The search stops at the first candidate with a channel, so object push is
// reached only if Basic Printing is not found.
void bta_pr_init_getcaps(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    bta_pr_new_job(p_cb);
    p_cb->getcaps = TRUE;
    memcpy(p_cb->bd_addr, p_data->getcaps.bd_addr, BD_ADDR_LEN);
    p_cb->services = p_data->getcaps.services;
    p_cb->path[0] = '\0';
    /* the printing attributes say the most; object push only its formats */
    if (p_cb->services & BTA_BPP_SERVICE_MASK) p_cb->cand[p_cb->num_cand++] = BTA_BPP_SERVICE_MASK;
    if (p_cb->services & BTA_OPP_SERVICE_MASK) p_cb->cand[p_cb->num_cand++] = BTA_OPP_SERVICE_MASK;
}

// Copies the request into the control block and puts the candidates in order. With all three
// services allowed and imaging configured, BTA_PR_IMAGE_FMT gives imaging, Basic Printing, object
// push; a plain document format gives the last two.
void bta_pr_init_print(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    const tBTA_PR_API_PRINT* p = &p_data->print;
    bta_pr_new_job(p_cb);
    p_cb->getcaps = FALSE;
    memcpy(p_cb->bd_addr, p->bd_addr, BD_ADDR_LEN);
    p_cb->services = p->services;
    p_cb->format = p->format;
    snprintf(p_cb->mime, sizeof p_cb->mime, "%s", p->mime);
    snprintf(p_cb->path, sizeof p_cb->path, "%s", p->p_path ? p->p_path : "");
    p_cb->has_bi = p->p_bi != NULL;
    if (p->p_bi) p_cb->bi = *p->p_bi;
    p_cb->has_bp = p->p_bp != NULL;
    if (p->p_bp) p_cb->bp = *p->p_bp;

    BOOLEAN bpp = (p->services & BTA_BPP_SERVICE_MASK) != 0;
    // Imaging also needs the configuration switch, since bta_pr_start_client calls through
    // p_bi_action for such a candidate.
    BOOLEAN bip = (p->services & BTA_BIP_SERVICE_MASK) != 0 && p_bta_pr_cfg->bi_print;
    BOOLEAN opp = (p->services & BTA_OPP_SERVICE_MASK) != 0;
    // A MIME type from the caller replaces the format in the control block. The tests below still
    // read p->format, so an image with its own MIME type keeps imaging as first candidate.
    if (p_cb->mime[0]) {
        p_cb->format = BTA_PR_OTHER_FMT;
    } else if (p->format == BTA_PR_OTHER_FMT && bpp) {
        APPL_TRACE_WARNING("BPP deselected! No MIME type specified and BTA_PR_OTHER_FMT specified");
        bpp = FALSE;
    }
    // This format has no fallback: if imaging is ruled out the list stays empty and the job ends
    // for want of a service.
    if (p->format == BTA_PR_ADV_IMAGE_FMT) {
        if (bip) p_cb->cand[p_cb->num_cand++] = BTA_BIP_SERVICE_MASK;
        return;
    }
    if (p->format == BTA_PR_IMAGE_FMT && bip) p_cb->cand[p_cb->num_cand++] = BTA_BIP_SERVICE_MASK;
    if (bpp) p_cb->cand[p_cb->num_cand++] = BTA_BPP_SERVICE_MASK;
    if (opp) p_cb->cand[p_cb->num_cand++] = BTA_OPP_SERVICE_MASK;
}

/* the MIME type the document goes with */
static const char* bta_pr_doc_mime(const tBTA_PR_CB* p_cb) {
    // The caller's type wins, then the name of a known format code, then the image default; what
    // is left goes as plain bytes.
    if (p_cb->mime[0]) return p_cb->mime;
    if (p_cb->format < BTA_PR_NUM_TYPES) return bta_pr_type_name(p_cb->format);
    if (p_cb->format == BTA_PR_IMAGE_FMT) return "image/jpeg";
    return "application/octet-stream";
}

void bta_pr_snd_part(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    // Parts are a matter for the imaging client alone; if that is not configured the request is
    // dropped without an event to the application.
    if (!p_bta_pr_cfg->bi_print || p_bta_pr_cfg->p_bi_action == NULL) return;
    p_bta_pr_cfg->p_bi_action[BTA_PR_BI_SND_PART](p_cb, &p_data->hdr);
}

/* ---- the object push transfer ---- */

static void bta_pr_obx_cback(tOBX_HANDLE, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA, BT_HDR* p_pkt) {
    UINT16 e;
    switch (event) {
        case OBX_CONNECT_RSP_EVT:
            if (rsp_code != OBX_RSP_OK) {
                APPL_TRACE_WARNING("BTA_PR: connect refused 0x%02x", rsp_code);
                if (p_pkt) GKI_freebuf(p_pkt);
                return;
            }
            e = BTA_PR_OBX_CONN_RSP_EVT;
            break;
        case OBX_ABORT_RSP_EVT:
            e = BTA_PR_OBX_ABORT_RSP_EVT;
            break;
        case OBX_TIMEOUT_EVT:
            e = BTA_PR_OBX_TOUT_EVT;
            break;
        case OBX_PASSWORD_EVT:
            e = BTA_PR_OBX_PASSWORD_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            e = BTA_PR_OBX_CLOSE_EVT;
            break;
        case OBX_PUT_RSP_EVT:
            e = BTA_PR_OBX_PUT_RSP_EVT;
            break;
        default:
            // An event that is not passed on reaches no action, so its packet has to be freed
            // here.
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
    }
    bta_pr_post_obx(e, rsp_code, 0, p_pkt, NULL);
}

static void bta_pr_progress(tBTA_PR_CB* p_cb, UINT32 obj_size, UINT32 sent) {
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    ev.prog.obj_size = obj_size;
    ev.prog.bytes = sent;
    bta_pr_callback(p_cb, BTA_PR_PROGRESS_EVT, &ev);
}

static void bta_pr_read_next(tBTA_PR_CB* p_cb) {
    // Each round builds one packet and reads the file straight into its body. The packet waits in
    // p_pkt until bta_pr_ci_read completes and sends it, and the printer's Continue leads back
    // here.
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_PR_PKT_SIZE);
    if (p_cb->p_pkt == NULL) {
        bta_pr_done(p_cb, BTA_PR_FAIL);
        return;
    }
    // Name, type and length go into the first packet only, and ahead of the body, which gets the
    // room they leave.
    if (p_cb->first_pkt) {
        OBX_AddUtf8NameHdr(p_cb->p_pkt, bta_pr_base(p_cb->path));
        OBX_AddTypeHdr(p_cb->p_pkt, bta_pr_doc_mime(p_cb));
        OBX_AddLengthHdr(p_cb->p_pkt, p_cb->obj_size);
        p_cb->first_pkt = FALSE;
    }
    UINT16 room = 0;
    p_cb->p_start = OBX_AddBodyStart(p_cb->p_pkt, &room);
    UINT32 left = p_cb->obj_size - p_cb->sent;
    // Keeps the read within the size told in the length header: with 1000 bytes in the file and
    // 900 sent, a room of 500 is cut to 100. The cast loses nothing, because left is smaller than
    // a UINT16 value here.
    if (room > left) room = (UINT16)left;
    p_cb->cout_active = TRUE;
    bta_fs_co_read(p_cb->fd, p_cb->p_start, room, BTA_PR_CI_READ_EVT, 0, p_cb->app_id);
}

void bta_pr_ci_open(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    const tBTA_FS_CI_OPEN_EVT* p = (const tBTA_FS_CI_OPEN_EVT*)p_data;
    p_cb->cout_active = FALSE;
    // The open can finish after the job was given up. The file is closed on the spot, because its
    // descriptor was not stored in p_cb->fd and later cleanup would miss it.
    if (p_cb->service != BTA_PR_SVC_OPP || !p_cb->pushing) {
        if (p->status == BTA_FS_CO_OK && p->fd >= 0) bta_fs_co_close(p->fd, p_cb->app_id);
        return;
    }
    if (p->status != BTA_FS_CO_OK) {
        APPL_TRACE_WARNING("BTA_PR: cannot open the document (%d)", p->status);
        bta_pr_done(p_cb, BTA_PR_FAIL);
        return;
    }
    p_cb->fd = p->fd;
    p_cb->obj_size = p->file_size;
    p_cb->first_pkt = TRUE;
    bta_pr_read_next(p_cb);
}

void bta_pr_ci_read(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    const tBTA_FS_CI_READ_EVT* p = (const tBTA_FS_CI_READ_EVT*)p_data;
    p_cb->cout_active = FALSE;
    if (p_cb->p_pkt == NULL || !p_cb->pushing) return;
    if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
        utl_freebuf((void**)&p_cb->p_pkt);
        bta_pr_done(p_cb, BTA_PR_FAIL);
        return;
    }
    p_cb->sent += p->num_read;
    // A file of 2500 bytes with room for 1000 goes as 1000, 1000 and 500; after the third read
    // sent is 2500 and the packet is final. An empty file is final at its first packet, as 0 >= 0.
    BOOLEAN final = p->status == BTA_FS_CO_EOF || p_cb->sent >= p_cb->obj_size;
    BT_HDR* pkt = p_cb->p_pkt;
    // The packet now passes to OBX_PutReq. If the pointer stayed set, bta_pr_close would free the
    // same buffer again.
    p_cb->p_pkt = NULL;
    // The body is closed at the bytes really read, which can be fewer than were asked for.
    OBX_AddBodyEnd(pkt, p_cb->p_start, p->num_read, final);
    p_cb->last_sent = final;
    OBX_PutReq(p_cb->obx_handle, final, pkt);
    bta_pr_progress(p_cb, p_cb->obj_size, p_cb->sent);
}

void bta_pr_obx_put_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    const tBTA_PR_OBX_EVT* p = &p_data->obx;
    UINT8 rsp = p->rsp_code;
    utl_freebuf((void**)&p_data->obx.p_pkt);
    // An answer that comes after bta_pr_trans_cmpl has ended the push must not start another read.
    if (!p_cb->pushing) return;
    // Continue fits only while data remains, and OK only after the final packet. Other pairings,
    // such as OK in the middle of the document, end the job as failed.
    if (rsp == OBX_RSP_CONTINUE && !p_cb->last_sent) {
        bta_pr_read_next(p_cb);
    } else if (rsp == OBX_RSP_OK && p_cb->last_sent) {
        bta_pr_done(p_cb, BTA_PR_OK);
    } else {
        APPL_TRACE_WARNING("BTA_PR: push refused 0x%02x", rsp);
        bta_pr_done(p_cb, rsp == OBX_RSP_UNAUTHORIZED || rsp == OBX_RSP_FORBIDDEN ? BTA_PR_NO_PERMISSION
                                                                                  : BTA_PR_FAIL);
    }
}

void bta_pr_obx_abort_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    utl_freebuf((void**)&p_data->obx.p_pkt);
    // bta_pr_stop_client returned after its abort request, so the disconnect is sent from here
    // once the printer has answered.
    if (p_cb->service == BTA_PR_SVC_OPP && p_cb->obx_handle) OBX_DisconnectReq(p_cb->obx_handle, NULL);
}

/* ---- the Basic Printing job glue ---- */

static void bta_bp_open(const char* p_name, UINT16, UINT32, UINT16 evt, UINT8 app_id) {
    tBTA_PR_CB* p_cb = &bta_pr_cb;
    // The file layer reports with BTA_PR_BP_CI_OPEN_EVT while the sender expects its own event,
    // which bta_pr_process_bp_evt takes back from here. There is one slot, so a second open before
    // the first is answered would overwrite it.
    p_cb->bp_cb.open_evt = evt;
    /* the sender names the document by its base name; it is opened by the job's path */
    const char* path = (p_name && !strcmp(p_name, bta_pr_base(p_cb->path))) ? p_cb->path : "";
    bta_fs_co_open(path, 0, 0, BTA_PR_BP_CI_OPEN_EVT, app_id);
}

static void bta_bp_close(INT32 fd, UINT8 app_id) {
    if (fd >= 0) bta_fs_co_close(fd, app_id);
    // Forgets a descriptor the sender has closed; otherwise bta_pr_close would close it again and
    // could hit a file opened since under the same number.
    if (bta_pr_cb.fd == fd) bta_pr_cb.fd = -1;
}

static void bta_bp_read(INT32 fd, UINT8* p_data, UINT16 len, UINT16 evt, UINT8 app_id) {
    // Held for the answer in the same way as open_evt, so one read can be outstanding at a time.
    bta_pr_cb.bp_cb.read_evt = evt;
    bta_fs_co_read(fd, p_data, len, BTA_PR_BP_CI_READ_EVT, 0, app_id);
}

static void bta_bp_seek(INT32 fd, UINT32 offset, UINT8 origin, UINT8) {
    // Moves the descriptor at once and without a completion event. origin goes to lseek unchanged
    // and has to be a valid whence value.
    if (fd >= 0) lseek(fd, (off_t)offset, origin);
}

static void bta_bp_start_sender(tBTA_PR_CB* p_cb) {
    tBPP_SENDER_START s;
    memset(&s, 0, sizeof s);
    s.service = 0;
    s.co.open = bta_bp_open;
    s.co.close = bta_bp_close;
    s.co.write = NULL;
    s.co.read = bta_bp_read;
    s.co.seek = bta_bp_seek;
    // The callback drops events unless p_cb->service is BTA_PR_SVC_BPP, so bta_pr_start_client
    // sets that before it calls this function.
    s.co.p_cback = bta_pr_bpc_cback;
    memcpy(s.peer, p_cb->bd_addr, BD_ADDR_LEN);
    s.scn = p_cb->scn;
    s.sec_mask = p_cb->sec_mask;
    s.app_id = p_cb->app_id;
    BPP_StartSender(&s);
}

static void bta_bp_create_job(tBTA_PR_CB* p_cb) {
    tBPP_JOB_ATTR j;
    memset(&j, 0, sizeof j);
    j.job_name = bta_pr_base(p_cb->path);
    j.doc_format = bta_pr_doc_mime(p_cb);
    j.cancel_on_lost_link = 0;
    if (p_cb->has_bp) {
        j.copies = p_cb->bp.copies;
        j.number_up = p_cb->bp.number_up;
        // An empty media size is given as NULL, so the sender sees no value instead of an empty
        // name.
        j.media_size = p_cb->bp.media_size[0] ? p_cb->bp.media_size : NULL;
        j.sides = bta_pr_bit_index(p_cb->bp.sides);
        j.orientation = bta_pr_bit_index(p_cb->bp.orientation);
        j.quality = bta_pr_bit_index(p_cb->bp.quality);
        j.media_type = p_cb->bp.media_type;
    }
    // A zero result means only that the request was accepted for sending. The printer's answer
    // comes to bta_pr_bpc_cback as a create-job event, and the document is sent from there.
    if (BPP_CreateJob(&j, p_cb->has_bp && p_cb->bp.precise_job) != 0) bta_pr_done(p_cb, BTA_PR_FAIL);
}

/* the capabilities of a printer-attributes answer, given while the answer is in hand */
static void bta_bp_get_pr_attr_rsp(tBTA_PR_CB* p_cb, const tBPP_SND_RESULT* r) {
    // The attributes are freed right after the callback, so an application that wants to keep them
    // has to copy them while it runs. If none could be built the callback still comes, with the
    // search results alone.
    tBTA_PR_BP_ATTR* a = bta_pr_caps_from_attrs(r);
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    ev.caps.services = p_cb->found;
    ev.caps.op_doc_fmts = p_cb->op_fmts;
    if (a != NULL)
        for (const tBTA_PR_LIST* n = a->p_doc_fmts; n; n = n->p_next) {
            UINT8 bit = bta_pr_type_bit(n->p_text);
            // 0xFF means that the type has no bit, and a shift that wide would be undefined. A
            // type with bit 3 adds 0x8.
            if (bit != 0xFF) ev.caps.bp_doc_fmts |= 1u << bit;
        }
    ev.caps.p_bp_attr = a;
    bta_pr_callback(p_cb, BTA_PR_GETCAPS_EVT, &ev);
    bta_pr_free_bp_attr(a);
    bta_pr_done(p_cb, r->op_status == 0 ? BTA_PR_OK : BTA_PR_FAIL);
}

static const char* bta_pr_bp_evt_name(UINT8 e) {
    static const char* const n[] = {"BPP_SND_START_EVT",           "BPP_SND_CON_EVT",
                                    "BPP_SND_CLOSE_EVT",           "BPP_SND_AUTH_EVT",
                                    "BPP_SND_PROGRESS_EVT",        "BPP_SND_DOC_CMPL_EVT",
                                    "BPP_SND_ABORT_EVT",           "BPP_SND_GET_PR_ATTR_EVT",
                                    "BPP_SND_CREATE_JOB_EVT",      "BPP_SND_GET_JOB_ATTR_EVT",
                                    "BPP_SND_CANCEL_JOB_EVT",      "BPP_SND_GET_EVENT_EVT",
                                    "BPP_SND_CREATE_PREC_JOB_EVT", "BPP_SND_GET_MARGIN_EVT",
                                    "BPP_SND_GET_REF_OBJ_EVT",     "BPP_SND_TIMEOUT_EVT"};
    // A code past the end of the table gets a fixed name instead of a read beyond the array.
    return e < sizeof n / sizeof n[0] ? n[e] : "unknown";
}

static const char* bta_pr_bp_chnl_name(UINT8 c) {
    return c == BPP_JOB_CHNL   ? "BPP_JOB_CHANNEL"
           : c == BPP_STS_CHNL ? "BPP_STATUS_CHANNEL"
           : c == BPP_OBJ_CHNL ? "BPP_OBJECT_CHANNEL"
                               : "unknown";
}

static void bta_pr_bp_stop(tBTA_PR_CB* p_cb) {
    tBTA_PR_BP_CB* bp = &p_cb->bp_cb;
    // A user stop, the answer to an abort and bta_pr_close can each ask for this; the flag lets
    // the first through. The status channel is taken down first, while the sender still runs.
    if (bp->stopping) return;
    bp->stopping = TRUE;
    if (bp->sts_conn) BPP_DisconnStatusService();
    BPP_StopSender();
}

// Where object push has a like event, the sender's is posted as the same message; the others are
// handled in place. A print runs from the job channel's connection to the created job, the sent
// document and its completion, while job states come separately over the status channel.
void bta_pr_bpc_cback(UINT8, UINT8 chnl, UINT8 event, void* p_data) {
    tBTA_PR_CB* p_cb = &bta_pr_cb;
    tBTA_PR_BP_CB* bp = &p_cb->bp_cb;
    if (appl_trace_level >= 4)
        APPL_TRACE_EVENT("EVENT from BPP: bta_pr_bpc_cback: event %s[%d], channel %s[%d]",
                         bta_pr_bp_evt_name(event), event, bta_pr_bp_chnl_name(chnl), chnl);
    // bta_pr_close_complete clears service, so an event that straggles in afterwards cannot touch
    // the next job's data.
    if (p_cb->service != BTA_PR_SVC_BPP) return;
    switch (event) {
        case BPP_SND_START_EVT:
            // A sender that did not start has no connection whose loss could end the job, so a
            // close event with a failure status is posted in its place. On another channel the
            // failure is let pass.
            if (*(UINT8*)p_data != 0 && chnl == BPP_JOB_CHNL) {
                APPL_TRACE_WARNING("BTA_PR: printing sender did not start (%d)", *(UINT8*)p_data);
                bta_pr_post_obx(BTA_PR_OBX_CLOSE_EVT, 0, BTA_PR_FAIL, NULL, NULL);
            }
            break;
        case BPP_SND_CON_EVT:
            if (chnl == BPP_JOB_CHNL) {
                bp->job_conn = TRUE;
                bta_pr_post_obx(BTA_PR_OBX_CONN_RSP_EVT, OBX_RSP_OK, 0, NULL, NULL);
            } else if (chnl == BPP_STS_CHNL) {
                bp->sts_conn = TRUE;
                // The request needs both a job id and the status channel, and these can come in
                // either order. Whichever is second sends it: here if the job was created first,
                // in the create-job case if the channel was already up.
                if (bp->want_event && bp->job_id) {
                    bp->want_event = FALSE;
                    BPP_GetEvent(bp->job_id);
                }
            }
            break;
        case BPP_SND_CLOSE_EVT:
            if (chnl == BPP_JOB_CHNL) {
                bp->job_conn = FALSE;
                bta_pr_post_obx(BTA_PR_OBX_CLOSE_EVT, 0, 0, NULL, NULL);
            } else if (chnl == BPP_STS_CHNL) {
                bp->sts_conn = FALSE;
            }
            break;
        case BPP_SND_AUTH_EVT: {
            const tBPP_AUTH_DATA* d = (const tBPP_AUTH_DATA*)p_data;
            tBTA_PR_AUTH a;
            memset(&a, 0, sizeof a);
            a.userid_required = d->userid_required;
            // A realm longer than the array is cut to fit. It can then fill the array without a
            // terminator, so a reader has to go by realm_len.
            a.realm_len = d->realm_len < sizeof a.realm ? d->realm_len : (UINT8)sizeof a.realm;
            if (d->p_realm) memcpy(a.realm, d->p_realm, a.realm_len);
            bta_pr_post_obx(BTA_PR_OBX_PASSWORD_EVT, 0, 0, NULL, &a);
            break;
        }
        case BPP_SND_PROGRESS_EVT:
            if (chnl == BPP_JOB_CHNL) {
                const tBPP_PROGRESS* pr = (const tBPP_PROGRESS*)p_data;
                // The sender gives the bytes of each step and the application gets the running
                // sum: steps of 400 and 600 are reported as 400 and then 1000. A total of 0 is
                // passed on as the unknown size.
                bp->sent += pr->bytes;
                bta_pr_progress(p_cb, pr->total ? pr->total : 0xFFFFFFFF, bp->sent);
            }
            break;
        case BPP_SND_DOC_CMPL_EVT: {
            UINT8 st = *(UINT8*)p_data;
            bp->sending = FALSE;
            tBTA_PR ev;
            memset(&ev, 0, sizeof ev);
            // The application sees the sender's own status code here, while bta_pr_done reduces it
            // to OK or failed for the close.
            ev.status = st;
            bta_pr_callback(p_cb, BTA_PR_BP_DOC_CMPL_EVT, &ev);
            bta_pr_done(p_cb, st == BPP_DOC_OK ? BTA_PR_OK : BTA_PR_FAIL);
            break;
        }
        case BPP_SND_ABORT_EVT:
            bp->sending = FALSE;
            // Completes a stop begun in bta_pr_stop_client, which left the channels up so that the
            // abort could be answered.
            if (bp->aborting) bta_pr_bp_stop(p_cb);
            break;
        case BPP_SND_GET_PR_ATTR_EVT:
            if (p_cb->getcaps) bta_bp_get_pr_attr_rsp(p_cb, (const tBPP_SND_RESULT*)p_data);
            break;
        case BPP_SND_CREATE_JOB_EVT:
        case BPP_SND_CREATE_PREC_JOB_EVT: {
            const tBPP_SND_RESULT* r = (const tBPP_SND_RESULT*)p_data;
            // A zero job id counts as a refusal even with a good status, because the document and
            // the event request both name the job by it, and zero in bp->job_id means that there
            // is no job.
            if (r->op_status != 0 || r->job_id == 0) {
                APPL_TRACE_WARNING("BTA_PR: the printer refused the job (0x%04x)", r->op_status);
                bta_pr_done(p_cb, BTA_PR_FAIL);
                break;
            }
            bp->job_id = r->job_id;
            if (bp->sts_conn)
                BPP_GetEvent(bp->job_id);
            else
                bp->want_event = TRUE;
            // Set before the call, so that an event delivered from within BPP_SendDoc can clear it
            // and is not overwritten afterwards.
            bp->sending = TRUE;
            if (BPP_SendDoc(bp->job_id, bta_pr_base(p_cb->path), bta_pr_doc_mime(p_cb), 0) != 0) {
                bp->sending = FALSE;
                bta_pr_done(p_cb, BTA_PR_FAIL);
            }
            break;
        }
        case BPP_SND_GET_EVENT_EVT: {
            const tBPP_SND_RESULT* r = (const tBPP_SND_RESULT*)p_data;
            tBTA_PR ev;
            memset(&ev, 0, sizeof ev);
            ev.job.job_state = r->job_state;
            ev.job.pr_state = r->printer_state;
            ev.job.state_reason = r->state_reasons;
            bta_pr_callback(p_cb, BTA_PR_JOB_STATUS_EVT, &ev);
            break;
        }
        case BPP_SND_GET_REF_OBJ_EVT: {
            /* referenced objects are not offered with the documents this client sends */
            BPP_GetRefObjRsp(NULL);
            break;
        }
        case BPP_SND_TIMEOUT_EVT:
            bta_pr_post_obx(BTA_PR_OBX_TOUT_EVT, 0, 0, NULL, NULL);
            break;
        case BPP_SND_ERROR_EVT:
            // Trouble on the status or object channel is not held against the document.
            if (chnl == BPP_JOB_CHNL) {
                APPL_TRACE_WARNING("BTA_PR: printing sender error %d", *(UINT8*)p_data);
                bp->sending = FALSE;
                bta_pr_done(p_cb, BTA_PR_FAIL);
            }
            break;
        default:
            APPL_TRACE_DEBUG("bta_pr_bpc_cback unhandled event");
            break;
    }
}

void bta_pr_process_bp_evt(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    tBTA_PR_BP_CB* bp = &p_cb->bp_cb;
    switch (p_data->hdr.event) {
        case BTA_PR_BP_CANCEL_STATUS_EVT:
            // Gives up the job reports only; the job channel and the document carry on.
            if (bp->sts_conn) BPP_DisconnStatusService();
            break;
        case BTA_PR_BP_CI_READ_EVT: {
            const tBTA_FS_CI_READ_EVT* p = (const tBTA_FS_CI_READ_EVT*)p_data;
            GOEP_ReadRsp(p->fd, p->status, p->num_read, bp->read_evt);
            break;
        }
        case BTA_PR_BP_CI_OPEN_EVT: {
            const tBTA_FS_CI_OPEN_EVT* p = (const tBTA_FS_CI_OPEN_EVT*)p_data;
            // Remembered so that bta_pr_close can close the document if the sender ends without
            // calling bta_bp_close.
            if (p->status == BTA_FS_CO_OK) p_cb->fd = p->fd;
            GOEP_OpenRsp(p->fd, p->status, p->file_size, bp->open_evt);
            break;
        }
        case BTA_PR_BP_REF_OBJ_EVT: {
            const tBTA_PR_API_REF_OBJ* p = (const tBTA_PR_API_REF_OBJ*)p_data;
            BPP_GetRefObjRsp(p->p_path);
            break;
        }
        default:
            break;
    }
}

/* ---- connecting and closing ---- */

void bta_pr_start_client(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    // cur_cand still names the candidate whose search succeeded; found collects it for the
    // capabilities report.
    UINT32 svc = p_cb->cand[p_cb->cur_cand];
    p_cb->scn = p_data->sdp_ok.scn;
    p_cb->found |= svc;
    if (svc == BTA_OPP_SERVICE_MASK) p_cb->op_fmts = p_data->sdp_ok.op_fmts;
    if (svc == BTA_BPP_SERVICE_MASK) {
        p_cb->service = BTA_PR_SVC_BPP;
        bta_bp_start_sender(p_cb);
        return;
    }
    if (svc == BTA_BIP_SERVICE_MASK) {
        /* the imaging client finds the responder's channel again by its own search */
        p_cb->service = BTA_PR_SVC_BIP;
        p_bta_pr_cfg->p_bi_action[BTA_PR_BI_REGISTER](p_cb, &p_data->hdr);
        return;
    }
    p_cb->service = BTA_PR_SVC_OPP;
    if (p_cb->getcaps) {
        /* what an object push printer can take is all in its record */
        tBTA_PR ev;
        memset(&ev, 0, sizeof ev);
        ev.caps.services = p_cb->found;
        ev.caps.op_doc_fmts = p_cb->op_fmts;
        bta_pr_callback(p_cb, BTA_PR_GETCAPS_EVT, &ev);
        bta_pr_done(p_cb, BTA_PR_OK);
        return;
    }
    tOBX_STATUS st = OBX_AllocSession(NULL, p_cb->scn, NULL, bta_pr_obx_cback, &p_cb->obx_handle);
    // The security demand is tied to the channel before the connection is requested, so that it
    // applies to this link.
    BTM_SetSecurityLevel(TRUE, "BTA_PR", BTA_PR_SEC_ID, p_cb->sec_mask, 3, 3, p_cb->scn);
    BT_HDR* pkt = st == OBX_SUCCESS ? OBX_HdrInit(p_cb->obx_handle, OBX_CMD_POOL_SIZE) : NULL;
    st = pkt ? OBX_CreateSession(p_cb->bd_addr, BTA_PR_PKT_SIZE, FALSE, 0, p_cb->obx_handle, pkt)
             : OBX_RESOURCES;
    APPL_TRACE_EVENT("BTA_PR: object push connecting on channel %d, status %d", p_cb->scn, st);
    if (st != OBX_SUCCESS) {
        // A session that was not created gives no close indication, so the event is posted here.
        // The zero handle keeps bta_pr_stop_client from using the session.
        p_cb->obx_handle = 0;
        p_cb->close_status = BTA_PR_FAIL;
        bta_pr_post_obx(BTA_PR_OBX_CLOSE_EVT, 0, BTA_PR_FAIL, NULL, NULL);
    }
}

// Object push and the printing sender's job channel both arrive here, the latter through the
// message posted by bta_pr_bpc_cback. A capability query gets no BTA_PR_OPEN_EVT.
void bta_pr_obx_conn_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    utl_freebuf((void**)&p_data->obx.p_pkt);
    bta_sys_conn_open(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    ev.service = p_cb->service;
    if (!p_cb->getcaps) bta_pr_callback(p_cb, BTA_PR_OPEN_EVT, &ev);
    if (p_cb->service == BTA_PR_SVC_BPP) {
        bta_pr_post(BTA_PR_BP_ACTIVE_EVT);
        if (p_cb->getcaps) {
            if (BPP_GetPrAttrs(0xFFFFFFFF, BPP_JOB_CHNL) != 0) bta_pr_done(p_cb, BTA_PR_FAIL);
            return;
        }
        /* the job's states come over the status channel */
        BPP_ConnStatusService();
        // Does not wait for the status channel; want_event covers a job id that arrives before it.
        bta_bp_create_job(p_cb);
        return;
    }
    // Has to be set before the open, because bta_pr_ci_open closes the file and gives up when it
    // is FALSE.
    p_cb->pushing = TRUE;
    p_cb->sent = 0;
    p_cb->cout_active = TRUE;
    bta_fs_co_open(p_cb->path, 0, 0, BTA_PR_CI_OPEN_EVT, p_cb->app_id);
}

// Asks for an orderly end and can return long before it is reached: an abort if a document is on
// its way, then the disconnect. Resources are released in bta_pr_close when the close event
// arrives.
void bta_pr_stop_client(tBTA_PR_CB* p_cb, tBTA_PR_DATA*) {
    if (p_cb->service == BTA_PR_SVC_BIP) {
        bta_pr_bi_stop(p_cb);
        return;
    }
    if (p_cb->service == BTA_PR_SVC_BPP) {
        tBTA_PR_BP_CB* bp = &p_cb->bp_cb;
        // Only the first stop tries an abort. A second one finds aborting set and stops the sender
        // without waiting for the printer's answer.
        if (bp->sending && !bp->aborting && bp->job_conn) {
            /* the printer drops the part it has when the Put is aborted */
            bp->aborting = TRUE;
            if (p_cb->close_status == BTA_PR_OK) p_cb->close_status = BTA_PR_ABORTED;
            if (BPP_AbortDoc(0, BPP_JOB_CHNL) == 0) return;
        }
        bta_pr_bp_stop(p_cb);
        return;
    }
    if (p_cb->service == BTA_PR_SVC_OPP && p_cb->obx_handle) {
        // A completed push is only disconnected. After an abort request, a repeated stop finds
        // abort_sent set and goes straight to the disconnect.
        if (p_cb->pushing && !p_cb->cmpl_posted && !p_cb->abort_sent) {
            p_cb->abort_sent = TRUE;
            p_cb->close_status = BTA_PR_ABORTED;
            utl_freebuf((void**)&p_cb->p_pkt);
            if (OBX_AbortReq(p_cb->obx_handle, NULL) == OBX_SUCCESS) return;
        }
        if (OBX_DisconnectReq(p_cb->obx_handle, NULL) == OBX_SUCCESS) return;
    }
    /* nothing on the air: closed at once */
    if (p_cb->close_status == BTA_PR_OK && !p_cb->cmpl_posted) p_cb->close_status = BTA_PR_ABORTED;
    // A zero status in the event makes bta_pr_close keep the close_status settled above.
    bta_pr_post_obx(BTA_PR_OBX_CLOSE_EVT, 0, 0, NULL, NULL);
}

void bta_pr_trans_cmpl(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    UINT8 st = p_data->obx.status;
    // The first bad status wins, so an abort already noted is not replaced by the result that
    // follows from it.
    if (p_cb->close_status == BTA_PR_OK) p_cb->close_status = st;
    p_cb->pushing = FALSE;
    // In a Basic Printing job the sender closes the document through bta_bp_close, so only the
    // object push file is closed here.
    if (p_cb->fd >= 0 && p_cb->service == BTA_PR_SVC_OPP) {
        bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
    }
}

// Releases what the job still holds and settles its status. A link lost halfway through a print
// ends as BTA_PR_FAIL, a stopped job stays BTA_PR_ABORTED, and one that completed well stays
// BTA_PR_OK. The application hears of it later, from bta_pr_close_complete.
void bta_pr_close(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    if (p_data && p_data->hdr.event == BTA_PR_OBX_CLOSE_EVT) {
        utl_freebuf((void**)&p_data->obx.p_pkt);
        if (p_data->obx.status && p_cb->close_status == BTA_PR_OK) p_cb->close_status = p_data->obx.status;
    }
    /* a close that comes before the job ended is a failed job */
    if (!p_cb->cmpl_posted && p_cb->close_status == BTA_PR_OK && !p_cb->getcaps)
        p_cb->close_status = BTA_PR_FAIL;
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->fd >= 0) {
        bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
    }
    if (p_cb->service == BTA_PR_SVC_BPP && !p_cb->bp_cb.stopping) {
        /* the job channel is gone: the rest of the sender goes with it */
        bta_pr_bp_stop(p_cb);
    }
    p_cb->pushing = FALSE;
    p_cb->obx_handle = 0;
    bta_pr_post(BTA_PR_CLOSE_CMPL_EVT);
}

void bta_pr_close_complete(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    // A failed search names its own reason only if none is noted yet; a job cut short by a disable
    // stays BTA_PR_ABORTED.
    if (p_data && p_data->hdr.event == BTA_PR_SDP_FAIL_EVT && p_cb->close_status == BTA_PR_OK)
        p_cb->close_status = BTA_PR_NO_SERVICE;
    if (p_cb->service) bta_sys_conn_close(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
    if (p_cb->fd >= 0) {
        bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
    }
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    ev.status = p_cb->close_status;
    // Reset before the callback, so the application is told of the close when the client is
    // already idle.
    p_cb->service = 0;
    p_cb->state = BTA_PR_IDLE_ST;
    bta_pr_callback(p_cb, BTA_PR_CLOSE_EVT, &ev);
    // A disable requested during the job takes effect only now, after the close event has been
    // delivered.
    if (p_cb->disabling) bta_pr_initialize(p_cb, p_data);
}

void bta_pr_obx_password(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    utl_freebuf((void**)&p_data->obx.p_pkt);
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    ev.auth = p_data->obx.auth;
    bta_pr_callback(p_cb, BTA_PR_AUTH_EVT, &ev);
}

void bta_pr_send_authrsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    const tBTA_PR_API_AUTHRSP* a = &p_data->auth;
    if (p_cb->service == BTA_PR_SVC_BIP) {
        p_bta_pr_cfg->p_bi_action[BTA_PR_BI_AUTH_RSP](p_cb, &p_data->hdr);
    } else if (p_cb->service == BTA_PR_SVC_BPP) {
        tBPP_AUTH_RSP r = {a->password, a->userid, a->password_len, a->userid_len};
        BPP_AuthRsp(&r);
    } else if (p_cb->obx_handle) {
        // A user id of length zero is passed as a null pointer, so the answer carries none.
        OBX_AuthResponse(p_cb->obx_handle, (const UINT8*)a->password, a->password_len,
                         a->userid_len ? (const UINT8*)a->userid : NULL, a->userid_len, FALSE);
    }
}

void bta_pr_obx_timeout(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data) {
    utl_freebuf((void**)&p_data->obx.p_pkt);
    APPL_TRACE_WARNING("BTA_PR: the printer did not answer in time");
    // Set directly as well, because bta_pr_done does nothing if a completion was posted before. It
    // also replaces an abort noted earlier.
    p_cb->close_status = BTA_PR_FAIL;
    bta_pr_done(p_cb, BTA_PR_FAIL);
}

void bta_pr_ignore_obx(tBTA_PR_CB*, tBTA_PR_DATA* p_data) {
    // The message owns the packet, so it has to be released even where the event itself has no
    // use.
    utl_freebuf((void**)&p_data->obx.p_pkt);
}

void bta_pr_initialize(tBTA_PR_CB* p_cb, tBTA_PR_DATA*) {
    utl_freebuf((void**)&p_cb->p_db);
    utl_freebuf((void**)&p_cb->p_pkt);
    if (p_cb->fd >= 0) bta_fs_co_close(p_cb->fd, p_cb->app_id);
    // Marks that no file is held. Zero would not do, as it is a valid descriptor and the close
    // paths test for fd >= 0.
    p_cb->fd = -1;
    p_cb->disabling = FALSE;
    /* a disabled client takes nothing more until it is enabled again */
    p_cb->enabled = FALSE;
}

// Only marks the client; bta_pr_close_complete sees the mark and does the teardown. A job under
// way is reported as aborted whatever status it had, and clearing want_event keeps a status
// channel that connects late from sending an event request.
void bta_pr_set_disable(tBTA_PR_CB* p_cb, tBTA_PR_DATA*) {
    if (p_cb->state != BTA_PR_IDLE_ST) p_cb->close_status = BTA_PR_ABORTED;
    p_cb->bp_cb.want_event = FALSE;
    p_cb->disabling = TRUE;
}
