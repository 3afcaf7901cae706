// Until the request state machine is in, an admitted request is activated at once, assistance
// is applied as it arrives (the managers that would use it are not in either, so applying only
// clears its kind), and the manager asks for a restart of the components when its last
// request has ended, as the machine does when the chip has gone to standby.
#include <string.h>

#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrutl_log.h"

namespace {
const u32 kLogReq = 6;
}  // namespace

ZrReqSm::ZrReqSm()
    : needRestart(0),
      burstPpsSent(0),
      sbasMsmt(nullptr),
      sbasWaas(nullptr),
      cntinStatus(0),
      cntinOffset(0),
      cntinUncPpb(0),
      cntinResults(0) {
    memset(sbasTrack, 0, sizeof sbasTrack);
}

ZrReqSm::~ZrReqSm() {
    DropPending();
}

// Runs after requests leave the bag or fail to enter it, so that needRestart follows the moment
// the machine has nothing left to do.
void ZrReqSm::UpdateIdle() {
    if (IsIdle()) needRestart = 1;
}

// The status callback gets 0 for a queued request and 3 when the pending stack is full. It runs
// before Finish, so a refused request still reports its status first.
void ZrReqSm::StartRequest(ZrRequest* r) {
    r->startTime = zrutl_log ? zrutl_log->TimeMs() : 0;
    bool pushed = input.PushRequest(r);
    if (r->statusCb) r->statusCb(r, pushed ? 0 : 3);
    if (zrutl_log_enabled(kLogReq))
        zrutl_log->Printf(kLogReq, "ZrReqSm: add pend req %s %s\n", r->GetKindName(), pushed ? "ok" : "err");
    if (!pushed) return ZrRequest::Finish(r);
    // Cleared before activation, because ActivatePending ends in UpdateIdle, which may set it
    // again if the bag refuses the request.
    needRestart = 0;
    ActivatePending();
}

// Empties the pending stack newest first: with A then B pending, B enters the bag before A. A
// request the bag refuses is finished here.
void ZrReqSm::ActivatePending() {
    while (input.pendingCount != 0) {
        ZrRequest* r = input.PopRequest();
        if (!r) {
            if (zrutl_log_enabled(5))
                zrutl_log->Printf(5, "ZrReqSm: Empty request bag (retest=%d)\n", input.pendingCount ? 1 : 0);
            // PopRequest leaves a zero or negative count unchanged, so without this break a
            // negative count would loop forever. A null slot with more below it is merely skipped.
            if (input.pendingCount <= 0) break;
            continue;
        }
        bool ok = bag.AddNewRequest(r);
        if (zrutl_log_enabled(kLogReq))
            zrutl_log->Printf(kLogReq, "ZrReqSm: add actv req %s%s%s\n", r->GetKindName(), ok ? "" : " ERR",
                              "");
        if (!ok) ZrRequest::Finish(r);
    }
    UpdateIdle();
}

// Pops everything into a scratch stack and back, which reverses the order twice and so keeps it.
// With A, B, C pending and B removed, scratch holds C, A and the input ends as A, C.
void ZrReqSm::RemovePending(ZrRequest* s) {
    ZrReqSmInput scratch;
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = input.PopRequest();
        if (!r) continue;
        if (r == s)
            ZrRequest::Finish(r);
        else
            scratch.PushRequest(r);
    }
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = scratch.PopRequest();
        if (r) input.PushRequest(r);
    }
}

void ZrReqSm::DropPending() {
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = input.PopRequest();
        if (r) ZrRequest::Finish(r);
    }
}

void ZrReqSm::StopRequest(ZrRequest* r) {
    RemovePending(r);
    bag.TerminateRequest(r);
    bag.CleanupAll();
    UpdateIdle();
}

// Pending requests go first, then those in the bag; the flag argument is ignored.
void ZrReqSm::StopAllRequests(bool) {
    if (zrutl_log_enabled(kLogReq)) zrutl_log->Printf(kLogReq, "ZrReqSm: remove all requests\n");
    DropPending();
    bag.TerminateEach();
    bag.TerminateAll();
    UpdateIdle();
}

