/*
 * Runs the top state machine for one positioning chip, from start-up through full power and power
 * save to standby. Chip bytes enter through OnAsicData, are parsed into packets, and come back as
 * events that the current state handles. Heartbeats are the clock of it all: each accepted one
 * renews the pairing of chip counter and time, may change the heartbeat interval or phase, and in
 * the ready states closes a measurement target for the aid filter and the position engine. Pulse
 * output, reference-time captures, the frequency count and sync-in hang off the same reference, so
 * their results mean nothing until a heartbeat has set it.
 */
#include "zrme_acqmgr.h"

#include <math.h>
#include <cmath>
#include <string.h>

#include "zrme_cmd_pckts.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

enum {
    LOG_STOP = 3,
    LOG_PWR = 6,
    LOG_DUMP = 31,
    LOG_CAPTURE = 47,
    LOG_FEATURES = 67,
    LOG_PPS = 79,
    LOG_HB = 94,
    LOG_SIZE = 119,
    LOG_FIRSTFIX = 127,
    LOG_HBDBG = 143,
    LOG_READY = 151,
};

enum { SLOG_EPOCH = 9, SLOG_FIRSTFIX = 45, SLOG_RX = 59 };

// Three limits for the same watchdog timer: the wait for the first heartbeat after AcqReady is
// entered, the longest gap between later heartbeats, and the time the chip has to answer the stop
// command in Standby.
enum : u32 { WATCHDOG_READY_MS = 10000, WATCHDOG_HB_MS = 20000, WATCHDOG_STANDBY_MS = 3000 };

// 16.368 MHz, that is 16368 counts per millisecond; used until the configuration carries a sample
// rate.
const double kDefaultClockHz = 16368000.0;

void zrme_acqmgr_hook() {}

// The state handlers are static and get the base pointer. The cast holds because these handlers
// are installed only on a ZrMeAcqMgr.
ZrMeAcqMgr* Me(ZrHsm* hsm) {
    return static_cast<ZrMeAcqMgr*>(hsm);
}

}  // namespace

// Clock events travel as signals: member m of the set becomes signal 121 + m, so member 3 goes out
// as 124. AcqReady takes the range 122 to 135 and turns it back into member numbers in
// m_otDeferredEvents. Kind 2 carries no set; it is the cue to work on what was deferred. Both ends
// of the mapping have to change together.
void ZrMeAcqAidListener::ClockEvents(u32 kind, const ZrUtlSet96& events) {
    if (kind == 2) {
        ZrHsmEvent e = {CM2AM_SEND_DEFERED_EVENT, 0};
        m_rMgr.Dispatch(&e);
        return;
    }
    for (u32 m = 1; m <= 14; ++m) {
        if (!events.IsMember(m)) continue;
        ZrHsmEvent e = {(u8)(121 + m), 0};
        m_rMgr.Dispatch(&e);
    }
}

void ZrMeAcqAidListener::UserDynamicsChange(u32, u32 value) {
    if (value != 1) return;
    ZrHsmEvent e = {AM2AS_USER_DYNAMICS_CHANGE, 0};
    m_rMgr.Router().DispatchToAssisted(e);
}

// Passed words are also counted as checked, so checked minus passed is the number of failures that
// PrintStats reports.
void ZrMeAcqAidListener::WordStats(bool ok, u32 count) {
    m_rMgr.m_ulParityChecked += count;
    if (ok) m_rMgr.m_ulParityPassed += count;
}
void ZrMeAcqAidListener::SsUpdate(float, u8, u16) {}

ZrMeAcqMgr::ZrMeAcqMgr(u32 logCode, u8 priority, ZrMePosEngIf* pe, ZrMeAsicCfg& cfg, ZrHsmEventPump& pump,
                       ZrMeGroupMgr& group, ZrMeasAidFilter* aid, u16 periodMs, u32 psf)
    : ZrHsmActive("mesmAcqMgr", logCode),
      m_bPowerSave(0),
      m_bFirstFixPhase(1),
      m_ulFirstFixLms(0),
      m_bLowerThr(0),
      m_ulAnalogIf(0),
      m_otAltScanMeas(255),
      m_pSigAid(nullptr),
      m_bNewSigAid(0),
      m_bFastReacq(0),
      m_bQzssAided(0),
      m_bTestSignal(0),
      m_ucTestSvId(0),
      m_pPe(pe),
      m_rCfg(cfg),
      m_rGroup(group),
      m_pAid(aid),
      m_evtRtr(pump),
      m_otSender(m_otStats, *pe),
      m_otRouter(m_evtRtr, m_otStats, m_otSender, cfg),
      m_otLink(m_otSender, m_otRouter, cfg),
      m_otAcqMgrAsst(logCode, &m_otSoCont, &m_otChanMgr, m_evtRtr, aid, this),
      m_otAcqMgrBlnd(logCode, m_evtRtr, &m_otChanMgr, &m_otSoCont, aid, this),
      m_otAsicInitSm(&m_otLink, pe, static_cast<ZrMeAsicInitHost*>(this)),
      m_otMeif(&m_otAsicInitSm, *pe),
      m_bSyncInBusy(0),
      m_otSyncInSm(m_evtRtr, logCode, m_bSyncInBusy, m_otLink, pe),
      m_otPmm(logCode, 54, m_evtRtr, aid, m_otLink),
      m_otSoCont(&m_otChanMgr, &m_otLink, &m_evtRtr, this, aid),
      m_otAidListener(*this),
      m_usMeasPeriodMs(periodMs),
      m_usHbIntervalMs(periodMs),
      m_usHbDividerMs(1000),
      m_usDecimCount(0),
      m_usDecimRatio(1),
      m_HeartBeatIntrvlChngPndng(0),
      m_usPendingIntervalMs(periodMs),
      m_ulHbIgnoreUntilMs(0),
      m_ulLastEpochLms(0),
      m_ulLastTargetLms(0),
      m_sPeriodCorrMs(0),
      m_ulFirstFixMs(0),
      m_ucAgcSkip(0),
      m_ucHoldOff1(0),
      m_ucHoldOff2(0),
      m_bScanEnabledSent(0),
      m_bEpochHb(false),
      m_ulEpochs(0),
      m_ulPsfBits(psf),
      m_dPpsPeriodMs(0.0),
      m_dPpsNextMs(0.0),
      m_ucPpsHoldoff(0),
      m_bPpsLocked(0),
      m_dRefHsMs(0.0),
      m_dRefRtcMs(0.0),
      m_bRefHeld(0),
      m_bCntinPending(0),
      m_bCntinEnabled(false),
      m_bAgcWarned(false),
      m_ulParityChecked(0),
      m_ulParityPassed(0),
      m_ulDroppedInput(0) {
    ZR_ASSERT(pe != nullptr);
    memset(m_aQueue, 0, sizeof m_aQueue);
    CheckPatch(zrme_acqmgr_hook);
    ZR_LOG(LOG_SIZE, "Size,m_otAcqMgrAsst,%ld\n", (long)sizeof m_otAcqMgrAsst);
    ZR_LOG(LOG_SIZE, "Size,m_otAcqMgrBlnd,%ld\n", (long)sizeof m_otAcqMgrBlnd);
    ZR_LOG(LOG_SIZE, "Size,m_otAsicInitSm,%ld\n", (long)sizeof m_otAsicInitSm);
    ZR_LOG(LOG_SIZE, "Size,m_otSyncInSm,%ld\n", (long)sizeof m_otSyncInSm);
    ZR_LOG(LOG_SIZE, "Size,m_otChanMgr,%ld\n", (long)sizeof m_otChanMgr);
    ZR_LOG(LOG_SIZE, "Size,m_otSoCont,%ld\n", (long)sizeof m_otSoCont);
    m_evtRtr.SetAsicInit(&m_otAsicInitSm);
    m_otAsicInitSm.SetMeifParser(&m_otMeif);
    // The initial handler has to be set before Start hands the machine its priority and its
    // cleared queue.
    SetInitial(&ZrMeAcqMgr::Initial);
    Start(priority, m_aQueue, QUEUE, nullptr);
    m_evtRtr.RegisterAcqMgr(this);
    m_otAcqMgrAsst.Go();
    m_otAcqMgrBlnd.Go();
    m_otPmm.Go();
    m_otHoldSet.Clear();
    m_otDeferredEvents.Clear();
    // Registered last: from here on the filter may call back, and by now the queue, the router and
    // the sub-machines are set up.
    if (m_pAid) m_pAid->SetAidListener(&m_otAidListener);
}

