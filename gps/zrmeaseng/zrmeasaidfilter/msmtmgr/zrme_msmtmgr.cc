/*
 * Collects DSP measurements per satellite and turns them into one measurement set per epoch.
 * SetDspMeas merges a measurement into the satellite's slot and marks the satellite in
 * m_otMeGpsDspMeasFlg; MsmtsComplete walks that set, builds the records, empties the set and
 * passes the result to m_pMePeIf. Data bits go through SetChanMeasRpt to a frame manager, which
 * for GPS, QZSS and GLONASS lives in the slot, so the slot has to exist first. Slots, duplicate
 * records and SBAS managers are built with placement new in fixed member storage, so their
 * destructors are called by hand before an entry is removed.
 */
#include "zrme_msmtmgr.h"

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <new>

#include "zrutl_log.h"
#include "zrutl_str_format.h"

static void zrme_msmtmgr_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_msmtmgr";

// Converts the internal id to the number shown in logs: SBAS 33 to 51 becomes 120 to 138, QZSS 66
// to 70 becomes 193 to 197, and GPS stays as it is. All GLONASS ids give 255, so the result can't
// serve as a key.
u32 zrme_ext_prn(u32 sv) {
    if (zrme_is_sbas(sv)) return sv + 87;
    if (zrme_is_qzss(sv)) return sv + 127;
    if (zrme_is_glonass(sv)) return 255;
    return sv;
}

namespace {

bool valid_sv(u32 sv) {
    return sv >= 1 && sv <= 70;
}

// The numbers a merge and the epoch close compute with are finite (unknown
// uncertainties may be the largest value).
bool sound(const ZrMeDspMeas& n) {
    const ZrUtlSet96& f = n.m_otFlags;
    // The time is tested whatever the flags say, because SetDspMeas advances the clock record with
    // it even without PK. isfinite is needed as well as the limit: a NaN compared with 1e9 gives
    // false and would slip through.
    if (!isfinite(n.m_dTimeSec) || fabs(n.m_dTimeSec) > 1e9) return false;
    // From here on a field counts only when its flag is set, since SetDspMeas does not store it
    // otherwise. Uncertainties are tested only for NaN, so that FLT_MAX and DBL_MAX can still mean
    // unknown.
    if (f.IsMember(ZRME_DSP_PK) && (!isfinite(n.m_fCodeOffsetSec) || isnan(n.m_fCodeUncSec))) return false;
    if (f.IsMember(ZRME_DSP_DOP) &&
        (!isfinite(n.m_dDoppler) || fabs(n.m_dDoppler) >= 0.5 || isnan(n.m_dDopplerUnc)))
        return false;
    if (f.IsMember(ZRME_DSP_SS) && !isfinite(n.m_fSs)) return false;
    if (f.IsMember(ZRME_DSP_CP) && !isfinite(n.m_dCarrPhaseM)) return false;
    return true;
}

double code_limit(u32 sv) {
    return zrme_is_glonass(sv) ? kZrMeGlnsCodeLimitSec : kZrMeGpsCodeLimitSec;
}

}  // namespace

ZrMeMsmtMgr::ZrMeMsmtMgr(ZrMeMkf* mkf, ZrMePeIf* mePeIf, ZrMeWinMgr* winMgr, u8 frameOption, u32 settings)
    : m_fSsOffset(0),
      m_fEpochMaxSs(-170),
      m_bVlssEnabled(1),
      m_ulVlssScore(0),
      m_usMaxVel(0),
      m_fMaxAccel(0),
      m_ulLastValidTimeStampLms(0),
      m_sTunCnt(0),
      m_bInTun(0),
      m_bLowerAcqThresholds(0),
      m_pMePeIf(mePeIf),
      m_pMkf(mkf),
      m_pWinMgr(winMgr),
      m_otMeFrameAidMgr(mePeIf),
      m_pSsListener(nullptr),
      m_ucHistIdx(0),
      m_ucMaxIdx(0),
      m_bThreshValid(0),
      m_ucFrameOption(frameOption),
      m_dTargetSec(0),
      m_ulSettings(settings) {
    m_otMeClkMeas = ZrMeClkMeas{0, 0, 0, 0, 0};
    // The arrays must be set up before ResetAll below, which searches them for objects to destroy.
    // Slots and duplicates cover ids 1 to 70; the SBAS array covers 19 ids from 33, that is 33 to
    // 51.
    m_otDupArray.Init(m_aotDup, sizeof(DupStore), 1, m_aucDupMap, 70, m_aucDupOrder, DUPS);
    m_otMsmtWaasArray.Init(m_aotWaas, sizeof(WaasStore), 33, m_aucWaasMap, 19, m_aucWaasOrder, WAAS);
    m_otMsmtArray.Init(m_MeasSlotBuffer, sizeof(SlotStore), 1, m_aucSlotMap, 70, m_aucSlotOrder, SLOTS);
    // -170 is the floor for an epoch without any strength. With all five entries there,
    // GetXCorrThreshold gives -190.
    for (u32 i = 0; i < 5; ++i) m_afEpochMaxSs[i] = -170;
    CheckPatch(zrme_msmtmgr_hook);
    ResetAll();
    ZR_LOG(119, "Size,m_otMeMeas,%ld\n", (long)sizeof m_otMeMeas);
    ZR_LOG(119, "Size,m_otMeClkMeas,%ld\n", (long)sizeof m_otMeClkMeas);
    ZR_LOG(119, "Size,m_otMeSigMeas,%ld\n", (long)sizeof m_otMeSigMeas);
    ZR_LOG(119, "Size,m_otMsmtArray,%ld\n", (long)sizeof m_otMsmtArray);
    ZR_LOG(119, "Size,m_MeasSlotBuffer,%ld\n", (long)sizeof m_MeasSlotBuffer);
    ZR_LOG(119, "Size,m_otMsmtWaasArray,%ld\n", (long)sizeof m_otMsmtWaasArray);
    ZR_LOG(119, "Size,m_otMeFrameAidMgr,%ld\n", (long)sizeof m_otMeFrameAidMgr);
}

// Goes through every id because the objects sit in member buffers, where destroying the manager
// would not run their destructors.
ZrMeMsmtMgr::~ZrMeMsmtMgr() {
    for (u32 sv = 1; sv <= 70; ++sv) {
        FreeSlot((u8)sv);
        if (void* d = m_otDupArray.Find(sv)) {
            static_cast<ZrMeDspMeas*>(d)->~ZrMeDspMeas();
            m_otDupArray.Remove(sv);
        }
        if (zrme_is_sbas(sv))
            if (void* w = m_otMsmtWaasArray.Find(sv)) {
                static_cast<ZrMeWaasFrameMgr*>(w)->~ZrMeWaasFrameMgr();
                m_otMsmtWaasArray.Remove(sv);
            }
    }
}

ZrMeMeasSlot* ZrMeMsmtMgr::Slot(u8 sv) const {
    return valid_sv(sv) ? static_cast<ZrMeMeasSlot*>(m_otMsmtArray.Find(sv)) : nullptr;
}

