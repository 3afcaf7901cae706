/*
 * Turns each accepted request into a handler built in place in a fixed slot, then feeds engine
 * events to the occupied slots in order. A request enters through AddNewRequest, which records its
 * kind and slot in two sets, and normally leaves through RequestDone, which frees a slot only once
 * its handler reports that it is done. Ending is therefore two steps: Terminate or Cleanup on the
 * handler, then RequestDone on its slot. Recompute chooses the active slot, and the GetActive
 * getters, the rare-fix answer and the log record all read that choice.
 */
#include "zrpe_reqbag.h"

#include <new>
#include <string.h>

#include "zrpe_healthrec.h"
#include "zrrequest.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

void zrpe_reqhdlr_log_start(const ZrRequest* r, u32 currentTime);

namespace {
const u32 kLogD = 7;
const u32 kLogNmea = 11;
const u32 kLogI = 6;

// Indexed directly by the status given to SetCntinMeas, so the order must follow the status values
// 0 to 5. The bound check there has to change together with the number of entries.
const char* const kCntinNames[] = {"ZR_CNTIN_NOT_USED", "ZR_CNTIN_OK",        "ZR_CNTIN_NOK",
                                   "ZR_CNTIN_NO_INPUT", "ZR_CNTIN_USER_DEAD", "ZR_CNTIN_USER_CANCEL"};
}  // namespace

ZrPeReqBag::ZrPeReqBag(const ZrSettings* settings, void* owner)
    : m_settings(settings),
      m_owner(owner),
      m_active(-1),
      m_gen(settings),
      m_nextId(0),
      m_rareFix(0),
      m_gpsData(nullptr),
      m_calOffset(0),
      m_ctx(),
      m_measEnded(nullptr) {
    // A null handler pointer is what marks a slot as free throughout this class, so the array must
    // be cleared before any other method runs.
    memset(m_handlers, 0, sizeof m_handlers);
    m_busy.Init(m_busyWords, 1);
    m_kinds.Init(m_kindWords, 1);
}

ZrPeReqBag::~ZrPeReqBag() {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        if (!m_handlers[i]) continue;
        // The request pointer is fetched first because Free destroys the handler that holds it.
        // These requests had not completed through RequestDone, so they are ended with Finish
        // rather than only released.
        ZrRequest* r = m_handlers[i]->Request();
        Free(i);
        ZrRequest::Finish(r);
    }
}

void ZrPeReqBag::Free(int i) {
    // The handler was made with placement new, so its destructor is called by hand and no memory
    // is returned; the slot's storage is simply built over by the next request. The request itself
    // and m_kinds are not touched here.
    m_handlers[i]->~ZrPeRqHdlr();
    m_handlers[i] = nullptr;
    m_busy.Remove((u32)i);
}

bool ZrPeReqBag::AddNewRequest(ZrRequest* r) {
    u8 finished = 0;
    // No filter is passed, so a single shot falls back to the one in m_ctx. The finished flag is
    // dropped: a handler that timed out at once stays in its slot until a later RequestDone, for
    // example from ExpireDue.
    return AddNewRequest(r, zrpe_reqhdlr_clock_ms(), nullptr, 0, nullptr, &finished);
}