ZrMeAcqMgr::~ZrMeAcqMgr() {
    // Taken off first, so the filter cannot call into a manager that is being torn down. The
    // timers follow because they were armed with this object as their target.
    if (m_pAid) m_pAid->SetAidListener(nullptr);
    m_otWatchdog.Disarm();
    m_otRefTimeTout.Disarm();
    m_otRefTimeRepeat.Disarm();
    m_otCntinTout.Disarm();
    m_otFastReacqTmr.Disarm();
    m_evtRtr.UnregisterAcqMgr(this);
    m_evtRtr.ClearAsicInit(&m_otAsicInitSm);
    PrintStats();
}

// Queues the event through the router instead of running it on the spot, so a state may call this
// for its own machine while it is still handling another event.
void ZrMeAcqMgr::Post(u8 signal, u8 parameter) {
    ZrHsmEvent e = {signal, parameter};
    m_evtRtr.PostToAcqMgr(e);
}

void ZrMeAcqMgr::OnAsicData(const u8* bytes, u32 n) {
    ZR_ASSERT(n <= MAX_CHUNK);
    if (zrutl_slog_is_enabled(nullptr)) {
        ZrUtlSlogCodec r;
        r.Init(SLOG_RX, 1);
        zrutl_slog_write_u16(&r, (u16)n);
        for (u32 i = 0; i < n; ++i) zrutl_slog_write_u8(&r, bytes[i]);
        r.Emit(nullptr);
    }
    // Two framings share the byte stream, and the flag picks the parser once per chunk. A chunk is
    // therefore parsed as a whole by one of them, even if the mode changes while it is being
    // handled.
    if (!m_rCfg.m_bEcpuMode)
        m_otMeif.Parse(bytes, n);
    else
        m_otRouter.ParseChipData(bytes, n);
}

double zrme_time_of_latched_count(double sec, u32 latched, double period) {
    // Written as a negated comparison so that a NaN period is caught too. Without a usable period
    // or time there is nothing to correct, and sec comes back as it is.
    if (!(period > 0.0) || !std::isfinite(sec)) return sec;
    const double turn = 4294967296.0;
    const double counts = sec / period;
    double frac = counts - turn * floor(counts / turn) - (double)latched;
    // The counter wraps at 2^32, so the difference is brought back to the short way round. A time
    // of 4294967295.9 counts against a latch of 0 gives 4294967295.9, which becomes -0.1 of a
    // count.
    if (frac >= turn / 2) frac -= turn;
    if (frac < -turn / 2) frac += turn;
    // A count more than one away is from another origin (a chip whose counter does not
    // start with its milliseconds): paired with the heartbeat's time as it comes.
    if (!(fabs(frac) < 1.0)) return sec;
    return sec - frac * period;
}

// Callers divide by this rate, so an unset sample rate must not come through as zero.
double ZrMeAcqMgr::ClockHz() const {
    return m_rCfg.m_dSampleHz > 0.0 ? m_rCfg.m_dSampleHz : kDefaultClockHz;
}

// Chip input the manager has no use for, or too short for its key.
void ZrMeAcqMgr::Drop() {
    ++m_ulDroppedInput;
}

void ZrMeAcqMgr::ClearFirstFix() {
    m_bFirstFixPhase = 0;
    ZR_LOG(LOG_FIRSTFIX, "ZrMeAcqMgr::IsFirstFix(false)\n");
    // Zero marks the time as unset, so the first call's chip time is kept and later calls leave it
    // alone.
    if (!m_ulFirstFixLms) m_ulFirstFixLms = (u32)(ChipTimeSec() * 1000.0);
}

// Stretches the first-fix phase for its callers: after IsFirstFix turns false the answer stays
// true for another FIRST_FIX_MS. That time starts at the first query that sees the phase over, not
// at the moment it ended.
bool ZrMeAcqMgr::FirstFixStatus() {
    const u32 lms = (u32)(ChipTimeSec() * 1000.0);
    bool answer = IsFirstFix();
    if (!answer) {
        if (!m_bFirstFixAsked) {
            m_bFirstFixAsked = true;
            m_ulFirstFixAskedLms = lms;
            ZR_LOG(167, "SetFirstFixLms %lu\n", (unsigned long)lms);
        }
        // The unsigned difference stays right when the millisecond count wraps between the two
        // times.
        answer = lms - m_ulFirstFixAskedLms < (u32)FIRST_FIX_MS;
    }
    ZR_LOG(167, "MSECSTATUS current LMS %lu IsFirstFix() %s FirstFixLms %lu Answer %s\n", (unsigned long)lms,
           IsFirstFix() ? "T" : "F", (unsigned long)m_ulFirstFixAskedLms, answer ? "T" : "F");
    return answer;
}

// Read off the assisted machine's current state, with no flag kept here. A new state there that
// should count as tight has to be added to this list.
bool ZrMeAcqMgr::IsFreqTight() {
    return IsAsstIn(&ZrMeAcqMgrAsst::FcFresh) || IsAsstIn(&ZrMeAcqMgrAsst::Fc50) ||
           IsAsstIn(&ZrMeAcqMgrAsst::Fc100) || IsAsstIn(&ZrMeAcqMgrAsst::Fc50factory);
}

// Keeps one entry per satellite with the Doppler of its first detection. Repeats are ignored, and
// so are new satellites once the table is full.
void ZrMeAcqMgr::AddDetectedSv(u8 sv, s16 dopplerPpb) {
    if (m_ulDetectedSvs >= DETECTED_SVS) return;
    for (u32 i = 0; i < m_ulDetectedSvs; ++i)
        if (m_aucDetectedSv[i] == sv) return;
    m_aucDetectedSv[m_ulDetectedSvs] = sv;
    m_asDetectedDop[m_ulDetectedSvs] = dopplerPpb;
    ++m_ulDetectedSvs;
    // Internal numbers are logged as the usual PRNs: 33 to 51 become 120 to 138 (SBAS), 66 to 70
    // become 193 to 197 (QZSS), 1 to 32 stay as they are, and the rest log as 255.
    int prn =
        sv >= 33 && sv <= 51 ? sv + 87 : (sv >= 66 && sv <= 70 ? sv + 127 : (sv >= 1 && sv <= 32 ? sv : 255));
    ZR_LOG(79, "MESVD,%02d,%d,\n", prn, (int)dopplerPpb);
}

void ZrMeAcqMgr::SetSignalAiding(const ZrMeSigAid* aid) {
    if (!aid) return;
    // The pointer is kept, not the record, so the caller's object has to live for as long as this
    // manager may read it. A null argument leaves the earlier aid in place.
    m_pSigAid = aid;
    aid->WriteSlog();
    aid->Log(LOG_SIZE);
    Post(ME2AM_NEW_SIG_AID);
}

void ZrMeAcqMgr::SetMeasPeriod(u16 ms) {
    if (ms == 0) return;
    m_usMeasPeriodMs = ms;
    // Outside power save the heartbeat interval is left alone and the new period is reached by
    // decimation in EpochHeartbeat: with heartbeats every 1000 ms and a period of 5000 ms, every
    // fifth one is an epoch. In power save the interval itself follows the period.
    if (m_bPowerSave) RequestInterval(ms);
}

void ZrMeAcqMgr::RequestInterval(u16 ms) {
    if (ms == m_usHbIntervalMs) {
        // Nothing to change: the state that asked goes on at once.
        Post(AM2AM_HB_INT_CHANGED);
        return;
    }
    // Only noted here. ProcessHeartbeat applies it at a heartbeat where m_usDecimCount is 0, sends
    // the command and then raises AM2AM_HB_INT_CHANGED, which the waiting power states react to.
    m_usPendingIntervalMs = ms;
    m_HeartBeatIntrvlChngPndng = 1;
}

