/*
 * Implements one handler per kind of request, which turns fixes, measurements, sentences and clock
 * steps into that request's callbacks. In each epoch the current time comes first, then the fix to
 * be judged, the sentences, the fix status and last Cleanup, which calls the done callback. State
 * passes between these steps in flags such as m_terminated, m_timedOut, m_durationReached and
 * m_done. The base class keeps the elapsed time, the time-out test, the sentence counters and the
 * once-only RID and FIN sentences. Periodic and single-fix handlers add an accuracy limit that
 * relaxes as time passes.
 */
#include "zrpe_reqhdlr.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "poscomp/zrpe_kf.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrengine.h"
#include "zrpe_healthrec.h"
#include "zrpe_nmeagen.h"
#include "zrrequest.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"
#include "zrutl_str_format.h"

namespace {
const u32 kLogNmea = 11;
const u32 kLogFin = 14;
const u32 kLogI = 6;
const u32 kLogComplete = 5;
const u32 kLogEph = 0x47;
}  // namespace

// Binary-log record 47: a request the bag took on.
void zrpe_reqhdlr_log_start(const ZrRequest* r, u32 currentTime) {
    // The writes below fix the record's layout by their order and widths, so a reader has to take
    // the fields in the same sequence.
    ZrUtlSlogCodec rec;
    rec.Init(47, 1);
    zrutl_slog_write_u32(&rec, r->kind);
    zrutl_slog_write_s16(&rec, r->timeout);
    zrutl_slog_write_s32(&rec, r->accuracy);
    zrutl_slog_write_u32(&rec, r->period);
    zrutl_slog_write_u32(&rec, r->startTime);
    zrutl_slog_write_u32(&rec, currentTime);
    zrutl_slog_write_u16(&rec, r->age);
    rec.Emit(nullptr);
}

// The time base of handlers that do not run on epoch time. Without a log object it reads 0.
u32 zrpe_reqhdlr_clock_ms() {
    return zrutl_log ? zrutl_log->UpdateTimeMs() : 0;
}

// ---------------------------------------------------------------------------------------
// Base

ZrPeRqHdlr::ZrPeRqHdlr(ZrRequest* r, u32 nowMs, u16 id, u8 epochTime)
    : m_req(r),
      m_ridSent(0),
      m_finSent(0),
      m_done(0),
      m_terminated(0),
      m_timedOut(0),
      m_durationReached(0),
      m_firstFixSeen(0),
      m_currentTime(nowMs),
      m_startTime(r->startTime),
      m_nmeaCounter(0),
      m_timeoutSlack(1000),
      m_result(0),
      m_id(id),
      m_epochTime(epochTime),
      m_fixCount(0),
      m_psFixCount(0) {
    // The request is announced from the constructor, straight through Pass, so NEW precedes RID
    // and does not depend on a fix being due.
    char buf[100];
    zrpe_nmeagen_new(*r, id, buf, sizeof buf);
    Pass(buf, kLogNmea);
}

// Logs a sentence and hands it to the request without sending RID or checking whether a report is
// due. An empty text is dropped without a log line.
void ZrPeRqHdlr::Pass(const char* text, u32 code) {
    if (!text[0]) return;
    ZR_LOG(code, "ZR_NMEA[%d][%s", m_id, text);
    if (m_req->nmeaCb) m_req->nmeaCb(m_req, text, (u32)strlen(text));
}

void ZrPeRqHdlr::SendRidOnce() {
    if (m_ridSent) return;
    m_ridSent = 1;
    char buf[80];
    zrpe_nmeagen_rid(buf, sizeof buf);
    Pass(buf, kLogNmea);
}

// Reads m_id and not m_req, so Cleanup can call it after the done callback without touching the
// request.
void ZrPeRqHdlr::LogEnd() const {
    ZrUtlSlogCodec rec;
    rec.Init(51, 1);
    zrutl_slog_write_u16(&rec, m_id);
    rec.Emit(nullptr);
}

void ZrPeRqHdlr::CallDone() {
    m_done = 1;
    if (m_req->doneCb) m_req->doneCb(m_req);
}

// True once the time left is no more than margin plus slack. With t = 30, no margin and a slack of
// 1000 it holds from 29000 ms; with a slack of 300, from 29700 ms. A t of 0 or less never times
// out here. The 64-bit sums keep the difference signed when elapsed is past the limit.
bool ZrPeRqHdlr::CheckTimeout(s16 t, u32 elapsed, s32 margin) {
    if (t <= 0) return false;
    return (s64)margin + m_timeoutSlack >= (s64)t * 1000 - (s64)elapsed;
}

// Thins out GSV by counting GGA, so GGA has to come before GSV in an epoch. With gsvRate 5 the
// counter runs 1, 2, 3, 4 and wraps to 0 at the fifth GGA, which lets that epoch's GSV through; a
// rate of 0 or 1 wraps each time. A dropped GSV still returns 1.
u32 ZrPeRqHdlr::SendNmea(u32 kind, const ZrPe_FixStatus*, const char* text, u32 length) {
    SendRidOnce();
    if (kind == ZRPE_NMEA_GSV) {
        if (m_nmeaCounter != 0) return 1;
    } else if (kind == ZRPE_NMEA_GGA) {
        ++m_nmeaCounter;
        if (m_nmeaCounter >= (s16)m_req->gsvRate) m_nmeaCounter = 0;
    }
    if (m_req->nmeaCb) m_req->nmeaCb(m_req, text, length);
    return 1;
}

