/* The printing API: each function copies its arguments into one message for "BTU". */
#include <string.h>

#include "bpp_int.h"
#include "goep_api.h"

/* a message of the given code for a channel and handle, cleared, with room behind it */
tBPP_MSG* bpp_msg_alloc(UINT16 event, UINT8 chnl, UINT8 handle, UINT16 extra) {
    // The extra bytes follow the fixed struct in the same buffer, so strings placed there by
    // bpp_msg_str live exactly as long as the message.
    UINT16 n = (UINT16)(sizeof(tBPP_MSG) + extra);
    tBPP_MSG* p = (tBPP_MSG*)GKI_getbuf(n);
    if (p == NULL) return NULL;
    // Senders rely on this clearing: a field they leave alone reads as 0 or NULL in the handler.
    memset((void*)p, 0, n);
    p->hdr.event = event;
    // The header's offset and layer_specific fields are reused to carry the channel and the
    // handle; run() in the client core fills them the same way.
    p->hdr.offset = chnl;
    p->hdr.layer_specific = handle;
    p->hdr.len = 0; /* bytes used behind the fixed part */
    return p;
}

// Appends a copy of s, with its terminator, behind the fixed struct and returns the copy's
// address. *p_used is the running offset: with "a.txt" and then "text/plain" the copies start at 0
// and 6, and it ends at 17. The caller must have reserved slen() bytes for each string. A NULL s
// takes no room and stays NULL.
const char* bpp_msg_str(tBPP_MSG* p, UINT16* p_used, const char* s) {
    if (s == NULL) return NULL;
    char* d = (char*)(p + 1) + *p_used;
    size_t n = strlen(s);
    memcpy(d, s, n + 1);
    *p_used = (UINT16)(*p_used + n + 1);
    return d;
}

/* the SOAP record a message owns, once the message was handled */
void bpp_free_soap(tBPP_MSG* p) {
    // Deleting NULL does nothing, and the pointer is cleared afterwards, so a second call on the
    // same message has no effect.
    delete p->soap.p_soap;
    p->soap.p_soap = NULL;
}

namespace {

// Room a string needs in bpp_msg_str, terminator included; 0 for NULL, which bpp_msg_str does not
// store.
UINT16 slen(const char* s) {
    return s ? (UINT16)(strlen(s) + 1) : 0;
}

/* a text cut to at most max bytes */
std::string cut(const char* s, size_t max) {
    if (s == NULL) return std::string();
    std::string t(s);
    if (t.size() > max) t.resize(max);
    return t;
}

// Hands the message on and gives 0, or gives 4 when there is none. Taking NULL lets callers pass
// the result of bpp_msg_alloc straight in.
UINT8 post(tBPP_MSG* p) {
    if (p == NULL) return 4;
    GOEP_SendMsg(p);
    return 0;
}

// Takes over h whatever the outcome: it is deleted here when no message can be had, otherwise it
// travels in the message until bpp_free_soap. Callers must not touch h after this call.
UINT8 post_soap(UINT16 event, UINT8 chnl, UINT8 handle, tBPP_SOAP_HOLD* h) {
    tBPP_MSG* p = bpp_msg_alloc(event, chnl, handle, 0);
    if (p == NULL) {
        delete h;
        return 4;
    }
    // The operation is repeated in the message itself, where proc_soap_get checks it before it
    // builds the request text.
    p->soap.op = h->m.op;
    p->soap.op_status = h->m.op_status;
    p->soap.p_soap = h;
    GOEP_SendMsg(p);
    return 0;
}

// Starts a record with no status, as a request needs it; sr_answer puts the real status in for an
// answer.
tBPP_SOAP_HOLD* hold(UINT16 op) {
    tBPP_SOAP_HOLD* h = new tBPP_SOAP_HOLD();
    h->m.op = op;
    h->m.op_status = BPP_NO_STATUS;
    return h;
}

// Common end of the printer's SOAP answers: same event for all of them, told apart by the
// operation in the record.
void sr_answer(UINT8 handle, UINT8 chnl, tBPP_SOAP_HOLD* h, UINT16 op_status) {
    h->m.op_status = op_status;
    post_soap(BPP_SR_API_GET_RSP_EVT, chnl, handle, h);
}

}  // namespace

void BPP_StartSender(const tBPP_SENDER_START* p_start) {
    if (p_start == NULL) return;
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_API_START_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0);
    if (p == NULL) return;
    // The whole struct is copied, so the caller's own may go out of scope once this returns.
    p->snd_start = *p_start;
    BPP_TRACE_DEBUG("msg_size: %d", (int)sizeof(*p_start));
    GOEP_SendMsg(p);
}

