#include "saps.h"

#include <iterator>

namespace fwc::saps {

namespace {

using msgset::Answer;
using msgset::Command;

// Every value the daemon reads is a little-endian u16; the radio layer's answers carry a
// result and, for the ATR and APDU, the bytes after their u16 count.
const Command kCommands[] = {
    {"saps-enable", 0x1169, "saps-enable NAME", {}},
    {"saps-disable", 0x116A, "saps-disable NAME", {}},
    {"saps-disconnect", 0x116B, "saps-disconnect NAME TYPE", {2}},
    {"saps-status", 0x116C, "saps-status NAME STATUS", {2}},
    {"saps-card-status", 0x116D, "saps-card-status NAME STATUS", {2}},
    {"saps-reader-status", 0x116E, "saps-reader-status NAME STATUS", {2}},
    {"saps-sim-on", 0x116F, "saps-sim-on NAME RESULT", {2}},
    {"saps-sim-off", 0x1170, "saps-sim-off NAME RESULT", {2}},
    {"saps-sim-reset", 0x1171, "saps-sim-reset NAME RESULT", {2}},
    {"saps-atr", 0x1172, "saps-atr NAME RESULT HEX", {2, msgset::kHexRest}},
    {"saps-apdu", 0x1173, "saps-apdu NAME RESULT HEX", {2, msgset::kHexRest}},
};

const Answer kAnswers[] = {
    {0x11EE, "ENABLE_EVT", {}},
    {0x11EF, "DISABLE_EVT", {}},
    {0x11F0, "OPEN_EVT", {{"addr", msgset::kAddr6}}},
    {0x11F1, "CLOSE_EVT", {}},
    {0x11F4, "RIL_SIM_ON_EVT", {}},
    {0x11F5, "RIL_SIM_OFF_EVT", {}},
    {0x11F6, "RIL_SIM_RESET_EVT", {}},
    {0x11F7, "RIL_SIM_ATR_EVT", {}},
    {0x11F8, "RIL_SIM_APDU_EVT", {{"apdu", msgset::kHexRest}}},
};

const msgset::Set kSet = {kSubSaps, "VMKIF_SAPS_",      kCommands, std::size(kCommands),
                          kAnswers, std::size(kAnswers)};

}  // namespace

const msgset::Set& set() {
    return kSet;
}

}  // namespace fwc::saps
