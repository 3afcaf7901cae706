/*
 * Gives the positioning side one object through which to control the measurement engine. Create
 * builds it in a static block together with the aiding filter, and Destroy takes both down. Most
 * calls log their arguments and then store a setting in the chip configuration, pass data to the
 * aiding filter or hand work to the acquisition manager. Chip actions are posted as signals, so
 * they happen when the manager takes them from its queue and not inside the call. Settings are
 * therefore stored before the signal that announces them.
 */
#include <new>
#include <string.h>

#include "zrme_signal_name.h"
#include "zrquillctrl.h"
#include "zrutl_log.h"

namespace {

enum { LOG_API = 6, LOG_STOP = 3, LOG_AID = 71, LOG_SIZE = 119, LOG_READY = 151, LOG_THR = 167 };
enum : u32 { BUILD = 106146 };

// Room for exactly one controller, aligned for placement new. g_ctrl is non-null just while a live
// object occupies it.
alignas(ZrQuillCtrl) u8 g_storage[sizeof(ZrQuillCtrl)];
ZrQuillCtrl* g_ctrl;

void zrme_quillctrl_hook() {}

const char P[] = "ZrQuillCtrl::";

char Tf(bool b) {
    return b ? 'T' : 'F';
}

struct RfRow {
    const char* name;
    u32 frontEnd;
    bool extLna;
};
// Indexed by the RF type number, so the order of the rows is part of the interface. Types may
// share a front end and differ in the LNA: 5 and 6 both give front end 7, but 6 adds the external
// LNA. Row 15 also serves every number past the end.
const RfRow kRf[21] = {
    {"ZR_RF_UNKNOWN", 0, false},
    {"ZR_RF_QOVS7", 1, false},
    {"ZR_RF_MARLINFIN", 3, false},
    {"ZR_RF_T3VA_TQ48", 4, false},
    {"ZR_RF_T3VA_QNTR", 5, false},
    {"ZR_RF_T3VB_QNTR", 7, false},
    {"ZR_RF_T3VB_QNTR_EXT_LNA", 7, true},
    {"ZR_RF_QOVS7_QNTR", 8, false},
    {"ZR_RF_QOVS7_R9K2", 2, false},
    {"ZR_RF_MARLINFIN_QNTR", 9, false},
    {"ZR_RF_MARLINFIN_EXT_LNA", 3, true},
    {"ZR_RF_MARLINFIN_QNTR_EXT_LNA", 9, true},
    {"ZR_RF_R9K2_GREYKOI", 6, false},
    {"ZR_RF_R9K2_RHONEX", 6, false},
    {"ZR_RF_R9K2_RHONEX_EXT_LNA", 6, true},
    {"ZR_RF_UNKNOWN_ARG", 0, false},
    {"ZR_RF_T3VA_ZEPHYRO", 5, false},
    {"ZR_RF_T3VAB0_QNTR", 5, false},
    {"ZR_RF_R9K2T_QNTR", 10, false},
    {"ZR_RF_R9K2T_GREYKOI", 10, false},
    {"ZR_RF_R9K2T_QNTR_EXT_LNA", 10, true},
};

}  // namespace

ZrQuillCtrl* ZrQuillCtrl::Instance() {
    return g_ctrl;
}

ZrQuillCtrl* ZrQuillCtrl::Create(ZrHsmEventPump* pump, ZrMePosEngIf* pe, ZrMemAllocFn alloc, ZrMemFreeFn free,
                                 u8 aidOption, u32 psf) {
    // While an instance exists its arguments win: a second call returns it and ignores the new
    // ones, so other settings need a Destroy first.
    if (g_ctrl) return g_ctrl;
    // Only the static block is supported.
    ZR_ASSERT(alloc == nullptr);
    ZR_ASSERT(pump != nullptr && pe != nullptr);
    // Must come before the placement new, since filling afterwards would wipe the new object.
    memset(g_storage, 0xA5, sizeof g_storage);
    // The filter comes first because the controller's constructor stores the pointer and also
    // passes it to the acquisition manager.
    ZrMeasAidFilter* aid = ZrMeasAidFilter::Create(pe, false, aidOption, psf);
    g_ctrl = new (g_storage) ZrQuillCtrl(*pump, pe, aid, free, psf);
    return g_ctrl;
}