void ZrPeRqHdlr::SetCntinMeas(u32 status, f64 offset, f64 a, f64 b) {
    if (m_terminated || !m_req->cntinCb) return;
    // The record lives on the stack, so the callback's pointer is good for the duration of the
    // call alone.
    struct {
        u32 status;
        f64 offset, a, b;
    } rec = {status, offset, a, b};
    m_req->cntinCb(m_req, &rec);
}

// The unsigned difference survives a wrap of the clock: a start of 4294967000 and a current time
// of 704 give 1000 ms.
u32 ZrPeRqHdlr::GetReqElapsedTimeMs() const {
    u32 now = m_epochTime ? m_currentTime : zrpe_reqhdlr_clock_ms();
    return now - m_req->startTime;
}

void ZrPeRqHdlr::SetCurrentTime(u32 t) {
    m_currentTime = t;
    u32 e = GetReqElapsedTimeMs();
    // Raised as soon as less than a second is left: a time-out of 3 s is not reached at 2000 ms
    // but is at 2001 ms. A time-out of 0 is reached at once and a negative one never.
    if (m_req->timeout >= 0 && (s64)e + 1000 > (s64)m_req->timeout * 1000) m_timedOut = 1;
    // The product is taken in 32 bits, so a maxDuration of -1 becomes 4294966296 ms, about 49.7
    // days, and in practice sets no limit.
    if ((u64)e + 1000 > (u64)(u32)((u32)m_req->maxDuration * 1000u)) m_durationReached = 1;
}

void ZrPeRqHdlr::StoreFixStatus(const ZrPeFixRecord& f, u8) {
    m_fix.CopyRecord(f);
}

// Marks the FIN as sent before building it, so a second call does nothing. It goes through
// SendNmea, where the handler for the kind decides, and is logged if accepted.
void ZrPeRqHdlr::SendFin() {
    if (m_finSent) return;
    m_finSent = 1;
    char buf[100];
    zrpe_nmeagen_fin(m_result, m_id, m_fixCount, m_psFixCount, buf, sizeof buf);
    if (SendNmea(0, GetFixStatus(), buf, (u32)strlen(buf))) ZR_LOG(kLogFin, "ZR_NMEA[%d][%s", m_id, buf);
}

// ---------------------------------------------------------------------------------------
// Accuracy relaxation of smartphone requests, by the filter's environment mode.

static void zrpe_reqhdlr_smartphone(const ZrPeKF* kf, u32 e, s32* r, s32* t) {
    // Below the first threshold r and t keep the caller's values. Above it t is a limit already
    // passed, so the caller's CheckTimeout succeeds at once: mode 0 at 90000 ms gives 200 m with t
    // = 90. Without a filter mode 0 applies, and modes above 3 never relax.
    u32 mode = kf ? kf->m_uEnvMode : 0;
    if (mode == 0 || mode == 2) {
        if (e > 174999) {
            *r = 400;
            *t = 175;
        } else if (e > 89999) {
            *r = 200;
            *t = 90;
        }
    } else if (mode == 1 || mode == 3) {
        if (e > 14999) {
            *r = 400;
            *t = 15;
        } else if (e > 3999) {
            *r = 200;
            *t = 4;
        }
    }
}

// The accuracy used after a time-out is at least 400 m: 50, 0 and -1 give 400, while 500 stays
// 500.
static s32 zrpe_max400(s32 a) {
    return a > 400 ? a : 400;
}

// ---------------------------------------------------------------------------------------
// Periodic fixes

ZrPeRqHdlrPeriodic::ZrPeRqHdlrPeriodic(ZrRequest* r, u32 nowMs, ZrPeKF* kf, u16 id, u8 epochTime)
    : ZrPeRqHdlr(r, nowMs, id, epochTime),
      m_timeoutLatch(0),
      m_sinceReport(0),
      m_sinceGoodFix(0),
      m_attempts(0),
      m_validReports(0),
      m_lastReportTime(nowMs),
      m_kf(kf),
      m_accInForce(0),
      m_timeoutAcc(400),
      m_goodFixes(0),
      m_lastGoodFixTime(nowMs),
      m_fixSent(0) {}

// Once reached, the time-out holds until SetFixStatus reports a valid fix and clears the latch.
// Until then it answers true even for a t of -1.
bool ZrPeRqHdlrPeriodic::CheckTimeout(s16 t, u32 elapsed, s32 margin) {
    if (ZrPeRqHdlr::CheckTimeout(t, elapsed, margin)) {
        m_timeoutLatch = 1;
        return true;
    }
    return m_timeoutLatch;
}