// Adds the chip's three power parts to the power of the search objects that are in use and whose
// DSP is alive. In power save the chip part is scaled by the on-time: 200 ms on in a 1000 ms
// period leaves a fifth of it and reports 800 ms of sleep. The channel power is added unscaled.
void ZrMeAcqMgr::ComputePwrMeas(ZrMeasHeader& h) {
    u32 chanUw = 0;
    const ZrUtlSet96 pools = m_otAsoSet | m_otBsoSet;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!pools.IsMember(i)) continue;
        ZrMeSrchObj* so = m_otSoCont.GetSo(i, nullptr);
        if (so && m_otSoCont.IsUsed(i) && so->m_psmDsp && so->m_psmDsp->m_bAlive) chanUw += so->GetAwgPwr();
    }
    u32 chipUw = m_rCfg.GetAsicPowerPart1Uw() + m_rCfg.GetAsicPowerPart2Uw() + m_rCfg.GetAsicPowerPart3Uw();
    const s16 period = (s16)m_usMeasPeriodMs;
    s16 off = 0;
    if (m_bPowerSave) {
        s16 on = (s16)LimitedPeriodMs();
        if (on > 0 && period > on) chipUw = (u32)((double)chipUw / ((double)period / on));
        off = (s16)(period - on);
    }
    h.m_fPowerMw = (float)((chipUw + chanUw) / 1000.0);
    h.m_sPeriodMs = period;
    h.m_sSleepMs = off;
    h.m_sOnMs = h.m_sRunMs = h.m_sOnMs2 = (s16)(period - off);
    // The three states tested are siblings below PowerSave, so at most one test holds and their
    // order does not matter. Full power ends up with 12.
    if (IsIn(&ZrMeAcqMgr::SteadyPowerSave))
        h.m_ucPowerState = 15;
    else if (IsIn(&ZrMeAcqMgr::WaitToStopPowerSave))
        h.m_ucPowerState = 14;
    else if (IsIn(&ZrMeAcqMgr::WaitToStartPowerSave))
        h.m_ucPowerState = 13;
    else
        h.m_ucPowerState = 12;
    ZR_LOG(LOG_PWR, "<ZrMeAcqMgr::ComputePwrMeas><pwr=%.1fmW on=%dms off=%dms, ASIC=%luuW CHN=%luuW>\n",
           (double)h.m_fPowerMw, (int)h.m_sOnMs, (int)h.m_sSleepMs, (unsigned long)chipUw,
           (unsigned long)chanUw);
}

void ZrMeAcqMgr::SendHeartbeatCmd(u16 phase) {
    const u16 div = m_usHbDividerMs ? m_usHbDividerMs : 1000;
    // The interval goes out in units of the divider, in five bits: 5000 ms with a divider of 1000
    // is sent as 5. A zero divider counts as 1000, which also keeps the division legal.
    ZrMeCmdMsg2 hb((u32)(m_usHbIntervalMs / div) & 0x1F, phase, 0, m_otLink);
    hb.Send(0);
}

// Only sends the read requests. The answers arrive later as packets of their own, and
// AcqReadyPacket passes them to LogAgc.
void ZrMeAcqMgr::AgcPoll() {
    const u32 t = m_rCfg.m_eChipType;
    if (t == 5 || t == 6 || t == 7 || t == 9 || t == 10) {
        {
            ZrMeCmdPckt a(15, 0x38, 1, m_otLink);
            a.SendShort(0);
        }
        ZrMeCmdPckt b(10, 0x30, 1, m_otLink);
        b.SendShort(0);
    } else if (t == 1 || t == 3) {
        ZrMeCmdPckt a(6, 0x00, 1, m_otLink);
        a.SendShort(0);
    } else if (!m_bAgcWarned) {
        // A configured chip without an AGC read: nothing to poll, said once.
        m_bAgcWarned = true;
        ZR_LOG(LOG_READY, "AcqMgr::AgcPoll() no AGC read for chip type %lu\n", (unsigned long)t);
    }
}

void ZrMeAcqMgr::LogAgc() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    if (p.GetNumWords() < 1) return Drop();
    const u32 key = p.GetKey();
    const u32 w = p.GetWord(0);
    const u32 t = m_rCfg.m_eChipType;
    if (t == 1 || t == 3) {
        ZR_LOG(LOG_READY, "AcqMgr::LogAgc() vga_ctrl=0x%2X:%ld Radio:%s agc=%ld\n", (unsigned)(w & 0x3F),
               (long)((w & 0x3FFFFF) >> 16), "AR", (long)((w & 0x3FFFFF) >> 16));
        return;
    }
    if (key == 0x310A) {
        const u32 v = (w & 0x7FFFFFFFu) >> 22;
        // The gain is a nine-bit amplitude from bits 22 to 30, turned into decibels: 64 gives 36.1
        // - 36, about 0.1 dB. Zero has no logarithm and is logged as the floor of -36.
        const double agc = v ? 20.0 * log10((double)v) - 36.0 : -36.0;
        ZR_LOG(LOG_READY, "AcqMgr::LogAgc() vga_ctrl=0x%2X:%ld Radio:%s agc=%.1lf\n", (unsigned)v, (long)v,
               "DR", agc);
    } else {
        // Two three-bit fields are added and weighted by 3, so the value runs from 0 to 42, the
        // latter with all six low bits set.
        const long agc = 3 * (long)(((w >> 3) & 7) + (w & 7));
        ZR_LOG(LOG_READY, "AcqMgr::LogAgc() vga_ctrl=0x%2X:%ld Radio:%s agc=%ld\n", (unsigned)(w & 0x3F),
               (long)(w & 0x3F), "AR", agc);
    }
}

void ZrMeAcqMgr::LogRegDump() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    const u32 key = p.GetKey();
    const u32 n = p.GetNumWords();
    const u32 first = p.GetFirstIndex();
    const bool global = key == 0x6F00;
    const char* radio = key == 0x3400 ? "DR" : "AR";
    const u32 base = key == 0x3400 ? 0xC0 : 0xE0;
    for (u32 i = 0; i < n; i += 4) {
        u32 w[4];
        // Four words go on a line and a short tail is filled with zeros: of six words, the second
        // line shows two real ones and two zeros that the chip did not send.
        for (u32 k = 0; k < 4; ++k) w[k] = i + k < n ? p.GetWord(i + k) : 0;
        if (global) {
            ZR_LOG(LOG_DUMP, "gpsGlbRegDump 0x%04X: %08X %08X %08X %08X\n", (unsigned)((first + i) * 4),
                   (unsigned)w[0], (unsigned)w[1], (unsigned)w[2], (unsigned)w[3]);
        } else {
            // The address is a byte address: the base gives the upper byte and the word index
            // counts four. Index 8 of key 0x3400 is logged as 0xC020.
            ZR_LOG(LOG_DUMP, "gps%s DUMP 0x%04X: %08X %08X %08X %08X\n", radio,
                   (unsigned)(base * 256 + (first + i) * 4), (unsigned)w[0], (unsigned)w[1], (unsigned)w[2],
                   (unsigned)w[3]);
        }
    }
}

