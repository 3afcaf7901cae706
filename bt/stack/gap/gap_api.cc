/* GAP device services: the device manager's inquiry, discovery, names, modes and class of
 * device behind GAP status codes, and the search of an address by name. */
#include <string.h>

#include "gap_int.h"

// Passes device requests to the device manager and turns its answers into GAP codes and events. A
// request that takes time claims a block in gap_cb.blk, stores its callback and event there, and
// keeps the block only if the command was started. Completions reach btm_cback, which reads the
// payload according to the stored event, frees the block and then calls the user. The search by
// name keeps separate state in gap_cb.findaddr_cb and chains an inquiry with one name request
// after another. GAP_Init must run first, since it clears gap_cb and stores the callbacks the
// requests depend on.
tGAP_CB gap_cb;

static void btm_cback(UINT16 index, void* p_data);
// The device manager's completion callback does not say which request it belongs to, so each block
// index has its own small function that adds the number. The function stored at a given place in
// gap_cb.btm_cback must pass that same index.
static void gap_btm_cback0(void* p1) {
    btm_cback(0, p1);
}
static void gap_btm_cback1(void* p1) {
    btm_cback(1, p1);
}

// A started command becomes GAP_CMD_INITIATED, which is not zero, so callers must not treat every
// code other than GAP_SUCCESS as a failure. A status without a case of its own becomes
// GAP_ERR_PROCESSING.
UINT16 gap_convert_btm_status(UINT8 btm_status) {
    switch (btm_status) {
        case BTM_SUCCESS:
            return GAP_SUCCESS;
        case BTM_CMD_STARTED:
            return GAP_CMD_INITIATED;
        case BTM_BUSY:
            return GAP_ERR_BUSY;
        case BTM_MODE_UNSUPPORTED:
        case BTM_ILLEGAL_VALUE:
            return GAP_ERR_ILL_PARM;
        case BTM_WRONG_MODE:
            return GAP_DEVICE_NOT_UP;
        case BTM_UNKNOWN_ADDR:
            return GAP_BAD_BD_ADDR;
        case 8: /* device timeout */
            return GAP_ERR_TIMEOUT;
        default:
            return GAP_ERR_PROCESSING;
    }
}

void GAP_Init(void) {
    memset(&gap_cb, 0, sizeof(gap_cb));
    gap_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    gap_cb.btm_cback[0] = gap_btm_cback0;
    gap_cb.btm_cback[1] = gap_btm_cback1;
    // Has to follow the memset, which would otherwise wipe the channel callbacks that this call
    // stores in gap_cb.reg_info.
    gap_conn_init();
#ifdef GAP_TEST_ENTRY
    gap_test_entry_init();
#endif
}

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
    if (new_level != BT_TRACE_LEVEL_QUERY) gap_cb.trace_level = new_level;
    return gap_cb.trace_level;
}

UINT16 GAP_ReadLocalDeviceInfo(void) {
    return GAP_ERR_NO_LOCAL_INFO;
}

// Takes the first free block, or returns NULL when all are in use. The result callback is cleared
// here because gap_free_cb leaves it behind, and a stale one would receive the results of a later
// inquiry. The caller must set the event before starting its command, as completions are matched
// by it.
static tGAP_INFO* gap_allocate_cb(void) {
    for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++) {
        tGAP_INFO* p = &gap_cb.blk[i];
        if (!p->in_use) {
            p->gap_cback = NULL;
            p->gap_inq_rslt_cback = NULL;
            p->event = 0;
            p->in_use = TRUE;
            p->index = i;
            return p;
        }
    }
    return NULL;
}

static void gap_free_cb(tGAP_INFO* p_cb) {
    if (p_cb) {
        p_cb->gap_cback = NULL;
        p_cb->in_use = FALSE;
    }
}

BOOLEAN gap_is_service_busy(UINT16 request) {
    for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++)
        if (gap_cb.blk[i].in_use && gap_cb.blk[i].event == request) return TRUE;
    return FALSE;
}

/* no local name cache in this system */
static UINT16 gap_find_local_addr_by_name(const char*, BD_ADDR) {
    return GAP_NO_DATA_AVAIL;
}