ZrQuillCtrl* ZrQuillCtrl::Destroy(ZrMemFreeFn free) {
    if (!g_ctrl) return nullptr;
    // The controller goes before the filter, as it and its manager were given the filter's
    // pointer. Pointers that callers kept from Create or Instance are dead from here on.
    g_ctrl->~ZrQuillCtrl();
    ZrMeasAidFilter::Destroy(nullptr);
    if (free)
        free(g_storage);
    else
        memset(g_storage, 0xA5, sizeof g_storage);
    // Lets the next Create build a new object. Without it Create would return the destroyed one.
    g_ctrl = nullptr;
    return nullptr;
}

// The bits of psf adjust the defaults once, at construction: bit 6 lowers thresholds, bits 8 and 9
// select the analog IF output, bit 13 sets wide binning and bit 31 turns the exit hysteresis off.
ZrQuillCtrl::ZrQuillCtrl(ZrHsmEventPump& pump, ZrMePosEngIf* pe, ZrMeasAidFilter* aid, ZrMemFreeFn free,
                         u32 psf)
    : m_pAidFilter(aid),
      m_otGroupMgr(1000),
      m_otAcqMgr(LOG_SIZE, 48, pe, m_otAsicCfg, pump, m_otGroupMgr, aid, 1000, psf),
      m_pfnFree(free),
      m_ulPsfBits(psf),
      m_ucDataBurst(0),
      m_aulPps{0, 0},
      m_ulSyncIn(0) {
    CheckPatch(zrme_quillctrl_hook);
    ZR_LOG(LOG_SIZE, "Created ZrQuillCtrl\n");
    ZR_LOG(LOG_SIZE, "Size,ZrQuillCtrl,%ld\n", (long)sizeof(ZrQuillCtrl));
    ZR_LOG(LOG_SIZE, "Size,m_otGroupMgr,%ld\n", (long)sizeof m_otGroupMgr);
    ZR_LOG(LOG_SIZE, "Size,m_otAsicCfg,%ld\n", (long)sizeof m_otAsicCfg);
    if (psf & (1u << 6)) {
        ZR_LOG(LOG_THR, "ZrMeasEng:: Using lower acquisition thresholds\n");
        m_otAcqMgr.m_bLowerThr = 1;
    }
    // A two-bit field where 0 leaves the output alone. With psf 0x200 the shift gives 2, which
    // means GLONASS. A 3 is treated as GLONASS too: the configuration then gets 2, while the
    // manager keeps the raw 3.
    const u32 analogIf = (psf >> 8) & 3u;
    if (analogIf) {
        m_otAcqMgr.m_ulAnalogIf = analogIf;
        m_otAsicCfg.m_ulAnalogIf = analogIf == 1 ? 1 : 2;
        ZR_LOG(LOG_READY, "ZrMeasEng:: enable Analog IF output (%s)\n", analogIf == 1 ? "GPS" : "GLONASS");
    }
    // This bit can just switch the hysteresis off. When it is clear, the configuration keeps its
    // own default.
    if (psf & (1u << 31)) {
        ZR_LOG(LOG_API, "ZrMeasEng::PMM::me 3s exit hysteresis is OFF\n");
        m_otAsicCfg.m_bPmmExitHyst = false;
    }
    // Called for both values of the bit, unlike the settings above, which are touched when their
    // bits ask for it.
    m_otAsicCfg.SetWideBinning((psf & (1u << 13)) != 0);
}

ZrQuillCtrl::~ZrQuillCtrl() {}

void ZrQuillCtrl::SetRfAtt(u32 att) {
    ZR_LOG(LOG_API, "%sSetRfAtt(%u)\n", P, (unsigned)(u16)att);
    m_otAsicCfg.m_ulRfAtt = att;
}

void ZrQuillCtrl::SetPadNum(u8 pad) {
    ZR_LOG(LOG_API, "%sSetPadNum(%u)\n", P, (unsigned)pad);
    m_otAsicCfg.m_ucPadNum = pad;
}