// Takes the time from a heartbeat, then settles the heartbeat schedule. The time part comes first
// because ProgramPps and the callers read the reference and m_dLastHbSec. The schedule part either
// lets the group manager correct the phase or, when a new interval is pending, applies that and
// tells the power states. Off calls this directly while the chip starts; the ready states reach it
// through EpochHeartbeat.
void ZrMeAcqMgr::ProcessHeartbeat() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    if (p.GetKey() != ZRME_KEY_HEARTBEAT || p.GetNumWords() < 3) return Drop();
    if (!m_bPowerSave) {
        // m_ucAgcSkip holds polls back for as many heartbeats as it counts: with 2, the next two
        // pass without a poll and the third sends one.
        if (!m_ucAgcSkip) AgcPoll();
        if (m_ucAgcSkip) --m_ucAgcSkip;
    }
    const double hbMs = p.GetHbTimeMs();
    const double sec = hbMs / 1000.0;
    ZR_LOG(LOG_HB, "<ZrMeAcqMgr::ProcessHeartbeat><Got Heartbeat=%f Secs>\n", sec);
    // Set after a change to an interval above 1000 ms. Heartbeats before the new schedule begins
    // leave here without touching the time reference, and EpochHeartbeat sees that from the
    // unchanged m_dLastHbSec.
    if (m_ulHbIgnoreUntilMs && hbMs < (double)m_ulHbIgnoreUntilMs) {
        ZR_LOG(LOG_HB, "<ZrMeAcqMgr::ProcessHeartbeat><All HBs ignored till %lu>\n",
               (unsigned long)m_ulHbIgnoreUntilMs);
        return;
    }
    m_ulHbIgnoreUntilMs = 0;
    // A time that steps back is only logged; the heartbeat is still used and becomes the new
    // reference.
    if (sec < m_otStats.m_dLastHbSec)
        ZR_LOG(LOG_SIZE, "Warning: Heartbeat Time less than last time, got %f was %f\n", sec,
               m_otStats.m_dLastHbSec);
    ZrMeAsicTimeRef ref;
    ref.m_dTime = sec;
    // The DSP objects time their blocks from counter values against this pair, so the
    // counter must be the one the chip latched at the heartbeat's time; only a heartbeat too
    // short to carry it (or carrying 0: no latch) falls back to the count at the clock rate
    // that the time implies.
    u32 latched = 0;
    if (p.GetHbWord5(false, &latched) && latched != 0) {
        ref.m_ulCounter = latched;
        // The latch holds a whole count (the last at or before the heartbeat's instant), and
        // the counter runs from the same origin as the chip's milliseconds: the pair holds at
        // that count's own instant, up to one count (60 ns, 18 m of range) from the
        // heartbeat's time. Paired with the heartbeat's time instead, every time stamp taken against it
        // would be late by that fraction, a different one at each heartbeat and the same for
        // every channel: all code times would jump together from one heartbeat to the next.
        ref.m_dTime = zrme_time_of_latched_count(sec, latched, m_rCfg.m_dHsClkPeriod);
    } else
        ref.m_ulCounter = (u32)fmod(floor(hbMs * ClockHz() / 1000.0 + 0.5), 4294967296.0);
    ref.m_dScale = 1.0 / ClockHz();
    // Must be stored before ProgramPps runs below, which turns the next pulse time into a counter
    // value with this reference.
    m_rCfg.SetTimeRef(ref, false);
    m_otStats.m_dLastHbSec = sec;
    // The heartbeat's chip time runs on the RTC: it is the RTC time of this reference too.
    m_otStats.m_dLastRtcSec = sec;
    // ProgramPps puts the next pulse a few periods ahead. It is programmed again only when none is
    // set yet or when the heartbeat and the expected pulse are more than four periods apart, as
    // happens when captures stop coming in.
    if (m_dPpsPeriodMs > 0.0 && (m_dPpsNextMs == 0.0 || fabs(hbMs - m_dPpsNextMs) > 4.0 * m_dPpsPeriodMs))
        ProgramPps();
    ZR_LOG(LOG_HBDBG,
           "ProcessHeartbeat: m_HeartBeatIntrvlChngPndng = %hu, m_usDecimCount = %hu, m_usDecimRatio = %hu\n",
           (unsigned short)m_HeartBeatIntrvlChngPndng, m_usDecimCount, m_usDecimRatio);
    const u32 h = (u32)hbMs;
    u16 phase = 0;
    // A pending interval waits until m_usDecimCount is 0, so that the interval changes at an epoch
    // boundary and not inside a measurement period. Until then heartbeats are treated as usual.
    if (!m_HeartBeatIntrvlChngPndng || m_usDecimCount != 0) {
        // True means the phase has to move, with the new value in phase. Heartbeats that need no
        // correction run the two hold-off counters down.
        if (!m_rGroup.rcvdHeartbeat(h, m_usHbIntervalMs, phase)) {
            if (m_ucHoldOff1) --m_ucHoldOff1;
            if (m_ucHoldOff2) --m_ucHoldOff2;
            return;
        }
        // During the first-fix phase no phase correction is sent to the chip.
        if (IsFirstFix()) return;
        ZR_LOG(78, "<ZrMeAcqMgr::ProcessHeartbeat><APPLIED usNewHeartbeatPhaseMs=%hu>\n", phase);
        SendHeartbeatCmd(phase);
        // EpochHeartbeat passes a nonzero hold-off on to the aid filter. It is still 2 when this
        // heartbeat's measurements complete, 1 at the next and 0 at the one after, provided no
        // further correction comes.
        m_ucHoldOff1 = 2;
        return;
    }
    m_usHbIntervalMs = m_usPendingIntervalMs;
    ZR_LOG(LOG_HBDBG, "HeartBeatIntrvlChngPndng: heartbeatTimeMs = %lu, heartbeatIntervalMs = %hu, ",
           (unsigned long)h, m_usHbIntervalMs);
    // The return value does not matter here: the command has to go out for the new interval in any
    // case, and only the phase is needed.
    m_rGroup.rcvdHeartbeat(h, m_usHbIntervalMs, phase);
    m_usDecimRatio = m_usHbIntervalMs ? (u16)(m_usMeasPeriodMs / m_usHbIntervalMs) : 1;
    // An interval longer than the period divides to zero, for example 500 / 1000; the ratio must
    // be at least one, which makes each heartbeat an epoch.
    if (!m_usDecimRatio) m_usDecimRatio = 1;
    ZR_LOG(LOG_HBDBG, "newHeartbeatPhaseMs = %hu\n", phase);
    if (m_usHbIntervalMs > 1000) {
        // With a change to 5000 ms at chip time 61000, heartbeats before 66000 are ignored.
        m_ulHbIgnoreUntilMs = h + m_usHbIntervalMs;
        ZR_LOG(LOG_HBDBG, "interval > 1000 ms: ");
        ZR_LOG(LOG_HBDBG, "ulNewHeartbeatTimeMs = %lu\n", (unsigned long)m_ulHbIgnoreUntilMs);
    }
    ZR_LOG(LOG_HB, "<ZrMeAcqMgr::ProcessHeartbeat><Heartbeat changed to T=%hu ms PH=%hu, dividerMs=%hu>\n",
           m_usHbIntervalMs, phase, m_usHbDividerMs);
    SendHeartbeatCmd(phase);
    // Cleared before the event goes out, so that a request made while it is handled is not wiped
    // afterwards.
    m_HeartBeatIntrvlChngPndng = 0;
    ZrHsmEvent e = {AM2AM_HB_INT_CHANGED, 0};
    Dispatch(&e);
}

// The heartbeat work of the ready states: decides whether this heartbeat ends a measurement
// period, lets ProcessHeartbeat take the time, then reports the target time and completes the
// measurements. The decimation count has to be brought up to date first, because ProcessHeartbeat
// applies a pending interval only when it is zero.
void ZrMeAcqMgr::EpochHeartbeat() {
    ++m_usDecimCount;
    m_usDecimRatio = m_usHbIntervalMs ? (u16)(m_usMeasPeriodMs / m_usHbIntervalMs) : 1;
    if (!m_usDecimRatio) m_usDecimRatio = 1;
    bool epoch = false;
    if (m_usDecimCount >= m_usDecimRatio) {
        m_usDecimCount = 0;
        epoch = true;
    }
    // ProcessHeartbeat returns nothing, so a time that did not move is the sign that it turned the
    // heartbeat away. Until the first epoch has been counted the work goes on regardless.
    const double before = m_otStats.m_dLastHbSec;
    ProcessHeartbeat();
    if (m_otStats.m_dLastHbSec == before && m_ulEpochs) return;  // ignored or dropped
    const u32 now = (u32)(m_otStats.m_dLastHbSec * 1000.0);
    const u32 period = m_rGroup.GetPeriodMs();
    u32 target = m_rGroup.getTargetTimeLms(now);
    // Targets must not run backwards, for instance after a phase change. One before the last is
    // replaced by the target one period after the last; the signed difference keeps the comparison
    // right across a wrap of the millisecond count.
    if ((s32)(target - m_ulLastTargetLms) < 0) target = m_rGroup.getTargetTimeLms(m_ulLastTargetLms + period);
    AltScanCheck();
    ZrMeasHeader h;
    h.Clear();
    ComputePwrMeas(h);
    if (m_pAid) m_pAid->SetMeasHeader(h);
    ZrMeEpochTime rec = {target, now, m_otStats.m_dLastHbSec, m_usMeasPeriodMs, epoch};
    m_pPe->SetEpochTime(rec);
    // A positive correction stretches a period by leaving out an epoch. With a period of 1000, a
    // correction of 300, the last epoch at 50000 and the target at 51000, the difference is -300:
    // the epoch is dropped and the correction becomes -700. The next heartbeat finds it negative,
    // sets it to zero and lets its epoch through.
    if (m_sPeriodCorrMs) {
        if (m_sPeriodCorrMs < 0) {
            m_sPeriodCorrMs = 0;
        } else if ((s32)(target - m_ulLastEpochLms - m_usMeasPeriodMs - m_sPeriodCorrMs) < -1) {
            m_sPeriodCorrMs = (s16)(m_sPeriodCorrMs - m_usMeasPeriodMs);
            epoch = false;
        }
    }
    // Several heartbeats can map to the same target; the measurements for it are completed once.
    if (target != m_ulLastTargetLms) {
        if (m_pAid)
            m_pAid->MsmtsComplete(target, epoch, m_ucHoldOff1 != 0 || m_ucHoldOff2 != 0, IsFirstFix(),
                                  m_otHoldSet.IsEmpty(), -163.0f);
        if (epoch) m_pPe->SetEpochTime(rec);
    }
    if (zrutl_slog_is_enabled(nullptr)) {
        ZrUtlSlogCodec r;
        r.Init(SLOG_EPOCH, 1);
        zrutl_slog_write_u32(&r, target);
        zrutl_slog_write_u16(&r, (u16)period);
        zrutl_slog_write_u8(&r, 1);
        r.Emit(nullptr);
    }
    m_ulLastTargetLms = target;
    if (epoch) {
        m_ulLastEpochLms = target;
        ++m_ulEpochs;
    }
    // Adds up heartbeat intervals until FIRST_FIX_MS is reached. The assisted machine is told
    // exactly at the crossing, since this block is not entered again afterwards.
    if (m_ulFirstFixMs < FIRST_FIX_MS) {
        m_ulFirstFixMs += m_usHbIntervalMs;
        if (zrutl_slog_is_enabled(nullptr)) {
            ZrUtlSlogCodec r;
            r.Init(SLOG_FIRSTFIX, 1);
            zrutl_slog_write_u8(&r, IsFirstFix() ? 1 : 0);
            r.Emit(nullptr);
        }
        if (m_ulFirstFixMs >= FIRST_FIX_MS) {
            ZR_LOG(LOG_FIRSTFIX, "ZrMeAcqMgr::IsFirstFix(false)\n");
            ZrHsmEvent e = {AM2AS_FIRST_FIX_REACHED, 0};
            m_evtRtr.DispatchToAssisted(e);
        }
    }
    const bool testSignal = m_pAid && m_pAid->IsTestSignalMode();
    // Set again at each heartbeat, so the limits follow chip time: nothing is touched up to 11 s,
    // then three scans are allowed until 60 s and one from there on. The event that scanning is
    // enabled goes out a single time, within that early window.
    if (!testSignal && !m_bPowerSave && now > 11000) {
        m_otAcqMgrAsst.m_ucMaxScan = 1;
        m_otAcqMgrAsst.m_bScanBlocked = 0;
        if (now < 60000) {
            m_otAcqMgrAsst.m_ucMaxScan = 3;
            if (!m_bScanEnabledSent) {
                m_bScanEnabledSent = 1;
                ZrHsmEvent e = {AM2AS_SCAN_ENABLED, 0};
                m_evtRtr.DispatchToAssisted(e);
            }
        }
    }
    ZrHsmEvent lp = {ME2ME_LP_NEW_MEAS, 0};
    m_evtRtr.PostToPmm(lp);
}

