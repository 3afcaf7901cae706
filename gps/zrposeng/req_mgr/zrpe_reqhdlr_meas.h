// Measurement request handlers: instead of a position they hand the request's measurement
// callback the epoch's satellite measurements (satellite, C/N0, Doppler, code phase), the
// form network-assisted positioning needs.
//
// ZrPeRqHdlrMeas is the position engine's part of them; the form here reports the usable
// measurements of an epoch, strongest first, without the engine's quality rules and
// predicted measurements, which come with the position engine.
#pragma once

#include "zrpe_reqhdlr.h"

enum { ZRPE_MEASRPT_MAX = 12 };

// The measurement report, handed to the callback by address.
struct ZrPeMeasReport {
    u32 timeUncMs;
    u32 towMod;  // time of week modulo 14,400,000 ms
    u32 towMs;
    u32 accuracy;  // m, 65535 = unknown
    u32 count;
    struct Entry {
        u32 satellite;  // SV id - 1
        u32 cn0;        // dB-Hz
        s32 doppler;    // 0.2 Hz
        u32 wholeChips;
        u32 fracChips;  // 1/1024 chip
        u32 multipath;
        u32 rmsCode;
        u32 reserved;
    } entry[ZRPE_MEASRPT_MAX];
};

class ZrPeRqHdlrMeas : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrMeas(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx);
    void SetFixStatus(ZrPe_FixStatus* f) override;
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e) override;
    void Reserved4(u32 v) override { m_lastValue = (u8)v; }

    bool Reported() const { return m_reported; }
    bool PosValid() const { return m_bPosValid; }

  protected:
    u8 m_reported;
    u8 m_due;  // the periodic variant's period expired
    u8 m_bPosValid;
    u8 m_lastValue;
    ZrPeTimeManager* m_time;
    ZrPeKF* m_kf;
};

class ZrPeRqHdlrMeasSingleShot : public ZrPeRqHdlrMeas {
  public:
    ZrPeRqHdlrMeasSingleShot(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx)
        : ZrPeRqHdlrMeas(r, nowMs, id, ctx) {}
    void Cleanup() override;
    bool IsDone() override { return m_done; }
};

class ZrPeRqHdlrMeasPeriodic : public ZrPeRqHdlrMeas {
  public:
    ZrPeRqHdlrMeasPeriodic(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx)
        : ZrPeRqHdlrMeas(r, nowMs, id, ctx), m_firstPending(1), m_lastReportLms(nowMs) {}
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e) override;
    void Cleanup() override;
    bool IsDone() override { return m_done; }

  private:
    bool Due();
    u8 m_firstPending;
    u32 m_lastReportLms;
};