void ZrQuillCtrl::SetEcpuRefClockParams(u32 hz) {
    ZR_LOG(LOG_API, "%sSetEcpuRefClockParams(%lu Hz)\n", P, (unsigned long)hz);
    m_otAsicCfg.m_ulEcpuClkHz = hz;
}

void ZrQuillCtrl::SetCntInClockParams(u32 hz, u16 ppb, u16 third) {
    ZR_LOG(LOG_API, "%sSetCntInClockParams(%lu Hz, %u PPB, %u)\n", P, (unsigned long)hz, (unsigned)ppb,
           (unsigned)third);
    m_otAsicCfg.m_ulCntInHz = hz;
    m_otAsicCfg.m_usCntInPpb = ppb;
    m_otAsicCfg.m_usCntInWinMs = third;
    // The same PPB figure serves twice: the configuration keeps it with the clock, and the filter
    // takes it as its oscillator uncertainty threshold.
    if (m_pAidFilter) m_pAidFilter->SetOscUncThresh((s32)ppb);
}

void ZrQuillCtrl::SetRefClockParams(u32 hz, u32 ppbA, u32 ppbB) {
    ZR_LOG(LOG_API, "%sSetRefClockParams(%lu Hz, %lu PPB, %lu PPB)\n", P, (unsigned long)hz,
           (unsigned long)ppbA, (unsigned long)ppbB);
    m_otAsicCfg.SetRefClock(hz);
    if (m_pAidFilter) m_pAidFilter->SetOscUncLimits((s32)ppbA, (s32)ppbB);
}

void ZrQuillCtrl::SetRfType(u32 type) {
    // A number outside the table falls back to row 15, which has front end 0 and no external LNA.
    // Type 21 or 1000 is thus logged as ZR_RF_UNKNOWN_ARG.
    const RfRow& r = kRf[type < 21 ? type : 15];
    ZR_LOG(LOG_API, "%sSetRfType(%s)\n", P, r.name);
    m_otAsicCfg.SetChipType(r.frontEnd, r.extLna);
    // Keeps the number as the caller gave it, even when row 15 stood in: after type 1000 the
    // configuration holds 1000 with chip type 0.
    m_otAsicCfg.m_eRfType = type;
    m_otAsicCfg.ClearRfAux();
    // Reads the auxiliary value after ClearRfAux, so the filter's offset belongs to the new RF
    // type and not to the previous one.
    if (m_pAidFilter) m_pAidFilter->SetSsOffset((float)m_otAsicCfg.GetRfAux());
}

void ZrQuillCtrl::SetUserDynamicLimits(u32 speed, float accel) {
    ZR_LOG(LOG_API, "%sSetUserDynamicLimits(%u m/s, %f m/s^2)\n", P, (unsigned)speed, (double)accel);
    if (m_pAidFilter) m_pAidFilter->SetUserDynamicLimits((u16)speed, accel);
}

void ZrQuillCtrl::SetConfigParameters(const char* text) {
    // A null text is logged as an empty string, because %s must not be given a null pointer. It
    // then leaves the configuration untouched.
    ZR_LOG(LOG_API, "%sSetConfigParameters(%s)\n", P, text ? text : "");
    if (text) m_otAsicCfg.SetConfigRecord(text);
}