// A false return means the bag has not taken the request, and the caller still has to end it. A
// true return with finished set to 1 still leaves the handler in its slot, so a RequestDone has to
// follow. Both id and finished may be null.
bool ZrPeReqBag::AddNewRequest(ZrRequest* r, u32 now, ZrPeKF* kf, u8 epochTime, u16* id, u8* finished) {
    if (finished) *finished = 0;
    // Only one sync-in query may be in the bag at a time. The kind set answers this without a
    // scan, and the test comes before the slot search, so a duplicate gets status 4 even when the
    // bag is full.
    if (r->kind == ZR_REQ_QUERY_SYNCIN && m_kinds.IsMember(ZR_REQ_QUERY_SYNCIN)) {
        if (r->statusCb) r->statusCb(r, 4);
        return false;
    }
    int slot = -1;
    for (int i = 0; i < ZRREQBAG_SLOTS && slot < 0; ++i)
        if (!m_handlers[i]) slot = i;
    if (slot < 0) {
        if (r->statusCb) r->statusCb(r, 3);
        return false;
    }
    // Each case builds into the union member that matches the request's kind. GetTimerPeriodMs
    // relies on this pairing when it reads the timer member straight from the storage.
    Storage& s = m_storage[slot];
    ZrPeRqHdlr* h = nullptr;
    switch (r->kind) {
        case ZR_REQ_PERIODIC:
            h = new (&s.periodic) ZrPeRqHdlrPeriodic(r, now, kf, m_nextId, epochTime);
            break;
        case ZR_REQ_SINGLE_SHOT:
            h = new (&s.single) ZrPeRqHdlrSingleShot(r, now, kf ? kf : m_ctx.kf, m_nextId, epochTime, &m_ctx);
            break;
        case ZR_REQ_MEAS_SINGLE_SHOT:
            h = new (&s.measSingle) ZrPeRqHdlrMeasSingleShot(r, now, m_nextId, &m_ctx);
            break;
        case ZR_REQ_MEAS_PERIODIC:
            h = new (&s.measPeriodic) ZrPeRqHdlrMeasPeriodic(r, now, m_nextId, &m_ctx);
            break;
        case ZR_REQ_COLLECT_EPH:
            h = new (&s.collectEph) ZrPeRqHdlrCollectEph(r, now, m_nextId, m_ctx.rangeAid);
            break;
        case ZR_REQ_QUERY_SYNCIN:
            h = new (&s.syncin) ZrPeRqHdlrSyncin(r, now, m_nextId, m_ctx.time, m_ctx.asst);
            break;
        case ZR_REQ_QUERY_CNTIN:
            h = new (&s.cntin) ZrPeRqHdlrCntin(r, now, m_nextId);
            break;
        case ZR_REQ_TIMER:
            h = new (&s.timer) ZrPeRqHdlrTimer(r, now, m_nextId);
            break;
        case ZR_REQ_QUERY_RQD_ASST_DATA:
            h = new (&s.rqd) ZrPeRqHdlrRqdAsst(r, now, m_nextId);
            break;
        case ZR_REQ_QUERY_GPS_DATA:
            h = new (&s.gpsData) ZrPeRqHdlrGpsData(r, now, m_nextId, m_gpsData);
            break;
        case ZR_REQ_FACTORY_TEST:
            h = new (&s.fact) ZrPeRqHdlrFactTest(r, now, m_nextId, m_settings, m_calOffset);
            break;
        default:
            // Request objects only come in the kinds above; anything else is a broken
            // request, refused without ending the engine.
            ZR_LOG(4, "AddNewRequest: no handler for %s\n", r->GetKindName());
            if (r->statusCb) r->statusCb(r, 3);
            return false;
    }
    // The handlers above were given m_nextId before this increment, so the id reported to the
    // caller is the handler's own. Refused requests use up no id. The counter is 16 bits wide and
    // wraps from 65535 to 0.
    u16 given = m_nextId++;
    ZR_LOG(kLogD, "AddNewRequest(id:%d) ", given);
    r->Print(kLogD);
    ZR_LOG(kLogD, "\n");
    m_handlers[slot] = h;
    m_kinds.Insert(r->kind);
    m_busy.Insert((u32)slot);
    // A handler that has already timed out is neither logged as started nor considered for the
    // active slot at this point; the caller learns of it through finished.
    if (!h->TimedOut()) {
        zrpe_reqhdlr_log_start(r, now);
        Recompute();
    } else if (finished)
        *finished = 1;
    if (id) *id = given;
    return true;
}

// Harmless for an empty or out-of-range slot, and for a handler that is still running, where only
// the active choice is refreshed. CleanupAll and ExpireDue can therefore call it for each occupied
// slot without checking first.
void ZrPeReqBag::RequestDone(int slot) {
    if (slot < 0 || slot >= ZRREQBAG_SLOTS || !m_handlers[slot]) return;
    ZrPeRqHdlr* h = m_handlers[slot];
    if (h->IsDone()) {
        ZrRequest* r = h->Request();
        // The kind is copied out now because the request must not be read after Release, when its
        // pool entry can be reused.
        u32 kind = r->kind;
        ZR_LOG(kLogD, "RequestDone ");
        r->Print(kLogD);
        Free(slot);
        // The handler called the done callback; the request goes back to its pool.
        ZrRequest::Release(r);
        // The set holds one mark per kind, not a count, so the mark is removed and then restored
        // if another handler shares the kind. With two timers and one finished, the scan finds the
        // second and TIMER stays a member. The slot must be freed before this scan, or the
        // finished handler would keep its own kind alive.
        m_kinds.Remove(kind);
        for (ZrPeRqHdlr* o : m_handlers)
            if (o && o->Request()->kind == kind) m_kinds.Insert(kind);
    }
    Recompute();
}

