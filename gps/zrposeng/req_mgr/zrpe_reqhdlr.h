// Request handlers: one per accepted request, built by the request bag in one of its six
// slots. The base keeps the request, its id, its own copy of the fix status, the time-out
// bookkeeping, the FIN counters and the NMEA output path with its GSV decimation.
//
// Ground rules
// - Main thread only, inside the bag's per-epoch calls: SetCurrentTime, StoreFixStatus,
//   SetSIGMeasuement, the sentence set (SendNmea), SetFixStatus, then Cleanup.
// - A handler never frees its request: Cleanup marks it done and calls the request's
//   done callback once; the bag then releases the request.
// - Terminate only marks; the handler ends at its next Cleanup.
#pragma once

#include "zr_types.h"
#include "zrpe_facttest_item.h"
#include "zrpe_fixstatus.h"
#include "zrrequest.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrRequest;
class ZrPeKF;
class ZrPeHealthRec;
class ZrSettings;
class ZrPeTimeManager;
class ZrPeAsstMgr;
class ZrPeRangeAidGen;
class LtsMgr;

// The position engine's objects that handlers read: null members are simply absent (the
// handler then behaves as if that manager knew nothing).
struct ZrPeHdlrContext {
    ZrPeTimeManager* time;
    ZrPeAsstMgr* asst;
    ZrPeRangeAidGen* rangeAid;
    ZrPeKF* kf;
    LtsMgr* lts;  // the satellites' time-of-week slots
};

// The log clock in ms (0 while the engine has no log record).
u32 zrpe_reqhdlr_clock_ms();

// What the factory test and the measurement handlers read of one epoch's measurement.
struct ZrPeHdlrMeas {
    u16 svId;
    u32 flags;    // bit n = flag n; 1 usable, 4 and 5 time checks, 8 report (bit-synchronised), 9 decoding
    u32 state;    // tracking state: 1-3 multipath grades
    f32 level;    // dBm
    f64 doppler;  // fraction of the carrier
    f64 dopplerUnc;
    f64 prErrS;       // pseudorange error, s
    f64 txTimeS;      // transmit time, s of week
    f64 accRngSubMs;  // the tracker's averaged sub-millisecond range, ms; 0 = none
    u32 msCount;      // whole milliseconds tracked
    u32 epochCount;
    f64 quality;
    u8 propagated;  // carried over from an earlier epoch
};

struct ZrPeHdlrEpoch {
    u32 timeTag;  // ms
    u32 count;
    const ZrPeHdlrMeas* meas;
    const ZrPeHdlrMeas* Find(u16 svId) const {
        for (u32 i = 0; i < count; ++i)
            if (meas[i].svId == svId) return &meas[i];
        return nullptr;
    }
};

class ZrPeRqHdlr : public ZrUtlPatchBase {
  public:
    ZrPeRqHdlr(ZrRequest* r, u32 nowMs, u16 id, u8 epochTime);
    ~ZrPeRqHdlr() override {}

    virtual bool CheckTimeout(s16 timeoutS, u32 elapsedMs, s32 marginMs);
    virtual void SetFixStatus(ZrPe_FixStatus* f) {}
    virtual void Reserved1() {}
    virtual u32 SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length);
    virtual void SetCntinMeas(u32 status, f64 offset, f64 a, f64 b);
    virtual void SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) {}
    virtual void SetSIGMeasuement(const ZrPeHdlrEpoch* e) {}
    virtual void SetSubFrameMeas(const void* sf) {}
    virtual void SetRqdAsstData(const void* record) {}
    virtual void SetSatStatus(const ZrPeHealthRec* h) {}
    virtual void SetCurrentTime(u32 t);
    virtual u64 Reserved2() { return 0; }
    virtual void SetSyncinEvent(u32 status, f64 value, f64 further) {}
    virtual void SetSyncinPulseTime(const void* record, u32 precision) {}
    virtual u32 Reserved3(u32) { return 0; }
    virtual void StoreFixStatus(const ZrPeFixRecord& f, u8 host);
    virtual ZrPe_FixStatus* GetFixStatus() { return &m_fix; }
    virtual void MarkResult() { m_result = 1; }
    virtual void SendFin();
    virtual void Terminate() { m_terminated = 1; }
    virtual void Cleanup() {}
    virtual bool IsDone() = 0;
    virtual void Reserved4(u32) {}

    u32 GetReqElapsedTimeMs() const;
    // The binary-log record (type 51) of a request that ended.
    void LogEnd() const;
    ZrRequest* Request() const { return m_req; }
    u16 Id() const { return m_id; }
    bool TimedOut() const { return m_timedOut; }
    bool Terminated() const { return m_terminated; }

  protected:
    // Passes a sentence to the request's NMEA callback and logs it.
    void Pass(const char* text, u32 code);
    void SendRidOnce();
    void CallDone();

    ZrRequest* m_req;
    u8 m_ridSent;
    u8 m_finSent;
    u8 m_done;
    u8 m_terminated;
    u8 m_timedOut;
    u8 m_durationReached;
    u8 m_firstFixSeen;
    u32 m_currentTime;
    u32 m_startTime;
    s16 m_nmeaCounter;
    s16 m_timeoutSlack;
    u32 m_result;
    ZrPe_FixStatus m_fix;
    u16 m_id;
    u8 m_epochTime;
    u32 m_fixCount;
    u32 m_psFixCount;
};