// Picks the limit in metres for the current fix. A request accuracy of 0 uses the filter's dynamic
// mask, -1 the smartphone steps, and another value is used as it stands; each can give way to the
// time-out accuracy A. It relies on m_sinceGoodFix, so SetCurrentTime must have run for this
// epoch.
s32 ZrPeRqHdlrPeriodic::Accuracy(u8 host) {
    s32 a = m_req->accuracy;
    s32 A = zrpe_max400(a);
    m_timeoutAcc = A;
    u32 E = m_sinceGoodFix;
    if (host) return CheckTimeout(m_req->timeout, E, 0) ? A : a;
    // Once relaxed, the limit stays relaxed until an accepted fix puts the requested accuracy back
    // in force.
    if (m_accInForce == A) return m_accInForce;
    s32 res;
    if (a == 0) {
        res = (s32)GetDynamicAccyMask(m_kf, m_accInForce, E, m_goodFixes);
        if (CheckTimeout(30, E, 0)) res = A;
        ZR_LOG(kLogI, "DynamicAccyMaskCheck: %d (tout accy:%d) elp:%dms\n", (int)res, (int)A, (int)E);
    } else if (a == -1) {
        s32 r = 50, t = -1;
        // The smartphone steps serve the wait for the first good fix. After it r stays 50, so
        // later fixes are held to 50 m.
        if (m_goodFixes == 0) {
            zrpe_reqhdlr_smartphone(m_kf, E, &r, &t);
            ZR_LOG(kLogI, "DAM/Tout Smartphone: tout:%d toutAccyMask:%d\n", (int)t, (int)r);
        }
        res = CheckTimeout((s16)t, E, 0) ? r : 50;
        ZR_LOG(kLogI, "DynamicAccyMaskCheckForSmartphone: %d (tout accy:%d) elp:%dms\n", (int)res, (int)A,
               (int)E);
    } else {
        s16 m = 0;
        // A waived mask becomes 0, which lets through nothing but an hAcc under 0.01. The call can
        // also set m, which brings the time-out test below forward.
        res = ZrPeKF::IsAccyMaskWaived(m_kf, E, &m, m_goodFixes, 1) ? 0 : a;
        if (CheckTimeout(m_req->timeout, E, m)) res = A;
        ZR_LOG(kLogI, "PeriodicAccyMaskCheck: %d (tout accy:%d) elp:%dms\n", (int)res, (int)A, (int)E);
    }
    return res;
}

// Judges the fix and keeps the result in m_out. An incoming invalid fix is copied and changes no
// counter. Host fixes move the good-fix state too, but are left out of the two counts that FIN
// reports.
void ZrPeRqHdlrPeriodic::StoreFixStatus(const ZrPeFixRecord& f, u8 host) {
    m_out.CopyRecord(f);
    if (!f.posValid) return;
    s32 c = Accuracy(host);
    if (f.hAcc < (f64)c + 0.01) {
        m_out.posValid = 1;
        // m_sinceGoodFix was worked out in SetCurrentTime, so this is the time since the previous
        // good fix, although m_lastGoodFixTime moves on just below.
        m_out.solVal4 = (f64)m_sinceGoodFix;
        ++m_goodFixes;
        if (!host) {
            ++m_fixCount;
            if (f.powerMode == 2) ++m_psFixCount;
        }
        // A fix accepted at the time-out accuracy restores the requested one. If 400 stayed in
        // force for a 50 m request, Accuracy would return 400 early in the epochs that follow.
        if (c == m_timeoutAcc) c = m_req->accuracy;
        m_accInForce = c;
        m_lastGoodFixTime = m_currentTime;
    } else {
        m_out.posValid = 0;
        // An invalid fix must not go on listing satellites as used, so these are cleared along
        // with the valid flag.
        memset(m_out.usedMask, 0, sizeof m_out.usedMask);
        memset(m_out.gnssA, 0, sizeof m_out.gnssA);
        memset(m_out.gnssB, 0, sizeof m_out.gnssB);
        m_accInForce = c;
    }
}

void ZrPeRqHdlrPeriodic::SetCurrentTime(u32 t) {
    ZrPeRqHdlr::SetCurrentTime(t);
    // Until the first report both intervals run from the start of the request; from then on they
    // run from the last report and the last good fix.
    if (m_attempts == 0) {
        m_sinceReport = m_sinceGoodFix = GetReqElapsedTimeMs();
    } else {
        m_sinceReport = t - m_lastReportTime;
        m_sinceGoodFix = t - m_lastGoodFixTime;
    }
}

// The first valid fix goes out without waiting for the period. After that the slack absorbs
// jitter: with a period of 1000 and a slack of 300, a report is due from 701 ms after the last
// one.
bool ZrPeRqHdlrPeriodic::Due(const ZrPe_FixStatus* f) const {
    if (m_terminated) return false;
    if (m_attempts == 0 && f->posValid) return true;
    return m_req->period < (u32)m_timeoutSlack + m_sinceReport;
}

void ZrPeRqHdlrPeriodic::SetFixStatus(ZrPe_FixStatus* f) {
    if (m_terminated || !Due(f)) return;
    // Counts reports of either kind, so a fix-count limit can end a request that never got a valid
    // fix.
    ++m_attempts;
    if (f->posValid) {
        ++m_validReports;
        m_timeoutLatch = 0;
        // After a valid report the slack drops from 1000 to 300, which tightens both the period
        // test in Due and the time-out test. Sentences of the same epoch must therefore go out
        // before this method runs.
        m_timeoutSlack = 300;
        if (m_kf) ZrPeKF::ClearAwaitingFirstFix(m_kf);
    }
    // Limits below 1 are switched off.
    bool tf = m_req->fixCountLimit >= 1 && m_attempts >= m_req->fixCountLimit;
    bool vf = m_req->validFixLimit >= 1 && m_validReports >= m_req->validFixLimit;
    if (m_req->positionCb) m_req->positionCb(m_req, static_cast<const ZrPeFixRecord*>(f));
    if (tf || vf) {
        // SendNmea sends FIX along with a valid RMC. With no valid report so far that has not
        // happened, so the request gets its FIX here, ahead of FIN.
        if (m_validReports == 0) SendFix(f);
        ZR_LOG(kLogComplete, "REQ Complete: TF=%c VF=%c TOUT=%c\n", tf ? 'T' : 'F', vf ? 'T' : 'F',
               m_timedOut ? 'T' : 'F');
        // Also serves as the sign to Cleanup that a count limit ended the request.
        m_durationReached = 1;
        SendFin();
    }
    m_lastReportTime = m_currentTime;
}

