// Until the position engine is in, the position-engine object hands the requests it is
// given to the request state machine, reads the NVRAM at start, passes the chip's bytes to
// the measurement engine, and, while the chip side delivers no measurement sets, gives the
// machine an empty epoch once a second so that requests run their course (a request
// without a time-out or maximum duration runs until it is stopped). Ephemerides from assistance go to the
// ephemeris manager of the assistance container, almanacs to its almanac manager; the other kinds are
// counted. The ephemeris and almanac records are also kept as given, for a restart.
#include <new>
#include <string.h>

#include "zrpe_poseng.h"
#include "zrquillctrl.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_log.h"

static void zrpe_poseng_hook(void) {}

static_assert(sizeof(ZrPosEng) <= ZRMEM_SIZE_POSENG, "the position engine must fit memory pool 7");

namespace {
const u8 kWatchdog = 20;  // PE2PE_WATCHDOG
}  // namespace

ZrPosEng::ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb,
                   u8 meFlag)
    : ZrHsmActive("pePosEng", 0x4F),
      deathCause(0),
      cpuLevel(1),
      powerSave(0),
      flightMode(0),
      asstKinds(0),
      lastTimeUncMs(0),
      timeSets(0),
      m_engine(engine),
      m_settings(settings),
      m_pump(pump),
      m_cb(cb),
      m_nvmem(cb, &m_timeMgr, &m_glnTimeMgr, nullptr),
      m_reqLink(*this),
      m_asst(&m_nvmem, &m_timeMgr, &m_glnTimeMgr, nullptr, settings, &m_rangeAid),
      m_glnTimeMgr(&m_timeMgr),
      m_ephMask(0),
      m_almMask(0) {
    CheckPatch(zrpe_poseng_hook);
    memset(&lastTime, 0, sizeof lastTime);
    memset(m_eph, 0, sizeof m_eph);
    memset(m_alm, 0, sizeof m_alm);
    m_timeMgr.SetUtcMgr(&m_asst.m_utc);
    m_timeMgr.m_pOsc = &m_asst.m_osc;
    m_timeMgr.m_pRangeAid = &m_rangeAid;
    // No satellite-position code here yet: the generator computes no aids of its own.
    m_rangeAid.m_pTime = &m_timeMgr;
    m_rangeAid.m_pAsst = &m_asst;
    m_rangeAid.m_pSettings = settings;
    m_nvmem.m_pAsst = &m_asst;
    m_glnTimeMgr.SetLinks(nullptr, &m_asst);
    m_nvmem.m_pUtc = &m_asst.m_utc;
    SetInitial(&ZrPosEng::Initial);
    Start(50, m_queue, 8, nullptr);
    pump->Add(this);
    m_me = ZrQuillCtrl::Create(pump, this, cb->GetAllocFn(), cb->GetFreeFn(), meFlag, settings->psf);
    ZrReqSmLinks links = {pump,    &m_reqLink,  settings, &m_timeMgr, &m_asst,
                          nullptr, &m_rangeAid, nullptr,  nullptr,    &m_nvmem};
    m_reqSm.Attach(links);
    m_nvmem.Read();
}