void BPP_StopSender(void) {
    post(bpp_msg_alloc(BPP_CL_API_STOP_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0));
}

// Same event as BPP_StartSender, told apart by the channel. No data is needed, because
// bpp_sts_clt_start takes the peer and the call-outs from the running job channel.
void BPP_ConnStatusService(void) {
    post(bpp_msg_alloc(BPP_CL_API_START_EVT, BPP_STS_CHNL, BPP_SND_HANDLE, 0));
}

void BPP_DisconnStatusService(void) {
    post(bpp_msg_alloc(BPP_CL_API_STOP_EVT, BPP_STS_CHNL, BPP_SND_HANDLE, 0));
}

// A NULL answer, or one without a password or user id, is still posted; the lengths then stay 0
// from the cleared message.
void BPP_AuthRsp(const tBPP_AUTH_RSP* r) {
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_API_AUTH_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0);
    if (p == NULL) return;
    if (r && r->p_password && r->password_len) {
        // Longer input is cut, not refused: a password of 20 bytes goes out as its first 16. The
        // texts are counted by length and carry no terminator.
        p->pswd.password_len = r->password_len > 16 ? 16 : r->password_len;
        memcpy(p->pswd.password, r->p_password, p->pswd.password_len);
    }
    if (r && r->p_userid && r->userid_len) {
        p->pswd.userid_len = r->userid_len > 30 ? 30 : r->userid_len;
        memcpy(p->pswd.userid, r->p_userid, p->pswd.userid_len);
    }
    GOEP_SendMsg(p);
}

// Unlike the other requests this one gives 7, not 4, when the message cannot be allocated.
UINT8 BPP_CreateJob(const tBPP_JOB_ATTR* p_job, UINT8 precise) {
    tBPP_SOAP_HOLD* h = hold(precise ? BPP_OP_CREATE_PRECISE_JOB : BPP_OP_CREATE_JOB);
    h->m.attrs = bpp_build_soap_req(p_job);
    return post_soap(BPP_CL_API_GET_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, h) ? 7 : 0;
}

UINT8 BPP_SendDoc(UINT32 job_id, const char* p_file_name, const char* p_mime_type, UINT8 ref_objs) {
    // Room for both strings is reserved up front, since the message cannot grow once bpp_msg_str
    // starts to fill it.
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_API_PUT_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE,
                                (UINT16)(slen(p_file_name) + slen(p_mime_type)));
    if (p == NULL) return 4;
    UINT16 used = 0;
    p->put.job_id = job_id;
    p->put.ref_objs = ref_objs;
    p->put.p_name = bpp_msg_str(p, &used, p_file_name);
    p->put.p_mime = bpp_msg_str(p, &used, p_mime_type);
    BPP_TRACE_DEBUG("BPP_SendDoc(): p_mime_type [%s], p_file_name [%s]", p_mime_type ? p_mime_type : "",
                    p_file_name ? p_file_name : "");
    return post(p);
}

// Two different requests share this call. Job id 0 aborts the document being sent and goes to the
// job channel whatever chnl says; another id asks the printer to cancel that job, as a SOAP
// request on chnl.
UINT8 BPP_AbortDoc(UINT32 job_id, UINT8 chnl) {
    if (job_id == 0) return post(bpp_msg_alloc(BPP_CL_API_ABORT_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0));
    BPP_TRACE_DEBUG("BPP_AbortDoc(): job_id [%d]", (int)job_id);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_CANCEL_JOB);
    h->m.job_id = job_id;
    return post_soap(BPP_CL_API_GET_EVT, chnl, BPP_SND_HANDLE, h);
}

UINT8 BPP_GetPrAttrs(UINT32 attr_mask, UINT8 chnl) {
    BPP_TRACE_DEBUG("BPP_GetPrAttrs() attr_mask: %08x", (unsigned)attr_mask);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_PR_ATTRS);
    h->m.attr_mask = attr_mask;
    return post_soap(BPP_CL_API_GET_EVT, chnl, BPP_SND_HANDLE, h);
}

UINT8 BPP_GetJobAttrs(UINT32 attr_mask, UINT32 job_id, UINT8 chnl) {
    BPP_TRACE_DEBUG("BPP_GetJobAttrs() attr_mask: [%08x]", (unsigned)attr_mask);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_JOB_ATTRS);
    h->m.attr_mask = attr_mask;
    h->m.job_id = job_id;
    return post_soap(BPP_CL_API_GET_EVT, chnl, BPP_SND_HANDLE, h);
}

