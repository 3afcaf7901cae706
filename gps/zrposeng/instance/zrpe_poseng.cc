#include "zrpe_poseng.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_xeoreader.h"
#include "zrquillctrl.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrpe_poseng_hook(void) {}

static_assert(sizeof(ZrPosEng) <= ZRMEM_SIZE_POSENG, "the position engine must fit memory pool 7");

namespace {
const u32 kLogPe = 0x77;
const u32 kLogI = 6;
const u32 kLogD = 7;
const u32 kLogE = 3;
const u32 kLogMeas = 0x47;
const u32 kLogGlns = 0x6F;
const u32 kLogMe = 6;
}  // namespace

ZrPosEng::ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb,
                   u8 meFlag)
    : deathCause(0),
      measKinds(0),
      cpuUsage(10),
      readingXev(0),
      meEpochs(0),
      meSets(0),
      meEvents(0),
      subframes(0),
      sbasFrames(0),
      glnsStrings(0),
      dataBits(0),
      m_engine(engine),
      m_settings(settings),
      m_pump(pump),
      m_cb(cb),
      m_asst(&m_nvmem, &m_timeMgr, &m_glnTimeMgr, &m_kf, settings, &m_rangeAid),
      m_satPos(&m_asst),
      m_glnTimeMgr(&m_timeMgr),
      m_kf(&m_asst, &m_satPos, &m_msmt),
      m_rangeAid(&m_timeMgr, &m_satPos, &m_asst, settings),
      m_nvmem(cb, &m_timeMgr, &m_glnTimeMgr, &m_asst.m_utc),
      m_cntin(pump, this, &m_reqSm, cb),
      m_lts(&m_bitAid, &m_timeMgr),
      m_me(nullptr),
      m_meLink(*this),
      m_reqLink(*this),
      m_timeView(m_msmt),
      m_ephMask(0),
      m_almMask(0) {
    CheckPatch(zrpe_poseng_hook);
    memset(m_eph, 0, sizeof m_eph);
    memset(m_alm, 0, sizeof m_alm);
    memset(&m_refFreq, 0, sizeof m_refFreq);
    m_timeMgr.SetUtcMgr(&m_asst.m_utc);
    m_bitAid.m_pAsst = &m_asst;
    m_bitAid.m_pTime = &m_timeMgr;
    m_timeMgr.SetMsmt(&m_timeView);
    m_timeMgr.m_pOsc = &m_asst.m_osc;
    m_timeMgr.m_pRangeAid = &m_rangeAid;
    m_nvmem.m_pAsst = &m_asst;
    m_glnTimeMgr.SetLinks(nullptr, &m_asst);
    m_kf.SetLinks(&m_fix, &m_timeMgr);
    ZrPeFixLinks fl = {&m_asst, &m_rangeAid, &m_timeMgr, settings};
    m_fix.SetLinks(fl);
    ZrReqSmLinks links = {pump,  &m_reqLink,  settings, &m_timeMgr, &m_asst,
                          &m_kf, &m_rangeAid, &m_msmt,  &m_fix,     &m_nvmem};
    m_reqSm.SetLts(&m_lts);
    m_reqSm.Attach(links);
    m_reqSm.SetCallbacks(cb);
    // Without a chip link there is no chip to bring up: epochs come without measurements.
    m_reqSm.SetMeDisabled(settings->IsNoChipLink());
    // The chip-control object lives in its own static block, not in a host allocation.
    m_me = ZrQuillCtrl::Create(pump, &m_meLink, nullptr, nullptr, meFlag, settings->psf);
    if (!m_me) {
        ZR_LOG(kLogE, "Couldn't allocate memory for the PE\n");
    } else {
        m_timeMgr.m_pChip = m_me;
        if (settings->configParameters[0]) m_me->SetConfigParameters((const char*)settings->configParameters);
        ZR_LOG(kLogPe, "Created ZrPosEng\n");
    }
    // No chip will report its start: the stored data are read now.
    if (m_reqSm.IsMeDisabled()) StartupReads();
}

