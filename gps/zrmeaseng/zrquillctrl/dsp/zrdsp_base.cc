// Signal-processing object base: construction, response bookkeeping, events, reports,
// grouping and kill.
#include "zrdsp_base.h"

#include "zrme_srchobj.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrdsp_base_hook() {}

namespace {

const ZrDspThresholds kThrSbas = {{-143, -143, -140, -140, -143, -143}, {0.05f, 0.05f}};
const ZrDspThresholds kThrBat = {{-148, -148, -148, -148, -147, -147}, {0.01f, 0.01f}};
const ZrDspThresholds kThrGlonass = {{-148, -148, -148, -148, -147, -147}, {0.05f, 0.05f}};
const ZrDspThresholds kThrGps = {{-148, -148, -148, -148, -147, -147}, {0.05f, 0.05f}};

}  // namespace

ZrDspBase::ZrDspBase(s32 traceIndex, u32 traceCode, u8 svId, s8 chan, bool bat, u8 group, bool toAcqMgr,
                     s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj,
                     ZrMeAsicLink* ctx, const ZrUtlSet96& options, u8 cfgA, u8 cfgB, u8 cfgC)
    : ZrHsmActive("mesmDsp", traceIndex, traceCode), m_otOptions(options) {
    m_pQueue = m_aotQueue;
    for (u32 i = 0; i < ZRDSP_QUEUE_EVENTS; ++i) zrhsm_event_clear(&m_aotQueue[i]);
    CheckPatch(&zrdsp_base_hook);
    ZR_ASSERT(chan >= 0 && chan < (s8)ZRME_MAX_CHANNELS);
    ZR_ASSERT(router != nullptr && aidFilter != nullptr && srchObj != nullptr && ctx != nullptr);

    m_ucCfgA = cfgA;
    m_ucCfgB = cfgB;
    m_ucCfgMode = cfgC & 3;
    m_bCfgFlag = (cfgC >> 7) & 1;
    m_ucAlgo = 0;
    m_cChan = chan;
    m_ucSvId = svId;
    m_ucGroup = group & 3;
    m_bBat = bat ? 1 : 0;
    m_bToAcqMgr = toAcqMgr ? 1 : 0;
    m_bNoSo = 0;
    if (soIdx < 0) {
        m_bNoSo = 1;
        m_cSoIdx = soIdx == -99 ? 0 : (s8)-soIdx;
    } else {
        m_cSoIdx = soIdx;
    }
    m_pEvtRtr = router;
    m_pAidFilter = aidFilter;
    m_pSrchObj = srchObj;
    m_pAsicCtx = ctx;

    m_bIsSbas = (svId >= 33 && svId <= 51) ? 1 : 0;
    m_bIsGlonass = (svId >= 52 && svId <= 65) ? 1 : 0;
    m_ucMsPerBit = m_bIsSbas ? 2 : (m_bIsGlonass ? 10 : 20);
    if (svId >= 1 && svId <= 32)
        m_ucPrn = svId;
    else if (m_bIsSbas)
        m_ucPrn = (u8)(svId + 87);
    else if (svId >= 66 && svId <= 70)
        m_ucPrn = (u8)(svId + 127);
    else
        m_ucPrn = 255;
    m_cGlnFreqChan = m_bIsGlonass ? (s8)(svId - 59) : (s8)-8;
    if (m_bIsSbas)
        m_pThresholds = &kThrSbas;
    else if (m_bBat)
        m_pThresholds = &kThrBat;
    else if (m_bIsGlonass)
        m_pThresholds = &kThrGlonass;
    else
        m_pThresholds = &kThrGps;

    m_bAlive = 1;
    m_bFirstBlock = 1;
    m_bTrigSeen = 1;
    m_dTrigTimeSecs = -1.0;
    m_fFitErr = 1000.0f;
    m_lLastMsmt = -1;
    m_bProgrammed = m_bTrigBitA = m_bTrigBitB = m_bNcoCheck = m_bFineCodeRes = m_bTrackMode = 0;
    m_bBitsKnown = m_bHaveCarrier = m_bHaveCodePhase = m_bHaveNcCount = m_bReported = 0;
    m_bAltTrackWord = TimeTagBitAligned = DecodeQual = NavQual = GoodAidBit = 0;
    m_bRegistered = m_bZoom = 0;
    m_dTimeStampSecs = m_fHsDf = m_dCodePhaseAcc = m_dHsTime = 0.0;
    m_fPeakPos = 0.0f;
    m_ucFitStatus = 0;
    for (u32 i = 0; i < ZRDSP_ZOOM_VALUES; ++i) m_ausZoom[i] = 0;
    for (u32 i = 0; i < ZRDSP_NORM_VALUES; ++i) m_ausNorm[i] = 0;
    m_usZoomLen = m_usZoomMax = m_usNormMax = 0;
    m_ucZoomPeakIdx = m_ucNormPeakIdx = 0;
    m_ucCohMs = m_ucSnr = m_ucTrigOpt = m_ucM3Dlys = 0;
    m_usCodePhase = m_usCodePhaseHi = m_usNcStat = m_usMsmtCount = m_usPendingRsp = 0;
    m_usBlockMs = m_usBlockMsPrev = 0;
    m_ulEpCnt = m_ulSysCnt = m_ulCarrierInc = m_ulCarrierScale = m_ulHsClk = 0;
    m_ulPwrSum = m_ulMagSum = 0;
    m_usAgc = 0;
    m_bMultipath = 0;
    m_bStopRequest = 0;
    for (u32 i = 0; i < 4; ++i) m_fRefPwr[i] = 0.0f;
    InitRefPowers();
    ZR_LOG(143, "ZrDspBase constructor: ch%02hu sv%02hu\n", (unsigned short)m_cChan,
           (unsigned short)m_ucSvId);
}

