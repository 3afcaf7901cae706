/*
 * Position-engine measurement manager: the per-satellite Doppler records that the
 * filter's satellite states read. The manager fills them from each measurement
 * epoch; this is the part of it the position engine's maths rely on.
 */
#ifndef ZRPE_MSMTMGR_H
#define ZRPE_MSMTMGR_H

#include <stdint.h>

#include "zrmepeif_types.h"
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
    double lastPhase;  // carrier phase at the last smoothing, m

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
          integCount(0),
          lastPhase(0) {}
};

// What the current measurement epoch says of a satellite's decoded time.
struct ZrPeSvTimeMeas {
    uint32_t flags;  // bit 5: decoded time of day present
    double todSec;   // decoded time of day, s
    uint16_t lms16;  // low 16 bits of the LMS of that time
};

class ZrPeMsmtMgr : public ZrUtlPatchBase {
  public:
    ZrPeMsmtMgr() : m_uMeasLms(0), m_aTimeMeas() {}
    uint32_t GetMeasLms() const { return m_uMeasLms; }
    ZrPeSvDoppler& GetSvDoppler(int svId) {
        ZR_ASSERT(svId >= 1 && svId <= 70);
        return m_aDoppler[svId - 1];
    }

    // Satellites of the current measurement epoch and their decoded times.
    const ZrPeSvTimeMeas* GetTimeMeas(int svId) const {
        if (svId < 1 || svId > 70 || !m_curSet.IsMember((uint32_t)svId)) return nullptr;
        return &m_aTimeMeas[svId - 1];
    }

    uint32_t m_uMeasLms;
    uint8_t m_bTimeValid = 0;  // the filter's time offset is good enough to navigate
    ZrUtlSet96 m_curSet;
    ZrPeSvTimeMeas m_aTimeMeas[70];

    // Per measurement epoch (zrpe_msmtmgr.cc): the satellites measured, the latest Doppler
    // of each for up to ten minutes, and propagated copies of GPS measurements that drop
    // out, usable for up to three seconds. n bounds the Dopplers recorded.
    void CurrentDoppler(const ZrMeas& epoch, uint32_t n);
    // The current measurement of a measured satellite, else its stored copy; null when
    // neither exists and absence is allowed (an assertion otherwise).
    const ZrMeSigMeas* GetMeas(uint16_t svId, bool absenceAllowed) const;
    bool HasCurrentDoppler(uint16_t svId) const { return m_otCurrDoppSvs.IsMember(svId); }
    double GetCurrentDoppler(uint16_t svId) const;
    // Initial Dopplers: kept in NVRAM (record type 44) for the aiding of the next start.
    void WriteInitialDopplers(ZrUtlNvSink* sink, double oscOffset);
    void ReadInitialDopplers(ZrUtlSlogCodec* record);
    void InvalidateInitialDopplers();
    double GetInitialDoppler(uint16_t svId) const;

    ZrMeas m_otPrevMeas, m_otCurrMeas, m_otPropMeas;
    ZrUtlSet96 m_otCurrSvs, m_otMeasSvs, m_otStoredSvs, m_otPrevMeasSvs, m_otCurrDoppSvs, m_otInitDoppSvs;
    uint8_t m_aucSlot[71] = {};
    ZrMeSigMeas m_aotStored[70];
    double m_adStoredAge[70] = {};
    struct Dopp {
        uint16_t svId;
        double doppler;
        uint32_t timeTag;
    } m_aCurrDopp[70] = {}, m_aInitDopp[70] = {};
    uint8_t m_ucInitDoppCount = 0;
    uint8_t m_ucInitDoppValid = 0;

    // Signal environment: the smoothed power of the four strongest signals, kept in
    // NVRAM as record type 48.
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