// Sends the time since the request's start the first time and the time since the previous FIX
// afterwards. With fixes at 1000 and 2000 ms after the start, both sentences carry 1000 ms.
void ZrPeRqHdlrPeriodic::SendFix(const ZrPe_FixStatus* f) {
    if (m_terminated) return;
    u32 d;
    if (m_fixSent)
        d = f->lms - m_startTime;
    else if (m_epochTime) {
        d = f->lms - m_startTime;
        ZR_LOG(kLogNmea, "FIX on epoch time: lms %lu start %lu\n", (unsigned long)f->lms,
               (unsigned long)m_startTime);
    } else
        d = zrpe_reqhdlr_clock_ms() - m_startTime;
    char buf[80];
    zrpe_nmeagen_fix(d, buf, sizeof buf);
    Pass(buf, kLogNmea);
    m_fixSent = 1;
    // Moves this handler's own reference on to the fix. Elapsed time for time-outs uses
    // m_req->startTime, which stays put.
    m_startTime = f->lms;
    // SetFixStatus has not yet counted this epoch's report, so the first valid fix still finds
    // zero here. 1000 ms rounds to 1 s and logs as 00:01.
    if (m_validReports == 0) {
        u32 s = (d + 500) / 1000;
        if (s < 3600) ZR_LOG(kLogI, "\tTTFF=%02d:%02d\n", (int)((s / 60) % 60), (int)(s % 60));
        ZR_LOG(kLogI, "TTFF @ <gps_time WeekNum=\"%hu\" TowMs=\"%lu\"/>\n", (unsigned short)f->gps.week,
               (unsigned long)f->gps.towMs);
    }
}

u32 ZrPeRqHdlrPeriodic::SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length) {
    int v = -1;
    char k[5] = {0};
    // FIN has to pass even when the request is terminated or no report is due, so it is recognised
    // by its text. The %4s takes the comma too, which is why four characters are compared.
    bool fin = sscanf(text, "$PZRQR,%d,%4s", &v, k) == 2 && v >= 0 && strncmp(k, "FIN,", 4) == 0;
    if (!fin && (m_terminated || !Due(f))) return 0;
    // Puts the FIX sentence directly before the RMC of the same epoch.
    if (f->posValid && kind == ZRPE_NMEA_RMC) SendFix(f);
    return ZrPeRqHdlr::SendNmea(kind, f, text, length);
}

void ZrPeRqHdlrPeriodic::Cleanup() {
    // A passed time-out alone does not end a periodic request; it only relaxes the accuracy.
    // Stopping, the maximum duration and the count limits do.
    if (!m_terminated && !m_durationReached) return;
    SendFin();
    CallDone();
    LogEnd();
}

// ---------------------------------------------------------------------------------------
// Single fix

ZrPeRqHdlrSingleShot::ZrPeRqHdlrSingleShot(ZrRequest* r, u32 nowMs, ZrPeKF* kf, u16 id, u8 epochTime,
                                           const ZrPeHdlrContext* ctx)
    : ZrPeRqHdlr(r, nowMs, id, epochTime),
      m_time(ctx ? ctx->time : nullptr),
      m_asst(ctx ? ctx->asst : nullptr),
      m_reported(0),
      m_ownRidSent(0),
      m_kf(kf),
      m_accInForce(0),
      m_timeoutAcc(400) {
    // A time-out of 0 is answered inside the constructor. m_timedOut makes SetFixStatus report
    // without a valid fix, and m_terminated is set after it because SetFixStatus returns early
    // once that is set.
    if (r->timeout == 0) {
        zrpe_reqhdlr_log_start(r, m_currentTime);
        m_timedOut = 1;
        SetFixStatus(&m_out);
        m_terminated = 1;
    }
}

s32 ZrPeRqHdlrSingleShot::Accuracy(u8 host) {
    s32 a = m_req->accuracy;
    s32 A = zrpe_max400(a);
    m_timeoutAcc = A;
    // Measured from the start of the request, as there is no earlier good fix to count from.
    u32 E = GetReqElapsedTimeMs();
    if (host) return CheckTimeout(m_req->timeout, E, 0) ? A : a;
    if (m_accInForce == A) return m_accInForce;
    s16 m = 0;
    s32 c = ZrPeKF::IsAccyMaskWaived(m_kf, E, &m, 0, 0) ? 0 : a;
    s32 r = A, t = m_req->timeout;
    if (a == -1) {
        c = 50;
        r = 50;
        t = -1;
        zrpe_reqhdlr_smartphone(m_kf, E, &r, &t);
    }
    // For a 50 m request with a 3 s time-out and no margin the limit becomes 400 m at 2000 ms, one
    // slack before the end, so a poor fix can still answer the request.
    if (CheckTimeout((s16)t, E, m)) c = r;
    ZR_LOG(kLogI, "DAM/Tout Smartphone SReq: %d tout:%d toutAccyMask:%d\n", (int)c, (int)t, (int)r);
    return c;
}