// Goes out on the status channel, so waiting for events does not hold up documents on the job
// channel.
UINT8 BPP_GetEvent(UINT32 job_id) {
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_EVENT);
    h->m.job_id = job_id;
    return post_soap(BPP_CL_API_GET_EVT, BPP_STS_CHNL, BPP_SND_HANDLE, h);
}

UINT8 BPP_GetMargin(const char* p_media_size, UINT32 media_type) {
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_MARGINS);
    h->m.media_type = (UINT16)media_type;
    if (p_media_size) {
        h->media_size = p_media_size;
        // The pointer refers to the record's own string, so it must be taken after the assignment,
        // and the string must not change from then on.
        h->m.media_size = h->media_size.c_str();
    }
    return post_soap(BPP_CL_API_GET_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, h);
}

// p_result must be the very pointer the event delivered: ca_free_mem compares it with the current
// answer record and ignores another one.
UINT8 BPP_FreePrAttrMem(void* p_result, UINT8 chnl) {
    BPP_TRACE_DEBUG("BPP_FreePrAttrMem()");
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_API_FREE_MEM_EVT, chnl, BPP_SND_HANDLE, 0);
    if (p) p->free_mem.p_result = p_result;
    return post(p);
}

void BPP_GetRefObjRsp(const char* p_file_name) {
    // Handle 1 is the one ca_put gives the sender's referenced-object server. A NULL name is
    // passed on as NULL.
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_GET_RSP_EVT, BPP_OBJ_CHNL, 1, slen(p_file_name));
    if (p == NULL) return;
    UINT16 used = 0;
    p->name.p_name = bpp_msg_str(p, &used, p_file_name);
    GOEP_SendMsg(p);
}

void BPP_StartPrinter(const tBPP_PRINTER_START* p_start) {
    if (p_start == NULL) return;
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_START_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0);
    if (p == NULL) return;
    // Start and stop of the printer share one event and differ in req alone: 0 starts with the
    // settings in rec, 1 stops. BPP_PrClose uses 2, with the stop event, for a single handle.
    p->setup.req = 0;
    p->setup.rec = *p_start;
    BPP_TRACE_DEBUG("msg_size: %d", (int)sizeof(*p_start));
    GOEP_SendMsg(p);
}

void BPP_StopPrinter(void) {
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_START_EVT, BPP_JOB_CHNL, BPP_SND_HANDLE, 0);
    if (p == NULL) return;
    p->setup.req = 1;
    BPP_TRACE_DEBUG("msg_size: %d", 0);
    GOEP_SendMsg(p);
}

void BPP_PrClose(UINT8 handle) {
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_STOP_EVT, BPP_JOB_CHNL, handle, 0);
    if (p) p->setup.req = 2;
    post(p);
}

void BPP_Password(UINT8 handle, const char* p_password, const char* p_userid) {
    /* neither text goes to the log */
    BPP_TRACE_DEBUG("BPP_Password()");
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_PSWD_EVT, BPP_JOB_CHNL, handle, 0);
    if (p == NULL) return;
    // NULL becomes an empty text here and so a length of 0. The cuts to 16 and 30 bytes also keep
    // both lengths within a UINT8.
    std::string pw = cut(p_password, 16), uid = cut(p_userid, 30);
    memcpy(p->pswd.password, pw.data(), pw.size());
    p->pswd.password_len = (UINT8)pw.size();
    memcpy(p->pswd.userid, uid.data(), uid.size());
    p->pswd.userid_len = (UINT8)uid.size();
    GOEP_SendMsg(p);
}

void BPP_NameRsp(UINT8 handle, const char* p_file_name, UINT8 obx_rsp) {
    // The name is cut before the room is computed, so at most 256 bytes are added, terminator
    // included. NULL turns into an empty name, not a NULL pointer.
    std::string name = cut(p_file_name, 255);
    BPP_TRACE_DEBUG("BPP_NameRsp(): name [%s], obx_rsp [x%x]", name.c_str(), obx_rsp);
    tBPP_MSG* p = bpp_msg_alloc(BPP_SR_API_PUT_RSP_EVT, BPP_JOB_CHNL, handle, (UINT16)(name.size() + 1));
    if (p == NULL) return;
    UINT16 used = 0;
    p->name.p_name = bpp_msg_str(p, &used, name.c_str());
    p->name.rsp = obx_rsp;
    GOEP_SendMsg(p);
}

void BPP_CreateJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status) {
    BPP_TRACE_DEBUG("BPP_CreateJobRsp(): job_id [%d], op_stat [%d]", (int)job_id, op_status);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_CREATE_JOB);
    h->m.job_id = job_id;
    sr_answer(handle, BPP_JOB_CHNL, h, op_status);
}

