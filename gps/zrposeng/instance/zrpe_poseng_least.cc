// Until the request state machine and the position engine are in, the position-engine
// object keeps the requests it is given, reads the NVRAM at start, passes the chip's bytes
// to the measurement engine, and ends each request when its time-out or maximum duration
// has passed (a request without either runs until it is stopped). Assistance is counted,
// not used.
#include <new>
#include <string.h>

#include "zrpe_poseng.h"
#include "zrquillctrl.h"
#include "zrrequest.h"
#include "zrsettings.h"

static void zrpe_poseng_hook(void) {}

static_assert(sizeof(ZrPosEng) <= ZRMEM_SIZE_POSENG, "the position engine must fit memory pool 7");

namespace {
const u8 kWatchdog = 20;  // PE2PE_WATCHDOG
const u32 kLogD = 7;
}  // namespace

ZrPosEng::ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb, u8 meFlag)
    : ZrHsmActive("pePosEng", 0x4F),
      deathCause(0),
      burstPpsSent(0),
      cpuLevel(1),
      powerSave(0),
      flightMode(0),
      asstKinds(0),
      m_engine(engine),
      m_settings(settings),
      m_pump(pump),
      m_cb(cb),
      m_idle(false) {
    CheckPatch(zrpe_poseng_hook);
    memset(m_requests, 0, sizeof m_requests);
    SetInitial(&ZrPosEng::Initial);
    Start(50, m_queue, 8, nullptr);
    pump->Add(this);
    m_me = ZrQuillCtrl::Create(pump, this, cb->GetAllocFn(), cb->GetFreeFn(), meFlag, settings->psf);
    m_nvmem.Read(cb);
    if (m_me) m_me->TurnAsicOn();
}

ZrPosEng::~ZrPosEng() {
    for (int i = 0; i < ZRPE_REQUESTS; ++i)
        if (m_requests[i]) Finish(i);
    m_watchdog.Disarm();
    m_pump->Remove(this);
    ZrQuillCtrl::Destroy(m_cb->GetFreeFn());
}

ZrHsmPseudoState ZrPosEng::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&ZrPosEng::Running);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrPosEng::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPosEng* pe = static_cast<ZrPosEng*>(me);
    pe->m_trace.LogState("Running", e);
    if (e->signal == kWatchdog) {
        pe->CheckDeadlines();
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

void ZrPosEng::SendToAsic(const u8* data, s16 length) {
    if (length > 0) m_cb->SendToAsic(data, (u32)length);
}

u32 ZrPosEng::ActiveRequests() const {
    u32 n = 0;
    for (ZrRequest* r : m_requests) n += r != nullptr;
    return n;
}

void ZrPosEng::Finish(int i) {
    ZrRequest* r = m_requests[i];
    m_requests[i] = nullptr;
    r->Print(kLogD);
    if (r->doneCb) r->doneCb(r);
    ZrRequest::Release(r);
}

void ZrPosEng::CheckDeadlines() {
    for (int i = 0; i < ZRPE_REQUESTS; ++i) {
        ZrRequest* r = m_requests[i];
        if (!r) continue;
        s32 limit = r->timeout > 0 ? r->timeout : r->maxDuration;
        if (limit > 0 && r->GetElapsedMs() >= (u32)limit * 1000) Finish(i);
    }
    if (!ActiveRequests()) {
        m_watchdog.Disarm();
        m_idle = true;
    }
}

void ZrPosEng::StartRequest(ZrRequest* r) {
    for (int i = 0; i < ZRPE_REQUESTS; ++i) {
        if (m_requests[i]) continue;
        m_requests[i] = r;
        m_idle = false;
        r->startTime = zrutl_log->TimeMs();
        r->Print(kLogD);
        if (m_watchdog.Mode() == 0) m_watchdog.FireEvery(this, kWatchdog, 0, 1000);
        return;
    }
    // Six requests at most exist; a seventh cannot reach here, but never lose one.
    if (r->doneCb) r->doneCb(r);
    ZrRequest::Release(r);
}

void ZrPosEng::StopRequest(ZrRequest* r) {
    for (int i = 0; i < ZRPE_REQUESTS; ++i)
        if (m_requests[i] == r) Finish(i);
    if (!ActiveRequests()) m_idle = true;
}

void ZrPosEng::StopAllRequests(bool) {
    for (int i = 0; i < ZRPE_REQUESTS; ++i)
        if (m_requests[i]) Finish(i);
    m_watchdog.Disarm();
    m_idle = true;
}

void ZrPosEng::RefFreqStatus(const ZrRefFreqStatus*) { asstKinds |= 0x100; }
void ZrPosEng::EnablePowerSave(u8 on) { powerSave = on; }
void ZrPosEng::SetAsstTime(const ZrAsstTime*, u32) { asstKinds |= 0x1; }
void ZrPosEng::SetAsstPos(const ZrAsstPos*, u32) { asstKinds |= 0x2; }
void ZrPosEng::SetAsstEph(const ZrAsstEph*) { asstKinds |= 0x4; }
void ZrPosEng::SetAsstAlm(const ZrAsstAlm*) { asstKinds |= 0x8; }
void ZrPosEng::SetAsstIono(const ZrAsstIono*) { asstKinds |= 0x10; }
void ZrPosEng::SetAsstUtc(const ZrAsstUtc*) { asstKinds |= 0x20; }
void ZrPosEng::SetAsstAcq(const ZrAsstAcq*) { asstKinds |= 0x40; }
void ZrPosEng::SetSyncinPulseTime(const ZrPulseTimeGps*, u32) { asstKinds |= 0x80; }
s32 ZrPosEng::SetAsstExtSensData(const ZrExtSensorBlock* b) { return b ? b->count : 0; }
void ZrPosEng::SetFixStatus(const ZrPe_FixStatus*) { asstKinds |= 0x200; }
void ZrPosEng::SetPpsSettings(u8, s32, u32) {}
void ZrPosEng::SetFlightMode(u8 on, u8) { flightMode = on; }
void ZrPosEng::WriteNvMem() { m_nvmem.Write(m_cb); }
// No long-term-orbit manager yet: there is nothing to read the file into.
void ZrPosEng::ForceReadXev() {}

void ZrPosEng::OnAsicData(const u8* data, u32 length) {
    if (m_me) m_me->OnAsicData(data, length);
}

void ZrPosEng::OnExtData(const u8* data, u32 length) {
    if (m_me) m_me->OnExtData(data, length);
}

void ZrPosEng::AsicStarted() {}
void ZrPosEng::AsicStopped() {}
void ZrPosEng::CommunicationBreakdown() { SetDeathCause(1); }