void ZrPeRqHdlrSingleShot::StoreFixStatus(const ZrPeFixRecord& f, u8 host) {
    m_out.CopyRecord(f);
    if (!f.posValid) return;
    s32 c = Accuracy(host);
    if (f.hAcc < (f64)c + 0.01) {
        m_out.posValid = 1;
        m_out.solVal4 = (f64)GetReqElapsedTimeMs();
        if (c == m_timeoutAcc) c = m_req->accuracy;
        m_accInForce = c;
        if (m_kf) ZrPeKF::ClearAwaitingFirstFix(m_kf);
    } else {
        m_out.posValid = 0;
        memset(m_out.usedMask, 0, sizeof m_out.usedMask);
        memset(m_out.gnssA, 0, sizeof m_out.gnssA);
        memset(m_out.gnssB, 0, sizeof m_out.gnssB);
        m_accInForce = c;
    }
}

// Reports once there is a valid fix or the time has run out. Sets m_reported afresh, overriding
// the value SendNmea left, and Cleanup ends the request by it.
void ZrPeRqHdlrSingleShot::SetFixStatus(ZrPe_FixStatus* f) {
    if (m_terminated) return;
    m_reported = f->posValid != 0;
    // A valid fix with this source bit set that misses the requested accuracy does not end the
    // wait. It is still delivered if the time-out has passed.
    if (f->posValid && f->hAcc > (f64)m_req->accuracy && (f->posSource & 4)) m_reported = 0;
    if (!m_reported && !m_timedOut) return;
    ZR_LOG(kLogI, "RequestResponse ");
    m_req->Print(kLogI);
    ZR_LOG(kLogI, "\n");
    if (!m_req->positionCb) return;
    if (f->posValid) {
        m_req->positionCb(m_req, static_cast<const ZrPeFixRecord*>(f));
        return;
    }
    // At the time-out a stored position that is recent enough is preferred; failing that, the
    // invalid fix itself goes out as the answer.
    ZrPe_FixStatus aged;
    if (AgedFix(f, &aged))
        m_req->positionCb(m_req, static_cast<const ZrPeFixRecord*>(&aged));
    else
        m_req->positionCb(m_req, static_cast<const ZrPeFixRecord*>(f));
}

// Builds a fix from the assistance position. Each condition depends on the one before, so the
// first failure leaves the rest false, and the log line shows where the chain stopped. out is
// written only when all of them hold.
bool ZrPeRqHdlrSingleShot::AgedFix(const ZrPe_FixStatus* f, ZrPe_FixStatus* out) {
    ZrPeAsstPosMgr* pm = m_asst ? &m_asst->m_asstPos : nullptr;
    bool time = m_time && m_time->HasTime();
    ZrPeGpsTime now = {};
    bool gpsTime = time && m_time->LmsToGps(m_currentTime, &now) != ZrPeTimeManager::kNoTime;
    s32 age = 0;
    bool posAge = pm && pm->GetAgeSeconds(&age);
    // A negative age is refused before the cast, which would otherwise turn it into a huge
    // unsigned number. An age equal to the request's limit still passes.
    bool ageOk = posAge && age >= 0 && (u32)age <= m_req->age;
    ZrAsstPos pos = {};
    bool posQual = ageOk && pm->GetPosition(&pos);
    ZrPeEcef ecef = {};
    bool xyz = posQual && pm->GetEcef(&ecef);
    ZrPeLla lla = {};
    bool conv = xyz && zrpe_ecef_to_lla(&ecef, &lla) != 0;
    bool ok = time && gpsTime && posAge && ageOk && posQual && xyz && conv;
    ZR_LOG(kLogI,
           "AgedFix (Time %d GpsTime %d PosAge %d AgeOK %d (%lu <= %lu) PosQual %d xyz %d ecef %d) = OK %d\n",
           (int)time, (int)gpsTime, (int)posAge, (int)ageOk, (unsigned long)age, (unsigned long)m_req->age,
           (int)posQual, (int)xyz, (int)conv, (int)ok);
    if (!ok) return false;
    ZrPe_FixStatus::Clear(out);
    out->lms = f->lms;
    ZrPeGpsTimeMod g = {now.msOfWeek, now.week, 0};
    m_time->ShiftGpsTime(age, &g);
    out->gps.week = (s16)g.week;
    out->gps.towMs = g.towMs;
    out->gps.state = 0;
    // Week and milliseconds come from the shifted time, while the finer parts are kept from the
    // current time.
    ZrPeGpsTime back = now;
    back.week = (u16)g.week;
    back.msOfWeek = g.towMs;
    ZrPeUtcTime u;
    zrpe_gps_to_utc(&back, &u);
    out->utc.year = (s16)u.year;
    out->utc.month = (s16)u.month;
    out->utc.day = (s16)u.day;
    out->utc.hour = (s16)u.hour;
    out->utc.minute = (s16)u.minute;
    out->utc.second = (s16)u.second;
    out->utc.ms = (s16)u.ms;
    out->utc.us = (s16)u.us;
    out->utc.uncUs = u.unc;
    out->posValid = 1;
    out->fixDim = 5;
    out->lat = pos.lat;
    out->lon = pos.lon;
    out->alt = pos.alt;
    out->hAcc = out->acc2 = pos.horAcc;
    out->acc3 = pos.verAcc;
    ZR_LOG(kLogI, "AgedFix %1.6f %1.6f %1.0f  (%0.1f hours old)\n", pos.lat, pos.lon, pos.alt, age / 3600.0);
    return true;
}