void ZrPeReqBag::TerminateRequest(ZrRequest* r) {
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h || h->Request() != r) continue;
        ZR_LOG(kLogD, "ZrPeReqBag: terminate request %s\n", r->GetKindName());
        // The slot stays occupied after this call; it is emptied by the next RequestDone that
        // finds the handler done. A request that is not in the bag is ignored.
        h->Terminate();
        return;
    }
}

void ZrPeReqBag::CleanupAll() {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        if (!m_handlers[i]) continue;
        m_handlers[i]->Cleanup();
        RequestDone(i);
    }
}

void ZrPeReqBag::TerminateAll() {
    // Sampled before the cleanup so that the hook fires only on a change: at least one measurement
    // request was present and none is left afterwards. An already idle bag does not call it.
    bool meas = m_kinds.IsMember(ZR_REQ_MEAS_SINGLE_SHOT) || m_kinds.IsMember(ZR_REQ_MEAS_PERIODIC);
    CleanupAll();
    bool still = m_kinds.IsMember(ZR_REQ_MEAS_SINGLE_SHOT) || m_kinds.IsMember(ZR_REQ_MEAS_PERIODIC);
    if (meas && !still && m_measEnded) m_measEnded(m_owner);
}

void ZrPeReqBag::TerminateEach() {
    for (ZrPeRqHdlr* h : m_handlers)
        if (h) h->Terminate();
}

// Hands the request back without finishing or releasing it, so the caller becomes responsible for
// it. Returns null once no slot is occupied, which lets a caller drain the bag in a loop.
ZrRequest* ZrPeReqBag::DetachFirst() {
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        if (!m_handlers[i]) continue;
        ZrRequest* r = m_handlers[i]->Request();
        Free(i);
        Recompute();
        return r;
    }
    return nullptr;
}

ZrRequest* ZrPeReqBag::Slot(int i) const {
    ZrPeRqHdlr* h = Handler(i);
    return h ? h->Request() : nullptr;
}

// The argument expressions are evaluated again for each handler, so they must have no side
// effects.
#define ZRPE_BAG_EACH(call)             \
    for (ZrPeRqHdlr * h : m_handlers) { \
        if (h) h->call;                 \
    }

void ZrPeReqBag::SetCurrentTime(u32 t) {
    ZRPE_BAG_EACH(SetCurrentTime(t));
}
void ZrPeReqBag::MarkResult() {
    ZRPE_BAG_EACH(MarkResult());
}
void ZrPeReqBag::StoreFixStatus(const ZrPeFixRecord& f, u8 host) {
    ZRPE_BAG_EACH(StoreFixStatus(f, host));
}
// Each handler receives its own stored status back, which is why this is not a plain broadcast.
// Handlers that return no fix status are skipped.
void ZrPeReqBag::SetFixStatus() {
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h) continue;
        ZrPe_FixStatus* f = h->GetFixStatus();
        if (f) h->SetFixStatus(f);
    }
}
void ZrPeReqBag::SetCntinMeas(u32 status, f64 offset, f64 a, f64 b) {
    ZR_LOG(kLogI, "CNTIN:SetCntinMeas(%s, %f, %f)[PPB]\n", status <= 5 ? kCntinNames[status] : "UNKNOWN",
           offset, a);
    ZRPE_BAG_EACH(SetCntinMeas(status, offset, a, b));
}
void ZrPeReqBag::SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) {
    ZRPE_BAG_EACH(SetFrqScanResult(svId, final, power, frequency, spread));
}
void ZrPeReqBag::SetRqdAsstData(const void* record) {
    ZRPE_BAG_EACH(SetRqdAsstData(record));
}
void ZrPeReqBag::SetSatStatus(const ZrPeHealthRec* h0) {
    ZRPE_BAG_EACH(SetSatStatus(h0));
}
void ZrPeReqBag::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    ZRPE_BAG_EACH(SetSIGMeasuement(e));
}
void ZrPeReqBag::SetSubFrameMeas(const void* sf) {
    ZRPE_BAG_EACH(SetSubFrameMeas(sf));
}

void ZrPeReqBag::SetSyncinEvent(u32 status, f64 value, f64 further) {
    ZRPE_BAG_EACH(SetSyncinEvent(status, value, further));
}
void ZrPeReqBag::SetSyncinPulseTime(const void* record, u32 direction) {
    ZRPE_BAG_EACH(SetSyncinPulseTime(record, direction));
}

