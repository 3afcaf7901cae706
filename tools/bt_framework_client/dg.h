// Framework client: the serial-port (SUB_SPP, 13) and dial-up (SUB_DUN, 11) steps of the data
// gateway, and the Java RFCOMM socket steps (SUB_BTS, 16). Requests are built from step
// words; the daemon's events and answers are decoded into named fields, matched like the
// device manager's signals. The data channels are the generic data-connect / data-listen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm.h"
#include "fwc.h"

namespace fwc::dg {

constexpr uint16_t kSubDun = 11;
constexpr uint16_t kSubSpp = 13;
constexpr uint16_t kSubBts = 16;
constexpr uint16_t kSppBasePort = 9002;  // data port of a serial-port app id: base + app id
constexpr uint16_t kDunBasePort = 9043;  // data port of dial-up port p: base + p

// SUB_BTS for a Java socket answer, SUB_SPP for a data gateway event (also sent on SUB_DUN),
// 0 for neither.
uint16_t sub_of_event(uint16_t id);
// True for the request words ("spp-listen", "dun-enable", "bts-listen", ...).
bool is_request(const std::string& step);
// Builds a request's id, sub and payload from the words after the connection name; false
// with err.
bool encode(const std::string& step, const std::vector<std::string>& args, uint16_t* id, uint16_t* sub,
            Bytes* payload, std::string* err);

const char* event_name(uint16_t id);  // "LISTEN_EVT", ... or nullptr
// "OPEN_EVT", "VMKIF_DG_OPEN_EVT", "CON_RSP", "VMKIF_BTS_RFC_CON_RSP" or the id; -1
int event_by_name(const std::string& name);
// An event of the daemon as fields (dm::Signal's form, so dm::matches applies). False when
// id is no data gateway event. What does not fit its layout is reported in "short" / "extra",
// a reserved byte that is not 0 in "reserved".
bool decode(uint16_t id, const Bytes& payload, dm::Signal* out);
std::string format(const dm::Signal& s);  // "NAME(0xID) key=value ..."

}  // namespace fwc::dg
