// The position engine's power-mode manager as the request machine reads it. Until the
// manager's own low-power schedule is in, it keeps what it is told: the host's low-power
// wish and the measurement flags of the last epoch; it never asks for a new power state.
#pragma once

#include <stdint.h>

class ZrPePmm {
  public:
    void EnableLowPower(uint8_t on) { m_bLowPower = on ? 1 : 0; }
    void NewMeas(uint8_t flags) {
        m_ucLastFlags = flags;
        ++m_uEpochs;
    }

    uint8_t m_bLowPower = 0;
    uint8_t m_bSteady = 0;
    uint8_t m_bNewState = 0;  // a new power state waits for the chip (cleared by the reader)
    uint32_t m_uNewState = 0;
    uint8_t m_ucLastFlags = 0;
    uint32_t m_uEpochs = 0;
};
