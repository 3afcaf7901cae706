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
      meEpochs(0),
      meSets(0),
      meEvents(0),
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
      m_meLink(*this),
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
    // The chip-control object lives in its own static block, not in a host allocation.
    m_me = ZrQuillCtrl::Create(pump, &m_meLink, nullptr, nullptr, meFlag, settings->psf);
    ZrReqSmLinks links = {pump,    &m_reqLink,  settings, &m_timeMgr, &m_asst,
                          nullptr, &m_rangeAid, nullptr,  nullptr,    &m_nvmem};
    m_reqSm.Attach(links);
    // Without a chip link there is no chip to bring up: epochs come without measurements.
    m_reqSm.SetMeDisabled(settings->IsNoChipLink());
    m_nvmem.Read();
    // The clock first: the chip type plans its frequencies from it. The chip itself is
    // turned on by the request machine when the first request comes.
    const u32 ppb = (u32)(settings->refClockAcc * 1e9 + 0.5);
    m_me->SetRefClockParams(settings->refClockHz, ppb, ppb);
    m_me->SetRfType(settings->rfType);
    if (settings->cntinClockHz)
        m_me->SetCntInClockParams(settings->cntinClockHz, (u16)(settings->cntinAcc * 1e9 + 0.5),
                                  settings->cntinThird);
    if (settings->rfAtt) m_me->SetRfAtt((u32)settings->rfAtt);
    if (settings->padNum) m_me->SetPadNum(settings->padNum);
    if (settings->configParameters[0]) m_me->SetConfigParameters((const char*)settings->configParameters);
}

ZrPosEng::~ZrPosEng() {
    m_reqSm.StopAllRequests(false);
    m_watchdog.Disarm();
    m_pump->Remove(this);
    ZrQuillCtrl::Destroy(nullptr);
}