static void gap_inq_results_cb(tBTM_INQ_RESULTS* p_results, UINT8*) {
    const UINT8* a = p_results->remote_bd_addr;
    GAP_TRACE_EVENT("GAP Inquiry Results Callback (bdaddr [%02x%02x%02x%02x%02x%02x])", a[0], a[1], a[2],
                    a[3], a[4], a[5]);
    GAP_TRACE_EVENT("                             (COD [%02x%02x%02x], clkoff 0x%04x)",
                    p_results->dev_class[0], p_results->dev_class[1], p_results->dev_class[2],
                    p_results->clock_offset);
    // A result does not name its request, so it goes to each inquiry block that has a result
    // callback. Blocks store the completion event, but the user is given GAP_EVT_INQUIRY_RESULTS.
    for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++) {
        tGAP_INFO* p = &gap_cb.blk[i];
        if (p->in_use && p->event == GAP_EVT_INQUIRY_COMPLETE && p->gap_inq_rslt_cback)
            p->gap_inq_rslt_cback(GAP_EVT_INQUIRY_RESULTS, p_results);
    }
}

static void btm_cback(UINT16 index, void* p_data) {
    if (index >= GAP_MAX_BLOCKS) return;
    tGAP_INFO* p_cb = &gap_cb.blk[index];
    if (!p_cb->in_use) return;
    tGAP_INQ_CMPL inq_cmpl;
    // The payload passes through as it came, except that an inquiry hands out the local inq_cmpl,
    // which is valid only until the callback returns.
    void* out = p_data;
    switch (p_cb->event) {
        case GAP_EVT_DISCOVERY_COMPLETE: {
            UINT16 rc = p_data ? *(UINT16*)p_data : 0;
            if (rc == 0)
                GAP_TRACE_EVENT("   GAP Discovery Successfully Completed");
            else
                GAP_TRACE_EVENT("   GAP Discovery Complete Event(SDP Result: 0x%04x)", rc);
            break;
        }
        case GAP_EVT_REM_NAME_COMPLETE: {
            tBTM_REMOTE_DEV_NAME* p_name = (tBTM_REMOTE_DEV_NAME*)p_data;
            if (p_name) {
                // The status is converted in place, so the user finds a GAP code in the same field
                // of the device manager's structure.
                p_name->status = gap_convert_btm_status((UINT8)(p_name->status & 0xFF));
                GAP_TRACE_EVENT("   GAP Remote Name Complete Event (status 0x%04x)", p_name->status);
            }
            break;
        }
        case GAP_EVT_INQUIRY_COMPLETE: {
            tBTM_INQUIRY_CMPL* p_inq = (tBTM_INQUIRY_CMPL*)p_data;
            inq_cmpl.status = (p_inq && p_inq->status != BTM_SUCCESS) ? GAP_ERR_PROCESSING : GAP_SUCCESS;
            inq_cmpl.num_results = p_inq ? p_inq->num_resp : 0;
            GAP_TRACE_EVENT("   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)", inq_cmpl.status,
                            inq_cmpl.num_results);
            out = &inq_cmpl;
            break;
        }
        default:
            break;
    }
    // Callback and event are copied and the block is freed before the user is called, so that the
    // callback can start another request in this block. Reading gap_cback after the free would
    // give NULL.
    tGAP_CALLBACK* cb = p_cb->gap_cback;
    UINT16 event = p_cb->event;
    gap_free_cb(p_cb);
    if (cb) cb(event, out);
}

/* the started request keeps its block; every other answer frees it */
static UINT16 gap_started(tGAP_INFO* p_cb, UINT8 btm_rc) {
    UINT16 rc = gap_convert_btm_status(btm_rc);
    if (rc != GAP_CMD_INITIATED) gap_free_cb(p_cb);
    return rc;
}

// Limits are checked before a block is taken, so a rejected call changes nothing. Durations 1 and
// 48 pass, while 0 and 49 give GAP_ERR_ILL_INQ_TIME. Either callback may be NULL.
UINT16 GAP_StartInquiry(tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb, tGAP_CALLBACK* p_cmpl_cb) {
    if (p_inq_parms->mode > 1) return GAP_ERR_ILL_MODE;
    if (p_inq_parms->duration < 1 || p_inq_parms->duration > 48) return GAP_ERR_ILL_INQ_TIME;
    tGAP_INFO* p_cb = gap_allocate_cb();
    if (p_cb == NULL) return GAP_ERR_NO_CTRL_BLK;
    p_cb->gap_cback = p_cmpl_cb;
    p_cb->gap_inq_rslt_cback = p_results_cb;
    p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
    return gap_started(p_cb,
                       BTM_StartInquiry(p_inq_parms, gap_inq_results_cb, gap_cb.btm_cback[p_cb->index]));
}

UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb) {
    if (p_inq_parms->mode > 1) return GAP_ERR_ILL_MODE;
    // The rule is duration < min_time < max_time. With a duration of 10, the smallest accepted
    // pair is min_time 11 and max_time 12; a min_time of 10 is refused.
    if (p_inq_parms->duration < 1 || p_inq_parms->duration > 48 || p_inq_parms->duration >= min_time ||
        min_time <= 1 || min_time == 0xFFFF || max_time <= min_time || max_time <= 2)
        return GAP_ERR_ILL_INQ_TIME;
    tGAP_INFO* p_cb = gap_allocate_cb();
    if (p_cb == NULL) return GAP_ERR_NO_CTRL_BLK;
    // There is no completion callback to store: gap_cback stays NULL from the allocation, and a
    // started periodic inquiry holds its block until a cancel frees it.
    p_cb->gap_inq_rslt_cback = p_results_cb;
    p_cb->event = GAP_EVT_INQUIRY_COMPLETE;
    return gap_started(p_cb, BTM_SetPeriodicInquiryMode(p_inq_parms, max_time, min_time, gap_inq_results_cb));
}

// Frees the first block waiting for an inquiry, but only after the device manager reports the
// cancel as done. Ordinary and periodic inquiries store the same event, so both cancels share this
// search. The user's completion callback is not called from here. GAP_ERR_NO_CTRL_BLK means that
// the cancel succeeded but no block was waiting.
static UINT16 gap_cancel(UINT8 btm_rc) {
    UINT16 rc = gap_convert_btm_status(btm_rc);
    if (rc != GAP_SUCCESS) return rc;
    for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++) {
        tGAP_INFO* p = &gap_cb.blk[i];
        if (p->in_use && p->event == GAP_EVT_INQUIRY_COMPLETE) {
            gap_free_cb(p);
            return GAP_SUCCESS;
        }
    }
    return GAP_ERR_NO_CTRL_BLK;
}

UINT16 GAP_CancelInquiry(void) {
    return gap_cancel(BTM_CancelInquiry());
}

UINT16 GAP_CancelPeriodicInquiry(void) {
    return gap_cancel(BTM_CancelPeriodicInquiry());
}

static UINT16 gap_copy_result(tBTM_INQ_RESULTS* p_results, const char* hit, const char* miss) {
    if (gap_cb.cur_inqptr != NULL) {
        *p_results = gap_cb.cur_inqptr->results;
        const UINT8* a = p_results->remote_bd_addr;
        GAP_TRACE_EVENT("%s %02x%02x%02x%02x%02x%02x", hit, a[0], a[1], a[2], a[3], a[4], a[5]);
        return GAP_SUCCESS;
    }
    memset(p_results, 0, sizeof(*p_results));
    GAP_TRACE_EVENT("%s", miss);
    return GAP_EOINQDB;
}

UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS* p_results) {
    gap_cb.cur_inqptr = BTM_InqFirstResult();
    return gap_copy_result(p_results, "GAP_GetFirstInqResult", "GAP_FirstInqResults:  No BD_ADDRs Found");
}

UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS* p_results) {
    // Without a current entry the walk starts at the first one, so a call after GAP_EOINQDB begins
    // again.
    gap_cb.cur_inqptr = gap_cb.cur_inqptr ? BTM_InqNextResult(gap_cb.cur_inqptr) : BTM_InqFirstResult();
    return gap_copy_result(p_results, "GAP_GetNextInqResult", "GAP_NextInqResults:  No BD_ADDRs Found");
}

// A discovery completion carries no block index, so the first block waiting for one is taken.
// btm_cback then reads p_result as the SDP result, with NULL counted as 0.
static void gap_disc_cmpl(UINT16* p_result) {
    for (UINT8 i = 0; i < GAP_MAX_BLOCKS; i++) {
        tGAP_INFO* p = &gap_cb.blk[i];
        if (p->in_use && p->event == GAP_EVT_DISCOVERY_COMPLETE) {
            btm_cback(i, p_result);
            return;
        }
    }
}

UINT16 GAP_StartDiscovery(tGAP_CALLBACK* p_cmpl_cb) {
    tGAP_INFO* p_cb = gap_allocate_cb();
    if (p_cb == NULL) return GAP_ERR_NO_CTRL_BLK;
    p_cb->gap_cback = p_cmpl_cb;
    p_cb->event = GAP_EVT_DISCOVERY_COMPLETE;
    return gap_started(p_cb, BTM_StartDiscovery(gap_disc_cmpl, NULL));
}

