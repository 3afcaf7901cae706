// Framework client: the audio gateway (SUB_AG) and SCO (SUB_SCO) steps, reduced to a plan
// of what the client sends, what it waits for and which data channel it opens, so that the
// byte layouts can be checked without a daemon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwc.h"

namespace fwc::ag {

constexpr uint16_t kSubAg = 3;
constexpr uint16_t kSubSco = 7;
constexpr uint16_t kAgBasePort = 9007;  // data channel of a connection: base + its channel number

struct Plan {
    // Order: [wait for the indication], [listen on the data port], send, [wait for the
    // answer], [accept on / connect to the data port].
    bool wait_ind = false;  // ag-accept: the CONNECT_IND first; its address bytes go into the ack
    uint16_t ind_id = 0;
    Bytes ind_payload;

    bool send = false;
    uint16_t id = 0;
    uint16_t sub = 0;
    Bytes payload;

    uint16_t wait_id = 0;  // 0: no answer awaited
    Bytes wait_payload;    // the answer's payload must be exactly this

    enum class Data { kNone, kConnect, kListenAccept } data = Data::kNone;
    std::string data_name;
    uint16_t data_port = 0;

    uint32_t timeout_ms = 0;  // 0: the client's default
};

// True for the words of the steps below ("ag-listen", "sco-connect", ...).
bool is_step(const std::string& step);
// Builds the plan of a step from the words after the connection name; false with err.
bool plan(const std::string& step, const std::vector<std::string>& args, Plan* out, std::string* err);
// AT text with the escapes \r, \n, \t, \\ and \xNN, for the data channel steps ag-send and
// ag-expect; false with err for a bad escape.
bool unescape(const std::string& text, Bytes* out, std::string* err);
// A received frame of either subsystem in words: "CONNECT_IND addr=00:11:22:00:00:0B channel=30".
std::string describe(const Frame& f, uint16_t sub);

}  // namespace fwc::ag