void ZrMeMsmtMgr::FreeSlot(u8 sv) {
    ZrMeMeasSlot* s = Slot(sv);
    if (!s) return;
    s->~ZrMeMeasSlot();
    m_otMsmtArray.Remove(sv);
}

// Returns the satellite's slot and builds one if needed, unless existingOnly is set. When all
// slots are taken, the one with the oldest measurement time is given up; on equal times the lowest
// id goes, and a slot that was never measured, with time 0, goes early. Pointers to slots must not
// be kept across this call, since the slot behind them may be destroyed.
ZrMeMeasSlot* ZrMeMsmtMgr::GetSlot(u8 sv, bool existingOnly) {
    if (!valid_sv(sv)) return nullptr;
    if (ZrMeMeasSlot* s = Slot(sv)) return s;
    if (existingOnly) return nullptr;
    u32 used = 0, oldest = 0;
    double best = 4294967295.0;
    for (u32 k = 1; k <= 70; ++k) {
        ZrMeMeasSlot* s = Slot((u8)k);
        if (!s) continue;
        ++used;
        if (s->m_otDspMeas.m_dTimeSec < best) {
            best = s->m_otDspMeas.m_dTimeSec;
            oldest = k;
        }
    }
    // ResetSlot, not FreeSlot, because the evicted satellite must also leave the flag sets;
    // MsmtsComplete would otherwise still visit it.
    if (used >= SLOTS && oldest) ResetSlot((u8)oldest);
    void* mem = m_otMsmtArray.Insert(sv);
    if (!mem) return nullptr;
    return new (mem) ZrMeMeasSlot(sv, &m_otMeFrameAidMgr, m_pWinMgr ? &m_pWinMgr->SatAid() : nullptr,
                                  m_pMePeIf, m_pSsListener, m_ucFrameOption);
}

ZrMeDspMeas* ZrMeMsmtMgr::GetDspMeas(u8 sv) {
    ZrMeMeasSlot* s = Slot(sv);
    return s ? &s->m_otDspMeas : nullptr;
}

// The threshold is 20 below the strongest of the last five closed epochs. It is computed once and
// then served from m_ucMaxIdx until MsmtsComplete clears m_bThreshValid. A best of -130 gives
// -150.
float ZrMeMsmtMgr::GetXCorrThreshold() {
    if (m_bThreshValid) return m_afEpochMaxSs[m_ucMaxIdx] - 20;
    if (zrutl_log_enabled(167)) {
        zrutl_log->Printf(167, "CrossCorrelationSignalStrengthHistory ");
        for (float f : m_afEpochMaxSs) zrutl_log->Printf(167, " %f ", (double)f);
        zrutl_log->Printf(167, "\n");
    }
    // Starts below the -170 floor, so some entry always wins and m_ucMaxIdx is set afresh.
    float best = -171;
    for (u32 i = 0; i < 5; ++i)
        if (m_afEpochMaxSs[i] > best) {
            best = m_afEpochMaxSs[i];
            m_ucMaxIdx = (u8)i;
        }
    // A best above -124 is replaced by -120, which gives a threshold of -140. The history entry is
    // changed too, because the cached path above reads it and has to return the same value.
    if (best > -124) best = m_afEpochMaxSs[m_ucMaxIdx] = -120;
    m_bThreshValid = 1;
    return best - 20;
}

