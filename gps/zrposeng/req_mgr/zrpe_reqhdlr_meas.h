// Measurement request handlers: instead of a position they hand the request's measurement
// callback the epoch's satellite measurements (satellite, C/N0, Doppler, code phase), the
// form network-assisted positioning needs.
//
// Per epoch the handler keeps the time of week as good as the epoch allows and a C/N0 per
// satellite, judges whether the measurements are good enough (geometry from the count,
// accuracy from the pseudorange errors, multipath, time uncertainty), and reports when they
// are or when the request's timeout or period has come: measurements predicted from the
// filter's position when it is valid and enhanced reports are asked for, else the measured
// ones chosen by their quality.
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

// The report's conversions. Each refuses (false) a value that is not finite or whose word
// would not fit 32 bits, so that the entry is dropped before the chip conversion.
bool zrpe_meas_doppler_word(f64 fraction, int svId, s32* out);
// Code phase x (fraction of a millisecond, [0, 1]) to whole chips 0-1022 and 1/1024 chips.
bool zrpe_meas_code_phase(f64 x, u32* whole, u32* frac);
// Pseudorange RMS error index (mantissa bits 0-2, exponent bits 3-5) for sigma in metres.
u32 zrpe_meas_rms_code(f32 sigmaM);

class ZrPeRqHdlrMeas : public ZrPeRqHdlr {
  public:
    ZrPeRqHdlrMeas(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx);
    void SetFixStatus(ZrPe_FixStatus* f) override;
    void SetSIGMeasuement(const ZrPeHdlrEpoch* e) override;
    void Reserved4(u32 v) override { m_lastValue = (u8)v; }

    bool Reported() const { return m_reported; }
    bool PosValid() const { return m_bPosValid; }

    u32 m_ulTimeAsicLms, m_ulTimeGpsTowMs, m_ulTimeUncMs;
    u8 m_bGVM;
    u8 m_bMPD;
    u8 m_ucNoMpCount;
    u8 m_aCn0[71];  // dB-Hz per SV id; 0 = not seen

  protected:
    void SetTimeOfWeekMs(const ZrPeHdlrEpoch* e);
    // The time of week a satellite's transmit time gives (tow, uncertainty u ms), when its
    // time checks allow it.
    void TowFromMeas(const ZrPeHdlrMeas& m, u32 u, u32 tow, u32 lms);
    void StoreCn0(const ZrPeHdlrEpoch* e);
    bool HasUsableEph() const;
    void GetMeas(const ZrPeHdlrEpoch* e, ZrPeMeasReport* r, bool measuredAllowed);
    // The satellites to report, best first; returns how many (at most 12).
    u32 PropMeasQa(const ZrPeHdlrEpoch* e, const ZrPeHdlrMeas** out);
    static f64 MeasQa(const ZrPeHdlrMeas& m);
    bool EarlyMeas() const;
    static void WriteSlog(const ZrPeMeasReport& r);

    u8 m_reported;
    u8 m_due;  // the periodic variant's period expired
    u8 m_bPosValid;
    u8 m_lastValue;
    ZrPeTimeManager* m_time;
    ZrPeKF* m_kf;
    ZrPeAsstMgr* m_asst;
    ZrPeRangeAidGen* m_rangeAid;
    LtsMgr* m_lts;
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