ZrDspBase::~ZrDspBase() {
    ZR_LOG(143, "ZrDspBase destructor: ch%02hu sv%02hu algo = %lu\n", (unsigned short)m_cChan,
           (unsigned short)m_ucSvId, (unsigned long)m_ucAlgo);
    if (!m_bAlive) {
        ZR_LOG(143, "ZrDspBase::~ZrDspBase(): HEY! Someone called me twice!\n");
        return;
    }
    m_bAlive = 0;
    m_otTimer.Disarm();
    if (m_ucAlgo != 0) {
        ZrDspBase::ReportChanStop();
        m_ucGroup = 0;
        s64 word = m_pAsicCtx->m_rCfg.SetGroup((u32)m_cChan, 0);
        if (word != -1) {
            ZrMeCmdSetGroups g((u32)word, *m_pAsicCtx);
            g.Send(0);
        }
        ZrMeCmdKillChan k(*m_pAsicCtx);
        k.Send((u8)m_cChan);
    }
    if (m_bRegistered) {
        m_pEvtRtr->UnregisterChannel(this, (u32)m_cChan);
        m_bRegistered = 0;
    }
}

void ZrDspBase::StartAndRegister(ZrHsmState initial) {
    SetInitial(initial);
    Start((u8)m_cChan, m_pQueue, ZRDSP_QUEUE_EVENTS, nullptr);
    m_pEvtRtr->RegisterChannel(this, (u32)m_cChan);
    m_bRegistered = 1;
}

void ZrDspBase::RegroupChannel() {
    m_usPendingRsp = 0;
    s64 word = m_pAsicCtx->m_rCfg.SetGroup((u32)m_cChan, m_ucGroup);
    if (word != -1) {
        ZrMeCmdSetGroups g((u32)word, *m_pAsicCtx);
        g.Send(0);
    }
}

void ZrDspBase::ProcessMiniCv(ZrMeMiniCv& out, const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_MINI_CV_REC;
    p.GetMiniCv(out);
}

bool ZrDspBase::ProcessMemoryDump(const ZrMeRspPacket&) {
    m_usMsmtCount = 0;
    m_lLastMsmt = -1;
    return false;
}

u32 ZrDspBase::DecodeMarkedField(u32 word) {
    for (s32 b = 3; b > 0; --b) {
        u32 byte = (word >> (8 * b)) & 0xFF;
        if (byte & 0x80) return byte & 0x7F;
    }
    return word & 0x7F;
}

bool ZrDspBase::IsCycleComplete() {
    if (m_usPendingRsp == ZRDSP_RSP_OPEN) {
        m_usPendingRsp = 0;
        return true;
    }
    return false;
}

void ZrDspBase::ExpectResponse(u16 bit, bool on) {
    ZR_ASSERT(bit >= ZRDSP_RSP_MINI_CV && bit <= ZRDSP_RSP_CHAN_STATE && (bit & (bit - 1)) == 0);
    if (on)
        m_usPendingRsp |= bit;
    else
        m_usPendingRsp &= (u16)~bit;
}

void ZrDspBase::ArmChanTimeout(u32 ms) {
    m_otTimer.FireIn(this, DSP2DSP_CHAN_TIMEOUT, 0, ms);
}

void ZrDspBase::KillChannel() {
    ZrMeCmdKillChan k(*m_pAsicCtx);
    k.Send((u8)m_cChan);
}