void ZrQuillCtrl::SetBlankingConfig(u16 mode, u16 polarity) {
    ZR_LOG(LOG_API, "%sSetBlankingConfig(%u, %s)\n", P, (unsigned)mode,
           polarity == 0   ? "HIGH"
           : polarity == 1 ? "LOW"
                           : "Unknown");
    ZrMeAsicCfg& c = m_otAsicCfg;
    // Polarity matters in modes 1 and 3. In mode 2 and in the default case the flag keeps its
    // earlier value.
    const bool polarised = mode == 1 || mode == 3;
    switch (mode) {
        case 1:
            c.m_ulBlankType = 3, c.m_bBlankMon = true, c.m_ulBlankMode = 3;
            break;
        case 2:
            c.m_ulBlankType = 1, c.m_bBlankMon = true, c.m_ulBlankMode = 1;
            break;
        case 3:
            c.m_ulBlankType = 2, c.m_bBlankMon = true, c.m_ulBlankMode = 2;
            break;
        default:
            // Any other mode turns blanking off: type 0 and no monitoring. The mode field falls
            // back to 1 here, not to 0.
            c.m_ulBlankType = 0, c.m_bBlankMon = false, c.m_ulBlankMode = 1;
            break;
    }
    // A polarity other than 0 or 1 matches neither test, so the flag stays as it was although the
    // mode itself has changed.
    if (polarised && polarity == 0) c.m_bBlankFlag = true;
    if (polarised && polarity == 1) c.m_bBlankFlag = false;
    FeaturesChanged();
}

void ZrQuillCtrl::SetPpsConfig(u32 a, u32 b) {
    ZR_LOG(LOG_API, "%sSetPpsConfig(%u %lu)\n", P, (unsigned)a, (unsigned long)b);
    m_aulPps[0] = a;
    m_aulPps[1] = b;
    // Comes after both words are stored, so whoever handles the change signal finds the new pair.
    FeaturesChanged();
}

void ZrQuillCtrl::SetSyncInConfig(u32 v) {
    ZR_LOG(LOG_API, "%sSetSyncInConfig(%u)\n", P, (unsigned)v);
    m_ulSyncIn = v;
    FeaturesChanged();
}

void ZrQuillCtrl::SetPMMSettings(u32 a, u32 b, u32 c, u16 d) {
    ZR_LOG(LOG_API, "%sSetPMMSettings(%u %u %u %u)\n", P, (unsigned)a, (unsigned)b, (unsigned)c, (unsigned)d);
    m_otAsicCfg.SetPmmSettings((u16)a, (u16)b, (u16)c, d);
}

void ZrQuillCtrl::OnExtData(const u8*, u32) {}

void ZrQuillCtrl::OnAsicData(const u8* data, u32 length) {
    m_otAcqMgr.OnAsicData(data, length);
}

void ZrQuillCtrl::TurnAsicOn() {
    ZR_LOG(LOG_API, "%sTurnAsicOn()\n", P);
    ZR_LOG(LOG_API, "ZRL measurement engine, chip driver 1.0\n");
    ZR_LOG(LOG_API, "\t ZRL @%lu\n", (unsigned long)BUILD);
    // Returns with the start merely queued. The chip is not yet on when the caller gets control
    // back.
    m_otAcqMgr.Post(ME2AS_START_ASIC);
}

void ZrQuillCtrl::AsicToStandby() {
    ZR_LOG(LOG_API, "%sAsicToStandby()\n", P);
    m_otAcqMgr.Post(ME2AM_STANDBY_ASIC);
}

void ZrQuillCtrl::SetSignalAiding(const ZrMeSigAid* aid) {
    if (!aid) return;
    ZR_LOG(LOG_AID, "%sSetSignalAiding(%d SVs)\n", P, (int)aid->m_usNumSvs);
    m_otAcqMgr.SetSignalAiding(aid);
}