void ZrReqSm::ExpireRequests() {
    u32 before = bag.Count();
    bag.ExpireDue();
    // Only a drop in the count leads to UpdateIdle; otherwise every call on an idle machine would
    // raise needRestart again.
    if (bag.Count() < before) UpdateIdle();
}

void ZrReqSm::SetAsstEph(const ZrAsstEph* e) {
    input.eph = *e;
    // The low byte of svIndex counts from zero: 0 becomes satellite 1 and 31 becomes 32. A byte of
    // 32 or more is left out of ephSats, though the record and its kind are still stored.
    s16 sv = (s16)((e->svIndex & 0xFF) + 1);
    if (sv >= 1 && sv <= 32) input.ephSats.Insert((u32)sv);
    input.kinds.Insert(ZRASST_EPH);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstAlm(const ZrAsstAlm* a) {
    input.alm = *a;
    if (a->satellite < 96) input.almSats.Insert(a->satellite);
    input.kinds.Insert(ZRASST_ALM);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstIono(const ZrAsstIono* i) {
    input.iono = *i;
    input.kinds.Insert(ZRASST_IONO);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstUtc(const ZrAsstUtc* u) {
    input.utc = *u;
    input.kinds.Insert(ZRASST_UTC);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstAcq(const ZrAsstAcq* a) {
    input.acq = *a;
    // The arrival time is kept beside the record, or 0 when there is no log to supply a clock.
    input.acqLms = zrutl_log ? zrutl_log->TimeMs() : 0;
    input.kinds.Insert(ZRASST_ACQ);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstPos(const ZrAsstPos* p, s32 word) {
    input.pos = *p;
    input.posWord = word;
    input.kinds.Insert(ZRASST_POS);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstTime(const ZrAsstTime* t, s32 uncMs) {
    input.time = *t;
    input.timeUncMs = uncMs;
    input.timeLms = zrutl_log ? zrutl_log->TimeMs() : 0;
    input.kinds.Insert(ZRASST_TIME);
    ApplyAssistance(true);
}

void ZrReqSm::SetAsstRefClkUnc(const ZrReqSmRefClk& r) {
    input.refClk = r;
    input.kinds.Insert(ZRASST_REFCLK);
    ApplyAssistance(true);
}

// The offset is a plain fraction, scaled by 1e9 for the log (3e-8 prints as 30 PPB), while the
// uncertainty already comes in PPB. cntinResults counts the calls, whatever the status.
void ZrReqSm::SetCntinMeas(s32 status, f64 offset, f64 uncertaintyPpb) {
    if (zrutl_log_enabled(6))
        zrutl_log->Printf(6, "ZrReqSm::SetCntinMeas(%d, %f PPB, %f PPB)\n", (int)status, offset * 1e9,
                          uncertaintyPpb);
    cntinStatus = status;
    cntinOffset = offset;
    cntinUncPpb = uncertaintyPpb;
    cntinResults++;
}

// Clears kinds in two groups, the second only when withTime is set. The stored records and the
// satellite sets stay as they are.
void ZrReqSm::ApplyAssistance(bool withTime) {
    static const u32 kWithout[] = {ZRASST_EPH, ZRASST_ALM, ZRASST_IONO, ZRASST_UTC};
    static const u32 kWith[] = {ZRASST_TIME, ZRASST_ACQ, ZRASST_POS, ZRASST_FIXSTATUS, ZRASST_REFCLK};
    for (u32 k : kWithout) input.kinds.Remove(k);
    if (!withTime) return;
    for (u32 k : kWith) input.kinds.Remove(k);
}

void ZrReqSm::RestoreInput(const ZrReqSmInput& copy) {
    input = copy;
    // needRestart is touched only if the copy brings requests, and before ActivatePending, which
    // may set it again. Kinds that came with the copy are applied last.
    if (input.pendingCount) {
        needRestart = 0;
        ActivatePending();
    }
    if (input.kinds.IsNotEmpty()) ApplyAssistance(true);
}