void ZrPeReqBag::OutputNmea(const ZrPeHealthRec* health, bool optionalSvd, bool forcePfm) {
    char buf[ZRPE_NMEA_BUF];
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h) continue;
        ZrPe_FixStatus* f = h->GetFixStatus();
        if (!f) continue;
        // An empty buffer means the formatter had nothing to say, and it is skipped. The sentence
        // is logged only when the handler's SendNmea returns true.
        auto send = [&](u32 kind) {
            if (!buf[0]) return;
            if (h->SendNmea(kind, f, buf, (u32)strlen(buf))) ZR_LOG(kLogNmea, "ZR_NMEA[%d][%s", h->Id(), buf);
        };
        // One generator serves all handlers, so it is reset for each of them; otherwise the second
        // handler would continue where the first one stopped.
        m_gen.Reset();
        ZrPeNmeaGen::FormatUtcTime(*f);
        // The generator's first sentence goes out ahead of the extra ones, and its remaining
        // sentences follow in the loop at the end. Its sentences carry the kind that Next returns,
        // the extra ones kind 0.
        u32 k = m_gen.Next(*f, buf, sizeof buf);
        send(k);
        zrpe_nmeagen_sta(*f, buf, sizeof buf);
        send(0);
        zrpe_nmeagen_sat(*f, buf, sizeof buf);
        send(0);
        if (health) {
            zrpe_nmeagen_sio(*health, buf, sizeof buf);
            send(0);
        }
        zrpe_nmeagen_hla(*f, buf, sizeof buf);
        send(0);
        zrpe_nmeagen_lsq(*f, buf, sizeof buf);
        send(0);
        if (health && (forcePfm || health->swState != 1)) {
            zrpe_nmeagen_pfm(*health, buf, sizeof buf);
            send(0);
        }
        if (optionalSvd && health && health->svCount) {
            zrpe_nmeagen_svd(*health, buf, sizeof buf);
            send(0);
        }
        zrpe_nmeagen_pps(*f, buf, sizeof buf);
        send(0);
        // The bound of 64 ends the loop even if the generator never reports that it is done.
        for (int guard = 0; guard < 64 && !m_gen.IsDone(); ++guard) {
            k = m_gen.Next(*f, buf, sizeof buf);
            send(k);
        }
    }
}

void ZrPeReqBag::ExpireDue() {
    // The clock is read once, so all handlers are judged against the same moment.
    u32 now = zrpe_reqhdlr_clock_ms();
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        if (!m_handlers[i]) continue;
        m_handlers[i]->SetCurrentTime(now);
        m_handlers[i]->Cleanup();
        RequestDone(i);
    }
}

// Picks the request with the least time left, looking at position and factory test requests first
// and at the others only if the first pass found none. For example, a 30 s request after 12000 ms
// has 18000 ms left and beats a 20 s request after 1000 ms, which has 19000 ms. On a tie the lower
// slot wins. With no handlers the result is -1, which Handler turns into null.
void ZrPeReqBag::Recompute() {
    m_active = -1;
    u32 best = 0;
    for (int pass = 0; pass < 2 && m_active < 0; ++pass) {
        for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
            ZrPeRqHdlr* h = m_handlers[i];
            if (!h) continue;
            u32 kind = h->Request()->kind;
            bool position = kind <= 3 || kind == ZR_REQ_FACTORY_TEST;
            if (position != (pass == 0)) continue;
            // Signed 64-bit arithmetic lets an overdue request go negative, to be clamped to 0 on
            // the next line, instead of wrapping to a huge remaining time.
            s64 rem = (s64)h->Request()->timeout * 1000 - (s64)h->GetReqElapsedTimeMs();
            u32 r = rem < 0 ? 0 : (u32)rem;
            if (m_active < 0 || r < best) {
                m_active = i;
                best = r;
            }
        }
    }
}

// Periodic requests take precedence over the active one. With several of them, the accuracy of the
// one in the highest slot is returned.
s32 ZrPeReqBag::GetAccuracyMaskForKf() const {
    if (!m_kinds.IsMember(ZR_REQ_PERIODIC)) return GetActiveAccuracy();
    s32 acc = -1;
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h || h->Request()->kind != ZR_REQ_PERIODIC) continue;
        acc = h->Request()->accuracy;
        ZR_LOG(kLogI, "ZrPeReqBag::GetAccuracyMaskForKf  using periodic accuracy %d\n", (int)acc);
    }
    return acc;
}