void ZrQuillCtrl::SetSatAiding(const ZrSatAidSet& set) {
    ZR_LOG(LOG_AID, "%sSetSatAidingGps(), %lu Lms, %fTmMs , %f TmUncMs\n", P, (unsigned long)set.m_ulLms,
           set.m_dGpsTimeSec * 1000.0, set.m_dGpsTimeUncSec * 1000.0);
    ZR_LOG(LOG_AID, "%sSetSatAidingGlns(), %lu Lms, %fTmMs , %f TmUncMs\n", P, (unsigned long)set.m_ulLms,
           set.m_dGlnsTimeSec * 1000.0, set.m_dGlnsTimeUncSec * 1000.0);
    // This loop just writes the trace. It looks at 36 slots, and the filter below receives the
    // whole set, empty slots included.
    for (u32 i = 0; i < 36; ++i) {
        const ZrSatAidEntry& e = set.m_pEntries[i];
        // 0x0FFF marks an empty slot. It is skipped and does not end the list, so used slots may
        // follow it.
        if (e.m_usSvId == 0x0FFF) continue;
        char f[8];
        static const char kLetters[] = "CBTDRAE";
        for (u32 b = 0; b < 7; ++b) {
            // Flag numbers start at 1 and the letters at index 0. A set flag prints in upper case
            // and a clear one in lower case: flags 1 and 3 alone give "CbTdrae".
            const bool on = e.m_otFlags.IsMember(b + 1);
            f[b] = on ? kLetters[b] : (char)(kLetters[b] + ('a' - 'A'));
        }
        f[7] = 0;
        // Seconds are scaled to milliseconds, and the Doppler, a plain ratio, to parts per
        // billion.
        ZR_LOG(LOG_AID, "SATAID: <%02d[%f %f|%f %f|%c%c%c%c%c%c%c]>\n", (int)e.m_usSvId,
               e.m_dRangeSec * 1000.0, e.m_dRangeUncSec * 1000.0, e.m_dDoppler * 1e9, e.m_dDopplerUnc * 1e9,
               f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    }
    // The filter gets the data before the signal is posted, so the manager finds the new aiding in
    // place when it handles ME2AM_NEW_SAT_AID.
    if (m_pAidFilter) m_pAidFilter->SetSatAiding(set);
    m_otAcqMgr.Post(ME2AM_NEW_SAT_AID);
}

void ZrQuillCtrl::SetBitAiding(const ZrMeBitAid* rec) {
    if (!rec) return;
    ZR_LOG(LOG_AID, "%sSetBitAiding(%d words)\n", P, (int)rec->m_ucNumWords);
    m_otAcqMgr.SetBitAiding(*rec);
}

void ZrQuillCtrl::SetPpsAiding(bool enable, u32 timeMs, u32 offsetMs, double periodMs, double) {
    ZR_LOG(LOG_API, "%sSetPpsAiding(%c, @%f + %f, %f)\n", P, Tf(enable), (double)timeMs, (double)offsetMs,
           periodMs);
    m_otAcqMgr.SetPpsAiding(enable, timeMs, offsetMs, periodMs);
}

void ZrQuillCtrl::DataBurstCtrl(u8 on, u32 a, u32 b) {
    // Compares the raw byte with the last accepted one. A repeat returns before the log line and
    // does not reach the manager again.
    if (on == m_ucDataBurst) return;
    ZR_LOG(LOG_API, "%sDataBurstCtrl(%c, %u, %u)\n", P, Tf(on != 0), (unsigned)a, (unsigned)b);
    const u32 t = m_otAsicCfg.m_eChipType;
    if (t == 5 || t == 6 || t == 10) {
        // Stored on supported chips alone. After a refusal the old value stays, so the same
        // request is examined and refused again next time instead of passing as a repeat.
        m_ucDataBurst = on;
        m_otAcqMgr.DataBurstCtrl(on, a, b);
    } else {
        ZR_LOG(LOG_STOP, "Data Burst Is not supported with this Asic\n");
    }
}

void ZrQuillCtrl::Set1HzPhaseMs(double phaseMs) {
    ZR_LOG(LOG_API, "%sSet1HzPhaseMs(%f ms)\n", P, phaseMs);
    m_otGroupMgr.Set1HzPhaseMs(phaseMs);
    // A new 1 Hz phase also drops the first-fix state, so IsFirstFix reports false afterwards.
    m_otAcqMgr.ClearFirstFix();
}

void ZrQuillCtrl::SetMeasurementPeriodCorrection(s16 ms) {
    ZR_LOG(LOG_API, "%sSetMeasurementPeriodCorrection(%hd ms)\n", P, ms);
    m_otAcqMgr.SetPeriodCorrection(ms);
}

void ZrQuillCtrl::SetMeasConfig(const u16* periodMs) {
    if (!periodMs) return;
    ZR_LOG(LOG_API, "%sSetMeasConfig(%d ms)\n", P, (int)*periodMs);
    // The group period stays at 1000 ms whatever is asked for. The requested period goes to the
    // acquisition manager: for 2000 the manager holds 2000 and the group manager 1000.
    m_otGroupMgr.SetPeriodMs(1000);
    m_otAcqMgr.SetMeasPeriod(*periodMs);
}

void ZrQuillCtrl::SetOscOffsAiding(u32 ageMs, double offset, double unc) {
    // The offset and its uncertainty are ratios, scaled for the log alone: 5e-7 prints as 500 PPB.
    ZR_LOG(LOG_API, "%sSetOscOffsAiding(%lu ms, %f PPB, %f PPB)\n", P, (unsigned long)ageMs, offset * 1e9,
           unc * 1e9);
    if (m_pAidFilter) m_pAidFilter->SetOscOffsetMeas(ageMs, (float)offset, (float)unc);
}

void ZrQuillCtrl::SetRtc(u32 rtcMs, u32 word0, u32 word1, u8 flags, u8 invalid) {
    ZR_LOG(LOG_API, "%sSetRtc(%lu %lu %u %u, %s)\n", P, (unsigned long)rtcMs, (unsigned long)word0,
           (unsigned)word1, (unsigned)flags, invalid ? "Invalid" : "Valid");
    m_otAcqMgr.SetNvmem(rtcMs, word0, word1, flags, invalid != 0);
}

void ZrQuillCtrl::MeasureCNTIN(u8 start) {
    ZR_LOG(LOG_API, "%sMeasureCNTIN(%c)\n", P, Tf(start != 0));
    // There is no stop signal for this measurement: a zero is logged and nothing is posted.
    // armSYNCIN, by contrast, posts in both directions.
    if (start) m_otAcqMgr.Post(ME2AS_START_CNTIN);
}

void ZrQuillCtrl::armSYNCIN(u8 arm) {
    ZR_LOG(LOG_API, "%sarmSYNCIN(%c)\n", P, Tf(arm != 0));
    m_otAcqMgr.Post(arm ? ME2AS_START_SYNCIN : ME2AS_STOP_SYNCIN);
}

void ZrQuillCtrl::MeasureRefTime() {
    ZR_LOG(LOG_API, "%sMeasureRefTime()\n", P);
    m_otAcqMgr.Post(ME2AS_START_REFTIMECAPTURE);
}

void ZrQuillCtrl::CWTest(u32 startHz, u32 endHz, u32 stepHz, u32 dwell, u8 gps, u8 reportEach) {
    ZR_LOG(LOG_API, "%sCWTest()\n", P);
    m_otAcqMgr.CWTest(startHz, endHz, stepHz, dwell, gps, reportEach);
}

void ZrQuillCtrl::SetPowerState(u32 state) {
    ZR_LOG(LOG_API, "%sSetPowerState(%s)\n", P,
           state == 0   ? "ZRMEIF_PWR_FULL"
           : state == 1 ? "ZRMEIF_PWR_SAVE"
                        : "ZRMEIF_UNKNOWN");
    // Entering power save drops the first-fix state before the power-mode manager is told.
    if (state == 1) m_otAcqMgr.ClearFirstFix();
    ZrHsmEvent e = {PE2ME_NEW_PWR_STATE, (u8)state};
    // Goes to the power-mode manager's queue through the router, not to the acquisition manager. A
    // state other than 0 or 1 is logged as unknown but still posted.
    m_otAcqMgr.Router().PostToPmm(e);
}

void ZrQuillCtrl::EnableHahmMode(u8 on) {
    ZR_LOG(LOG_AID, "%sEnableHahmMode(%c)\n", P, Tf(on != 0));
    m_otAsicCfg.m_bHahmMode = on != 0;
}

void ZrQuillCtrl::EnableLowPowerExt(u8 on) {
    ZR_LOG(LOG_READY, "%sEnableLowPowerExt(%c)\n", P, Tf(on != 0));
    m_otAsicCfg.m_bLowPowerExt = on != 0;
}

u8 ZrQuillCtrl::GetAsicFlag() {
    return m_otAsicCfg.m_bGlonassCapable ? 1 : 0;
}

bool ZrQuillCtrl::IsFirstFix() {
    return m_otAcqMgr.IsFirstFix();
}
