// Group manager: the 1 Hz measurement phase. Decides at which chip millisecond each epoch
// closes and whether the chip's heartbeat must be shifted to keep that phase (the
// heartbeat runs 100 ms ahead of the epoch phase). Member of the chip-control object.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"

class ZrMeGroupMgr : public ZrUtlPatchBase {
  public:
    explicit ZrMeGroupMgr(u16 periodMs);
    ~ZrMeGroupMgr() override;

    u32 getTargetTimeLms(u32 nowLms, bool useLast);
    u32 getTargetTimeLms(u32 nowLms) { return getTargetTimeLms(nowLms, false); }
    // True when the heartbeat must be moved to the phase written to newPhase.
    bool rcvdHeartbeat(u32 hbLms, u16 intervalMs, u16& newPhase);
    void Set1HzPhaseMs(double phaseMs);

    void ClearHeartbeatFlag() { m_bHeartbeat = 0; }
    bool HeartbeatFlag() const { return m_bHeartbeat != 0; }
    bool PhaseSet() const { return m_bPhaseSet != 0; }
    void ClearPhaseInitialised() { m_bPhaseInit = 0; }
    bool PhaseInitialised() const { return m_bPhaseInit != 0; }
    void SetPeriodMs(u16 ms) { m_usPeriodMs = ms; }
    u16 GetPeriodMs() const { return m_usPeriodMs; }
    double Get1HzPhaseMs() const { return m_d1HzPhaseMs; }
    void SetPhaseOffset(float offset) { m_fPhaseOffset = offset; }

  private:
    double m_d1HzPhaseMs;
    u8 m_bPhaseInit;
    u16 m_usPeriodMs;
    u32 m_ulLastHbLms;
    u8 m_bHeartbeat;
    u8 m_bPhaseSet;
    float m_fPhaseOffset;
};
