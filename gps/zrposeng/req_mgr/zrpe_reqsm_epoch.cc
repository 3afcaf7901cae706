// The request machine's work on a measurement epoch and at the start of measuring: the
// filter run, the reports to the handlers and the host, the aiding the chip gets back
// (signal, satellite, oscillator, bit and PPS aiding, far start) and the epoch's logs.
#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "poscomp/zrpe_kf.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrnvmem.h"
#include "zrpe_msmtmgr.h"
#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_log.h"
#include "zrutl_str_format.h"

namespace {
// Log codes handed to ZR_LOG and zrutl_log_enabled. Some messages below pass a literal 3 or 0xA7
// instead, so changing a constant here does not move those lines.
const u32 kLogReq = 6;
const u32 kLogFar = 7;
const u32 kLogOsc = 0x47;
const u32 kLogIdop = 0xA7;

// StartMeasuring and ProcessEpoch share this test, so both agree on which requests need position
// aiding and the filter run. ZR_REQ_FACTORY_TEST is left out on purpose of the list: it takes its
// own branch in both callers.
bool position_work_kind(const ZrPeReqBag& bag) {
    return bag.IsKindActive(ZR_REQ_PERIODIC) || bag.IsKindActive(ZR_REQ_SINGLE_SHOT) ||
           bag.IsKindActive(ZR_REQ_MEAS_SINGLE_SHOT) || bag.IsKindActive(ZR_REQ_MEAS_PERIODIC) ||
           bag.IsKindActive(ZR_REQ_QUERY_SYNCIN) || bag.IsKindActive(ZR_REQ_COLLECT_EPH);
}

// Three 32-bit words cover the 96 members. BuildSignalAid uses the comparison to find out what
// changed since the last epoch.
bool sets_equal(const ZrUtlSet96& a, const ZrUtlSet96& b) {
    for (u32 i = 0; i < 3; ++i)
        if (a.GetWord(i) != b.GetWord(i)) return false;
    return true;
}

// Member 0 is not printed, as satellite ids start at 1. With the code switched off the method
// returns before it walks the set.
void log_set(u32 code, const char* head, const ZrUtlSet96& s) {
    if (!zrutl_log_enabled(code)) return;
    zrutl_log->Printf(code, "%s", head);
    for (u32 id = 1; id < 96; ++id)
        if (s.IsMember(id)) zrutl_log->Printf(code, "%d ", (int)id);
    zrutl_log->Printf(code, "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start of measuring

void zrpe_hdlr_meas_from(const ZrMeSigMeas& g, u32 lms, ZrPeAccRng* acc, ZrPeHdlrMeas* out) {
    ZrPeHdlrMeas& h = *out;
    // Clearing first matters for the early returns below: accRngSubMs then stays 0, which is what
    // a measurement without a usable average reports.
    memset(&h, 0, sizeof h);
    h.svId = g.m_usSvId;
    // Member b of the set becomes bit b of the word, so members 32 and up have no place in the
    // handler's flags.
    for (u32 b = 0; b < 32; ++b)
        if (g.m_otFlags.IsMember(b)) h.flags |= 1u << b;
    h.level = g.m_fSs;
    h.doppler = g.m_dDoppler;
    h.dopplerUnc = g.m_dDopplerErr;
    h.prErrS = g.m_dRstUncSec;
    h.txTimeS = g.m_dRstBiasSec;
    h.msCount = g.m_ulEpochCnt;
    h.epochCount = g.m_ulEpochAux;
    h.quality = g.m_ucQuality;
    // The plain fields are already filled here, so a missing tracker or a non-finite value costs
    // the handler just the averaged range. ProcessEpoch passes null for ids outside 1 to 70.
    // Keeping infinities and NaN out of Update also keeps them out of the running average.
    if (!acc || !isfinite(g.m_dRstBiasSec) || !isfinite(g.m_dCarrPhaseM)) return;
    // The carrier phase grows as the satellite approaches: over c it is the negative of the
    // accumulated range (s) the tracker carries its average with. A measurement that is not
    // usable, or whose carrier phase is not the continuous accumulated one (member 12), restarts
    // the average: a carrier jump would otherwise stay in it, shrinking only as 1/n.
    acc->Update(g.m_dRstBiasSec, g.m_dCarrPhaseM / 299792458.0, g.m_ulEpochCnt, (s16)g.m_usSvId, lms,
                !g.m_otFlags.IsMember(1) || !g.m_otFlags.IsMember(12));
    const f64 sub = acc->GetAccRngSubMs();
    // A carrier phase far out of its range would leave the average where no code phase is:
    // start again rather than drop the satellite's entries until the next reset.
    if (!(sub >= 0.0 && sub < 1.0)) {
        // The negated range test above also catches a NaN, which fails both comparisons. Update
        // has already run for this measurement, so the reset drops it too and the next one begins
        // a new average.
        acc->Reset();
        return;
    }
    // An average not refreshed within 512 ms is not reported. The unsigned difference holds across
    // a wrap of the counter: lms 100 with a previous time of 0xFFFFFFF0 gives 116.
    if ((u32)(lms - acc->m_ulPrevTime) <= 512) h.accRngSubMs = sub;
}

// Assistance is applied and pending requests are activated first, because the bag queries and the
// oscillator values below must already reflect them. Oscillator aiding goes out next, then the
// aiding for position work, then the factory test aiding, which therefore has the last word when
// both kinds are active.
void ZrReqSm::StartMeasuring() {
    ApplyAssistance(true);
    ActivatePending();
    const ZrSettings* s = m_links.settings;
    // Without an assistance manager osc is null and both off and unc stay 0, so the branches that
    // need a poor oscillator are not taken on its account.
    ZrPeOscMgr* osc = m_links.asst ? &m_links.asst->m_osc : nullptr;
    f64 off = 0, unc = 0;
    if (osc) osc->GetOscOff(&off, &unc);
    if (s && s->cntinInput) {
        // The uncertainty is compared with the accuracy less 1 ppb, so the two need not match
        // exactly. With cntinAcc at 100 ppb the request goes out above 99 ppb, and an uncertainty
        // of exactly 100 ppb still asks for it. A running CNTIN query suppresses the request.
        if (unc > s->cntinAcc - 1e-9 && !bag.IsKindActive(ZR_REQ_QUERY_CNTIN) && m_links.owner)
            m_links.owner->GotCntinReq();
        ZR_LOG(kLogReq, "CNTIN is in frq plan (%f, %f)\n", unc * 1e9, s->cntinAcc * 1e9);
    }
    const bool fact = bag.IsKindActive(ZR_REQ_FACTORY_TEST);
    // For test item value 1 an uncertainty between 98 and 500 ppb is narrowed to 98 ppb, both in
    // the oscillator manager and at the chip. This path sends by itself and leaves oscAidLms
    // alone. The local unc also keeps the value read above, and the 400 ppb test further down
    // works with that one.
    if (fact && bag.GetFactoryTestItems() == 1 && unc > 9.8e-8 && unc < 5e-7 && osc) {
        ZR_LOG(kLogReq, "OSC Fresh Override for FACTORY TEST\n");
        osc->SetOscOff(off, 9.8e-8);
        if (m_links.owner) m_links.owner->SetOscOffsAiding(NowLms(), off, 9.8e-8);
        ++oscAidSent;
    } else {
        SendOscAiding(false);
    }
    if (position_work_kind(bag)) {
        // A count of zero makes BuildSignalAid rebuild its list. The initial Doppler set must be
        // ready before UpdateAiding, because UpdateSatAid may send it in place of the generator's
        // entries. No satellite has been measured yet, hence the empty set and the null fix.
        sigAid.m_usNumSvs = 0;
        BuildInitialDopplerAid();
        ZrUtlSet96 none;
        UpdateAiding(NowLms() + 1000, none, nullptr, true);
    }
    if (fact) {
        ZrUtlSet96 svs;
        bag.GetFactoryTestSvIds(svs);
        // The test satellites replace whatever list was built above, up to ZRME_SIG_AID_MAX
        // entries. ProcessEpoch skips UpdateAiding during a factory test, so its epochs do not
        // overwrite this list.
        sigAid.m_usNumSvs = 0;
        for (u32 id = 1; id < 96 && sigAid.m_usNumSvs < ZRME_SIG_AID_MAX; ++id)
            if (svs.IsMember(id)) sigAid.m_aotEntries[sigAid.m_usNumSvs++] = {(u16)id, 0x400E};
        if (m_links.owner) m_links.owner->SetSignalAiding(sigAid);
        ++sigAidSent;
        const s32 items = bag.GetFactoryTestItems();
        if (items != 4 && unc < 4e-7 && osc) osc->SetFreshOverride();
        // The generator must hold the test entries before CopySatAid reads them into the set that
        // is sent. Without a generator CopySatAid changes nothing and the set goes out as
        // constructed.
        if (m_links.rangeAid)
            for (u32 id = 1; id < 96; ++id)
                if (svs.IsMember(id)) m_links.rangeAid->SetFactoryTestAid((int)id, items);
        ZrSatAidSet set;
        CopySatAid(&set);
        if (m_links.owner) m_links.owner->SetSatAiding(set);
        ++satAidSent;
    }
}

// ---------------------------------------------------------------------------------------
// One epoch

void ZrReqSm::ProcessEpoch(u8 mode) {
    pmmFlags = mode;
    const u32 L = NowLms();
    ZrPe_FixStatus* fix = m_links.fix;
    ZrPeMsmtMgr* msmt = m_links.msmt;
    ZrPeAsstMgr* asst = m_links.asst;
    ZrReqSmOwner* o = m_links.owner;
    bag.SetCurrentTime(L);
    bag.LogActive();
    if (ppsEnabled) {
        if (o) o->CallPpsHook();
        if (fix) ZrPe_FixStatus::SetPpsPlatformTime(fix, &ppsPlatformTime);
        // The platform time belongs to a single epoch. Clearing it after the hand-over keeps the
        // same value from being attached to the next fix status as well.
        memset(&ppsPlatformTime, 0, sizeof ppsPlatformTime);
    }
    // The kinds active at the start of the epoch decide its work.
    const bool periodic = bag.IsKindActive(ZR_REQ_PERIODIC), single = bag.IsKindActive(ZR_REQ_SINGLE_SHOT),
               measSingle = bag.IsKindActive(ZR_REQ_MEAS_SINGLE_SHOT),
               measPeriodic = bag.IsKindActive(ZR_REQ_MEAS_PERIODIC),
               fact = bag.IsKindActive(ZR_REQ_FACTORY_TEST);
    // Read before TerminateAll, so a request that ends in this epoch still counts as active when
    // the standby branch below decides whether to stop the aiding.
    const bool anyActive = !bag.IsEmpty();
    // The filter also runs without a position request while the first warm standby timer is set or
    // the measurement engine flag meDisabled is on.
    const bool positionWork = position_work_kind(bag) || warmStandbyTimer1.Mode() || meDisabled;
    bool fixEpoch = false;
    if (fix) {
        // Without position work the filter is not run. The fix status still takes the measurements
        // and the power mode, but its record goes to the handlers just for a factory test, whose
        // oscillator update comes first.
        if (!positionWork) {
            if (fact) FactoryTestOscUpdate();
            if (msmt) fix->SetSIGMeasuement(*msmt);
            pmm.NewMeas(mePowerState);
            fix->SetPowerMode(pmm.LowPowerEnabled(), pmm.MeSavingPower());
            if (fact) bag.StoreFixStatus(*static_cast<ZrPeFixRecord*>(fix), 0);
            fixEpoch = fact;
        } else {
            if (msmt) fix->SetSIGMeasuement(*msmt);
            pmm.NewMeas(mePowerState);
            fix->SetPowerMode(pmm.LowPowerEnabled(), pmm.MeSavingPower());
            if (m_links.kf) m_links.kf->SetMsmt(&bag, msmt);
            // The handlers report from the epoch's fix status.
            bag.StoreFixStatus(*static_cast<ZrPeFixRecord*>(fix), 0);
            fixEpoch = true;
        }
    }
    // The status record.
    bool evaluated = false;
    if (asst) {
        f64 off = 0, unc = 0;
        asst->m_osc.GetOscOff(&off, &unc);
        // The oscillator values go into the health record before Update evaluates it further down.
        health.SetOsc(L, off, unc);
    }
    {
        ZrPeHealthSat sats[ZRME_MEAS_SLOTS];
        u32 n = 0;
        if (msmt) {
            const ZrMeSigMeas* sig = msmt->m_otCurrMeas.m_pSigMeas;
            // The measurement slots are filled from the front, and the first one with
            // ZRME_EMPTY_SV ends the list. The handler loop below reads the slots by the same
            // rule.
            for (u32 i = 0; i < ZRME_MEAS_SLOTS && sig[i].m_usSvId != ZRME_EMPTY_SV; ++i)
                sats[n++] = {sig[i].m_usSvId, sig[i].m_fSs};
        }
        evaluated = health.Update(sats, n, L, zrpe_reqhdlr_clock_ms());
    }
    bag.SetSatStatus(&health);
    if (fix && fix->posValid) {
        if (asst) {
            // A valid fix becomes the assistance position. Its age is what the forced normal power
            // below and the far start in UpdateAiding go by.
            ZrAsstPos p = {fix->lat, fix->lon, fix->alt, fix->hAcc, 100.0};
            asst->m_asstPos.SetPosition(p, 1, nullptr, nullptr);
        }
        // The first valid fix writes the memory at once and starts the periodic timer. With a
        // period of 0 neither happens and the flag stays clear, so a period set later still takes
        // effect at the next valid fix.
        if (m_links.settings && m_links.settings->nvmemWritePeriodMs && !firstFixNvWritten) {
            firstFixNvWritten = 1;
            if (o) o->WriteNvMem();
            nvWriteTimer.FireEvery(this, PE2PE_TIME_TO_WRITE_NVMEM, 0, m_links.settings->nvmemWritePeriodMs);
        }
    }
    // Normal power when the filter's last position is old for the age of the assistance.
    s32 age = 0;
    if (asst && m_links.rangeAid && asst->m_asstPos.GetAgeSeconds(&age)) {
        // An assistance position younger than an hour allows 60 s without a filter position, an
        // older one 30 s. At an age of 600 s a gap of 45 s leaves the power mode alone, while at
        // 7200 s the same gap forces normal power. Without a filter the gap counts from lms 0.
        // When no age is available the previous m_bForceNormal stays.
        u32 d = L - (m_links.kf ? m_links.kf->m_uLastPosLms : 0);
        bool force = (age < 3600 && d > 60000) || (age > 3600 && d > 30000);
        if (force)
            ZR_LOG(0xA7, "ForceNormal: Pos age %lu seconds and last position was %lu seconds ago\n",
                   (unsigned long)age, (unsigned long)d);
        m_links.rangeAid->m_bForceNormal = force;
    }
    if (input.kinds.IsMember(ZRASST_REPORT_STATUS)) {
        ReportAsstStatus();
        // Removing the kind makes this a single report for each request from the host.
        input.kinds.Remove(ZRASST_REPORT_STATUS);
    }
    {
        // The epoch's measurements as the handlers read them.
        ZrPeHdlrMeas hm[ZRME_MEAS_SLOTS];
        u32 n = 0;
        if (msmt) {
            const ZrMeSigMeas* sig = msmt->m_otCurrMeas.m_pSigMeas;
            for (u32 i = 0; i < ZRME_MEAS_SLOTS && sig[i].m_usSvId != ZRME_EMPTY_SV; ++i) {
                const u16 id = sig[i].m_usSvId;
                // accRng holds one tracker per id, with id 1 at index 0, hence the bound of 70.
                // Other ids get null and are reported without an averaged range. The trackers
                // outlive the epoch, which is what lets them average.
                zrpe_hdlr_meas_from(sig[i], msmt->GetMeasLms(),
                                    id >= 1 && id <= 70 ? &accRng[id - 1] : nullptr, &hm[n++]);
            }
        }
        // The epoch record points into hm on the stack. The bag has to be done with it when the
        // call returns, as the array is gone after this block.
        ZrPeHdlrEpoch ep{msmt ? msmt->GetMeasLms() : L, n, hm};
        bag.SetSIGMeasuement(msmt ? &ep : nullptr);
    }
    if (fixEpoch) {
        bag.OutputNmea(&health, false, evaluated);
        // The drift is reset after the output, which is given the same health record and its
        // evaluated result.
        if (evaluated) health.ResetDrift();
        health.swState = 1;
    }
    if (fix && m_callbacks) m_callbacks->CallFixStatus(fix);
    bag.SetFixStatus();
    if (fix && m_links.time) m_links.time->NoteValidFix(fix->posValid ? 1 : 0);
    // This must come before UpdateAiding. The generator's entries were computed for a time 1000 ms
    // after the previous epoch, so they are the prediction that matches the measurements of this
    // one.
    if (measSingle || measPeriodic) UpdateOscOffsetAid();
    // Requests may leave the bag here. The decisions below therefore use the flags saved at the
    // start of the epoch and do not ask the bag again for the active kinds.
    bag.TerminateAll();
    if (!fact) {
        if (!warmStandbyTimer1.Mode() && warmStandbyTimer2.Mode() && !anyActive) {
            // With nothing requested and just the second standby timer set, an empty list
            // withdraws the signal aiding. The zero count also makes BuildSignalAid rebuild the
            // list once aiding resumes.
            sigAid.m_usNumSvs = 0;
            if (o) o->SetSignalAiding(sigAid);
            ++sigAidSent;
            if (m_links.rangeAid) m_links.rangeAid->m_bAidingStopped = 1;
        } else {
            ZrUtlSet96 measured;
            if (msmt) measured = msmt->m_otMeasSvs;
            const u32 epochMs = msmt ? msmt->GetMeasLms() : L;
            // The aiding is computed 1000 ms ahead of the measurements. With epochs one second
            // apart it is then meant for the next one.
            UpdateAiding(epochMs + 1000, measured, fix, true);
        }
    }
    // Picks up an offset changed earlier in this epoch by FactoryTestOscUpdate or
    // UpdateOscOffsetAid, and also the resend that a cold start in UpdateAiding asks for.
    SendOscAiding(false);
    health.EndEpoch();
    if (o) o->MeasureRefTime();
    // PPS phase from a good fix.
    ZrPeTimeManager* tm = m_links.time;
    if (fix && fix->posValid && tm && tm->HasTime()) {
        ZrPeGpsTime g;
        f64 corr = 0, uncT = 0;
        // The time manager answers the time's uncertainty; a fine time reference stands for
        // a time good enough for the pulse.
        const u32 state = tm->GetCorrectedGpsTime(fix->lms, &g, &corr, &uncT);
        if (state != ZrPeTimeManager::kNoTime && tm->m_dFineUncUs < 500000.0) {
            // The distance to the nearest full second, from -500 up to just below 500 ms. At lms
            // 50000 with 980 ms into the second f is -20, so the phase is 50020, the second about
            // to begin. With 12 ms it is 49988, the one just passed.
            const u32 msInSec = g.msOfWeek % 1000;
            f64 f = (f64)msInSec;
            if (msInSec >= 500) f -= 1000.0;
            if (fix->hAcc < 50.0 && o) o->Set1HzPhaseMs((f64)fix->lms - f);
            // The burst is started once, at the first epoch with a time good enough for the pulse,
            // and dataBurstSent keeps later epochs from repeating it.
            if (!dataBurstSent && m_links.settings && m_links.settings->burstOn) {
                dataBurstSent = 1;
                if (o) o->DataBurstCtrl(1, m_links.settings->burst1, m_links.settings->burst2);
            }
            if (ppsEnabled) {
                // The phase is minus the time elapsed in the current second, in ms. For 250 ms,
                // 500 us and 0 ns it is -250.5, which points back to where the second began.
                ppsPhaseMs = -((f64)msInSec + g.us * 0.001 + g.ns * 1e-6);
                ppsPhaseKnown = 1;
                ppsPending = 1;
            }
        }
    }
    if (ppsPending) {
        f64 b = 0;
        if (ppsPhaseKnown) {
            // The configured offset is added and the sum is brought to within half a second. An
            // offset of 100 us with a phase of -980 ms gives -979.9 and then 20.1 ms. The phase
            // lies between -1000 and 0, so one correction is enough as long as the offset stays
            // within 500 ms either way.
            b = ppsOffsetUs / 1000.0 + ppsPhaseMs;
            if (b > 500.0)
                b -= 1000.0;
            else if (b < -500.0)
                b += 1000.0;
        }
        const f64 fixLms = fix ? (f64)fix->lms : (f64)L;
        if (!(ppsEnabled && !ppsPhaseKnown))
            ZR_LOG(kLogOsc, "SetPpsAiding(%c, %f, %f, 1000.0)[%f]\n", ppsEnabled ? 'T' : 'F', fixLms, b,
                   ppsOffsetUs / 1000.0);
        if (o) o->SetPpsAiding(ppsEnabled != 0, fixLms, b, 1000.0);
        ++ppsAidSent;
        // Records that PPS aiding has gone out since the burst was started.
        if (dataBurstSent) burstPpsSent = 1;
        ppsPending = 0;
    }
    if (tm && tm->HasTime() && tm->m_uFineLms) {
        ZrPeGpsTime a, b;
        tm->LmsToGps(L, &a);
        tm->LmsToGps(L - 1000, &b);
        // Logs the ephemeris status when a 30 s boundary of the week fell within the last second.
        // At 60400 ms the quotients are 2 and 1, so it logs; at 61400 ms both are 2 and it does
        // not.
        if (a.msOfWeek / 30000 != b.msOfWeek / 30000 && asst) asst->m_gpsEph.LogEphStatus(22);
    }
    LogAsstSummary(fix, kLogReq);
    LogAidQuality((u8)kLogReq);
    (void)periodic;
    (void)single;
}

// ---------------------------------------------------------------------------------------
// Oscillator aiding

void ZrReqSm::SendOscAiding(bool force) {
    if (!m_links.asst) return;
    const u32 L = NowLms();
    f64 off = 0, unc = 0;
    const u32 s = m_links.asst->m_osc.GetOscOff(&off, &unc);
    if (s == oscAidLms && !force) return;
    if (m_links.owner) m_links.owner->SetOscOffsAiding(L, off, unc);
    ++oscAidSent;
    oscAidLms = s;
}

// Takes the Doppler of the first measured test satellite, lowest id first, as the oscillator
// offset itself. That treats the test signal as having no motion of its own, so the entire Doppler
// is put down to the oscillator.
void ZrReqSm::FactoryTestOscUpdate() {
    ZrPeMsmtMgr* msmt = m_links.msmt;
    if (!msmt || !m_links.asst) return;
    ZrUtlSet96 svs;
    bag.GetFactoryTestSvIds(svs);
    for (u32 id = 1; id <= 70; ++id) {
        if (!svs.IsMember(id) || !msmt->m_otMeasSvs.IsMember(id)) continue;
        const ZrMeSigMeas* m = msmt->GetMeas((u16)id, true);
        // Requires a Doppler uncertainty below 10 ppb. Written as a negation, the test also
        // rejects a NaN.
        if (!m || !(m->m_dDopplerErr < 1e-8)) continue;
        m_links.asst->m_osc.SetOscOff(m->m_dDoppler, m->m_dDopplerErr);
        return;
    }
}

// Improves a poor oscillator offset while measurements are requested without a position. It
// compares the predicted Doppler of one well measured satellite with the measured one, and
// averages the difference over the epochs in oscAidSum and oscAidCount.
void ZrReqSm::UpdateOscOffsetAid() {
    ZrPeMsmtMgr* msmt = m_links.msmt;
    if (!msmt || !m_links.asst || !m_links.rangeAid) return;
    const bool on = zrutl_log_enabled(kLogOsc);
    const ZrUtlSet96 detected = msmt->m_otMeasSvs;
    if (on) {
        zrutl_log->Printf(kLogOsc, "<UpdateOscOsffetAid><DetectedSvids[");
        for (u32 id = 1; id < 96; ++id)
            if (detected.IsMember(id)) zrutl_log->Printf(kLogOsc, "%02d ", (int)id);
        zrutl_log->Printf(kLogOsc, "]\n");
    }
    const ZrMeSigMeas* chosen = nullptr;
    u32 chosenId = 0;
    for (u32 id = 1; id <= 70 && !chosen; ++id) {
        if (!detected.IsMember(id)) continue;
        const ZrMeSigMeas* m = msmt->GetMeas((u16)id, true);
        if (!m) continue;
        ZR_LOG(kLogOsc, "<UpdateOscOsffetAid::GetSigMeas%i><DpUnc=%f>\n", (int)id, m->m_dDopplerErr * 1e9);
        // The lowest id with a Doppler uncertainty below 15 ppb is taken, and the loop condition
        // then ends the search. It is not a search for the best measurement.
        if (m->m_dDopplerErr < 15e-9) {
            chosen = m;
            chosenId = id;
        }
    }
    if (!chosen) return;
    ZR_LOG(kLogOsc, "<UpdateOscOsffetAid><SV = %d >\n", (int)chosenId);
    const ZrPeRangeAid* e = m_links.rangeAid->Find((int)chosenId);
    if (!e) return;
    const f64 diff = e->doppler - chosen->m_dDoppler;
    ZR_LOG(kLogOsc, "<UpdateOscOsffetAid><OscAiding(%f)PPB>\n", diff * 1e9);
    f64 off = 0, unc = 0;
    m_links.asst->m_osc.GetOscOff(&off, &unc);
    // An offset already known to better than 80 ppb is left alone. The comparison is strict, so an
    // uncertainty of exactly 80 ppb, the value stored below, lets the averaging go on.
    if (unc < 8e-8) return;
    ++oscAidCount;
    oscAidSum += diff;
    ZR_LOG(kLogOsc,
           "<UpdateOscOsffetAid> <Dp Meas = %f PPB, Dp Aid with offset = %f PPB , Dp Aid w/o offset = %f "
           "PPB)>\n",
           chosen->m_dDoppler * 1e9, (e->doppler - off) * 1e9, e->doppler * 1e9);
    // The mean covers the differences collected so far: 100 ppb followed by 120 ppb stores 110
    // ppb. The uncertainty stored with it stays at 80 ppb however many epochs have been averaged.
    const f64 mean = oscAidSum / oscAidCount;
    ZR_LOG(kLogOsc, "<UpdateOscOsffetAid><OscAiding(%i)(%f, %f)PPB>\n", (int)oscAidCount, mean * 1e9, 80.0);
    m_links.asst->m_osc.SetOscOff(mean, 8e-8);
}

// ---------------------------------------------------------------------------------------
// Aiding update and far start

void ZrReqSm::CopySatAid(ZrSatAidSet* out) const {
    const ZrPeRangeAidGen* g = m_links.rangeAid;
    if (!g) return;
    const ZrPeRangeAidHeader& h = g->Header();
    out->m_dGpsTimeSec = h.gpsTime;
    out->m_dGpsTimeUncSec = h.gpsTimeUnc;
    out->m_dGlnsTimeSec = h.glnsTime;
    out->m_dGlnsTimeUncSec = h.glnsTimeUnc;
    out->m_ulLms = g->m_uLastLms;
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES && i < (u32)ZrPeRangeAidGen::kEntries; ++i) {
        const ZrPeRangeAid& a = g->m_aEntry[i];
        ZrSatAidEntry& e = out->m_pEntries[i];
        e.Reset();
        // Ids of zero or below and 0x0FFF count as empty. They are written as 0x0FFF, the mark the
        // other methods test for, and the entry keeps its reset values.
        if (a.svId == 0x0FFF || a.svId <= 0) {
            e.m_usSvId = 0x0FFF;
            continue;
        }
        e.m_usSvId = (u16)a.svId;
        // Bits 1 to 8 of the flag word become members 1 to 8 of the set. Bit 0 is not carried
        // over.
        for (u32 b = 1; b <= 8; ++b)
            if (a.flags & (1u << b)) e.m_otFlags.Insert(b);
        e.m_dRangeSec = a.range;
        e.m_dRangeUncSec = a.window;
        e.m_dDoppler = a.doppler;
        e.m_dDopplerUnc = a.dopplerUnc;
        e.m_dAux = a.dopplerRate;
        // The cast keeps the bits of a negative elevation: -5 is stored as 65531, and a reader has
        // to cast back to s16.
        e.m_usAux1 = (u16)a.elevation;
        e.m_usAux2 = (u16)a.azimuth;
        e.m_ulAux3 = a.source;
    }
}

// Chooses between normal aiding and the far start search, which looks for satellites that should
// be below the horizon of the stored position. Detecting one shows the position to be wrong. In
// farFlags, 1 means a valid fix was seen, 2 asks for a new waiting time, 3 means the waiting is
// over and 4 that enough satellites were detected. This method removes just member 2, so the
// others hold from call to call.
void ZrReqSm::UpdateAiding(u32 t, const ZrUtlSet96& D, const ZrPe_FixStatus* f, bool updateSigAid) {
    const ZrSettings* s = m_links.settings;
    ZrPeAsstMgr* asst = m_links.asst;
    if (f && f->posValid) farFlags.Insert(1);
    const ZrFarStart fs = s ? s->farStart : ZrFarStart();
    const bool enabled = s && fs.mode != 0;
    ZR_LOG(kLogFar, "FarStart enabled:%d (%d) %d %d %d %d %d\n", enabled ? 1 : 0, (int)t, (int)fs.trustPosSec,
           (int)fs.clearPosSec, (int)fs.periodSec, (int)fs.durationSec, (int)underground);
    if (acqAsstApplied && underground) {
        underground = 0;
        ZR_LOG(kLogFar, "AcqAsst Received.Terminate underground search.\n");
    }
    bool onNow = true;
    // Member 2 restarts the wait. With farRefLms set to 10000, calls at 11000 and 12000 still hold
    // the far start back, and the one at 13000 sets member 3 and may already begin. Five detected
    // satellites end the wait at once, but member 4 then blocks the far start.
    if (farFlags.IsMember(2)) {
        farFlags.Remove(2);
        underground = 0;
        farRefLms = t;
        onNow = false;
    } else if (!farFlags.IsMember(3)) {
        if (D.Count() >= 5) {
            underground = 0;
            farFlags.Insert(4);
            ZR_LOG(kLogFar, ">=4 sats in view, stop far start!!\n");
            farFlags.Insert(3);
        } else if (t - farRefLms <= 2000) {
            onNow = false;
        } else {
            farFlags.Insert(3);
        }
    }
    const bool havePos = asst && asst->m_asstPos.Source() != 3;
    // The search makes sense only with a stored position to doubt. A valid fix, enough satellites
    // in view or applied acquisition assistance each rule it out, and so does a position whose
    // source is 3.
    const bool far =
        enabled && onNow && !farFlags.IsMember(1) && !farFlags.IsMember(4) && havePos && !acqAsstApplied;
    if (far) {
        // fs: trust = age after which the position is doubted, clear = retry window,
        // period = switch-on spacing, duration = length of one search phase (s).
        const s32 sec = (s32)(t + 500 - farStartLms) / 1000;
        // undergroundSet still holds the satellites of the last search, so the intersection gives
        // those that were found although the stored position puts them out of view.
        ZrUtlSet96 hit = D & undergroundSet;
        bool cold = false, warm = false;
        if (hit.IsNotEmpty()) {
            ZR_LOG(3, "FarStart YES(%d)! %d %d %d %d\n", (int)sec, (int)t, (int)farStartLms,
                   (int)farLastStartLms, (int)underground);
            log_set(3, "FarStart Detected: ", D);
            log_set(3, "FarStart Underground SVs: ", hit);
            underground = 0;
            cold = true;
        } else if (!underground) {
            s32 age = 0;
            if (asst->m_asstPos.GetAgeSeconds(&age) && (u32)age > fs.trustPosSec) {
                // Time since the last full start, with farLastStartLms at -1 meaning there was
                // none. Take trust 3600, clear 600 and period 120. At l = 300 the search switches
                // on again if 120 s have passed since the last switch. At l = 900 the position is
                // given up with a cold start. At l = 4000 a new sequence begins.
                const s32 l = (s32)(t + 500 - (u32)farLastStartLms) / 1000;
                if (farLastStartLms == -1 || (l > (s32)fs.trustPosSec && l > (s32)fs.clearPosSec)) {
                    farLastStartLms = (s32)t;
                    farStartLms = t;
                    underground = 1;
                    ZR_LOG(kLogReq, "FarStart start(%d) %d %d\n", (int)sec, (int)t, (int)age);
                } else if (l < (s32)fs.clearPosSec) {
                    if (sec >= (s32)fs.periodSec) {
                        farStartLms = t;
                        underground = 1;
                        ZR_LOG(kLogReq, "FarStart->switch on(%d) %d %d\n", (int)sec, (int)t, (int)age);
                    }
                } else {
                    ZR_LOG(3, "FarStart->ColdStart(%d) %d %d\n", (int)sec, (int)t, (int)age);
                    cold = true;
                }
            }
        } else if (sec >= (s32)fs.durationSec) {
            // The search phase has lasted its full duration without finding anything. The stored
            // position is kept, and the next phase waits for the switch-on spacing.
            underground = 0;
            ZR_LOG(3, "FarStart->WarmStart(%d) %d %d\n", (int)sec, (int)t, (int)farStartLms);
            warm = true;
        }
        // The search lists are rebuilt in the even seconds of a phase, starting with second 0, in
        // which it was switched on. In the odd seconds the chip keeps working with the lists it
        // has.
        if (underground && !cold && !warm && ((t + 500 - farStartLms) / 1000) % 2 == 0) {
            ZrPeLla lla;
            if (!asst->m_asstPos.GetLla(&lla)) {
                // Without a position there is no horizon to search below, so this call falls
                // through to normal aiding.
                underground = 0;
            } else {
                s32 list[32];
                int count = 0;
                undergroundSet.Clear();
                asst->m_alm.ComputeVisibility(0, t, lla.lat, lla.lon, lla.alt, &undergroundSet, list, &count);
                const bool timeSrc1 = m_links.time && m_links.time->m_otSources.IsMember(1);
                if (undergroundSet.IsEmpty() || D.Count() >= 5 || (D.Count() == 4 && !timeSrc1)) {
                    // Ends the phase when there is nothing to look for or when the detected
                    // satellites already suffice. Four of them suffice if time source 1 is not
                    // set, otherwise five are needed.
                    warm = true;
                    underground = 0;
                } else {
                    farAidSet = ZrSatAidSet();
                    // Slots that stay unused must carry the empty mark, as the complete array is
                    // handed over.
                    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) farAidSet.m_pEntries[i].m_usSvId = 0x0FFF;
                    farSigAid.m_usNumSvs = 0;
                    u32 budget = s ? s->chipValues[0] : 0;
                    log_set(kLogReq, "FarStart Detected SvIds: ", D);
                    // Detected satellites take their share of the channel budget first, so the
                    // search does not push them out. With 12 channels and 3 detected, 9 remain for
                    // the satellites below the horizon.
                    for (u32 id = 1; id < 96 && budget; ++id)
                        if (D.IsMember(id) && farSigAid.m_usNumSvs < ZRME_SIG_AID_MAX) {
                            farSigAid.m_aotEntries[farSigAid.m_usNumSvs++] = {(u16)id, 0x000E};
                            --budget;
                        }
                    log_set(kLogReq, "FarStart Underground SvIds: ", undergroundSet);
                    f64 off = 0, unc = 0;
                    asst->m_osc.GetOscOff(&off, &unc);
                    u32 slot = 0;
                    for (int pass = 0; pass < 2; ++pass) {
                        if (farSearched.Contains(undergroundSet)) farSearched.Clear();
                        for (int i = 0; i < count; ++i) {
                            const u32 id = (u32)list[i];
                            if (farSearched.IsMember(id)) continue;
                            ZR_ASSERT(id >= 1 && id <= 70);
                            farSearched.Insert(id);
                            if (budget && farSigAid.m_usNumSvs < ZRME_SIG_AID_MAX) {
                                farSigAid.m_aotEntries[farSigAid.m_usNumSvs++] = {(u16)id, 0x000E};
                                --budget;
                            }
                            if (slot < ZRME_SAT_AID_ENTRIES) {
                                ZrSatAidEntry& e = farAidSet.m_pEntries[slot++];
                                e.Reset();
                                e.m_usSvId = (u16)id;
                                // The elevation of -90 is stored as 65446, the same encoding as in
                                // CopySatAid.
                                e.m_usAux1 = (u16)(s16)-90;
                                e.m_usAux2 = 0;
                                e.m_dDoppler = 0;
                                e.m_dAux = 604800.0;
                                e.m_dDopplerUnc = unc * 1e9;
                                e.m_ulAux = 4;
                                e.m_ulAux3 = 7;
                            }
                        }
                    }
                    if (m_links.owner) {
                        // The search has its own farAidSet and farSigAid, so the normal list in
                        // sigAid is not overwritten by it.
                        m_links.owner->SetSatAiding(farAidSet);
                        m_links.owner->SetSignalAiding(farSigAid);
                    }
                    ++satAidSent;
                    ++sigAidSent;
                }
            }
        }
        if (cold) {
            // The position was contradicted or could not be confirmed, so it is invalidated and
            // the entries derived from it go too. The stamp is set to 0xFFFFFFFF so that it
            // differs from the one last sent and the next SendOscAiding sends the oscillator
            // offset again.
            asst->m_asstPos.Invalidate(true);
            if (m_links.rangeAid) m_links.rangeAid->Reset(false);
            oscAidLms = 0xFFFFFFFFu;
        }
        if (cold || warm) {
            // Both outcomes restart the spacing to the next phase. The zero count forces a rebuild
            // right below, because the chip still holds the lists of the search.
            farStartLms = t;
            underground = 0;
            sigAid.m_usNumSvs = 0;
        }
    }
    if (!underground) {
        undergroundSet.Clear();
        // The signal list comes before the satellite aiding. With feature 6, UpdateSatAid makes a
        // new selection in m_sigAidSet, and BuildSignalAid works with the one left by the previous
        // call.
        if (updateSigAid) BuildSignalAid(D);
        UpdateSatAid(t, f);
    } else if (m_links.rangeAid) {
        // During a search the generator is kept up to date but its entries are not sent, as they
        // would replace the search lists in the chip.
        m_links.rangeAid->RecomputeAiding(t, D);
    }
    if (underground) ZR_LOG(kLogFar, "Turn on Underground search.\n");
}

// Keeps sigAid, the ordered list of satellites the chip is to look for. The list is rebuilt when
// it is empty or no satellite aiding exists. Otherwise its entries stay and just their flags
// follow the filter's wishes. The list is sent on each call, changed or not.
void ZrReqSm::BuildSignalAid(const ZrUtlSet96& D) {
    const ZrSettings* s = m_links.settings;
    ZrPeAsstMgr* asst = m_links.asst;
    ZrPeKF* kf = m_links.kf;
    ZrUtlSet96 K, R, Q;
    if (kf) {
        K = kf->m_wanted;
        R = kf->TakeSvsToReset();
        Q = kf->TakeSvsToReacquire();
    }
    // The comparison has to be made before kfWanted takes the new set.
    const bool changed = !sets_equal(K, kfWanted);
    kfWanted = K;
    if (s && s->features.IsMember(2)) {
        // With feature 2 the list is fixed to ids 1 to 32, and none of the selection below
        // applies.
        sigAid.m_usNumSvs = 0;
        for (u16 id = 1; id <= 32; ++id) {
            sigAid.m_aotEntries[sigAid.m_usNumSvs++] = {id, 0x200E};
            if (asst) asst->m_sigAidSet.Insert(id);
        }
        if (m_links.owner) m_links.owner->SetSignalAiding(sigAid);
        ++sigAidSent;
        return;
    }
    if (pmm.m_bNewState) {
        // Clearing the mark hands a new power state over once, to the owner and to the filter
        // alike.
        pmm.m_bNewState = 0;
        powerState = pmm.m_uNewState;
        if (m_links.owner) m_links.owner->SetPowerState(powerState);
        if (kf) kf->m_uPowerState = powerState;
    }
    if (!sets_equal(sbasExcluded, sbasExcludedSent)) {
        // SelectHighestElev changes sbasExcluded after this method has run, so a new exclusion
        // takes effect here in the following epoch. Remembering the set limits this to one rebuild
        // for each change.
        sigAid.m_usNumSvs = 0;
        sbasExcludedSent = sbasExcluded;
    }
    // As long as the generator has no satellite aiding the list is rebuilt on each call, so that
    // it follows the almanac search.
    const bool rebuild = sigAid.m_usNumSvs == 0 || !m_links.rangeAid || !m_links.rangeAid->HasSatAid();
    bool confirmed = false;
    if (rebuild) {
        // Until the chip has reported its satellite ranges every constellation counts as on.
        const bool any = !s || s->enabledSvs.IsEmpty();
        const u8 gps = any || s->enabledSvs.IsMember(1), glns = any || s->enabledSvs.IsMember(52);
        if (asst) asst->m_alm.GetSearchList(&D, &almSearchList, idopReordered, gps, glns);
        ZrPeMsmtMgr* msmt = m_links.msmt;
        if (msmt && msmt->m_ucInitDoppValid && !idopReordered) {
            for (u32 id = 1; id <= 32; ++id) {
                if (!msmt->m_otMeasSvs.IsMember(id) || !msmt->m_otInitDoppSvs.IsMember(id)) continue;
                const f64 expect = msmt->GetInitialDoppler((u16)id) * 1e9;
                const f64 found = msmt->GetCurrentDoppler((u16)id) * 1e9;
                ZR_LOG(kLogIdop, "InitialDopplers: SvId %d Expect %f Found %f Diff %f\n", (int)id, expect,
                       found, expect - found);
                // One satellite whose measured Doppler lies within 100 ppb of the stored one
                // confirms the initial Dopplers as a whole. An expected 1250 ppb and a found 1180
                // ppb differ by 70 and are enough. After the reordering below this check is no
                // longer made.
                if (fabs(expect - found) < 100.0) confirmed = true;
            }
        }
        // The order of the sources is a priority, as the list stops at ZRME_SIG_AID_MAX: search
        // list first, then QZSS if its range is enabled, SBAS last.
        const ZrMeSigAid* sources[3] = {&almSearchList, nullptr, &sbasSigAid};
        if (s && s->enabledSvs.IsMember(66)) sources[1] = &qzssSigAid;
        if (asst) asst->m_sigAidSet.Clear();
        sigAid.m_usNumSvs = 0;
        for (const ZrMeSigAid* src : sources) {
            if (!src) continue;
            for (u16 i = 0; i < src->m_usNumSvs && sigAid.m_usNumSvs < ZRME_SIG_AID_MAX; ++i) {
                const ZrMeSigAidEntry& e = src->m_aotEntries[i];
                if (e.m_usSvId >= 33 && e.m_usSvId <= 51 && sbasExcluded.IsMember(e.m_usSvId)) continue;
                sigAid.m_aotEntries[sigAid.m_usNumSvs++] = e;
                if (asst) asst->m_sigAidSet.Insert(e.m_usSvId);
            }
        }
    }
    for (u16 i = 0; i < sigAid.m_usNumSvs; ++i) {
        ZrMeSigAidEntry& e = sigAid.m_aotEntries[i];
        // 0x0800 marks the satellites the filter wants. A rebuilt list lacks the current marks,
        // and a changed wish makes the old ones stale; in other cases they already match.
        if (rebuild || changed) {
            if (K.IsMember(e.m_usSvId))
                e.m_usFlags |= 0x0800;
            else
                e.m_usFlags &= (u16)~0x0800;
        }
    }
    if (!rebuild && s && s->features.IsMember(6) && asst && m_links.msmt) {
        // More satellites selected than tracked: the tracked ones outside the selection
        // give their channels back.
        const ZrUtlSet96 M = m_links.msmt->m_otCurrSvs;
        const ZrUtlSet96& S = asst->m_sigAidSet;
        const ZrUtlSet96 MS = M & S;
        log_set(kLogFar, "Highest Elev:       meas: {", M);
        if (S.Count() > MS.Count()) {
            // One channel is held back from the count. Take 13 channels, 12 selected and 11
            // tracked, 9 of them in the selection: 1 channel is free, 3 selected satellites are
            // without one, and so 2 tracked satellites are reset.
            s32 free = (s32)s->chipValues[0] - 1 - (s32)M.Count();
            if (free < 0) free = 0;
            const s32 outOfSet = (s32)S.Count() - (s32)MS.Count();
            s32 reset = outOfSet - free;
            if (reset < 0) reset = 0;
            if (reset == 0) {
                ZR_LOG(kLogReq, "Highest Elev:      reset: {none to reset:free=%d outOfSet=%d}\n", (int)free,
                       (int)outOfSet);
            } else {
                for (u32 id = 1; id <= 70 && reset > 0; ++id)
                    if (M.IsMember(id) && !S.IsMember(id)) {
                        // Adding them to R here, before the flags are formed below, is what turns
                        // the decision into a reset mark. The lowest ids go first.
                        R.Insert(id);
                        --reset;
                    }
                log_set(kLogReq, "Highest Elev:      reset: {", R);
            }
        } else {
            ZR_LOG(kLogReq, "Highest Elev:      reset: {none to reset:selected in meas}\n");
        }
    }
    const ZrUtlSet96 RQ2 = R | Q;
    if (!sets_equal(RQ2, resetOrReacq)) {
        resetOrReacq = RQ2;
        for (u16 i = 0; i < sigAid.m_usNumSvs; ++i) {
            ZrMeSigAidEntry& e = sigAid.m_aotEntries[i];
            // Both marks are cleared before they are set anew, 0x0001 for a reset and 0x1000 for a
            // reacquisition. A satellite that has left both sets therefore loses its mark.
            e.m_usFlags = (u16)((e.m_usFlags & ~0x1001u) | (R.IsMember(e.m_usSvId) ? 0x0001u : 0u) |
                                (Q.IsMember(e.m_usSvId) ? 0x1000u : 0u));
        }
    }
    if (confirmed && m_links.msmt) {
        // The satellites with initial Dopplers first, in the measurement manager's order.
        ZR_LOG(kLogIdop, "InitialDopplers: <SetSignalAiding> Re-ordering sig aid\n");
        ZrMeSigAid old;
        // sigAid is refilled in place, so its order has to be read from a copy. A list of 1, 2, 3,
        // 4 with initial Dopplers ordered 3, 1 becomes 3, 1, 2, 4.
        old = sigAid;
        if (zrutl_log_enabled(kLogIdop)) {
            zrutl_log->Printf(kLogIdop, "InitialDopplers: SigAid: ");
            for (u16 i = 0; i < old.m_usNumSvs; ++i)
                zrutl_log->Printf(kLogIdop, " %d ", old.m_aotEntries[i].m_usSvId);
            zrutl_log->Printf(kLogIdop, "\n");
        }
        sigAid.m_usNumSvs = 0;
        const ZrUtlSet96& I = m_links.msmt->m_otInitDoppSvs;
        const ZrPeMsmtMgr* msmt = m_links.msmt;
        for (u32 k = 0; k < msmt->m_ucInitDoppCount && k < 70; ++k)
            for (u16 i = 0; i < old.m_usNumSvs; ++i)
                if (old.m_aotEntries[i].m_usSvId == msmt->m_aInitDopp[k].svId &&
                    I.IsMember(msmt->m_aInitDopp[k].svId))
                    sigAid.m_aotEntries[sigAid.m_usNumSvs++] = old.m_aotEntries[i];
        for (u16 i = 0; i < old.m_usNumSvs; ++i)
            if (!I.IsMember(old.m_aotEntries[i].m_usSvId))
                sigAid.m_aotEntries[sigAid.m_usNumSvs++] = old.m_aotEntries[i];
        if (zrutl_log_enabled(kLogIdop)) {
            zrutl_log->Printf(kLogIdop, "InitialDopplers: NewSigAid: ");
            for (u16 i = 0; i < sigAid.m_usNumSvs; ++i)
                zrutl_log->Printf(kLogIdop, " %d ", sigAid.m_aotEntries[i].m_usSvId);
            zrutl_log->Printf(kLogIdop, "\n");
        }
        // Makes the reordering a one-time step: the confirmation above is skipped from now on, and
        // GetSearchList is told of it.
        idopReordered = 1;
    }
    if (m_links.owner) m_links.owner->SetSignalAiding(sigAid);
    ++sigAidSent;
}

void ZrReqSm::UpdateSatAid(u32 t, const ZrPe_FixStatus*) {
    ZrPeRangeAidGen* g = m_links.rangeAid;
    if (!g) return;
    const u32 minPeriod = bag.GetMinPeriodMs();
    // One recomputation for each whole second of the shortest request period, all for the same
    // time t. A period of 5000 ms gives 5 runs, 2500 ms gives 2, and 1000 ms or less gives 1.
    const u32 n = minPeriod > 1000 ? minPeriod / 1000 : 1;
    ZrUtlSet96 measured;
    if (m_links.msmt) measured = m_links.msmt->m_otMeasSvs;
    for (u32 i = 0; i < n; ++i) g->RecomputeAiding(t, measured);
    ZrSatAidSet copy;
    CopySatAid(&copy);
    const ZrSettings* s = m_links.settings;
    if (s && s->features.IsMember(6) && m_links.asst) {
        // The selection reads elevations and flags from the generator, so it must follow the
        // recomputation. Satellites that were not selected are blanked in the copy and stay in the
        // generator, where they can be chosen again next time.
        SelectHighestElev(&m_links.asst->m_sigAidSet);
        for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) {
            ZrSatAidEntry& e = copy.m_pEntries[i];
            if (e.m_usSvId != 0x0FFF && !m_links.asst->m_sigAidSet.IsMember(e.m_usSvId)) e.m_usSvId = 0x0FFF;
        }
    }
    const bool idopValid = m_links.msmt && m_links.msmt->m_ucInitDoppValid;
    const bool timeUncLarge = !m_links.time || m_links.time->m_state.unc > 99;
    // The set made from initial Dopplers stands in just while the generator has no satellite
    // aiding of its own and the time uncertainty is at most 99. A missing time manager counts as a
    // large uncertainty.
    if (!idopValid || g->HasSatAid() || timeUncLarge) {
        if (m_links.owner) m_links.owner->SetSatAiding(copy);
    } else {
        ZR_LOG(kLogIdop, "InitialDopplers: Setting SAT aid based on initial dopplers\n");
        if (m_links.owner) m_links.owner->SetSatAiding(idopAidSet);
    }
    ++satAidSent;
}