class ZrPeRqHdlrPeriodic : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrPeriodic(ZrRequest* r, u32 nowMs, ZrPeKF* kf, u16 id, u8 epochTime);
    bool CheckTimeout(s16 timeoutS, u32 elapsedMs, s32 marginMs) override;
    void SetFixStatus(ZrPe_FixStatus* f) override;
    u32 SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length) override;
    void SetCurrentTime(u32 t) override;
    void StoreFixStatus(const ZrPeFixRecord& f, u8 host) override;
    ZrPe_FixStatus* GetFixStatus() override { return &m_out; }
    void Cleanup() override;
    bool IsDone() override { return m_done; }

    s32 AccuracyInForce() const { return m_accInForce; }

  private:
    s32 Accuracy(u8 host);
    bool Due(const ZrPe_FixStatus* f) const;
    void SendFix(const ZrPe_FixStatus* f);

    u8 m_timeoutLatch;
    u32 m_sinceReport;
    u32 m_sinceGoodFix;
    s32 m_attempts;
    s32 m_validReports;
    u32 m_lastReportTime;
    ZrPeKF* m_kf;
    s32 m_accInForce;
    s32 m_timeoutAcc;
    ZrPe_FixStatus m_out;
    s32 m_goodFixes;
    u32 m_lastGoodFixTime;
    u8 m_fixSent;
};

class ZrPeRqHdlrSingleShot : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrSingleShot(ZrRequest* r, u32 nowMs, ZrPeKF* kf, u16 id, u8 epochTime,
                         const ZrPeHdlrContext* ctx = nullptr);
    void SetFixStatus(ZrPe_FixStatus* f) override;
    u32 SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length) override;
    void StoreFixStatus(const ZrPeFixRecord& f, u8 host) override;
    ZrPe_FixStatus* GetFixStatus() override { return &m_out; }
    void Cleanup() override;
    bool IsDone() override { return m_done; }

  private:
    s32 Accuracy(u8 host);
    // The fix from the assistance position when it is young enough; false otherwise.
    bool AgedFix(const ZrPe_FixStatus* f, ZrPe_FixStatus* out);

    ZrPeTimeManager* m_time;
    ZrPeAsstMgr* m_asst;
    u8 m_reported;
    u8 m_ownRidSent;
    ZrPeKF* m_kf;
    s32 m_accInForce;
    s32 m_timeoutAcc;
    ZrPe_FixStatus m_out;
};

class ZrPeRqHdlrCntin : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrCntin(ZrRequest* r, u32 nowMs, u16 id) : ZrPeRqHdlr(r, nowMs, id, 0) {}
    void SetCntinMeas(u32 status, f64 offset, f64 a, f64 b) override;
    void Cleanup() override;
    bool IsDone() override { return m_done; }
};

// Collects ephemerides: ends when a valid fix was seen and more than five satellites can be
// aided from ephemeris an hour ahead, after 60 s, or after 10 s with nothing decoding.
class ZrPeRqHdlrCollectEph : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrCollectEph(ZrRequest* r, u32 nowMs, u16 id, ZrPeRangeAidGen* rangeAid);
    void SetFixStatus(ZrPe_FixStatus* f) override;
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e) override;
    void Cleanup() override;
    bool IsDone() override { return m_done; }

  private:
    u32 m_decodingWords[3];
    ZrUtlSet m_decoding;
    u8 m_posValid;
    ZrPeRangeAidGen* m_rangeAid;
    u32 m_lookAheadLms;
};