// Differs from BPP_CreateJobRsp in the operation code, which must match the request being
// answered.
void BPP_CreatePreciseJobRsp(UINT8 handle, UINT32 job_id, UINT16 op_status) {
    BPP_TRACE_DEBUG("BPP_CreatePreciseJobRsp(): job_id [%d], op_stat [%d]", (int)job_id, op_status);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_CREATE_PRECISE_JOB);
    h->m.job_id = job_id;
    sr_answer(handle, BPP_JOB_CHNL, h, op_status);
}

// The channel is a parameter because a cancel request may be sent on more than one channel, as in
// BPP_AbortDoc.
void BPP_CancelJobRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, UINT16 op_status) {
    BPP_TRACE_DEBUG("BPP_CancelJobRsp(): job_id [%d], op_stat [%d]", (int)job_id, op_status);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_CANCEL_JOB);
    h->m.job_id = job_id;
    sr_answer(handle, chnl, h, op_status);
}

void BPP_GetMarginsRsp(UINT8 handle, const char* p_margins, UINT16 op_status) {
    BPP_TRACE_DEBUG("BPP_GetMarginsRsp(): margins [%s], op_stat [%d]", p_margins ? p_margins : "", op_status);
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_MARGINS);
    if (p_margins) {
        // As with the media size, the text is kept in the record and m.margins points into it.
        h->margins = p_margins;
        h->m.margins = h->margins.c_str();
    }
    sr_answer(handle, BPP_JOB_CHNL, h, op_status);
}

void BPP_GetPrAttrsRsp(UINT8 handle, UINT8 chnl, const tBPP_ATTR_LIST* p_list, UINT16 op_status) {
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_PR_ATTRS);
    // Without a list the answer carries the status and an empty record.
    if (p_list) h->m.attrs = *p_list;
    sr_answer(handle, chnl, h, op_status);
}

void BPP_GetJobAttrsRsp(UINT8 handle, UINT8 chnl, UINT32 job_id, const tBPP_ATTR_LIST* p_list,
                        UINT16 op_status) {
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_JOB_ATTRS);
    h->m.job_id = job_id;
    if (p_list) h->m.attrs = *p_list;
    sr_answer(handle, chnl, h, op_status);
}

// Answers on the status channel, where BPP_GetEvent sends its request.
void BPP_GetEventRsp(UINT8 handle, const tBPP_ATTR_LIST* p_list, UINT16 op_status) {
    tBPP_SOAP_HOLD* h = hold(BPP_OP_GET_EVENT);
    if (p_list) h->m.attrs = *p_list;
    sr_answer(handle, BPP_STS_CHNL, h, op_status);
}

// Here the printer acts as a client, hence the client event: it connects back to the sender to
// pull objects. The handle names the printer instance, counted from 1.
void BPP_ConRefObjService(UINT8 handle) {
    tBPP_MSG* p = bpp_msg_alloc(BPP_CL_API_START_EVT, BPP_OBJ_CHNL, handle, 0);
    if (p) p->start.service = 2;
    post(p);
}

void BPP_DisconRefObjService(UINT8 handle) {
    post(bpp_msg_alloc(BPP_CL_API_STOP_EVT, BPP_OBJ_CHNL, handle, 0));
}

void BPP_Abort(UINT8 handle) {
    post(bpp_msg_alloc(BPP_CL_API_ABORT_EVT, BPP_OBJ_CHNL, handle, 0));
}

// p_file_name is the local file the object is written to, while p_obj_id is the name sent to the
// peer. The answer arrives as a completion event after the last part was written.
void BPP_GetRefObj(UINT8 handle, const char* p_file_name, const char* p_obj_id, UINT32 offset, UINT32 count,
                   UINT8 with_size) {
    BPP_TRACE_DEBUG("BPP_GetRefObj(): p_obj_id [%s], offset [%d], count [%d], size [%d]",
                    p_obj_id ? p_obj_id : "", (int)offset, (int)count, with_size);
    tBPP_MSG* p =
        bpp_msg_alloc(BPP_CL_API_GET_EVT, BPP_OBJ_CHNL, handle, (UINT16)(slen(p_file_name) + slen(p_obj_id)));
    if (p == NULL) return;
    UINT16 used = 0;
    p->get_obj.p_name = bpp_msg_str(p, &used, p_file_name);
    p->get_obj.p_obj_id = bpp_msg_str(p, &used, p_obj_id);
    p->get_obj.offset = offset;
    p->get_obj.count = count;
    p->get_obj.with_size = with_size;
    GOEP_SendMsg(p);
}