ZrReqSmElevSelection::ZrReqSmElevSelection() : count(0) {
    memset(ids, 0, sizeof ids);
    memset(elevations, 0, sizeof elevations);
}

// SBAS aiding waits until the lms counter has reached 60000, needs id 33 among the enabled
// satellites and is off in power state 1. The first successful call also fills sbasSigAid, which
// BuildSignalAid uses as its last source. An empty list is tried again at the next call, a filled
// one is kept.
bool ZrReqSm::SbasAidReady() {
    const ZrSettings* s = m_links.settings;
    if (!s || !s->enabledSvs.IsMember(33) || NowLms() < 60000 || powerState == 1) return false;
    if (sbasSigAid.m_usNumSvs == 0 && m_links.asst) {
        u8 ids[ZrPeWaasMgr::kSats];
        const u32 n = m_links.asst->m_waas.GetGeoSvIds(ids);
        for (u32 i = 0; i < n && i < (u32)ZrPeWaasMgr::kSats && sbasSigAid.m_usNumSvs < ZRME_SIG_AID_MAX; ++i)
            sbasSigAid.m_aotEntries[sbasSigAid.m_usNumSvs++] = {ids[i], 0x000E};
    }
    return sbasSigAid.m_usNumSvs != 0;
}

// Puts into S the satellites worth a channel: healthy, above the horizon, of an enabled system,
// and the highest ones when there are too many. The groups in elevSel record what became of each
// for the log. Changes to sbasExcluded act on the next BuildSignalAid.
void ZrReqSm::SelectHighestElev(ZrUtlSet96* S) {
    S->Clear();
    ZrReqSmElevSelection& sel = elevSel;
    for (ZrUtlSet96& g : sel.groups) g.Clear();
    sel.count = 0;
    const ZrPeRangeAidGen* g = m_links.rangeAid;
    const ZrSettings* s = m_links.settings;
    if (!g || !s) return;
    for (u32 i = 0; i < (u32)ZrPeRangeAidGen::kEntries; ++i) {
        const ZrPeRangeAid& a = g->m_aEntry[i];
        if (a.svId <= 0 || a.svId > 70) continue;
        const u32 id = (u32)a.svId;
        // The 36 rows serve the log alone. A satellite that finds no row can still be selected.
        if (sel.count < 36) {
            sel.ids[sel.count] = (u8)id;
            sel.elevations[sel.count++] = (s8)a.elevation;
        }
        if (a.flags & (1u << 8)) {
            // Bit 8 of the flags marks an unhealthy satellite. Ids outside 33 to 51 may enter
            // sbasExcluded here as well, but BuildSignalAid applies the set just to that range.
            sbasExcluded.Insert(id);
            sel.groups[ZrReqSmElevSelection::kUnhealthy].Insert(id);
            continue;
        }
        // Satellites below the horizon end up in no group, and their entry in sbasExcluded stays
        // as it was.
        if (a.elevation < 0) continue;
        bool disabled = false;
        // One id stands for each system in enabledSvs: 1 for ids up to 32, 52 for 52 to 65, and 66
        // for 66 to 70. Ids 33 to 51 have to pass SbasAidReady and then the state machine.
        if (id <= 32)
            disabled = !s->enabledSvs.IsMember(1);
        else if (id >= 52 && id <= 65)
            disabled = !s->enabledSvs.IsMember(52);
        else if (id >= 66)
            disabled = !s->enabledSvs.IsMember(66);
        else if (!SbasAidReady())
            disabled = true;
        else if (!SbasStateMachine(id)) {
            disabled = true;
            sbasExcluded.Insert(id);
        }
        if (disabled) {
            sel.groups[ZrReqSmElevSelection::kDisabled].Insert(id);
        } else {
            S->Insert(id);
            // A satellite that qualifies again loses its exclusion, and the changed set makes
            // BuildSignalAid rebuild the list.
            sbasExcluded.Remove(id);
        }
    }
    sel.groups[ZrReqSmElevSelection::kConsidered] = *S;
    // The chip's channels less one for the highest satellites; an unknown channel count
    // selects nothing away.
    const s32 keep = (s32)s->chipValues[0] - 1;
    if (keep >= 0 && (s32)S->Count() > keep && g->HasSatAid()) {
        // Each round drops the lowest satellite. With 12 channels 11 are kept, so 14 candidates
        // take three rounds. At equal elevation the one earlier in the generator's table goes
        // first.
        while ((s32)S->Count() > keep) {
            s32 lowest = -1, lowestEl = 90;
            for (u32 i = 0; i < (u32)ZrPeRangeAidGen::kEntries; ++i) {
                const ZrPeRangeAid& a = g->m_aEntry[i];
                if (a.svId <= 0 || a.svId > 70 || !S->IsMember((u32)a.svId)) continue;
                if (a.elevation < lowestEl) {
                    lowestEl = a.elevation;
                    lowest = a.svId;
                }
            }
            // A satellite at 90 degrees is not below the starting value and so is not found. If no
            // other is left to remove, the break keeps the loop from running forever.
            if (lowest < 0) break;
            S->Remove((u32)lowest);
            sel.groups[ZrReqSmElevSelection::kRemoved].Insert((u32)lowest);
        }
    }
    sel.groups[ZrReqSmElevSelection::kSelected] = *S;
    if (!zrutl_log_enabled(kLogFar)) return;
    // Indexed by group number, so the order has to match the group constants of
    // ZrReqSmElevSelection.
    static const char* const kHeads[] = {"Highest Elev: considered: %s\n", "Highest Elev:   selected: %s\n",
                                         "Highest Elev:    removed: %s\n", "Highest Elev:  unhealthy: %s\n",
                                         "Highest Elev:   disabled: %s\n"};
    // An item such as " G05:45" takes 7 characters, or 8 with a negative elevation like -12. The
    // buffer holds 36 of them plus the braces and the terminator.
    char text[36 * 8 + 4];
    for (int k = 0; k < ZrReqSmElevSelection::kGroups; ++k) {
        FormatSatList(sel, k, text, sizeof text);
        zrutl_log->Printf(kLogFar, kHeads[k], text);
    }
}