ZrPosEng::~ZrPosEng() {
    Destroy();
}

void ZrPosEng::Destroy() {
    if (!m_me) return;
    m_reqSm.StopAllRequests(false);
    ZrQuillCtrl::Destroy(nullptr);
    m_me = nullptr;
    m_timeMgr.m_pChip = nullptr;
}

void ZrPosEng::SetDeathCause(u32 cause) {
    ZR_LOG(kLogI, "SetDeathCause(%d)\n", (int)cause);
    if (!deathCause) deathCause = cause;
}

s32 ZrPosEng::StartRequest(ZrRequest* r) {
    if (zrutl_log_enabled(kLogI)) {
        zrutl_log->Printf(kLogI, "StartRequest ");
        r->Print(kLogI);
        zrutl_log->Printf(kLogI, "\n");
    }
    m_reqSm.StartRequest(r);
    return 0;
}

s32 ZrPosEng::StopRequest(ZrRequest* r) {
    if (r) m_reqSm.StopRequest(r);
    return 0;
}

void ZrPosEng::StopAllRequests(bool immediate) {
    ZR_LOG(kLogI, "ZR_REQ StopAllRequests\n");
    m_reqSm.StopAllRequests(immediate);
    if (immediate) m_nvmem.Write();
}

void ZrPosEng::RefFreqStatus(const ZrRefFreqStatus* s) {
    if (!s) return;
    if (s->state == ZRPE_REFFRQ_UNC_CHANGE) {
        if (m_msmt.m_curSet.IsNotEmpty()) {
            ZR_LOG(kLogI, "RefClkUncChange:: Ignored have measurements\n");
            return;
        }
        ZrPeOscMgr& osc = m_asst.m_osc;
        const u32 was = (u32)osc.UncPpb();
        if (was < s->uncertainty) {
            ZR_LOG(kLogI, "RefClkUncChange:: Success Unc changed from %u to %u\n", (unsigned)was,
                   (unsigned)s->uncertainty);
            osc.SetUncPpb(s->uncertainty > 0x7FFF ? (s16)0x7FFF : (s16)s->uncertainty);
            osc.Serialize(nullptr);
            m_reqSm.SendOscAiding(true);
        } else {
            ZR_LOG(kLogI, "RefClkUncChange:: Ignored Unc %u already above desired unc %u\n", (unsigned)was,
                   (unsigned)s->uncertainty);
        }
        return;
    }
    // The manager keeps the record while its query runs: it gets a copy that lives here.
    // A host value (state 4) reaches the request machine through the manager.
    m_refFreq = *s;
    m_cntin.GotSetFrq(&m_refFreq);
}

void ZrPosEng::EnablePowerSave(u8 on) {
    m_reqSm.EnableLowPower(on);
}

s32 ZrPosEng::SetAsstTime(const ZrAsstTime* t, u32 uncMs) {
    m_fix.twoD = 1;
    m_bitAid.SetTowAssist(reinterpret_cast<const u8*>(t), sizeof *t);
    m_reqSm.SetAsstTime(t, (s32)uncMs);
    return 1;
}

s32 ZrPosEng::SetAsstPos(const ZrAsstPos* p, u32 timeTag) {
    m_fix.twoD = 1;
    if (p->horAcc > 115000.0) {
        // Too coarse for a position: at best an altitude aid.
        if (p->verAcc <= 100.0) {
            m_kf.m_hostAltAid.alt = p->alt;
            m_kf.m_hostAltAid.sigma = (float)p->verAcc;
            m_kf.m_bHostAltAid = 1;
        }
        return 1;
    }
    m_reqSm.SetAsstPos(p, (s32)timeTag);
    return 1;
}

s32 ZrPosEng::SetAsstEph(const ZrAsstEph* e) {
    m_fix.twoD = 1;
    m_reqSm.SetAsstEph(e);
    s16 sv = (s16)((e->svIndex & 0xFF) + 1);
    if (sv >= 1 && sv <= 32) {
        m_eph[sv - 1] = *e;
        m_ephMask |= 1u << (sv - 1);
    }
    return 1;
}