void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list) {
    BTM_SetDiscoveryParams(num_uuid, p_uuid_list, num_attr, p_attr_list);
}

UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* callback) {
    tGAP_INFO* p_cb = gap_allocate_cb();
    if (p_cb == NULL) return GAP_ERR_NO_CTRL_BLK;
    p_cb->gap_cback = callback;
    p_cb->event = GAP_EVT_REM_NAME_COMPLETE;
    return gap_started(p_cb, BTM_ReadRemoteDeviceName(addr, gap_cb.btm_cback[p_cb->index]));
}

/* ---- finding an address by name ---- */

static void gap_find_addr_report(UINT16 status) {
    tGAP_FINDADDR_CB* f = &gap_cb.findaddr_cb;
    f->results.status = status;
    // The callback is copied and the search marked inactive before the user is called, so that the
    // callback can start a new search. That search clears f->results, so the callback must first
    // take what it needs from them.
    tGAP_CALLBACK* cb = f->p_cback;
    f->p_cback = NULL;
    f->active = FALSE;
    if (cb) cb(GAP_EVT_FIND_ADDR_COMPLETE, &f->results);
}

static void gap_find_addr_name_cb(void* p);

/* asks the name of the current database entry; reports when there is none or it fails */
static void gap_find_addr_ask(void) {
    tGAP_FINDADDR_CB* f = &gap_cb.findaddr_cb;
    if (f->p_cur_inq == NULL) {
        gap_find_addr_report(GAP_EOINQDB);
        return;
    }
    // Only a started request brings a call of gap_find_addr_name_cb. Any other answer ends the
    // search here, or it would stay active and refuse later searches as busy.
    UINT16 rc = gap_convert_btm_status(
        BTM_ReadRemoteDeviceName(f->p_cur_inq->results.remote_bd_addr, gap_find_addr_name_cb));
    if (rc != GAP_CMD_INITIATED) gap_find_addr_report(rc);
}

static void gap_find_addr_name_cb(void* p) {
    tGAP_FINDADDR_CB* f = &gap_cb.findaddr_cb;
    if (!f->active) return;
    tBTM_REMOTE_DEV_NAME* p_name = (tBTM_REMOTE_DEV_NAME*)p;
    UINT16 status = gap_convert_btm_status(p_name ? (UINT8)p_name->status : BTM_NO_RESOURCES);
    if (status != GAP_SUCCESS || f->p_cur_inq == NULL) {
        GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x)", status);
        gap_find_addr_report(status);
        return;
    }
    GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x, Name [%s])", status,
                    (const char*)p_name->remote_bd_name);
    // Only as many characters as the wanted name has are compared, so this is a prefix match: a
    // search for "Car" also accepts a device named "Car Kit".
    size_t n = strlen(f->results.devname);
    if (strncmp(f->results.devname, (const char*)p_name->remote_bd_name, n) == 0) {
        memcpy(f->results.bd_addr, f->p_cur_inq->results.remote_bd_addr, BD_ADDR_LEN);
        gap_find_addr_report(GAP_SUCCESS);
        return;
    }
    f->p_cur_inq = BTM_InqDbNext(f->p_cur_inq);
    gap_find_addr_ask();
}

static void gap_find_addr_inq_cb(void* p) {
    tGAP_FINDADDR_CB* f = &gap_cb.findaddr_cb;
    if (!f->active) return;
    tBTM_INQUIRY_CMPL* p_inq = (tBTM_INQUIRY_CMPL*)p;
    UINT16 status = gap_convert_btm_status(p_inq ? p_inq->status : BTM_NO_RESOURCES);
    GAP_TRACE_EVENT("   GAP: FindAddrByName Inq Cmpl Evt (Status 0x%04x, Result(s) %d)", status,
                    p_inq ? p_inq->num_resp : 0);
    if (status != GAP_SUCCESS) {
        gap_find_addr_report(status);
        return;
    }
    UINT16 local = gap_find_local_addr_by_name(f->results.devname, f->results.bd_addr);
    if (local != GAP_NO_DATA_AVAIL) {
        gap_find_addr_report(local);
        return;
    }
    f->p_cur_inq = BTM_InqDbFirst();
    gap_find_addr_ask();
}