// Replaces the base version instead of calling it, so GSV is not thinned out here. Nothing goes
// out until there is a valid fix or the time-out has passed.
u32 ZrPeRqHdlrSingleShot::SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length) {
    if (m_terminated) return 0;
    m_reported = f->posValid != 0;
    if (!m_timedOut && !f->posValid) return 0;
    if (!m_ownRidSent) {
        m_ownRidSent = 1;
        m_ridSent = 1;
        char buf[80];
        zrpe_nmeagen_rid(buf, sizeof buf);
        Pass(buf, kLogNmea);
    }
    if (kind == ZRPE_NMEA_RMC) {
        // The interval runs from the start of the request; m_startTime is not moved on as it is in
        // the periodic handler.
        u32 d = m_epochTime ? f->lms - m_startTime : zrpe_reqhdlr_clock_ms() - m_startTime;
        char buf[80];
        zrpe_nmeagen_fix(d, buf, sizeof buf);
        Pass(buf, kLogNmea);
    }
    if (m_req->nmeaCb) m_req->nmeaCb(m_req, text, length);
    return 1;
}

void ZrPeRqHdlrSingleShot::Cleanup() {
    // Three ways to end: a report, the time-out or a stop. No FIN is sent for this kind of
    // request.
    if (!m_reported && !m_timedOut && !m_terminated) return;
    CallDone();
    LogEnd();
}

// ---------------------------------------------------------------------------------------
// Ephemeris collection

ZrPeRqHdlrCollectEph::ZrPeRqHdlrCollectEph(ZrRequest* r, u32 nowMs, u16 id, ZrPeRangeAidGen* rangeAid)
    : ZrPeRqHdlr(r, nowMs, id, 0), m_posValid(0), m_rangeAid(rangeAid), m_lookAheadLms(nowMs + 3700000u) {
    // The look-ahead set above is 3700 s after creation, and satellites are tested for usable
    // range aiding at that fixed time.
    m_decoding.Init(m_decodingWords, 3);
}

void ZrPeRqHdlrCollectEph::SetFixStatus(ZrPe_FixStatus* f) {
    if (m_terminated || !f->posValid) return;
    ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::SetFixStatus(valid)\n");
    m_posValid = 1;
}

// Decides each epoch whether collecting can stop. The set of satellites being decoded is rebuilt
// from those with flag bit 9 and a level of at least -140; a null epoch leaves it empty.
void ZrPeRqHdlrCollectEph::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    if (m_terminated) return;
    m_decoding.Clear();
    // Satellites in increasing id order.
    for (u16 id = 1; e && id <= 70; ++id) {
        const ZrPeHdlrMeas* m = e->Find(id);
        if (!m || !(m->flags & (1u << 9)) || m->level < -140.0f) continue;
        ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::m_otSvDecoding.Add(%d)\n", (int)id);
        m_decoding.Insert(id);
    }
    ZrUtlSet96 valid;
    if (m_rangeAid) {
        ZrUtlSet96 eph;
        eph.Insert(1);
        for (const ZrPeRangeAid& a : m_rangeAid->m_aEntry) {
            if (a.svId <= 0 || a.svId > 70) continue;
            if (!m_rangeAid->IsSatAidable(a.svId, m_lookAheadLms, eph)) continue;
            ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::otEphValidSet.Add(%d)\n", (int)a.svId);
            valid.Insert((u32)a.svId);
        }
    }
    ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::otEphValidSet.Cnt():%d\n", (int)valid.Count());
    // Needs a valid position at some time since the start and at least six satellites with usable
    // ephemeris.
    if (m_posValid && valid.Count() > 5) m_done = 1;
    u32 elapsed = GetReqElapsedTimeMs();
    ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::GetReqElapsedTimeMs():%lu\n", (unsigned long)elapsed);
    // Gives up after 60 s in any case, and already after 10 s if no satellite is being decoded in
    // this epoch.
    if (elapsed > 59999 || (elapsed > 9999 && m_decoding.IsEmpty())) m_done = 1;
}

void ZrPeRqHdlrCollectEph::Cleanup() {
    if (m_terminated) m_done = 1;
    if (!m_done) return;
    ZR_LOG(kLogEph, "ZrPeRqHdlrCollectEph::Cleanup():\n");
    CallDone();
}

// ---------------------------------------------------------------------------------------
// Sync-in pulse

namespace {
// Indexed by the status number, so the order has to match: 1 is the received pulse, 3 the
// time-out, 5 the abort.
const char* const kSyncinNames[] = {"ZR_SYNCIN_STAT_ARM",         "ZR_SYNCIN_STAT_RCVD_PULSE",
                                    "ZR_SYNCIN_STAT_REPORT_TIME", "ZR_SYNCIN_STAT_TOUT",
                                    "ZR_SYNCIN_STAT_FAIL",        "ZR_SYNCIN_STAT_ABORT"};
}  // namespace

ZrPeRqHdlrSyncin::ZrPeRqHdlrSyncin(ZrRequest* r, u32 nowMs, u16 id, ZrPeTimeManager* time, ZrPeAsstMgr* asst)
    : ZrPeRqHdlr(r, nowMs, id, 0),
      m_time(time),
      m_asst(asst),
      m_pulseLms(0.0),
      m_pulseGps(),
      m_precisionUs(0) {
    m_progress.Init(m_progressWords, 1);
}