s32 ZrPosEng::SetAsstAlm(const ZrAsstAlm* a) {
    m_reqSm.SetAsstAlm(a);
    if (a->satellite < 32) {
        m_alm[a->satellite] = *a;
        m_almMask |= 1u << a->satellite;
    }
    return 1;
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

s32 ZrPosEng::SetAsstIono(const ZrAsstIono* i) {
    m_reqSm.SetAsstIono(i);
    return 1;
}

s32 ZrPosEng::SetAsstUtc(const ZrAsstUtc* u) {
    m_reqSm.SetAsstUtc(u);
    return 1;
}

s32 ZrPosEng::SetAsstAcq(const ZrAsstAcq* a) {
    m_reqSm.SetAsstAcq(a);
    return 1;
}

s32 ZrPosEng::SetSyncinPulseTime(const ZrPulseTimeGps* p, u32 direction) {
    m_fix.twoD = 1;
    m_reqSm.SetSyncinPulseTime(p, direction);
    return 1;
}

s32 ZrPosEng::SetAsstExtSensData(const ZrExtSensorBlock* b) {
    // Every record is checked before anything reads its samples; dead reckoning takes the
    // sensor types the filter accepts (none unless configured).
    if (b && b->records && b->count > 0) {
        const u8* p = (const u8*)b->records;
        for (s16 i = 0; i < b->count; i++, p += ZrPeExtSensorData::kBytes) {
            ZrPeExtSensorData d;
            const int why = zrpe_ext_sensor_parse(p, ZrPeExtSensorData::kBytes, &d);
            if (why != ZRPE_SENS_OK) {
                m_kf.m_drIn.refused++;
                ZR_LOG(kLogI, "Sensor record %d refused: %s\n", (int)i, zrpe_ext_sensor_reason(why));
                continue;
            }
            if (m_kf.m_uAcceptedSensors & (1u << d.type)) m_kf.m_drIn.SetSensorData(d, m_kf.m_uCurLms);
        }
    }
    return m_reqSm.SetAsstExtSensData(b) ? 1 : 0;
}

void ZrPosEng::SetFixStatus(const ZrPe_FixStatus* f) {
    m_reqSm.SetFixStatus(f, 1);
}

void ZrPosEng::SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs) {
    m_reqSm.SetPpsSettings(enable, offsetUs, widthNs);
}

void ZrPosEng::SetFlightMode(u8 on, u8 atLoad) {
    m_kf.SetFlightMode(on, atLoad);
    ZrUtlSlogCodec r;
    r.Init(46, 1);
    zrutl_slog_write_u16(&r, 1);
    zrutl_slog_write_u16(&r, (u16)(on + 2 * atLoad));
    r.Emit(nullptr);
}

u32 ZrPosEng::ReadNvram() {
    ZR_LOG(kLogI, " Start reading NVRAM ...\n");
    m_nvmem.Read();
    m_asst.m_alm.Serialize(nullptr);
    m_asst.SerializeEph(true, nullptr, nullptr);
    m_asst.m_glnsIcBias.Serialize(nullptr);
    m_asst.m_clkCal.Serialize(nullptr);
    ZR_LOG(kLogI, " NVRAM reading complete.\n");
    return m_nvmem.m_uBytesReceived;
}

void ZrPosEng::WriteNvMem() {
    m_nvmem.Write();
}

u32 ZrPosEng::ReadXevFile() {
    if (!GpsTimeValid() || readingXev) return 0;
    readingXev = 1;
    ZR_LOG(kLogI, " Start reading XEV ...\n");
    ZrPeGpsTime g;
    m_timeMgr.LmsToGps(m_timeMgr.m_uCurrentLms, &g);
    m_settings->PickXevQaTest(g.msOfWeek);
    u32 result = 0;
    {
        ZrPeXeoReader reader(&m_asst.m_xeo, (u32)g.week * 604800u + g.msOfWeek / 1000u, &m_asst.m_clkCal);
        m_cb->CallXeoRead(&reader);
        ZR_LOG(kLogI, " XEV reading complete %d.%lu\n", (int)g.week, (unsigned long)g.msOfWeek);
        readingXev = 0;
        result = reader.IsComplete() ? reader.m_total : 0;
    }  // the reader applies what it read as it goes
    return result;
}