// The ready states pass true so that the position engine first gets a last record, marked as no
// epoch, with the times reached so far. Off and Standby only report the stop.
void ZrMeAcqMgr::CommBreakdown(bool epochFirst) {
    ZR_LOG(LOG_STOP, "Communication breakdown!!! \n");
    if (epochFirst) {
        const u32 now = (u32)(m_otStats.m_dLastHbSec * 1000.0);
        ZrMeEpochTime rec = {m_ulLastTargetLms, now, m_otStats.m_dLastHbSec, m_usMeasPeriodMs, false};
        m_pPe->SetEpochTime(rec);
    }
    m_pPe->StopCommBreakdown();
}

// --- PPS ---

bool ZrMeAcqMgr::SetBitAiding(const ZrMeBitAid& rec) {
    // A record that claims more words than it has room for is refused, since its word array is
    // handed on with that count.
    if (rec.m_ucNumWords > ZrMeBitAid::MAX_WORDS) return false;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!m_otAsoSet.IsMember(i) && !m_otBsoSet.IsMember(i)) continue;
        u8 sv;
        s32 aux;
        m_otSoCont.GetSv(i, &sv, &aux);
        // The satellite must be in track, not just assigned to a search object. The first match
        // gets the words; without one the caller gets false and nothing is kept for later.
        if (sv != rec.m_usSvId || !m_otSoCont.IsTracking(i)) continue;
        ZrMeSrchObj* so = m_otSoCont.GetSo(i, nullptr);
        if (!so) continue;
        so->ForwardToTrack(rec.m_aulWords, rec.m_ucNumWords);
        return true;
    }
    return false;
}

// Packs an RTC time, the caller's two words and flags, and a seal into four words, sends them to
// the chip and keeps the same four in the configuration. Word 2 holds, from the top, the low byte
// of the time, the flags, the seal and the two bin bits.
void ZrMeAcqMgr::SetNvmem(u32 rtcMs, u32 word0, u32 word1, u8 flags, bool invalid) {
    ZrMeAsicTimeRef ref;
    m_rCfg.GetTimeRef(ref);
    // Moves the given time from the chip time of the reference to the RTC time of the last
    // heartbeat.
    double rtc = (double)rtcMs / 1000.0 - ref.m_dTime + m_otStats.m_dLastRtcSec;
    if (rtc < 0.0) rtc = 0.0;  // before the first heartbeat: no negative RTC count
    // The RTC time counts in 1/4096 s and is split over two words: a count of 0x12345 puts 0x123
    // in word 3 and 0x45 in the top byte of word 2.
    const double t = floor(rtc * 4096.0 + 0.5);
    const u64 ticks = (u64)fmod(t, 1099511627776.0);  // 40 bits: word 3 and the top byte of word 2
    u32 w[4] = {word0, word1, 0, (u32)(ticks >> 8)};
    w[2] = ((u32)(ticks & 0xFF) << 24) | ((u32)flags << 16);
    // The stored byte is read as signed, so 0xFD is -3. At -3 or below both bin flags are cleared
    // in the configuration as well, not just left out of this record.
    const s32 snr = (s8)m_rCfg.m_ucMaxSnr;
    const bool fail = snr <= -3;
    if (fail) m_rCfg.m_bBinCtr = m_rCfg.m_bBinDir = false;
    if (m_rCfg.m_bBinCtr) w[2] |= 1u;
    if (m_rCfg.m_bBinDir) w[2] |= 2u;
    ZR_LOG(LOG_PWR, "<ZrMeasEng::SetNvmem>[snr=%d,Fail=%c][bBinCtr=%c/%c][bBinDir=%c/%c]\n", (int)snr,
           fail ? 'T' : 'F', m_rCfg.m_bBinCtr ? 'T' : 'F', (w[2] & 1u) ? '1' : '0',
           m_rCfg.m_bBinDir ? 'T' : 'F', (w[2] & 2u) ? '1' : '0');
    // The seal is computed while its own byte is still zero, so it must come after the time, flags
    // and bin bits and before it is put in itself. For an invalid record all its bits are
    // inverted, so it cannot match.
    u8 seal = ZrMeAsicCfg::NvRamSeal(w);
    if (invalid) seal = (u8)~seal;
    w[2] |= (u32)seal << 8;
    ZrMeCmdMsg38 cmd(0, w, 4, m_otLink);
    cmd.Send(0);
    memcpy(m_rCfg.m_aulNvRam, w, sizeof w);
}

// Sets the wanted pulse time and period. Only the first enabling programs the chip; later calls
// just move m_dPpsNextMs, and OnPpsCapture steers the running pulse towards it. While sync-in is
// busy the request is ignored.
void ZrMeAcqMgr::SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) {
    if (m_bSyncInBusy) return;
    if (!enable) {
        m_dPpsPeriodMs = m_dPpsNextMs = 0.0;
        ZrMeCmdRegWrite r(0x1C, 2, m_otLink);
        r.StoreWord(0, 0);
        r.StoreWord(1, 0xFFu << 8);
        r.Send(0);
        return;
    }
    if (periodMs < 100.0) {
        m_dPpsPeriodMs = m_dPpsNextMs = 0.0;
        return;
    }
    // Has to be read before the new period is stored below.
    const bool wasOff = m_dPpsPeriodMs == 0.0;
    const double next = timeMs + offsetMs;
    const double dRes = next - m_dPpsNextMs;
    if (fabs(dRes) < 1.0 && !m_bPpsLocked) {
        m_bPpsLocked = 1;
        ZR_LOG(LOG_PPS, "<ZrMeAcqMgr::SetPpsAiding><GPS LOCKED><dRes =%f>\n", dRes);
    } else {
        ZR_LOG(LOG_PPS, "<ZrMeAcqMgr::SetPpsAiding><GPS NOT LOCKED><dRes =%f>\n", dRes);
    }
    m_dPpsPeriodMs = periodMs;
    m_dPpsNextMs = next;
    if (wasOff) ProgramPps();
}

void ZrMeAcqMgr::ProgramPps() {
    const double nowMs = m_otStats.m_dLastHbSec * 1000.0;
    const double per = m_dPpsPeriodMs;
    if (per <= 0.0) return;
    // Aims more than two and at most three periods ahead of the last heartbeat, which leaves time
    // for the commands to arrive: now 10400, next 10000 and period 1000 give k = 3 and a pulse at
    // 13000. A next pulse that already lies ahead is still moved by three periods.
    double k = floor((nowMs - m_dPpsNextMs) / per) + 3.0;
    if (k < 3.0) k = 3.0;
    m_dPpsNextMs += k * per;
    const double ticksPerMs = ClockHz() / 1000.0;
    {
        // The pulse is switched off before the new start count is written.
        ZrMeCmdRegWrite off(0x1C, 2, m_otLink);
        off.StoreWord(0, 0);
        off.StoreWord(1, 0xFFu << 8);
        off.Send(0);
    }
    ZrMeAsicTimeRef ref;
    m_rCfg.GetTimeRef(ref);
    const double ticks = (m_dPpsNextMs - ref.m_dTime * 1000.0) * ticksPerMs;
    // Counter arithmetic is modulo 2^32, so the start may lie beyond a wrap. The one subtracted
    // here is the one OnPpsCapture adds to the captured count.
    const u32 start = (u32)(ref.m_ulCounter - 1u + (u32)(s64)floor(ticks + 0.5));
    ZrMeCmdRegWrite on(0x1C, 2, m_otLink);
    on.StoreWord(0, start);
    on.StoreWord(1, 1u | (0xFFu << 8));
    on.Send(0);
}