void ZrReqSm::FormatSatList(const ZrReqSmElevSelection& sel, int group, char* out, u32 size) const {
    // Braces and terminator alone need 3 bytes. A smaller buffer is left untouched, without even a
    // terminator.
    if (size < 3) return;
    u32 n = 0;
    out[n++] = '{';
    if (group >= 0 && group < ZrReqSmElevSelection::kGroups) {
        bool used[36] = {};
        for (;;) {
            // Each round picks the highest unused satellite of the group, so the text runs from
            // high to low elevation. Equal elevations keep the order of the rows.
            int best = -1;
            for (int i = 0; i < sel.count; ++i)
                if (!used[i] && sel.groups[group].IsMember(sel.ids[i]) &&
                    (best < 0 || sel.elevations[i] > sel.elevations[best]))
                    best = i;
            if (best < 0) break;
            used[best] = true;
            const u32 id = sel.ids[best];
            char letter = 'x';
            u32 number = id;
            if (id >= 1 && id <= 32) {
                letter = 'G';
            } else if (id >= 33 && id <= 51) {
                letter = 'S';
            } else if (id >= 52 && id <= 65) {
                letter = 'R';
                // The printed GLONASS number is the slot plus 64, so slot 5 appears as R69.
                // Without an assistance manager it is 64.
                number = (m_links.asst ? m_links.asst->m_glnSvStatus.GetSlotForSvId((int)id) : 0) + 64u;
            } else if (id >= 66 && id <= 70) {
                letter = 'Q';
            }
            char item[16];
            const int len = zrutl_snprintf(item, sizeof item, " %c%02u:%02d", letter, number % 100u,
                                           (int)sel.elevations[best]);
            // Two bytes stay reserved for the closing brace and the terminator. An item that does
            // not fit ends the list instead of being cut.
            if (len <= 0 || n + (u32)len + 2 > size) break;
            memcpy(out + n, item, (size_t)len);
            n += (u32)len;
        }
    }
    out[n++] = '}';
    out[n] = '\0';
}