// Any periodic request rules this mode out, whichever request is active. Otherwise the active
// request decides: a single shot of either type qualifies only with a time-out of 2 s or more.
bool ZrPeReqBag::IsRareFixMode() const {
    if (m_kinds.IsMember(ZR_REQ_PERIODIC)) return false;
    ZrPeRqHdlr* h = Handler(m_active);
    if (!h) return m_rareFix;
    u32 k = h->Request()->kind;
    if ((k == ZR_REQ_SINGLE_SHOT || k == ZR_REQ_MEAS_SINGLE_SHOT) && h->Request()->timeout > 1) {
        ZR_LOG(kLogI, "RareFixMode enabled by single shot request\n");
        return true;
    }
    return false;
}

s32 ZrPeReqBag::GetActiveTimeoutS() const {
    ZrPeRqHdlr* h = Handler(m_active);
    return h ? h->Request()->timeout : -1;
}

s32 ZrPeReqBag::GetActiveAccuracy() const {
    ZrPeRqHdlr* h = Handler(m_active);
    return h ? h->Request()->accuracy : -1;
}

s32 ZrPeReqBag::GetActiveRemainingMs() const {
    ZrPeRqHdlr* h = Handler(m_active);
    if (!h || h->Request()->timeout < 1) return -1;
    s64 rem = (s64)h->Request()->timeout * 1000 - (s64)h->GetReqElapsedTimeMs();
    return rem < 0 ? 0 : (s32)rem;
}

u32 ZrPeReqBag::GetReqElapsedTimeMs() const {
    ZrPeRqHdlr* h = Handler(m_active);
    return h ? h->GetReqElapsedTimeMs() : 0;
}

bool ZrPeReqBag::GetFactoryTestSvIds(ZrUtlSet96& set) const {
    bool any = false;
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h || h->Request()->kind != ZR_REQ_FACTORY_TEST) continue;
        s16 sv = h->Request()->satellite;
        // Only 1 to 95 can be stored in the 96-member set. The caller's set is added to, not
        // cleared.
        if (sv == 255 || sv < 1 || sv > 95) continue;
        set.Insert((u32)sv);
        any = true;
    }
    return any;
}

void ZrPeReqBag::LogActive() const {
    ZrPeRqHdlr* h = Handler(m_active);
    ZrUtlSlogCodec rec;
    rec.Init(38, 1);
    if (h) {
        u32 k = h->Request()->kind;
        // Both branches must write the same fields in the same order and widths, since the record
        // has one layout. An active request with a time-out below 1 s logs -1 as its remaining
        // time, while no active request logs 0.
        zrutl_slog_write_s16(&rec, h->Request()->timeout);
        zrutl_slog_write_s32(&rec, GetActiveRemainingMs());
        zrutl_slog_write_u32(&rec, h->GetReqElapsedTimeMs());
        zrutl_slog_write_s32(&rec, h->Request()->accuracy);
        zrutl_slog_write_u8(&rec, k == ZR_REQ_SINGLE_SHOT || k == ZR_REQ_MEAS_SINGLE_SHOT);
    } else {
        zrutl_slog_write_s16(&rec, -1);
        zrutl_slog_write_s32(&rec, 0);
        zrutl_slog_write_u32(&rec, 0);
        zrutl_slog_write_s32(&rec, -1);
        zrutl_slog_write_u8(&rec, 0);
    }
    rec.Emit(nullptr);
}

u32 ZrPeReqBag::GetMinPeriodMs() const {
    // Zero doubles as "nothing found yet" and as the answer when there is no periodic request.
    // Periods of 1000 and 500 give 500.
    u32 m = 0;
    for (ZrPeRqHdlr* h : m_handlers) {
        if (!h) continue;
        u32 k = h->Request()->kind;
        if (k != ZR_REQ_PERIODIC && k != ZR_REQ_MEAS_PERIODIC) continue;
        u32 p = h->Request()->period;
        if (m == 0 || p < m) m = p;
    }
    return m;
}

s32 ZrPeReqBag::GetFactoryTestItems() const {
    for (ZrPeRqHdlr* h : m_handlers)
        if (h && h->Request()->kind == ZR_REQ_FACTORY_TEST) return h->Request()->testItems;
    return -1;
}

s32 ZrPeReqBag::GetTimerPeriodMs(u32 now) {
    u32 best = 0xFFFFFFFFu;
    bool any = false;
    for (int i = 0; i < ZRREQBAG_SLOTS; ++i) {
        ZrPeRqHdlr* h = m_handlers[i];
        if (!h || h->Request()->kind != ZR_REQ_TIMER) continue;
        // The tick getter is reached through the union member, which is valid only because the
        // kind check above proves that a timer handler was built in this slot.
        u32 t = (u32)m_storage[i].timer.GetTimerTick(now);
        any = true;
        if (t < best) best = t;
    }
    return any ? (s32)best : -1;
}