// Merges one measurement into the stored record. Only a measurement with PK is stored; one without
// it can still advance the clock times. The stored record keeps its own flags, so each optional
// field is either taken over with its flag, cleared, or, for Doppler, aged. A measurement with PK
// must also carry TMT.
void ZrMeMsmtMgr::SetDspMeas(const ZrMeDspMeas& n0) {
    u8 sv = n0.m_ucSvId;
    if (!valid_sv(sv)) return;
    // A working copy, because the XCORR flag is decided below and the caller's record is const.
    ZrMeDspMeas n(n0);
    n.WriteSlog();
    if (!sound(n)) {
        // Numbers that would spread into every set and filter: kept out, said so.
        ZR_LOG(167, "SetDspMeas PRN %u refused: not a number\n", zrme_ext_prn(sv));
        return;
    }
    bool dup = n.m_otFlags.IsMember(ZRME_DSP_DUP);
    ZrMeMeasSlot* slot = nullptr;
    if (n.m_otFlags.IsMember(ZRME_DSP_PK)) {
        ZrMeDspMeas* sp;
        ZrMeBitSyncRec* bs = nullptr;
        if (dup) {
            // A duplicate goes to its own record, which AddDupMeas must have created beforehand.
            // It does not mark the satellite as measured, and bs stays null, so it neither reads
            // nor updates the bit-sync time.
            sp = static_cast<ZrMeDspMeas*>(m_otDupArray.Find(sv));
            if (!sp) zrutl_assert_failed(kUnit, 918);
        } else {
            slot = GetSlot(sv, false);
            if (!slot) zrutl_assert_failed(kUnit, 928);
            if (slot->m_ucSvId != sv) zrutl_assert_failed(kUnit, 935);
            sp = &slot->m_otDspMeas;
            bs = &slot->m_otBitSync;
            m_otMeGpsDspMeasFlg.Insert(sv);
            ZR_LOG(71, "m_otMeGpsDspMeasFlg.Add(%u)\n", sv);
            sp->m_ucGroup = n.m_ucGroup;
            if (n.m_ucGroup) m_otGrpDspMeasFlg.Insert(sv);
        }
        ZrMeDspMeas& s = *sp;
        s.m_ucChan = n.m_ucChan;
        s.m_ucQuality = n.m_ucQuality;
        s.m_ulClass = n.m_ulClass;
        // Classes not listed here leave the stored SNR and ratio as they were. MsmtsComplete
        // judges them only for classes 2 and 5, and both refresh the two values here.
        if (n.m_ulClass == 2 || n.m_ulClass == 5) {
            s.m_fSnr = n.m_fSnr;
            s.m_fRatio = n.m_fRatio;
        } else if (n.m_ulClass == 6) {
            s.m_fSnr = n.m_fSnr;
        }
        double d = 0;
        if (!n.m_otFlags.IsMember(ZRME_DSP_TMT)) zrutl_assert_failed(kUnit, 1013);
        if (s.m_otFlags.IsMember(ZRME_DSP_TMT)) {
            d = n.m_dTimeSec - s.m_dTimeSec;
            d += n.m_fCodeOffsetSec;
            if (s.m_otFlags.IsMember(ZRME_DSP_PK)) d -= s.m_fCodeOffsetSec;
        }
        s.m_dTimeSec = n.m_dTimeSec;
        s.m_otFlags.Insert(ZRME_DSP_TMT);
        if (n.m_otFlags.IsMember(ZRME_DSP_SS)) {
            s.m_fSs = n.m_fSs;
            s.m_otFlags.Insert(ZRME_DSP_SS);
            // The running maximum enters the history only when the epoch is closed, so a strong
            // signal does not raise the threshold for others in the same epoch.
            if (n.m_fSs > m_fEpochMaxSs) m_fEpochMaxSs = n.m_fSs;
            float th = GetXCorrThreshold();
            // With a threshold of -150, a strength of -152 is marked as cross-correlation and -149
            // is not. A measurement without SS keeps the XCORR flag it came with.
            if (n.m_fSs < th) {
                n.m_otFlags.Insert(ZRME_DSP_XCORR);
                ZR_LOG(167, "SetDSPMeasXCorr Thresh %f PRN %u SS %f\n", (double)th, sv, (double)n.m_fSs);
            } else {
                n.m_otFlags.Remove(ZRME_DSP_XCORR);
            }
            if (m_pSsListener) m_pSsListener->SsUpdate(n.m_fSs, n.m_ucChan, sv);
        }
        if (n.m_otFlags.IsMember(ZRME_DSP_XCORR))
            s.m_otFlags.Insert(ZRME_DSP_XCORR);
        else
            s.m_otFlags.Remove(ZRME_DSP_XCORR);
        if (n.m_otFlags.IsMember(ZRME_DSP_EP)) {
            s.m_ulEpochCnt = n.m_ulEpochCnt;
            s.m_ulEpochAux = n.m_ulEpochAux;
            s.m_otFlags.Insert(ZRME_DSP_EP);
        } else {
            s.m_ulEpochCnt = s.m_ulEpochAux = 0;
            s.m_otFlags.Remove(ZRME_DSP_EP);
        }
        if (n.m_otFlags.IsMember(ZRME_DSP_DOP)) {
            s.m_dDoppler = n.m_dDoppler;
            s.m_dDopplerUnc = n.m_dDopplerUnc;
            s.m_otFlags.Insert(ZRME_DSP_DOP);
        } else if (s.m_otFlags.IsMember(ZRME_DSP_DOP)) {
            // No new Doppler: the old value stays in use, but its uncertainty grows by 5 percent
            // with each such measurement, for example from 1e-7 to 1.05e-7.
            s.m_dDopplerUnc *= 1.05;
        } else {
            s.m_dDoppler = 0;
            s.m_dDopplerUnc = DBL_MAX;
        }
        if (s.m_otFlags.IsMember(ZRME_DSP_TMT) && s.m_otFlags.IsMember(ZRME_DSP_EP) &&
            s.m_otFlags.IsMember(ZRME_DSP_DOP)) {
            // The snapshot is taken when time, epoch count and Doppler are all present. The
            // Doppler may be one carried over from an earlier measurement, with its grown
            // uncertainty.
            s.m_dGoodTimeSec = s.m_dTimeSec;
            s.m_ulGoodEpochCnt = s.m_ulEpochCnt;
            s.m_ulGoodEpochAux = s.m_ulEpochAux;
            s.m_dGoodDoppler = s.m_dDoppler;
            s.m_dGoodDopplerUnc = s.m_dDopplerUnc;
            s.m_bGoodValid = 1;
        }
        if (n.m_otFlags.IsMember(ZRME_DSP_GLNS_TM))
            s.m_otFlags.Insert(ZRME_DSP_GLNS_TM);
        else
            s.m_otFlags.Remove(ZRME_DSP_GLNS_TM);
        if (n.m_otFlags.IsMember(ZRME_DSP_CP)) {
            s.m_dCarrPhaseM = n.m_dCarrPhaseM;
            s.m_fCarrPhaseUncM = n.m_fCarrPhaseUncM;
            s.m_otFlags.Insert(ZRME_DSP_CP);
        } else {
            s.m_dCarrPhaseM = 0;
            s.m_fCarrPhaseUncM = 0;
            s.m_otFlags.Remove(ZRME_DSP_CP);
        }
        // PK is in N here: the stored record takes the new code time.
        s.m_dPropOffsetSec = 0;
        s.m_fCodeOffsetSec = n.m_fCodeOffsetSec;
        s.m_fCodeUncSec = n.m_fCodeUncSec;
        s.m_otFlags.Insert(ZRME_DSP_PK);
        s.m_otFlags.Remove(ZRME_DSP_PRP);
        (void)d;
        // 181 lies just above the 180 s limit below, so a satellite without a confirmed bit sync,
        // or a duplicate, counts as too old. Within 180 s of the last sync, BL alone is enough to
        // keep the bit flags, and a stored BM stays. Otherwise BM, NAV and BL are all cleared.
        float age = 181;
        if (bs && bs->m_ulTimeSec != 0xFFFFFFFF) age = (float)s.m_dTimeSec - (float)bs->m_ulTimeSec;
        if (n.m_otFlags.IsMember(ZRME_DSP_BM)) {
            if (!n.m_otFlags.IsMember(ZRME_DSP_BL)) zrutl_assert_failed(kUnit, 1220);
            s.m_otFlags.Insert(ZRME_DSP_BM);
            s.m_otFlags.Insert(ZRME_DSP_BL);
            if (n.m_otFlags.IsMember(ZRME_DSP_NAV))
                s.m_otFlags.Insert(ZRME_DSP_NAV);
            else
                s.m_otFlags.Remove(ZRME_DSP_NAV);
            // The range is tested first because converting a double outside the u32 range is
            // undefined. The upper limit also keeps 0xFFFFFFFF free to mean no sync.
            if (bs && s.m_dTimeSec >= 0 && s.m_dTimeSec < 4294967295.0) bs->m_ulTimeSec = (u32)s.m_dTimeSec;
        } else if (age <= 180 && n.m_otFlags.IsMember(ZRME_DSP_BL)) {
            s.m_otFlags.Insert(ZRME_DSP_BL);
            if (n.m_otFlags.IsMember(ZRME_DSP_NAV))
                s.m_otFlags.Insert(ZRME_DSP_NAV);
            else
                s.m_otFlags.Remove(ZRME_DSP_NAV);
        } else {
            s.m_otFlags.Remove(ZRME_DSP_BM);
            s.m_otFlags.Remove(ZRME_DSP_NAV);
            s.m_otFlags.Remove(ZRME_DSP_BL);
        }
        if (n.m_otFlags.IsMember(ZRME_DSP_R))
            s.m_otFlags.Insert(ZRME_DSP_R);
        else
            s.m_otFlags.Remove(ZRME_DSP_R);
        s.Log("ST");
    }
    // Runs for measurements without PK as well. The group time advances only for satellites
    // already marked in m_otGrpDspMeasFlg.
    if (!dup) {
        if (n.m_dTimeSec > m_otMeClkMeas.m_dLatestSec) m_otMeClkMeas.m_dLatestSec = n.m_dTimeSec;
        if (m_otGrpDspMeasFlg.IsMember(sv) && n.m_dTimeSec > m_otMeClkMeas.m_dLatestGroupSec)
            m_otMeClkMeas.m_dLatestGroupSec = n.m_dTimeSec;
    }
    // The slot is set only for a non-duplicate measurement with PK, so the check always works on
    // the record stored above.
    if (slot && !zrme_is_sbas(sv) && n.m_otFlags.IsMember(ZRME_DSP_CHECK) && m_pWinMgr) {
        ZR_LOG(167, "MsmtMgr_AcqVsAssist:: prn %02d ", zrme_ext_prn(sv));
        ZrMeAcqWindow w;
        ZrUtlSet96 opt;
        opt.Insert(ZRME_WINOPT_FORCE_AID);
        double sTime = slot->m_otDspMeas.m_dTimeSec;
        // Without a window there is nothing to compare with, and the measurement is taken off the
        // epoch's set.
        if (!m_pWinMgr->GetMeAcqWindow(sv, w, sTime * 1000, opt)) {
            ZR_LOG(167, "MsmtMgr_AcqVsAssist:: prn %02d skipped check, rejected measurement.\n",
                   zrme_ext_prn(sv));
            PreventDSPMeasFromGoingToSigMeas(sv);
        } else if (w.m_dCodeUncSec < code_limit(sv)) {
            // Time since the window's trigger, corrected for Doppler and reduced to one 20 ms bit.
            double code = fmod((sTime - w.m_dTrigTimeSec) / (1 - w.m_dDoppler), 0.02);
            double a = code * 1000, m = sTime * 1000;
            // Compares only the fractions of a millisecond. With m = 5000.300 and a = 7.310, e is
            // 0.010 and the measurement stays; with a = 7.330, e is 0.030 and it is taken off the
            // set.
            double e = fabs((m - floor(m)) - (a - floor(a)));
            if (e > 0.0205) {
                ZR_LOG(167, " INVALID\n");
                PreventDSPMeasFromGoingToSigMeas(sv);
            } else {
                ZR_LOG(167, " OK\n");
            }
        }
    }
    if (n.m_ulClass == 2)
        ZR_LOG(87, "HacqMode1DspMeas %i %lf %i %f %f \n", zrme_ext_prn(sv), n.m_dTimeSec, (int)n.m_ulClass,
               (double)n.m_fRatio, (double)n.m_fSnr);
    else if (n.m_ulClass == 5)
        ZR_LOG(87, "HacqMixModeDspMeas %i %lf %i %f %f \n", zrme_ext_prn(sv), n.m_dTimeSec, (int)n.m_ulClass,
               (double)n.m_fRatio, (double)n.m_fSnr);
}