void ZrReqSm::BuildInitialDopplerAid() {
    // Cleared even when no valid Dopplers follow, so that UpdateSatAid cannot send a set from an
    // earlier start.
    idopAidSet = ZrSatAidSet();
    ZrPeMsmtMgr* msmt = m_links.msmt;
    const bool valid = msmt && msmt->m_ucInitDoppValid;
    ZR_LOG(kLogIdop, "InitialDopplers: GenerateInitialDopplerBasedAiding -- %s",
           valid ? "VALID!\n" : " INVALID\n");
    if (!valid) return;
    if (msmt->m_otInitDoppSvs.IsEmpty()) {
        ZR_LOG(kLogIdop, "InitialDopplers: Valid but empty - so marking it as invalid\n");
        // Valid Dopplers without a satellite would make UpdateSatAid send an empty set. Marked
        // invalid, they let the generator's entries go out instead.
        msmt->InvalidateInitialDopplers();
        return;
    }
    u32 slot = 0;
    for (u32 id = 1; id <= 70 && slot < ZRME_SAT_AID_ENTRIES; ++id) {
        if (!msmt->m_otInitDoppSvs.IsMember(id)) continue;
        ZR_LOG(kLogIdop, "InitialDopplers: SVID %d\n", (int)id);
        ZrSatAidEntry& e = idopAidSet.m_pEntries[slot++];
        e.Reset();
        e.m_usSvId = (u16)id;
        e.m_dDoppler = msmt->GetInitialDoppler((u16)id);
        // This is the 10 ppb that the log line below prints as a fixed 10.0, so the two have to be
        // changed together.
        e.m_dDopplerUnc = 1e-8;
        e.m_ulAux3 = 4;
        ZR_LOG(kLogIdop, "InitialDopplers: SVID %d Doppler(ppb) %f (%f)\n", (int)id, e.m_dDoppler * 1e9,
               10.0);
    }
}