// Status 1 carries the pulse's local time in value and starts the matching with a pulse time.
// Other statuses are passed on, and 3 and 4 also end the request.
void ZrPeRqHdlrSyncin::SetSyncinEvent(u32 status, f64 value, f64) {
    if (m_terminated || m_done) return;
    ZR_LOG(kLogEph, "ZrPeRqHdlrSyncin::SetSyncinEvent(%s, %f)\n",
           status <= 5 ? kSyncinNames[status] : "INVALID STATUS", value);
    if (status == 1) {
        m_pulseLms = value;
        m_progress.Insert(kPulse);
        // The local time goes out as the two 32-bit halves of the double, low first.
        u64 bits;
        memcpy(&bits, &value, sizeof bits);
        if (m_req->syncinPulseCb) m_req->syncinPulseCb(m_req, 1, (u32)bits, (u32)(bits >> 32));
    } else {
        if (m_req->syncinStatusCb) m_req->syncinStatusCb(m_req, status);
        if (status == 3 || status == 4) {
            m_progress.Insert(kFinished);
            m_done = 1;
        }
    }
    // The pulse and its GPS time can arrive in either order, so both entry points try to match
    // them.
    Progress();
}

void ZrPeRqHdlrSyncin::SetSyncinPulseTime(const void* record, u32 direction) {
    if (m_terminated || m_done || !record) return;
    const ZrPulseTimeGps* p = (const ZrPulseTimeGps*)record;
    ZR_LOG(kLogI, "SyncinPulseTime(Prec %lu,%s)\n", (unsigned long)p->precision,
           direction == 1 ? "ZR_DOWNLINK" : "ZR_UPLINK");
    m_progress.Insert(kPulseTime);
    m_pulseGps.week = p->week;
    m_pulseGps.towMs = p->towMs;
    m_pulseGps.us = p->us;
    m_pulseGps.ns = 0;
    m_precisionUs = p->precision;
    if (direction == 1) m_progress.Insert(kDownlink);
    Progress();
}

// Runs once both the pulse and its GPS time are known, and corrects the receiver's time by the
// difference between them.
void ZrPeRqHdlrSyncin::Progress() {
    if (!m_progress.IsMember(kPulse) || !m_progress.IsMember(kPulseTime)) return;
    // Uses up the pulse time, so the same record is not applied twice; the pulse itself stays
    // known for SetFixStatus.
    m_progress.Remove(kPulseTime);
    if (!m_time) return;
    // The conversion below needs a time to start from, so the record's own week and milliseconds
    // supply one if there is none.
    if (!m_time->HasTime()) {
        ZrAsstTime t = {};
        t.towMs = m_pulseGps.towMs;
        t.week = m_pulseGps.week;
        m_time->SetAsstTime(t, 1000, 2);
    }
    u32 L = (u32)m_pulseLms;
    ZrPeGpsTime g;
    m_time->LmsToGps(L, &g);
    // The difference in ms, positive when the receiver's time is ahead; 604800000 is the number of
    // ms in a week. A pulse at 5000.25, converted to 1000 ms of the same week against 998 in the
    // record, gives 0.25 + 2 = 2.25 when the finer parts agree.
    f64 d = (m_pulseLms - (f64)L) + ((f64)g.week - (f64)m_pulseGps.week) * 604800000.0 +
            ((f64)g.msOfWeek - (f64)m_pulseGps.towMs) + ((f64)g.us - (f64)m_pulseGps.us) * 0.001 +
            ((f64)g.ns - (f64)m_pulseGps.ns) * 0.000001;
    f64 off = 0, unc = 0;
    if (m_asst) m_asst->m_osc.GetOscOff(&off, &unc);
    f64 q = fabs(off) + unc;
    f64 now = (f64)m_time->m_uCurrentLms;
    // In microseconds: the record's precision plus the oscillator's drift between pulse and now.
    // 2000 ms at a relative offset of 1e-6 adds 2 us.
    u32 u = m_precisionUs + (u32)(fabs(m_pulseLms - now) * q * 1000.0);
    m_time->SetTimeCorrection(d, (f64)u);
    if (m_progress.IsMember(kDownlink)) m_done = 1;
}

void ZrPeRqHdlrSyncin::SetFixStatus(ZrPe_FixStatus* f) {
    if (m_terminated || m_done || !m_time) return;
    ZrPeGpsTime g;
    f64 corr = 0, unc = 0;
    m_time->GetCorrectedGpsTime(f->lms, &g, &corr, &unc);
    // Waits for the pulse and for a time uncertainty below 21 before the pulse's GPS time is
    // reported, which then ends the request.
    if (!m_progress.IsMember(kPulse) || g.unc >= 21) return;
    ZrPeGpsTime p;
    m_time->LmsToCorrectedGps(m_pulseLms, &p, &corr, &unc);
    ZR_LOG(kLogI, "Syncin::SetFixStatus()/%d  ulPrecUsec %lu\n", 84, (unsigned long)g.unc);
    ZrPeSyncinTime t = {p.week, p.msOfWeek, (u16)p.us, (u16)p.ns};
    if (m_req->syncinTimeCb) m_req->syncinTimeCb(m_req, 2, &t);
    m_done = 1;
}