// Leaves the slot with only an epoch count and a time that count as valid. The old Doppler and
// code values stay in memory, but their flags are gone and their uncertainties are at the maximum.
// Ids outside 1 to 51 are ignored, and a missing slot is created, which may evict another
// satellite.
void ZrMeMsmtMgr::ResetDspMeas(u8 sv, u32 epochCnt, double timeSec) {
    if (sv < 1 || sv > 51) return;
    ZrMeMeasSlot* slot = GetSlot(sv, false);
    if (!slot) zrutl_assert_failed(kUnit, 833);
    if (slot->m_ucSvId != sv) zrutl_assert_failed(kUnit, 837);
    ZrMeDspMeas& d = slot->m_otDspMeas;
    d.m_fCodeUncSec = FLT_MAX;
    d.m_dDopplerUnc = DBL_MAX;
    d.m_fCarrPhaseUncM = FLT_MAX;
    d.m_otFlags.Clear();
    d.m_ulEpochCnt = epochCnt;
    d.m_dTimeSec = timeSec;
    d.m_otFlags.Insert(ZRME_DSP_EP);
    d.m_otFlags.Insert(ZRME_DSP_TMT);
    d.WriteSlog();
}

// The slot keeps its data; the satellite only leaves the set that MsmtsComplete walks. Ids outside
// 1 to 51 are left as they are.
void ZrMeMsmtMgr::PreventDSPMeasFromGoingToSigMeas(u8 sv) {
    if (sv < 1 || sv > 51) return;
    m_otMeGpsDspMeasFlg.Remove(sv);
    ZR_LOG(167, "PreventDSPMeasFromGoingToSigMeas PRN %u\n", sv);
}

// 0xFFFFFFFF means that no epoch has been built yet. A target before the last epoch gives 0
// instead of wrapping around.
u32 ZrMeMsmtMgr::GetMsSinceLastEpoch(u32 target) {
    if (!m_otMeMeas.m_ulTimeLms) return 0xFFFFFFFF;
    if (target < m_otMeMeas.m_ulTimeLms) return 0;
    return target - m_otMeMeas.m_ulTimeLms;
}