// ---------------------------------------------------------------------------------------
// Assistance status and the epoch's summary logs

void ZrReqSm::ReportAsstStatus() {
    ZrPeAsstMgr* asst = m_links.asst;
    const bool q = bag.IsKindActive(ZR_REQ_QUERY_RQD_ASST_DATA);
    // The host installs no assistance-status callback in this daemon.
    const bool h = false;
    if (!asst) return;
    // Being static, r keeps its contents between calls. When no query is active the log line under
    // "!req" shows what the last one left there.
    static ZrAsstRequest r;  // 5 KB: kept off the stack
    const char* first = "!req";
    if (q || h) {
        r.Reset();
        asst->BuildAidStatus(&r);
        // Bit 0 of the request is dropped when the generator already has enough aiding.
        if ((r.flags & 1) && m_links.rangeAid && m_links.rangeAid->HasEnoughAid()) r.flags &= ~1u;
        r.reqWord4 = (s16)bag.GetActiveAccuracy();
        const s32 rem = bag.GetActiveRemainingMs();
        // Whole seconds, rounded down: 4999 ms is reported as 4. A negative remaining time becomes
        // 0xFFFFFFFF.
        r.reqWord8 = rem < 0 ? 0xFFFFFFFFu : (u32)rem / 1000u;
        r.reqWord12 = 0;
        if (q) {
            bag.SetRqdAsstData(&r);
            first = "REQ";
        }
    }
    asst->PrintAidRequest(first, h ? "CB" : "!cb", r);
}

