// What the measurement engine's chip side reports to the position engine: the chip-link
// transport, the chip facts of bring-up, captures, epochs and the two ways the engine
// ends. The position-engine object implements it; the unit tests put a recorder in its
// place. Records passed in stay the caller's.
#pragma once

#include "zr_types.h"
#include "zrme_acqmgr_asicinit.h"
#include "zrme_asic_transport.h"
#include "zrme_mepeif.h"

// The epoch record handed over at every heartbeat epoch (target time first).
struct ZrMeEpochTime {
    u32 m_ulTargetLms;
    u32 m_ulHbLms;     // chip ms of the heartbeat that closed it
    double m_dHbSec;   // chip time of that heartbeat
    u16 m_usPeriodMs;  // measurement period
    bool m_bEpoch;     // an epoch heartbeat (else an intermediate one)
};

class ZrMePosEngIf : public ZrMePeIf, public ZrMeChipInfoSink, public ZrMeAsicTransport {
  public:
    virtual void AsicStopped() = 0;
    // status 1 measured (ratio, the configured ppb), 3 timed out.
    virtual void CntinReport(u8 status, double ratio, u16 ppb) = 0;
    virtual void PpsCaptureReport(double captureMs) = 0;
    virtual void RefTimeCaptureReport(double highSpeedMs, double rtcMs) = 0;
    virtual void SetEpochTime(const ZrMeEpochTime& epoch) = 0;
    // status 0 armed, 1 captured (with the time), 4 arm failed, 5 cancelled.
    virtual void SyncInReport(u8 status, double timeMs) = 0;
    virtual void StopCommBreakdown() = 0;
    virtual void StopAsicMismatch() = 0;
    // The CW factory test's result: valid, 1, the strength with its Doppler and Doppler
    // uncertainty; all zeros when nothing valid was measured. One report per tone while the
    // test runs (with report-each), then the summary, the best one, with last set: the
    // receiver cannot tell the two apart otherwise.
    virtual void CwTestReport(bool valid, u32 kind, float ss, double doppler, double dopplerUnc,
                              bool last) = 0;
};
