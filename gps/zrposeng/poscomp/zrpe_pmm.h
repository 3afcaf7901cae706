// The position engine's power-mode manager "pePMM::pe": follows whether low power is
// switched on, whether the navigation filter lets the receiver enter or makes it leave low
// power, and the power state the measurement engine reports with each epoch. It alternates
// between a normal mode and a power-save mode; a power-save period ends at the latest after
// 300 s or 400 epochs, followed by 60 s of normal mode before the filter may let it save
// again. The request machine owns it, feeds it once per epoch and reads its two flags for
// the fix status's power mode.
#pragma once

#include <stdint.h>

#include "zrhsm.h"

class ZrPeKF;

enum {
    PE2PE_LP_REFRESH_TIMER = 27,
    PE2PE_LP_COLLECT_NAV_TIMER = 28,
    PE2PE_LP_NEW_MEAS = 29,
    PE2PE_LP_ENABLE_LOW_PWR = 30,
};

class ZrPePmm : public ZrHsmActive {
  public:
    enum {
        kPriority = 50,
        kQueue = 8,
        kBudget = 400,
        kRefreshMs = 300000,
        kCollectNavMs = 60000,
        kBudgetResetMs = 60000,
        kLogStrange = 4,
        kLogChange = 6,
        kLogCheck = 7,
    };
    // The measurement engine's power states: 12 and 13 full power, 14 and 15 power save.
    enum { kFullPower = 12, kFullPowerLeaving = 13, kSaveEntering = 14, kSaveSteady = 15 };

    explicit ZrPePmm(uint32_t traceCode = kLogChange, uint8_t lowPowerEnabled = 0);
    ~ZrPePmm() override;

    // The filter that answers the entry and exit questions, the pump its timers come
    // through and the engine settings' forced-low-power feature. Starts the machine (in
    // SteadyNormalMode) the first time; later calls only move it to another pump.
    void Attach(ZrHsmEventPump* pump, ZrPeKF* kf, bool forcedLowPower);

    void EnableLowPower(uint8_t on);
    // Once per measurement epoch with the power state the measurement engine reported.
    void NewMeas(uint32_t powerState);

    bool LowPowerEnabled() const { return m_bLowPower != 0; }
    bool MeSavingPower() const { return m_bMeSaving != 0; }
    bool InPowerSaveMode() const { return m_bInPowerSave != 0; }
    int16_t Budget() const { return m_sBudget; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState NormalMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SteadyNormalMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4Refresh(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState PowerSaveMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4Me(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SteadyPowerSave(ZrHsm* me, const ZrHsmEvent* e);

    // Read (and the flag cleared) by the request machine, which asks the chip for that power
    // state: 1 (save) on entering the power-save mode, 0 (full) on leaving it. Without the
    // ask the measurement engine never saves power and the machine would wait in Wait4Me.
    uint8_t m_bNewState = 0;
    uint32_t m_uNewState = 0;

  private:
    void NotePowerState(uint32_t p);
    void AskMe(uint32_t state);
    bool CheckLpExit();
    bool CheckLpEntry();
    void Send(uint8_t signal, uint8_t parameter);
    static uint32_t NowMs();

    ZrHsmEventPump* m_pPump = nullptr;
    ZrHsmEvent m_aQueue[kQueue];
    ZrPeKF* m_pKf = nullptr;
    ZrHsmTimer m_refreshTimer;
    ZrHsmTimer m_collectNavTimer;
    uint8_t m_bLowPower = 0;
    uint8_t m_bForced = 0;
    uint8_t m_bMeSaving = 0;
    uint8_t m_bInPowerSave = 0;
    int16_t m_sBudget = kBudget;
    uint32_t m_uLastChangeMs = 0;
    bool m_bStarted = false;
};