void ZrReqSm::LogAsstSummary(const ZrPe_FixStatus* f, u32 code) {
    if (!zrutl_log_enabled(code)) return;
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    ZrPeAsstMgr* asst = m_links.asst;
    ZrPeTimeManager* tm = m_links.time;
    // Time: from a valid fix, else from the time manager; no line without a time.
    bool haveTime = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, us = 0;
    f64 uncS = 0;
    if (f && f->posValid) {
        haveTime = true;
        year = f->utc.year;
        month = f->utc.month;
        day = f->utc.day;
        hour = f->utc.hour;
        minute = f->utc.minute;
        second = f->utc.second;
        ms = f->utc.ms;
        us = f->utc.us;
        // The fix gives the uncertainty in microseconds, the log line shows seconds. The time
        // manager's value below is converted in the same way.
        uncS = f->utc.uncUs * 1e-6;
    } else if (tm && tm->HasTime()) {
        ZrPeUtcTime u;
        tm->LmsToUtc(tm->m_uCurrentLms, &u);
        haveTime = true;
        year = u.year;
        month = u.month;
        day = u.day;
        hour = u.hour;
        minute = u.minute;
        second = u.second;
        ms = u.ms;
        us = u.us;
        uncS = u.unc * 1e-6;
    }
    if (haveTime) {
        // month indexes kMonths below, so it has to be in range. The limits on ms and us keep the
        // fraction at six digits: 7 ms and 45 us print as .007045.
        ZR_ASSERT(month >= 1 && month <= 12 && ms <= 999 && us <= 999);
        // A two-digit year is taken as one of this century, so 25 becomes 2025.
        if (year < 100) year += 2000;
        zrutl_log->Printf(code, "ZR100 Tim [ %04d-%s-%02d %02d:%02d:%02d.%03d%03d, +/- %g sec ]\n", year,
                          kMonths[month - 1], day, hour, minute, second, ms, us, uncS);
    }
    ZrAsstPos p;
    if (f && f->posValid)
        zrutl_log->Printf(code, "ZR100 Pos [ %.15g %.15g %.3g ]\n", f->lat, f->lon, f->alt);
    else if (asst && asst->m_asstPos.GetPosition(&p))
        zrutl_log->Printf(code, "ZR100 Pos [ %.15g %.15g %.3g ]\n", p.lat, p.lon, p.alt);
    if (!asst) return;
    zrutl_log->Printf(code, "ZR100 Alm [ ");
    for (int sv = 1; sv <= 32; ++sv) {
        ZrPeAlmanac a;
        if (asst->m_alm.GetAlmanac(0, sv, &a, false)) zrutl_log->Printf(code, "%02d ", sv);
    }
    zrutl_log->Printf(code, "]\n");
    zrutl_log->Printf(code, "ZR100 Eph [ ");
    static const char kSources[] = "BALC";
    // Source codes 1 to 4 map to the letters of kSources, so code 2 prints as A. The satellites
    // are gone through once for each source, which groups them, and a source without satellites
    // prints nothing.
    for (u32 src = 0; src < 4; ++src) {
        bool any = false;
        for (int sv = 1; sv <= 32; ++sv) {
            u32 got = 0;
            if (!asst->m_gpsEph.HasValidEph(sv, &got, m_links.time ? m_links.time->m_uCurrentLms : 0))
                continue;
            if (got != src + 1) continue;
            if (!any) zrutl_log->Printf(code, "%c:{ ", kSources[src]);
            any = true;
            zrutl_log->Printf(code, "%02d ", sv);
        }
        if (any) zrutl_log->Printf(code, "} ");
    }
    zrutl_log->Printf(code, "]\n");
    zrutl_log->Printf(code, "ZR100 Aid [ ");
    if (m_links.rangeAid)
        for (u32 i = 0; i < (u32)ZrPeRangeAidGen::kEntries; ++i) {
            const s16 id = m_links.rangeAid->m_aEntry[i].svId;
            if (id > 0 && id != 0x0FFF) zrutl_log->Printf(code, "%02d ", (int)id);
        }
    zrutl_log->Printf(code, "]\n");
}