bool ZrPosEng::ReadEEFile() {
    const u32 lms = m_timeMgr.m_uCurrentLms;
    if (!GpsTimeValid()) {
        ZR_LOG(kLogI, " CBEE file not read at LMS:%lu because TimeMgr not valid\n", (unsigned long)lms);
        return false;
    }
    ZrPeGpsTime g;
    m_timeMgr.LmsToGps(lms, &g);
    ZR_LOG(kLogI, " Start reading CBEE file at LMS:%lu GPS:%d %d(ms)\n", (unsigned long)lms, (int)g.week,
           (int)g.msOfWeek);
    m_settings->PickXevQaTest(g.msOfWeek);
    m_asst.m_ee.StartRead();
    m_cb->CallEEFileRead(1, nullptr);
    // The client-ephemeris store of this build holds nothing and is never corrupt.
    ZR_LOG(kLogI, " CBEE file reading complete.\n");
    return true;
}

void ZrPosEng::StartupReads() {
    m_reqSm.health.SetStoState(ReadNvram() != 0);
    m_reqSm.health.SetXevState(ReadXevFile() != 0);
    ReadEEFile();
}

void ZrPosEng::ReloadCheck(bool timeWasValid, bool timeEvent) {
    bool reload = m_reqSm.health.reloadRequest != 0;
    if (timeEvent && !timeWasValid && GpsTimeValid()) reload = true;
    if (!reload) return;
    m_reqSm.health.reloadRequest = 0;
    StartupReads();
}

void ZrPosEng::OnAsicData(const u8* data, u32 length) {
    if (m_me) m_me->OnAsicData(data, length);
}

void ZrPosEng::OnExtData(const u8* data, u32 length) {
    if (m_me) m_me->OnExtData(data, length);
}

void ZrPosEng::SendToAsic(const u8* data, s16 length) {
    if (length > 0) m_cb->SendToAsic(data, (u32)length);
}

// ---------------------------------------------------------------------------------------
// The measurement engine's reports

void ZrPosEng::SetSIGMeasuement(const ZrMeas& meas) {
    ++meEpochs;
    const ZrMeSigMeas* sig = meas.m_pSigMeas;
    u32 n = 0;
    while (n < ZRME_MEAS_SLOTS && sig[n].m_usSvId != ZRME_EMPTY_SV) ++n;
    if (zrutl_log_enabled(kLogMeas)) {
        zrutl_log->Printf(kLogMeas, "ZrPosEng::SetSIGMeasuement(ZrMeas *pMeMeas)\n");
        for (u32 i = 0; i < n; ++i)
            zrutl_log->Printf(kLogMeas, "SATMEAS: <%02d[%f %f]>\n", (int)i, sig[i].m_dRstBiasSec * 1e9,
                              sig[i].m_dDoppler * 1e9);
    }
    const ZrMeasHeader& h = meas.m_otHeader;
    u8 kinds = 0;
    if (n) kinds |= 1;
    if (h.m_sSleepMs) kinds |= 2;
    if (h.m_sRunMs) kinds |= 4;
    if (h.m_sOnMs) kinds |= 8;
    ZR_LOG(kLogD, "PMM::pe PmmCheck %u sleep %hd run %hd meas %hd pwr %0.2f\n", (unsigned)kinds, h.m_sSleepMs,
           h.m_sRunMs, h.m_sOnMs, (double)h.m_fPowerMw);
    measKinds = kinds;
    meas.WriteSlog();
    m_timeMgr.SetCurrentAsicLms(meas.m_ulTimeLms);
    int ids[ZRME_MEAS_SLOTS];
    for (u32 i = 0; i < n; ++i) ids[i] = sig[i].m_usSvId;
    m_timeMgr.UpdateLeapSecFromSigMeas(ids, (int)n);
    m_msmt.CurrentDoppler(meas, cpuUsage == 10 ? 32u : (cpuUsage >= 1 && cpuUsage <= 9 ? (u32)cpuUsage : 1u));
    m_msmt.m_uMeasLms = meas.m_ulTimeLms;
    m_msmt.m_curSet = m_msmt.m_otCurrSvs;
    m_reqSm.SetMePowerState(h.m_ucPowerState);
    if (cpuUsage != 0) m_reqSm.NewMeas(measKinds);
    ReloadCheck(true, false);
}