// Closes an epoch: stores its strongest signal in the history, turns each marked satellite into a
// record, fills up with started channels, then delivers the set and updates the VLSS and tunnel
// states. Each visited satellite leaves the measured set, whether or not it produced a record.
void ZrMeMsmtMgr::MsmtsComplete(u32 target, u32 interval, bool deliverEnabled, bool deliver, bool carryOver,
                                bool strictHacq, bool runMkf, float minEpochSs) {
    m_dTargetSec = target * 0.001;
    // The previous epoch's satellites are added before the set is saved again, so repeated
    // carry-over keeps them in.
    if (carryOver) m_otMeGpsDspMeasFlg.AddAll(m_otPrevDspMeasFlg);
    m_otPrevDspMeasFlg.Assign(m_otMeGpsDspMeasFlg);
    // A second call for the same target leaves the finished set as it is and keeps the marked
    // satellites for the next target. The first test is needed because a time of 0 means that no
    // epoch exists.
    if (m_otMeMeas.m_ulTimeLms && m_otMeMeas.m_ulTimeLms == target) return;
    ZR_LOG(79, "<MsmtsComplete><ENTRY<dT=%li,TargetTm:%li,ReportInt:%u,%s,%s>\n",
           (long)GetMsSinceLastEpoch(target), (long)target, interval, deliverEnabled ? "EN" : "en",
           deliver ? "DLV" : "dlv");
    m_otMeMeas.m_ulTimeLms = 0;
    // Every entry is cleared because the set is delivered and scanned at its full size; leftovers
    // of a longer epoch would otherwise count as new.
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) m_otMeMeas.m_pSigMeas[i].Reset(ZRME_EMPTY_SV);
    ZrUtlSet96 chans, svs;
    u32 count = 0;
    // Kept for the minEpochSs test in the loop, since the member restarts at -170 a few steps
    // below.
    float m0 = m_fEpochMaxSs;
    m_afEpochMaxSs[m_ucHistIdx] = m_fEpochMaxSs;
    m_ucHistIdx = (u8)((m_ucHistIdx + 1) % 5);
    m_fEpochMaxSs = -170;
    // The history has just changed, so the next GetXCorrThreshold call has to search it again.
    m_bThreshValid = 0;
    bool test = m_pWinMgr && m_pWinMgr->IsTestSignalMode();
    u32 walkSize = m_otMeGpsDspMeasFlg.Count();
    if (m_otMeGpsDspMeasFlg.IsEmpty()) {
        if (m_pMkf) m_pMkf->EpochWithoutMeas(target);
    } else {
        u8 r = 0;
        for (u32 sv = 1; sv <= 70; ++sv) {
            if (!m_otMeGpsDspMeasFlg.IsMember(sv)) continue;
            if (runMkf && m_pMkf) {
                r |= m_pMkf->UpdateSv((u8)sv, target);
                // Visited satellites are removed at the end of each pass, so a count of 1 marks
                // the last one. Only then is the filter asked for its output, with r holding the
                // results of all updates joined together.
                bool last = m_otMeGpsDspMeasFlg.Count() == 1;
                if (last) {
                    if (r) {
                        if (m_pWinMgr) m_pWinMgr->ClkMod().SetMkfTime(target);
                        m_pMkf->Output(target, r);
                    } else {
                        m_pMkf->EpochWithoutMeas(target);
                    }
                }
            }
            // The loop runs once. A break drops this satellite's record but still reaches the
            // removal of its flags below.
            do {
                ZrMeSigMeas j(GetSigMeas((u8)sv, target, true, false, false, true));
                if (j.m_otFlags.IsEmpty()) break;
                ZrMeMeasSlot* slot = Slot((u8)sv);
                // A record propagated over more than one report interval is dropped: with an
                // interval of 1000, an m_lAux of 1000 stays and 1001 goes.
                if (m_otGrpDspMeasFlg.IsMember(sv) && j.m_lAux > (s32)interval) {
                    ZR_LOG(79, "<MsmtsComplete><DROPPED GRP MSMT 4 PRN%i - PROP TM = %i/%i>\n", (int)sv,
                           (int)j.m_lAux, (int)interval);
                    break;
                }
                if (j.m_otFlags.IsMember(ZRME_SIG_EP) && j.m_ulEpochCnt && j.m_lAux > (s32)interval) {
                    ZR_LOG(79, "<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN%i - PROP TM = %i/%i>\n", (int)sv,
                           (int)j.m_lAux, (int)interval);
                    break;
                }
                // One channel may report only one satellite per epoch. The walk goes upward, so
                // the lowest id on a channel wins.
                if (j.m_sChan >= 0 && j.m_sChan < 96 && chans.IsMember((u32)j.m_sChan)) {
                    ZR_LOG(79, "<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN%i - Already reported>\n", (int)sv);
                    break;
                }
                const ZrMeDspMeas& d = slot->m_otDspMeas;
                u32 k = d.m_ulClass;
                bool invalid = false;
                // The strict mode applies one ratio limit of 0.6 to classes 2 and 5. Otherwise the
                // limit is 0.4, and class 2 also needs an SNR of at least 10. A class 2 record
                // with SNR 12 and ratio 0.5 passes in strict mode only.
                if (strictHacq)
                    invalid = (k == 2 || k == 5) && d.m_fRatio > 0.6f;
                else
                    invalid =
                        (k == 2 && (d.m_fSnr < 10 || d.m_fRatio > 0.4f)) || (k == 5 && d.m_fRatio > 0.4f);
                bool vlssBad =
                    !m_bVlssEnabled && k == 1 && d.m_otFlags.IsMember(ZRME_DSP_SS) && d.m_fSs < -163;
                invalid = invalid || vlssBad;
                // Tests the strongest signal of the whole epoch, so a weak epoch affects all of
                // its satellites alike.
                bool dropped = m0 < minEpochSs;
                if (dropped)
                    ZR_LOG(95, "<MsmtsComplete><DROPPED PRN%02d due to low max SS value (%f)>\n",
                           zrme_ext_prn(sv), (double)m0);
                if (dropped || invalid) {
                    // A rejected record is still reported; it only loses the CL flag.
                    j.m_otFlags.Remove(ZRME_SIG_CL);
                    if (k == 2)
                        ZR_LOG(87, "InvalidHacqMode1SigMeas %i %lf %i %f %f \n", zrme_ext_prn(sv),
                               d.m_dTimeSec, (int)k, (double)d.m_fRatio, (double)d.m_fSnr);
                    else if (k == 5)
                        ZR_LOG(87, "InvalidHacqMixModeSigMeas %i %lf %i %f %f \n", zrme_ext_prn(sv),
                               d.m_dTimeSec, (int)k, (double)d.m_fRatio, (double)d.m_fSnr);
                    else if (vlssBad)
                        ZR_LOG(167, "InvalidVLSSMeas %i %lf\n", zrme_ext_prn(sv), d.m_dTimeSec);
                } else if (k == 2) {
                    ZR_LOG(87, "ValidHacqMode1SigMeas %i %lf %i %f %f \n", zrme_ext_prn(sv), d.m_dTimeSec,
                           (int)k, (double)d.m_fRatio, (double)d.m_fSnr);
                } else if (k == 5) {
                    ZR_LOG(87, "ValidHacqMixModeSigMeas %i %lf %i %f %f \n", zrme_ext_prn(sv), d.m_dTimeSec,
                           (int)k, (double)d.m_fRatio, (double)d.m_fSnr);
                }
                // These classes never report a Doppler error below 1.6e-8, however small the
                // computed one is.
                if ((k == 2 || k == 6 || (k == 5 && strictHacq)) && j.m_dDopplerErr < 1.6e-8)
                    j.m_dDopplerErr = 1.6e-8;
                // walkSize was taken before the loop, because the set shrinks as satellites are
                // handled.
                if (test && (walkSize == 1 || walkSize == 2) && !zrme_is_glonass(sv))
                    j.m_usSvId = m_pWinMgr->GetTestSv2();
                if (count >= ZRME_MEAS_SLOTS) break;
                ZrMeSigMeas& out = m_otMeMeas.m_pSigMeas[count];
                out = j;
                // The offset is added to the reported copy only; the slot and the strength limits
                // above use the raw value.
                out.m_fSs += m_fSsOffset;
                out.m_ucChanAlgo = 0;
                if (j.m_sChan >= 0 && j.m_sChan < CHANNELS && m_otChanStartFlg.IsMember((u32)j.m_sChan))
                    out.m_ucChanAlgo = (u8)m_aotChanStart[j.m_sChan].m_usAlgo;
                if (j.m_sChan >= 0 && j.m_sChan < 96 && !chans.IsMember((u32)j.m_sChan)) {
                    chans.Insert((u32)j.m_sChan);
                    svs.Insert(sv);
                    ++count;
                } else if (j.m_sChan < 0 || j.m_sChan >= 96) {
                    // A measurement without a channel is still one satellite's.
                    svs.Insert(sv);
                    ++count;
                } else {
                    ZR_LOG(67, "ERROR: Channel already reported! Skipping measurement\n");
                }
            } while (false);
            m_otGrpDspMeasFlg.Remove(sv);
            m_otMeGpsDspMeasFlg.Remove(sv);
        }
    }
    m_otMeMeas.m_ulTimeLms = target;
    // Channels that were started but reported nothing fill the remaining entries with their start
    // values. A channel or satellite already in the set is skipped, and ZRME_SIG_CHSTART marks the
    // records as estimates, not measurements.
    for (u32 c = 0; c < CHANNELS && count < ZRME_MEAS_SLOTS; ++c) {
        if (!m_otChanStartFlg.IsMember(c) || chans.IsMember(c)) continue;
        const ZrMeChanStart& cs = m_aotChanStart[c];
        if (!valid_sv(cs.m_ucSvId) || svs.IsMember(cs.m_ucSvId)) continue;
        ZrMeSigMeas& out = m_otMeMeas.m_pSigMeas[count];
        out.Reset(cs.m_ucSvId);
        out.m_sChan = (s16)c;
        out.m_ucChanAlgo = (u8)cs.m_usAlgo;
        out.m_dDoppler = cs.m_fDoppler;
        out.m_dDopplerErr = cs.m_fDopplerUnc;
        out.m_dRstBiasSec = cs.m_fTimeSec;
        out.m_dRstUncSec = cs.m_fCodeUncSec;
        out.m_otFlags.Insert(ZRME_SIG_CHSTART);
        ++count;
    }
    if (m_pWinMgr) m_pWinMgr->ClkMod().SendDeferredEvent(1);
    if (deliverEnabled && deliver && m_pMePeIf) m_pMePeIf->SetSIGMeasuement(m_otMeMeas);
    // Runs after the records were judged, so a VLSS switch-off decided here takes effect from the
    // next epoch.
    UpdateVlss(m_otMeMeas);
    UpdateTunnelDetector(m_otMeMeas);
    m_otMeMeas.Log();
}