void ZrPeRqHdlrSyncin::Cleanup() {
    if (!m_terminated && !m_done && !m_timedOut) return;
    m_done = 1;
    // A stop reports status 5, a time-out or a finishing status reports 3. Stop is tested first,
    // so it wins if both apply.
    if (m_terminated) {
        if (m_req->syncinStatusCb) m_req->syncinStatusCb(m_req, 5);
    } else if (m_timedOut || m_progress.IsMember(kFinished)) {
        if (m_req->syncinStatusCb) m_req->syncinStatusCb(m_req, 3);
    }
    CallDone();
}

// ---------------------------------------------------------------------------------------
// Queries and timer

void ZrPeRqHdlrCntin::SetCntinMeas(u32 status, f64 offset, f64 a, f64 b) {
    if (m_terminated) return;
    ZrPeRqHdlr::SetCntinMeas(status, offset, a, b);
    // Set whether or not a callback is present, so a measurement ends the query either way.
    m_done = 1;
}

void ZrPeRqHdlrCntin::Cleanup() {
    // A time-out or a stop ends the query without a measurement being delivered.
    if (m_timedOut || m_terminated) m_done = 1;
    if (m_done) CallDone();
}

ZrPeRqHdlrTimer::ZrPeRqHdlrTimer(ZrRequest* r, u32 nowMs, u16 id)
    : ZrPeRqHdlr(r, nowMs, id, 0), m_ticks(0), m_nextTick(r->startTime + r->period), m_finished(0) {}

// Fires the tick if it is due and returns the ms until the next one, or -1 after the last. The
// unsigned distance tells past from future: next 100000 and now 100250 give 4294967046, over half
// the range, so the tick is overdue. One call fires at most one tick.
s32 ZrPeRqHdlrTimer::GetTimerTick(u32 now) {
    u32 ahead = m_nextTick - now;
    if (!(ahead > 0 && ahead <= 0x80000000u)) {
        if (m_req->timerCb) m_req->timerCb(m_req);
        // Advances from the planned time and not from now, so late calls do not make the timer
        // drift.
        m_nextTick += m_req->period;
        ++m_ticks;
        if (m_ticks >= m_req->repeatCount) m_finished = 1;
    }
    return m_finished ? -1 : (s32)(m_nextTick - now);
}

void ZrPeRqHdlrTimer::Cleanup() {
    if (m_terminated || m_finished) CallDone();
}

void ZrPeRqHdlrRqdAsst::SetRqdAsstData(const void* record) {
    if (m_terminated) return;
    if (m_req->rqdAsstCb) m_req->rqdAsstCb(m_req, record);
    m_done = 1;
}

void ZrPeRqHdlrRqdAsst::Cleanup() {
    // This query has no time-out of its own: it stays open until the data arrives or it is
    // stopped.
    if (m_terminated || m_done) CallDone();
}

namespace {
// Carries the request and the group's bit through the source's plain context pointer.
struct GpsDataCtx {
    ZrRequest* r;
    u32 kind;
};
void zrpe_gpsdata_one(void* ctx, const void* record) {
    GpsDataCtx* c = (GpsDataCtx*)ctx;
    if (c->r->gpsDataCb) c->r->gpsDataCb(c->r, c->kind, record);
}
}  // namespace

// Delivers the whole answer in one go: an opening call of kind 0, the groups asked for in table
// order, and a closing call of kind 0x8000. Without a callback it just marks the query done, and
// without a source each group counts as empty.
void ZrPeRqHdlrGpsData::Deliver() {
    ZrRequest* r = m_req;
    if (!r->gpsDataCb) {
        m_done = 1;
        return;
    }
    r->gpsDataCb(r, 0, nullptr);
    // Groups that end with a (kind, null) call after their records, and single-record ones.
    static const struct {
        u32 bit;
        bool list;
    } groups[] = {{0x1, true},   {0x2, true},  {0x4, false}, {0x8, false}, {0x10, false},
                  {0x20, false}, {0x40, true}, {0x80, true}, {0x100, true}};
    for (auto& g : groups) {
        if (!(r->dataMask & g.bit)) continue;
        GpsDataCtx ctx = {r, g.bit};
        bool any = false;
        if (m_src) {
            // ForEach takes a plain function pointer, so the lambda cannot capture; the context
            // and the flag that notes a record travel in this struct.
            struct Wrap {
                GpsDataCtx* c;
                bool* any;
            } w = {&ctx, &any};
            m_src->ForEach(
                g.bit,
                [](void* p, const void* rec) {
                    Wrap* w = (Wrap*)p;
                    *w->any = true;
                    zrpe_gpsdata_one(w->c, rec);
                },
                &w);
        }
        // A list is closed by a null call even when it had records, while a single-record group
        // gets one just when it had none. Mask 0x9 with two records of kind 1 gives kinds 0, 1, 1,
        // 1, 8, 0x8000.
        if (g.list || !any) r->gpsDataCb(r, g.bit, nullptr);
    }
    r->gpsDataCb(r, 0x8000, nullptr);
    m_done = 1;
}

void ZrPeRqHdlrGpsData::Cleanup() {
    // The first cleanup both delivers the data and completes the request. A query stopped before
    // that gets its done callback without any data.
    if (!m_terminated && !m_done) Deliver();
    if (m_terminated || m_done) CallDone();
}