void ZrPosEng::SetSubFrameMeas(const ZrMeGpsSubframe& sf) {
    ++subframes;
    const bool timeWasValid = GpsTimeValid();
    if (!m_reqSm.IsFactoryTestActive()) {
        ZrPeSubFrmTime t;
        memset(&t, 0, sizeof t);
        t.svId = (s16)sf.m_usSvId;
        t.subframe = sf.m_ucSubframeId;
        t.lms = m_timeMgr.m_uCurrentLms;
        memcpy(t.words, sf.m_aulWords, sizeof t.words);
        m_timeMgr.SetDataSubFrmMeas(t);
        m_asst.SetSubFrameMeas(&sf);
    }
    m_reqSm.SetSubFrameMeas(&sf);
    ReloadCheck(timeWasValid, true);
}

void ZrPosEng::SetWaasMsg(const ZrMeSbasFrame& frame) {
    ++sbasFrames;
    ZrAsstPos p;
    memset(&p, 0, sizeof p);
    const bool havePos = m_asst.m_asstPos.GetPosition(&p);
    if (havePos) m_asst.m_waas.SetUserLatLon((f32)p.lat, (f32)p.lon);
    if (!havePos && frame.m_ucMsgType != 9) return;
    m_asst.m_waas.ProcessMessage(ZrPeSbasMsg::FromFrame(frame));
}

void ZrPosEng::SetGlonassString(const ZrMeGlnsString& s) {
    ++glnsStrings;
    const bool timeWasValid = GpsTimeValid();
    const u32 m = (s.m_aulWords[0] >> 27) & 0xF;
    ZR_LOG(kLogGlns, "Glonass string SvId:%d FCN:%d  Num:%d\n", (int)s.m_usSvId, (int)s.m_cFcn, (int)m);
    if (m >= 1 && m <= 4) {
        m_asst.m_glnSvStatus.SetGlonassDataString(s, m);
        m_asst.m_glnEph.SetString(s, m);
    }
    if ((m >= 1 && m <= 5) || m == 14) m_glnTimeMgr.ProcessString(s, m, m_timeMgr.m_uCurrentLms);
    m_asst.m_alm.SetGlnsAlmString(s);
    ReloadCheck(timeWasValid, true);
}

void ZrPosEng::SetNavBits(const ZrMeDataBits& bits) {
    if (m_reqSm.IsFactoryTestActive()) return;
    ++dataBits;
    const u32 n = bits.m_usNumBits > 64 ? 64u : bits.m_usNumBits;
    if (n) m_lts.Bit(bits.m_usSvId, n, bits.m_aulBits, bits.m_ulFirstBitLms);
}

void ZrPosEng::AsicStarted(u32 lms, u32 low, u32 high, u8 unitId, u8 rtcOk, f64 refMs, f64 refCntSec,
                           u8 valid) {
    if (m_bChipOn) return;
    m_bChipOn = true;
    ZR_LOG(kLogI, "ZrPosEng::AsicStarted(%lu, %lu, %u, %u, %d, %f, %f, %d)\n", (unsigned long)lms,
           (unsigned long)low, (unsigned)high, (unsigned)unitId, (int)rtcOk, refMs, refCntSec, (int)valid);
    m_timeMgr.SetUnitId(unitId);
    m_reqSm.health.SetRtcState(rtcOk != 0);
    m_timeMgr.SetCurrentAsicLms(lms);
    m_timeMgr.SetMeStartupTimeInfo(lms, low, (u16)high, rtcOk);
    StartupReads();
    // The chip side reports from inside the machine's own calls: the start is posted.
    m_reqSm.m_queue.PostFifo(ME2PE_ME_IS_ON, 0);
}