// Reports a tunnel once no satellite has had a signal strength for more than 14 s. Each such epoch
// sets the counter back to 4, so after the signal returns the state holds for four epochs and ends
// with the fifth.
void ZrMeMsmtMgr::UpdateTunnelDetector(const ZrMeMeas& meas) {
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i)
        if (meas.m_pSigMeas[i].m_otFlags.IsMember(ZRME_SIG_SS)) m_ulLastValidTimeStampLms = meas.m_ulTimeLms;
    // Epoch times must not run backwards; the unsigned difference below would wrap to a huge gap.
    if (meas.m_ulTimeLms < m_ulLastValidTimeStampLms) zrutl_assert_failed(kUnit, 718);
    ZR_LOG(143, "ZrMeMsmtMgr::UpdateTunnelDetector CurrTimeStampLms = %lu LastValidTimeStampLms = %lu ",
           (unsigned long)meas.m_ulTimeLms, (unsigned long)m_ulLastValidTimeStampLms);
    if (m_sTunCnt > 0)
        --m_sTunCnt;
    else
        m_bInTun = 0;
    // A last valid time of 0 means that no signal has been seen since the reset, and a start
    // without reception does not count as a tunnel.
    if (m_ulLastValidTimeStampLms && meas.m_ulTimeLms - m_ulLastValidTimeStampLms > 14000) {
        m_bInTun = 1;
        m_sTunCnt = 4;
    }
    ZR_LOG(143, "TunCnt %hd InTun %hd\n", m_sTunCnt, (short)m_bInTun);
}

// Watches for strong signals whose strength jumps between epochs, and switches VLSS off for good
// once the summed score reaches 100. Strengths are handled as tenths in 16 bits, and only a change
// of more than 15, that is 1.5, counts.
void ZrMeMsmtMgr::UpdateVlss(const ZrMeMeas& meas) {
    if (!m_bVlssEnabled) return;
    // Gives, for each satellite id, its position in the previous epoch's list, or -1. This is
    // needed because a satellite's place in the set changes between epochs.
    s32 prevPos[71];
    for (s32& p : prevPos) p = -1;
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i)
        if (valid_sv(m_aucPrevSv[i])) prevPos[m_aucPrevSv[i]] = (s32)i;
    u32 score = 0;
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        const ZrMeSigMeas& m = meas.m_pSigMeas[i];
        if (!valid_sv(m.m_usSvId) || !m.m_otFlags.IsMember(ZRME_SIG_SS) || prevPos[m.m_usSvId] < 0) continue;
        float f = m.m_fSs * 10;
        // Written in the negative so that a NaN is skipped too, and placed before the cast, which
        // is undefined for values out of range.
        if (!(f > -32768 && f < 32767)) continue;
        s16 now = (s16)f, old = m_asPrevSs[prevPos[m.m_usSvId]];
        if (abs(old - now) <= 15) continue;
        // The stronger of the two values sets the weight. A drop from -130.0 to -133.0 compares
        // -1300 with -1330 and adds 5; from -140.0 to -143.0 adds 2; anything below -156.9 adds
        // nothing.
        s32 x = old > now ? old : now;
        if (x >= -1349)
            score += 5;
        else if (x >= -1449)
            score += 2;
        else if (x >= -1569)
            score += 1;
    }
    // Overwrites the previous list, so it has to come after the scoring loop. Id 0 marks an entry
    // that can't be compared next time.
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        const ZrMeSigMeas& m = meas.m_pSigMeas[i];
        bool ok = valid_sv(m.m_usSvId) && m.m_otFlags.IsMember(ZRME_SIG_SS) && m.m_fSs * 10 > -32768 &&
                  m.m_fSs * 10 < 32767;
        m_aucPrevSv[i] = ok ? (u8)m.m_usSvId : 0;
        m_asPrevSs[i] = ok ? (s16)(m.m_fSs * 10) : 0;
    }
    if (score) {
        m_ulVlssScore += score;
        if (m_ulVlssScore >= 100) {
            ZR_LOG(127, "VLSS disabled\n");
            m_bVlssEnabled = 0;
        }
    }
}

// Takes two reports for the same satellite: the first must carry ZRME_RPT_A and the second must
// not. Ids 0 and 255 mean no satellite and are ignored.
void ZrMeMsmtMgr::SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) {
    if (a.m_usSvId != b.m_usSvId) zrutl_assert_failed(kUnit, 1460);
    if (!a.m_otFlags.IsMember(ZRME_RPT_A) || b.m_otFlags.IsMember(ZRME_RPT_A))
        zrutl_assert_failed(kUnit, 1461);
    u16 sv = a.m_usSvId;
    if (sv == 0 || sv == 255) return;
    // Besides logging, these calls enforce the bit-count limits, so the decoding below never sees
    // a count too large for the system.
    a.WriteSlog();
    b.WriteSlog();
    a.CheckTransitions();
    b.CheckTransitions();
    if ((zrme_is_gps(sv) || zrme_is_qzss(sv) || zrme_is_glonass(sv)) && !Slot((u8)sv)) {
        // Bits of a satellite that has no measurement slot (none measured yet, or its slot
        // went to another): there is no frame manager to decode them.
        ++m_ulBitsNoSlot;
        ZR_LOG(167, "SetChanMeasRpt PRN %u refused: no slot (%lu so far)\n", zrme_ext_prn((u8)sv),
               (unsigned long)m_ulBitsNoSlot);
        return;
    }
    if (zrme_is_gps(sv) || zrme_is_qzss(sv)) {
        ZrMeMeasSlot* s = Slot((u8)sv);
        ZrMeFrameMgr* f = s->GetGpsFrameMgr();
        if (f->GetSvId() != sv) zrutl_assert_failed(kUnit, 1484);
        // GPS and QZSS managers take the two reports one after the other, with the ZRME_RPT_A
        // report first; GLONASS managers take both in one call, and SBAS uses only the second.
        f->Update(a);
        f->Update(b);
    } else if (zrme_is_glonass(sv)) {
        Slot((u8)sv)->GetGlnsFrameMgr()->Update(a, b);
    } else if (zrme_is_sbas(sv)) {
        void* w = m_otMsmtWaasArray.Find(sv);
        if (!w) {
            w = m_otMsmtWaasArray.Insert(sv);
            // An SBAS manager is built when the first bits arrive. If the array has no room, the
            // bits are dropped without an error.
            if (w) static_cast<ZrMeWaasFrameMgr*>(new (w) ZrMeWaasFrameMgr())->SetSink(m_pMePeIf);
        }
        if (w) static_cast<ZrMeWaasFrameMgr*>(w)->AddBits(b);
    }
    if (zrme_is_gps(sv) && b.m_ucNumBits && m_pMePeIf) {
        ZrMeDataBits d;
        d.m_usSvId = sv;
        // Counts back 20 ms per bit from the report's epoch count: 50 bits ending at 100000 start
        // at 99000.
        d.m_ulFirstBitLms = b.m_ulEpochCnt - 20u * b.m_ucNumBits;
        d.m_usNumBits = b.m_ucNumBits;
        // Two words are enough, since a GPS report can't hold more than 50 bits at this point.
        d.m_aulBits[0] = b.m_aulBits[0];
        d.m_aulBits[1] = b.m_aulBits[1];
        d.m_aulBits2[0] = b.m_aulBits2[0];
        d.m_aulBits2[1] = b.m_aulBits2[1];
        m_pMePeIf->SetDataBits(d);
    }
}