// A sync-in pulse query: the pulse's local time from the chip and its GPS time from the
// host correct the time manager; the corrected time of the pulse goes back to the host.
class ZrPeRqHdlrSyncin : public ZrPeRqHdlr {
  public:
    enum { kPulse = 1, kPulseTime = 2, kDownlink = 3, kFinished = 5 };
    ZrPeRqHdlrSyncin(ZrRequest* r, u32 nowMs, u16 id, ZrPeTimeManager* time, ZrPeAsstMgr* asst);
    void SetSyncinEvent(u32 status, f64 value, f64 further) override;
    void SetSyncinPulseTime(const void* record, u32 direction) override;
    void SetFixStatus(ZrPe_FixStatus* f) override;
    void Cleanup() override;
    bool IsDone() override { return m_done; }

    bool Has(u32 member) const { return m_progress.IsMember(member); }

  private:
    void Progress();

    ZrPeTimeManager* m_time;
    ZrPeAsstMgr* m_asst;
    f64 m_pulseLms;
    ZrPeSyncinTime m_pulseGps;
    u32 m_precisionUs;
    u32 m_progressWords[1];
    ZrUtlSet m_progress;
};

class ZrPeRqHdlrTimer : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrTimer(ZrRequest* r, u32 nowMs, u16 id);
    // -1 when finished, else the ms until the next tick.
    s32 GetTimerTick(u32 now);
    void Cleanup() override;
    bool IsDone() override { return m_done; }

  private:
    u32 m_ticks;
    u32 m_nextTick;
    u8 m_finished;
};

class ZrPeRqHdlrRqdAsst : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrRqdAsst(ZrRequest* r, u32 nowMs, u16 id) : ZrPeRqHdlr(r, nowMs, id, 0) {}
    void SetRqdAsstData(const void* record) override;
    void Cleanup() override;
    bool IsDone() override { return m_done; }
};

// The assistance data a GPS-data query hands out, per group of its data mask. A group
// whose source is missing delivers only its closing (kind, null) call.
struct ZrPeGpsDataSource {
    virtual ~ZrPeGpsDataSource() {}
    // Calls fn for each record of the kind (1 ephemeris, 2 almanac, 4 time, 8 position,
    // 16 ionosphere, 32 UTC, 64 SBAS, 128 GLONASS almanac, 256 QZSS almanac).
    virtual void ForEach(u32 kind, void (*fn)(void* ctx, const void* record), void* ctx) = 0;
};

class ZrPeRqHdlrGpsData : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrGpsData(ZrRequest* r, u32 nowMs, u16 id, ZrPeGpsDataSource* src)
        : ZrPeRqHdlr(r, nowMs, id, 0), m_src(src) {}
    void Cleanup() override;
    bool IsDone() override { return m_done; }

  private:
    void Deliver();
    ZrPeGpsDataSource* m_src;
};

class ZrPeRqHdlrFactTest : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrFactTest(ZrRequest* r, u32 nowMs, u16 id, const ZrSettings* settings, f64 calOffset);
    u32 SendNmea(u32 kind, const ZrPe_FixStatus* f, const char* text, u32 length) override;
    void SetCntinMeas(u32 status, f64 offset, f64 a, f64 b) override;
    void SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) override;
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e) override;
    void SetSubFrameMeas(const void*) override {}
    void SetSatStatus(const ZrPeHealthRec* h) override;
    void Cleanup() override;
    bool IsDone() override { return m_ownDone; }

    const ZrFactTestItem& Item(int i) const { return m_cur[i]; }
    const ZrSettings* Settings() const { return m_settings; }

  private:
    void UpdateItem(ZrFactTestItem* r, const ZrPeHdlrEpoch* e);
    bool Complete(const ZrFactTestItem& it, s32 n) const;

    u8 m_ownDone;
    u8 m_ownRidSent;
    ZrFactTestItem m_cur[2];
    ZrFactTestItem m_prev[2];
    const ZrSettings* m_settings;
    f64 m_calOffset;
};
