/*
 * Describes the FM messages in two constant tables, commands keyed by step word and answers keyed
 * by id, and ties them together in one set. The functions below add no logic: each hands its work
 * to the shared msgset code, with the set where one is needed. Many ids stand in both tables
 * because an answer carries its command's id, while 0x111C is a command only and 0x1112 an answer
 * only.
 */
#include "fm.h"

#include <iterator>

namespace fwc::fm {

namespace {

using msgset::Answer;
using msgset::Command;

// The braces give each argument's width in bytes, in payload order and little-endian: fm-tune 9810
// (0x2652) becomes 52 26. A number after them counts the trailing arguments that may be left out,
// which are then sent as zeros, so fm-search always carries 16 bytes.
const Command kCommands[] = {
    {"fm-enable", 0x110A, "fm-enable NAME FUNCTION_MASK", {1}},
    {"fm-disable", 0x110B, "fm-disable NAME", {}},
    {"fm-tune", 0x110C, "fm-tune NAME FREQ_10KHZ", {2}},
    {"fm-mute", 0x110D, "fm-mute NAME 0|1", {1}},
    {"fm-search", 0x110E, "fm-search NAME MODE RSSI [COND_TYPE COND_VALUE]", {4, 4, 4, 4}, 2},
    {"fm-search-abort", 0x110F, "fm-search-abort NAME", {}},
    {"fm-rds-mode", 0x1110, "fm-rds-mode NAME RDS_ON AF_ON", {1, 1}},
    {"fm-rds-type", 0x1111, "fm-rds-type NAME 0|1 (RDS, RBDS)", {4}},
    {"fm-audio-mode", 0x1113, "fm-audio-mode NAME MODE", {1}},
    {"fm-audio-path", 0x1114, "fm-audio-path NAME PATH", {4}},
    {"fm-scan-step", 0x1115, "fm-scan-step NAME STEP", {1}},
    {"fm-region", 0x1116, "fm-region NAME REGION", {1}},
    {"fm-deemphasis", 0x1117, "fm-deemphasis NAME VALUE", {1}},
    {"fm-nfl", 0x1118, "fm-nfl NAME LEVEL", {1}},
    {"fm-audio-quality", 0x1119, "fm-audio-quality NAME 0|1", {1}},
    {"fm-signal-notification", 0x111A, "fm-signal-notification NAME SETTING", {4}},
    {"fm-volume", 0x111C, "fm-volume NAME VOLUME", {2}},
};

// Answer fields: 1, 2 or 4 bytes little-endian, or 65 for the RDS text.
const Answer kAnswers[] = {
    {0x110A, "ENABLE", {{"status", 4}}},
    {0x110B, "DISABLE", {{"status", 4}}},
    {0x110C, "TUNE", {{"status", 4}, {"rssi", 4}, {"freq", 4}}},
    {0x110D, "MUTE", {{"status", 4}, {"mute", 1}}},
    {0x110E, "SEARCH", {{"rssi", 4}, {"freq", 4}}},
    {0x1110, "SET_RDS_MODE", {{"status", 4}, {"rds", 1}, {"af", 1}}},
    {0x1111, "SET_RDS_RBDS", {{"status", 4}, {"type", 4}}},
    {0x1112, "RDS_UPDATE", {{"status", 4}, {"type", 4}, {"value", 4}, {"text", 65}}},
    {0x1113, "AUDIO_MODE", {{"status", 4}, {"mode", 4}}},
    {0x1114, "AUDIO_PATH", {{"status", 4}, {"path", 4}}},
    {0x1115, "SCAN_STEP", {{"step", 4}}},
    {0x1116, "SET_REGION", {{"status", 4}, {"region", 4}}},
    {0x1117, "CONFIGURE_DEEMPHASIS", {{"status", 4}, {"value", 4}}},
    {0x1118, "ESTIMATE_NFL", {{"nfl", 4}}},
    {0x1119, "GET_AUDIO_QUALITY", {{"status", 4}, {"rssi", 4}, {"audio", 4}}},
    {0x111B, "AF_JMP_EVT", {{"status", 4}, {"freq", 4}, {"rssi", 4}}},
    {0x111D, "SET_VOLUME_EVT", {{"status", 4}, {"volume", 4}}},
    {0x111E, "SEARCH_CMPL_EVT", {{"status", 4}, {"rssi", 4}, {"freq", 4}}},
};

// The prefix lets a name be given in full, so VMKIF_FM_TUNE finds the same row as TUNE.
const msgset::Set kSet = {kSubFm,   "VMKIF_FM_",        kCommands, std::size(kCommands),
                          kAnswers, std::size(kAnswers)};

}  // namespace

const msgset::Set& set() {
    return kSet;
}

uint16_t command_of_step(const std::string& step) {
    return msgset::command_of_step(kSet, step);
}

// The arguments start after the connection name. A wrong count or a value too large for its field
// is refused, not truncated.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, Bytes* payload,
            std::string* err) {
    return msgset::encode(kSet, step, args, id, payload, err);
}

const char* message_name(uint16_t id) {
    return msgset::message_name(kSet, id);
}

int message_by_name(const std::string& name) {
    return msgset::message_by_name(kSet, name);
}

// A payload of the wrong length still returns true, so a caller that needs whole fields must look
// for "short" in the result.
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out) {
    return msgset::decode(kSet, id, payload, out);
}

std::string format(const dm::Signal& s) {
    return msgset::format(s);
}

}  // namespace fwc::fm
