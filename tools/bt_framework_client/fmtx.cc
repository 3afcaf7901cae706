/*
 * Holds the FM transmitter's messages as constant tables and exposes them as one set for the
 * shared msgset code, which builds, decodes and names them. Unlike in the FM receiver's tables, no
 * answer here shares its command's id: commands start at 0x1121 and answers at 0x1211.
 */
#include "fmtx.h"

#include <iterator>

namespace fwc::fmtx {

namespace {

using msgset::Answer;
using msgset::Command;

// Fields are packed without padding, so fmtx-config is five bytes, with its value at offset 1. The
// 8 on fmtx-chirp makes all the coefficients optional; those left out are sent as zeros, 17 bytes
// in total.
const Command kCommands[] = {
    {"fmtx-enable", 0x1121, "fmtx-enable NAME", {}},
    {"fmtx-disable", 0x1122, "fmtx-disable NAME", {}},
    {"fmtx-power", 0x1123, "fmtx-power NAME ON", {1}},
    {"fmtx-freq", 0x1124, "fmtx-freq NAME FREQ_10KHZ", {4}},
    {"fmtx-config", 0x1125, "fmtx-config NAME TYPE VALUE", {1, 4}},
    {"fmtx-mute", 0x1126, "fmtx-mute NAME VALUE", {1}},
    {"fmtx-notify", 0x1127, "fmtx-notify NAME MASK", {1}},
    {"fmtx-best", 0x1128, "fmtx-best NAME COUNT OPTIMIZE", {1, 1}},
    {"fmtx-abort", 0x1129, "fmtx-abort NAME", {}},
    {"fmtx-chirp", 0x112A, "fmtx-chirp NAME MODE [C0 ... C7]", {1, 2, 2, 2, 2, 2, 2, 2, 2}, 8},
};

// Every answer is a zero-filled record (323 bytes; the best-channel one sent as 322): the
// status byte, then the event's fields.
const Answer kAnswers[] = {
    {0x1211, "ENABLE_EVT", {{"status", 1}}, true},
    {0x1212, "DISABLE_EVT", {{"status", 1}}, true},
    {0x1213, "POWER_EVT", {{"status", 1}, {"power", 1}}, true},
    {0x1214, "SET_FREQ_EVT", {{"status", 1}, {"freq", 2}}, true},
    {0x1215, "CFG_EVT", {{"status", 1}, {"type", 1}}, true},
    {0x1216, "MUTE_EVT", {{"status", 1}}, true},
    {0x1217, "INTF_EVT", {{"status", 1}, {"rssi", 1}, {"chan_status", 1}}, true},
    {0x1218, "BCHNL_EVT", {{"status", 1}, {"n", 2}, {"chans", msgset::kChannels40}}, true},
    {0x1219, "CHIRP_EVT", {{"status", 1}}, true},
};

// The prefix differs from the receiver's, so a VMKIF_FM_ name is not found in this set.
const msgset::Set kSet = {kSubFmtx, "VMKIF_FMTX_",      kCommands, std::size(kCommands),
                          kAnswers, std::size(kAnswers)};

}  // namespace

const msgset::Set& set() {
    return kSet;
}

}  // namespace fwc::fmtx