// Only one search can run at a time, since its state is a single structure; a second call gets
// GAP_ERR_BUSY. After GAP_CMD_INITIATED the address arrives in the results given to p_addr_cb, not
// in bd_addr, which serves the local lookup alone.
UINT16 GAP_FindAddrByName(const char* p_devname, tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR bd_addr) {
    if (gap_find_local_addr_by_name(p_devname, bd_addr) == GAP_SUCCESS) return GAP_SUCCESS;
    tGAP_FINDADDR_CB* f = &gap_cb.findaddr_cb;
    if (f->active) return GAP_ERR_BUSY;
    f->p_cback = p_addr_cb;
    f->p_cur_inq = NULL;
    memset(&f->results, 0, sizeof(f->results));
    strncpy(f->results.devname, p_devname ? p_devname : "", GAP_MAX_NAME_LEN);
    f->results.devname[GAP_MAX_NAME_LEN] = 0;
    UINT16 rc = gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, NULL, gap_find_addr_inq_cb));
    // Set only when the inquiry has started, so that a failed start does not make the next call
    // look busy.
    if (rc == GAP_CMD_INITIATED) f->active = TRUE;
    return rc;
}

/* ---- modes and security ---- */

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
    return gap_convert_btm_status(BTM_SetDiscoverability(mode, duration, interval));
}

// Returns the device manager's mode as it is, not a GAP status, so it must not be compared with
// the GAP codes.
UINT16 GAP_ReadDiscoverableMode(UINT16* duration, UINT16* interval) {
    return BTM_ReadDiscoverability(duration, interval);
}

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
    return gap_convert_btm_status(BTM_SetConnectability(mode, duration, interval));
}

UINT16 GAP_ReadConnectableMode(UINT16* duration, UINT16* interval) {
    return BTM_ReadConnectability(duration, interval);
}

// Mode 1 also makes the device connectable, and pairing is enabled only if that succeeds. Mode 0
// disables pairing and leaves connectability alone.
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired) {
    if (mode == 1) {
        UINT16 rc = gap_convert_btm_status(BTM_SetConnectability(1, 0, 0));
        if (rc == GAP_SUCCESS) BTM_SetPairableMode(TRUE, connect_only_paired);
        return rc;
    }
    if (mode == 0) {
        BTM_SetPairableMode(FALSE, connect_only_paired);
        return GAP_SUCCESS;
    }
    GAP_TRACE_ERROR("GAP_SetPairableMode: illegal mode %d", mode);
    return GAP_ERR_ILL_MODE;
}

void GAP_SetSecurityMode(UINT8 sec_mode) {
    BTM_SetSecurityMode(sec_mode);
}

BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO* p_cb_info) {
    return BTM_SecRegister(p_cb_info);
}

UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32* trusted_mask) {
    return BTM_SecBond(bd_addr, pin_len, p_pin, trusted_mask);
}

void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32* trusted_mask) {
    BTM_PINCodeReply(bd_addr, res, pin_len, p_pin, trusted_mask);
}

UINT8 GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask) {
    BTM_DeviceAuthorized(bd_addr, res, trusted_mask);
    return BTM_SUCCESS;
}

/* ---- class of device ---- */

UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod) {
    const UINT8* dc = BTM_ReadDeviceClass();
    // The bytes 5A 02 0C give minor 0x0C, major 2 and service 0x5A00. The low two bits of the last
    // byte are format bits and are left out.
    p_cod->minor = (UINT8)(dc[2] & 0xFC);
    p_cod->major = (UINT8)(dc[1] & 0x1F);
    p_cod->service = (UINT16)((dc[0] << 8) | (dc[1] & 0xE0));
    return GAP_SUCCESS;
}

UINT16 GAP_SetDeviceClass(tGAP_COD* p_cod, UINT8 cmd) {
    DEV_CLASS next;
    if (!gap_cod_update(BTM_ReadDeviceClass(), p_cod, cmd, next)) return GAP_ERR_ILL_PARM;
    // The caller's structure is changed: the low five bits do not belong to the service class, so
    // 0x5A1F comes back as 0x5A00, even if the device manager then refuses the new class.
    if (cmd == GAP_SET_SERVICE_CLASS || cmd == GAP_CLR_SERVICE_CLASS || cmd == GAP_SET_COD_ALL)
        p_cod->service &= 0xFFE0;
    return gap_convert_btm_status(BTM_SetDeviceClass(next));
}
