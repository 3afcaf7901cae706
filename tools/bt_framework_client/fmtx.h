// Framework client: the FM transmitter client's messages on SUB_FMTX (6), a subsystem that
// several clients may register at once. Commands are built from step words; the daemon's
// answers (fixed-size records) are decoded into named fields, matched like the device
// manager's signals.
#pragma once

#include <cstdint>

#include "msgset.h"

namespace fwc::fmtx {

constexpr uint16_t kSubFmtx = 6;

const msgset::Set& set();

}  // namespace fwc::fmtx
