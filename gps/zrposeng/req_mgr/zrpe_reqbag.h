// The request bag: the handlers of the accepted requests, one per slot (six slots, each
// handler constructed in place). It hands every handler the position engine's events,
// runs each position epoch's NMEA sentence set through each handler, and removes a
// handler (releasing its request) once the handler reports that it is done.
//
// Ground rules
// - Main thread only, inside engine API calls and the event pump.
// - Nothing allocates: handlers live in the slot storage; requests belong to the engine
//   and are released here only after their done callback ran.
// - Refusals go to the request's status callback: 3 no free slot or an unknown kind, 4 a
//   second sync-in query.
#pragma once

#include "zr_types.h"
#include "zrpe_nmeagen.h"
#include "zrpe_reqhdlr.h"
#include "zrpe_reqhdlr_meas.h"
#include "zrutl_set.h"

class ZrRequest;
class ZrSettings;
class ZrPeKF;
class ZrPeHealthRec;

enum { ZRREQBAG_SLOTS = 6 };

class ZrPeReqBag {
  public:
    explicit ZrPeReqBag(const ZrSettings* settings = nullptr, void* owner = nullptr);
    // Called by TerminateAll when the last measurement request has gone (the owner then
    // keeps the receiver warm for a while).
    void SetMeasEndedHook(void (*hook)(void* owner)) { m_measEnded = hook; }
    ~ZrPeReqBag();

    // Builds the handler of the request's kind in the first free slot. False when refused
    // (status callback 3 or 4). finished is set when the handler timed out at once.
    bool AddNewRequest(ZrRequest* r, u32 nowMs, ZrPeKF* kf, u8 epochTime, u16* id, u8* finished);
    bool AddNewRequest(ZrRequest* r);
    // Completes the slot's request when its handler is done.
    void RequestDone(int slot);
    void TerminateRequest(ZrRequest* r);
    // Cleanup and RequestDone for every slot.
    void TerminateAll();
    void TerminateEach();
    ZrRequest* DetachFirst();

    // Broadcasts, slots in order.
    void SetCurrentTime(u32 t);
    void MarkResult();
    void StoreFixStatus(const ZrPeFixRecord& f, u8 host);
    void SetFixStatus();
    void SetCntinMeas(u32 status, f64 offsetPpb, f64 a, f64 b);
    void SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread);
    void SetRqdAsstData(const void* record);
    void SetSatStatus(const ZrPeHealthRec* h);
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e);
    void SetSubFrameMeas(const void* sf);
    void SetSyncinEvent(u32 status, f64 value, f64 further);
    void SetSyncinPulseTime(const void* record, u32 direction);
    // Every handler's Cleanup, then RequestDone of its slot.
    void CleanupAll();
    // The sentence set of one position epoch for every handler with a fix status.
    void OutputNmea(const ZrPeHealthRec* health, bool optionalSvd, bool forcePfm);
    // Ends what has timed out or run its course on the log clock (the request state
    // machine's epochs do this until they drive the bag).
    void ExpireDue();

    bool IsEmpty() const { return m_busy.IsEmpty(); }
    u32 Count() const { return m_busy.Count(); }
    ZrRequest* Slot(int i) const;
    ZrPeRqHdlr* Handler(int i) const { return (i >= 0 && i < ZRREQBAG_SLOTS) ? m_handlers[i] : nullptr; }
    s32 GetAccuracyMaskForKf() const;
    bool IsRareFixMode() const;
    s32 GetActiveTimeoutS() const;
    s32 GetActiveAccuracy() const;
    // Time-out x 1000 minus elapsed (0 once passed); -1 without an active request or when
    // its time-out is below 1 s.
    s32 GetActiveRemainingMs() const;
    u32 GetReqElapsedTimeMs() const;
    // Adds the satellites of the factory tests (255 left out); true when any was added.
    bool GetFactoryTestSvIds(ZrUtlSet96& set) const;
    // Binary-log record 38 of the active request.
    void LogActive() const;
    u32 GetMinPeriodMs() const;
    s32 GetFactoryTestItems() const;
    s32 GetTimerPeriodMs(u32 now);
    bool IsKindActive(u32 kind) const { return m_kinds.IsMember(kind); }
    s32 ActiveIndex() const { return m_active; }
    void* Owner() const { return m_owner; }

    void SetGpsDataSource(ZrPeGpsDataSource* s) { m_gpsData = s; }
    // The position engine's managers the handlers read (time, assistance, range aid).
    void SetContext(const ZrPeHdlrContext& c) { m_ctx = c; }
    void SetFactoryCalOffset(f64 db) { m_calOffset = db; }

  private:
    void Recompute();
    void Free(int slot);

    union Storage {
        Storage() {}
        ~Storage() {}
        ZrPeRqHdlrPeriodic periodic;
        ZrPeRqHdlrSingleShot single;
        ZrPeRqHdlrCntin cntin;
        ZrPeRqHdlrTimer timer;
        ZrPeRqHdlrRqdAsst rqd;
        ZrPeRqHdlrGpsData gpsData;
        ZrPeRqHdlrFactTest fact;
        ZrPeRqHdlrMeasSingleShot measSingle;
        ZrPeRqHdlrMeasPeriodic measPeriodic;
        ZrPeRqHdlrCollectEph collectEph;
        ZrPeRqHdlrSyncin syncin;
    };
    Storage m_storage[ZRREQBAG_SLOTS];
    ZrPeRqHdlr* m_handlers[ZRREQBAG_SLOTS];
    const ZrSettings* m_settings;
    void* m_owner;
    u32 m_busyWords[1];
    ZrUtlSet m_busy;
    u32 m_kindWords[1];
    ZrUtlSet m_kinds;
    s32 m_active;
    ZrPeNmeaGen m_gen;
    u16 m_nextId;
    u8 m_rareFix;
    ZrPeGpsDataSource* m_gpsData;
    f64 m_calOffset;
    ZrPeHdlrContext m_ctx;
    void (*m_measEnded)(void* owner);
};
