// Search object of one busy chip channel: owns the channel's signal-processing object and
// answers its questions about the search (target time, first fix, moves).
//
// Ground rules: main thread only; lives in a slot of the search-object container; the
// signal-processing object it builds lives in its own storage.
//
// Only the queries the signal-processing objects make are here so far; the strategy
// states are added with the search object itself.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_meas.h"

class ZrMeSrchObj : public ZrHsmActive {
  public:
    ZrMeSrchObj(const char* name, s32 index, u32 code) : ZrHsmActive(name, index, code) {}
    ~ZrMeSrchObj() override {}

    virtual bool IsFirstFix() { return m_bFirstFix; }
    virtual u8 GetMsecStatus() { return m_ucMsecStatus; }
    virtual u32 GetTargetTimeLms() { return m_ulTargetLms; }
    virtual bool IsItOkToMove() { return m_bOkToMove; }
    // A signal-processing object asked to move its measurement epochs.
    virtual void SetMoveRequest() { m_bMoveRequested = true; }
    virtual void SetAcqMgrDspMeas(const ZrMeDspMeas& m) { m_otAcqMgrMeas = m; }
    // The factory CW test's tone: Doppler, start time in two parts, level, program flag.
    virtual void GetCwTestValues(double* doppler, double* start, double* start2, u32* level, bool* flag) {
        *doppler = m_dCwDoppler;
        *start = m_dCwStart;
        *start2 = m_dCwStart2;
        *level = m_ulCwLevel;
        *flag = m_bCwFlag;
    }
    virtual void ReportCwDspMeas(const ZrMeDspMeas& m) { m_otCwMeas = m; }

    bool m_bFirstFix = false;
    u8 m_ucMsecStatus = 0;
    u32 m_ulTargetLms = 0;
    bool m_bOkToMove = true;
    bool m_bMoveRequested = false;
    ZrMeDspMeas m_otAcqMgrMeas;
    double m_dCwDoppler = 0.0;
    double m_dCwStart = 0.0;
    double m_dCwStart2 = 0.0;
    u32 m_ulCwLevel = 0;
    bool m_bCwFlag = false;
    ZrMeDspMeas m_otCwMeas;
};