void ZrMeAcqMgr::OnPpsCapture() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    if (p.GetNumWords() < 1) return Drop();
    ZrMeAsicTimeRef ref;
    m_rCfg.GetTimeRef(ref);
    // As a signed difference the count also works for a pulse captured shortly before the
    // reference or across a counter wrap.
    const s32 count = (s32)(p.GetWord(0) + 1u - ref.m_ulCounter);
    const double ms = ((double)count / ClockHz() + ref.m_dTime) * 1000.0;
    m_pPe->PpsCaptureReport(ms);
    ZR_LOG(LOG_CAPTURE, "Got PpsCapture @ %.10f ASIC ms (%d)\n", ms, (int)count);
    const double per = m_dPpsPeriodMs;
    // The capture has been reported, but with pulses disabled or sync-in busy the output is
    // switched off and no correction is worked out.
    if (per <= 0.0 || m_bSyncInBusy) {
        ZrMeCmdRegWrite off(0x1C, 2, m_otLink);
        off.StoreWord(0, 0);
        off.StoreWord(1, 0xFFu << 8);
        off.Send(0);
        return;
    }
    // The pulse the capture saw is the one at the nearest period boundary.
    m_dPpsNextMs += floor((ms - m_dPpsNextMs) / per + 0.5) * per;
    // After the move to the nearest boundary the error is at most half a period, so the large-step
    // branch below can only be reached with periods above 400 ms.
    double err = ms - m_dPpsNextMs;
    if (m_ucPpsHoldoff && m_ucPpsHoldoff != 10) {
        // The captures after a large step are left to settle: they correct nothing.
        --m_ucPpsHoldoff;
        err = 0.0;
    } else if (fabs(err) > 200.0) {
        // A large error is taken back at most 100 ms at a time.
        err = err > 0 ? 100.0 : -100.0;
        m_ucPpsHoldoff = 10;
    }
    // The 10 set by a large step becomes 3 at once. The next three captures count it down with a
    // zero error, and the fourth corrects again.
    if (m_ucPpsHoldoff == 10) m_ucPpsHoldoff = 3;
    // The sign is turned because a late pulse needs a shift back: 0.5 ms late at 16.368 MHz gives
    // -8184 counts. A NaN or a value too large for 32 bits ends up as no correction.
    const double ticks = -err * ClockHz() / 1000.0;
    const s32 corr = !(fabs(ticks) < 2147483647.0) ? 0 : (s32)floor(ticks + 0.5);
    if (corr != 0) {
        ZrMeCmdMsg31 c((u32)corr, m_otLink);
        c.Send(0);
    }
}

// --- reference time, sync-in, CNTIN ---

void ZrMeAcqMgr::OnCapture450C() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    if (p.GetNumWords() < 3) return Drop();
    // The chip's milliseconds come as a whole word and a 32-bit fraction, so a second word of
    // 0x80000000 adds 0.5 ms.
    const double hsMs = p.GetWord(0) + p.GetWord(1) * ldexp(1.0, -32);
    // Sync-in and reference-time captures share this packet. Bit 0 of the fifth word marks an RTC
    // count; a shorter packet is taken as a sync-in capture.
    const bool rtcPart = p.GetNumWords() >= 5 && (p.GetWord(4) & 1u);
    if (!rtcPart) {
        // Takes off two and a half clock counts, about 153 ns at 16.368 MHz.
        const double t = hsMs - 2.5 * 1000.0 / ClockHz();
        ZR_LOG(LOG_CAPTURE, "Got SyncinCapture @ %.10f ASIC ms\n", t);
        if (m_bSyncInBusy) m_otSyncInSm.OnCapture(1, t);
        return;
    }
    m_otRefTimeTout.Disarm();
    double rtcMs = p.GetWord(3) * 1000.0 / 32768.0;
    ZR_LOG(LOG_CAPTURE, "Got RefTimeCapture @ %f ASIC ms RefTimeCnt= %f ms\n", hsMs, rtcMs);
    m_pPe->RefTimeCaptureReport(hsMs, rtcMs);
    if (rtcMs < 0.0) return;
    // Captures are used in pairs. The first is held and a second is requested 100 ms later; the
    // two intervals then give the RTC's rate error against the chip clock. 100.001 ms of chip time
    // over 100 ms of RTC time is 1e-5.
    if (!m_bRefHeld) {
        m_bRefHeld = 1;
        m_dRefHsMs = hsMs;
        m_dRefRtcMs = rtcMs;
        m_otRefTimeRepeat.FireIn(this, AM2AM_REFTIME_REPEAT_TIMER, 0, 100);
        return;
    }
    m_bRefHeld = 0;
    const double dRtc = rtcMs - m_dRefRtcMs;
    // The RTC count may not have advanced, or may have wrapped, between the two captures; dividing
    // by such an interval would give no rate.
    if (dRtc <= 0.0) return;
    const double ppu = ((hsMs - m_dRefHsMs) - dRtc) / dRtc;
    ZR_LOG(LOG_READY, "ZrMeAcqMgr::ready Got RefTimeCapture HSclk=%f RTC=%f\n", hsMs, rtcMs);
    ZR_LOG(LOG_READY, "ZrMeAcqMgr::ready RTCoffsetPpu=%f\n", ppu);
}

// Ends a frequency count, whether by result or by timeout. The features command is sent only if a
// count had been switched on, so a second call costs nothing.
void ZrMeAcqMgr::CntinDisable() {
    m_otCntinTout.Disarm();
    m_bCntinPending = 0;
    if (!m_bCntinEnabled) return;
    m_bCntinEnabled = false;
    m_rCfg.m_bCntIn = false;
    ZrMeEcpuFeaturesCtrl f(m_otLink);
    f.Send(0);
}

void ZrMeAcqMgr::OnCntinResult() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    if (p.GetNumWords() < 1) return Drop();
    // The count a perfect clock would give in the window: 10000000 Hz over 100 ms expects 1000000.
    // A result of 1000002 is then reported as a ratio of 2e-6.
    const double expected = floor((double)m_rCfg.m_ulCntInHz * m_rCfg.m_usCntInWinMs / 1000.0 + 0.5);
    // Comes before the reports: it disarms the timeout, so that this count is not reported a
    // second time as failed.
    CntinDisable();
    if (expected <= 0.0) {
        m_pPe->CntinReport(3, 0.0, m_rCfg.m_usCntInPpb);
        return;
    }
    const double ratio = (double)p.GetWord(0) / expected - 1.0;
    ZR_LOG(LOG_CAPTURE, "Got CntinResult count=%lu ratio=%.3e\n", (unsigned long)p.GetWord(0), ratio);
    m_pPe->CntinReport(1, ratio, m_rCfg.m_usCntInPpb);
    if (m_pAid) m_pAid->SetClkMeas((u32)(ChipTimeSec() * 1000.0), ratio, m_rCfg.m_usCntInPpb);
}

// --- packets by state ---

void ZrMeAcqMgr::AcqReadyPacket() {
    // The event carries no data. This method and the handlers it calls read the packet held by the
    // router, so they have to be done with it before the next one is parsed.
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    switch (p.GetKey()) {
        case 0x421C:
            OnPpsCapture();
            return;
        case 0x3400:
        case 0x7000:
        case 0x7020:
        case 0x6F00:
            LogRegDump();
            return;
        case 0x310A:
        case 0x4106:
        case 0x510F:
            LogAgc();
            return;
        case 0x450C:
            OnCapture450C();
            return;
        case 0x4309:
            OnCntinResult();
            return;
        case 0x410C:
            // Arm status only concerns the sync-in machine; outside a sync-in it is passed over
            // without counting as dropped input.
            if (!m_bSyncInBusy) return;
            if (p.GetNumWords() < 1) return Drop();
            m_otSyncInSm.OnArmStatus(p.GetWord(0) & 1u);
            return;
        case 0x2F1C:
            if (m_rCfg.m_bCntIn) m_bCntinPending = 0;
            return;
        default:
            Drop();
            return;
    }
}

