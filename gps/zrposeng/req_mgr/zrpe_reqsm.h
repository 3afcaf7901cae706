// The request manager of the position engine: its input block (pending assistance and the
// pending-request stack) and the operations the engine instance uses around a component
// reload. The machine that decides when the chip runs is not in yet: until then the manager
// activates every admitted request at once and applies assistance when it arrives.
#pragma once

#include "zrengine.h"
#include "zrpe_reqbag.h"
#include "zrutl_set.h"

class ZrRequest;
class ZrPeMsmtMgr;

enum { ZRREQSM_PENDING = 6, ZRREQSM_SBAS_TRACKS = 3 };

// One SBAS satellite's worth-a-channel state: 0 idle, 1 verify, 2 probation, 3 track,
// 4 disabled.
struct ZrReqSmSbasRec {
    u8 svId;  // 0 = free
    f32 lastSep;
    s32 state;
    u32 verifyStartLms;
    u32 verifyEndLms;
    u32 msgCount0;
    u32 probationEndLms;
    u32 trackEndLms;
};

// What the SBAS machine asks of the WAAS manager.
class ZrReqSmWaasView {
  public:
    virtual ~ZrReqSmWaasView() {}
    virtual u32 GetMsgCount(u32 svId) = 0;
    virtual bool IsMsg0Received(u32 svId) = 0;
    // False when the manager holds no record of the satellite.
    virtual bool GetSbasSat(u32 svId, u8* ura) = 0;
    // Seconds of navigation data left, 0 when expired.
    virtual u32 GetEphTimeLeft(u32 svId) = 0;
};

// Assistance kinds held in ZrReqSmInput::kinds.
enum {
    ZRASST_ALM = 1,
    ZRASST_EPH = 2,
    ZRASST_IONO = 3,
    ZRASST_UTC = 4,
    ZRASST_ACQ = 5,
    ZRASST_POS = 6,
    ZRASST_TIME = 7,
    ZRASST_REFCLK = 8,
    ZRASST_FIXSTATUS = 9,
    ZRASST_REPORT_STATUS = 12,
};

struct ZrReqSmRefClk {
    s32 offsetPpb;
    s16 uncertaintyPpb;
    u32 words[2];
    u32 ageSec;
};

class ZrReqSmInput {
  public:
    ZrReqSmInput();
    ZrReqSmInput(const ZrReqSmInput& other) { *this = other; }
    // Copies every field, request pointers included.
    ZrReqSmInput& operator=(const ZrReqSmInput& other);
    // Copies everything but the request pointers, which are nulled (the count is copied).
    void CopyWithoutRequests(const ZrReqSmInput& other);

    // Appends; false when six requests are held already.
    bool PushRequest(ZrRequest* r);
    // The most recently pushed request, or null when the stack is empty.
    ZrRequest* PopRequest();

    ZrUtlSet96 kinds;
    ZrAsstAlm alm;
    ZrUtlSet96 almSats;
    ZrAsstEph eph;
    ZrUtlSet96 ephSats;
    ZrAsstIono iono;
    ZrAsstUtc utc;
    ZrAsstAcq acq;
    u32 acqLms;
    ZrAsstPos pos;
    s32 posWord;
    ZrAsstTime time;
    s32 timeUncMs;
    u32 timeLms;
    ZrReqSmRefClk refClk;
    s16 pendingCount;
    ZrRequest* pending[ZRREQSM_PENDING];

  private:
    void CopyFields(const ZrReqSmInput& other);
};

class ZrReqSm {
  public:
    ZrReqSm();
    ~ZrReqSm();

    // Admission onto the pending stack (status 0, or 3 when full: then done and released).
    void StartRequest(ZrRequest* r);
    // A pending request is released; an active one ends.
    void StopRequest(ZrRequest* r);
    void StopAllRequests(bool writeNv);
    // Moves the pending requests into the bag, newest first.
    void ActivatePending();
    // Pending requests: done callback and release, no status callback.
    void DropPending();
    void RemovePending(ZrRequest* r);
    // Ends the requests whose time-out or maximum duration has passed.
    void ExpireRequests();

    void SetAsstEph(const ZrAsstEph* e);
    void SetAsstAlm(const ZrAsstAlm* a);
    void SetAsstIono(const ZrAsstIono* i);
    void SetAsstUtc(const ZrAsstUtc* u);
    void SetAsstAcq(const ZrAsstAcq* a);
    void SetAsstPos(const ZrAsstPos* p, s32 word);
    void SetAsstTime(const ZrAsstTime* t, s32 uncMs);
    void SetAsstRefClkUnc(const ZrReqSmRefClk& r);
    // A CNTIN query's result (status, offset as a fraction, uncertainty in ppb); kept as the
    // last result until the oscillator and the request handlers take it.
    void SetCntinMeas(s32 status, f64 offset, f64 uncertaintyPpb);
    // Applies what is pending; the managers that would use it are not in yet.
    void ApplyAssistance(bool withTime);

    ZrReqSmInput& GetInput() { return input; }
    void SaveInput(ZrReqSmInput& copy) const { copy.CopyWithoutRequests(input); }
    // Takes the copy back and re-activates its requests and re-applies its assistance.
    void RestoreInput(const ZrReqSmInput& copy);
    ZrPeReqBag& Bag() { return bag; }
    const ZrPeReqBag& Bag() const { return bag; }
    bool IsIdle() const { return bag.IsEmpty() && input.pendingCount == 0; }

    // Whether an SBAS satellite (33-51) is worth aiding now.
    bool SbasStateMachine(u32 svId);
    bool SbasCheckDisabled(ZrReqSmSbasRec& r, ZrReqSmWaasView* waas);
    void SetSbasSources(ZrPeMsmtMgr* msmt, ZrReqSmWaasView* waas) {
        sbasMsmt = msmt;
        sbasWaas = waas;
    }

    u8 needRestart;
    u8 burstPpsSent;
    ZrReqSmSbasRec sbasTrack[ZRREQSM_SBAS_TRACKS];
    ZrPeMsmtMgr* sbasMsmt;
    ZrReqSmWaasView* sbasWaas;
    // The last CNTIN result and how many came.
    s32 cntinStatus;
    f64 cntinOffset;
    f64 cntinUncPpb;
    u32 cntinResults;

  private:
    void UpdateIdle();

    ZrReqSmInput input;
    ZrPeReqBag bag;
};
