// Framework client: the SIM access server's messages on SUB_SAPS (15). The framework enables
// and disables the server, disconnects its client and reports SIM and card status; the
// requests the daemon would make of the phone's radio layer (power, reset, ATR, APDU) are
// answered with given results and bytes. Answers are decoded into named fields, matched like
// the device manager's signals.
#pragma once

#include <cstdint>

#include "msgset.h"

namespace fwc::saps {

constexpr uint16_t kSubSaps = 15;

const msgset::Set& set();

}  // namespace fwc::saps
