// Platform-health record: self-test and chip-link figures for the PFM and SIO sentences.
//
// Ground rules
// - One record in the request manager, updated every epoch; its verdicts are recomputed
//   once a minute. The request bag hands it to the handlers, which print it.
// - The link figures are read from the chip link's statistics record once the
//   measurement engine hands it over; until then the link verdict stays "not tested".
// - Main thread only; nothing allocates.
#pragma once

#include "zr_types.h"
#include "zrutl_set.h"

// What the record reads of the chip link's statistics.
struct ZrPeHealthLink {
    u32 txCount, rxCount;
    u32 txErr[2], rxErr[2];
    u32 latencyBins[9];
    u32 activity[2];
    u32 linkA, linkB;  // errored and examined navigation words
    u8 linkFlag;
    u32 linkWord;
    u8 rtcFlag;
    f32 rtcValue;
};

// One satellite of the optional SVD list.
struct ZrPeHealthSv {
    u16 svId;
    s16 value;
};

// What the record reads of an epoch.
struct ZrPeHealthSat {
    u16 svId;
    f32 level;  // dBm
};

enum {
    ZRPE_HEALTH_NOT_TESTED = 0,
    ZRPE_HEALTH_PASS = 1,
    ZRPE_HEALTH_FAIL = 2,
    ZRPE_HEALTH_MAX_SV = 24,
};

class ZrPeHealthRec {
  public:
    ZrPeHealthRec();

    void Clear();
    void SetRtcState(bool ok) { rtcState = ok ? 1 : 2; }
    void SetStoState(bool ok) { stoState = ok ? 1 : 2; }
    void SetXevState(bool ok) { xevState = ok ? 1 : 2; }
    void SetSwState(bool failed) { swState = failed ? 2 : 1; }
    void SetLink(const ZrPeHealthLink* s);
    void SetOsc(u32 lms, f64 offset, f64 uncertainty);
    // Every epoch: the measured satellites, the epoch's chip ms and the log clock. True
    // when the once-a-minute evaluation ran.
    bool Update(const ZrPeHealthSat* sats, u32 count, u32 lms, u32 logMs);
    void MarkIn(u32 t);
    void MarkOut(u32 t);
    void EndEpoch();
    // After an evaluation: the drift measure starts again from the next change.
    void ResetDrift() { m_maxHalfSq = 0; }
    // One subframe of ten words from a satellite.
    void CountWords(u16 svId, const u32 words[10]);

    u32 halState;
    s16 txErr, rxErr;
    s16 latFastPct, latSlowPct;
    u32 txCnt, rxCnt;
    u32 dtMs;
    u32 dtInMax, dtOutMax;
    u32 dtInSum, dtOutSum;
    s32 hatmd;
    u32 rfState;
    s16 maxLevel;
    u8 wordStatsValid;
    f32 wordErrPct;
    u32 linkA, linkB;
    u8 rtcTested;
    f32 oscDriftPpb;
    u8 rtcFlag;
    f32 rtcValue;
    u32 rtcState;
    u32 stoState;
    u32 xevState;
    u32 swState;
    u8 linkFlag;
    u32 linkWord;
    // Set when the stored data are to be read again at the next position-engine check.
    u8 reloadRequest = 0;
    const ZrPeHealthLink* link;
    u32 nextEvalLms;
    ZrUtlSet96 strongSats;
    u32 wordCount, goodWordCount;
    // Optional per-satellite list (SVD).
    u16 svCount;
    ZrPeHealthSv svList[ZRPE_HEALTH_MAX_SV];

  private:
    void Latency(u32 lms, u32 logMs);
    void Evaluate();

    u8 m_prevOscValid;
    u8 m_driftMeasured;
    f64 m_prevOsc;
    f64 m_maxHalfSq;
    f32 m_strongest;
    u32 m_prevTx, m_prevRx;
    u32 m_prevLogMs;
    s64 m_markIn, m_markOut;
    s64 m_refLog, m_refLms;
    s32 m_windowSum;
};