ZrPosEng::~ZrPosEng() {
    m_reqSm.StopAllRequests(false);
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
        pe->m_reqSm.NewMeas(0);
        if (pe->m_reqSm.InIdle()) pe->m_watchdog.Disarm();
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

void ZrPosEng::SendToAsic(const u8* data, s16 length) {
    if (length > 0) m_cb->SendToAsic(data, (u32)length);
}

void ZrPosEng::StartRequest(ZrRequest* r) {
    m_reqSm.StartRequest(r);
    ArmWatchdog();
}

// Requests can also arrive through a restore of the request manager's input: the check runs
// whenever a request is active.
void ZrPosEng::ArmWatchdog() {
    if (!m_reqSm.InIdle() && m_watchdog.Mode() == 0) m_watchdog.FireEvery(this, kWatchdog, 0, 1000);
}

// The epochs go on until the machine has put the chip to standby and gone idle.
void ZrPosEng::StopRequest(ZrRequest* r) {
    m_reqSm.StopRequest(r);
}

void ZrPosEng::StopAllRequests(bool) {
    m_reqSm.StopAllRequests(false);
}

void ZrPosEng::RefFreqStatus(const ZrRefFreqStatus*) {
    asstKinds |= 0x100;
}
void ZrPosEng::EnablePowerSave(u8 on) {
    powerSave = on;
}
void ZrPosEng::SetAsstTime(const ZrAsstTime* t, u32 uncMs) {
    asstKinds |= 0x1;
    lastTime = *t;
    lastTimeUncMs = uncMs;
    ++timeSets;
    m_reqSm.SetAsstTime(t, (s32)uncMs);
}
void ZrPosEng::SetAsstPos(const ZrAsstPos* p, u32 tag) {
    asstKinds |= 0x2;
    m_reqSm.SetAsstPos(p, (s32)tag);
}
void ZrPosEng::SetAsstEph(const ZrAsstEph* e) {
    asstKinds |= 0x4;
    m_reqSm.SetAsstEph(e);
    s16 sv = (s16)((e->svIndex & 0xFF) + 1);
    if (sv >= 1 && sv <= 32) {
        m_eph[sv - 1] = *e;
        m_ephMask |= 1u << (sv - 1);
    }
}
void ZrPosEng::SetAsstAlm(const ZrAsstAlm* a) {
    asstKinds |= 0x8;
    m_reqSm.SetAsstAlm(a);
    if (a->satellite < 32) {
        m_alm[a->satellite] = *a;
        m_almMask |= 1u << a->satellite;
    }
}
int ZrPosEng::GetAsstEph(int sv, ZrAsstEph* out) const {
    if (sv < 1 || sv > 32 || !(m_ephMask & (1u << (sv - 1)))) return 0;
    *out = m_eph[sv - 1];
    return 1;
}
int ZrPosEng::GetPackedAlmanac(int index, ZrAsstAlm* out) const {
    if (index < 0 || index > 31 || !(m_almMask & (1u << index))) return 0;
    *out = m_alm[index];
    return 1;
}
void ZrPosEng::SetAsstIono(const ZrAsstIono* i) {
    asstKinds |= 0x10;
    m_reqSm.SetAsstIono(i);
}
void ZrPosEng::SetAsstUtc(const ZrAsstUtc* u) {
    asstKinds |= 0x20;
    m_reqSm.SetAsstUtc(u);
}
void ZrPosEng::SetAsstAcq(const ZrAsstAcq* a) {
    asstKinds |= 0x40;
    m_reqSm.SetAsstAcq(a);
}
void ZrPosEng::SetSyncinPulseTime(const ZrPulseTimeGps*, u32) {
    asstKinds |= 0x80;
}
s32 ZrPosEng::SetAsstExtSensData(const ZrExtSensorBlock* b) {
    return b ? b->count : 0;
}
void ZrPosEng::SetFixStatus(const ZrPe_FixStatus* f) {
    asstKinds |= 0x200;
    m_reqSm.SetFixStatus(f, 0);
}
void ZrPosEng::SetPpsSettings(u8, s32, u32) {}
void ZrPosEng::SetFlightMode(u8 on, u8) {
    flightMode = on;
}
void ZrPosEng::WriteNvMem() {
    m_nvmem.Write();
}
// No long-term-orbit manager yet: there is nothing to read the file into.
void ZrPosEng::ForceReadXev() {}

void ZrPosEng::OnAsicData(const u8* data, u32 length) {
    if (m_me) m_me->OnAsicData(data, length);
}

void ZrPosEng::OnExtData(const u8* data, u32 length) {
    if (m_me) m_me->OnExtData(data, length);
}

// The chip side answers from inside the machine's own calls: its reports are posted.
void ZrPosEng::AsicStarted() {
    m_reqSm.m_queue.PostFifo(ME2PE_ME_IS_ON, 0);
}
void ZrPosEng::AsicStopped() {
    m_reqSm.m_queue.PostFifo(ME2PE_ME_IS_OFF, 0);
}
void ZrPosEng::CommunicationBreakdown() {
    SetDeathCause(1);
    m_reqSm.CommunicationBreakdown();
}

void ZrPeReqSmLink::TurnAsicOn() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->TurnAsicOn();
}
void ZrPeReqSmLink::AsicToStandby() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->AsicToStandby();
}
void ZrPeReqSmLink::GotCntinReq() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->MeasureCNTIN(1);
}
void ZrPeReqSmLink::SetDeathCause(u32 cause) {
    m_rPe.SetDeathCause(cause);
}
// No measurement engine epochs yet: an empty epoch is an epoch all the same.
void ZrPeReqSmLink::SetEmptyMeasurement(u32) {}
void ZrPeReqSmLink::WriteNvMem() {
    m_rPe.WriteNvMem();
}