void ZrMeAcqMgr::PrintStats() {
    const ZrMeLinkStats& s = m_otStats;
    const double run = s.m_dLastHbSec;
    ZR_LOG(LOG_STOP, "Zrl Ran for %.1f Secs\n", run);
    ZR_LOG(LOG_STOP,
           "Serial Tx:  %lu packets Tx'd, %lu Seq errors, %lu CRC errors, Avg Rate=%.1f bytes/sec\n",
           (unsigned long)s.m_ulTxPackets, (unsigned long)s.m_ulTxSeqErrors, (unsigned long)s.m_ulTxCrcErrors,
           run > 0.0 ? s.m_ulTxBytes / run : 0.0);
    ZR_LOG(LOG_STOP,
           "Serial Rx:  %lu packets Rx'd, %lu Seq errors, %lu CRC errors, %lu Malformed Pckts, Avg Rate=%.1f "
           "bytes/sec\n",
           (unsigned long)s.m_ulRxPackets, (unsigned long)s.m_ulRxSeqErrors, (unsigned long)s.m_ulRxCrcErrors,
           (unsigned long)s.m_ulRxMalformed, run > 0.0 ? s.m_ulRxBytes / run : 0.0);
    ZR_LOG(LOG_STOP, "Serial Roundtrip Latency Statistics:\n");
    u32 total = 0;
    for (u32 b : s.m_aulLatencyBins) total += b;
    // With no latency samples yet the divisor becomes one and the bins print as zero percent.
    if (!total) total = 1;
    static const char* const kBins[ZRME_LINK_LATENCY_BINS] = {
        "    0ms<=x< 250ms:  ", "  250ms<=x< 500ms:  ", "  500ms<=x< 750ms:  ",
        "  750ms<=x<1000ms:  ", " 1000ms<=x<1250ms:  ", " 1250ms<=x<1500ms:  ",
        " 1500ms<=x<1750ms:  ", " 1750ms<=x<2000ms:  ", " 2000ms<=x:         "};
    for (u32 i = 0; i < ZRME_LINK_LATENCY_BINS; ++i)
        ZR_LOG(LOG_STOP, "%s%.1f%%\n", kBins[i], s.m_aulLatencyBins[i] * 100.0 / total);
    const double fail =
        m_ulParityChecked ? (1.0 - (double)m_ulParityPassed / m_ulParityChecked) * 100.0 : 0.0;
    ZR_LOG(LOG_STOP, "Parity Fail Rate=%.1f%% (%ld out of %lu)\n", fail,
           (long)(m_ulParityChecked - m_ulParityPassed), (unsigned long)m_ulParityChecked);
}

// --- states ---

ZrHsmPseudoState ZrMeAcqMgr::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMeAcqMgr::Off);
    return ZR_HSM_HANDLED;
}

// The state while the chip is being started. Start-up events are handed on, and
// AI2AM_ASIC_INIT_COMPLETE leads to FullPower. Heartbeats already set the time reference here, but
// no epochs are counted and no measurements completed.
ZrHsmPseudoState ZrMeAcqMgr::Off(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("off", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_dPpsPeriodMs = me->m_dPpsNextMs = 0.0;
            me->m_bRefHeld = 0;
            me->m_bCntinPending = 0;
            me->m_otSender.Enable();
            return ZR_HSM_HANDLED;
        case ME2AS_START_ASIC:
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
        case AI2AI_STARTUPTIMER:
        case AI2AI_PATCHLOADTIMER:
        case AI2AI_WAIT_FOR_ECPU_RESET:
        case AI2AI_RESET_WAIT_TIMER:
        case AI2AI_HEARTBEAT_START_TIMER:
        case AI2AI_MEIF_GARBAGE:
        case AI2AI_MEIF_MESSAGE_LOST:
        case AI2AI_MEIF_MESSAGE:
        case AI2AI_ECPU_VERSION_DETECTED:
            me->HandOn(e);
            return ZR_HSM_HANDLED;
        case AI2AM_HEARTBEAT:
            me->ProcessHeartbeat();
            me->HandOn(e);
            return ZR_HSM_HANDLED;
        case ME2AS_START_SYNCIN:
        case ME2AS_STOP_SYNCIN: {
            ZrHsmEvent s = {(u8)(e->signal == ME2AS_START_SYNCIN ? AM2SI_GOT_REQ : AM2SI_GOT_CANCEL), 0};
            me->m_evtRtr.DispatchToSyncIn(s);
            return ZR_HSM_HANDLED;
        }
        case AI2AM_ASIC_INIT_COMPLETE:
            me->TranDyn(&ZrMeAcqMgr::FullPower);
            return ZR_HSM_HANDLED;
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me->CommBreakdown(false);
            return ZR_HSM_HANDLED;
        case AI2AM_ASIC_TYPE_MISMATCH:
            ZR_LOG(LOG_STOP, "Asic mismatch!!! \n");
            me->m_pPe->StopAsicMismatch();
            return ZR_HSM_HANDLED;
        case AI2AM_ASIC_REFTIMECTR:
            me->m_rGroup.ClearPhaseInitialised();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// The common parent of FullPower and PowerSave, holding what does not depend on the power state:
// watchdog, packets, captures, frequency count and reports from the search side. Events that the
// child states leave unhandled end up here.
ZrHsmPseudoState ZrMeAcqMgr::AcqReady(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("AcqReady", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_otWatchdog.FireIn(me, AM2AM_WATCHDOG_TIMER, 0, WATCHDOG_READY_MS);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_otFastReacqTmr.Disarm();
            me->m_bFastReacq = 0;
            return ZR_HSM_HANDLED;
        case AI2AM_HEARTBEAT:
            // Each heartbeat starts the watchdog anew, so it only fires after a gap. It is armed
            // before the epoch work, and also for heartbeats that work then ignores.
            me->m_otWatchdog.FireIn(me, AM2AM_WATCHDOG_TIMER, 0, WATCHDOG_HB_MS);
            me->EpochHeartbeat();
            return ZR_HSM_HANDLED;
        case AM2AM_WATCHDOG_TIMER:
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me->CommBreakdown(true);
            return ZR_HSM_HANDLED;
        case AI2AM_ASIC_TYPE_MISMATCH:
            ZR_LOG(LOG_STOP, "Asic mismatch!!! \n");
            me->m_pPe->StopAsicMismatch();
            return ZR_HSM_HANDLED;
        case ME2AM_STANDBY_ASIC:
            ZR_LOG(LOG_READY, "ZrMeAcqMgr::ready() - Going to Standby\n");
            me->TranDyn(&ZrMeAcqMgr::Standby);
            return ZR_HSM_HANDLED;
        case ME2AM_START_CW_TEST: {
            const bool a = me->m_otAsoSet.IsEmpty(), b = me->m_otBsoSet.IsEmpty(),
                       w = me->m_otW2kSet.IsEmpty();
            ZR_LOG(71, "AcqMgr: Empty: %c %c %c\n", a ? 'T' : 'F', b ? 'T' : 'F', w ? 'T' : 'F');
            // The test needs the search objects to itself: if one of the three sets still has
            // members, a failed report goes out at once and the state stays.
            if (a && b && w)
                me->TranDyn(&ZrMeAcqMgr::Test);
            else
                me->m_pPe->CwTestReport(false, 0, 0.0f, 0.0, 0.0, true);
            return ZR_HSM_HANDLED;
        }
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
            me->AcqReadyPacket();
            return ZR_HSM_HANDLED;
        case ME2AM_ECPU_FEATURES_CHANGED:
            if (me->m_otAsicInitSm.m_bSendEcpuFeatures) {
                ZrMeEcpuFeaturesCtrl f(me->m_otLink);
                f.Send(0);
            } else {
                ZR_LOG(LOG_FEATURES, "ME2AM_ECPU_FEATURES_CHANGED is not supported with this chip!\n");
            }
            return ZR_HSM_HANDLED;
        case ME2AS_START_SYNCIN:
        case ME2AS_STOP_SYNCIN: {
            ZrHsmEvent s = {(u8)(e->signal == ME2AS_START_SYNCIN ? AM2SI_GOT_REQ : AM2SI_GOT_CANCEL), 0};
            me->m_evtRtr.DispatchToSyncIn(s);
            return ZR_HSM_HANDLED;
        }
        // Both captures of a pair are requested here, the second through the repeat timer that
        // OnCapture450C arms. Each request gets its own four-second limit.
        case ME2AS_START_REFTIMECAPTURE:
        case AM2AM_REFTIME_REPEAT_TIMER:
            if (me->m_bSyncInBusy) return ZR_HSM_HANDLED;
            {
                ZrMeCmdMsg43 cap(16, me->m_otLink);
                cap.Send(0);
            }
            me->m_otRefTimeTout.FireIn(me, AM2AM_REFTIME_TIMEOUT, 0, 4000);
            return ZR_HSM_HANDLED;
        case AM2AM_REFTIME_TIMEOUT:
            // Forgets the held capture, so that a later one is not paired with it across the gap.
            // The engine gets zeros for both times.
            me->m_bRefHeld = 0;
            me->m_pPe->RefTimeCaptureReport(0.0, 0.0);
            return ZR_HSM_HANDLED;
        case ME2AS_START_CNTIN: {
            // Armed before the chip type is checked. On a type that cannot count, nothing is sent
            // and the request ends through this timeout with status 3.
            me->m_otCntinTout.FireIn(me, AM2CI_CNTIN_TOUT, 0, 4000);
            const u32 t = me->m_rCfg.m_eChipType;
            if (t == 5 || t == 6 || t == 7 || t == 10) {
                // Set before the features command goes out, in the same order as CntinDisable
                // clears it; the count is requested after that.
                me->m_rCfg.m_bCntIn = true;
                me->m_bCntinEnabled = true;
                me->m_bCntinPending = 1;
                {
                    ZrMeEcpuFeaturesCtrl f(me->m_otLink);
                    f.Send(0);
                }
                me->m_otLink.SendCntInCount();
            }
            return ZR_HSM_HANDLED;
        }
        case AM2CI_CNTIN_TOUT:
            me->CntinDisable();
            me->m_pPe->CntinReport(3, 0.0, me->m_rCfg.m_usCntInPpb);
            return ZR_HSM_HANDLED;
        case CM2AM_SEND_DEFERED_EVENT:
        case ME2AM_NEW_SIG_AID:
        case ME2AM_NEW_SAT_AID:
        case DSP2AM_EGYFOUND:
        case DSP2AM_ERR_BIN_RNG_ABORT:
        case SO2AM_CHAVAIL:
        case SO2AM_EXHAUSTED:
        case SO2AM_STOPPED:
        case SO2AM_SINGLEPMM:
        case SO2AM_BIT_MEASURED:
        case SO2AM_KILL_PARTNER:
        case SO2AM_SV_RELEASED:
        case SO2AM_FACT_TEST_KILL:
        case SO2AM_STARTED_TRACK:
        case AM2AM_PE_FORCE_FAST_REACQ_TOUT:
            me->HandleReport(e);
            return ZR_HSM_HANDLED;
    }
    // Clock events are collected, not acted on, until CM2AM_SEND_DEFERED_EVENT arrives. The set
    // holds one member per kind, so repeats in the meantime merge into one.
    if (e->signal >= 122 && e->signal <= 135) {
        me->m_otDeferredEvents.Insert((u32)(e->signal - 121));
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgr::FullPower(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("full_power", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The flag is still set when coming from power save, and only then is searching
            // allowed again. On the first entry from Off it is clear and nothing needs to be
            // resumed.
            if (me->m_bPowerSave) {
                me->m_bPowerSave = 0;
                me->OkToSearchAgain();
            }
            return ZR_HSM_HANDLED;
        case ME2AM_NEW_PWR_STATE:
            if (e->parameter == 1) {
                // WaitToStopPowerSave goes back to 1000 ms heartbeats, so a period of 1000 ms
                // needs no change of interval, and the waiting state is left out on the way in and
                // on the way out.
                if (me->m_usMeasPeriodMs == 1000)
                    me->TranDyn(&ZrMeAcqMgr::SteadyPowerSave);
                else
                    me->TranDyn(&ZrMeAcqMgr::WaitToStartPowerSave);
            }
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgr::AcqReady);
}

// Parent of the three power-save states. It sets m_bPowerSave but does not clear it on exit:
// FullPower's entry reads the flag to know where it came from, and clears it.
ZrHsmPseudoState ZrMeAcqMgr::PowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("power_save", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_bPowerSave = 1;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->TrackingModeBroadcast(false);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgr::AcqReady);
}

// Holds until the longer heartbeat interval is in force. If power save is called off meanwhile, it
// returns to FullPower directly.
ZrHsmPseudoState ZrMeAcqMgr::WaitToStartPowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("wait_to_start_power_save", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->RequestInterval(me->m_usMeasPeriodMs);
            return ZR_HSM_HANDLED;
        case AM2AM_HB_INT_CHANGED:
            me->TranDyn(&ZrMeAcqMgr::SteadyPowerSave);
            return ZR_HSM_HANDLED;
        case ME2AM_NEW_PWR_STATE:
            if (e->parameter == 0) me->TranDyn(&ZrMeAcqMgr::FullPower);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgr::PowerSave);
}

ZrHsmPseudoState ZrMeAcqMgr::SteadyPowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("steady_power_save", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->TrackingModeBroadcast(true);
            return ZR_HSM_HANDLED;
        case ME2AM_NEW_PWR_STATE:
            if (e->parameter == 0) {
                if (me->m_usMeasPeriodMs == 1000)
                    me->TranDyn(&ZrMeAcqMgr::FullPower);
                else
                    me->TranDyn(&ZrMeAcqMgr::WaitToStopPowerSave);
            }
            return ZR_HSM_HANDLED;
        // SetMeasPeriod can change the interval while this state is active; the notice is taken
        // here and needs no transition.
        case AM2AM_HB_INT_CHANGED:
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgr::PowerSave);
}

ZrHsmPseudoState ZrMeAcqMgr::WaitToStopPowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("wait_to_stop_power_save", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->RequestInterval(1000);
            return ZR_HSM_HANDLED;
        case AM2AM_HB_INT_CHANGED:
            me->TrackingModeBroadcast(false);
            me->TranDyn(&ZrMeAcqMgr::FullPower);
            return ZR_HSM_HANDLED;
        // Power-state changes are swallowed until the 1000 ms interval is back.
        case ME2AM_NEW_PWR_STATE:
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgr::PowerSave);
}