bool ZrMeMsmtMgr::IsWaasGeoNavMsg(u8 sv) {
    if (!zrme_is_sbas(sv)) return false;
    auto* w = static_cast<ZrMeWaasFrameMgr*>(m_otMsmtWaasArray.Find(sv));
    return w && w->m_bFound && w->m_ucType == 9;
}

// Creates the slot when there is none, which may evict the satellite with the oldest measurement.
// When no slot can be had, out is left untouched.
void ZrMeMsmtMgr::ForwardToGlnsFrameMgr(u8 sv, u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out) {
    if (!zrme_is_glonass(sv)) return;
    ZrMeMeasSlot* s = GetSlot(sv, false);
    if (s) s->GetGlnsFrameMgr()->GetWipeoffBits(epochCnt, lookAhead, out);
}

// Uses the later of the clock measurement and the latest satellite measurement. A time that is not
// positive or does not fit in 32 bits gives 0.
u32 ZrMeMsmtMgr::GetLatestMeasTimeMs() {
    double t = m_otMeClkMeas.m_dTimeSec > m_otMeClkMeas.m_dLatestSec ? m_otMeClkMeas.m_dTimeSec
                                                                     : m_otMeClkMeas.m_dLatestSec;
    t *= 1000;
    return t > 0 && t < 4294967295.0 ? (u32)t : 0;
}

u32 ZrMeMsmtMgr::GetLatestGroupMeasTimeMs() {
    if (m_otGrpDspMeasFlg.IsEmpty()) return 0;
    double t = m_otMeClkMeas.m_dLatestGroupSec * 1000;
    return t > 0 && t < 4294967295.0 ? (u32)t : 0;
}

// Needs a valid time and all three bit flags. SetDspMeas can keep BL without BM, so BL alone does
// not prove a sync.
bool ZrMeMsmtMgr::IsBitSyncedWithNav(u8 sv) {
    ZrMeMeasSlot* s = Slot(sv);
    if (!s || !s->m_otDspMeas.m_otFlags.IsMember(ZRME_DSP_TMT)) return false;
    if (s->m_otDspMeas.m_ucSvId != sv) zrutl_assert_failed(kUnit, 94);
    const ZrUtlSet96& f = s->m_otDspMeas.m_otFlags;
    return f.IsMember(ZRME_DSP_BM) && f.IsMember(ZRME_DSP_NAV) && f.IsMember(ZRME_DSP_BL);
}

void ZrMeMsmtMgr::Unsupported() {
    zrutl_assert_failed(kUnit, 899);
}

void ZrMeMsmtMgr::ResetAll() {
    // Reset sets the satellite id to 0, which valid_sv refuses. Channels still marked in
    // m_otChanStartFlg therefore add no records until SetChanStart fills them again.
    for (auto& c : m_aotChanStart) c.Reset();
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        m_aucPrevSv[i] = 0;
        m_asPrevSs[i] = 0;
    }
    for (u32 sv = 1; sv <= 70; ++sv) {
        FreeSlot((u8)sv);
        if (zrme_is_sbas(sv))
            if (void* w = m_otMsmtWaasArray.Find(sv)) {
                static_cast<ZrMeWaasFrameMgr*>(w)->~ZrMeWaasFrameMgr();
                m_otMsmtWaasArray.Remove(sv);
            }
    }
    // Done after the slots are gone, because their GPS and QZSS frame managers were given a
    // pointer to this object.
    m_otMeFrameAidMgr.Reset();
    m_usMaxVel = 0;
    m_fMaxAccel = 0;
    m_otGrpDspMeasFlg.Clear();
    m_otMeGpsDspMeasFlg.Clear();
    m_otPrevDspMeasFlg.Clear();
    m_ulLastValidTimeStampLms = 0;
    m_sTunCnt = 0;
    m_bInTun = 0;
    m_ucHistIdx = 0;
    m_fEpochMaxSs = -170;
    m_bThreshValid = 0;
    for (float& f : m_afEpochMaxSs) f = -170;
    // The setting can only switch the lower thresholds on; nothing in this function switches them
    // off again.
    if (m_ulSettings & 0x40) {
        ZR_LOG(167, "ZrMsmtMgr:: Using lower acquisition thresholds\n");
        m_bLowerAcqThresholds = 1;
    }
}

// Frees the slot and takes the satellite out of the three flag sets, so the next epoch neither
// visits it nor carries it over. It works without a slot as well.
void ZrMeMsmtMgr::ResetSlot(u8 sv) {
    FreeSlot(sv);
    if (sv < 96) {
        m_otGrpDspMeasFlg.Remove(sv);
        m_otMeGpsDspMeasFlg.Remove(sv);
        m_otPrevDspMeasFlg.Remove(sv);
    }
}

void ZrMeMsmtMgr::Reset(u8 sv) {
    ZR_LOG(79, "<ZrMeMsmtMgr::Reset(%i)>\n", sv);
    // The SBAS frame manager is kept outside the slot, so ResetSlot alone would leave its partly
    // collected bits behind.
    if (zrme_is_sbas(sv))
        if (void* w = m_otMsmtWaasArray.Find(sv)) {
            static_cast<ZrMeWaasFrameMgr*>(w)->~ZrMeWaasFrameMgr();
            m_otMsmtWaasArray.Remove(sv);
        }
    ResetSlot(sv);
}

