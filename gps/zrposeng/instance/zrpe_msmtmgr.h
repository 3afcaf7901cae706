/*
 * Position-engine measurement manager: the per-satellite Doppler records that the
 * filter's satellite states read. The manager fills them from each measurement
 * epoch; this is the part of it the position engine's maths rely on.
 */
#ifndef ZRPE_MSMTMGR_H
#define ZRPE_MSMTMGR_H

#include <stdint.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"
#include "zrutl_set.h"
#include "zrutl_patch_base.h"

// Use flags of a Doppler record.
enum {
    PR_PRESENT = 1,
    PR_SELECTED = 2,
    PR_EXCLUDED = 3,
    RR_PRESENT = 4,
    RR_SELECTED = 5,
    RR_EXCLUDED = 6,
    PR_NEEDS_MS = 7,
};

struct ZrPeSvDoppler {
    double prMs;        // pseudorange, ms (sub-millisecond part)
    double prMeters;    // the same in metres
    double smoothedPr;  // m
    double smoothedPrSigma;
    uint32_t timeTag;  // LMS
    int32_t wholeMs;   // -1 when absent
    int32_t bitRemMs;  // -1 when absent
    ZrUtlSet96 flags;
    uint8_t carrierNote;
    int16_t elevation;
    uint32_t integCount;

    ZrPeSvDoppler()
        : prMs(0),
          prMeters(0),
          smoothedPr(1000.0),
          smoothedPrSigma(0),
          timeTag(0),
          wholeMs(-1),
          bitRemMs(-1),
          carrierNote(0),
          elevation(0),
          integCount(0) {}
};

class ZrPeMsmtMgr : public ZrUtlPatchBase {
  public:
    ZrPeMsmtMgr() : m_uMeasLms(0) {}
    uint32_t GetMeasLms() const { return m_uMeasLms; }
    ZrPeSvDoppler& GetSvDoppler(int svId) {
        ZR_ASSERT(svId >= 1 && svId <= 70);
        return m_aDoppler[svId - 1];
    }

    uint32_t m_uMeasLms;

    // Signal environment (zrpe_msmtmgr_sigenv.cc): the smoothed power of the four
    // strongest signals, kept in NVRAM as record type 48.
    void SignalEnvParameter(uint32_t n, const float* levels);
    void WriteSignalEnv(ZrUtlNvSink* sink);
    void ReadSignalEnv(ZrUtlSlogCodec* record);
    float m_fSep = 0;     // dB; 0 = not yet known
    float m_fSepAvg = 0;  // dBm; 0 = none
    ZrUtlNvSink* m_pNvSink = nullptr;

  private:
    ZrPeSvDoppler m_aDoppler[70];
};

#endif