void ZrMeAcqMgr::StandbyPacket() {
    const ZrMeRspPacket& p = m_otRouter.GetRspPacket();
    const u32 key = p.GetKey();
    const u32 t = m_rCfg.m_eChipType;
    // The same chip types as those that get the guarded stop command in Standby's entry; the two
    // lists have to agree, or the answer is not recognised.
    const bool guarded = t == 4 || t == 5 || t == 6 || t == 7 || t == 10;
    if (key == 0x2F1D) {
        // The chip counts as stopped only if the reply carries the guard word; another reply is
        // ignored and the watchdog runs on.
        if (p.GetNumWords() >= 1 && p.GetWord(0) == ZRME_CMD_GUARD_WORD) Post(AM2AM_STOP_ASIC);
        return;
    }
    if (key == ZRME_KEY_START && !guarded) {
        // The event is queued, so the stop is reported to the position engine only after the lines
        // below have enabled the sender again and sent the reset patch.
        Post(AM2AM_STOP_ASIC);
        m_otSender.Enable();
        m_otAsicInitSm.SendEcpuResetPatch();
    }
}

// Asks the chip to stop and waits for its answer. There is no transition out: the wait ends with
// AsicStopped, or with a breakdown report when the watchdog fires.
ZrHsmPseudoState ZrMeAcqMgr::Standby(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = Me(hsm);
    me->m_trace.LogState("standby", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            const u32 t = me->m_rCfg.m_eChipType;
            if (t == 4 || t == 5 || t == 6 || t == 7 || t == 10) {
                ZrMeCmdMsg27 stop(me->m_otLink);
                stop.Send(0);
            } else {
                ZrMeCmdPckt stop(0, 0x00, 1, me->m_otLink);
                stop.SendShort(0);
            }
            // Must follow the stop command, which still has to get through the sender.
            me->m_otSender.Disable();
            me->m_otRouter.m_bChanDispatchOff = true;
            me->m_otWatchdog.FireIn(me, AM2AM_WATCHDOG_TIMER, 0, WATCHDOG_STANDBY_MS);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            ZR_LOG(LOG_READY, "ZrMeAcqMgr::ready() - EXIT\n");
            return ZR_HSM_HANDLED;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
            me->StandbyPacket();
            return ZR_HSM_HANDLED;
        case AM2AM_STOP_ASIC:
            // Without this a chip that stopped properly would be reported as a communication
            // breakdown as well, a few seconds later.
            me->m_otWatchdog.Disarm();
            ZR_LOG(LOG_READY, "ZrMeAcqMgr::ready() - Shutting down\n");
            me->m_pPe->AsicStopped();
            return ZR_HSM_HANDLED;
        case AM2AM_WATCHDOG_TIMER:
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me->CommBreakdown(false);
            return ZR_HSM_HANDLED;
        // Heartbeats are swallowed and do not extend the watchdog, so a chip that ignores the stop
        // and keeps beating still runs into the time limit.
        case AI2AM_HEARTBEAT:
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