void ZrPosEng::AsicStopped() {
    ZR_LOG(kLogI, "ZrPosEng::AsicStopped()\n");
    m_bChipOn = false;
    m_reqSm.m_queue.PostFifo(ME2PE_ME_IS_OFF, 0);
}

void ZrPosEng::SetCntinMeas(s32 status, f64 offset, f64 uncPpb) {
    m_cntin.SetCntinMeas(status, offset, uncPpb);
}

void ZrPosEng::CommunicationBreakdown() {
    SetDeathCause(kDeathCommLost);
    m_reqSm.CommunicationBreakdown();
}

void ZrPosEng::AsicMismatch() {
    SetDeathCause(kDeathChipMismatch);
    m_reqSm.CommunicationBreakdown();
}

void ZrPosEng::SetSvIdRanges(const ZrUtlSet96& ids) {
    if (!m_settings) return;
    m_settings->SetEnabledSvs(ids);
    const ZrUtlSet96& on = m_settings->enabledSvs;
    for (u32 id = 1; id <= 70; ++id)
        if (on.IsMember(id) && (id <= 32 || id >= 52)) return;
    ZR_LOG(kLogE,
           "No GPS, GLONASS or QZSS satellite enabled by the chip's channel configuration and the "
           "constellation exclusions: the engine stops\n");
    AsicMismatch();
}

void ZrPosEng::RefFreqUpdate(u32 state) {
    m_cb->CbOnFreqUpdate(state);
}

// ---------------------------------------------------------------------------------------
// The request machine's view of the chip and of this object

void ZrPeReqSmLink::TurnAsicOn() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->TurnAsicOn();
}
void ZrPeReqSmLink::AsicToStandby() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->AsicToStandby();
}
void ZrPeReqSmLink::SetRefClockParams(u32 hz, u32 ppbA, u32 ppbB) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetRefClockParams(hz, ppbA, ppbB);
}
void ZrPeReqSmLink::SetRfType(u32 type) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetRfType(type);
}
void ZrPeReqSmLink::SetRfAtt(u32 attenuation) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetRfAtt(attenuation);
}
void ZrPeReqSmLink::SetPadNum(u8 pad) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetPadNum(pad);
}
void ZrPeReqSmLink::SetCntInClockParams(u32 hz, u16 ppb, u16 third) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetCntInClockParams(hz, ppb, third);
}
void ZrPeReqSmLink::EnableHahmMode(u8 on) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->EnableHahmMode(on);
}
void ZrPeReqSmLink::EnableLowPowerExt(u8 on) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->EnableLowPowerExt(on);
}
void ZrPeReqSmLink::armSYNCIN(u8 arm) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->armSYNCIN(arm);
}
void ZrPeReqSmLink::MeasureRefTime() {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->MeasureRefTime();
}
void ZrPeReqSmLink::CWTest(u32 start, u32 end, u32 step, u32 acqTime, u8 band, u8 valid) {
    ZR_LOG(kLogMe, "ZrQuillCtrl::CWTest(%lu, %lu, %lu, %lu, %u, %u)\n", (unsigned long)start,
           (unsigned long)end, (unsigned long)step, (unsigned long)acqTime, (unsigned)band, (unsigned)valid);
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->CWTest(start, end, step, acqTime, band, valid);
}
void ZrPeReqSmLink::GotCntinReq() {
    m_rPe.CntinMgr().GotCntinReq();
}
void ZrPeReqSmLink::SetDeathCause(u32 cause) {
    m_rPe.SetDeathCause(cause);
}
// An epoch without measurements, made by the machine itself.
void ZrPeReqSmLink::SetEmptyMeasurement(u32 timeTagMs) {
    ZrMeMeas m;
    m.m_ulTimeLms = timeTagMs;
    m_rPe.SetSIGMeasuement(m);
}
void ZrPeReqSmLink::WriteNvMem() {
    m_rPe.WriteNvMem();
}
u32 ZrPeReqSmLink::ReadXev() {
    return m_rPe.ReadXevFile();
}
void ZrPeReqSmLink::KfInitialize() {
    m_rPe.Kf().Initialize();
}
void ZrPeReqSmLink::TimeFirstKnown() {
    m_rPe.StartupReads();
}
void ZrPeReqSmLink::SetSignalAiding(const ZrMeSigAid& aid) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetSignalAiding(&aid);
}
void ZrPeReqSmLink::SetSatAiding(const ZrSatAidSet& set) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetSatAiding(set);
}
void ZrPeReqSmLink::SetOscOffsAiding(u32 lms, f64 offset, f64 unc) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetOscOffsAiding(lms, offset, unc);
}
void ZrPeReqSmLink::SetPpsAiding(bool enable, f64 fixLms, f64 phaseMs, f64 periodMs) {
    // The chip takes the pulse's time and phase in whole ms.
    if (m_rPe.ChipCtrl())
        m_rPe.ChipCtrl()->SetPpsAiding(enable, (u32)fixLms, (u32)(s32)lround(phaseMs), periodMs, phaseMs);
}
void ZrPeReqSmLink::Set1HzPhaseMs(f64 phaseMs) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->Set1HzPhaseMs(phaseMs);
}
void ZrPeReqSmLink::DataBurstCtrl(u8 on, u8 a, u8 b) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->DataBurstCtrl(on, a, b);
}
void ZrPeReqSmLink::SetPowerState(u32 state) {
    if (m_rPe.ChipCtrl()) m_rPe.ChipCtrl()->SetPowerState(state);
}
void ZrPeReqSmLink::CallPpsHook() {
    m_rPe.Callbacks()->CallUserHook(0, 0);
}