ZrHsmPseudoState ZrPosEng::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&ZrPosEng::Running);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrPosEng::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPosEng* pe = static_cast<ZrPosEng*>(me);
    pe->m_trace.LogState("Running", e);
    if (e->signal == kWatchdog) {
        // While the chip gives no epochs of its own, an empty epoch a second keeps the
        // requests running their course.
        if (pe->meEpochs == pe->m_ulWdEpochs) pe->m_reqSm.NewMeas(0);
        pe->m_ulWdEpochs = pe->meEpochs;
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

// The chip side answers from inside the machine's own calls: its reports are posted. The
// chip counts as on from the time hand-over that ends its bring-up.
void ZrPosEng::AsicStarted() {
    if (m_bChipOn) return;
    m_bChipOn = true;
    m_reqSm.m_queue.PostFifo(ME2PE_ME_IS_ON, 0);
}
void ZrPosEng::AsicStopped() {
    if (zrutl_log_enabled(6)) zrutl_log->Printf(6, "ZrPosEng::AsicStopped()\n");
    m_bChipOn = false;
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
void ZrPeReqSmLink::CWTest(u32 start, u32 end, u32 step, u32 acqTime, u8 band, u8 valid) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->CWTest(start, end, step, acqTime, band, valid);
}
void ZrPeReqSmLink::WriteNvMem() {
    m_rPe.WriteNvMem();
}

void ZrPosEng::StopEngine(u32 cause) {
    if (deathCause) return;  // already ending
    SetDeathCause(cause);
    m_engine->StopAllRequests(true);
}

// The chip side's reports. The position computation is not in yet: the records are counted
// and logged, and the two stops end the engine.
namespace {
enum { kLogMe = 6 };
}  // namespace

void ZrPeMeLink::SetSIGMeasuement(const ZrMeas&) {
    ++m_rPe.meSets;
}
void ZrPeMeLink::SetGpsSubframe(const ZrMeGpsSubframe&) {
    ++m_rPe.meEvents;
}
void ZrPeMeLink::SetSbasFrame(const ZrMeSbasFrame&) {
    ++m_rPe.meEvents;
}
void ZrPeMeLink::SetGlnsString(const ZrMeGlnsString& s) {
    ++m_rPe.meEvents;
    if (zrutl_log_enabled(111))
        zrutl_log->Printf(111, "Glonass string SvId:%d FCN:%d  Num:%d\n", (int)s.m_usSvId, (int)s.m_cFcn,
                          (int)((s.m_aulWords[0] >> 27) & 0xF));
}
void ZrPeMeLink::SetDataBits(const ZrMeDataBits&) {
    ++m_rPe.meEvents;
}
void ZrPeMeLink::SetSvIdRanges(const u8* p) {
    if (!zrutl_log_enabled(kLogMe)) return;
    zrutl_log->Printf(kLogMe, "ZrPosEng::SetSvIdRanges(");
    for (u32 i = 0; i < 10 && (p[i] || p[i + 1]); i += 2)
        zrutl_log->Printf(kLogMe, "%s%u-%u", i ? "," : "", (unsigned)p[i], (unsigned)p[i + 1]);
    zrutl_log->Printf(kLogMe, ")\n");
}
void ZrPeMeLink::SetChanCounts(u8 count, u8 countB) {
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetChanCounts(%u, %u)\n", (unsigned)count, (unsigned)countB);
}
void ZrPeMeLink::SetAsicTimeRef(u32 pktTime, u32, u16, u8, bool, double refMs, double refCntSec, bool valid) {
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetAsicTimeRef(%lu, %.3f ms, %.6f s, %s)\n",
                          (unsigned long)pktTime, refMs, refCntSec, valid ? "valid" : "invalid");
    m_rPe.AsicStarted();
}
void ZrPeMeLink::SendToAsic(const u8* data, s16 length) {
    m_rPe.SendToAsic(data, length);
}
void ZrPeMeLink::AsicStopped() {
    m_rPe.AsicStopped();
}
void ZrPeMeLink::CntinReport(u8 status, double ratio, u16 ppb) {
    ++m_rPe.meEvents;
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::CntinReport(%u, %.3f ppb, %u ppb)\n", (unsigned)status,
                          ratio * 1e9, (unsigned)ppb);
}
// The factory test's result: logged; the request machine's factory-test reply is not in yet.
void ZrPeMeLink::CwTestReport(bool valid, u32 kind, float ss, double doppler, double dopplerUnc) {
    ++m_rPe.meEvents;
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::CwTestReport(%s, %lu, %.1f dBm, %.3f ppb, %.3f ppb)\n",
                          valid ? "valid" : "invalid", (unsigned long)kind, (double)ss, doppler * 1e9,
                          dopplerUnc * 1e9);
}
void ZrPeMeLink::PpsCaptureReport(double) {}
void ZrPeMeLink::RefTimeCaptureReport(double, double) {}
void ZrPeMeLink::SetEpochTime(const ZrMeEpochTime& e) {
    // An epoch heartbeat hands its record twice (before and after the epoch close).
    if (!e.m_bEpoch || (m_rPe.meEpochs && e.m_ulTargetLms == m_ulLastTargetLms)) return;
    m_ulLastTargetLms = e.m_ulTargetLms;
    ++m_rPe.meEpochs;
    if (m_rPe.ChipOn()) m_rPe.NewEpoch();
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetEpochTime(%lu Lms, hb %lu)\n", (unsigned long)e.m_ulTargetLms,
                          (unsigned long)e.m_ulHbLms);
}
void ZrPeMeLink::SyncInReport(u8 status, double timeMs) {
    ++m_rPe.meEvents;
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SyncInReport(%u, %.6f ms)\n", (unsigned)status, timeMs);
}
void ZrPeMeLink::StopCommBreakdown() {
    m_rPe.StopEngine(1);
}
void ZrPeMeLink::StopAsicMismatch() {
    m_rPe.StopEngine(4);
}