void ZrDspBase::PostToSo(u8 signal, u8 parameter) {
    ZrHsmEvent e = {signal, parameter};
    m_pEvtRtr->PostToSo((u32)m_cSoIdx, e);
}

void ZrDspBase::ReportNoEnergy() {
    PostToSo(DSP2SO_NOEGYFOUND, m_ucSvId);
    ZR_LOG(119, "%sReportNoEnergy chan0 %hd, SvId %hd\n", "ZrDspBase::", (short)m_cChan, (short)m_ucSvId);
}

void ZrDspBase::ReportBadBitAlign() {
    PostToSo(DSP2SO_BADBITALIGN, m_ucSvId);
    ZR_LOG(119, "%sReportBadBitAlign chan0 %hd, SvId %hd\n", "ZrDspBase::", (short)m_cChan, (short)m_ucSvId);
}

void ZrDspBase::ReportEnergyFound(u8 code) {
    ZrHsmEvent e = {DSP2AM_EGYFOUND, (u8)m_cSoIdx};
    m_pEvtRtr->PostToAcqMgr(e);
    ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    if ((s8)cfg.m_ucMaxSnr < 0) cfg.m_ucMaxSnr = (u8)(s8)-1;
    if (code != 255) PostToSo(AM2SO_PWROK, code);
}

bool ZrDspBase::IsFirstFix() {
    return m_pSrchObj->IsFirstFix();
}

u8 ZrDspBase::GetMsecStatus() {
    return m_pSrchObj->GetMsecStatus();
}

bool ZrDspBase::FetchAcqWindow(ZrMeAcqWindow& out) {
    ZrUtlSet96 none;
    return m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, out, (double)m_pSrchObj->GetTargetTimeLms(), none);
}

void ZrDspBase::ReportChanStart(const ZrMeAcqWindow& win) {
    m_pAidFilter->SetChanStart((u8)m_cChan, m_ucSvId, (u16)m_ucAlgo, &win, false);
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRDSP_SLOG_CHAN_START, 5);
    zrutl_slog_write_u8(&r, (u8)(m_bNoSo ? m_ucSvId + 80 : m_ucSvId));
    zrutl_slog_write_s8(&r, m_cChan);
    zrutl_slog_write_u8(&r, (u8)m_ucAlgo);
    zrutl_slog_write_u8(&r, m_bFineCodeRes);
    zrutl_slog_write_u8(&r, m_ucCohMs);
    zrutl_slog_write_u8(&r, m_bToAcqMgr);
    zrutl_slog_write_f64(&r, win.m_dTrigTimeSec);
    zrutl_slog_write_f64(&r, win.m_dDoppler);
    zrutl_slog_write_set(&r, win.m_otFlags);
    r.Emit(nullptr);
}

void ZrDspBase::ReportChanStop() {
    if (m_ucAlgo == 0) return;
    m_pAidFilter->SetChanStart((u8)m_cChan, 0, 0, nullptr, true);
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRDSP_SLOG_CHAN_STOP, 6);
    zrutl_slog_write_u8(&r, (u8)(m_bNoSo ? m_ucSvId + 80 : m_ucSvId));
    ZrUtlSet96 s;
    if (m_bToAcqMgr) s.Insert(0);
    zrutl_slog_write_set(&r, s);
    zrutl_slog_write_s8(&r, m_cChan);
    r.Emit(nullptr);
}

void ZrDspBase::DeliverDspMeas(ZrMeDspMeas& m) {
    if (m_bToAcqMgr)
        m_pSrchObj->SetAcqMgrDspMeas(m);
    else if (m_bNoSo)
        m_pAidFilter->SetDupDspMeas(m);
    else
        m_pAidFilter->SetDspMeas(m);
}

// ---- Paired flag sets -------------------------------------------------------------

void zrdsp_set_pair_update(ZrDspSetPair& pair, u32 member, bool failed) {
    pair.m_otTested.Insert(member);
    if (failed)
        pair.m_otFailed.Insert(member);
    else
        pair.m_otFailed.Remove(member);
}

void zrdsp_set_pair_clear(ZrDspSetPair& pair) {
    pair.m_otTested.Clear();
    pair.m_otFailed.Clear();
}

const char* zrdsp_flag_letters(const ZrDspSetPair& pair) {
    static const char kLetters[] = "TKNZWFAHLUIBRDPECGJMV";
    static char text[22];
    for (u32 i = 0; i < 21; ++i) {
        if (!pair.m_otTested.IsMember(i))
            text[i] = '.';
        else if (pair.m_otFailed.IsMember(i))
            text[i] = kLetters[i];
        else
            text[i] = (char)(kLetters[i] - 'A' + 'a');
    }
    text[21] = '\0';
    return text;
}