// Code 3 prints one detailed line for each of the 70 ids, including empty ones; other codes print
// only the used slots, five to a line. Both end with the satellites waiting for the next epoch.
void ZrMeMsmtMgr::DumpSlots(u32 code) {
    if (!zrutl_log_enabled(code)) return;
    if (code == 3) {
        for (u32 sv = 1; sv <= 70; ++sv) {
            ZrMeMeasSlot* s = Slot((u8)sv);
            if (!s) {
                zrutl_log->Printf(code, "Slot[%hu] 0x0\n", (unsigned short)sv);
                continue;
            }
            const ZrMeDspMeas& d = s->m_otDspMeas;
            const ZrUtlSet96& f = d.m_otFlags;
            static const struct {
                u32 flag;
                char on, off;
            } letters[] = {{ZRME_DSP_SS, 'V', 'v'},   {ZRME_DSP_TMT, 'T', 't'}, {ZRME_DSP_EP, 'E', 'e'},
                           {ZRME_DSP_BL, 'A', 'a'},   {11, '1', '.'},           {12, '2', '.'},
                           {ZRME_DSP_R, 'R', 'r'},    {ZRME_DSP_DUP, 'D', 'd'}, {ZRME_DSP_XCORR, 'X', 'x'},
                           {ZRME_DSP_CHECK, 'C', 'c'}};
            // One character per table entry plus the terminating zero, so the buffer grows with
            // the table.
            char fl[sizeof letters / sizeof letters[0] + 1];
            u32 n = 0;
            for (auto& l : letters) fl[n++] = f.IsMember(l.flag) ? l.on : l.off;
            fl[n] = 0;
            const char* bit =
                f.IsMember(ZRME_DSP_BM) ? (f.IsMember(ZRME_DSP_NAV) ? ".NV.BM" : ".DC.BM") : ".bl.bm";
            const char* dop = f.IsMember(ZRME_DSP_DOP) ? ".DOP" : f.IsMember(ZRME_DSP_CP) ? ".CPH" : ".dop";
            char text[64];
            zrutl_snprintf(text, sizeof text, "%s%s%s%s", f.IsMember(ZRME_DSP_PRP) ? "prp" : "RAW",
                           f.IsMember(ZRME_DSP_PK) ? ".PK" : ".pk", bit, dop);
            zrutl_log->Printf(code, "Slot[%hu] 0x%lu Meas{%u %u %u %0.3f} Time{%u %lu} %s:%s\n",
                              (unsigned short)sv, (unsigned long)(uintptr_t)s, (unsigned)d.m_ucSvId,
                              (unsigned)d.m_ucChan, (unsigned)d.m_ucGroup, d.m_dTimeSec,
                              (unsigned)(s->m_otBitSync.m_ulTimeSec != 0xFFFFFFFF),
                              (unsigned long)s->m_otBitSync.m_ulTimeSec, text, fl);
        }
    } else {
        u32 n = 0;
        zrutl_log->Printf(code, "SlotState");
        for (u32 sv = 1; sv <= 70; ++sv) {
            ZrMeMeasSlot* s = Slot((u8)sv);
            if (!s) continue;
            const ZrMeDspMeas& d = s->m_otDspMeas;
            zrutl_log->Printf(code, "%s {%hu %u %0.3f%s}", n % 5 ? "" : "\n", (unsigned short)sv,
                              (unsigned)d.m_ucChan, d.m_dTimeSec,
                              d.m_otFlags.IsMember(ZRME_DSP_PK) ? ".PK" : ".pk");
            ++n;
        }
        zrutl_log->Printf(code, "\n");
    }
    zrutl_log->Printf(code, "DspMeas[%d] {", (int)m_otMeGpsDspMeasFlg.Count());
    for (u32 sv = 1; sv <= 70; ++sv)
        if (m_otMeGpsDspMeasFlg.IsMember(sv)) zrutl_log->Printf(code, " %hd", (short)sv);
    zrutl_log->Printf(code, " }\n");
}

// Stores what a channel was started with, for MsmtsComplete to report until the channel delivers a
// measurement of its own. A zero satellite, a zero algorithm or a null window marks the channel as
// stopped.
void ZrMeMsmtMgr::SetChanStart(u8 chan, u8 sv, u16 algo, const ZrMeAcqWindow* win) {
    if (chan >= CHANNELS) zrutl_assert_failed(kUnit, 223);
    if (sv && algo && win) {
        ZrMeChanStart& c = m_aotChanStart[chan];
        c.m_ucSvId = sv;
        c.m_usAlgo = algo;
        // The window's Doppler either way: with the aid's Doppler preferred it is that one.
        c.m_fDoppler = (float)win->m_dDoppler;
        // Caps the uncertainty: a window value of 1e-5 is stored as 5e-6, while 1e-6 stays. The
        // code uncertainty below is capped at 1 ms in the same way.
        double du = win->m_dDopplerUnc < 5e-6 ? win->m_dDopplerUnc : 5e-6;
        c.m_fDopplerUnc = (float)du;
        c.m_fTimeSec = (float)win->m_dTrigTimeSec;
        c.m_fCodeUncSec = (float)(win->m_dCodeUncSec < 0.001 ? win->m_dCodeUncSec : 0.001);
        m_otChanStartFlg.Insert(chan);
    } else {
        m_otChanStartFlg.Remove(chan);
    }
}

void ZrMeMsmtMgr::SetClkMeas(u32 a, double b, double timeSec) {
    m_otMeClkMeas.m_ulAux = a;
    m_otMeClkMeas.m_dAux = b;
    m_otMeClkMeas.m_dTimeSec = timeSec;
}

// Has to come before a duplicate with PK reaches SetDspMeas, which asserts that the record exists.
// A repeated call returns true and keeps the existing record; false means a bad id or a full
// array.
bool ZrMeMsmtMgr::AddDupMeas(u8 sv) {
    if (!valid_sv(sv)) return false;
    if (m_otDupArray.Find(sv)) return true;
    void* d = m_otDupArray.Insert(sv);
    if (!d) return false;
    new (d) ZrMeDspMeas(sv);
    return true;
}

// Removing a record that does not exist is a fatal error, so calls have to pair with AddDupMeas.
void ZrMeMsmtMgr::RemoveDupMeas(u8 sv) {
    void* d = valid_sv(sv) ? m_otDupArray.Find(sv) : nullptr;
    if (!d) zrutl_assert_failed(kUnit, 1393);
    static_cast<ZrMeDspMeas*>(d)->~ZrMeDspMeas();
    m_otDupArray.Remove(sv);
}

void ZrMeMsmtMgr::SetDupDspMeas(ZrMeDspMeas& n) {
    // Sets the flag in the caller's own record, which therefore stays marked as a duplicate
    // afterwards.
    n.m_otFlags.Insert(ZRME_DSP_DUP);
    SetDspMeas(n);
}

// Sends the stored duplicate through SetDspMeas once more and then destroys it. The record must
// exist, and AddDupMeas is needed again before the next duplicate with PK.
void ZrMeMsmtMgr::FlushDupMeas(u8 sv) {
    void* d = valid_sv(sv) ? m_otDupArray.Find(sv) : nullptr;
    if (!d) zrutl_assert_failed(kUnit, 1427);
    ZrMeDspMeas copy(*static_cast<ZrMeDspMeas*>(d));
    copy.m_otFlags.Insert(ZRME_DSP_DUP);
    SetDspMeas(copy);
    RemoveDupMeas(sv);
}
