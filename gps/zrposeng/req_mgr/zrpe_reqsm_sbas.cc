// SBAS satellites are worth a tracking channel only while their corrections arrive and
// are usable: each is verified (240 s of message counting), then tracked or put on
// probation, and disabled for good by a bad URA or a type-0 message.
#include <string.h>

#include "zrpe_msmtmgr.h"
#include "zrpe_reqsm.h"
#include "zrutl_log.h"

namespace {
const u32 kLogSbas = 7;
const u32 kLogSbasState = 6;
}  // namespace

// Moves the record to state 4 and returns true if the satellite is, or already was, disabled. With
// a null view only the existing state counts.
bool ZrReqSm::SbasCheckDisabled(ZrReqSmSbasRec& r, ZrReqSmWaasView* waas) {
    u8 ura = 0;
    if (waas && waas->GetSbasSat(r.svId, &ura)) {
        u32 left = waas->GetEphTimeLeft(r.svId);
        // A bad URA counts only while the ephemeris has time left, so an expired one cannot
        // disable the satellite.
        if (left > 0 && ura > 6) {
            r.state = 4;
            ZR_LOG(kLogSbasState,
                   "SbasStateMachine: Permantently disabled SvId:%d due to URA:%d.  EphTimeLeft:%d\n", r.svId,
                   ura, (int)left);
        }
    }
    if (waas && waas->IsMsg0Received(r.svId)) {
        r.state = 4;
        ZR_LOG(kLogSbasState, "SbasStateMachine: Permantently disabled SvId:%d due to Msg 0 received.\n",
               r.svId);
    }
    return r.state == 4;
}

// Returns whether the satellite should have a channel now. States: 0 starts verification, 1
// verifies, 2 is probation, 3 tracks, 4 is disabled.
bool ZrReqSm::SbasStateMachine(u32 id) {
    ZR_ASSERT(id >= 33 && id <= 51);
    ZrReqSmSbasRec* r = nullptr;
    for (auto& t : sbasTrack)
        if (t.svId == id) r = &t;
    // Without a record for this satellite, the first slot with svId 0 is taken; when none is free
    // the answer is false.
    for (auto& t : sbasTrack) {
        if (r) break;
        if (t.svId == 0) {
            memset(&t, 0, sizeof t);
            t.svId = (u8)id;
            r = &t;
        }
    }
    if (!r || !sbasMsmt || !sbasWaas) return false;
    f32 sep = sbasMsmt->m_fSep;
    if (sep < -7.0f) {
        r->state = 0;
        // Logged only when the value changes, so repeated calls with the same low SEP stay quiet.
        if (sep != r->lastSep) {
            r->lastSep = sep;
            ZR_LOG(kLogSbas, "SbasStateMachine:SEP too low  SvId:%d  SEP:%.2f\n", (int)id, (double)sep);
        }
        return false;
    }
    u32 now = sbasMsmt->GetMeasLms();
    switch (r->state) {
        case 0:
            r->verifyStartLms = now;
            r->verifyEndLms = now + 240000;
            // Baseline for the count: messages received before verification must not help the
            // satellite pass.
            r->msgCount0 = sbasWaas->GetMsgCount(id);
            r->state = 1;
            ZR_LOG(kLogSbasState, "SbasStateMachine:Verify  SvId:%d  EndLms:%d  SEP:%.2f\n", (int)id,
                   (int)r->verifyEndLms, (double)sep);
            break;
        case 1:
            break;
        case 2:
            // Even when probation ends, this call answers false; verification starts on the next
            // one.
            if (now >= r->probationEndLms) r->state = 0;
            return false;
        case 3:
            if (SbasCheckDisabled(*r, sbasWaas)) return false;
            if (now < r->trackEndLms) return true;
            // Still true, so the channel is kept while the next call starts a new verification.
            r->state = 0;
            return true;
        default:
            return false;
    }
    bool answer = false;
    u8 ura = 0;
    if (!SbasCheckDisabled(*r, sbasWaas) && sbasWaas->GetSbasSat(id, &ura)) {
        u32 left = sbasWaas->GetEphTimeLeft(id);
        // A usable ephemeris cuts verification short. Tracking ends 120 s before the ephemeris
        // does: with 300 s left, trackEndLms is now + 180000.
        if (left > 120) {
            r->state = 3;
            r->trackEndLms = now - 120000 + left * 1000;
            ZR_LOG(kLogSbasState, "SbasStateMachine:Track  SvId:%d  Eph:{URA:%d  TimeLeftS:%d}  EndLms:%d\n",
                   (int)id, ura, (int)left, (int)r->trackEndLms);
            answer = true;
        }
    }
    // State 3 or 4 was set just above, so the message count no longer matters.
    if (r->state != 1) return answer;
    if (now >= r->verifyEndLms) {
        u32 m = sbasWaas->GetMsgCount(id) - r->msgCount0;
        // messages per second in percent, as m * 100000 / ms so that 120 in 240 s is 50 exactly
        f32 p = (f32)m * 100000.0f / (f32)(now - r->verifyStartLms);
        // 119 messages in 240 s give about 49.6 and lead to ten minutes of probation; 120 give 50
        // and pass.
        if (p < 50.0f) {
            r->state = 2;
            r->probationEndLms = now + 600000;
            ZR_LOG(kLogSbasState, "SbasStateMachine:Probation  SvId:%d  numMsgs:%d  perc:%.1f  EndLms:%d\n",
                   (int)id, (int)m, (double)p, (int)r->probationEndLms);
            return answer;
        }
        r->state = 3;
        r->trackEndLms = now + 600000;
        ZR_LOG(kLogSbasState,
               "SbasStateMachine:Track  SvId:%d  Eph:{Not recevied}  numMsgs:%d  perc:%.1f  EndLms:%d\n",
               (int)id, (int)m, (double)p, (int)r->trackEndLms);
        return true;
    }
    // Verification is still running, and the satellite must keep its channel for its messages to
    // be counted.
    return true;
}