// ---------------------------------------------------------------------------------------
// The measurement manager as the time manager reads it

bool ZrPeTimeMsmtView::InCurrentSet(int svId) const {
    return svId >= 1 && svId <= 70 && m_rMsmt.m_curSet.IsMember((u32)svId);
}

bool ZrPeTimeMsmtView::DecodedTime(int svId, double* seconds, uint32_t* lms) const {
    const ZrPeSvTimeMeas* t = m_rMsmt.GetTimeMeas(svId);
    if (!t || !(t->flags & (1u << 5))) return false;
    *seconds = t->todSec;
    // The low 16 bits of the time's chip ms, taken back to the epoch's.
    const u32 ref = m_rMsmt.GetMeasLms();
    *lms = (ref & 0xFFFF0000u) | t->lms16;
    if (*lms > ref) *lms -= 0x10000u;
    return true;
}

// ---------------------------------------------------------------------------------------
// The chip side's reports

void ZrPeMeLink::SetSIGMeasuement(const ZrMeas& meas) {
    ++m_rPe.meSets;
    if (!m_rPe.ChipOn()) return;
    m_bSetSinceEpoch = true;
    m_rPe.SetSIGMeasuement(meas);
}
void ZrPeMeLink::SetGpsSubframe(const ZrMeGpsSubframe& sf) {
    ++m_rPe.meEvents;
    m_rPe.SetSubFrameMeas(sf);
}
void ZrPeMeLink::SetSbasFrame(const ZrMeSbasFrame& frame) {
    ++m_rPe.meEvents;
    m_rPe.SetWaasMsg(frame);
}
void ZrPeMeLink::SetGlnsString(const ZrMeGlnsString& s) {
    ++m_rPe.meEvents;
    m_rPe.SetGlonassString(s);
}
void ZrPeMeLink::SetDataBits(const ZrMeDataBits& bits) {
    ++m_rPe.meEvents;
    m_rPe.SetNavBits(bits);
}
void ZrPeMeLink::SetSvIdRanges(const u8* p) {
    // Pairs of inclusive ranges, ending at the first empty pair.
    ZrUtlSet96 set;
    for (u32 i = 0; i < 10 && (p[i] || p[i + 1]); i += 2)
        for (u32 id = p[i]; id <= p[i + 1] && id < 96; ++id) set.Insert(id);
    if (zrutl_log_enabled(kLogMe)) {
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetSvIdRanges(");
        for (u32 i = 0; i < 10 && (p[i] || p[i + 1]); i += 2)
            zrutl_log->Printf(kLogMe, "%s%u-%u", i ? "," : "", (unsigned)p[i], (unsigned)p[i + 1]);
        zrutl_log->Printf(kLogMe, ")\n");
    }
    m_rPe.SetSvIdRanges(set);
}
void ZrPeMeLink::SetChanCounts(u8 count, u8 countB) {
    if (m_rPe.Settings()) {
        m_rPe.Settings()->chipValues[0] = count;
        m_rPe.Settings()->chipValues[1] = countB;
    }
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetChanCounts(%u, %u)\n", (unsigned)count, (unsigned)countB);
}
void ZrPeMeLink::SetAsicTimeRef(u32 pktTime, u32 low, u16 high, u8 nvByte, bool notBefore, double refMs,
                                double refCntSec, bool valid) {
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetAsicTimeRef(%lu, %.3f ms, %.6f s, %s)\n",
                          (unsigned long)pktTime, refMs, refCntSec, valid ? "valid" : "invalid");
    // The chip counts as on from the time hand-over that ends its bring-up.
    m_rPe.AsicStarted(pktTime, low, high, nvByte, valid ? 1 : 0, refMs, refCntSec, notBefore ? 1 : 0);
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
    m_rPe.SetCntinMeas(status, ratio, ppb);
}
void ZrPeMeLink::PpsCaptureReport(double) {}
void ZrPeMeLink::RefTimeCaptureReport(double, double) {}
// An epoch of the chip without a measurement set of its own is an epoch all the same.
void ZrPeMeLink::SetEpochTime(const ZrMeEpochTime& e) {
    // An epoch heartbeat hands its record twice (before and after the epoch close).
    if (!e.m_bEpoch || (m_ulLastTargetLms && e.m_ulTargetLms == m_ulLastTargetLms)) return;
    m_ulLastTargetLms = e.m_ulTargetLms;
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SetEpochTime(%lu Lms, hb %lu)\n", (unsigned long)e.m_ulTargetLms,
                          (unsigned long)e.m_ulHbLms);
    if (!m_rPe.ChipOn()) return;
    if (m_bSetSinceEpoch) {
        m_bSetSinceEpoch = false;
        return;
    }
    ZrMeMeas m;
    m.m_ulTimeLms = e.m_ulTargetLms;
    m_rPe.SetSIGMeasuement(m);
}
void ZrPeMeLink::SyncInReport(u8 status, double timeMs) {
    ++m_rPe.meEvents;
    if (zrutl_log_enabled(kLogMe))
        zrutl_log->Printf(kLogMe, "ZrPosEng::SyncInReport(%u, %.6f ms)\n", (unsigned)status, timeMs);
    m_rPe.ReqSm().Bag().SetSyncinEvent(status, timeMs, 0.0);
}
void ZrPeMeLink::StopCommBreakdown() {
    m_rPe.CommunicationBreakdown();
}
void ZrPeMeLink::StopAsicMismatch() {
    m_rPe.AsicMismatch();
}
// A point of the factory frequency scan, or its summary (last), for the factory-test
// request: a point without a valid tone carries no satellite id, so that the request's
// record says "no result" rather than a frequency that was never measured.
void ZrPeMeLink::CwTestReport(bool valid, u32 kind, float ss, double doppler, double dopplerUnc, bool last) {
    ZR_LOG(kLogMe, "ZrPosEng::CwTestReport(%s, %lu, %.1f dBm, %.3f ppb, %.3f ppb%s)\n",
           valid ? "valid" : "invalid", (unsigned long)kind, (double)ss, doppler * 1e9, dopplerUnc * 1e9,
           last ? ", last" : "");
    m_rPe.SetFrqScanResult(valid ? m_rPe.ReqSm().ScanSvId() : 0, last ? 1 : 0, (f64)ss, doppler, dopplerUnc);
}
