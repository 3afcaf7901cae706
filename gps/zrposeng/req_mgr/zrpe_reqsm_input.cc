/*
 * Holds assistance records by kind, some with their arrival times, together with a stack of
 * pending request pointers. CopyFields moves everything but the pointer array, which its two
 * callers either copy or clear. PushRequest and PopRequest work on the end of that array, so the
 * newest request comes out first.
 */
#include <string.h>

#include "zrpe_reqsm.h"

ZrReqSmInput::ZrReqSmInput() : acqLms(0), posWord(0), timeUncMs(0), timeLms(0), fixLms(0), pendingCount(0) {
    memset(&alm, 0, sizeof alm);
    memset(&eph, 0, sizeof eph);
    memset(&iono, 0, sizeof iono);
    memset(&utc, 0, sizeof utc);
    memset(&acq, 0, sizeof acq);
    memset(&pos, 0, sizeof pos);
    memset(&time, 0, sizeof time);
    memset(&refClk, 0, sizeof refClk);
    memset(&fix, 0, sizeof fix);
    memset(pending, 0, sizeof pending);
}

void ZrReqSmInput::CopyFields(const ZrReqSmInput& o) {
    kinds = o.kinds;
    alm = o.alm;
    almSats = o.almSats;
    eph = o.eph;
    ephSats = o.ephSats;
    iono = o.iono;
    utc = o.utc;
    acq = o.acq;
    acqLms = o.acqLms;
    pos = o.pos;
    posWord = o.posWord;
    time = o.time;
    timeUncMs = o.timeUncMs;
    timeLms = o.timeLms;
    refClk = o.refClk;
    fix = o.fix;
    fixLms = o.fixLms;
    pendingCount = o.pendingCount;
}

ZrReqSmInput& ZrReqSmInput::operator=(const ZrReqSmInput& o) {
    if (this == &o) return *this;
    CopyFields(o);
    memcpy(pending, o.pending, sizeof pending);
    return *this;
}

void ZrReqSmInput::CopyWithoutRequests(const ZrReqSmInput& o) {
    if (this == &o) return;
    CopyFields(o);
    // pendingCount was copied with the other fields, so PopRequest on such a copy returns null
    // while still counting down to zero.
    memset(pending, 0, sizeof pending);
}

// Returns false when the stack is full, and the request then stays with the caller.
bool ZrReqSmInput::PushRequest(ZrRequest* r) {
    if (pendingCount < 0 || pendingCount >= ZRREQSM_PENDING) return false;
    pending[pendingCount++] = r;
    return true;
}

ZrRequest* ZrReqSmInput::PopRequest() {
    if (pendingCount <= 0) return nullptr;
    ZrRequest* r = pending[--pendingCount];
    pending[pendingCount] = nullptr;
    return r;
}