// Logs how far the aiding was from the measurement for each detected satellite that has both.
// Satellites whose entry or measurement lacks the needed flags are passed over.
void ZrReqSm::LogAidQuality(u8 c) {
    if (!zrutl_log_enabled(c) || !m_links.msmt || !m_links.rangeAid) return;
    ZrPeMsmtMgr* msmt = m_links.msmt;
    ZrSatAidSet set;
    CopySatAid(&set);
    const ZrUtlSet96 detected = msmt->m_otMeasSvs;
    for (u32 id = 1; id <= 70; ++id) {
        if (!detected.IsMember(id)) continue;
        const ZrSatAidEntry* e = nullptr;
        for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i)
            if (set.m_pEntries[i].m_usSvId == id) e = &set.m_pEntries[i];
        if (!e) continue;
        const ZrMeSigMeas* m = msmt->GetMeas((u16)id, true);
        if (!m) continue;
        if (!e->m_otFlags.IsMember(1) || !e->m_otFlags.IsMember(4) || !m->m_otFlags.IsMember(1)) continue;
        char letter = '?';
        // These defaults remain for the S and Q satellites, which have no reference time here. The
        // uncertainty of 1 s then prints as 999.9.
        f64 ref = 0.0, refUnc = 1.0;
        if (id <= 32) {
            letter = 'G';
            ref = set.m_dGpsTimeSec;
            refUnc = set.m_dGpsTimeUncSec;
        } else if (id >= 52 && id <= 65) {
            letter = 'R';
            ref = set.m_dGlnsTimeSec;
            refUnc = set.m_dGlnsTimeUncSec;
        } else if (id <= 51) {
            letter = 'S';
        } else {
            letter = 'Q';
        }
        // Both times are turned into milliseconds, as the code phase is compared within one
        // millisecond and whole ones drop out.
        const f64 a = (e->m_dRangeSec - m->m_dRstBiasSec) * 1000.0;
        const f64 r = ref * 1000.0;
        // The fraction of a millisecond is printed in microseconds. Because floor rounds down,
        // -0.25 ms gives 0.75 and prints as 750.0, not as -250.0. The fmin limits keep the
        // uncertainties within their columns.
        const f64 v[6] = {(a - floor(a)) * 1000.0,
                          fmin(999.9, e->m_dRangeUncSec * 1e6),
                          (r - floor(r)) * 1000.0,
                          fmin(999.9, refUnc * 1e6),
                          (e->m_dDoppler - m->m_dDoppler) * 1e9,
                          fmin(9999.9, e->m_dDopplerUnc * 1e9)};
        if (zrutl_log_enabled(c))
            zrutl_log->Printf(c, "ZR103 %c%02d %5.1f %5.1f %5.1f %5.1f %6.1f %6.1f %ld\n", letter, (int)id,
                              v[0], v[1], v[2], v[3], v[4], v[5], (long)msmt->GetMeasLms());
    }
}
